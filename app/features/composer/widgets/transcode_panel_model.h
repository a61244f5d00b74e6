// The transcode panel's state without widgets. It keeps no queue of its own: it mirrors the
// transcoding service's job list and running flag from its progress stream, and adds what only
// the panel holds (the drag highlight, the preset for new files, the output folder). Every action
// is one call of the service.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/services/transcode_service.h"

namespace quorvel {

class PreferencesService;

// What the panel asks of the desktop.
struct TranscodePanelPorts {
  // Several existing files with one of the extensions (no dots); empty when cancelled.
  std::function<QCoro::Task<QStringList>(QString title, QStringList extensions)> pickFiles;
  std::function<QCoro::Task<std::optional<QString>>(QString title)> pickFolder;
  // Shows the file selected in the file manager; not waited for, failures ignored.
  std::function<void(const QString& path)> revealFile;
};

// The header's buttons as the state allows them.
struct TranscodeHeader {
  bool addEnabled = false;
  bool showCancel = false;  // the red stop of the whole queue, in place of start
  bool startEnabled = false;
  bool showClearFinished = false;
  bool showClearAll = false;
  bool operator==(const TranscodeHeader&) const = default;
};

// The accepted video extensions, without dots, in the picker's order.
const QStringList& transcodeVideoExtensions();
// True when the lower-cased path ends with an accepted extension.
bool isTranscodableVideo(const QString& path);
// The whole percentage of a running job: progress times 100, cut toward zero, then "%".
QString transcodePercentText(double progress);

class TranscodePanelModel {
 public:
  TranscodePanelModel(TranscodeService& service, PreferencesService& prefs, TranscodePanelPorts ports,
                      std::function<void()> onChange);
  ~TranscodePanelModel();

  const std::vector<TranscodeJob>& jobs() const { return jobs_; }
  bool isRunning() const { return isRunning_; }
  bool isDragging() const { return isDragging_; }
  const std::optional<TranscodeJobPreset>& selectedPreset() const { return selectedPreset_; }
  const std::optional<QString>& outputFolder() const { return outputFolder_; }
  bool useSourceFolder() const { return useSourceFolder_; }
  TranscodeHeader header() const;

  QCoro::Task<void> addFiles(QString pickerTitle);
  void setDragging(bool dragging);
  // Keeps the accepted videos of a drop, in drop order; folders and other files are ignored.
  void handleDrop(const QStringList& paths);
  void start();
  void cancel();
  void cancelCurrentJob();
  void clearCompleted();
  void clearAll();
  void removeFile(int index);
  void toggleAudio(int index);
  // The job's new preset, which also becomes the preset of files added later.
  void choosePreset(int index, const TranscodeJobPreset& preset);
  QCoro::Task<void> pickOutputFolder(QString title);
  void resetToSourceFolder();
  void reveal(int index) const;

 private:
  void changed();

  TranscodeService& service_;
  PreferencesService& prefs_;
  TranscodePanelPorts ports_;
  std::function<void()> onChange_;
  std::vector<TranscodeJob> jobs_;
  bool isRunning_ = false;
  bool isDragging_ = false;
  std::optional<TranscodeJobPreset> selectedPreset_;
  std::optional<QString> outputFolder_;
  bool useSourceFolder_ = true;
  qv::Subscription subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
