// The modal progress dialog of a configuration export or import: a small spinning indicator and
// the title, the status line (one line, cut with an ellipsis), a progress bar and the percentage,
// 350 wide, no buttons. It draws a ConfigProgress and closes itself when the operation has ended;
// Escape and the window's close button do nothing while it runs.
#pragma once

#include <QtWidgets/QDialog>
#include <memory>

#include "app/features/dialogs/config_progress.h"

class QLabel;
class QProgressBar;

namespace quorvel {

class ConfigProgressDialog : public QDialog {
 public:
  static constexpr int kContentWidth = 350;

  ConfigProgressDialog(QWidget* parent, std::shared_ptr<ConfigProgress> progress, const AppLocalizations& l10n);
  ~ConfigProgressDialog() override;

  ConfigProgress& progress() { return *progress_; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void refresh();

  const AppLocalizations& l10n_;
  std::shared_ptr<ConfigProgress> progress_;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
  bool closed_ = false;
};

}  // namespace quorvel
