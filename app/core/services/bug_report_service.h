// Bug reports for the maker's web service: system information, the most recent hourly logs
// packed into a ZIP archive of bounded size, the report document, and the multipart POST to the
// bug endpoint. When the server cannot be reached the report and the archive are saved in
// "bug_reports" of the application-support folder so they can be sent by other means. A report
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

struct BugReportResult {
  bool success = false;
  std::optional<std::string> error;  // only when not successful
  static BugReportResult ok() { return {true, std::nullopt}; }
  static BugReportResult failure(std::string why) { return {false, std::move(why)}; }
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
  static constexpr const char* kUnreachable = "Could not reach server. Report saved locally for manual submission.";
  // Followed by why the local copy could not be written.
  static constexpr const char* kUnreachableNotSaved = "Could not reach server, and the report could not be saved: ";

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

  // Throws on a transport failure (time-out, no connection, unreadable 200 reply, no endpoint).
  QCoro::Task<BugReportResult> _submitToServer(const nlohmann::ordered_json& document,
                                               std::optional<QByteArray> archive);
  // Writes the report (and the archive) into the local reports folder, each file whole. Never
  // throws: a failure becomes a console line, and is answered (none when both were written).
  std::optional<std::string> _saveReportLocally(const nlohmann::ordered_json& document,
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
