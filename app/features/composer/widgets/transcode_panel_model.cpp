/*
 * Sits between the transcoding service and the widget that draws it. Jobs and the running flag
 * enter once in the constructor and from then on through the progress subscription; each delivery
 * replaces both and calls onChange_. Operator actions go the other way, to the service, and leave
 * jobs_ untouched until the stream reports back. Preset and output folder are held here and
 * written to the local preferences, from which the constructor restores them.
 */
#include "app/features/composer/widgets/transcode_panel_model.h"

#include <algorithm>
#include <cmath>

#include "app/core/preferences/local_preferences.h"
#include "app/core/utils/detached_task.h"

namespace quorvel {

const QStringList& transcodeVideoExtensions() {
  static const QStringList list{"mp4", "mov", "avi", "mkv", "webm", "m4v", "wmv", "flv"};
  return list;
}

// Tests only the text of the path. The dot is part of the match: "Clip.MP4" passes, "clipmp4" does
// not.
bool isTranscodableVideo(const QString& path) {
  const QString lower = path.toLower();
  return std::any_of(transcodeVideoExtensions().begin(), transcodeVideoExtensions().end(),
                     [&lower](const QString& ext) { return lower.endsWith("." + ext); });
}

// Cutting means 0.996 shows 99%, so 100% appears only once progress reaches 1.
QString transcodePercentText(double progress) {
  return QString::number(static_cast<int64_t>(std::trunc(progress * 100.0))) + "%";
}

TranscodePanelModel::TranscodePanelModel(TranscodeService& service, PreferencesService& prefs,
                                         TranscodePanelPorts ports, std::function<void()> onChange)
    : service_(service), prefs_(prefs), ports_(std::move(ports)), onChange_(std::move(onChange)) {
  // Jobs are loaded before the snapshot is taken, so the panel has a queue to show without waiting
  // for a progress event.
  service_.loadJobs();
  jobs_ = service_.jobs();
  isRunning_ = service_.isRunning();
  LocalPreferences local(prefs_);
  if (std::optional<std::string> folder = local.transcodeOutputFolder()) {
    outputFolder_ = QString::fromStdString(*folder);
    useSourceFolder_ = false;
  }
  const std::optional<std::string> name = local.transcodePresetName();
  if (name) selectedPreset_ = transcodePresetByName(QString::fromStdString(*name));
  // Reached with no saved name or one the lookup did not resolve; the first preset then stands in.
  // selectedPreset_ stays empty only when there are no presets, and adding files then does
  // nothing.
  if (!selectedPreset_ && !transcodePresets().empty()) selectedPreset_ = transcodePresets().front();
  subscription_ =
      service_.progressStream().subscribe([this, alive = std::weak_ptr<bool>(alive_)](const TranscodeProgress& p) {
        if (!alive.lock()) return;
        jobs_ = p.jobs;
        isRunning_ = p.isRunning;
        changed();
      });
}

// Dropping alive_ first makes a late progress callback or a resumed picker coroutine return before
// it touches a member.
TranscodePanelModel::~TranscodePanelModel() {
  alive_.reset();
  subscription_.cancel();
}

void TranscodePanelModel::changed() {
  if (onChange_) onChange_();
}

// Finished jobs can be cleared while the queue runs, the whole list cannot. Running with one
// completed and one pending job gives stop and clear finished, with add and start disabled and
// clear all hidden.
TranscodeHeader TranscodePanelModel::header() const {
  TranscodeHeader h;
  h.addEnabled = !isRunning_;
  h.showCancel = isRunning_;
  h.startEnabled = !isRunning_ && std::any_of(jobs_.begin(), jobs_.end(), [](const TranscodeJob& j) {
    return j.status == TranscodeJobStatus::pending;
  });
  h.showClearFinished = std::any_of(jobs_.begin(), jobs_.end(), [](const TranscodeJob& j) {
    return j.status == TranscodeJobStatus::completed || j.status == TranscodeJobStatus::failed ||
           j.status == TranscodeJobStatus::cancelled;
  });
  h.showClearAll = !isRunning_ && !jobs_.empty();
  return h;
}

QCoro::Task<void> TranscodePanelModel::addFiles(QString pickerTitle) {
  if (isRunning_ || !ports_.pickFiles) co_return;
  std::weak_ptr<bool> alive = alive_;
  const QStringList paths = co_await ports_.pickFiles(pickerTitle, transcodeVideoExtensions());
  // The panel may be gone by the time the picker closes, so alive is tested before any member is
  // read.
  if (!alive.lock() || paths.isEmpty() || !selectedPreset_) co_return;
  service_.addFiles(paths, *selectedPreset_);
}

void TranscodePanelModel::setDragging(bool dragging) {
  if (isDragging_ == dragging) return;
  isDragging_ = dragging;
  changed();
}

void TranscodePanelModel::handleDrop(const QStringList& paths) {
  // The highlight is cleared before the early return, so a drop that adds nothing still removes
  // it.
  isDragging_ = false;
  changed();
  if (!selectedPreset_) return;
  QStringList videos;
  for (const QString& p : paths)
    if (isTranscodableVideo(p)) videos << p;
  if (!videos.isEmpty()) service_.addFiles(videos, *selectedPreset_);
}

void TranscodePanelModel::start() {
  if (isRunning_) return;
  // nullopt tells the service to write beside the sources. The task is detached, so its progress
  // is seen only through the subscription.
  spawnDetached(service_.startAll(useSourceFolder_ ? std::nullopt : outputFolder_), "transcode queue");
}

void TranscodePanelModel::cancel() { service_.cancel(); }
void TranscodePanelModel::cancelCurrentJob() { service_.cancelCurrentJob(); }
void TranscodePanelModel::clearCompleted() { service_.clearCompleted(); }
void TranscodePanelModel::clearAll() { service_.clearAll(); }
void TranscodePanelModel::removeFile(int index) { service_.removeFile(index); }

void TranscodePanelModel::toggleAudio(int index) {
  // Checked here because the new value is the opposite of the one in jobs_[index].
  if (index < 0 || index >= static_cast<int>(jobs_.size())) return;
  service_.setJobAudio(index, !jobs_[size_t(index)].includeAudio);
}

void TranscodePanelModel::choosePreset(int index, const TranscodeJobPreset& preset) {
  service_.setJobPreset(index, preset);
  selectedPreset_ = preset;
  // Only the name is saved; the constructor looks the preset up by it.
  LocalPreferences(prefs_).setTranscodePresetName(preset.name.toStdString());
}

QCoro::Task<void> TranscodePanelModel::pickOutputFolder(QString title) {
  if (isRunning_ || !ports_.pickFolder) co_return;
  std::weak_ptr<bool> alive = alive_;
  const std::optional<QString> folder = co_await ports_.pickFolder(title);
  // A cancelled picker keeps the previous folder. outputFolder_ holds a value exactly when
  // useSourceFolder_ is false, so the two must change together.
  if (!alive.lock() || !folder || folder->isEmpty()) co_return;
  outputFolder_ = *folder;
  useSourceFolder_ = false;
  LocalPreferences(prefs_).setTranscodeOutputFolder(folder->toStdString());
  changed();
}

void TranscodePanelModel::resetToSourceFolder() {
  outputFolder_.reset();
  useSourceFolder_ = true;
  LocalPreferences(prefs_).setTranscodeOutputFolder(std::nullopt);
  changed();
}

void TranscodePanelModel::reveal(int index) const {
  if (index < 0 || index >= static_cast<int>(jobs_.size()) || !ports_.revealFile) return;
  if (const std::optional<QString>& out = jobs_[size_t(index)].outputPath) ports_.revealFile(*out);
}

}  // namespace quorvel
