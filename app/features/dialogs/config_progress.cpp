#include "app/features/dialogs/config_progress.h"

#include <cmath>
#include <exception>

#include "app/l10n/app_localizations.h"

namespace quorvel {

QString progressPercentText(double fraction) {
  // The product of a decimal fraction and 100 can land just below the whole number it stands
  // for (0.29 × 100 = 28.999…): a tolerance far below one percent keeps such values whole
  // without rounding up a real 99.9.
  const double percent = std::floor(fraction * 100.0 + 1e-9);
  return QString::number(static_cast<long long>(percent)) + QStringLiteral("%");
}

QString ConfigProgress::title(const AppLocalizations& l10n) const {
  return kind_ == ConfigProgressKind::exporting ? l10n.dialog_exportingConfiguration()
                                                : l10n.dialog_importingConfiguration();
}

QString ConfigProgress::statusLine(const AppLocalizations& l10n) const {
  if (statusText_) return *statusText_;
  return kind_ == ConfigProgressKind::exporting ? l10n.status_preparingExport() : l10n.status_readingConfiguration();
}

QString ConfigProgress::percentText() const { return progressPercentText(progress_); }

ConfigProgressCallback ConfigProgress::callback() {
  std::weak_ptr<ConfigProgress> weak = weak_from_this();
  return [weak](double fraction, const QString& text) {
    if (std::shared_ptr<ConfigProgress> self = weak.lock()) self->report(fraction, text);
  };
}

void ConfigProgress::report(double fraction, const QString& text) {
  if (finished_) return;
  progress_ = fraction;
  statusText_ = text;
  changed();
}

QCoro::Task<void> ConfigProgress::run(ConfigProgressOperation operation) {
  // The frame keeps the state alive while the operation runs, whatever the dialog does.
  std::shared_ptr<ConfigProgress> self = shared_from_this();
  ConfigProgressCallback progress = callback();
  std::exception_ptr error;
  try {
    co_await operation(progress);
  } catch (...) {
    error = std::current_exception();
  }
  finished_ = true;
  changed();
  if (error) std::rethrow_exception(error);
}

void ConfigProgress::changed() {
  if (onChanged) onChanged();
}

}  // namespace quorvel
