#include "app/core/sync/content_import_service.h"

#include "app/core/utils/file_threads.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include "app/core/services/schedule_service.h"
#include "app/core/sync/content_download.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/utils/bounded_json.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

constexpr const char* kCategory = "IMPORT";
constexpr int kManifestTimeoutMs = 10'000;
constexpr qint64 kManifestReadBufferBytes = 4LL * 1024 * 1024;

QVariant v64(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// Wakes a coroutine whenever a reply has news (data, headers, end); each wait returns after at
// least one such signal since the previous one.
class ReplyPump {
 public:
  explicit ReplyPump(QNetworkReply* reply) {
    auto wake = [this]() {
      pending_ = true;
      waiter_.complete();
    };
    connections_.push_back(QObject::connect(reply, &QNetworkReply::readyRead, wake));
    connections_.push_back(QObject::connect(reply, &QNetworkReply::finished, wake));
    connections_.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, wake));
  }
  ~ReplyPump() {
    for (auto& c : connections_) QObject::disconnect(c);
  }
  ReplyPump(const ReplyPump&) = delete;
  ReplyPump& operator=(const ReplyPump&) = delete;

  // The one-shot to await for the next news (already complete when news arrived meanwhile).
  qv::OneShot<> next() {
    if (pending_) {
      pending_ = false;
      qv::OneShot<> done;
      done.complete();
      return done;
    }
    waiter_ = qv::OneShot<>();
    return waiter_;
  }

 private:
  bool pending_ = false;
  qv::OneShot<> waiter_;
  std::vector<QMetaObject::Connection> connections_;
};

QUrl contentUrl(const QString& address, int port, const QString& path, const std::optional<QString>& serverPath) {
  QUrl url;
  url.setScheme("http");
  url.setHost(address);
  url.setPort(port);
  url.setPath(path);
  if (serverPath) {
    // Every reserved character encoded, "+" included, so the server reads the path back exactly.
    url.setQuery("path=" + QString::fromLatin1(QUrl::toPercentEncoding(*serverPath)), QUrl::StrictMode);
  }
  return url;
}

// A character no local name takes from a server: the C0 controls (NUL would cut the name short
// on disk, a line feed or ESC would reach whatever lists the folder), DEL, the C1 controls, and the
// bidirectional controls, with which a name reads on screen as another ("clip\u202Egpm.exe" shows
// as "clipexe.mpg").
bool controlInName(QChar c) {
  const char16_t u = c.unicode();
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// The final component of a manifest file name; empty for "", "." and "..", and for a name with a
// control character.
QString localFileName(const QString& filename) {
  const QString name = lastPathComponent(filename);
  if (name == "." || name == "..") return {};
  if (std::any_of(name.begin(), name.end(), controlInName)) return {};
  return name;
}

// A refused name as the failure list and the logs show it: each control character written as its
// escape (\u000A, \u202E), so the name neither breaks the line nor turns the text around it.
QString visibleName(const QString& filename) {
  QString out;
  out.reserve(filename.size());
  for (const QChar c : filename) {
    if (controlInName(c)) {
      out += "\\u" + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QChar('0'));
    } else {
      out += c;
    }
  }
  return out;
}

int httpStatus(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

// A manifest's body read into the record, or why not.
struct ParsedManifest {
  std::optional<ContentManifest> manifest;
  std::optional<int64_t> tooManyEntries;
  QString error;
};

ParsedManifest parseManifest(const QByteArray& body) {
  ParsedManifest out;
  try {
    const auto json = parseBoundedJson(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    if (!json.is_object()) throw ContentManifestError("manifest is not a JSON object");
    out.manifest = ContentManifest::fromJson(json);
  } catch (const ContentManifestTooLarge& e) {
    out.tooManyEntries = e.entries();
    out.error = QString::fromUtf8(e.what());
  } catch (const std::exception& e) {
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}

// The names a download will write and the ones already in the folder (run on a worker).
ContentNamePlan planNames(const std::vector<ContentManifestEntry>& entries, const QString& folder) {
  ContentNamePlan p;
  p.names = ContentImportService::buildFilenameMap(entries, longestNameIn(QFile::encodeName(folder)));
  p.conflicts = ContentImportService::findConflicts(entries, p.names, folder);
  return p;
}

}  // namespace

QString contentImportFailureText(const ContentImportFailure& f) {
  using R = ContentImportFailureReason;
  switch (f.reason) {
    case R::refused: return "Refused by the server (HTTP " + QString::number(f.statusCode) + ")";
    case R::unreachable: return "Server unreachable";
    case R::connectionClosed: return "Connection closed";
    case R::timedOut: return "Timed out";
    case R::longerThanListed: return "Larger than the server listed";
    case R::shorterThanListed: return "Incomplete";
    case R::badAnswer: return "Unreadable answer from the server";
    case R::noSpace: return "No space left on the device";
    case R::writeFailed: return "Could not write the file";
    case R::noFileName: return "No usable file name";
  }
  return "Failed";
}

void ContentImportCancel::cancel() {
  std::lock_guard lock(state_->mutex);
  if (state_->flag.exchange(true)) return;
  if (state_->wake) state_->wake();
}

void ContentImportCancel::setWake(std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  state_->wake = std::move(wake);
  if (state_->flag.load() && state_->wake) state_->wake();
}

ContentImportService::ContentImportService(int port, SyncLogPort* syncLog, qv::Clock& clock)
    : port_(port), syncLog_(syncLog), clock_(clock) {}

// ---- manifest ----

QCoro::Task<std::optional<ContentManifest>> ContentImportService::fetchManifest(QString serverAddress) {
  ContentManifestFetch fetched = co_await fetchManifestChecked(std::move(serverAddress));
  co_return std::move(fetched.manifest);
}

QCoro::Task<ContentManifestFetch> ContentImportService::fetchManifestChecked(QString serverAddress,
                                                                             ContentImportCancel cancel) {
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(contentUrl(serverAddress, port_, "/manifest", std::nullopt));
  request.setTransferTimeout(kManifestTimeoutMs);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  reply->setReadBufferSize(kManifestReadBufferBytes);
  ReplyPump pump(reply.get());
  // The idle time-out above renews with every byte; a server that trickles its answer is held to
  // a limit for the whole of it, and the operator may give up sooner.
  enum class Stop { none, timeLimit, cancel };
  auto stop = std::make_shared<Stop>(Stop::none);
  QNetworkReply* raw = reply.get();
  auto stopWith = [raw, stop](Stop why) {
    if (raw->isFinished() || *stop != Stop::none) return;
    *stop = why;
    raw->abort();
  };
  qv::Timer limit = clock_.singleShot(manifestTimeLimitMs_, [stopWith]() { stopWith(Stop::timeLimit); });
  cancel.setWake([stopWith]() { stopWith(Stop::cancel); });
  struct Unhook {
    ContentImportCancel& cancel;
    ~Unhook() { cancel.setWake({}); }
  } unhook{cancel};
  QByteArray body;
  QString error;
  bool tooLarge = false;
  while (true) {
    if (reply->bytesAvailable() > 0) {
      body += reply->readAll();
      if (body.size() > kMaxManifestBytes) {
        tooLarge = true;
        error = "manifest larger than " + QString::number(kMaxManifestBytes) + " bytes";
        reply->abort();
        break;
      }
      continue;
    }
    if (reply->isFinished()) break;
    qv::OneShot<> news = pump.next();
    co_await news;
  }
  limit.cancel();
  ContentManifestFetch out;
  out.tooLarge = tooLarge;
  if (*stop == Stop::cancel) {
    out.cancelled = true;
    SyncLogPort::fileInfo(kCategory, "Manifest fetch cancelled");
    co_return out;
  }
  // Qt's own idle time-out ends a transfer as an abort too.
  const QNetworkReply::NetworkError replyError = reply->error();
  if (error.isEmpty() && (*stop == Stop::timeLimit || replyError == QNetworkReply::TimeoutError ||
                          replyError == QNetworkReply::OperationCanceledError)) {
    out.timedOut = true;
    SyncLogPort::fileError(
        kCategory, "Manifest fetch error",
        {{"error", *stop == Stop::timeLimit ? "not complete within " + QString::number(manifestTimeLimitMs_) + " ms"
                                            : reply->errorString()}});
    co_return out;
  }
  if (error.isEmpty()) {
    const int status = httpStatus(reply.get());
    if (replyError != QNetworkReply::NoError && status == 0) {
      error = reply->errorString();
    } else if (status != 200) {
      SyncLogPort::fileError(kCategory, "Manifest fetch failed", {{"statusCode", status}});
      out.refusedStatus = status;
      co_return out;
    } else if (replyError != QNetworkReply::NoError) {
      error = reply->errorString();
    }
  }
  if (error.isEmpty()) {
    // A manifest may be tens of megabytes: it is read away from the window's thread.
    ParsedManifest parsed = co_await QtConcurrent::run(parseManifest, std::move(body));
    if (parsed.manifest) {
      out.manifest = std::move(parsed.manifest);
      co_return out;
    }
    out.tooManyEntries = parsed.tooManyEntries;
    error = parsed.error;
  }
  SyncLogPort::fileError(kCategory, "Manifest fetch error", {{"error", error}});
  co_return out;
}

// ---- names ----

ContentFilenameMap ContentImportService::buildFilenameMap(const std::vector<ContentManifestEntry>& entries,
                                                          size_t nameMax) {
  const auto longest = static_cast<qsizetype>(nameMax);
  // "_" and the most digits a count has.
  constexpr qsizetype kLongestSuffix = 11;
  ContentFilenameMap out;
  QSet<QString> used;
  // Per name, the next suffix worth trying. The suffixes below it were all taken when they were
  // tried, and names once taken stay taken, so starting there gives the same name as counting
  // up from 2 again; each name's suffixes are tried once in all, which keeps this linear.
  // Stems that are cut share one count: the names they make depend only on the stem as cut to
  // the room of the shortest suffix (a later suffix cuts it shorter), so that cut stem and the
  // extension are the key ("/" is in no name, so the key is no name either).
  QHash<QString, int> nextSuffix;
  used.reserve(static_cast<qsizetype>(entries.size()));
  for (const auto& e : entries) {
    const QString name = localFileName(e.filename);
    if (name.isEmpty() || out.count(e.serverPath)) continue;
    QString chosen = name;
    if (used.contains(chosen)) {
      const qsizetype dot = name.lastIndexOf('.');
      QString base = dot < 0 ? name : name.left(dot);
      QString ext = dot < 0 ? QString() : name.mid(dot);
      qsizetype extBytes = ext.toUtf8().size();
      if (extBytes + kLongestSuffix + 1 > longest) {
        base = name;
        ext.clear();
        extBytes = 0;
      }
      const QByteArray baseBytes = base.toUtf8();
      const qsizetype stemRoom = longest - extBytes - 2;  // beside "_2" … "_9"
      const bool cut = baseBytes.size() > stemRoom;
      int& n = nextSuffix[cut ? QString::fromUtf8(cutOnCharacter(baseBytes, stemRoom)) + "/" + ext : name];
      if (n < 2) n = 2;
      for (;; ++n) {
        const QString suffix = "_" + QString::number(n);
        const qsizetype room = longest - extBytes - suffix.size();
        chosen = (baseBytes.size() > room ? QString::fromUtf8(cutOnCharacter(baseBytes, room)) : base) + suffix + ext;
        if (!used.contains(chosen)) break;
      }
      ++n;
    }
    out[e.serverPath] = chosen;
    used.insert(chosen);
  }
  return out;
}

std::vector<QString> ContentImportService::findConflicts(const std::vector<ContentManifestEntry>& entries,
                                                         const ContentFilenameMap& names, const QString& folder) {
  std::vector<QString> out;
  const QDir dir(folder);
  for (const auto& e : entries) {
    auto it = names.find(e.serverPath);
    const QString name = it != names.end() ? it->second : localFileName(e.filename);
    if (name.isEmpty()) continue;
    if (QFileInfo::exists(dir.filePath(name))) out.push_back(name);
  }
  return out;
}

QCoro::Task<ContentNamePlan> ContentImportService::planLocalNames(std::vector<ContentManifestEntry> entries,
                                                                  QString folder) {
  // On a file thread (the look at what the folder holds stalls with a network share, holding that
  // thread, never the window nor the program's end). The work is a named local, not a lambda
  // temporary of the co_await expression, which g++ 12 destroys twice.
  std::function<ContentNamePlan(const QString&)> plan = [entries = std::move(entries)](const QString& into) {
    return planNames(entries, into);
  };
  QCoro::Task<ContentNamePlan> planning = onFileThread<ContentNamePlan>(folder, std::move(plan));
  ContentNamePlan planned = co_await std::move(planning);
  co_return planned;
}

// ---- download ----

QCoro::Task<ContentImportResult> ContentImportService::importContent(
    ContentImportCancel cancel, QString destinationFolder, ContentFilenameMap names, ContentManifest manifest,
    std::function<void(const ContentImportProgress&)> onProgress, std::map<QString, bool> overwrite,
    QString serverAddress) {
  const std::vector<ContentManifestEntry> entries = manifest.downloadableFiles();
  ContentImportProgress progress;
  progress.totalFiles = static_cast<int>(entries.size());
  for (const auto& e : entries) progress.totalBytes += e.fileSize;
  // The bytes dealt with: what has arrived, and skipped and failed files whole. They move the
  // fraction; only what arrived counts as downloaded.
  int64_t handledBytes = 0;
  auto report = [&progress, &onProgress, &handledBytes]() {
    progress.fraction = progress.totalBytes < 1 ? 0.0 : static_cast<double>(handledBytes) / progress.totalBytes;
    if (onProgress) onProgress(progress);
  };
  ContentImportResult result;
  auto cancelledResult = [&result]() {
    ContentImportResult r = result;
    r.pathMap.clear();
    r.cancelled = true;
    return r;
  };
  // A failed file: counted, listed, logged to the file log and told in the sync log.
  auto failed = [this, &result](ContentImportFailure f) {
    if (f.reason == ContentImportFailureReason::refused) {
      SyncLogPort::fileError(kCategory, "File download failed", {{"file", f.file}, {"statusCode", f.statusCode}});
    } else {
      SyncLogPort::fileError(kCategory, "File download error", {{"file", f.file}, {"error", f.detail}});
    }
    if (syncLog_) {
      syncLog_->syncLog(SyncLogType::error, "File download failed",
                        {{"file", f.file}, {"reason", contentImportFailureText(f)}});
    }
    ++result.filesFailed;
    result.failures.push_back(std::move(f));
  };
  // Made at the first download: a run that only keeps existing files needs no thread.
  std::unique_ptr<ContentDownloadThread> downloads;
  const QDir dir(destinationFolder);
  for (const auto& entry : entries) {
    if (cancel.isCancelled()) co_return cancelledResult();
    auto named = names.find(entry.serverPath);
    const QString localName = named != names.end() ? named->second : localFileName(entry.filename);
    const QString localPath = dir.filePath(localName);
    progress.currentFile = localName;
    report();
    const int64_t handledBefore = handledBytes;
    const int64_t downloadedBefore = progress.downloadedBytes;
    if (localName.isEmpty()) {
      failed({visibleName(entry.filename), ContentImportFailureReason::noFileName, 0, "no usable file name"});
      handledBytes = handledBefore + entry.fileSize;
      continue;
    }
    if (QFileInfo::exists(localPath)) {
      auto decision = overwrite.find(localName);
      if (decision == overwrite.end() || !decision->second) {
        ++result.filesSkipped;
        handledBytes += entry.fileSize;
        result.pathMap[entry.serverPath] = localPath;
        continue;
      }
    }
    if (!downloads) downloads = std::make_unique<ContentDownloadThread>();
    ContentDownloadJob job{contentUrl(serverAddress, port_, "/file", entry.serverPath), localPath, entry.fileSize};
    auto onBytes = [&progress, &report, &handledBytes, handledBefore, downloadedBefore](int64_t soFar) {
      handledBytes = handledBefore + soFar;
      progress.downloadedBytes = downloadedBefore + soFar;
      report();
    };
    const ContentDownloadOutcome outcome = co_await downloads->download(std::move(job), cancel, onBytes);
    handledBytes = handledBefore + entry.fileSize;
    switch (outcome.kind) {
      case ContentDownloadOutcome::cancelled: co_return cancelledResult();
      case ContentDownloadOutcome::failed:
        failed({localName, outcome.reason, outcome.statusCode, outcome.error});
        progress.downloadedBytes = downloadedBefore;
        break;
      case ContentDownloadOutcome::done:
        result.pathMap[entry.serverPath] = localPath;
        SyncLogPort::fileInfo(kCategory, "Downloaded file",
                              {{"file", localName}, {"bytes", v64(outcome.bytes)}, {"syncMs", v64(outcome.syncMs)}});
        ++result.filesDownloaded;
        result.bytesDownloaded += entry.fileSize;
        ++progress.completedFiles;
        progress.downloadedBytes = downloadedBefore + entry.fileSize;
        break;
    }
  }
  for (const auto& web : manifest.webUrls()) result.pathMap[web.serverPath] = web.serverPath;
  progress.currentFile.reset();
  progress.fraction = 1.0;
  if (onProgress) onProgress(progress);
  co_return result;
}

// ---- content rewriting ----

ContentPathMap ContentImportService::buildPathMap(const ContentImportResult* result, const ContentManifest* manifest,
                                                  const ContentItems* serverContent) {
  ContentPathMap out;
  if (result) out = result->pathMap;
  if (manifest) {
    for (const auto& web : manifest->webUrls()) out[web.serverPath] = web.serverPath;
  }
  if (serverContent) {
    for (const auto& [display, item] : *serverContent) {
      if (item && item->isUrl()) out[QString::fromStdString(item->path)] = QString::fromStdString(item->path);
    }
  }
  return out;
}

ContentItems ContentImportService::rewriteContentItems(const ContentItems& content, const ContentPathMap& pathMap,
                                                       const ContentItems* local) {
  ContentItems out;
  for (const auto& [display, item] : content) {
    if (!item) {
      out.set(display, std::nullopt);
      continue;
    }
    if (item->isUrl()) {
      out.set(display, item);
      continue;
    }
    auto mapped = pathMap.find(QString::fromStdString(item->path));
    if (mapped != pathMap.end() && !item->isWebpage()) {
      out.set(display, MediaItem(item->type, mapped->second.toStdString(), item->fitMode, item->refreshInterval));
      continue;
    }
    // Not available here: the display keeps what it had.
    const std::optional<MediaItem>* kept = local ? local->find(display) : nullptr;
    out.set(display, kept ? *kept : std::nullopt);
  }
  return out;
}

CombinedSchedule ContentImportService::mergeContentIntoLocalSchedule(const CombinedSchedule& local,
                                                                     const ContentPathMap& pathMap,
                                                                     const CombinedSchedule& server) {
  CombinedSchedule out = local;
  Schedule tod;
  for (const auto& [dayType, localDay] : local.timeOfDaySchedule.daySchedules) {
    DaySchedule day = localDay;
    if (const DaySchedule* serverDay = server.timeOfDaySchedule.daySchedules.find(dayType)) {
      for (size_t i = 0; i < day.scenes.size() && i < serverDay->scenes.size(); ++i) {
        day.scenes[i].contentItems =
            rewriteContentItems(serverDay->scenes[i].contentItems, pathMap, &localDay.scenes[i].contentItems);
      }
    }
    tod.daySchedules.set(dayType, std::move(day));
  }
  out.timeOfDaySchedule = std::move(tod);
  for (size_t i = 0; i < out.intervalSchedule.scenes.size() && i < server.intervalSchedule.scenes.size(); ++i) {
    IntervalScene& scene = out.intervalSchedule.scenes[i];
    scene.contentItems = rewriteContentItems(server.intervalSchedule.scenes[i].contentItems, pathMap,
                                             &local.intervalSchedule.scenes[i].contentItems);
  }
  return out;
}

QCoro::Task<void> ContentImportService::mergeSceneContent(ScheduleMode mode, DayType dayType, CombinedSchedule local,
                                                          ContentPathMap pathMap, int sceneIndex,
                                                          CombinedSchedule server, ScheduleService& schedules) {
  if (sceneIndex < 0) co_return;
  const size_t i = static_cast<size_t>(sceneIndex);
  if (mode == ScheduleMode::interval) {
    if (i >= local.intervalSchedule.scenes.size() || i >= server.intervalSchedule.scenes.size()) co_return;
    IntervalScene scene = local.intervalSchedule.scenes[i];
    scene.contentItems =
        rewriteContentItems(server.intervalSchedule.scenes[i].contentItems, pathMap, &scene.contentItems);
    co_await schedules.updateIntervalScene(scene);
    co_return;
  }
  DaySchedule localDay = local.timeOfDaySchedule.getScheduleForDay(dayType);
  const DaySchedule serverDay = server.timeOfDaySchedule.getScheduleForDay(dayType);
  if (i >= localDay.scenes.size() || i >= serverDay.scenes.size()) co_return;
  localDay.scenes[i].contentItems =
      rewriteContentItems(serverDay.scenes[i].contentItems, pathMap, &localDay.scenes[i].contentItems);
  co_await schedules.updateDaySchedule(localDay);
}

std::vector<ContentManifestEntry> ContentImportService::getDownloadableEntriesForContent(
    const ContentItems& content, const ContentManifest& manifest) {
  std::vector<ContentManifestEntry> out;
  for (const auto& [display, item] : content) {
    if (!item || item->isWebpage()) continue;
    const QString path = QString::fromStdString(item->path);
    for (const auto& e : manifest.entries) {
      if (e.isDownloadable() && e.serverPath == path) {
        out.push_back(e);
        break;
      }
    }
  }
  return out;
}

std::optional<ContentItems> ContentImportService::getServerSceneContent(ScheduleMode mode, DayType dayType,
                                                                        int sceneIndex,
                                                                        const CombinedSchedule& server) {
  if (sceneIndex < 0) return std::nullopt;
  const size_t i = static_cast<size_t>(sceneIndex);
  if (mode == ScheduleMode::interval) {
    if (i >= server.intervalSchedule.scenes.size()) return std::nullopt;
    return server.intervalSchedule.scenes[i].contentItems;
  }
  const DaySchedule day = server.timeOfDaySchedule.getScheduleForDay(dayType);
  if (i >= day.scenes.size()) return std::nullopt;
  return day.scenes[i].contentItems;
}

}  // namespace quorvel
