// The transcode panel of the right-hand column: the header (add, start or stop, clear), the output
// folder row and the queue, one item per job, which also takes dropped video files. The state and
// its rules are TranscodePanelModel's; the widget shows them and forwards the operator's input.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "app/features/composer/widgets/transcode_panel_model.h"

class QLabel;
class QProgressBar;
class QVariantAnimation;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class DialogPort;
class TranscodeJobRow;

class TranscodePanel : public QWidget {
 public:
  TranscodePanel(TranscodeService& service, PreferencesService& prefs, TranscodePanelPorts ports,
                 QWidget* parent = nullptr);
  ~TranscodePanel() override;

  TranscodePanelModel& model() { return *model_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* startButton() const { return start_; }
  QToolButton* cancelButton() const { return cancel_; }
  QToolButton* clearFinishedButton() const { return clearFinished_; }
  QToolButton* clearAllButton() const { return clearAll_; }
  QToolButton* folderButton() const { return folder_; }
  QToolButton* resetFolderButton() const { return resetFolder_; }
  QLabel* folderText() const { return folderText_; }
  QLabel* emptyText() const { return emptyText_; }
  std::vector<TranscodeJobRow*> rows() const { return rows_; }

  // The production ports: the main window's native pickers, and the desktop's file manager.
  static TranscodePanelPorts desktopPorts(DialogPort& dialogs);

 protected:
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void pickFolder();

  std::unique_ptr<TranscodePanelModel> model_;
  QLabel* title_;
  QToolButton* add_;
  QToolButton* start_;
  QToolButton* cancel_;
  QToolButton* clearFinished_;
  QToolButton* clearAll_;
  QLabel* outputLabel_;
  QLabel* folderText_;
  QToolButton* resetFolder_;
  QToolButton* folder_;
  QWidget* listHost_;
  QStackedLayout* list_;
  QWidget* empty_;
  QLabel* emptyIcon_;
  QLabel* emptyText_;
  QScrollArea* scroll_;
  QVBoxLayout* rowsLayout_;
  std::vector<TranscodeJobRow*> rows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One job of the queue: status symbol, file name and the controls of its status; below, the
// preset (a menu while pending) and the progress, the finished note or the error.
class TranscodeJobRow : public QWidget {
 public:
  TranscodeJobRow(TranscodePanelModel& model, QWidget* parent);
  void set(int index, const TranscodeJob& job, bool queueRunning);
  const TranscodeJob& job() const { return job_; }
  // The controls after the file name, by their tooltips' texts (for tests and accessibility).
  QToolButton* control(const QString& objectName) const;
  QToolButton* presetSelector() const { return preset_; }
  QLabel* percent() const { return percent_; }
  QLabel* errorText() const { return error_; }
  QProgressBar* progressBar() const { return progress_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuildControls();

  TranscodePanelModel& model_;
  int index_ = -1;
  TranscodeJob job_;
  bool queueRunning_ = false;
  bool built_ = false;
  QLabel* status_;
  QLabel* name_;
  QLabel* percent_;
  QToolButton* audio_;
  QToolButton* stop_;
  QToolButton* reveal_;
  QToolButton* remove_;
  QToolButton* preset_;
  QLabel* presetName_;
  QProgressBar* progress_;
  QLabel* finished_;
  QLabel* error_;
  QVariantAnimation* spin_;
};

}  // namespace quorvel
