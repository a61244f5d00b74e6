// The missing files dialog as a window: a 600 px dark dialog over a MissingFilesModel showing one
// row per missing file, the three ways to find files again, the search's progress and the two
// endings (Apply, and Skip or Import Anyway). Every decision is the model's; the window only shows
// its state after each change and forwards the clicks.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/dialogs/missing_files_model.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

// The model's ports over the file hash and resolution services and Qt's file pickers; the
// pickers open over `pickerOwner` (the dialog) and answer none or nothing once it is gone.
MissingFilesPorts fileServicePorts(QWidget* pickerOwner);

class MissingFilesDialog : public QDialog {
 public:
  // `makePorts` is given the dialog, which the pickers open over.
  MissingFilesDialog(QWidget* parent, std::function<const AppLocalizations&()> l10n, MissingFilesContext context,
                     std::vector<UnresolvedFileInfo> missing, std::optional<QString> referenceFolder,
                     const std::function<MissingFilesPorts(QWidget* dialog)>& makePorts);
  ~MissingFilesDialog() override;

  MissingFilesModel& model() { return *model_; }
  // Set when Apply or the dismiss button closed the dialog; none after any other close.
  const std::optional<MissingFilesResult>& result() const { return result_; }

 private:
  class ElidedLabel;
  struct Row;
  void buildRow(size_t index);
  void updateRow(Row& row, const MissingFileEntry& entry, bool busy);
  void rebuild();
  void finish(MissingFilesResult result, int code);

  std::function<const AppLocalizations&()> l10n_;
  std::unique_ptr<MissingFilesModel> model_;
  std::optional<MissingFilesResult> result_;

  QLabel* title_ = nullptr;
  QFrame* locatedBox_ = nullptr;
  QLabel* locatedText_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* listBody_ = nullptr;
  std::vector<std::unique_ptr<Row>> rows_;
  QPushButton* autoLocate_ = nullptr;
  QPushButton* searchFolder_ = nullptr;
  QPushButton* locateFiles_ = nullptr;
  QWidget* busyArea_ = nullptr;
  ElidedLabel* progressMessage_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace quorvel
