/*
 * Brings a connected server's content into the local schedule: all of it, one scene, or one
 * display. Each of the three imports claims a shared running flag, fetches the manifest, picks
 * what it needs, downloads files through the dialog port, and then merges local paths into the
 * schedule or loads a display. Web addresses need no download, so an import may consist of them
 * alone. The screen can go away during a wait, so attached() is tested again before the work goes
 * on. An empty optional from fetchManifest, fetchServerScene or downloadFiles ends the import, and
 * a cancel by the operator does so without a note.
 */
#include "app/features/server_import/server_content_import.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "app/core/services/schedule_service.h"
#include "app/core/sync/core_sync_adapters.h"
#include "app/l10n/app_localizations.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// The server's combined schedule as the manifest carries it; none when it cannot be read.
std::optional<CombinedSchedule> serverSchedule(const ContentManifest& manifest) {
  // Parsing reports bad JSON by throwing. Caught here, it becomes a missing plan, which
  // fetchManifest answers with a note instead of letting the exception leave the coroutine.
  try {
    return CombinedSchedule::fromJson(manifest.schedule);
  } catch (const std::exception& e) {
    qv::Log::console(QString("Quorvel: the server's schedule in its manifest cannot be read: %1").arg(e.what()));
    return std::nullopt;
  }
}

bool anyWebAddress(const ContentItems& content) {
  // A display may have an entry with no item in it, so the item is tested before it is asked for
  // its kind.
  for (const auto& [display, item] : content)
    if (item && item->isUrl()) return true;
  return false;
}

// The download itself: the request and the callback are the coroutine's own copies, so it outlives
// the operation object that started it.
QCoro::Task<ContentImportResult> downloadContent(ContentImportRequest request, ContentImportProgressCallback onProgress,
                                                 ContentImportCancel cancel) {
  // The service is given the log's address, so the log is declared first and destroyed last. Both
  // live in the coroutine's frame until the import has finished.
  CoreSyncLog syncLog;
  ContentImportService service(request.port, &syncLog);
  ContentImportResult result = co_await service.importContent(
      std::move(cancel), request.destinationFolder, std::move(request.names), std::move(request.manifest),
      std::move(onProgress), std::move(request.overwrite), request.serverAddress);
  co_return result;
}

}  // namespace

// downloadFiles narrows the manifest to the chosen entries before it calls this, so the import of
// one scene starts with that scene's totals and not the server's.
ContentImportTotals contentImportTotals(const ContentImportRequest& request) {
  return ContentImportTotals{static_cast<int>(request.manifest.downloadableFiles().size()),
                             request.manifest.totalDownloadBytes()};
}

ContentImportOperation contentImportOperation(ContentImportRequest request) {
  return [request = std::move(request)](ContentImportProgressCallback onProgress, ContentImportCancel cancel) {
    // The captured request is copied and not moved out, so the operation keeps it intact and each
    // call gets its own.
    return downloadContent(request, std::move(onProgress), std::move(cancel));
  };
}

ServerContentImport::ServerContentImport(ServerContentImportPorts ports, DialogPort& dialogs,
                                         ServerImportDialogPort& importDialogs, ScheduleService& schedule)
    : ports_(std::move(ports)), dialogs_(dialogs), importDialogs_(importDialogs), schedule_(schedule) {}

void ServerContentImport::note(const QString& text, StatusMessageType type) {
  if (ports_.showNote) ports_.showNote(ImportNote{text, type});
}

// There are three outcomes. An empty optional means another import is running, and the note has
// been shown. An optional holding a null pointer means there is no flag to guard with, and the
// import goes on. Otherwise it holds a token that clears the flag. Callers must therefore test the
// optional and not the pointer in it, which is null in both of the last two cases.
std::optional<std::shared_ptr<void>> ServerContentImport::claimImport() {
  if (!ports_.importRunning) return std::shared_ptr<void>();
  if (*ports_.importRunning) {
    note(ports_.catalogue().status_importAlreadyRunning(), StatusMessageType::info);
    return std::nullopt;
  }
  *ports_.importRunning = true;
  // A shared_ptr made with a deleter runs it when the last copy goes, even though the pointer is
  // null. The callers keep the token in a local, so the flag is cleared on every way out of the
  // coroutine, exceptions included. The deleter has its own copy of the flag's pointer and does
  // not reach through this object.
  return std::shared_ptr<void>(nullptr, [running = ports_.importRunning](void*) { *running = false; });
}

QCoro::Task<std::optional<ServerContentImport::Fetched>> ServerContentImport::fetchManifest(ServerInfo server,
                                                                                            QString unreachable) {
  ContentImportService service(ports_.contentPort);
  service.setManifestTimeLimitMs(ports_.manifestTimeLimitMs);
  ContentManifestFetch fetched;
  // The admission first: a server that started again since this machine's last clock sync would
  // refuse the manifest until the next one. Both waits are the operator's to call off.
  const CancellableOperation fetch = [this, &service, &fetched,
                                      ip = server.ip()](ContentImportCancel cancel) -> QCoro::Task<void> {
    if (ports_.requestAccess) co_await ports_.requestAccess();
    // The operator may have cancelled during the access request. Marking the result keeps the
    // manifest from being asked for, and keeps the empty result from being reported below as an
    // unreachable server.
    if (cancel.isCancelled()) {
      fetched.cancelled = true;
      co_return;
    }
    fetched = co_await service.fetchManifestChecked(ip, cancel);
  };
  // The operation refers to service and fetched in this frame, so it must have finished by the
  // time this wait returns. It hands its outcome back through fetched.
  co_await importDialogs_.runCancellableWait(ports_.catalogue().status_fetchingContentList(server.name()), fetch);
  if (!attached() || fetched.cancelled) co_return std::nullopt;
  // Read before the messages are chosen, because an unreadable schedule ends in the last branch
  // below, just like a missing manifest.
  std::optional<CombinedSchedule> plan = fetched.manifest ? serverSchedule(*fetched.manifest) : std::nullopt;
  const AppLocalizations& l10n = ports_.catalogue();
  // The specific causes are tested before the general one, which would otherwise hide them. The
  // text takes an int, so the count is capped first: 3,000,000,000 entries would be shown as
  // 2,147,483,647.
  if (fetched.tooManyEntries) {
    // Said where it stays until read: the operator has to act on the server to import at all.
    dialogs_.showNotice(
        l10n.display_importContentFromServer(),
        l10n.error_tooManyContentEntries(static_cast<int>(std::min<int64_t>(*fetched.tooManyEntries, INT_MAX)),
                                         static_cast<int>(kMaxManifestEntries)));
  } else if (fetched.tooLarge) {
    // The server was reached and answered, with more than can be taken: the same as too many
    // entries, not a server out of reach.
    dialogs_.showNotice(l10n.display_importContentFromServer(),
                        l10n.error_contentListTooLarge(static_cast<int>(kMaxManifestBytes / (1024 * 1024))));
  } else if (fetched.refusedStatus != 0) {
    note(l10n.error_serverRefusedContentImport(fetched.refusedStatus), StatusMessageType::error);
  } else if (fetched.timedOut) {
    note(l10n.error_serverNoAnswerInTime(), StatusMessageType::error);
  } else if (!fetched.manifest || !plan) {
    note(unreachable, StatusMessageType::error);
  }
  // A plan is read only from a manifest that is there, so past this test both can be dereferenced.
  if (!plan) co_return std::nullopt;
  co_return Fetched{std::move(*fetched.manifest), std::move(*plan)};
}

// The server's scene is looked up by the local active mode and the day selected here, not by the
// server's own mode. Without a day port, everyDay is used.
std::optional<ContentItems> ServerContentImport::serverScene(const CombinedSchedule& server, int sceneIndex) const {
  const CombinedSchedule& local = schedule_.combinedSchedule();
  const DayType day = ports_.selectedDayType ? ports_.selectedDayType() : DayType::everyDay;
  return ContentImportService::getServerSceneContent(local.activeMode, day, sceneIndex, server);
}

QCoro::Task<void> ServerContentImport::importAll() {
  // Read once and kept, so the manifest and the files come from the same server even if the
  // connection changes during the waits.
  const std::optional<ServerInfo> server = ports_.connectedServer ? ports_.connectedServer() : std::nullopt;
  if (!server) co_return;
  const std::optional<std::shared_ptr<void>> running = claimImport();
  if (!running) co_return;
  const AppLocalizations& l10n = ports_.catalogue();
  note(l10n.status_fetchingContentList(server->name()), StatusMessageType::info);
  std::optional<Fetched> fetched =
      co_await fetchManifest(*server, ports_.catalogue().error_couldNotReachServerForImport());
  if (!fetched || !attached()) co_return;
  const ContentManifest* manifest = &fetched->manifest;
  const CombinedSchedule* serverPlan = &fetched->plan;
  const std::vector<ContentManifestEntry> files = manifest->downloadableFiles();
  const std::vector<ContentManifestEntry> urls = manifest->webUrls();
  const std::vector<ContentManifestEntry> localHtml = manifest->skippedLocalHtml();
  if (!files.empty() || !urls.empty()) {
    std::optional<ContentImportResult> result;
    // With web addresses alone, result stays empty and no folder is asked for; the steps below
    // then get a null pointer for it.
    if (!files.empty()) {
      result = co_await downloadFiles(server->ip(), files, *manifest);
      // Stopping here leaves the schedule untouched, since nothing has been merged yet. Failed
      // files do not stop the import: what did arrive is still merged.
      if (!attached() || !result || result->cancelled) co_return;
    }
    const ContentPathMap paths = ContentImportService::buildPathMap(result ? &*result : nullptr, &*manifest);
    // The local schedule is read now and not before the download, so changes made to it during the
    // waits go into the merge.
    CombinedSchedule merged =
        ContentImportService::mergeContentIntoLocalSchedule(schedule_.combinedSchedule(), paths, *serverPlan);
    co_await schedule_.updateCombinedSchedule(std::move(merged));
    if (!attached()) co_return;
    if (auto n = contentImportNote(result ? &*result : nullptr, !urls.empty() && files.empty(), ports_.catalogue()))
      ports_.showNote(*n);
    // Local pages are not among the files downloaded, so the operator is told their names once the
    // rest has been stored.
    if (!localHtml.empty()) importDialogs_.showSkippedLocalHtml(skippedLocalHtmlNames(localHtml));
  } else if (!localHtml.empty()) {
    importDialogs_.showSkippedLocalHtml(skippedLocalHtmlNames(localHtml));
  } else {
    note(ports_.catalogue().status_noContentToImport(), StatusMessageType::info);
  }
}

// The connected server's manifest, its schedule and the scene at `sceneIndex`, or nothing (with
// the note that says why, or none when there is no server or the screen has gone).
QCoro::Task<std::optional<ServerContentImport::ServerScene>> ServerContentImport::fetchServerScene(int sceneIndex) {
  const std::optional<ServerInfo> server = ports_.connectedServer ? ports_.connectedServer() : std::nullopt;
  if (!server) co_return std::nullopt;
  std::optional<Fetched> fetched = co_await fetchManifest(*server, ports_.catalogue().error_couldNotReachServer());
  if (!fetched || !attached()) co_return std::nullopt;
  // Has to come before the plan is moved into the returned value below.
  std::optional<ContentItems> content = serverScene(fetched->plan, sceneIndex);
  if (!content) {
    note(ports_.catalogue().status_noMatchingSceneOnServer(), StatusMessageType::warning);
    co_return std::nullopt;
  }
  co_return ServerScene{*server, std::move(fetched->manifest), std::move(fetched->plan), std::move(*content)};
}

QCoro::Task<void> ServerContentImport::importScene(int sceneIndex) {
  // Tested before the claim, so that without a server neither the flag nor its note comes into
  // play. fetchServerScene asks for the server again and keeps that answer.
  if (!ports_.connectedServer || !ports_.connectedServer()) co_return;
  const std::optional<std::shared_ptr<void>> running = claimImport();
  if (!running) co_return;
  std::optional<ServerScene> fetched = co_await fetchServerScene(sceneIndex);
  if (!fetched) co_return;
  const ServerInfo* server = &fetched->server;
  const ContentManifest* manifest = &fetched->manifest;
  const CombinedSchedule* serverPlan = &fetched->plan;
  const ContentItems* content = &fetched->content;
  const std::vector<ContentManifestEntry> entries =
      ContentImportService::getDownloadableEntriesForContent(*content, *manifest);
  const bool urls = anyWebAddress(*content);
  // A scene with two web addresses and no files passes this test, skips the download and goes
  // straight to the merge.
  if (entries.empty() && !urls) {
    note(ports_.catalogue().status_noContentForScene(), StatusMessageType::info);
    co_return;
  }
  std::optional<ContentImportResult> result;
  if (!entries.empty()) {
    result = co_await downloadFiles(server->ip(), entries, *manifest);
    if (!attached() || !result || result->cancelled) co_return;
  }
  const ContentPathMap paths = ContentImportService::buildPathMap(result ? &*result : nullptr, nullptr, &*content);
  const CombinedSchedule& local = schedule_.combinedSchedule();
  const DayType day = ports_.selectedDayType ? ports_.selectedDayType() : DayType::everyDay;
  // Unlike importAll, which stores the merged schedule itself, this hands schedule_ to the merge
  // and gets nothing back to store.
  co_await ContentImportService::mergeSceneContent(local.activeMode, day, local, paths, sceneIndex, *serverPlan,
                                                   schedule_);
  if (!attached()) co_return;
  ports_.showNote(sceneImportNote(result ? &*result : nullptr, urls && entries.empty(), ports_.catalogue()));
}

QCoro::Task<void> ServerContentImport::importDisplay(int displayIndex) {
  if (!ports_.connectedServer || !ports_.connectedServer()) co_return;
  const std::optional<std::shared_ptr<void>> running = claimImport();
  if (!running) co_return;
  const int sceneIndex = ports_.currentSceneIndex ? ports_.currentSceneIndex() : 0;
  std::optional<ServerScene> fetched = co_await fetchServerScene(sceneIndex);
  if (!fetched) co_return;
  const ServerInfo* server = &fetched->server;
  const ContentManifest* manifest = &fetched->manifest;
  const ContentItems* content = &fetched->content;
  // There are two ways to be empty: the scene has no entry for this display, or it has one without
  // an item. Both get the same note.
  const std::optional<MediaItem>* slot = content->find(displayIndex);
  if (!slot || !*slot) {
    note(ports_.catalogue().status_noContentForDisplay(), StatusMessageType::info);
    co_return;
  }
  const MediaItem item = **slot;
  // An address is loaded as it stands, with the server's settings for the item, and needs no
  // folder or download.
  if (item.isUrl()) {
    if (ports_.loadIntoDisplay) co_await ports_.loadIntoDisplay(displayIndex, item);
    if (!attached()) co_return;
    note(ports_.catalogue().status_webUrlImported(), StatusMessageType::success);
    co_return;
  }
  if (item.isWebpage()) {
    note(ports_.catalogue().status_localHtmlCannotBeImported(), StatusMessageType::warning);
    co_return;
  }
  const QString serverPath = QString::fromStdString(item.path);
  std::optional<ContentManifestEntry> entry;
  // The item is matched to a manifest entry by its exact server path. The schedule may name a file
  // the manifest does not offer, in which case entry stays empty and the import ends with an
  // error.
  for (const ContentManifestEntry& e : manifest->downloadableFiles())
    if (e.serverPath == serverPath) {
      entry = e;
      break;
    }
  if (!entry) {
    note(ports_.catalogue().error_fileNotFoundOnServer(), StatusMessageType::error);
    co_return;
  }
  std::vector<ContentManifestEntry> one;
  one.push_back(*entry);
  std::optional<ContentImportResult> result = co_await downloadFiles(server->ip(), std::move(one), *manifest);
  if (!attached() || !result || result->cancelled) co_return;
  // The map leads from server path to local path, so a missing key means this file has no local
  // copy. The note then counts at least one failure, even if filesFailed is 0.
  auto local = result->pathMap.find(serverPath);
  if (local == result->pathMap.end()) {
    // The file did not arrive: the display keeps what it shows, and the failure is said.
    note(ports_.catalogue().status_failedCount(std::max(1, result->filesFailed)), StatusMessageType::warning);
    co_return;
  }
  // Type and fit mode are kept from the server's item, while the path becomes that of the local
  // copy. The refresh interval is not carried over.
  MediaItem copy(item.type, local->second.toStdString(), item.fitMode, WebRefreshInterval::never);
  if (ports_.loadIntoDisplay) co_await ports_.loadIntoDisplay(displayIndex, copy);
  if (!attached()) co_return;
  note(ports_.catalogue().status_fileImported(), StatusMessageType::success);
}

// Returns nothing if the operator closes the folder or overwrite question, or the screen goes
// away; callers then stop quietly. The arguments are taken by value, so they stay valid across the
// waits.
QCoro::Task<std::optional<ContentImportResult>> ServerContentImport::downloadFiles(
    QString serverIp, std::vector<ContentManifestEntry> entries, ContentManifest manifest) {
  std::optional<QString> folder = co_await dialogs_.pickFolder(ports_.catalogue().dialog_selectDestinationFolder());
  if (!folder || !attached()) co_return std::nullopt;
  // Names and existing files are worked out on a worker thread: the window stays free however
  // long the list is.
  ContentNamePlan plan = co_await ContentImportService::planLocalNames(entries, *folder);
  if (!attached()) co_return std::nullopt;
  std::map<QString, bool> overwrite;
  if (!plan.conflicts.empty()) {
    const std::optional<bool> answer = co_await importDialogs_.askOverwriteFiles(plan.conflicts);
    // Only a dismissed question stops the import. An answer of no goes on, and the one answer is
    // applied to all the conflicts.
    if (!answer || !attached()) co_return std::nullopt;
    overwrite = overwriteDecisions(plan.conflicts, *answer);
  }
  ContentImportRequest request;
  request.serverAddress = serverIp;
  request.port = ports_.contentPort;
  request.destinationFolder = *folder;
  request.names = std::move(plan.names);
  // The manifest sent on holds the chosen entries alone but keeps the server's schedule.
  request.manifest.entries = std::move(entries);
  request.manifest.schedule = manifest.schedule;
  request.overwrite = std::move(overwrite);
  // Has to be worked out before the request is moved into the operation on the next line.
  const ContentImportTotals totals = contentImportTotals(request);
  ContentImportOperation download = contentImportOperation(std::move(request));
  std::optional<ContentImportResult> result = co_await importDialogs_.runContentImport(totals, std::move(download));
  co_return result;
}

}  // namespace quorvel
