// The update dialog: both versions, the release notes, whether the update is required, and
// Download Update, which opens the download page in the browser. Later (or Escape) closes it
// with false; an opened page closes it with true; a page that could not be opened leaves it open.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/features/dialogs/update_available_model.h"

class QPushButton;
class QUrl;

namespace quorvel {

class UpdateAvailableDialog : public QDialog {
  Q_OBJECT

 public:
  // `openUrl` opens an address in the browser (false when it cannot).
  UpdateAvailableDialog(QWidget* parent, UpdateCheckResult result, std::function<bool(const QUrl&)> openUrl);

  const UpdateAvailableModel& model() const { return model_; }
  QPushButton* laterButton() const { return later_; }
  QPushButton* downloadButton() const { return download_; }
  // Download Update.
  void _openDownloadPage();

 private:
  UpdateAvailableModel model_;
  std::function<bool(const QUrl&)> openUrl_;
  QPushButton* later_ = nullptr;
  QPushButton* download_ = nullptr;
};

}  // namespace quorvel
