/*
 * Turns queued video files into converted copies by running ffmpeg on one job at a time. Jobs
 * enter jobs_ through addFiles or loadJobs; startAll picks the first pending one and
 * _transcodeFile probes its audio, builds the arguments, runs the process and sets the final
 * status. ffmpeg's stderr supplies the duration and its stdout the position, and together they
 * give the progress. cancel and cancelCurrentJob just set a flag and kill the process; the
 * suspended coroutine reads the flag when it resumes. _emitProgress publishes a snapshot and
 * usually saves the queue, while loadJobs works on an empty queue, so it has to come before
 * addFiles.
 */
#include "app/core/services/transcode_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include <qcoro/qcorosignal.h>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "engine/log.h"

namespace quorvel {

namespace {

const QString kCategory = "Transcode";
void info(const QString& m) { qv::Log::info(kCategory, m); }
void warn(const QString& m) { qv::Log::warning(kCategory, m); }
void error(const QString& m) { qv::Log::error(kCategory, m); }

// Used to drop a partial output after a conversion that did not complete. A missing path or file
// is no error, and a failed removal is not reported.
void deleteFile(const std::optional<QString>& path) {
  if (path && QFileInfo::exists(*path)) QFile::remove(*path);
}

}  // namespace

// ---- presets ----

QString TranscodeJobPreset::filenameSuffix() const {
  // "Web (HQ)" becomes "WebHQ". Other characters pass through, so the rest of a preset name must
  // be usable in a file name.
  QString s = name;
  s.remove(' ');
  s.remove('(');
  s.remove(')');
  return s;
}

TranscodeJobPreset TranscodeJobPreset::from(const TranscodePreset& p) {
  TranscodeJobPreset out;
  out.name = QString::fromStdString(p.name);
  for (const auto& a : p.encoderArgs) out.encoderArgs << QString::fromStdString(a);
  out.extension = QString::fromStdString(p.extension);
  return out;
}

const std::vector<TranscodeJobPreset>& transcodePresets() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::vector<TranscodeJobPreset> presets = [] {
    std::vector<TranscodeJobPreset> out;
    for (const auto& p : TranscodePreset::available()) out.push_back(TranscodeJobPreset::from(p));
    return out;
  }();
  return presets;
}

std::optional<TranscodeJobPreset> transcodePresetByName(const QString& name) {
  // The comparison is case-sensitive, and with two presets of the same name the first one wins.
  for (const auto& p : transcodePresets())
    if (p.name == name) return p;
  return std::nullopt;
}

QStringList linuxEncoderArgs(const QStringList& args) {
  QStringList out = args;
  // The bound i + 1 keeps a trailing "-c:v" without a value from reading past the end. {"-c:v",
  // "h264_mf", "-b:v", "8M"} becomes {"-c:v", "libx264", "-b:v", "8M"}; an "h264_mf" that does not
  // follow a video codec option stays as it is.
  for (int i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != "-c:v" && out[i] != "-vcodec" && out[i] != "-codec:v") continue;
    // The Media Foundation H.264 encoder exists only on Windows; libx264 is Debian's H.264
    // encoder and honours the same bit rate, GOP and pixel-format arguments.
    if (out[i + 1] == "h264_mf") out[i + 1] = "libx264";
  }
  return out;
}

// These words are also the saved form of the status. Changing one makes jobs saved under the old
// word load as pending.
const char* transcodeJobStatusName(TranscodeJobStatus s) {
  switch (s) {
    case TranscodeJobStatus::pending: return "pending";
    case TranscodeJobStatus::running: return "running";
    case TranscodeJobStatus::completed: return "completed";
    case TranscodeJobStatus::failed: return "failed";
    case TranscodeJobStatus::cancelled: return "cancelled";
  }
  return "pending";
}

// ---- jobs ----

QString TranscodeJob::fileName() const {
  // Both kinds of slash count as separators, so "C:\clips\a.mp4" gives "a.mp4" on Linux too, where
  // QFileInfo would take the whole text as one name.
  QString p = inputPath;
  p.replace('\\', '/');
  return p.section('/', -1);
}

static QJsonObject jobToJson(const TranscodeJob& j) {
  QJsonObject o;
  o["inputPath"] = j.inputPath;
  // Of the preset only the name is saved. Its arguments and extension are looked up again on
  // loading, so a saved job follows later changes to the preset.
  o["presetName"] = j.preset.name;
  o["outputPath"] = j.outputPath ? QJsonValue(*j.outputPath) : QJsonValue(QJsonValue::Null);
  o["status"] = transcodeJobStatusName(j.status);
  o["progress"] = j.progress;
  o["errorMessage"] = j.errorMessage ? QJsonValue(*j.errorMessage) : QJsonValue(QJsonValue::Null);
  o["includeAudio"] = j.includeAudio;
  return o;
}

// Rebuilds a job from its saved form. Missing or null optional fields take their defaults, while a
// value of the wrong type rejects the whole job.
static std::optional<TranscodeJob> jobFromJson(const QJsonObject& o) {
  std::optional<TranscodeJobPreset> preset = transcodePresetByName(o.value("presetName").toString());
  if (!preset) return std::nullopt;
  if (!o.value("inputPath").isString()) return std::nullopt;
  TranscodeJob j;
  j.inputPath = o.value("inputPath").toString();
  j.preset = *preset;
  if (o.value("outputPath").isString())
    j.outputPath = o.value("outputPath").toString();
  else if (!o.value("outputPath").isNull() && !o.value("outputPath").isUndefined())
    return std::nullopt;
  const QString status = o.value("status").toString("pending");
  j.status = TranscodeJobStatus::pending;
  // "running" is left out on purpose: after a load no process belongs to the job, so it falls back
  // to pending like an unknown word does.
  for (auto s : {TranscodeJobStatus::completed, TranscodeJobStatus::failed, TranscodeJobStatus::cancelled})
    if (status == transcodeJobStatusName(s)) j.status = s;
  const QJsonValue progress = o.value("progress");
  if (!progress.isUndefined() && !progress.isNull() && !progress.isDouble()) return std::nullopt;
  j.progress = progress.toDouble(0.0);
  if (o.value("errorMessage").isString())
    j.errorMessage = o.value("errorMessage").toString();
  else if (!o.value("errorMessage").isNull() && !o.value("errorMessage").isUndefined())
    return std::nullopt;
  const QJsonValue audio = o.value("includeAudio");
  if (!audio.isUndefined() && !audio.isNull() && !audio.isBool()) return std::nullopt;
  // A job saved without this key keeps its audio.
  j.includeAudio = audio.toBool(true);
  return j;
}

QString TranscodeJob::toJsonText() const {
  return QString::fromUtf8(QJsonDocument(jobToJson(*this)).toJson(QJsonDocument::Compact));
}

// ---- service ----

namespace {
// Both functions ask PreferencesService at the time of the call, so the store holds no reference
// to the settings. An absent queue travels as nullopt in both directions.
TranscodeQueueStore preferencesStore() {
  return {[]() -> std::optional<QString> {
            std::optional<std::string> text = PreferencesService::instance().local().transcodeJobQueue();
            if (!text) return std::nullopt;
            return QString::fromStdString(*text);
          },
          [](const std::optional<QString>& v) {
            std::optional<std::string> text;
            if (v) text = v->toStdString();
            PreferencesService::instance().local().setTranscodeJobQueue(text);
          }};
}
}  // namespace

// Nothing is read here; the saved queue comes in when loadJobs is called.
TranscodeService::TranscodeService() : store_(preferencesStore()) {}

TranscodeService& TranscodeService::instance() {
  static TranscodeService service;
  return service;
}

// A conversion still suspended in _transcodeFile looks for its job when it resumes, finds the
// queue empty and returns without setting a status. Nothing is saved or published here.
void TranscodeService::resetForTests() {
  if (process_) process_->kill();
  jobs_.clear();
  isRunning_ = false;
  cancelRequested_ = skipRequested_ = false;
  store_ = preferencesStore();
}

void TranscodeService::setStore(TranscodeQueueStore store) { store_ = std::move(store); }

void TranscodeService::_saveJobs() {
  // A store without a save function turns saving off.
  if (!store_.save) return;
  // An empty queue is stored as no value instead of "[]", so the next loadJobs stops at the
  // missing text.
  if (jobs_.empty()) {
    store_.save(std::nullopt);
    return;
  }
  QJsonArray arr;
  for (const auto& j : jobs_) arr.append(jobToJson(j));
  store_.save(QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
}

// Listeners receive a copy of the jobs and cannot change the queue through it. Progress ticks pass
// false, as otherwise each report from ffmpeg would rewrite the saved setting.
void TranscodeService::_emitProgress(bool persist) {
  progressController_.add(TranscodeProgress{jobs_, isRunning_});
  if (persist) _saveJobs();
}

// Paths are neither checked nor compared, so adding a file twice makes two jobs. Appending may
// move the vector's storage, which is why _transcodeFile keeps no pointer to its job across an
// await.
void TranscodeService::addFiles(const QStringList& inputPaths, const TranscodeJobPreset& preset) {
  for (const QString& p : inputPaths) {
    TranscodeJob j;
    j.inputPath = p;
    j.preset = preset;
    jobs_.push_back(j);
  }
  _emitProgress();
}

void TranscodeService::loadJobs() {
  // Loading into a filled queue would duplicate jobs, so a second call does nothing.
  if (!jobs_.empty() || !store_.load) return;
  std::optional<QString> text = store_.load();
  if (!text) return;
  // Text that does not parse gives a null document, which is not an array, and the queue stays
  // empty.
  QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
  if (!doc.isArray()) return;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isObject()) break;
    const QJsonObject o = v.toObject();
    // A preset unknown to this version drops the job; any other malformed entry ends the load.
    if (!transcodePresetByName(o.value("presetName").toString())) continue;
    // The preset is already known to exist here, so no result means a field of the wrong type.
    // Jobs read before this entry are kept.
    std::optional<TranscodeJob> j = jobFromJson(o);
    if (!j) break;
    jobs_.push_back(*j);
  }
  // Published without saving: the stored text stays as it was until the next change to the queue.
  _emitProgress(false);
}

void TranscodeService::clearAll() {
  // Emptying the queue during a run would leave ffmpeg working for a job that no longer exists.
  if (isRunning_) return;
  jobs_.clear();
  _emitProgress();
}

// Allowed during a run, because pending and running jobs stay. The remaining jobs move up, so an
// index taken before this call may now point at another job.
void TranscodeService::clearCompleted() {
  std::erase_if(jobs_, [](const TranscodeJob& j) {
    return j.status == TranscodeJobStatus::completed || j.status == TranscodeJobStatus::failed ||
           j.status == TranscodeJobStatus::cancelled;
  });
  _emitProgress();
}

void TranscodeService::removeFile(int index) {
  if (index < 0 || index >= int(jobs_.size())) return;
  // The running job has to be stopped with cancelCurrentJob first. It can be removed once it has
  // its final status.
  if (jobs_[size_t(index)].status == TranscodeJobStatus::running) return;
  jobs_.erase(jobs_.begin() + index);
  _emitProgress();
}

void TranscodeService::setJobPreset(int index, const TranscodeJobPreset& preset) {
  // _transcodeFile copies the preset when the job starts, so a later change would show in the
  // queue without affecting the conversion.
  if (index < 0 || index >= int(jobs_.size()) || jobs_[size_t(index)].status != TranscodeJobStatus::pending) return;
  jobs_[size_t(index)].preset = preset;
  _emitProgress();
}

void TranscodeService::setJobAudio(int index, bool includeAudio) {
  if (index < 0 || index >= int(jobs_.size()) || jobs_[size_t(index)].status != TranscodeJobStatus::pending) return;
  jobs_[size_t(index)].includeAudio = includeAudio;
  _emitProgress();
}

// The status is not changed here: killing the process wakes _transcodeFile, which sees the flag,
// marks the jobs and deletes the output. While the audio is being probed process_ is null, and the
// flag alone stops the job once the probe returns. The flag stays set and so ends the loop in
// startAll.
void TranscodeService::cancel() {
  cancelRequested_ = true;
  if (process_) process_->kill();
}

// Works like cancel, but the job that sees this flag clears it again, so startAll goes on with the
// next pending job.
void TranscodeService::cancelCurrentJob() {
  skipRequested_ = true;
  if (process_) process_->kill();
}

// Neither saves nor publishes. startAll does both as soon as _transcodeFile returns.
void TranscodeService::cancelPending() {
  for (auto& j : jobs_)
    if (j.status == TranscodeJobStatus::pending) j.status = TranscodeJobStatus::cancelled;
}

// Runs until no pending job is left or cancel is called. The folder is taken by value because the
// coroutine outlives the caller's argument; without one, each output goes beside its input.
QCoro::Task<void> TranscodeService::startAll(std::optional<QString> outputFolder) {
  // Both this test and the assignment after it come before the first await, so two calls cannot
  // run the queue at once.
  if (isRunning_) co_return;
  isRunning_ = true;
  // Clears requests made while nothing was running, which would otherwise stop the first job.
  cancelRequested_ = skipRequested_ = false;
  _emitProgress();

  std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
  if (!ffmpeg) {
    error("FFmpeg not found — cannot transcode");
    // Without ffmpeg every pending job would fail the same way, so all of them get the error at
    // once.
    for (auto& j : jobs_) {
      if (j.status != TranscodeJobStatus::pending) continue;
      j.status = TranscodeJobStatus::failed;
      j.errorMessage = "FFmpeg not found";
    }
    isRunning_ = false;
    _emitProgress();
    co_return;
  }

  // The first pending job each time round: jobs appended while the queue runs are reached, and
  // removing a job elsewhere in the queue cannot make the loop skip one.
  while (!cancelRequested_) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(),
                           [](const TranscodeJob& j) { return j.status == TranscodeJobStatus::pending; });
    if (it == jobs_.end()) break;
    // The status has to change before the call, since _transcodeFile recognises its job by the
    // running status. The index is used just at its beginning, before anything can shift the
    // queue.
    it->status = TranscodeJobStatus::running;
    const int index = int(it - jobs_.begin());
    _emitProgress();
    co_await _transcodeFile(*ffmpeg, index, outputFolder);
    _emitProgress();
  }
  isRunning_ = false;
  process_ = nullptr;
  _emitProgress();
}

// Takes one job, already marked running, to its final status. Failures end up in the job's status
// and errorMessage, so the loop in startAll can carry on with the next one.
QCoro::Task<void> TranscodeService::_transcodeFile(QString ffmpeg, int index, std::optional<QString> outputFolder) {
  // The running job cannot be removed, and jobs before it are only removed when finished, so it
  // is found again by its input and status after every await.
  const QString input = jobs_[size_t(index)].inputPath;
  // The pointer holds until the next await, when jobs_ may be changed. Two jobs with the same
  // input are told apart by the status, as one job runs at a time.
  auto job = [this, input]() -> TranscodeJob* {
    for (auto& j : jobs_)
      if (j.status == TranscodeJobStatus::running && j.inputPath == input) return &j;
    return nullptr;
  };
  const TranscodeJobPreset preset = job()->preset;
  const QString name = job()->fileName();
  const QString folder = outputFolder ? *outputFolder : QFileInfo(input).absolutePath();
  // completeBaseName drops just the last extension: "clip.v2.mov" with the suffix "WebHQ" and the
  // extension ".mp4" becomes "clip.v2_WebHQ.mp4".
  const QString output = _uniqueOutputPath(folder, QFileInfo(input).completeBaseName(), preset);
  job()->outputPath = output;

  QStringList audioArgs;
  if (!job()->includeAudio) {
    audioArgs = {"-an"};
  } else {
    audioArgs = co_await _resolveAudioArgs(ffmpeg, input, preset);
  }
  // The queue may have been emptied during the probe.
  if (!job()) co_return;

  // No process has started yet, so there is no output to delete.
  if (skipRequested_) {
    skipRequested_ = false;
    job()->status = TranscodeJobStatus::cancelled;
    info("Transcode skipped before start: " + name);
    co_return;
  }
  if (cancelRequested_) {
    job()->status = TranscodeJobStatus::cancelled;
    info("Transcode cancelled before start: " + name);
    cancelPending();
    co_return;
  }

  const QStringList args = buildArguments(input, preset, audioArgs, output);
  info("Starting transcode: " + name + " → " + preset.name);

  // The process has no parent object. It belongs to this coroutine, which releases it with
  // deleteLater below; process_ just lets the cancel methods reach it.
  auto* process = new QProcess();
  process_ = process;
  // ffmpeg's reports arrive in arbitrary pipe chunks; only whole lines are parsed so a "Duration:" or
  // "out_time_us=" split across two reads is never lost or misread.
  std::optional<int64_t> duration;
  QByteArray errPending;
  QByteArray outPending;
  // Returns the complete lines and leaves the rest in pending. With "Dura" pending, the chunk
  // "tion: 00:01:00.00\nStr" returns the Duration line and keeps "Str". A carriage return also
  // ends a line, because ffmpeg redraws its status line with it.
  auto takeLines = [](QByteArray& pending, const QByteArray& chunk, bool flush) {
    pending += chunk;
    qsizetype cut = std::max(pending.lastIndexOf('\n'), pending.lastIndexOf('\r'));
    // Takes everything left. For an empty buffer cut becomes -1 and the result is empty.
    if (flush) cut = pending.size() - 1;
    if (cut < 0) {
      if (pending.size() > 65536) pending.clear();  // a runaway line without breaks is not a report
      return QString();
    }
    QString lines = QString::fromUtf8(pending.left(cut + 1));
    pending.remove(0, cut + 1);
    return lines;
  };
  // The first duration found is kept. Later text still passes through takeLines so that the buffer
  // is emptied.
  auto onStderr = [this, &duration, &errPending, takeLines, job](const QByteArray& chunk, bool flush) {
    const QString text = takeLines(errPending, chunk, flush);
    if (duration || text.isEmpty()) return;
    if (std::optional<int64_t> d = parseDurationUs(text)) {
      duration = d;
      if (TranscodeJob* j = job()) j->duration = d;
    }
  };
  // Reports are ignored until the duration is known. If ffmpeg states none, progress stays put
  // until the job completes.
  auto onStdout = [this, &duration, &outPending, takeLines, job](const QByteArray& chunk, bool flush) {
    const QString text = takeLines(outPending, chunk, flush);
    std::optional<int64_t> out = parseOutTimeUs(text);
    if (!out || !duration || *duration <= 0) return;
    if (TranscodeJob* j = job()) {
      // 30,000,000 of 120,000,000 microseconds gives 0.25. The clamp covers a position slightly
      // past the stated duration.
      j->progress = std::clamp(double(*out) / double(*duration), 0.0, 1.0);
      _emitProgress(false);
    }
  };
  QObject::connect(process, &QProcess::readyReadStandardError, process,
                   [process, onStderr]() { onStderr(process->readAllStandardError(), false); });
  QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                   [process, onStdout]() { onStdout(process->readAllStandardOutput(), false); });
  process->start(ffmpeg, args);
  // Waits without a time limit, so afterwards the process has either started or failed to start.
  bool started = process->waitForStarted(-1);
  // A very short run may already be over. Its finished signal would then have passed, and awaiting
  // it would never return.
  if (started && process->state() != QProcess::NotRunning) {
    co_await qCoro(process, &QProcess::finished);
  }
  if (started) {
    // Whatever the pipes still hold after exit (the last lines may lack a line break).
    onStderr(process->readAllStandardError(), true);
    onStdout(process->readAllStandardOutput(), true);
  }
  const QString startError = process->errorString();
  const bool crashed = process->exitStatus() == QProcess::CrashExit;
  const int exitCode = process->exitCode();
  // The handlers refer to duration and the two buffers in this coroutine's frame, so they must be
  // cut off before the frame ends; the process itself lives on until the event loop deletes it.
  process->disconnect();
  process_ = nullptr;
  process->deleteLater();

  TranscodeJob* j = job();
  if (!j) co_return;
  // Requests by the user are tested before the exit state, because a killed process looks like a
  // crash and would otherwise be recorded as failed.
  if (skipRequested_) {
    skipRequested_ = false;
    j->status = TranscodeJobStatus::cancelled;
    info("Transcode skipped: " + name);
    deleteFile(output);
  } else if (cancelRequested_) {
    j->status = TranscodeJobStatus::cancelled;
    info("Transcode cancelled: " + name);
    deleteFile(output);
    cancelPending();
  } else if (!started) {
    j->status = TranscodeJobStatus::failed;
    j->errorMessage = startError;
    error("Transcode error: " + name + ": " + startError);
    deleteFile(output);
  } else if (crashed || exitCode != 0) {
    j->status = TranscodeJobStatus::failed;
    j->errorMessage = QString("FFmpeg exited with code %1").arg(exitCode);
    error(QString("Transcode failed: %1 (exit %2)").arg(name).arg(exitCode));
    deleteFile(output);
  } else {
    j->status = TranscodeJobStatus::completed;
    // The last report may fall short of the duration, or there may have been no usable report at
    // all.
    j->progress = 1.0;
    info("Transcode completed: " + name + " → " + QFileInfo(output).fileName());
  }
}

// ffmpeg applies options to the file that follows them, so the encoder and audio options must
// stand between input and output. "-progress pipe:1" sends key=value lines to stdout, where
// onStdout reads them. "-y" keeps ffmpeg from stopping to ask about overwriting.
QStringList TranscodeService::buildArguments(const QString& input, const TranscodeJobPreset& preset,
                                             const QStringList& audioArgs, const QString& output) {
  QStringList args = {"-i", input};
  args << linuxEncoderArgs(preset.encoderArgs) << audioArgs << "-progress"
       << "pipe:1"
       << "-y" << output;
  return args;
}

QCoro::Task<QStringList> TranscodeService::_resolveAudioArgs(QString ffmpeg, QString input, TranscodeJobPreset preset) {
  std::optional<QString> codec = co_await _probeAudioCodec(ffmpeg, input);
  // No codec means no audio stream or a probe that did not start; both give an output without
  // sound.
  if (!codec) co_return QStringList{"-an"};
  // Tested before the codec list, so a .mov output copies PCM audio too, whereas another container
  // would get it re-encoded to AAC.
  if (preset.extension == ".mov") co_return QStringList{"-c:a", "copy"};
  if (*codec == "aac" || *codec == "mp3" || *codec == "ac3" || *codec == "eac3") co_return QStringList{"-c:a", "copy"};
  co_return QStringList{"-c:a", "aac", "-b:a", "256k"};
}

// With an input and no output, ffmpeg prints the stream list to stderr and exits with an error.
// The exit code is therefore ignored, and just a failed start counts.
QCoro::Task<std::optional<QString>> TranscodeService::_probeAudioCodec(QString ffmpeg, QString input) {
  const QStringList args = {"-i", input};
  ProcessResult r = co_await runChildProcess(ffmpeg, args);
  if (!r.started) {
    warn("Failed to probe audio codec: " + r.error);
    co_return std::nullopt;
  }
  co_return parseAudioCodec(r.standardError);
}

std::optional<QString> TranscodeService::parseAudioCodec(const QString& text) {
  // "Stream #0:1(eng): Audio: aac (LC)" gives "aac". The first audio stream decides, and [^\n]*
  // keeps the match within one line.
  static const QRegularExpression re(R"(Stream\s+#\d+:\d+[^\n]*Audio:\s*(\w+))");
  QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLower();
}

// "00:01:30.50" gives 60,000,000 + 30,000,000 + 500,000 = 90,500,000. The last group counts as
// hundredths of a second, the form ffmpeg prints; "N/A" does not match and gives none.
std::optional<int64_t> TranscodeService::parseDurationUs(const QString& text) {
  static const QRegularExpression re(R"(Duration:\s*(\d+):(\d+):(\d+)\.(\d+))");
  QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong() * 3'600'000'000LL + m.captured(2).toLongLong() * 60'000'000LL +
         m.captured(3).toLongLong() * 1'000'000LL + m.captured(4).toLongLong() * 10'000LL;
}

std::optional<int64_t> TranscodeService::parseOutTimeUs(const QString& text) {
  // Several progress blocks can arrive together: the latest one counts.
  static const QRegularExpression re(R"(out_time_us=(\d+))");
  std::optional<int64_t> latest;
  for (QRegularExpressionMatchIterator it = re.globalMatch(text); it.hasNext();)
    latest = it.next().captured(1).toLongLong();
  return latest;
}

// Tries "clip_WebHQ.mp4", then "clip_WebHQ_2.mp4", "clip_WebHQ_3.mp4" and so on until a name is
// free. As existing files are passed over, an input is not chosen as its own output.
QString TranscodeService::_uniqueOutputPath(const QString& folder, const QString& baseName,
                                            const TranscodeJobPreset& preset) {
  const QString stem = QDir(folder).filePath(baseName + "_" + preset.filenameSuffix());
  QString candidate = stem + preset.extension;
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = stem + "_" + QString::number(n) + preset.extension;
  return candidate;
}

}  // namespace quorvel
