#include "app/core/services/extended_loop_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/loop/loop_worker.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/file_threads.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

const QString kCategory = "ExtendedLoop";
constexpr const char* kPrefix = "quorvel_cache_";

void info(const QString& m) { qv::Log::info(kCategory, m); }
void warn(const QString& m) { qv::Log::warning(kCategory, m); }
void error(const QString& m) { qv::Log::error(kCategory, m); }

QString boolText(bool b) { return b ? "true" : "false"; }

void removeQuietly(const QString& path) {
  if (!path.isEmpty()) QFile::remove(path);
}

// Every look at, read, write and removal of a file below runs on a file thread
// (app/core/utils/file_threads.h): a source on a share that stops answering, or a cache folder on
// one, holds that thread while the window goes on answering; the step only awaits it.

// Removes `path` (and `other`, when given) on a file thread.
QCoro::Task<> removeOffThread(QString path, QString other = {}) {
  if (path.isEmpty()) co_return;
  std::function<bool(const QString&)> work = [other](const QString& p) {
    removeQuietly(p);
    removeQuietly(other);
    return true;
  };
  const bool done = co_await onFileThread(std::move(path), std::move(work));
  (void)done;
}

std::optional<QByteArray> readWhole(const QString& path, QString* err) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (err) *err = f.errorString();
    return std::nullopt;
  }
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    if (err) *err = f.errorString();
    return std::nullopt;
  }
  return bytes;
}

// The free (or, with `total`, all) bytes of the file system that holds `folder`.
std::optional<int64_t> spaceOf(const QString& folder, bool total) {
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(folder.toStdString(), ec);
  if (ec) return std::nullopt;
  return int64_t(total ? info.capacity : info.available);
}

// A whole file read on a file thread: its bytes, or why not.
struct WholeRead {
  std::optional<QByteArray> bytes;
  QString error;
};

// Reads `path` whole on a file thread; an intermediate file (`thenRemove`) is removed there
// afterwards, read or not.
QCoro::Task<WholeRead> readWholeOffThread(QString path, bool thenRemove = false) {
  std::function<WholeRead(const QString&)> work = [thenRemove](const QString& p) {
    WholeRead out;
    out.bytes = readWhole(p, &out.error);
    if (thenRemove) removeQuietly(p);
    return out;
  };
  WholeRead read = co_await onFileThread(std::move(path), std::move(work));
  co_return read;
}

// What a check of a looped file's lengths (MovExtender::checkLooped) says is wrong, or an empty
// text.
template <typename Check>
QString lengthsProblem(Check check) {
  try {
    return QString::fromStdString(check());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// Writes into an open file, keeping the first error (what follows it is not written).
class FileSink : public loop::ByteSink {
 public:
  explicit FileSink(QFile& file) : file_(file) {}
  void write(loop::ByteView bytes) override {
    if (!error_.isEmpty()) return;
    if (file_.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
      error_ = file_.errorString();
  }
  const QString& error() const { return error_; }

 private:
  QFile& file_;
  QString error_;
};

// The long copy as the worker left it: its bytes stay on the worker (rewritten, checked and
// written there), only the outcome comes back to the event loop.
struct LongCopy {
  enum Outcome { Failed, NotNeeded, WriteFailed, Written } outcome = Failed;
  int64_t size = 0;
  int64_t originalDurationMs = 0;
  QString lengths;  // what is wrong with the copy's lengths, checked on the movie as it is written
  QString writeError;
};

LongCopy makeLongCopy(const loop::GenerateRequest& request, const QString& path) {
  LongCopy out;
  std::optional<loop::LoopedFile> file = loop::runRewrite(request);
  if (!file) return out;
  if (file->isNotNeeded) {
    out.outcome = LongCopy::NotNeeded;
    return out;
  }
  out.size = int64_t(file->size);
  out.originalDurationMs = file->originalDurationMs;
  out.lengths = lengthsProblem(
      [&] { return loop::MovExtender::checkLoopedMovie(file->moov, double(out.originalDurationMs) / 1000.0); });
  out.outcome =
      ExtendedLoopService::writeLoopedFile(path, *file, &out.writeError) ? LongCopy::Written : LongCopy::WriteFailed;
  return out;
}

// On a file thread, as it writes the copy.
QCoro::Task<LongCopy> makeLongCopyInWorker(loop::GenerateRequest request, QString path) {
  std::function<LongCopy(const QString&)> work = [request = std::move(request)](const QString& p) {
    return makeLongCopy(request, p);
  };
  LongCopy result = co_await onFileThread(std::move(path), std::move(work));
  co_return result;
}

// The two-pass sample written to `path` on a file thread; one pass's length in ms, or none when
// no sample could be made or written.
QCoro::Task<std::optional<int64_t>> writeSeamSampleInWorker(loop::GenerateRequest request, QString path) {
  std::function<std::optional<int64_t>(const QString&)> work =
      [request = std::move(request)](const QString& p) -> std::optional<int64_t> {
    std::optional<loop::LoopedFile> sample = loop::runRewriteSeamSample(request);
    if (!sample || !ExtendedLoopService::writeLoopedFile(p, *sample, nullptr)) return std::nullopt;
    return sample->originalDurationMs;
  };
  std::optional<int64_t> passMs = co_await onFileThread(std::move(path), std::move(work));
  co_return passMs;
}

// ffmpeg started before the file it is to read exists, so that loading its libraries (a third of
// a second and more) overlaps the making of the file. Its first input is a list of one file read
// from its standard input (the concat demuxer), so it waits there until it is given the file's
// path; the file itself is then opened as any file, seekable (the second pass points back at the
// media data of the first). Its second input, a list in a file beside the check's file, is only
// opened once the first one has been read whole, so it is written before the standard input is
// closed.
struct StartedSeamRead {
  std::unique_ptr<QProcess> process;  // none when ffmpeg could not be started
  QString error;                      // why not
  QString windowList;                 // the second input's list
  bool listWritten = false;           // the list is on the disk (until the read removes it)

  StartedSeamRead() = default;
  StartedSeamRead(StartedSeamRead&&) = default;
  StartedSeamRead& operator=(StartedSeamRead&&) = default;
  // One never given a file (the extension ended early) is stopped; a list left by a read that
  // ended inside its wait is removed on a file thread, awaited by nobody.
  ~StartedSeamRead() {
    if (listWritten && !windowList.isEmpty())
      spawnDetached(removeOffThread(windowList), "removing a seam check's list");
    if (!process || process->state() == QProcess::NotRunning) return;
    process->kill();
    process->waitForFinished(5000);
  }
};

StartedSeamRead startSeamRead(const QString& ffmpeg, const QString& checkPath) {
  // Two reads of the same file. The window either side of the seam (the second input) is copied
  // into a file: the muxer refuses timestamps that go back; nothing is decoded for it but the
  // sound. The picture is decoded from the seam on (the first input): every table of the second
  // pass starts there, so a pass that points wrong breaks its first samples, which start on a key
  // frame; decoding the last group of pictures of the first pass as well only cost time. One
  // decoding thread and one filter thread: for the few frames after the seam, each more thread
  // costs more in set-up and fresh memory than it saves (the frames go nowhere). Each stream is
  // named, so no output takes a stream of the other input.
  // The lists are read as they are (no path they name is taken for a protocol or refused for
  // being absolute, no stream is converted on the way to the decoder).
  // The concat demuxer probes the file it opens and hands on what it found, so the lists are not
  // probed again (that would decode the first frames of the file once more).
  const QStringList concat = {"-nofind_stream_info", "-f", "concat", "-safe", "0", "-auto_convert", "0"};
  StartedSeamRead read;
  read.windowList = checkPath + ".list";
  const QStringList args =
      QStringList{"-v", "error", "-y", "-threads", "1"} + concat +
      QStringList{"-protocol_whitelist", "file,pipe", "-i", "pipe:0"} + concat + QStringList{"-i", read.windowList} +
      QStringList{"-map", "1:V:0?", "-map", "1:a:0?", "-map", "1:s:0?", "-c", "copy", "-f", "mov", checkPath} +
      QStringList{"-map", "0:V:0?", "-map", "1:a:0?", "-filter_threads", "1", "-f", "null", "-"};
  read.process = std::make_unique<QProcess>();
  read.process->setProgram(ffmpeg);
  read.process->setArguments(args);
  read.process->start();
  if (!read.process->waitForStarted(-1) && read.process->state() == QProcess::NotRunning) {
    read.error = read.process->errorString();
    read.process.reset();
  }
  return read;
}

// A concat list naming `path` from `from` to `to` seconds.
QString concatList(QString path, double from, double to) {
  path.replace("'", "'\\''");
  return "ffconcat version 1.0\nfile 'file:" + path + "'\ninpoint " + QString::number(from, 'f', 3) + "\noutpoint " +
         QString::number(to, 'f', 3) + "\n";
}

// Tells the started ffmpeg to read `path` across the seam at `passMs` and waits for it;
// `checkPath` is removed afterwards. The window from kSeamWindowSeconds before to
// kSeamWindowSeconds after the seam is copied; the picture is decoded from the seam to
// kSeamDecodeSeconds after it. The decoder starts at the last key frame at or before its
// start, so the start is a millisecond past the seam: the pass length is rounded to the
// millisecond, and a start a hair before the seam's key frame would decode the whole last group
// of pictures of the first pass (no frame lasts a millisecond, so an all-intra file still starts
// on the seam's own frame).
QCoro::Task<LoopSeamCheck> finishSeamRead(StartedSeamRead read, QString path, QString checkPath, int64_t passMs) {
  LoopSeamCheck out;
  out.state = LoopSeamCheck::Read;
  if (!read.process) {
    out.errors = read.error;
    co_return out;
  }
  QProcess& process = *read.process;
  const double seam = double(passMs) / 1000.0;
  const double window = ExtendedLoopService::kSeamWindowSeconds;
  const QByteArray list = concatList(path, std::max(0.0, seam - window), seam + window).toUtf8();
  std::function<std::optional<qv::WriteFailure>(const QString&)> writeList = [list](const QString& p) {
    return qv::writeWholeFile(p, list);
  };
  const std::optional<qv::WriteFailure> failed = co_await onFileThread(read.windowList, std::move(writeList));
  if (failed) {
    // Where the check cannot write its list it could not write its copy either: the read fails,
    // and so does the copy (the waiting ffmpeg is stopped when `read` goes).
    out.started = true;
    out.errors = "cannot write " + read.windowList + ": " + QString::fromStdString(failed->text);
    co_return out;
  }
  read.listWritten = true;
  process.write(concatList(path, seam + 0.001, seam + ExtendedLoopService::kSeamDecodeSeconds).toUtf8());
  process.closeWriteChannel();
  if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
  co_await removeOffThread(checkPath, read.windowList);
  read.listWritten = false;
  out.started = true;
  out.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
  out.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && out.errors.isEmpty();
  if (process.exitStatus() == QProcess::CrashExit && out.errors.isEmpty()) out.errors = process.errorString();
  co_return out;
}

// Stops a started ffmpeg that is given nothing to read.
QCoro::Task<> abandonSeamRead(StartedSeamRead read) {
  if (!read.process || read.process->state() == QProcess::NotRunning) co_return;
  read.process->kill();
  co_await qCoro(read.process.get(), &QProcess::finished);
}

// The seam check with its ffmpeg already started: the two-pass sample is made and written on a
// worker, then read. Without a sample (the two-pass rewrite failed where the long one may not, or
// it could not be written) ffmpeg is stopped, and the copy itself is read at validation.
QCoro::Task<LoopSeamCheck> checkSeamWith(StartedSeamRead read, loop::GenerateRequest request, QString copyPath) {
  LoopSeamCheck out;
  const QString samplePath = copyPath + "_seam";
  const std::optional<int64_t> passMs = co_await writeSeamSampleInWorker(std::move(request), samplePath);
  if (!passMs) {
    co_await abandonSeamRead(std::move(read));
    co_return out;
  }
  out = co_await finishSeamRead(std::move(read), samplePath, copyPath + ".validate.mov", *passMs);
  co_await removeOffThread(samplePath);
  co_return out;
}

}  // namespace

bool ExtendedLoopService::writeLoopedFile(const QString& path, const loop::LoopedFile& file, QString* err) {
  // A name of the copy's own: whatever stands there (an earlier run's remains, a FIFO, a link) is
  // removed and the file made new, never opened through (a FIFO would hold the writer for good, a
  // link would lead the bytes into another file).
  const QString partName = path + "_partial";
  const QByteArray partPath = QFile::encodeName(partName);
  ::unlink(partPath.constData());
  const int fd = ::open(partPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  QString why = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
  QFile part;
  FileSink sink(part);
  bool ok = fd >= 0 && part.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
  if (ok) {
    try {
      file.writeTo(sink);
    } catch (const std::exception& e) {
      why = QString::fromUtf8(e.what());
    }
    ok = why.isEmpty() && sink.error().isEmpty() && part.flush();
    // On the disk before it takes the copy's name: a power cut must not leave a name that a later
    // run takes for a whole copy over bytes that never reached the disk.
    if (ok && ::fsync(part.handle()) != 0) {
      ok = false;
      why = QString::fromLocal8Bit(std::strerror(errno));
    }
  }
  if (why.isEmpty()) why = sink.error().isEmpty() ? part.errorString() : sink.error();
  part.close();
  ok = ok && part.error() == QFileDevice::NoError;
  if (ok && QFile::rename(partName, path)) {
    // The name on the disk too; a copy that may not survive a power cut is no copy.
    const std::optional<qv::WriteFailure> failed = qv::syncFolder(QFileInfo(path).absolutePath());
    if (!failed) return true;
    QFile::remove(path);
    if (err) *err = "cannot sync the copy's folder: " + QString::fromStdString(failed->text);
    return false;
  }
  QFile::remove(partName);
  if (err) *err = ok ? QString("cannot rename the copy") : why;
  return false;
}

ExtendedLoopService& ExtendedLoopService::instance() {
  static ExtendedLoopService service;
  return service;
}

void ExtendedLoopService::resetForTests() {
  cache_.clear();
  notNeeded_.clear();
  failedSources_.clear();
  notNeededSources_.clear();
  availableProbe_ = nullptr;
  totalProbe_ = nullptr;
}

QString ExtendedLoopService::workFolder() { return qv::paths::ensureDir(qv::paths::cacheDir()); }

QString ExtendedLoopService::newWorkName() {
  static const char* hex = "0123456789abcdef";
  QString digits;
  for (int i = 0; i < 16; ++i) digits += QChar(hex[QRandomGenerator::global()->bounded(16)]);
  return workFolder() + "/" + kPrefix + digits;
}

std::optional<ExtendedLoopService::Stat> ExtendedLoopService::statSource(const QString& path) {
  std::error_code ec;
  std::filesystem::path p(path.toStdString());
  if (!std::filesystem::is_regular_file(p, ec) || ec) return std::nullopt;
  auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  auto time = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return Stat{int64_t(size),
              int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count())};
}

QCoro::Task<QString> ExtendedLoopService::newWorkNameOffThread() {
  // The folder is made (and its name synced) there.
  std::function<QString(const QString&)> work = [](const QString&) { return newWorkName(); };
  QString name = co_await onFileThread(qv::paths::cacheDir(), std::move(work));
  co_return name;
}

QCoro::Task<ExtendedLoopService::SourceLook> ExtendedLoopService::lookAtSource(QString path, QString copyPath) {
  std::function<SourceLook(const QString&)> work = [copyPath](const QString& p) {
    SourceLook look;
    look.isFile = QFileInfo(p).isFile();
    if (look.isFile) look.stat = statSource(p);
    look.copyExists = !copyPath.isEmpty() && QFileInfo::exists(copyPath);
    return look;
  };
  SourceLook look = co_await onFileThread(std::move(path), std::move(work));
  co_return look;
}

void ExtendedLoopService::recordFailure(const QString& path, bool includeAudio, const Stat& stat) {
  failedSources_[path] = {includeAudio, stat.size, stat.modified};
}

QCoro::Task<std::optional<QString>> ExtendedLoopService::generateExtendedLoop(QString source, bool includeAudio) {
  bool stripAudio = !includeAudio;
  notNeeded_.erase(source);
  notNeededSources_.erase(source);

  // The source and the copy made of it before are looked at together. The maps may change while
  // a look waits: entries are found again after each.
  QString knownCopy;
  if (auto c = cache_.find(source); c != cache_.end()) knownCopy = c->second.outputPath;
  const SourceLook look = co_await lookAtSource(source, knownCopy);
  if (!look.isFile) {
    warn("Source file not found: " + source);
    co_return std::nullopt;
  }
  const std::optional<Stat> stat = look.stat;
  if (!stat) {
    error("Error generating extended loop for " + source + ": cannot read the file's size and time");
    co_return std::nullopt;
  }
  if (auto f = failedSources_.find(source); f != failedSources_.end()) {
    const SourceFingerprint& fp = f->second;
    if (fp.includeAudio == includeAudio && fp.size == stat->size && fp.modified == stat->modified) {
      info("Skipping previously failed file: " + source);
      co_return std::nullopt;
    }
    failedSources_.erase(f);
  }
  if (auto c = cache_.find(source); c != cache_.end()) {
    const CacheEntry e = c->second;
    bool there = look.copyExists;
    if (e.outputPath != knownCopy) {
      const bool now = co_await existsOffThread(e.outputPath);
      there = now;
    }
    if (there && e.includeAudio == includeAudio && e.sourceSize == stat->size && e.sourceModified == stat->modified) {
      info("Using cached extended loop for: " + source + " (audio: " + boolText(includeAudio) + ")");
      co_return e.outputPath;
    }
    co_await removeOffThread(e.outputPath);
    if (auto again = cache_.find(source); again != cache_.end() && again->second.outputPath == e.outputPath)
      cache_.erase(again);
  }

  // The seam check's ffmpeg starts loading now, beside the read of the source, its checks and the
  // rewrites; it waits for the sample's path (and is stopped if the extension ends before).
  const QString outputPath = co_await newWorkNameOffThread();
  std::optional<StartedSeamRead> seamRead;
  if (std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg())
    seamRead = startSeamRead(*ffmpeg, outputPath + ".validate.mov");

  // The whole source, read on a file thread (a source on a share that stalls holds that thread).
  WholeRead sourceRead = co_await readWholeOffThread(source);
  std::optional<QByteArray> bytes = std::move(sourceRead.bytes);
  if (!bytes) {
    error("Error generating extended loop for " + source + ": " + sourceRead.error);
    co_return std::nullopt;
  }
  QString working = source;

  const bool fragmented = co_await loop::isFragmentedInWorker(*bytes);
  if (fragmented) {
    info("Fragmented MP4 detected, remuxing to flat: " + source);
    std::optional<QString> remuxed = co_await remuxFragmentedMp4(source);
    if (!remuxed) {
      warn("Remux failed for fragmented MP4: " + source);
      recordFailure(source, includeAudio, *stat);
      co_return std::nullopt;
    }
    WholeRead flat = co_await readWholeOffThread(*remuxed);
    if (!flat.bytes) {
      co_await removeOffThread(*remuxed);
      error("Error generating extended loop for " + source + ": " + flat.error);
      co_return std::nullopt;
    }
    bytes = std::move(flat.bytes);
    working = *remuxed;
  }

  bool uncompressed = false;
  if (includeAudio) uncompressed = co_await loop::hasUncompressedAudioInWorker(*bytes);
  if (uncompressed) {
    info("Uncompressed audio detected, transcoding to AAC: " + working);
    std::optional<QString> aac = co_await transcodeAudioToAac(working);
    if (working != source) co_await removeOffThread(working);
    if (!aac) {
      warn("Audio transcode failed, falling back to strip audio");
      stripAudio = true;
      working = source;
    } else {
      working = *aac;
    }
  }

  if (working != source) {
    WholeRead replaced = co_await readWholeOffThread(working, true);
    if (!replaced.bytes) {
      error("Error generating extended loop for " + source + ": " + replaced.error);
      co_return std::nullopt;
    }
    bytes = std::move(replaced.bytes);
  }

  const int64_t inputSize = bytes->size();
  loop::GenerateRequest request{*bytes, loop::kTargetSeconds, stripAudio};
  bytes.reset();
  // The seam check reads a two-pass rewrite of the same source, made and decoded beside the long
  // rewrite: it neither waits for the long copy nor has ffmpeg open its six-hour tables. The long
  // copy is rewritten, its lengths checked and written on a worker.
  QCoro::Task<SeamCheck> seamCheck =
      seamRead ? checkSeamWith(std::move(*seamRead), request, outputPath) : checkSeamOfRewrite(request, outputPath);
  const LongCopy copy = co_await makeLongCopyInWorker(std::move(request), outputPath);
  const SeamCheck seam = co_await seamCheck;  // its files are gone once it has ended
  if (copy.outcome == LongCopy::Failed) {
    warn("Failed to generate extended loop for: " + source);
    recordFailure(source, includeAudio, *stat);
    co_return std::nullopt;
  }
  if (copy.outcome == LongCopy::NotNeeded) {
    info("No extension needed (already long enough): " + source);
    notNeeded_.insert(source);
    notNeededSources_[source] = {includeAudio, stat->size, stat->modified};
    co_return std::nullopt;
  }
  // Written under a name the start-up clean-up recognises, then renamed into place, so a copy
  // that exists is always whole.
  if (copy.outcome == LongCopy::WriteFailed) {
    error("Error generating extended loop for " + source + ": " + copy.writeError);
    co_return std::nullopt;
  }
  const int64_t outputSize = copy.size;
  const int64_t durationMs = copy.originalDurationMs;

  const bool valid = co_await _validateExtendedOutput(outputPath, source, durationMs, seam, copy.lengths);
  if (!valid) {
    co_await removeOffThread(outputPath);
    recordFailure(source, includeAudio, *stat);
    co_return std::nullopt;
  }
  cache_[source] = {outputPath, includeAudio, durationMs, stat->size, stat->modified};
  info("Generated extended loop (requestedAudio: " + boolText(includeAudio) + ", actualAudio: " +
       boolText(includeAudio && !stripAudio) + ", originalDuration: " + QString::number(durationMs) +
       "ms): " + _formatBytes(inputSize) + " → " + _formatBytes(outputSize) + " (" + outputPath + ")");
  co_return outputPath;
}

QCoro::Task<LoopGenerationResult> ExtendedLoopService::generateExtendedLoops(
    LoopBatch batch, std::function<void(const LoopGenerationProgress&)> onProgress,
    std::shared_ptr<CancelSignal> cancelSignal) {
  LoopGenerationResult result;
  std::vector<int64_t> sizes;
  int64_t total = 0;
  for (const auto& entry : batch) {
    const SourceLook look = co_await lookAtSource(entry.first);
    sizes.push_back(look.stat ? look.stat->size : 0);
    total += sizes.back();
  }
  const int n = int(batch.size());
  int64_t done = 0;
  for (int k = 0; k < n; ++k) {
    if (cancelSignal && cancelSignal->isRaised()) {
      info("Extended loop generation cancelled by user");
      result.cancelled = true;
      co_return result;
    }
    const QString path = batch[size_t(k)].first;
    std::optional<QString> out = co_await generateExtendedLoop(path, batch[size_t(k)].second);
    if (!out && !cache_.count(path) && !notNeeded_.count(path)) {
      result.failedPaths << path;
      ++result.failedCount;
    }
    done += total == 0 ? 1 : sizes[size_t(k)];
    double progress = total == 0 ? double(done) / double(n) : double(done) / double(total);
    progress = std::clamp(progress, 0.0, 1.0);
    if (onProgress) onProgress({k + 1, n, progress, path});
  }
  co_return result;
}

std::optional<QString> ExtendedLoopService::getExtendedPath(const QString& source) const {
  auto it = cache_.find(source);
  if (it == cache_.end()) return std::nullopt;
  return it->second.outputPath;
}

std::optional<int64_t> ExtendedLoopService::getOriginalDurationMs(const QString& source) const {
  auto it = cache_.find(source);
  if (it == cache_.end()) return std::nullopt;
  return it->second.originalDurationMs;
}

void ExtendedLoopService::logFallbacks(const QStringList& paths) const {
  for (const QString& p : paths)
    warn("Seamless loop generation failed for: " + p + " — falling back to standard looping");
}

DiskSpaceResult ExtendedLoopService::classifyDiskSpace(int64_t required, std::optional<int64_t> available,
                                                       std::optional<int64_t> total) {
  if (!available) return DiskSpaceResult::ok(0, required);
  double ratio = 1.0;
  if (total && *total >= 1) ratio = double(*available - required) / double(*total);
  if (ratio < 0.05) return DiskSpaceResult::insufficient(*available, required, ratio);
  if (ratio < 0.10) return DiskSpaceResult::warning(*available, required, ratio);
  return DiskSpaceResult::ok(*available, required);
}

QCoro::Task<DiskSpaceResult> ExtendedLoopService::checkDiskSpace(LoopBatch batch) {
  int64_t sum = 0;
  for (const auto& entry : batch) {
    const QString path = entry.first;
    const bool audio = entry.second;
    QString copy;
    if (auto c = cache_.find(path); c != cache_.end() && c->second.includeAudio == audio) copy = c->second.outputPath;
    const SourceLook look = co_await lookAtSource(path, copy);
    const std::optional<Stat> s = look.stat;
    if (auto f = failedSources_.find(path); f != failedSources_.end()) {
      if (!s) continue;
      const SourceFingerprint& fp = f->second;
      if (fp.includeAudio == audio && fp.size == s->size && fp.modified == s->modified) continue;
    }
    if (auto c = cache_.find(path);
        c != cache_.end() && c->second.includeAudio == audio && c->second.outputPath == copy && look.copyExists) {
      if (s && s->size == c->second.sourceSize && s->modified == c->second.sourceModified) continue;
      if (!s) {
        // A source that cannot be read now is counted as it was.
        sum += c->second.sourceSize;
        continue;
      }
    }
    if (s) sum += s->size;
  }
  if (sum == 0) co_return DiskSpaceResult::ok(0, 0);
  const int64_t required = int64_t(std::ceil(double(sum) * 2.5));
  // The cache folder's free and total bytes, asked on a file thread.
  using Space = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  std::function<Space(const QString&)> ask = [available = availableProbe_, total = totalProbe_](const QString&) {
    const QString folder = workFolder();
    return Space{available ? available() : spaceOf(folder, false), total ? total() : spaceOf(folder, true)};
  };
  const Space space = co_await onFileThread(qv::paths::cacheDir(), std::move(ask));
  if (!space.first) {
    warn("Could not determine available disk space");
    co_return DiskSpaceResult::ok(0, required);
  }
  const DiskSpaceResult decided = classifyDiskSpace(required, space.first, space.second);
  co_return decided;
}

QCoro::Task<bool> ExtendedLoopService::areAllVideosCached(LoopBatch batch) const {
  for (const auto& entry : batch) {
    const QString path = entry.first;
    const bool audio = entry.second;
    QString copy;
    if (auto c = cache_.find(path); c != cache_.end()) copy = c->second.outputPath;
    const SourceLook look = co_await lookAtSource(path, copy);
    const std::optional<Stat> s = look.stat;
    if (!s) co_return false;
    if (notNeeded_.count(path)) {
      auto fp = notNeededSources_.find(path);
      if (fp == notNeededSources_.end() || fp->second.size != s->size || fp->second.modified != s->modified)
        co_return false;
      continue;
    }
    if (auto f = failedSources_.find(path); f != failedSources_.end()) {
      const SourceFingerprint& fp = f->second;
      if (!(fp.includeAudio == audio && fp.size == s->size && fp.modified == s->modified)) co_return false;
      continue;
    }
    auto c = cache_.find(path);
    if (c == cache_.end() || c->second.outputPath != copy || !look.copyExists || c->second.includeAudio != audio ||
        c->second.sourceSize != s->size || c->second.sourceModified != s->modified)
      co_return false;
  }
  co_return true;
}

QString ExtendedLoopService::_formatBytes(int64_t bytes) {
  if (bytes < 1024) return QString::number(bytes) + " B";
  if (bytes < 1048576) return QString::number(double(bytes) / 1024.0, 'f', 1) + " KB";
  if (bytes >= 1073741824) return QString::number(double(bytes) / 1073741824.0, 'f', 1) + " GB";
  return QString::number(double(bytes) / 1048576.0, 'f', 1) + " MB";
}

void ExtendedLoopService::cleanupAll() {
  for (const auto& [source, entry] : cache_) {
    if (!QFileInfo::exists(entry.outputPath)) continue;
    QFile f(entry.outputPath);
    if (f.remove()) {
      info("Cleaned up: " + entry.outputPath);
    } else {
      warn("Failed to clean up " + entry.outputPath + ": " + f.errorString());
    }
  }
  cache_.clear();
  notNeeded_.clear();
  notNeededSources_.clear();
  failedSources_.clear();
}

void ExtendedLoopService::cleanupOrphanedFiles() {
  QDir dir(workFolder());
  if (!dir.exists() || !QFileInfo(dir.path()).isReadable()) {
    warn("Error cleaning up orphaned files: cannot read " + dir.path());
    return;
  }
  int count = 0;
  const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& fi : files) {
    if (fi.isSymLink()) continue;
    const QString name = fi.fileName();
    if (!name.startsWith(kPrefix)) continue;
    // The seam check's window list is only read while its check runs: one still here was left
    // by a run that ended inside the check (the check's own copy is kept, as it always was).
    if (!name.contains('.') || name.endsWith("_aac.mov") || name.endsWith("_remux.mp4") ||
        name.endsWith(".validate.mov.list")) {
      if (QFile::remove(fi.filePath())) ++count;
    }
  }
  if (count > 0) info(QString("Cleaned up %1 orphaned temp file(s)").arg(count));
}

QCoro::Task<std::optional<QString>> ExtendedLoopService::remuxFragmentedMp4(QString path) {
  std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
  if (!ffmpeg) {
    warn("ffmpeg not found — cannot remux fragmented MP4");
    co_return std::nullopt;
  }
  const QString work = co_await newWorkNameOffThread();
  const QString out = work + "_remux.mp4";
  info("Remuxing fragmented MP4 to flat: " + path);
  const QStringList args = {"-i", path, "-c", "copy", "-movflags", "+faststart", "-y", out};
  ProcessResult r = co_await runChildProcess(*ffmpeg, args);
  if (!r.started || r.crashed) {
    error("Error running ffmpeg for remux: " + r.error);
    co_return std::nullopt;
  }
  if (r.exitCode != 0) {
    error(QString("ffmpeg remux failed (exit %1): ").arg(r.exitCode) + r.standardError);
    co_return std::nullopt;
  }
  info("Remuxed fragmented MP4: " + out);
  co_return out;
}

QCoro::Task<std::optional<QString>> ExtendedLoopService::transcodeAudioToAac(QString path) {
  std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
  if (!ffmpeg) {
    warn("ffmpeg not found on PATH — cannot transcode audio");
    co_return std::nullopt;
  }
  const QString work = co_await newWorkNameOffThread();
  const QString out = work + "_aac.mov";
  info("Transcoding audio to AAC: " + path);
  const QStringList args = {"-i", path, "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-y", out};
  ProcessResult r = co_await runChildProcess(*ffmpeg, args);
  if (!r.started || r.crashed) {
    error("Error running ffmpeg: " + r.error);
    co_return std::nullopt;
  }
  if (r.exitCode != 0) {
    error(QString("ffmpeg transcode failed (exit %1): ").arg(r.exitCode) + r.standardError);
    co_return std::nullopt;
  }
  info("Audio transcoded to AAC: " + out);
  co_return out;
}

QCoro::Task<ExtendedLoopService::SeamCheck> ExtendedLoopService::readAcrossFirstSeam(QString ffmpeg, QString path,
                                                                                     QString checkPath,
                                                                                     int64_t passMs) {
  SeamCheck out = co_await finishSeamRead(startSeamRead(ffmpeg, checkPath), path, checkPath, passMs);
  co_return out;
}

QCoro::Task<ExtendedLoopService::SeamCheck> ExtendedLoopService::checkSeamOfRewrite(loop::GenerateRequest request,
                                                                                    QString copyPath) {
  SeamCheck out;
  std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
  if (!ffmpeg) {
    out.state = SeamCheck::NoFfmpeg;
    co_return out;
  }
  // ffmpeg starts loading while the sample is made.
  out = co_await checkSeamWith(startSeamRead(*ffmpeg, copyPath + ".validate.mov"), std::move(request), copyPath);
  co_return out;
}

QCoro::Task<bool> ExtendedLoopService::_validateExtendedOutput(QString copyPath, QString sourcePath, int64_t passMs,
                                                               SeamCheck seam, std::optional<QString> lengths) {
  auto failed = [&](const QString& errors) {
    warn("Extended loop output failed validation for: " + sourcePath +
         " — falling back to standard looping. Errors: " + errors);
  };
  // The copy's own lengths: a track that starts late, ends early, or whose samples or frames do
  // not last what its headers say plays wrong for hours, however well its first frame decodes.
  QString problem;
  if (lengths) {
    problem = *lengths;
  } else {
    const double passSeconds = double(passMs) / 1000.0;
    std::function<QString(const QString&)> read = [passSeconds](const QString& p) {
      return structureProblem(p, passSeconds);
    };
    const QString found = co_await onFileThread(copyPath, std::move(read));
    problem = found;
  }
  if (!problem.isEmpty()) {
    failed(problem);
    co_return false;
  }
  if (seam.state == SeamCheck::NoFfmpeg) co_return true;
  if (seam.state == SeamCheck::NoSample) {
    std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
    if (!ffmpeg) co_return true;
    SeamCheck read = co_await readAcrossFirstSeam(*ffmpeg, copyPath, copyPath + ".validate.mov", passMs);
    seam = read;
  }
  if (!seam.started) {
    warn("Could not validate extended loop output for " + sourcePath + ": " + seam.errors);
    co_return true;
  }
  if (seam.ok) co_return true;
  failed(seam.errors);
  co_return false;
}

QString ExtendedLoopService::structureProblem(const QString& copyPath, double passSeconds) {
  QFile f(copyPath);
  if (!f.open(QIODevice::ReadOnly)) return "cannot read the copy: " + f.errorString();
  // The movie atom, found by walking the top-level atom headers (the media data is not read).
  const qint64 length = f.size();
  qint64 pos = 0;
  while (pos + 8 <= length) {
    f.seek(pos);
    const QByteArray head = f.read(16);
    if (head.size() < 8) break;
    const auto* h = reinterpret_cast<const uint8_t*>(head.constData());
    const loop::ByteView view(h, size_t(head.size()));
    uint64_t size = loop::readU32(view, 0);
    if (size == 1 && head.size() == 16) size = loop::readU64(view, 8);
    if (size == 0) size = uint64_t(length - pos);
    if (size < 8 || size > uint64_t(length - pos)) break;
    if (loop::readU32(view, 4) == loop::fourcc("moov")) {
      const QByteArray moov = f.read(qint64(size) - head.size());
      const QByteArray whole = head + moov;
      if (whole.size() != qint64(size)) return "cannot read the copy's movie atom";
      const loop::ByteView bytes(reinterpret_cast<const uint8_t*>(whole.constData()), size_t(whole.size()));
      return lengthsProblem([&] { return loop::MovExtender::checkLooped(bytes, passSeconds); });
    }
    pos += qint64(size);
  }
  return "the copy has no movie atom";
}

void ExtendedLoopService::setDiskSpaceProbe(std::function<std::optional<int64_t>()> available,
                                            std::function<std::optional<int64_t>()> total) {
  availableProbe_ = std::move(available);
  totalProbe_ = std::move(total);
}

std::optional<int64_t> ExtendedLoopService::_getAvailableDiskSpace() const {
  if (availableProbe_) return availableProbe_();
  return spaceOf(workFolder(), false);
}

std::optional<int64_t> ExtendedLoopService::_getTotalDiskSpace() const {
  if (totalProbe_) return totalProbe_();
  return spaceOf(workFolder(), true);
}

}  // namespace quorvel
