// The modal progress dialog of a content import: files and bytes done, the current file, the
// elapsed time and the estimate, and Cancel (Escape too). It draws a ContentImportModel; the
// download is the operation the flow handed the dialog port, which runs it and feeds the progress.
// When the import ends with files that did not arrive, the dialog stays open and lists each of
// them with the reason until the operator closes it.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <memory>

#include "app/features/server_import/content_import_model.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

namespace quorvel {

class AppLocalizations;

class ContentImportDialog : public QDialog {
 public:
  // `onCancel` runs once, on the first Cancel or Escape; the dialog then closes at once.
  ContentImportDialog(QWidget* parent, std::shared_ptr<ContentImportModel> model, const AppLocalizations& l10n,
                      std::function<int64_t()> nowMs, std::function<void()> onCancel);

  void onProgress(const ContentImportProgress& progress);
  // The import has ended with failed files: lists them and offers Close instead of Cancel.
  void showFailures(const ContentImportResult& result);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void cancel();
  void refresh();

  std::shared_ptr<ContentImportModel> model_;
  const AppLocalizations& l10n_;
  std::function<int64_t()> nowMs_;
  std::function<void()> onCancel_;
  QLabel* files_ = nullptr;
  QLabel* current_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* remaining_ = nullptr;
  QLabel* bytes_ = nullptr;
  QLabel* failuresHeading_ = nullptr;
  QTextEdit* failures_ = nullptr;
  QWidget* failuresBox_ = nullptr;
  QPushButton* button_ = nullptr;
  QTimer* ticker_ = nullptr;
  bool ended_ = false;
};

// The modal note of a wait the operator may call off (a server's content list on its way): its
// text, a busy bar and Cancel (Escape and closing the window too). `onCancel` runs once; the note
// then closes at once.
class CancellableWaitDialog : public QDialog {
 public:
  CancellableWaitDialog(QWidget* parent, const QString& title, const QString& text, const AppLocalizations& l10n,
                        std::function<void()> onCancel);

 protected:
  void reject() override;

 private:
  std::function<void()> onCancel_;
};

}  // namespace quorvel
