/*
 * Turns a user's problem report into a JSON document, optionally with a ZIP of recent logs and OS
 * crash files, and posts both to the support server. submitReport() drives the steps in order:
 * system info, logs, document, server, and a local copy when the post ends in an exception.
 * BugReportEnvironment supplies the machine's facts as callbacks, so the steps themselves read no
 * platform state directly. Reading and compressing logs runs on a file thread with its own copies
 * of the data; its console lines come back with the ZIP and are logged after the wait.
 */
#include "app/core/services/bug_report_service.h"

#include "app/core/utils/file_threads.h"

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtGlobal>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkRequest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include <qcoro/qcorofuture.h>
#include <zip.h>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/support_endpoint.h"
#include "app/core/utils/bounded_json.h"
#include "app/core/utils/error_text.h"
#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

std::string reportTypeName(ReportType type) {
  switch (type) {
    case ReportType::bug: return "bug";
    case ReportType::feedback: return "feedback";
    case ReportType::crash: return "crash";
  }
  // Reached only by a value outside the enumerators, which is then reported as a bug.
  return "bug";
}

Json ReportAttachment::toJson() const {
  Json j = Json::object();
  j["name"] = name;
  // JSON strings cannot carry raw bytes, so the content goes in as base64, which makes it a third
  // larger: 300 bytes become 400 characters.
  j["bytes_base64"] = bytes.toBase64().toStdString();
  j["content_type"] = contentType;
  return j;
}

// The callbacks keep references to `prefs`, `fileLog` and `displays`, so all three must outlive
// the environment and every copy of it. Each callback reads its value when it is called, so a
// report shows the settings and screens of that moment and not those at construction.
BugReportEnvironment BugReportEnvironment::process(PreferencesService& prefs, FileLogService& fileLog,
                                                   DisplayService& displays, std::string appVersion) {
  BugReportEnvironment env;
  env.appVersion = std::move(appVersion);
  env.instanceId = [&prefs]() { return PlatformUtils(prefs).getInstanceUuid(); };
  env.displays = [&displays]() { return displays.displays(); };
  env.osVersion = platformOsVersion;
  env.localeName = platformLocaleName;
  env.videoBackend = [&prefs]() { return LocalPreferences(prefs).videoPlayerBackendString(); };
  env.networkMode = [&prefs]() { return DevicePreferences(prefs).networkSyncMode(); };
  env.logsDirectory = [&fileLog]() { return fileLog.logsDirectoryPath(); };
  env.localReportsFolder = []() { return qv::paths::dataDir() + "/bug_reports"; };
  return env;
}

// The network manager is a QObject tied to the thread that creates it, so the service has to be
// constructed on the thread that later submits reports.
BugReportService::BugReportService(PreferencesService& prefs, qv::Clock& clock, BugReportEnvironment env)
    : prefs_(prefs), clock_(clock), env_(std::move(env)), network_(std::make_unique<QNetworkAccessManager>()) {}

BugReportService::~BugReportService() = default;

// ---- pure steps ----

std::string BugReportService::isoLocalTime(int64_t wallMs) {
  // Local time with milliseconds and no zone suffix: 0 gives 1970-01-01T01:00:00.000 on a machine
  // one hour ahead of UTC. The text alone therefore does not tell the offset.
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

// Windows 11 can still call itself "Windows 10", so the build number decides: "Windows 10 Build
// 22631" becomes "Windows 11 Build 22631", while build 19045 stays as it is. Text without "Build "
// and digits, or without "Windows 10", comes back unchanged, which covers other systems.
std::string BugReportService::_getWindowsVersion(const std::string& osText) {
  static const std::regex build("Build (\\d+)");
  std::smatch m;
  if (!std::regex_search(osText, m, build)) return osText;
  const std::string digits = m[1].str();
  // More digits than any build number has is above 21999 too.
  const bool eleven = digits.size() > 9 || std::stoll(digits) > 21999;
  const size_t at = osText.find("Windows 10");
  if (!eleven || at == std::string::npos) return osText;
  std::string out = osText;
  out.replace(at, 10, "Windows 11");
  return out;
}

namespace {

// ASCII digits only, and false for an empty string. Callers need both before std::stoi, which
// throws on text without a number; they limit the length themselves to keep the value in range.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2024-05-01" as a real calendar date.
std::optional<QDate> dayFolderDate(const std::string& name) {
  // Splits at every dash and keeps empty pieces, so "2024-05-" yields "2024", "05" and "", and the
  // digit check below rejects the last one.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  // Six digits at most keep std::stoi within int. Zero padding is not required, so "2024-5-1"
  // passes too.
  for (const auto& p : parts)
    if (!allDigits(p) || p.size() > 6) return std::nullopt;
  const QDate date(std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2]));
  // QDate knows the month lengths: "2024-02-30" has three good numbers but is no date, and its
  // folder is skipped.
  if (!date.isValid()) return std::nullopt;
  return date;
}

// One ZIP in memory (deflate, stamped with `stamp`); none when libzip fails.
std::optional<QByteArray> encodeZip(const std::vector<const NamedBytes*>& members, time_t stamp) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return std::nullopt;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open the archive owns it.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return std::nullopt;
  }
  // Closing or discarding the archive releases its reference to the source. This extra one keeps
  // the buffer alive past that, and every way out below must free it exactly once.
  zip_source_keep(buffer);  // the bytes are read back after closing
  bool ok = true;
  for (const NamedBytes* m : members) {
    // The final 0 tells libzip not to free the data. It is not copied either: libzip reads it when
    // zip_close() compresses, so the members must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, m->bytes.constData(), zip_uint64_t(m->bytes.size()), 0);
    if (!data) {
      ok = false;
      break;
    }
    const zip_int64_t index = zip_file_add(archive, m->name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over `data` only when the add succeeds, so a failed add must free it
      // here. A name already in the archive is such a failure and costs the whole ZIP, so member
      // names have to be unique.
      zip_source_free(data);
      ok = false;
      break;
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive, zip_uint64_t(index), stamp, 0) != 0) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    // Discarding drops the archive with the member sources it took over; the second call releases
    // the reference kept on the buffer.
    zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close() leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }
  std::optional<QByteArray> out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The buffer now holds the finished ZIP. It is opened again as a plain source and read in one
  // go; an unknown size or a short read leaves `out` empty, so a truncated archive is never handed
  // on.
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    if (zip_source_read(buffer, bytes.data(), st.size) == zip_int64_t(st.size)) out = std::move(bytes);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

constexpr int64_t kEndRecordBytes = 22;  // the end-of-central-directory record without a comment

}  // namespace

// Finds files such as 2024-05-01/07.log, one per hour, in no particular order;
// selectMostRecentLogs() sorts them. A folder that cannot be listed makes the iterator throw,
// which readAndPack() catches.
std::vector<HourlyLogFile> BugReportService::enumerateLogFiles(const QString& folder) {
  namespace fs = std::filesystem;
  std::vector<HourlyLogFile> out;
  const fs::path root(folder.toStdString());
  for (const fs::directory_entry& day : fs::directory_iterator(root)) {
    if (!day.is_directory()) continue;
    const std::optional<QDate> date = dayFolderDate(day.path().filename().string());
    if (!date) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(day.path())) {
      // A link could point at a file outside the logs folder, so links are left out.
      if (!file.is_regular_file() || file.is_symlink()) continue;
      const std::string name = file.path().filename().string();
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
      const std::string stem = name.substr(0, name.size() - 4);
      // "07" and "7" both pass. "07-native" does not: readAndPack() adds that file next to its
      // hour's log, so it takes no place in the count.
      if (!allDigits(stem) || stem.size() > 2) continue;
      const int hour = std::stoi(stem);
      // Two digits reach 99, but QTime is valid only up to hour 23.
      if (hour > 23) continue;
      out.push_back({QDateTime(*date, QTime(hour, 0)), QString::fromStdString(file.path().string())});
    }
  }
  return out;
}

std::vector<HourlyLogFile> BugReportService::selectMostRecentLogs(std::vector<HourlyLogFile> files, int count) {
  // Newest first, which buildCappedZip() relies on when it drops logs from the end. With hours 7,
  // 9 and 8 and a count of 2, the result is 9 and 8. A negative count keeps everything.
  std::stable_sort(files.begin(), files.end(),
                   [](const HourlyLogFile& a, const HourlyLogFile& b) { return a.hourStart > b.hourStart; });
  if (count >= 0 && files.size() > size_t(count)) files.resize(size_t(count));
  return files;
}

std::optional<QByteArray> BugReportService::buildCappedZip(const std::vector<NamedBytes>& logs,
                                                           const std::vector<NamedBytes>& crashFiles, int64_t stampMs,
                                                           int64_t capBytes) {
  // Pointers spare copying the contents and also serve as keys of `share`, so both input vectors
  // must stay untouched until this returns. Sorting by size puts the largest crash file last,
  // where pop_back() takes it first.
  std::vector<const NamedBytes*> crash;
  for (const NamedBytes& c : crashFiles) crash.push_back(&c);
  std::stable_sort(crash.begin(), crash.end(),
                   [](const NamedBytes* a, const NamedBytes* b) { return a->bytes.size() < b->bytes.size(); });
  const time_t stamp = time_t(stampMs / 1000);

  // Each member adds the same number of bytes to every archive it is in (its headers and its
  // compressed data), so an attempt whose members alone exceed the cap is skipped without
  // encoding it; the attempts that are encoded are the ones the shrinking would reach anyway.
  std::map<const NamedBytes*, int64_t> share;
  // Packs a member alone and subtracts the end record: a ZIP of 1022 bytes gives a share of 1000.
  // Two such members are then estimated at 22 + 1000 + 1000 = 2022 bytes. Each share is computed
  // once and reused in later rounds.
  auto shareOf = [&share, stamp](const NamedBytes* m) -> std::optional<int64_t> {
    if (auto it = share.find(m); it != share.end()) return it->second;
    std::optional<QByteArray> alone = encodeZip({m}, stamp);
    if (!alone) return std::nullopt;
    return share[m] = int64_t(alone->size()) - kEndRecordBytes;
  };

  // Every round that does not fit drops one member, so the loop ends. With 4 logs and 2 crash
  // files the attempts hold 4+2, 3+2, 2+2, 2+1, 2+0 and 1+0 members; when even the last log is too
  // large, nothing is left and the answer is none.
  size_t n = logs.size();
  while (true) {
    std::vector<const NamedBytes*> members = crash;
    for (size_t i = 0; i < n; ++i) members.push_back(&logs[i]);
    if (members.empty()) return std::nullopt;
    int64_t estimate = kEndRecordBytes;
    bool encodable = true;
    for (const NamedBytes* m : members) {
      const std::optional<int64_t> s = shareOf(m);
      if (!s) {
        encodable = false;
        break;
      }
      estimate += *s;
    }
    if (!encodable) return std::nullopt;
    if (estimate <= capBytes) {
      std::optional<QByteArray> zip = encodeZip(members, stamp);
      if (!zip) return std::nullopt;
      // The estimate only decides whether encoding is worth it; the real size decides whether the
      // ZIP is accepted.
      if (zip->size() <= capBytes) return zip;
    }
    // The order sets what matters most: the oldest logs go first while more than two remain, then
    // the crash files from the largest down, and the two newest entries last. A native log counts
    // as an entry of its own here.
    if (n >= 3) {
      --n;
    } else if (!crash.empty()) {
      crash.pop_back();
    } else if (n >= 1) {
      --n;
    } else {
      return std::nullopt;
    }
  }
}

// ---- report ----

Json BugReportService::collectSystemInfo() {
  // The JSON type keeps insertion order, so the fields appear in the document in the order they
  // are set here. A callback that throws ends the whole report as not prepared, in submitReport().
  Json info = Json::object();
  info["instanceId"] = env_.instanceId();
  info["appVersion"] = buildVersionText(env_.appVersion);
  info["appChannel"] = "stable";
  info["platform"] = kPlatformWord;
  info["osVersion"] = _getWindowsVersion(env_.osVersion());
  info["qtVersion"] = std::string(qVersion());
  info["localeName"] = env_.localeName();
  // Asked once, so the count and the list below describe the same set of screens.
  const std::vector<DisplayInfo> displays = env_.displays();
  info["numberOfDisplays"] = displays.size();
  info["videoBackend"] = env_.videoBackend();
  info["networkMode"] = env_.networkMode();
  info["timestamp"] = isoLocalTime(clock_.wallNowMs());
  Json list = Json::array();
  for (size_t i = 0; i < displays.size(); ++i) {
    Json d = Json::object();
    d["index"] = i;
    d["name"] = displays[i].name;
    d["width"] = displays[i].width();
    d["height"] = displays[i].height();
    d["isPrimary"] = displays[i].isPrimary;
    list.push_back(std::move(d));
  }
  info["displays"] = std::move(list);
  return info;
}

Json BugReportService::buildDocument(const BugReportInput& input, const Json& systemInfo) {
  Json doc = Json::object();
  doc["schemaVersion"] = 2;
  doc["reportType"] = reportTypeName(input.reportType);
  doc["description"] = input.description;
  // The email field is always present, as null when none was given, whereas the optional fields
  // below are left out when missing or empty.
  doc["email"] = input.email ? Json(*input.email) : Json(nullptr);
  doc["systemInfo"] = systemInfo;
  // Read from the clock again: collecting logs lies between this and the system info's timestamp,
  // so the two can differ.
  doc["submittedAt"] = isoLocalTime(clock_.wallNowMs());
  if (input.summary && !input.summary->empty()) doc["summary"] = *input.summary;
  if (input.stepsToReproduce && !input.stepsToReproduce->empty()) doc["stepsToReproduce"] = *input.stepsToReproduce;
  if (input.attachments && !input.attachments->empty()) {
    Json list = Json::array();
    for (const ReportAttachment& a : *input.attachments) list.push_back(a.toJson());
    doc["attachments"] = std::move(list);
  }
  return doc;
}

namespace {

// The outcome of one packing run. Without a ZIP, the lines still say why there is none.
struct PackedLogs {
  std::optional<QByteArray> zip;
  std::vector<std::string> lines;  // console lines, written on the event loop's thread
};

// Reading the selected logs and packing them runs off the event loop: hours of verbose logging
// are megabytes to read and compress.
PackedLogs readAndPack(std::optional<QString> folder, int count, std::vector<NamedBytes> crashFiles, int64_t stampMs) {
  PackedLogs out;
  try {
    std::vector<NamedBytes> members;
    // A missing folder is no failure: the crash files alone can still make an archive.
    if (!folder || !QFileInfo(*folder).isDir()) {
      out.lines.push_back("BugReportService: Log folder unavailable; collecting OS crash reports only");
    } else {
      const QDir root(*folder);
      const std::vector<HourlyLogFile> selected =
          BugReportService::selectMostRecentLogs(BugReportService::enumerateLogFiles(*folder), count);
      for (const HourlyLogFile& log : selected) {
        QFile file(log.path);
        if (!file.open(QIODevice::ReadOnly)) {
          out.lines.push_back("BugReportService: Failed to read log file " + log.path.toStdString() + ": " +
                              file.errorString().toStdString());
          // Skips the hour's native log as well, since that is looked up only after its main log
          // was read.
          continue;
        }
        // Names inside the ZIP are relative to the logs folder, as in 2024-05-01/07.log. This
        // keeps equal hours of different days apart and leaves the user's folder path out of the
        // member names.
        members.push_back({file.readAll(), root.relativeFilePath(log.path).toStdString()});
        const QFileInfo info(log.path);
        // For 07.log this is 07-native.log in the same day folder. Many hours may have none, so
        // its absence is passed over without a console line.
        const QString companion = info.dir().filePath(info.completeBaseName() + "-native.log");
        if (!QFileInfo::exists(companion)) continue;
        QFile native(companion);
        if (!native.open(QIODevice::ReadOnly)) {
          out.lines.push_back("BugReportService: Failed to read native log " + companion.toStdString() + ": " +
                              native.errorString().toStdString());
          continue;
        }
        members.push_back({native.readAll(), root.relativeFilePath(companion).toStdString()});
      }
    }
    if (members.empty() && crashFiles.empty()) {
      out.lines.push_back("BugReportService: No log files or OS crash reports found");
      return out;
    }
    out.zip = BugReportService::buildCappedZip(members, crashFiles, stampMs);
    if (!out.zip) {
      out.lines.push_back("BugReportService: Failed to encode zip archive");
      return out;
    }
    out.lines.push_back("BugReportService: Selected " + std::to_string(members.size()) + " log file(s) and " +
                        std::to_string(crashFiles.size()) + " OS crash file(s); final zip " +
                        std::to_string(out.zip->size()) + " bytes (trimmed to fit if over cap)");
  } catch (...) {
    // Whatever was packed is dropped, so an error yields a line and no archive, and nothing is
    // thrown across the thread.
    out.zip.reset();
    out.lines.push_back("BugReportService: Error collecting logs: " + errorText(std::current_exception()));
  }
  return out;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> BugReportService::collectLogs(ReportType type) {
  // This counts hourly logs; native logs come on top of it.
  const int count = type == ReportType::crash ? kCrashLogCount : kLogCount;
  std::optional<QString> folder;
  try {
    folder = env_.logsDirectory();
  } catch (...) {
    qv::Log::console("BugReportService: Error collecting logs: " + errorText(std::current_exception()));
    // A callback that throws ends the collection without crash files too, unlike one that answers
    // no folder, where packing goes on with the crash files alone.
    co_return std::nullopt;
  }
  std::vector<NamedBytes> crashFiles = _collectOsCrashReports();
  // On a file thread: a logs folder on a network share that stalls holds that thread, never the
  // window nor the program's end.
  const int64_t stampMs = clock_.wallNowMs();
  // The job captures copies and not `this`, so it touches no member of the service from the other
  // thread. It ignores its path argument and uses the captured `folder`, because value_or() below
  // turns "no folder" into an empty string.
  std::function<PackedLogs(const QString&)> pack = [folder, count, crashFiles = std::move(crashFiles),
                                                    stampMs](const QString&) {
    return readAndPack(folder, count, crashFiles, stampMs);
  };
  QCoro::Task<PackedLogs> work = onFileThread<PackedLogs>(folder.value_or(QString()), std::move(pack));
  PackedLogs packed = co_await std::move(work);
  for (const std::string& line : packed.lines) qv::Log::console(line);
  std::optional<QByteArray> zip = packed.zip;
  co_return zip;
}

// `document` is a reference held across the wait, so the caller must keep it alive until the task
// ends; submitReport() does so by awaiting the task with the document in its own frame. An answer
// from the server becomes a result, while an exception makes submitReport() save the report
// locally.
QCoro::Task<BugReportResult> BugReportService::_submitToServer(const Json& document,
                                                               std::optional<QByteArray> archive) {
  const QUrl url = supportEndpointUrl(prefs_, QStringLiteral("/bugs"));
  const std::optional<std::string> key = bugReportApiKey(prefs_);
  // Checked before any request is built. submitReport() tells this exception type apart from the
  // others and reports it as not configured, not as unreachable.
  if (!key) throw SupportEndpointNotConfigured("The bug report access key is not configured");

  auto* parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart report;
  report.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"report\""));
  report.setBody(QByteArray::fromStdString(document.dump()));
  parts->append(report);
  if (archive) {
    QHttpPart logs;
    logs.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"logs\"; filename=\"logs.zip\""));
    logs.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    logs.setBody(*archive);
    parts->append(logs);
  }
  QNetworkRequest request(url);
  request.setRawHeader("X-API-Key", QByteArray::fromStdString(*key));
  HttpReply reply = co_await httpPostMultipart(*network_, clock_, request, parts, env_.responseLimitMs);
  qv::Log::console("BugReportService: Server response: " + std::to_string(reply.status));

  // Any other status is still an answer, so it is returned and not thrown, and no local copy is
  // made.
  if (reply.status != 200) co_return BugReportResult::serverStatus(reply.status);
  const Json body = parseBoundedJson(decodeHttpBody(reply));
  if (!body.is_object()) throw std::runtime_error("Invalid server reply: expected an object");
  // Both fields may be absent or null, but another type means the reply is not in the expected
  // form. Throwing then keeps a local copy, though the status was 200.
  for (const char* field : {"reportId", "error"}) {
    auto it = body.find(field);
    if (it != body.end() && !it->is_null() && !it->is_string())
      throw std::runtime_error(std::string("Invalid server reply: '") + field + "' must be a string");
  }
  auto success = body.find("success");
  // Only a real boolean true counts as accepted; a missing field or the string "true" falls
  // through to a refusal, with the server's error text when there is one.
  if (success != body.end() && success->is_boolean() && success->get<bool>()) co_return BugReportResult::ok();
  auto error = body.find("error");
  if (error != body.end() && error->is_string()) co_return BugReportResult::refused(error->get<std::string>());
  co_return BugReportResult::refused();
}

std::variant<QString, LocalSaveFailure> BugReportService::_saveReportLocally(const Json& document,
                                                                             const std::optional<QByteArray>& archive) {
  QString folder;
  try {
    folder = env_.localReportsFolder();
    if (!QDir().mkpath(folder)) {
      const int error = errno;
      const std::string text = error ? std::strerror(error) : "cannot create the folder";
      qv::Log::console("BugReportService: Error saving report locally: cannot create " + folder.toStdString() + ": " +
                       text);
      return LocalSaveFailure{folder, error, text};
    }
    QString stamp = QString::fromStdString(isoLocalTime(clock_.wallNowMs()));
    // Colons are not allowed in Windows file names, so 2024-05-01T07:30:00.123 becomes
    // 2024-05-01T07-30-00.123. The report and its logs share this stamp, which ties the two files
    // together.
    stamp.replace(':', '-');
    const QString reportPath = QDir(folder).filePath("report_" + stamp + ".json");
    std::optional<LocalSaveFailure> failed;
    // Records the path and error of the step that failed, for the result below, and answers
    // whether the write succeeded.
    auto write = [&failed](const QString& path, const QByteArray& bytes) {
      if (auto f = qv::writeWholeFile(path, bytes)) failed = LocalSaveFailure{path, f->error, f->text};
      return !failed;
    };
    // A report is kept whole or not at all: its logs go first, and go again when the report
    // itself cannot follow them.
    const QString logsPath = QDir(folder).filePath("logs_" + stamp + ".zip");
    const bool logsWritten = archive && write(logsPath, *archive);
    // The order of the conditions matters: the report is tried only without an archive or after
    // its logs were written, and the logs are removed only when they were written and the report
    // then failed.
    if ((!archive || logsWritten) && !write(reportPath, QByteArray::fromStdString(document.dump())) && logsWritten)
      QFile::remove(logsPath);
    if (failed) {
      qv::Log::console("BugReportService: Error saving report locally: " + failed->path.toStdString() + ": " +
                       failed->text);
      return *failed;
    }
    qv::Log::console("BugReportService: Report saved to " + reportPath.toStdString());
    if (archive) qv::Log::console("BugReportService: Logs saved to " + logsPath.toStdString());
    return reportPath;
  } catch (...) {
    const std::string why = errorText(std::current_exception());
    qv::Log::console("BugReportService: Error saving report locally: " + why);
    // No errno belongs to an exception, so the error is 0 and the text carries the reason.
    // `folder` is still empty if the callback itself threw.
    return LocalSaveFailure{folder, 0, why};
  }
}

// `input` is taken by value so that it lives in the coroutine's frame across the waits. The
// service must outlive the task as well, since its members are used after each of them.
QCoro::Task<BugReportResult> BugReportService::submitReport(BugReportInput input) {
  Json document;
  std::optional<QByteArray> archive;
  try {
    const Json systemInfo = collectSystemInfo();
    qv::Log::console("BugReportService: System info collected");
    if (input.includeLogs) {
      // No archive is not an error: the report then goes out without logs.
      archive = co_await collectLogs(input.reportType);
      qv::Log::console("BugReportService: Logs collected: " + std::to_string(archive ? archive->size() : 0) + " bytes");
    }
    document = buildDocument(input, systemInfo);
    qv::Log::console("BugReportService: Report data prepared (type: " + reportTypeName(input.reportType) + ")");
  } catch (...) {
    const std::string why = errorText(std::current_exception());
    qv::Log::console("BugReportService: Error submitting report: " + why);
    // Without a complete document there is nothing to send or keep, so this path ends before both
    // the server and the local save.
    co_return BugReportResult::notPrepared(why);
  }
  BugReportResult kept;
  try {
    // The archive is passed as a copy, which shares its bytes, so it is still here for the local
    // save if sending fails. Any result returned, a refusal included, ends the report without a
    // local copy.
    BugReportResult result = co_await _submitToServer(document, archive);
    co_return result;
  } catch (const SupportEndpointNotConfigured& e) {
    qv::Log::console(std::string("BugReportService: Not sent: ") + e.what());
    kept.failure = BugReportResult::Failure::notConfigured;
  } catch (...) {
    qv::Log::console("BugReportService: Server submission failed: " + errorText(std::current_exception()));
    kept.failure = BugReportResult::Failure::unreachable;
  }
  // Reached only after one of the two handlers above has set the failure. The result then also
  // carries either the saved report's path or the reason it could not be saved.
  std::variant<QString, LocalSaveFailure> saved = _saveReportLocally(document, archive);
  if (auto* path = std::get_if<QString>(&saved))
    kept.savedReport = *path;
  else
    kept.notSaved = std::get<LocalSaveFailure>(saved);
  co_return kept;
}

}  // namespace quorvel
