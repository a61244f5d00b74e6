// Prepares looping videos for a live show: for each source it makes, once per run, a long
// seamless-loop copy (six hours, tables rewritten, media data untouched) in the per-user cache
// folder, remembers which sources failed or need no extension, estimates the disk space a batch
// needs and removes its files at shut-down and at the next start. Fragmented MP4 sources are
// first remuxed by ffmpeg, uncompressed audio is first converted to AAC, and every copy is
// checked (its lengths against its tracks, on the bytes written, and an ffmpeg read across the
// first seam of a two-pass sample of the same rewrite, made while the long copy is) before it is
// used.
//
// A source that cannot be extended is never an error for the caller: it plays with the player's
// standard looping. Nothing here throws; failures end as none / false with a log line under
// "ExtendedLoop". All calls run on the event loop and only await: every look at a file, read,
// write and removal (the sources', which may sit on a network share that stops answering, and the
// cache folder's) runs on the file threads (app/core/utils/file_threads.h), the rewrites with the
// writing of their files too.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/services/loop/loop_worker.h"

namespace quorvel {

struct LoopGenerationProgress {
  int current = 0;  // 1-based number of the source just finished
  int total = 0;
  double progress = 0.0;
  QString currentFile;
};

struct LoopGenerationResult {
  int failedCount = 0;
  QStringList failedPaths;
  bool cancelled = false;
};

enum class DiskSpaceStatus { ok, warning, insufficient };

struct DiskSpaceResult {
  DiskSpaceStatus status = DiskSpaceStatus::ok;
  int64_t requiredBytes = 0;
  int64_t availableBytes = 0;
  std::optional<double> remainingRatio;  // only for warning and insufficient
  static DiskSpaceResult ok(int64_t available, int64_t required) {
    return {DiskSpaceStatus::ok, required, available, std::nullopt};
  }
  static DiskSpaceResult warning(int64_t available, int64_t required, double ratio) {
    return {DiskSpaceStatus::warning, required, available, ratio};
  }
  static DiskSpaceResult insufficient(int64_t available, int64_t required, double ratio) {
    return {DiskSpaceStatus::insufficient, required, available, ratio};
  }
};

// A one-shot signal the caller raises to cancel a batch (looked at between sources).
class CancelSignal {
 public:
  void raise() { raised_ = true; }
  bool isRaised() const { return raised_; }

 private:
  bool raised_ = false;
};

// What ffmpeg made of the first seam of an extended loop: a copy of the stream either side of it
// and a decoding of the picture from it.
struct LoopSeamCheck {
  // NoFfmpeg: nothing can be read (the copy counts as valid); NoSample: no two-pass sample was
  // made, so validation reads the copy itself; Read: the fields below hold the outcome.
  enum State { NoFfmpeg, NoSample, Read } state = NoSample;
  bool started = false;  // ffmpeg ran; when false, `errors` says why it could not
  bool ok = false;       // exit code 0 and nothing on its standard error
  QString errors;
};

// Source path → whether the copy keeps the source's audio, in the caller's order.
using LoopBatch = std::vector<std::pair<QString, bool>>;

class ExtendedLoopService {
 public:
  static ExtendedLoopService& instance();
  // Forgets every entry (files are left alone) and the disk-space probes.
  void resetForTests();

  QCoro::Task<LoopGenerationResult> generateExtendedLoops(
      LoopBatch batch, std::function<void(const LoopGenerationProgress&)> onProgress = {},
      std::shared_ptr<CancelSignal> cancelSignal = {});
  QCoro::Task<std::optional<QString>> generateExtendedLoop(QString sourcePath, bool includeAudio);

  std::optional<QString> getExtendedPath(const QString& sourcePath) const;
  std::optional<int64_t> getOriginalDurationMs(const QString& sourcePath) const;
  void logFallbacks(const QStringList& paths) const;
  QCoro::Task<DiskSpaceResult> checkDiskSpace(LoopBatch batch);
  QCoro::Task<bool> areAllVideosCached(LoopBatch batch) const;
  static QString _formatBytes(int64_t bytes);
  void cleanupAll();
  static void cleanupOrphanedFiles();

  QCoro::Task<std::optional<QString>> remuxFragmentedMp4(QString path);
  QCoro::Task<std::optional<QString>> transcodeAudioToAac(QString path);

  using SeamCheck = LoopSeamCheck;
  // How far either side of the first seam its copy reaches (the stream copy's parser checks
  // every picture's units there).
  static constexpr double kSeamWindowSeconds = 0.5;
  // How far past the seam its picture is decoded: the key frame that starts the second pass and
  // the frames that refer to it (a few frames cost a few milliseconds each; half a second of them
  // was a quarter of the whole extension).
  static constexpr double kSeamDecodeSeconds = 0.2;
  // Has ffmpeg copy `path` from kSeamWindowSeconds before to kSeamWindowSeconds after `passMs`
  // (through `checkPath`, removed afterwards, with its sound decoded) and decode its picture from
  // `passMs` (from the key frame there) to kSeamDecodeSeconds after it.
  static QCoro::Task<SeamCheck> readAcrossFirstSeam(QString ffmpeg, QString path, QString checkPath, int64_t passMs);
  // Rewrites `request` with two passes into `copyPath`_seam on a worker and reads across its seam;
  // the sample and the check's file are removed when it ends.
  static QCoro::Task<SeamCheck> checkSeamOfRewrite(loop::GenerateRequest request, QString copyPath);
  // Writes a rewritten file as it is made into `path`_partial, then renames that into place, so a
  // file under `path` is always whole (the start-up clean-up removes both names). On failure
  // nothing is left under either name, and `err` says why.
  static bool writeLoopedFile(const QString& path, const loop::LoopedFile& file, QString* err);
  // Checks the copy's declared lengths against its tracks (`lengths`: their outcome when they
  // were checked on the movie as it was written; otherwise the copy's movie atom is read),
  // then takes the seam check's outcome (reading the copy itself across its first seam, one pass
  // of `passMs` in, when there is no sample); a copy that fails either is not used.
  QCoro::Task<bool> _validateExtendedOutput(QString copyPath, QString sourcePath, int64_t passMs = 0,
                                            SeamCheck seam = {}, std::optional<QString> lengths = std::nullopt);
  // Blocking (the probe, or the cache folder's file system): checkDiskSpace asks on a file thread.
  std::optional<int64_t> _getAvailableDiskSpace() const;
  std::optional<int64_t> _getTotalDiskSpace() const;

  // The folder that holds the copies and the intermediate files (the per-user cache folder);
  // made when missing (blocking: on a file thread, or where the folder may be made at once).
  static QString workFolder();
  // The decision of checkDiskSpace once the bytes are known.
  static DiskSpaceResult classifyDiskSpace(int64_t requiredBytes, std::optional<int64_t> available,
                                           std::optional<int64_t> total);
  // Test hook: replaces the file-system query for free and total bytes.
  void setDiskSpaceProbe(std::function<std::optional<int64_t>()> available,
                         std::function<std::optional<int64_t>()> total);

 private:
  ExtendedLoopService() = default;

  struct SourceFingerprint {
    bool includeAudio = false;
    int64_t size = 0;
    int64_t modified = 0;  // last modification, nanoseconds since the epoch
  };
  struct CacheEntry {
    QString outputPath;
    bool includeAudio = false;
    int64_t originalDurationMs = 0;
    int64_t sourceSize = 0;
    int64_t sourceModified = 0;
  };
  struct Stat {
    int64_t size = 0;
    int64_t modified = 0;
  };
  // What one look at a source found: whether it is a regular file, its size and time, and whether
  // `copyPath` (when given) exists.
  struct SourceLook {
    bool isFile = false;
    std::optional<Stat> stat;
    bool copyExists = false;
  };
  // Blocking: only on a file thread.
  static std::optional<Stat> statSource(const QString& path);
  // On a file thread.
  static QCoro::Task<SourceLook> lookAtSource(QString path, QString copyPath = {});
  // What is wrong with a copy's lengths (MovExtender::checkLooped), or an empty text.
  static QString structureProblem(const QString& copyPath, double passSeconds);
  // A fresh name in the work folder (blocking: makes the folder); its form on a file thread.
  static QString newWorkName();
  static QCoro::Task<QString> newWorkNameOffThread();
  void recordFailure(const QString& path, bool includeAudio, const Stat& stat);

  std::map<QString, CacheEntry> cache_;
  std::set<QString> notNeeded_;
  std::map<QString, SourceFingerprint> failedSources_;
  std::map<QString, SourceFingerprint> notNeededSources_;
  std::function<std::optional<int64_t>()> availableProbe_;
  std::function<std::optional<int64_t>()> totalProbe_;
};

}  // namespace quorvel
