#include "app/core/sync/content_import_service.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <set>

#include "app/core/services/schedule_service.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/utils/bounded_json.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

constexpr const char* kCategory = "IMPORT";
constexpr int kManifestTimeoutMs = 10'000;
// A transfer that delivers nothing for this long is broken.
constexpr int kTransferIdleTimeoutMs = 60'000;
constexpr qint64 kMaxManifestBytes = 64LL * 1024 * 1024;
constexpr qint64 kReadBufferBytes = 4LL * 1024 * 1024;
constexpr qint64 kChunkBytes = 1024 * 1024;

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

// The final component of a manifest file name; empty for "", "." and "..".
QString localFileName(const QString& filename) {
  const QString name = lastPathComponent(filename);
  if (name == "." || name == "..") return {};
  return name;
}

int httpStatus(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

bool isWebAddress(const MediaItem& item) {
  return item.type == ContentType::webpage &&
         (item.path.rfind("http://", 0) == 0 || item.path.rfind("https://", 0) == 0);
}

struct DownloadOutcome {
  enum Kind { done, refused, failed, cancelled } kind = failed;
  int statusCode = 0;
  QString error;
  int64_t bytes = 0;
};

}  // namespace

ContentImportService::ContentImportService(int port) : port_(port) {}

// ---- manifest ----

QCoro::Task<std::optional<ContentManifest>> ContentImportService::fetchManifest(QString serverAddress) {
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(contentUrl(serverAddress, port_, "/manifest", std::nullopt));
  request.setTransferTimeout(kManifestTimeoutMs);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  reply->setReadBufferSize(kReadBufferBytes);
  ReplyPump pump(reply.get());
  QByteArray body;
  QString error;
  while (true) {
    if (reply->bytesAvailable() > 0) {
      body += reply->readAll();
      if (body.size() > kMaxManifestBytes) {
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
  if (error.isEmpty()) {
    const int status = httpStatus(reply.get());
    if (reply->error() != QNetworkReply::NoError && status == 0) {
      error = reply->errorString();
    } else if (status != 200) {
      SyncLogPort::fileError(kCategory, "Manifest fetch failed", {{"statusCode", status}});
      co_return std::nullopt;
    } else if (reply->error() != QNetworkReply::NoError) {
      error = reply->errorString();
    }
  }
  if (error.isEmpty()) {
    try {
      const auto json = parseBoundedJson(std::string_view(body.constData(), static_cast<size_t>(body.size())));
      if (!json.is_object()) throw ContentManifestError("manifest is not a JSON object");
      ContentManifest manifest = ContentManifest::fromJson(json);
      co_return manifest;
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
  }
  SyncLogPort::fileError(kCategory, "Manifest fetch error", {{"error", error}});
  co_return std::nullopt;
}

// ---- names ----

ContentFilenameMap ContentImportService::buildFilenameMap(const std::vector<ContentManifestEntry>& entries) {
  ContentFilenameMap out;
  std::set<QString> used;
  for (const auto& e : entries) {
    const QString name = localFileName(e.filename);
    if (name.isEmpty() || out.count(e.serverPath)) continue;
    QString chosen = name;
    if (used.count(chosen)) {
      const qsizetype dot = name.lastIndexOf('.');
      const QString base = dot < 0 ? name : name.left(dot);
      const QString ext = dot < 0 ? QString() : name.mid(dot);
      for (int n = 2;; ++n) {
        chosen = base + "_" + QString::number(n) + ext;
        if (!used.count(chosen)) break;
      }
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

// ---- download ----

namespace {

// One file: GET, then (status 200 only) stream into a temporary file beside the destination,
// check the byte count, and rename over the destination. Anything short of that leaves the
// destination as it was.
QCoro::Task<DownloadOutcome> downloadOne(QNetworkAccessManager& nam, QUrl url, QString finalPath,
                                         ContentImportCancel cancel, std::function<void(int64_t chunkBytes)> onChunk) {
  DownloadOutcome out;
  QNetworkRequest request(url);
  request.setTransferTimeout(kTransferIdleTimeoutMs);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  reply->setReadBufferSize(kReadBufferBytes);
  ReplyPump pump(reply.get());
  std::unique_ptr<QSaveFile> file;
  std::optional<qint64> expected;
  QByteArray chunk(static_cast<qsizetype>(kChunkBytes), Qt::Uninitialized);
  while (true) {
    if (cancel.isCancelled()) {
      reply->abort();
      if (file) file->cancelWriting();
      out.kind = DownloadOutcome::cancelled;
      co_return out;
    }
    const int status = httpStatus(reply.get());
    if (!file && status != 0) {
      if (status != 200) {
        // Wait for the end of the answer so the connection is left clean; the body is ignored.
        if (!reply->isFinished()) {
          reply->readAll();
          qv::OneShot<> news = pump.next();
          co_await news;
          continue;
        }
        out.kind = DownloadOutcome::refused;
        out.statusCode = status;
        co_return out;
      }
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid()) expected = length.toLongLong();
      file = std::make_unique<QSaveFile>(finalPath);
      file->setDirectWriteFallback(false);
      if (!file->open(QIODevice::WriteOnly)) {
        out.error = file->errorString();
        reply->abort();
        co_return out;
      }
    }
    if (file && reply->bytesAvailable() > 0) {
      while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(chunk.data(), kChunkBytes);
        if (n <= 0) break;
        if (file->write(chunk.constData(), n) != n) {
          out.error = file->errorString();
          file->cancelWriting();
          reply->abort();
          co_return out;
        }
        out.bytes += n;
        if (onChunk) onChunk(n);
        if (cancel.isCancelled()) break;
      }
      continue;
    }
    if (reply->isFinished()) break;
    qv::OneShot<> news = pump.next();
    co_await news;
  }
  if (!file) {
    // Finished without an answer (refused connection, time-out, broken before the headers).
    out.error = reply->error() != QNetworkReply::NoError ? reply->errorString() : QString("no answer");
    co_return out;
  }
  if (reply->error() != QNetworkReply::NoError) {
    file->cancelWriting();
    out.error = reply->errorString();
    co_return out;
  }
  if (expected && out.bytes != *expected) {
    file->cancelWriting();
    out.error = "received " + QString::number(out.bytes) + " of " + QString::number(*expected) + " bytes";
    co_return out;
  }
  if (!file->commit()) {
    out.error = file->errorString();
    co_return out;
  }
  out.kind = DownloadOutcome::done;
  co_return out;
}

}  // namespace

QCoro::Task<ContentImportResult> ContentImportService::importContent(
    ContentImportCancel cancel, QString destinationFolder, ContentFilenameMap names, ContentManifest manifest,
    std::function<void(const ContentImportProgress&)> onProgress, std::map<QString, bool> overwrite,
    QString serverAddress) {
  const std::vector<ContentManifestEntry> entries = manifest.downloadableFiles();
  ContentImportProgress progress;
  progress.totalFiles = static_cast<int>(entries.size());
  for (const auto& e : entries) progress.totalBytes += e.fileSize;
  auto report = [&progress, &onProgress]() {
    progress.fraction =
        progress.totalBytes < 1 ? 0.0 : static_cast<double>(progress.downloadedBytes) / progress.totalBytes;
    if (onProgress) onProgress(progress);
  };
  ContentImportResult result;
  auto cancelledResult = [&result]() {
    ContentImportResult r = result;
    r.pathMap.clear();
    r.cancelled = true;
    return r;
  };
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);  // the server is on this network
  const QDir dir(destinationFolder);
  for (const auto& entry : entries) {
    if (cancel.isCancelled()) co_return cancelledResult();
    auto named = names.find(entry.serverPath);
    const QString localName = named != names.end() ? named->second : localFileName(entry.filename);
    const QString localPath = dir.filePath(localName);
    progress.currentFile = localName;
    report();
    const int64_t bytesBefore = progress.downloadedBytes;
    if (localName.isEmpty()) {
      SyncLogPort::fileError(kCategory, "File download error",
                             {{"file", entry.filename}, {"error", QString("no usable file name")}});
      ++result.filesFailed;
      progress.downloadedBytes = bytesBefore + entry.fileSize;
      continue;
    }
    if (QFileInfo::exists(localPath)) {
      auto decision = overwrite.find(localName);
      if (decision == overwrite.end() || !decision->second) {
        ++result.filesSkipped;
        progress.downloadedBytes += entry.fileSize;
        result.pathMap[entry.serverPath] = localPath;
        continue;
      }
    }
    const QUrl url = contentUrl(serverAddress, port_, "/file", entry.serverPath);
    auto onChunk = [&progress, &report](int64_t n) {
      progress.downloadedBytes += n;
      report();
    };
    DownloadOutcome outcome = co_await downloadOne(nam, url, localPath, cancel, onChunk);
    switch (outcome.kind) {
      case DownloadOutcome::cancelled: co_return cancelledResult();
      case DownloadOutcome::refused:
        SyncLogPort::fileError(kCategory, "File download failed",
                               {{"file", localName}, {"statusCode", outcome.statusCode}});
        ++result.filesFailed;
        progress.downloadedBytes = bytesBefore + entry.fileSize;
        break;
      case DownloadOutcome::failed:
        SyncLogPort::fileError(kCategory, "File download error", {{"file", localName}, {"error", outcome.error}});
        ++result.filesFailed;
        progress.downloadedBytes = bytesBefore + entry.fileSize;
        break;
      case DownloadOutcome::done:
        result.pathMap[entry.serverPath] = localPath;
        SyncLogPort::fileInfo(kCategory, "Downloaded file", {{"file", localName}, {"bytes", v64(outcome.bytes)}});
        ++result.filesDownloaded;
        ++progress.completedFiles;
        break;
    }
  }
  for (const auto& web : manifest.webUrls()) result.pathMap[web.serverPath] = web.serverPath;
  progress.completedFiles = progress.totalFiles;
  progress.downloadedBytes = progress.totalBytes;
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
      if (item && isWebAddress(*item)) out[QString::fromStdString(item->path)] = QString::fromStdString(item->path);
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
    if (isWebAddress(*item)) {
      out.set(display, item);
      continue;
    }
    auto mapped = pathMap.find(QString::fromStdString(item->path));
    if (mapped != pathMap.end() && item->type != ContentType::webpage) {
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
    if (!item || item->type == ContentType::webpage) continue;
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
