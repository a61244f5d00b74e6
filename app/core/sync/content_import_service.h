// The client half of the content server: fetches a server's manifest, plans local file names,
// finds the ones that already exist, downloads the listed files with progress and cancellation,
// and rewrites schedule content so that scenes point at the local copies.
//
// A download goes to a temporary name beside its destination and replaces the destination only
// once exactly the number of bytes the manifest lists has arrived; a refused, broken, short, long
// or cancelled transfer leaves whatever file was there before untouched. Transfers run on a
// thread of their own (the socket, the reads and the file writes never wait for the window), and
// the window hears of their progress a few times a second.
//
// Public interface used by the main screen's import flows and the content import dialog:
//   fetchManifest / fetchManifestChecked, buildFilenameMap, findConflicts, planLocalNames,
//   importContent (with ContentImportCancel, ContentImportProgress, ContentImportResult and its
//   failures), buildPathMap, rewriteContentItems, mergeContentIntoLocalSchedule,
//   mergeSceneContent, getDownloadableEntriesForContent, getServerSceneContent. Make a new
//   instance for each use; it keeps no state between calls.
#pragma once

#include <QtCore/QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_manifest.h"
#include "engine/clock.h"

namespace quorvel {

class ScheduleService;
class SyncLogPort;

struct ContentImportProgress {
  int completedFiles = 0;  // downloaded so far (skipped and failed files are not counted)
  int totalFiles = 0;
  int64_t downloadedBytes = 0;  // bytes that have arrived so far (of skipped and failed files none)
  int64_t totalBytes = 0;
  // The share of the listed bytes dealt with: what arrived, and skipped and failed files whole;
  // 0 when totalBytes < 1, 1 in the final event.
  double fraction = 0;
  std::optional<QString> currentFile;  // the local file name; none in the final event
};

// Server path (or web address) → local path (or the same web address).
using ContentPathMap = std::map<QString, QString>;
// Server path → local file name.
using ContentFilenameMap = std::map<QString, QString>;

// The longest file name, in bytes, of a folder whose own limit is not known (that of most file
// systems).
inline constexpr size_t kDefaultNameMax = 255;

// Why a file did not arrive.
enum class ContentImportFailureReason {
  refused,            // the server answered with another status than 200 (`statusCode`)
  unreachable,        // no connection could be made
  connectionClosed,   // the connection broke before the whole file had arrived
  timedOut,           // nothing arrived for a minute
  longerThanListed,   // the server sent more bytes than the manifest lists
  shorterThanListed,  // the answer ended before the size the manifest lists
  badAnswer,          // the server's answer could not be read (not HTTP, an unknown encoding, …)
  noSpace,            // the destination's disk is full (or its quota is used up)
  writeFailed,        // the local file could not be created or written for another reason
  noFileName,         // the manifest gives the file no usable name
};

struct ContentImportFailure {
  QString file;  // the local file name (the manifest's name when there is none)
  ContentImportFailureReason reason = ContentImportFailureReason::writeFailed;
  int statusCode = 0;  // with `refused`
  QString detail;      // the technical text, as the logs have it
  bool operator==(const ContentImportFailure&) const = default;
};

// "No space left on the device", "Connection closed", "HTTP 404", …: the reason in the sync log.
QString contentImportFailureText(const ContentImportFailure& failure);

struct ContentImportResult {
  int filesDownloaded = 0;
  int filesSkipped = 0;
  int filesFailed = 0;
  int64_t bytesDownloaded = 0;  // the sizes of the downloaded files together
  ContentPathMap pathMap;       // empty when cancelled
  bool cancelled = false;
  std::vector<ContentImportFailure> failures;  // one per failed file, in entry order
};

// A one-shot cancel signal; copies share it, so the dialog keeps one and the run polls another.
// Set on the window's thread; the transfer thread reads it.
class ContentImportCancel {
 public:
  void cancel();
  bool isCancelled() const { return state_->flag.load(); }
  // `wake` runs once when the signal is set (at once when it already is), so a transfer that
  // waits for data hears of it; an empty function removes it.
  void setWake(std::function<void()> wake);

 private:
  struct State {
    std::atomic<bool> flag{false};
    std::mutex mutex;
    std::function<void()> wake;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The names a download will write, planned away from the window's thread.
struct ContentNamePlan {
  ContentFilenameMap names;
  std::vector<QString> conflicts;  // as findConflicts gives them
};

// A manifest fetch: the manifest, or none and why.
struct ContentManifestFetch {
  std::optional<ContentManifest> manifest;
  // The server listed more entries than kMaxManifestEntries: how many it listed.
  std::optional<int64_t> tooManyEntries;
  bool tooLarge = false;  // the manifest ran past kMaxManifestBytes and was cut off there
  int refusedStatus = 0;  // the server answered with this status instead of 200
  bool timedOut = false;  // the whole manifest did not arrive within the time limit
  bool cancelled = false;
};

// How long a whole manifest may take to arrive, however steadily its bytes come.
inline constexpr int64_t kManifestTimeLimitMs = 30'000;
// The most bytes a manifest may have; the transfer is cut off once it has more.
inline constexpr int64_t kMaxManifestBytes = 64LL * 1024 * 1024;

class ContentImportService {
 public:
  // `port`: where the server's content server listens. `syncLog`, when given, hears of every file
  // that failed, with its name and the reason (the operator reads it in the sync log panel).
  // The manifest's time limit runs on `clock`.
  explicit ContentImportService(int port = kContentServerPort, SyncLogPort* syncLog = nullptr,
                                qv::Clock& clock = qv::Clock::instance());

  // How long a whole manifest may take (kManifestTimeLimitMs unless set).
  void setManifestTimeLimitMs(int64_t ms) { manifestTimeLimitMs_ = ms; }

  // None (with one log line) when the server cannot be reached, answers with another status than
  // 200, sends nothing for 10 s, does not send the whole manifest within its time limit, or sends
  // something that is not a readable manifest (one larger than kMaxManifestBytes, or one that lists
  // more than kMaxManifestEntries entries, included). The reply is read on a worker thread.
  QCoro::Task<std::optional<ContentManifest>> fetchManifest(QString serverAddress);
  // The same, saying why there is none; `cancel` stops the fetch at once.
  QCoro::Task<ContentManifestFetch> fetchManifestChecked(QString serverAddress,
                                                         ContentImportCancel cancel = ContentImportCancel());

  // Unique local names in entry order: "clip.mp4", "clip_2.mp4", …; only the last component of
  // an entry's file name is used; entries whose name is then empty, "." or "..", or holds a
  // control character (C0, DEL, C1, or a bidirectional control such as U+202E), are left out: the
  // import fails them as having no usable file name.
  // A counted name fits in `nameMax` bytes (UTF-8), the folder's longest name: where stem, suffix
  // and extension would be longer, the stem is cut on a character's first byte, never the suffix
  // or the extension (an extension that leaves no room for a suffix counts as part of the stem).
  // Two names cut to the same stem count on from each other's names.
  // Linear in the number of entries: each name keeps the next suffix worth trying.
  static ContentFilenameMap buildFilenameMap(const std::vector<ContentManifestEntry>& entries,
                                             size_t nameMax = kDefaultNameMax);
  // Local names (by the map, else the entry's own) that already exist in the folder.
  static std::vector<QString> findConflicts(const std::vector<ContentManifestEntry>& entries,
                                            const ContentFilenameMap& names, const QString& folder);
  // buildFilenameMap (for the folder's longest name) and findConflicts on a worker thread.
  static QCoro::Task<ContentNamePlan> planLocalNames(std::vector<ContentManifestEntry> entries, QString folder);

  // Downloads the manifest's downloadable entries one after another. `overwrite` maps a local
  // name to true (replace the existing file) or false (keep it); an existing file without a
  // decision is kept. Never fails towards the caller: failures are counted, listed and logged.
  // Progress is reported before each entry, when a file's first bytes arrive, then at most about
  // every 100 ms while it arrives, and once at the end.
  QCoro::Task<ContentImportResult> importContent(ContentImportCancel cancel, QString destinationFolder,
                                                 ContentFilenameMap names, ContentManifest manifest,
                                                 std::function<void(const ContentImportProgress&)> onProgress,
                                                 std::map<QString, bool> overwrite, QString serverAddress);

  // The result's path map, plus every web address of `manifest` and every web page address of
  // `serverContent` mapped to itself.
  static ContentPathMap buildPathMap(const ContentImportResult* result, const ContentManifest* manifest = nullptr,
                                     const ContentItems* serverContent = nullptr);
  // The server's content map with each item pointed at its local copy; web addresses stay, empty
  // slots stay empty. An item that is not available locally (a failed or skipped download, a
  // local HTML page of the server) keeps the local item of the same display from `local` when
  // one is given, so an import never replaces a local item with nothing; without `local` (or
  // without an item there) its display is empty.
  static ContentItems rewriteContentItems(const ContentItems& content, const ContentPathMap& pathMap,
                                          const ContentItems* local = nullptr);
  // The local schedule with, scene by scene at the same index, the server scene's content
  // (through rewriteContentItems with the local scene's content); all else stays local.
  static CombinedSchedule mergeContentIntoLocalSchedule(const CombinedSchedule& local, const ContentPathMap& pathMap,
                                                        const CombinedSchedule& server);
  // The same for one scene, stored through the schedule service; nothing when the index is
  // beyond either schedule.
  static QCoro::Task<void> mergeSceneContent(ScheduleMode mode, DayType dayType, CombinedSchedule local,
                                             ContentPathMap pathMap, int sceneIndex, CombinedSchedule server,
                                             ScheduleService& schedules);
  // For each video or image of the content (in map order), the first downloadable entry with
  // exactly its path.
  static std::vector<ContentManifestEntry> getDownloadableEntriesForContent(const ContentItems& content,
                                                                            const ContentManifest& manifest);
  static std::optional<ContentItems> getServerSceneContent(ScheduleMode mode, DayType dayType, int sceneIndex,
                                                           const CombinedSchedule& server);

 private:
  int port_;
  SyncLogPort* syncLog_;
  qv::Clock& clock_;
  int64_t manifestTimeLimitMs_ = kManifestTimeLimitMs;
};

}  // namespace quorvel
