// The optimizing-video dialogs as windows: the progress dialog that draws an OptimizingVideoModel
// (title, what is being prepared, the current file, the bar, elapsed and remaining time, Cancel),
// the low-disk-space warning and the insufficient-disk-space error. The logic is the model's.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>

#include "app/features/dialogs/optimizing_video_model.h"

class QLabel;
class QProgressBar;

namespace quorvel {

class AppLocalizations;

class OptimizingVideoDialog : public QDialog {
 public:
  OptimizingVideoDialog(QWidget* parent, const AppLocalizations& l10n, std::shared_ptr<OptimizingVideoModel> model);
  ~OptimizingVideoDialog() override;

  OptimizingVideoModel& model() { return *model_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  // The window's own close counts as Cancel.
  void reject() override;

 private:
  void refresh();

  const AppLocalizations& l10n_;
  std::shared_ptr<OptimizingVideoModel> model_;
  QLabel* status_ = nullptr;
  QLabel* file_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* remaining_ = nullptr;
};

// "Low Disk Space": Continue accepts; Cancel or any other close rejects.
QDialog* buildLowDiskSpaceDialog(QWidget* parent, const AppLocalizations& l10n, const DiskSpaceResult& space);
// "Insufficient Disk Space" with one OK.
QDialog* buildInsufficientDiskSpaceDialog(QWidget* parent, const AppLocalizations& l10n, const DiskSpaceResult& space);

// The dialogs of the preparation over `parent`, each opened and awaited with `run`.
OptimizingVideoViews qtOptimizingVideoViews(QPointer<QWidget> parent,
                                            std::function<const AppLocalizations&()> catalogue,
                                            std::function<QCoro::Task<int>(QDialog*)> run);

}  // namespace quorvel
