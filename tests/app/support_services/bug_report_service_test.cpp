// The bug report service: log selection, the capped archive, the report document, and the POST
// read back by a real server on 127.0.0.1 (fields, key header, archive members, status
// handling), with the local save when the server cannot be reached.
#include "app/core/services/bug_report_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <cerrno>
#include <utility>

#include <zip.h>

#include "app/core/utils/platform_utils.h"
#include "app/core/widgets/display_text.h"
#include "app/features/dialogs/bug_report_dialog.h"
#include "app/features/dialogs/bug_report_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "support/stalled_share.h"
#include "support_test_support.h"
#include "test_http_server.h"

using namespace quorvel;
using namespace qvtest;
using Json = nlohmann::ordered_json;

namespace {

using Members = std::vector<std::pair<std::string, QByteArray>>;

// The members of a ZIP archive in their stored order.
Members unzip(const QByteArray& zip) {
  Members out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The bytes remain with the caller's array, which has
  // to live until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
  zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A source passes to the archive only when opening succeeds. After a failed open it is still
    // ours to free.
    if (src) zip_source_free(src);
    // Marks the test as failed but lets it go on with an empty list, since a function that returns
    // a value cannot use ASSERT.
    ADD_FAILURE() << "not a ZIP archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, zip_uint64_t(i), 0, &st);
    // Sized by the uncompressed length from the directory entry, so one read can fetch the whole
    // member.
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    // The name is copied into a string here because st.name points into the archive, which is
    // closed before the list is returned.
    out.emplace_back(st.name, bytes);
  }
  zip_close(archive);
  return out;
}

// Keeps the order of the archive, so comparing the names also checks which member comes first.
std::vector<std::string> namesOf(const Members& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.first);
  return names;
}

// Fills the array in steps of four bytes, so a length has to be a multiple of four for every byte
// to be set. The sizes used here, 10'000, 8'000, 2'000 and 1 << 20, all are.
QByteArray randomBytes(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  auto* g = QRandomGenerator::global();
  for (qsizetype i = 0; i + 4 <= n; i += 4) {
    const quint32 v = g->generate();
    memcpy(b.data() + i, &v, 4);
  }
  return b;
}

// Creates the parent folders first, so tests can name files in day folders that do not exist yet.
// A failed ASSERT leaves only this helper: the test is marked as failed but carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(BugReportRules, HourlyLogsAreFoundByTheirFolderAndFileNames) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // 30 hourly logs over two days, and entries that are not hourly logs.
  for (int h = 0; h < 24; ++h) writeFile(root + QString("/2024-05-01/%1.log").arg(h), "x");
  // These hours are padded to two digits while those of the first day are not. Both "5.log" and
  // "05.log" have to count as hourly logs.
  for (int h = 0; h < 6; ++h) writeFile(root + QString("/2024-05-02/%1.log").arg(h, 2, 10, QChar('0')), "x");
  // Each name misses the pattern in its own way: a thirteenth month, 30 February, hour 24, no
  // number, a suffix, another ending, a folder that is no date, a date without a day, and no day
  // folder at all.
  for (const char* other :
       {"/2024-13-01/1.log", "/2024-02-30/1.log", "/2024-05-02/24.log", "/2024-05-02/x.log",
        "/2024-05-02/14-native.log", "/2024-05-02/7.txt", "/notes/1.log", "/2024-05/1.log", "/3.log"})
    writeFile(root + other, "x");
  // The name fits the pattern, so only a check that the entry is a file keeps it out.
  QDir().mkpath(root + "/2024-05-02/9.log");  // a folder, not a file

  const std::vector<HourlyLogFile> found = BugReportService::enumerateLogFiles(root);
  EXPECT_EQ(found.size(), 30u);
  const std::vector<HourlyLogFile> recent = BugReportService::selectMostRecentLogs(found, BugReportService::kLogCount);
  ASSERT_EQ(recent.size(), 24u);
  // Newest first. The second day gives its six hours, 05 down to 00, and the other 18 of the 24
  // come from the first day, 23 down to 06. That is why the last entry is six o'clock.
  EXPECT_EQ(recent.front().hourStart, QDateTime(QDate(2024, 5, 2), QTime(5, 0)));
  EXPECT_EQ(QFileInfo(recent.front().path).fileName(), "05.log");
  EXPECT_EQ(recent.back().hourStart, QDateTime(QDate(2024, 5, 1), QTime(6, 0)));
  // Strictly falling, so no hour may appear twice.
  for (size_t i = 1; i < recent.size(); ++i) EXPECT_GT(recent[i - 1].hourStart, recent[i].hourStart);
  // The limit for crash reports is higher: all 30 logs pass it.
  EXPECT_EQ(BugReportService::selectMostRecentLogs(found, BugReportService::kCrashLogCount).size(), 30u);

  // A folder that is not there is an error for the caller to handle, not an empty list.
  EXPECT_THROW(BugReportService::enumerateLogFiles(root + "/missing"), std::exception);
}

TEST(BugReportRules, ArchiveShrinksFromTheOldestLogsThenTheLargestCrashFiles) {
  // Random bytes do not compress: each member takes its own size in the archive.
  std::vector<NamedBytes> logs;
  // L0 stands for the newest log: the list goes in newest first, and shrinking takes from its end.
  for (int i = 0; i < 5; ++i) logs.push_back({randomBytes(10'000), "L" + std::to_string(i)});
  // Given larger first, while the archive is expected to list the smaller one first. The order
  // inside therefore comes from the size and not from the input.
  const std::vector<NamedBytes> crash = {{randomBytes(8'000), "C8"}, {randomBytes(2'000), "C2"}};

  // An empty member list stands for no archive at all.
  struct Case {
    int64_t cap;
    std::vector<std::string> members;
  };
  // The sizes decide each case. Together the members take 60'000 bytes. Under 35'000, three logs
  // and both crash files make 40'000, so a third log must go, leaving 30'000. Under 25'000,
  // dropping C8 leaves 22'000. Under 15'000, dropping C2 still leaves 20'000, so L1 goes too and
  // 10'000 remain.
  const Case cases[] = {
      {100'000, {"C2", "C8", "L0", "L1", "L2", "L3", "L4"}},
      {35'000, {"C2", "C8", "L0", "L1"}},  // logs down to two, crash files kept
      {25'000, {"C2", "L0", "L1"}},        // then the largest crash file goes
      {15'000, {"L0"}},                    // then the smaller one, then the older log
      {5'000, {}},                         // not even the newest log fits: no archive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    const std::optional<QByteArray> zip = BugReportService::buildCappedZip(logs, crash, 1'714'572'187'000, c.cap);
    if (c.members.empty()) {
      EXPECT_FALSE(zip);
      continue;
    }
    ASSERT_TRUE(zip);
    // The cap applies to the finished archive with its headers, not to the sum of its members.
    EXPECT_LE(zip->size(), c.cap);
    const Members members = unzip(*zip);
    EXPECT_EQ(namesOf(members), c.members);
    // Finds the source again from the member name: "L3" is logs[3], and the two crash files go by
    // their full name. This shows that a member was kept whole and not cut to fit.
    for (const auto& [name, bytes] : members) {
      const auto& source =
          name[0] == 'L' ? logs[size_t(name[1] - '0')].bytes : (name == "C8" ? crash[0] : crash[1]).bytes;
      EXPECT_EQ(bytes, source) << name;
    }
  }
  // With nothing to pack there is no archive, rather than an empty one.
  EXPECT_FALSE(BugReportService::buildCappedZip({}, {}, 0));
}

TEST(BugReportRules, WindowsTenWithABuildAboveTwentyOneThousandNineHundredNinetyNineReadsEleven) {
  // Build 22631 lies above 21999, so the product name changes to 11; the version number 10.0
  // behind it stays as it is. Build 19045 below leaves the text untouched.
  EXPECT_EQ(BugReportService::_getWindowsVersion("\"Windows 10 Pro\" 10.0 (Build 22631)"),
            "\"Windows 11 Pro\" 10.0 (Build 22631)");
  EXPECT_EQ(BugReportService::_getWindowsVersion("\"Windows 10 Pro\" 10.0 (Build 19045)"),
            "\"Windows 10 Pro\" 10.0 (Build 19045)");
  // A text from another system has to pass through unchanged.
  EXPECT_EQ(BugReportService::_getWindowsVersion("Debian GNU/Linux 12 (bookworm)"), "Debian GNU/Linux 12 (bookworm)");
  // The time is built as local time and read back as local time, so the expected text is the same
  // in every time zone. It carries padded fields, three digits of milliseconds and no zone.
  EXPECT_EQ(BugReportService::isoLocalTime(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 7, 123)).toMSecsSinceEpoch()),
            "2024-05-01T14:03:07.123");
}

// ---- the report and the bug endpoint on 127.0.0.1 ----

class BugReportEndpointTest : public SupportServiceTest {
 protected:
  void SetUp() override {
    // Comes first because the settings and the root folder used below belong to the base fixture.
    SupportServiceTest::SetUp();
    setBase(server.base() + "/api");
    prefs().setString(prefkeys::kBugReportApiKey, "key-42");
    logsDir = root() + "/logs";
    reportsDir = root() + "/data/bug_reports";
    // The reply for tests that do not set their own: the report is accepted.
    server.answerJson(200, R"({"success": true, "reportId": "r-1"})");
  }

  // Fixed answers for everything the service asks of the machine, so the document can be compared
  // with literal values. The two folders are looked up through the fixture when the service asks
  // for them.
  BugReportEnvironment environment() {
    BugReportEnvironment env;
    env.appVersion = "0.5.0+3";
    env.instanceId = [] { return std::string("inst-1"); };
    env.displays = [] {
      DisplayInfo a;
      a.name = "Left";
      // The bounds are edges, not sizes. The second display runs from 1920 to 3200, which the
      // report must give as a width of 1280. The fraction in 1920.7 is there to show that widths
      // are cut to 1920 and not rounded up.
      a.bounds = {0, 0, 1920.7, 1080};
      a.isPrimary = true;
      DisplayInfo b;
      b.name = "Right";
      b.bounds = {1920, 0, 3200, 1024};
      return std::vector<DisplayInfo>{a, b};
    };
    env.osVersion = [] { return std::string("TestOS 12"); };
    env.localeName = [] { return std::string("fr_FR.UTF-8"); };
    env.videoBackend = [] { return std::string("native"); };
    env.networkMode = [] { return std::string("server"); };
    env.logsDirectory = [this]() -> std::optional<QString> { return logsDir; };
    env.localReportsFolder = [this] { return reportsDir; };
    return env;
  }
  // The service works on the fixture's own settings and clock, so a test can change either of them
  // and see the effect.
  std::unique_ptr<BugReportService> makeService() {
    return std::make_unique<BugReportService>(prefs(), clock, environment());
  }
  // An ordinary report with no steps or attachments. It leaves includeLogs at its default, and
  // tests that want no archive switch it off.
  BugReportInput input() {
    BugReportInput in;
    in.description = "It froze";
    in.summary = "Freeze";
    in.email = "op@example.com";
    in.reportType = ReportType::bug;
    return in;
  }
  // The report document the server received.
  static Json receivedReport(const TestHttpServer::Seen& seen) {
    // The document arrives as a file part of the form and not as the request body. If it is absent
    // the test fails here and gets a null value back.
    auto it = seen.files.find("report");
    if (it == seen.files.end()) {
      ADD_FAILURE() << "no report field";
      return {};
    }
    return Json::parse(it->second.content);
  }
  // Sorted by name, so "logs_" comes before "report_". A folder that does not exist gives an empty
  // list, which lets tests ask even when nothing was ever saved.
  QStringList savedFiles() const { return QDir(reportsDir).entryList(QDir::Files, QDir::Name); }
  // Where a report submitted now is kept.
  QString keptReportPath() const {
    // Builds the expected name from the clock as it stands at the call. Colons become hyphens
    // because Windows does not allow them in file names: 14:03:07.123 turns into 14-03-07.123. If
    // the clock moves after the report was saved, this names another file.
    QString stamp = QString::fromStdString(BugReportService::isoLocalTime(clock.wallNowMs()));
    stamp.replace(':', '-');
    return reportsDir + "/report_" + stamp + ".json";
  }
  // A report kept in the local reports folder, for the reason given.
  BugReportResult kept(BugReportResult::Failure why) const {
    BugReportResult r;
    r.failure = why;
    r.savedReport = keptReportPath();
    return r;
  }

  TestHttpServer server;
  QString logsDir;
  QString reportsDir;
};

// The ordered JSON type keeps the keys as they were written, so comparing this list also checks
// their order in the document.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(BugReportEndpointTest, ThePostCarriesTheDocumentTheKeyAndTheNewestLogs) {
  // Four logs written out of order: two hours of one day, a native log beside the later hour, and
  // one from the day before.
  writeFile(logsDir + "/2024-05-01/13.log", "thirteen");
  writeFile(logsDir + "/2024-05-01/14.log", "fourteen");
  writeFile(logsDir + "/2024-05-01/14-native.log", "native fourteen");
  writeFile(logsDir + "/2024-04-30/23.log", "yesterday");
  BugReportInput in = input();
  in.stepsToReproduce = "1. Go live";
  // The length is given so that the array takes exactly these four bytes. They become "iVBORw=="
  // in the document.
  in.attachments = std::vector<ReportAttachment>{{"shot.png", QByteArray("\x89PNG", 4), "image/png"}};
  auto service = makeService();
  const BugReportResult result = runTask(service->submitReport(in));
  EXPECT_EQ(result, BugReportResult::ok());

  ASSERT_EQ(server.requestCount(), 1u);
  const TestHttpServer::Seen seen = server.seen()[0];
  EXPECT_EQ(seen.method, "POST");
  // The address ends in /api and the service adds /bugs to it.
  EXPECT_EQ(seen.path, "/api/bugs");
  auto key = seen.headers.find("X-API-Key");
  ASSERT_NE(key, seen.headers.end());
  EXPECT_EQ(key->second, "key-42");

  const Json doc = receivedReport(seen);
  // The optional parts come last, after submittedAt, and only because this report fills them in.
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"schemaVersion", "reportType", "description", "email", "systemInfo",
                                                   "submittedAt", "summary", "stepsToReproduce", "attachments"}));
  EXPECT_EQ(doc["schemaVersion"], 2);
  EXPECT_EQ(doc["reportType"], "bug");
  EXPECT_EQ(doc["description"], "It froze");
  EXPECT_EQ(doc["email"], "op@example.com");
  EXPECT_EQ(doc["submittedAt"], BugReportService::isoLocalTime(clock.wallNowMs()));
  EXPECT_EQ(doc["stepsToReproduce"], "1. Go live");
  EXPECT_EQ(doc["attachments"], Json::parse(R"([{"name": "shot.png", "bytes_base64": "iVBORw==",
                                                 "content_type": "image/png"}])"));
  const Json& info = doc["systemInfo"];
  EXPECT_EQ(keysOf(info), (std::vector<std::string>{"instanceId", "appVersion", "appChannel", "platform", "osVersion",
                                                    "qtVersion", "localeName", "numberOfDisplays", "videoBackend",
                                                    "networkMode", "timestamp", "displays"}));
  EXPECT_EQ(info["instanceId"], "inst-1");
  // A prefix check: the build number 3 from "0.5.0+3" moves into brackets, and what follows the
  // hyphen is left open.
  EXPECT_EQ(info["appVersion"].get<std::string>().rfind("0.5.0 (3-", 0), 0u) << info["appVersion"];
  EXPECT_EQ(info["platform"], kPlatformWord);
  EXPECT_EQ(info["localeName"], "fr_FR.UTF-8");
  EXPECT_EQ(info["numberOfDisplays"], 2);
  EXPECT_EQ(info["networkMode"], "server");
  EXPECT_EQ(info["displays"], Json::parse(R"([{"index": 0, "name": "Left", "width": 1920, "height": 1080,
      "isPrimary": true}, {"index": 1, "name": "Right", "width": 1280, "height": 1024, "isPrimary": false}])"));

  auto logs = seen.files.find("logs");
  ASSERT_NE(logs, seen.files.end());
  EXPECT_EQ(logs->second.filename, "logs.zip");
  EXPECT_EQ(logs->second.content_type, "application/octet-stream");
  const Members members = unzip(QByteArray::fromStdString(logs->second.content));
  // Newest first, with the native log directly behind the hourly log of the same hour. The search
  // for hourly logs passes the native file over, so it gets here by being paired with its hour.
  EXPECT_EQ(namesOf(members), (std::vector<std::string>{"2024-05-01/14.log", "2024-05-01/14-native.log",
                                                        "2024-05-01/13.log", "2024-04-30/23.log"}));
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[1].second, "native fourteen");
  // An accepted report leaves no copy on this computer.
  EXPECT_TRUE(savedFiles().isEmpty());
}

TEST_F(BugReportEndpointTest, EmptyPartsAreLeftOutAndLogsOnlyWhenAsked) {
  BugReportInput in;
  in.description = "Idea";
  // Summary, steps and attachments are set but empty, and they must be treated as if they had not
  // been given.
  in.summary = "";
  in.stepsToReproduce = "";
  in.attachments = std::vector<ReportAttachment>{};
  in.includeLogs = false;
  in.reportType = ReportType::feedback;
  // A log does exist, so its absence from the request can only come from includeLogs being off.
  writeFile(logsDir + "/2024-05-01/14.log", "fourteen");
  auto service = makeService();
  EXPECT_TRUE(runTask(service->submitReport(in)).success);
  const TestHttpServer::Seen seen = server.seen().at(0);
  const Json doc = receivedReport(seen);
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"schemaVersion", "reportType", "description", "email", "systemInfo",
                                                   "submittedAt"}));
  // The address is the exception among the empty parts: its key stays in the document with a null
  // value, while the others lose their key.
  EXPECT_TRUE(doc["email"].is_null());
  EXPECT_EQ(doc["reportType"], "feedback");
  EXPECT_EQ(seen.files.count("logs"), 0u);
}

TEST_F(BugReportEndpointTest, LargeLogsAreTrimmedToTheNewestThatFitTheCap) {
  // 30 hourly logs of 1 MiB that do not compress: eight fit in 9 MiB, nine do not.
  for (int h = 0; h < 24; ++h) writeFile(logsDir + QString("/2024-05-01/%1.log").arg(h), randomBytes(1 << 20));
  for (int h = 0; h < 6; ++h) writeFile(logsDir + QString("/2024-05-02/%1.log").arg(h), randomBytes(1 << 20));
  auto service = makeService();
  // A longer time limit than usual, since this report has megabytes of random logs to read and
  // pack.
  ASSERT_TRUE(runTask(service->submitReport(input()), 120'000).success);
  const TestHttpServer::Seen seen = server.seen().at(0);
  const auto logs = seen.files.find("logs");
  ASSERT_NE(logs, seen.files.end());
  const std::string zip = logs->second.content;
  EXPECT_LE(int64_t(zip.size()), BugReportService::kZipCapBytes);
  // All six hours of the second day and the last two of the first make the eight that fit.
  // Trimming took the oldest and left no gap between the hours.
  EXPECT_EQ(
      namesOf(unzip(QByteArray::fromStdString(zip))),
      (std::vector<std::string>{"2024-05-02/5.log", "2024-05-02/4.log", "2024-05-02/3.log", "2024-05-02/2.log",
                                "2024-05-02/1.log", "2024-05-02/0.log", "2024-05-01/23.log", "2024-05-01/22.log"}));
}

TEST_F(BugReportEndpointTest, RepliesMapToResultsAndOnlyUnreadableOnesAreSavedLocally) {
  // Each case pairs a reply with the result expected from it and says whether a copy must be left
  // on this computer.
  struct Case {
    const char* name;
    int status;
    std::string body;
    BugReportResult expected;
    bool savedLocally;
  };
  // What decides is whether the service gave an answer that can be understood. A refusal or an
  // error status is one, so nothing is saved. A 200 whose body cannot be read as a reply counts as
  // unreachable, even with success set to true when the report id is a number. The text "true" is
  // not the value true and reads as a refusal.
  const Case cases[] = {
      {"accepted", 200, R"({"success": true, "reportId": "r-9"})", BugReportResult::ok(), false},
      {"refused with a reason", 200, R"({"success": false, "error": "Quota exceeded"})",
       BugReportResult::refused("Quota exceeded"), false},
      {"refused without a reason", 200, R"({"success": false, "error": null})", BugReportResult::refused(), false},
      {"success as text", 200, R"({"success": "true"})", BugReportResult::refused(), false},
      {"key refused", 401, R"({"error": "bad key"})", BugReportResult::serverStatus(401), false},
      {"server error", 503, "", BugReportResult::serverStatus(503), false},
      {"not JSON", 200, "<html>", kept(BugReportResult::Failure::unreachable), true},
      {"not an object", 200, "[true]", kept(BugReportResult::Failure::unreachable), true},
      {"report id not text", 200, R"({"success": true, "reportId": 7})", kept(BugReportResult::Failure::unreachable),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case saved, so the count below belongs to this case alone.
    QDir(reportsDir).removeRecursively();
    server.answer([c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    auto service = makeService();
    BugReportInput in = input();
    // Without logs a local save writes a single file, which makes the expected count 1 and not 2.
    in.includeLogs = false;
    EXPECT_EQ(runTask(service->submitReport(in)), c.expected);
    EXPECT_EQ(savedFiles().size(), c.savedLocally ? 1 : 0);
  }
}

TEST_F(BugReportEndpointTest, WhenTheServerCannotBeReachedTheReportAndLogsAreSavedLocally) {
  writeFile(logsDir + "/2024-05-01/14.log", "fourteen");
  // Read before the server stops, so that the address below names a port where nothing listens any
  // more.
  const int port = server.port();
  server.stop();  // the port now refuses connections
  setBase(QStringLiteral("http://127.0.0.1:%1").arg(port));
  auto service = makeService();
  const BugReportResult result = runTask(service->submitReport(input()));
  EXPECT_EQ(result, kept(BugReportResult::Failure::unreachable));

  QString stamp = QString::fromStdString(BugReportService::isoLocalTime(clock.wallNowMs()));
  stamp.replace(':', '-');
  // Report and archive carry the same time stamp, which shows that they belong together.
  EXPECT_EQ(savedFiles(), (QStringList{"logs_" + stamp + ".zip", "report_" + stamp + ".json"}));
  QFile report(reportsDir + "/report_" + stamp + ".json");
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  // The saved file holds the report as a JSON document, so its fields can be read back as they
  // would be from a request.
  const Json doc = Json::parse(report.readAll().toStdString());
  EXPECT_EQ(doc["description"], "It froze");
  EXPECT_EQ(doc["summary"], "Freeze");
  QFile logs(reportsDir + "/logs_" + stamp + ".zip");
  ASSERT_TRUE(logs.open(QIODevice::ReadOnly));
  EXPECT_EQ(namesOf(unzip(logs.readAll())), std::vector<std::string>{"2024-05-01/14.log"});
}

TEST_F(BugReportEndpointTest, AServerThatDoesNotAnswerInThirtySecondsCountsAsUnreachable) {
  // The server takes the request but gives no answer until it is released.
  server.hold();
  auto service = makeService();
  BugReportInput in = input();
  in.includeLogs = false;
  Started<BugReportResult> pending = start(service->submitReport(in));
  // The request must have arrived before the virtual clock moves. This wait runs in real time, as
  // the server is a real one.
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  // One millisecond short of thirty seconds the report must still be waiting; the next one ends
  // it.
  clock.advance(29'999);
  drainEvents();
  EXPECT_FALSE(pending.done());
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return pending.done(); }));
  // kept() reads the clock here, after the thirty seconds, so the path it expects bears the time
  // of giving up and not that of submitting.
  EXPECT_EQ(pending.get(), kept(BugReportResult::Failure::unreachable));
  EXPECT_EQ(savedFiles().size(), 1);
  // Lets the held request go before the server is taken down.
  server.release();
}

TEST_F(BugReportEndpointTest, WithoutAnAddressOrAKeyNothingIsSentAndTheReportIsKept) {
  // One setting is missing per round. The second round puts the address back before it removes the
  // key, so that the key alone is the reason.
  for (const char* missing : {"address", "key"}) {
    SCOPED_TRACE(missing);
    QDir(reportsDir).removeRecursively();
    if (std::string(missing) == "address") {
      prefs().remove(prefkeys::kSupportEndpointBase);
    } else {
      setBase(server.base());
      prefs().remove(prefkeys::kBugReportApiKey);
    }
    auto service = makeService();
    BugReportInput in = input();
    in.includeLogs = false;
    EXPECT_EQ(runTask(service->submitReport(in)), kept(BugReportResult::Failure::notConfigured));
    EXPECT_EQ(savedFiles().size(), 1);
  }
  // Counted over both rounds: the server is running the whole time and is never asked.
  EXPECT_EQ(server.requestCount(), 0u);
}

// Report an Issue with no service configured: nothing is contacted, the dialog says the service is
// not configured and where the report was kept, and Open Report Folder shows that folder in the
// file manager; so too with a service that cannot be reached.
TEST_F(BugReportEndpointTest, WithoutAServiceTheDialogSaysSoAndOpensTheFolderOfTheKeptReport) {
  prefs().remove(prefkeys::kSupportEndpointBase);
  auto service = makeService();
  const auto en = lookupAppLocalizations(L10nLocale("en"));
  std::vector<QUrl> opened;
  // These are the ports the real dialog uses, with only the opening of links replaced, so model,
  // ports and service are tested together.
  BugReportPorts ports = BugReportDialog::ports(*service, prefs(), [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // Replaced as well, so that no file picker can come up during the test.
  ports.pickFiles = [](QStringList) -> QCoro::Task<QStringList> { co_return QStringList(); };
  // The catalogue is held by reference. It is declared before the model and therefore outlives it.
  BugReportModel model(false, std::nullopt, std::move(ports), clock,
                       [&en]() -> const AppLocalizations& { return *en; });
  model.setSummary("Freeze");
  model.setIncludeLogs(false);
  runTask(model._submit());
  // The clock has not moved since the submit, so this is the name the report was saved under.
  const QString path = keptReportPath();
  ASSERT_TRUE(QFileInfo::exists(path));
  ASSERT_TRUE(model.errorMessage());
  const QString text = *model.errorMessage();
  EXPECT_TRUE(text.startsWith("The report service is not configured")) << text.toStdString();
  EXPECT_TRUE(text.contains(path)) << text.toStdString();
  EXPECT_EQ(model.savedReport(), path);
  EXPECT_TRUE(model.openSavedReportFolder());
  // The folder is opened, not the report file itself.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(reportsDir)});
  EXPECT_EQ(server.requestCount(), 0u);

  // A service that cannot be reached: the report is kept too, and the text says where.
  const int port = server.port();
  server.stop();  // the port now refuses connections
  // The same service object is still in use, so it has to notice the new address on the next
  // submit instead of keeping the state it was made with.
  setBase(QStringLiteral("http://127.0.0.1:%1").arg(port));
  clock.advance(1000);  // a report of its own
  model.setSummary("Freeze again");
  runTask(model._submit());
  const QString again = keptReportPath();
  // Makes sure that the second report did not overwrite the first, which would let the checks
  // below pass on the old file.
  ASSERT_NE(again, path);
  ASSERT_TRUE(QFileInfo::exists(again));
  // The sentence is expected with the path wrapped to read left to right, just as the model has to
  // build it.
  EXPECT_EQ(model.errorMessage(), en->error_bugReportUnreachableSaved(leftToRight(again)));
  EXPECT_EQ(model.savedReport(), again);
  EXPECT_TRUE(model.openSavedReportFolder());
  EXPECT_EQ(opened.size(), 2u);
}

// The reports folder's name taken by a file (mkdir answers EEXIST): the report cannot be kept, and
// the dialog says what stands in the way in the operator's language, not "system error 17".
TEST_F(BugReportEndpointTest, AReportsFolderTakenByAFileIsSaidToBeOne) {
  // Without an address the service goes straight to saving locally, which is the step under test.
  prefs().remove(prefkeys::kSupportEndpointBase);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(reportsDir).path()));
  {
    // The block closes the file before the service runs, leaving an ordinary empty file where the
    // folder should be.
    QFile file(reportsDir);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto service = makeService();
  const BugReportResult result = runTask(service->submitReport(input()));
  ASSERT_TRUE(result.notSaved.has_value());
  // The system's own error number is kept in the result. The sentence is only chosen when the text
  // is made, so one result can be told in three languages below.
  EXPECT_EQ(result.notSaved->error, EEXIST);
  for (const char* tag : {"en", "de", "ar"}) {
    const auto l10n = lookupAppLocalizations(L10nLocale(tag));
    const QString text = BugReportModel::failureText(result, *l10n);
    // Expected is the sentence for a report neither sent nor saved, with the catalogue's own
    // reason for a file in the folder's place, then spaced for the direction of the language.
    EXPECT_EQ(text, apartFromLeftToRightRuns(l10n->error_bugReportNotConfiguredNotSaved(
                                                 leftToRight(reportsDir), l10n->error_fileInPlaceOfFolder()),
                                             l10n->layoutDirection()))
        << tag;
    EXPECT_FALSE(text.contains(QString::number(EEXIST))) << tag << ": " << text.toStdString();
  }
  EXPECT_TRUE(QFileInfo(reportsDir).isFile()) << "the file is left as it was";
}

TEST_F(BugReportEndpointTest, AFailureBeforeSendingSavesNothing) {
  BugReportEnvironment env = environment();
  // The instance id is needed for the document, so this failure comes before there is anything to
  // send.
  env.instanceId = []() -> std::string { throw std::runtime_error("store closed"); };
  BugReportService service(prefs(), clock, env);
  // The message of the exception becomes the reason in the result, and the exception itself does
  // not reach the caller.
  EXPECT_EQ(runTask(service.submitReport(input())), BugReportResult::notPrepared("store closed"));
  EXPECT_EQ(server.requestCount(), 0u);
  // Unlike a report that could not be delivered, this one was never finished, so there is nothing
  // to keep.
  EXPECT_TRUE(savedFiles().isEmpty());
}

}  // namespace

// Logs on a network share that stalls: their collection holds a file thread, never the window;
// once the share answers they are packed.
TEST_F(BugReportEndpointTest, LogsOnAStalledShareHoldTheirFileThreadNotTheWindow) {
  // Written before the stalled share is placed over the folder.
  writeFile(logsDir + "/2026-12-18/10.log", "a line\n");
  const auto service = makeService();
  bool ended = false;
  qvtest::StalledShare share(logsDir);
  // The lambda captures nothing and takes the task and the flag as parameters. It is called as a
  // temporary that is gone after this statement, while the coroutine is still suspended; captures
  // would be gone with it, but parameters live on in the coroutine's frame.
  auto collecting = [](QCoro::Task<std::optional<QByteArray>> task, bool& done) -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  }(service->collectLogs(ReportType::bug), ended);
  // While the share stalls the collection must not end, so the flag has to stay false until the
  // release.
  EXPECT_TRUE(qvtest::heldByTheShare(share, [&] { return ended; }));
  share.release();
  // The collection finishes by itself once the share answers, without being started again.
  EXPECT_TRUE(qvtest::waitFor([&] { return ended; }));
}
