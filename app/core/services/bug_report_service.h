// Bug reports for the maker's web service: system information, the most recent hourly logs
// packed into a ZIP archive of bounded size, the report document, and the multipart POST to the
// bug endpoint. When the service is not configured or cannot be reached the report and the
// archive are saved in "bug_reports" of the application-support folder so they can be sent by
// other means. A report
// never fails towards its caller: every outcome is a `BugReportResult`.
//
// The pure steps (log selection, the capped archive, the document, the OS text) are static and
// tested on their own; the surroundings (instance id, displays, settings, the log folder) come in
// through `BugReportEnvironment`.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/core/services/display_info.h"

class QNetworkAccessManager;

namespace qv {
class Clock;
}

namespace quorvel {

class DisplayService;
class FileLogService;
class PreferencesService;

enum class ReportType { bug, feedback, crash };
std::string reportTypeName(ReportType type);

struct ReportAttachment {
  std::string name;  // the file name as picked
  QByteArray bytes;
  std::string contentType;
  // {"name", "bytes_base64", "content_type"} in this order.
  nlohmann::ordered_json toJson() const;
};

// Why a report kept in the local reports folder could not be written there.
struct LocalSaveFailure {
  QString path;      // the folder or file that could not be written
  int error = 0;     // the system's error number, 0 when there is none
  std::string text;  // the system's words for it
  bool operator==(const LocalSaveFailure&) const = default;
};

// What became of a report. The texts the operator reads are the dialog's, from the catalogue:
// the result says only what happened.
struct BugReportResult {
  enum class Failure {
    none,           // sent; or (with success false) an outcome nobody described
    notPrepared,    // gathering the report failed before anything was sent (`detail`: why)
    notConfigured,  // the service's address or access key is not set: nothing was sent
    unreachable,    // no usable answer: no connection, no reply in time, or a reply that cannot be read
    serverStatus,   // the service answered with an HTTP error (`status`)
    refused,        // the service answered that it did not take the report (`detail`: its reason, if any)
  };
  bool success = false;
  Failure failure = Failure::none;
  std::string detail;
  int status = 0;
  // Not configured or unreachable: the report kept in the local reports folder, or why it is not.
  std::optional<QString> savedReport;
  std::optional<LocalSaveFailure> notSaved;

  static BugReportResult ok() { return of(Failure::none, true); }
  static BugReportResult notPrepared(std::string why) { return of(Failure::notPrepared, false, std::move(why)); }
  static BugReportResult serverStatus(int status) { return of(Failure::serverStatus, false, {}, status); }
  static BugReportResult refused(std::string reason = {}) { return of(Failure::refused, false, std::move(reason)); }
  static BugReportResult of(Failure failure, bool success, std::string detail = {}, int status = 0) {
    BugReportResult r;
    r.success = success;
    r.failure = failure;
    r.detail = std::move(detail);
    r.status = status;
    return r;
  }
  bool operator==(const BugReportResult&) const = default;
};

// One hourly log on disk: the local start of its hour and its path.
struct HourlyLogFile {
  QDateTime hourStart;
  QString path;
};

// One member of the log archive.
struct NamedBytes {
  QByteArray bytes;
  std::string name;
};

// What the report says and where it goes.
struct BugReportInput {
  std::optional<std::vector<ReportAttachment>> attachments;
  std::string description;
  std::optional<std::string> email;
  bool includeLogs = true;
  ReportType reportType = ReportType::bug;
  std::optional<std::string> stepsToReproduce;
  std::optional<std::string> summary;
};

struct BugReportEnvironment {
  std::string appVersion;  // as the application reports it ("0.5.0+1")
  std::function<std::string()> instanceId;
  std::function<std::vector<DisplayInfo>()> displays;
  std::function<std::string()> osVersion;
  std::function<std::string()> localeName;
  std::function<std::string()> videoBackend;
  std::function<std::string()> networkMode;
  // The file log's folder; none when there is none.
  std::function<std::optional<QString>()> logsDirectory;
  // Where reports that could not be sent are kept.
  std::function<QString()> localReportsFolder;
  int64_t responseLimitMs = 30'000;

  // The process's own: the settings store, the file log, the display service.
  static BugReportEnvironment process(PreferencesService& prefs, FileLogService& fileLog, DisplayService& displays,
                                      std::string appVersion);
};

class BugReportService {
 public:
  static constexpr int64_t kZipCapBytes = 9'437'184;  // 9 MiB
  static constexpr int kCrashLogCount = 48;
  static constexpr int kLogCount = 24;

  BugReportService(PreferencesService& prefs, qv::Clock& clock, BugReportEnvironment env);
  ~BugReportService();

  QCoro::Task<BugReportResult> submitReport(BugReportInput input);

  nlohmann::ordered_json collectSystemInfo();
  // The archive bytes, or none when there is nothing to send or packing failed.
  QCoro::Task<std::optional<QByteArray>> collectLogs(ReportType type);
  // The document as sent (keys in their fixed order).
  nlohmann::ordered_json buildDocument(const BugReportInput& input, const nlohmann::ordered_json& systemInfo);

  // Day folders "YYYY-MM-DD" (real dates) holding "H.log" for hours 0 to 23; other entries are
  // skipped. Throws when the folder cannot be listed.
  static std::vector<HourlyLogFile> enumerateLogFiles(const QString& folder);
  static std::vector<HourlyLogFile> selectMostRecentLogs(std::vector<HourlyLogFile> files, int count);
  // Crash files (smallest first) then the first n log members, n shrinking from the oldest end
  // (crash files go, largest first, once n is below 3) until the encoded archive fits the cap;
  // none when nothing fits or encoding fails. Members are stamped with `stampMs`.
  static std::optional<QByteArray> buildCappedZip(const std::vector<NamedBytes>& logs,
                                                  const std::vector<NamedBytes>& crashFiles, int64_t stampMs,
                                                  int64_t capBytes = kZipCapBytes);
  // "Windows 10 … Build 22631" reads "Windows 11 …"; every other text is left as it is.
  static std::string _getWindowsVersion(const std::string& osText);
  // 2024-05-01T14:03:07.123 in local time.
  static std::string isoLocalTime(int64_t wallMs);

  // Throws SupportEndpointNotConfigured without an address or an access key, and on a transport
  // failure (time-out, no connection, unreadable 200 reply).
  QCoro::Task<BugReportResult> _submitToServer(const nlohmann::ordered_json& document,
                                               std::optional<QByteArray> archive);
  // Writes the report (and the archive) into the local reports folder, each file whole and the
  // two together or neither, and answers the report's path. Never throws: a failure becomes a
  // console line, and is answered.
  std::variant<QString, LocalSaveFailure> _saveReportLocally(const nlohmann::ordered_json& document,
                                                             const std::optional<QByteArray>& archive);
  // There are no operating-system crash reports this program may gather on Linux.
  std::vector<NamedBytes> _collectOsCrashReports() { return {}; }

 private:
  PreferencesService& prefs_;
  qv::Clock& clock_;
  BugReportEnvironment env_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace quorvel
