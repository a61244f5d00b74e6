// What the export and import progress dialogs show, and the run of the operation behind them:
// the operation starts with the dialog, reports a fraction and a line of text as it works, and
// the dialog closes once it has ended (returned or thrown). Plain logic, so the widget
// (config_progress_dialog.*) only draws it and tests run it without windows.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppLocalizations;

enum class ConfigProgressKind { exporting, importing };

// The progress callback an operation is handed: a fraction from 0 to 1 and a line of text.
using ConfigProgressCallback = std::function<void(double fraction, const QString& text)>;
// An operation run under a progress dialog; it completes asynchronously.
using ConfigProgressOperation = std::function<QCoro::Task<void>(ConfigProgressCallback)>;

class ConfigProgress : public std::enable_shared_from_this<ConfigProgress> {
 public:
  explicit ConfigProgress(ConfigProgressKind kind) : kind_(kind) {}

  ConfigProgressKind kind() const { return kind_; }
  double progress() const { return progress_; }
  const std::optional<QString>& statusText() const { return statusText_; }
  bool isFinished() const { return finished_; }

  // "Exporting Configuration" or "Importing Configuration".
  QString title(const AppLocalizations& l10n) const;
  // The last text reported, or until one has come the kind's waiting text.
  QString statusLine(const AppLocalizations& l10n) const;
  // The fraction as a whole percentage, cut rather than rounded (0.999 shows "99%").
  QString percentText() const;

  // The callback handed to the operation. It holds the state weakly, so an operation that
  // reports after the dialog and its state are gone changes nothing.
  ConfigProgressCallback callback();
  void report(double fraction, const QString& text);

  // Runs `operation` with this state's callback, then marks the state finished whether the
  // operation returned or threw, and rethrows what it threw.
  QCoro::Task<void> run(ConfigProgressOperation operation);

  // Called after every change the view shows (a report, the end of the operation).
  std::function<void()> onChanged;

 private:
  void changed();

  const ConfigProgressKind kind_;
  double progress_ = 0.0;
  std::optional<QString> statusText_;
  bool finished_ = false;
};

// The percentage shown for a fraction: fraction × 100 cut to a whole number, then "%".
QString progressPercentText(double fraction);

}  // namespace quorvel
