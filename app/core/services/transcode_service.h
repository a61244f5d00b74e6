// The transcoding queue: converts video files into playback-friendly formats with ffmpeg, one job
// at a time, reporting progress as ffmpeg runs. The queue is saved as JSON in the local setting
// "transcode_job_queue" after every change, so it survives a restart (a job that was running
// comes back as pending and starts again from the beginning).
//
// Log lines go to the file log under "Transcode". All calls run on the event loop.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/constants/transcode_preset.h"
#include "engine/broadcast.h"

namespace quorvel {

// The preset fields the queue uses: its name, its ffmpeg video arguments (placed after the
// input) and its output extension with the leading point.
struct TranscodeJobPreset {
  QString name;
  QStringList encoderArgs;
  QString extension;
  // The name without blanks and parentheses, used in output file names.
  QString filenameSuffix() const;
  static TranscodeJobPreset from(const TranscodePreset& preset);
  bool operator==(const TranscodeJobPreset& o) const {
    return name == o.name && encoderArgs == o.encoderArgs && extension == o.extension;
  }
};

// The application's presets (TranscodePreset::available), and the lookup by exact name.
const std::vector<TranscodeJobPreset>& transcodePresets();
std::optional<TranscodeJobPreset> transcodePresetByName(const QString& name);

// Encoder arguments as ffmpeg on this system runs them: an encoder that exists only on another
// platform is replaced by the nearest Debian ffmpeg encoder (h264_mf → libx264).
QStringList linuxEncoderArgs(const QStringList& encoderArgs);

enum class TranscodeJobStatus { pending, running, completed, failed, cancelled };
const char* transcodeJobStatusName(TranscodeJobStatus s);

struct TranscodeJob {
  QString inputPath;
  TranscodeJobPreset preset;
  std::optional<QString> outputPath;
  TranscodeJobStatus status = TranscodeJobStatus::pending;
  double progress = 0.0;
  std::optional<int64_t> duration;  // microseconds, read from ffmpeg; never saved
  std::optional<QString> errorMessage;
  bool includeAudio = true;

  QString fileName() const;
  // The saved form of one job (seven keys).
  QString toJsonText() const;
};

struct TranscodeProgress {
  std::vector<TranscodeJob> jobs;
  bool isRunning = false;
};

// Where the saved queue lives: by default the local setting "transcode_job_queue" of the
// settings store.
struct TranscodeQueueStore {
  std::function<std::optional<QString>()> load;
  std::function<void(const std::optional<QString>&)> save;
};

class TranscodeService {
 public:
  static TranscodeService& instance();
  // Empties the queue and restores the default store (for tests).
  void resetForTests();
  void setStore(TranscodeQueueStore store);

  void addFiles(const QStringList& inputPaths, const TranscodeJobPreset& preset);
  void addFiles(const QStringList& inputPaths, const TranscodePreset& preset) {
    addFiles(inputPaths, TranscodeJobPreset::from(preset));
  }
  QCoro::Task<void> startAll(std::optional<QString> outputFolder);
  void cancel();
  void cancelCurrentJob();
  void clearAll();
  void clearCompleted();
  void removeFile(int index);
  void setJobPreset(int index, const TranscodeJobPreset& preset);
  void setJobPreset(int index, const TranscodePreset& preset) { setJobPreset(index, TranscodeJobPreset::from(preset)); }
  void setJobAudio(int index, bool includeAudio);
  void loadJobs();

  std::vector<TranscodeJob> jobs() const { return jobs_; }
  bool isRunning() const { return isRunning_; }
  qv::Broadcast<TranscodeProgress>& progressStream() { return progressController_; }

  // Pieces of one job, public for tests.
  static QString _uniqueOutputPath(const QString& folder, const QString& baseName, const TranscodeJobPreset& preset);
  static std::optional<int64_t> parseDurationUs(const QString& text);
  static std::optional<int64_t> parseOutTimeUs(const QString& text);
  static std::optional<QString> parseAudioCodec(const QString& probeStderr);
  QCoro::Task<QStringList> _resolveAudioArgs(QString ffmpeg, QString input, TranscodeJobPreset preset);
  // The full argument list of one conversion.
  static QStringList buildArguments(const QString& input, const TranscodeJobPreset& preset,
                                    const QStringList& audioArgs, const QString& output);

 private:
  TranscodeService();
  void _emitProgress(bool persist = true);
  void _saveJobs();
  QCoro::Task<void> _transcodeFile(QString ffmpeg, int index, std::optional<QString> outputFolder);
  QCoro::Task<std::optional<QString>> _probeAudioCodec(QString ffmpeg, QString input);
  void cancelPending();

  std::vector<TranscodeJob> jobs_;
  bool isRunning_ = false;
  QPointer<QProcess> process_;
  bool cancelRequested_ = false;
  bool skipRequested_ = false;
  qv::Broadcast<TranscodeProgress> progressController_;
  TranscodeQueueStore store_;
};

}  // namespace quorvel
