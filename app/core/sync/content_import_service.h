// The client half of the content server: fetches a server's manifest, plans local file names,
// finds the ones that already exist, downloads the listed files with progress and cancellation,
// and rewrites schedule content so that scenes point at the local copies.
//
// A download goes to a temporary name beside its destination and replaces the destination only
// once every byte the server announced has arrived; a refused, broken, short or cancelled
// transfer leaves whatever file was there before untouched.
//
// Public interface used by the main screen's import flows and the content import dialog:
//   fetchManifest, buildFilenameMap, findConflicts, importContent (with ContentImportCancel,
//   ContentImportProgress, ContentImportResult), buildPathMap, rewriteContentItems,
//   mergeContentIntoLocalSchedule, mergeSceneContent, getDownloadableEntriesForContent,
//   getServerSceneContent. Make a new instance for each use; it keeps no state between calls.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_manifest.h"

namespace quorvel {

class ScheduleService;

struct ContentImportProgress {
  int completedFiles = 0;  // downloaded so far (skipped and failed files are not counted)
  int totalFiles = 0;
  int64_t downloadedBytes = 0;  // bytes handled so far (skipped and failed files count whole)
  int64_t totalBytes = 0;
  double fraction = 0;                 // downloadedBytes / totalBytes; 0 when totalBytes < 1
  std::optional<QString> currentFile;  // the local file name; none in the final event
};

// Server path (or web address) → local path (or the same web address).
using ContentPathMap = std::map<QString, QString>;
// Server path → local file name.
using ContentFilenameMap = std::map<QString, QString>;

struct ContentImportResult {
  int filesDownloaded = 0;
  int filesSkipped = 0;
  int filesFailed = 0;
  ContentPathMap pathMap;  // empty when cancelled
  bool cancelled = false;
};

// A one-shot cancel signal; copies share it, so the dialog keeps one and the run polls another.
class ContentImportCancel {
 public:
  void cancel() { *flag_ = true; }
  bool isCancelled() const { return *flag_; }

 private:
  std::shared_ptr<bool> flag_ = std::make_shared<bool>(false);
};

class ContentImportService {
 public:
  // `port`: where the server's content server listens.
  explicit ContentImportService(int port = kContentServerPort);

  // None (with one log line) when the server cannot be reached within 10 s, answers with
  // another status than 200, or sends something that is not a readable manifest.
  QCoro::Task<std::optional<ContentManifest>> fetchManifest(QString serverAddress);

  // Unique local names in entry order: "clip.mp4", "clip_2.mp4", …; only the last component of
  // an entry's file name is used; entries whose name is then empty, "." or ".." are left out.
  static ContentFilenameMap buildFilenameMap(const std::vector<ContentManifestEntry>& entries);
  // Local names (by the map, else the entry's own) that already exist in the folder.
  static std::vector<QString> findConflicts(const std::vector<ContentManifestEntry>& entries,
                                            const ContentFilenameMap& names, const QString& folder);

  // Downloads the manifest's downloadable entries one after another. `overwrite` maps a local
  // name to true (replace the existing file) or false (keep it); an existing file without a
  // decision is kept. Never fails towards the caller: failures are counted and logged.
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
};

}  // namespace quorvel
