// Every kind of file the program writes whole, written on a real full file system: a small tmpfs
// mounted in a mount namespace of this test binary's own. Each row puts an earlier version of its
// file in place, fills the file system to the last byte and runs the feature's own write path (its
// service, or the panel over it, as the program does). The feature must report the failure its
// way, the earlier file must be byte for byte as it was, and nothing may be left beside it.
//
// Small writes are the point: a buffered writer holds 200 or 10,000 bytes until its final commit,
// and may then report success for a file the file system refused.
//
// Beside the table: a log record the filling disk cuts short, launch at login saved on a full
// configuration disk, and the single-instance lock taken on a full data disk.
#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QDirIterator>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QToolButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/auto_start_service.h"
#include "app/core/services/bug_report_service.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/live_surface/svg_live_rasterizer.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/save_file_picker.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/widgets/sync_log_panel.h"
#include "app/features/dialogs/preferences_model.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/localization_scope.h"
#include "app/l10n/preferences_locale_store.h"
#include "app/preferences/preferences_fixture.h"
#include "engine/whole_file.h"
#include "host/shell/engine_host_window.h"
#include "support/config/config_test_support.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/small_file_system.h"
#include "support/test_files.h"

using namespace quorvel;

namespace {

// Where the small file system is mounted; empty when it could not be, and `noMountReason` says why.
const QString& mountPoint() { return qvtest::smallFileSystem(); }
const std::string& noMountReason() { return qvtest::noSmallFileSystem(); }

}  // namespace

extern "C" void qvTestBeforeApplication(int&, char**) { qvtest::mountSmallFileSystem(); }

namespace {

const std::string kNoSpace = std::strerror(ENOSPC);

class FullDisk;

// A feature's write, set up: the file it writes and the write itself, which checks that the
// failure is reported the feature's way.
struct Write {
  Write(QString f, std::function<void()> r) : file(std::move(f)), run(std::move(r)) {}
  QString file;
  std::function<void()> run;
  // A scratch file of the feature's own, removed whenever the feature is done with it: there is
  // no earlier version to keep, only nothing to leave.
  bool scratch = false;
  // Bytes the file system still takes when the write runs (0: not one).
  qint64 room = 0;
  std::string skip;  // when not empty, why the row cannot run here
};

struct Row {
  std::string name;
  std::function<Write(FullDisk&)> prepare;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FullDiskTest : public ::testing::Test {
 public:
  QString root() const { return mountPoint() + "/user"; }
  qv::VirtualClock clock;
  qvtest::RecordingLogSink log;

  bool logged(const std::string& message) const { return log.last(message).has_value(); }
  bool console(const std::string& line) const {
    for (const std::string& l : log.consoleLines())
      if (l == line) return true;
    return false;
  }

 protected:
  void SetUp() override {
    if (mountPoint().isEmpty()) GTEST_SKIP() << "no file system of the test's own to fill: " << noMountReason();
    ASSERT_TRUE(QDir().mkpath(root()));
    qv::paths::setOverrideRoot(root());
    qputenv("XDG_DATA_HOME", (root() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root() + "/cache").toUtf8());
    qv::Clock::setInstance(&clock);
  }
  void TearDown() override {
    qvtest::drainEvents(5);
    PreferencesService::resetForTests();
    qv::Clock::setInstance(nullptr);
    qv::paths::setOverrideRoot({});
    if (mountPoint().isEmpty()) return;
    QDir(root()).removeRecursively();
    QFile::remove(filler());
  }

  QString filler() const { return mountPoint() + "/filler"; }

  // Writes the filler until the file system refuses a byte, and checks that a new file cannot
  // take one either.
  void fillTheDisk() {
    const QByteArray name = QFile::encodeName(filler());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const QByteArray block(64 * 1024, 'f');
    int error = 0;
    while (error == 0) {
      if (::write(fd, block.constData(), size_t(block.size())) < 0 && errno != EINTR) error = errno;
    }
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
    const QByteArray probe = QFile::encodeName(mountPoint() + "/probe");
    const int p = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(p, 0) << std::strerror(errno);
    const ssize_t wrote = ::write(p, "x", 1);
    const int probeError = errno;
    ::close(p);
    ::unlink(probe.constData());
    ASSERT_EQ(wrote, -1) << "the file system still takes a byte";
    ASSERT_EQ(probeError, ENOSPC);
  }

  // Gives `bytes` back to the full file system (whole pages of the filler).
  void makeRoom(qint64 bytes) {
    QFile f(filler());
    ASSERT_TRUE(f.resize(f.size() - bytes)) << f.errorString().toStdString();
  }

  // Every file below the mount point (folders left out), by path.
  static std::vector<std::string> everyFile() {
    std::vector<std::string> out;
    QDirIterator it(mountPoint(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next().toStdString());
    std::sort(out.begin(), out.end());
    return out;
  }
};

class FullDisk : public FullDiskTest, public ::testing::WithParamInterface<Row> {};

// --- the rows ---------------------------------------------------------------------------------

Write plainWrite(FullDisk& t, int size) {
  const QString file = t.root() + "/plain/file.bin";
  return {file, [file, size]() {
            const std::optional<qv::WriteFailure> failed = qv::writeWholeFile(file, QByteArray(size, 'n'));
            ASSERT_TRUE(failed) << "a write that did not fit was reported written";
            EXPECT_EQ(failed->error, ENOSPC);
            EXPECT_EQ(failed->text, kNoSpace);
          }};
}

// Launch at login switched on: the entry is refused, so the preferences' Save reverts the setting
// and shows "Auto-Start Failed" (which follows from enable() answering false).
Write launchAtLoginEntry(FullDisk& t) {
  auto service = std::make_shared<AutoStartService>([root = t.root()]() { return root + "/bin/quorvel"; });
  return {service->entryPath(), [service, &t]() {
            EXPECT_FALSE(service->enable());
            EXPECT_TRUE(t.logged("Failed to create startup entry: " + kNoSpace));
            EXPECT_FALSE(t.logged("Created startup entry successfully"));
          }};
}

class AnsweringPicker : public SaveFilePicker {
 public:
  explicit AnsweringPicker(QString answer) : answer_(std::move(answer)) {}
  QCoro::Task<std::optional<QString>> pickSaveFile(QString, QString, QString) override {
    co_return std::optional<QString>(answer_);
  }

 private:
  QString answer_;
};

// "Save logs" on the log panel: the notice says why instead of where.
Write savedSyncLog(FullDisk& t) {
  struct Panel {
    AnsweringPicker picker;
    QWidget host;
    SyncLogPanel* panel = nullptr;
    explicit Panel(const QString& file) : picker(file) {}
    ~Panel() {
      delete panel;  // before the log it follows is reset
      SyncLogService::resetForTests();
    }
  };
  const QString file = t.root() + "/home/synclog.txt";
  SyncLogService::resetForTests();
  SyncLogService::instance().info("Server started");
  auto p = std::make_shared<Panel>(file);
  LocalizationScope::install(&p->host, L10nLocale::parse("en"));
  p->panel = new SyncLogPanel(SyncLogService::instance(), p->picker, t.clock, &p->host);
  return {file, [p, &t]() {
            p->panel->saveButton()->click();
            ASSERT_TRUE(qvtest::waitFor([&]() { return !p->panel->snackText().isEmpty(); }));
            EXPECT_EQ(p->panel->snackText(), "Logs not saved: no space left on the device");
            EXPECT_TRUE(t.console("Failed to save logs: " + kNoSpace));
          }};
}

// A report that could not be sent is kept in the local reports folder; when that fails too, the
// answer says it was not saved, where and why. With its logs, it is kept whole or not at all: a
// disk with room for the report's text but not for its logs keeps neither.
Write bugReportKeptLocally(FullDisk& t, bool withLogs) {
  PreferencesService::resetForTests();
  EXPECT_TRUE(PreferencesService::instance().initialize());
  const QString logs = t.root() + "/logs";
  if (withLogs) {
    // Incompressible, so that the packed logs need more room than the report's text.
    QByteArray noise(16 * 1024, '\0');
    for (char& c : noise) c = char(QRandomGenerator::global()->bounded(256));
    QDir().mkpath(logs + "/2026-03-07");
    qvtest::writeFile(logs + "/2026-03-07/12.log", noise);
  }
  BugReportEnvironment env;
  env.appVersion = "0.5.0+3";
  env.instanceId = [] { return std::string("inst-1"); };
  env.displays = [] { return std::vector<DisplayInfo>{}; };
  env.osVersion = [] { return std::string("TestOS 12"); };
  env.localeName = [] { return std::string("en_GB.UTF-8"); };
  env.videoBackend = [] { return std::string("native"); };
  env.networkMode = [] { return std::string("server"); };
  env.logsDirectory = [logs, withLogs]() -> std::optional<QString> {
    return withLogs ? std::optional<QString>(logs) : std::nullopt;
  };
  const QString folder = t.root() + "/reports";
  env.localReportsFolder = [folder] { return folder; };
  auto service = std::make_shared<BugReportService>(PreferencesService::instance(), t.clock, env);
  QString stamp = QString::fromStdString(BugReportService::isoLocalTime(t.clock.wallNowMs()));
  stamp.replace(':', '-');
  const QString file = folder + "/report_" + stamp + ".json";
  // The one that did not fit: the report itself, or its logs.
  const QString refused = withLogs ? folder + "/logs_" + stamp + ".zip" : file;
  Write write(file, [service, refused, withLogs, &t]() {
    BugReportInput in;
    in.description = "It froze";
    in.includeLogs = withLogs;
    const BugReportResult result = qvtest::runTask(service->submitReport(in));
    // No service is configured here: the report was only to be kept, and could not be.
    EXPECT_EQ(result.failure, BugReportResult::Failure::notConfigured);
    EXPECT_EQ(result.savedReport, std::nullopt);
    EXPECT_EQ(result.notSaved, (LocalSaveFailure{refused, ENOSPC, kNoSpace}));
    EXPECT_TRUE(t.console("BugReportService: Error saving report locally: " + refused.toStdString() + ": " + kNoSpace));
  });
  if (withLogs) {
    write.scratch = true;  // nothing of the report may be left
    write.room = 4096;     // one page: the report's text fits, its logs do not
  }
  return write;
}

// An SVG picture on a display: without its rendering the live output is given the SVG itself.
Write svgRendering(FullDisk& t) {
  SvgLiveRasterizer::clearCacheForTests();
  const QString svg = t.root() + "/show/logo.svg";
  QDir().mkpath(t.root() + "/show");
  qvtest::writeFile(svg,
                    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                    "<rect width='40' height='20' fill='red'/></svg>");
  const QString png = SvgLiveRasterizer::pngPath(svg.toStdString(), 64);
  return {png, [svg, png, &t]() {
            const MediaItem item(ContentType::image, svg.toStdString());
            EXPECT_EQ(qvtest::runTask(SvgLiveRasterizer::resolveImagePath(item, 64)), svg.toStdString());
            EXPECT_TRUE(t.console("SvgLiveRasterizer: failed to rasterize " + svg.toStdString() + ": cannot write " +
                                  png.toStdString() + ": " + kNoSpace));
          }};
}

// The seam check of an extended loop hands ffmpeg a list of the window to copy; without it the
// check fails and says why (the validation logs that as the copy's errors).
Write extendedLoopWindowList(FullDisk& t) {
  const std::optional<QString> ffmpeg = FfmpegLocator::instance().findFfmpeg();
  const QString check = ExtendedLoopService::workFolder() + "/quorvel_loop_check.validate.mov";
  const QString sample = t.root() + "/show/sample.mov";
  Write write(check + ".list", [ffmpeg, sample, check]() {
    const auto seam = qvtest::runTask(ExtendedLoopService::readAcrossFirstSeam(*ffmpeg, sample, check, 10000), 60000);
    EXPECT_TRUE(seam.started);
    EXPECT_FALSE(seam.ok);
    EXPECT_EQ(seam.errors.toStdString(), "cannot write " + (check + ".list").toStdString() + ": " + kNoSpace);
  });
  write.scratch = true;
  if (!ffmpeg) write.skip = "no ffmpeg";
  return write;
}

// Export Configuration: the export fails with the reason, and the earlier export stays.
Write configurationExport(FullDisk& t) {
  struct Export {
    cfgtest::FakeEnvironment env;
    cfgtest::FakeFiles files;
    ConfigurationService service{env, files};
  };
  auto e = std::make_shared<Export>();
  const QString file = t.root() + "/home/show.qvl";
  return {file, [e, file]() {
            try {
              cfgtest::run(e->service.exportConfigurationToPath(file));
              ADD_FAILURE() << "an export that did not fit was reported written";
            } catch (const ConfigurationExportError& error) {
              EXPECT_EQ(std::string(error.what()),
                        "Could not write configuration file " + file.toStdString() + ": " + kNoSpace);
            }
          }};
}

// The host's clean-exit marker at the end of a session.
Write cleanExitMarker(FullDisk& t) {
  const QString file = qv::paths::dataDir() + "/quorvel.clean_exit";
  return {file, [file, &t]() {
            host::EngineHostWindow::WriteCleanExitMarker();
            const auto line = t.log.last("Cannot write the clean-exit marker " + file.toStdString() + ": " + kNoSpace);
            ASSERT_TRUE(line);
            EXPECT_EQ(line->file, qv::LogFile::native);
            EXPECT_EQ(line->level, qv::LogLevel::error);
          }};
}

std::vector<Row> rows() {
  return {
      {"WholeFileWriter200Bytes", [](FullDisk& t) { return plainWrite(t, 200); }},
      {"WholeFileWriter10000Bytes", [](FullDisk& t) { return plainWrite(t, 10000); }},
      {"LaunchAtLoginEntry", launchAtLoginEntry},
      {"SavedSyncLog", savedSyncLog},
      {"BugReportKeptLocally", [](FullDisk& t) { return bugReportKeptLocally(t, false); }},
      {"BugReportWithLogsKeptWholeOrNotAtAll", [](FullDisk& t) { return bugReportKeptLocally(t, true); }},
      {"SvgRendering", svgRendering},
      {"ExtendedLoopWindowList", extendedLoopWindowList},
      {"ConfigurationExport", configurationExport},
      {"HostCleanExitMarker", cleanExitMarker},
  };
}

}  // namespace

TEST_P(FullDisk, TheFeatureSaysSoAndTheEarlierFileStays) {
  const Write write = GetParam().prepare(*this);
  if (!write.skip.empty()) GTEST_SKIP() << write.skip;
  const QByteArray earlier = "the earlier version of " + QByteArray::fromStdString(GetParam().name) + "\n";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(write.file).absolutePath()));
  if (!write.scratch) qvtest::writeFile(write.file, earlier);
  fillTheDisk();
  if (HasFatalFailure()) return;
  if (write.room > 0) makeRoom(write.room);
  const std::vector<std::string> before = everyFile();

  write.run();

  if (write.scratch) {
    EXPECT_FALSE(QFileInfo::exists(write.file));
  } else {
    EXPECT_EQ(qvtest::readFile(write.file), earlier);
  }
  EXPECT_EQ(everyFile(), before) << "nothing is left beside the file";
}

INSTANTIATE_TEST_SUITE_P(EveryFileWrittenWhole, FullDisk, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A log record that the filling disk cut short ends its line before the next record begins: each
// record of the file log starts on a line of its own.
TEST_F(FullDiskTest, ARecordCutShortLeavesTheNextRecordItsOwnLine) {
  FileLogService::resetForTests();
  const auto closeLog = qScopeGuard([] { FileLogService::resetForTests(); });
  FileLogService& log = FileLogService::instance();
  log.initialize();
  ASSERT_FALSE(log.currentFilePath().isEmpty());
  const QString file = log.currentFilePath();
  fillTheDisk();
  if (HasFatalFailure()) return;
  // Longer than what is left of the file's last page: written in part, then refused.
  log.info("TEST", std::string(10000, 'x'));
  const qsizetype cut = qvtest::readFile(file).count('x');
  EXPECT_GT(cut, 0);
  EXPECT_LT(cut, 10000);
  QFile::remove(filler());
  log.info("TEST", "the next record");
  log.info("TEST", "and the one after");
  FileLogService::resetForTests();
  const QList<QByteArray> lines = qvtest::readFile(file).split('\n');
  const auto at = [&](const char* message) {
    return lines.indexOf(QByteArray::fromStdString(
        FileLogService::formatLine(clock.wallNowMs(), qv::LogLevel::info, "TEST", message, {})));
  };
  ASSERT_GE(at("the next record"), 1) << qvtest::readFile(file).right(300).toStdString();
  EXPECT_EQ(at("and the one after"), at("the next record") + 1);
  EXPECT_TRUE(lines[at("the next record") - 1].endsWith('x')) << "the cut-off record keeps its line";
}

// Launch at login on a full configuration disk: after Save the stored setting, the switch (as
// Preferences shows it when opened again) and the desktop's entry agree, and the alert says what
// is true: that this program still launches at login only when the kept entry starts it, read as
// launchers read it (an entry they skip starts nothing). The settings themselves are stored on a
// disk with room.
TEST_F(FullDiskTest, LaunchAtLoginAgreesWithTheEntryAfterASaveOnAFullConfigurationDisk) {
  QTemporaryDir settings;
  ASSERT_TRUE(settings.isValid());
  qv::paths::setOverrideRoot(settings.path());
  PreferencesService::resetForTests();
  const auto closeStore = qScopeGuard([] { PreferencesService::resetForTests(); });  // before its folder goes
  ASSERT_TRUE(PreferencesService::instance().initialize());
  PreferencesService& prefs = PreferencesService::instance();
  PreferencesLocaleStore localeStore(prefs);
  LocaleNotifier locale(localeStore);
  prefstest::JournalMidi midi;
  const QString autostart = root() + "/config/autostart";
  AutoStartService service([this]() { return root() + "/bin/quorvel"; }, [autostart]() { return autostart; });
  const QByteArray current = AutoStartService::desktopEntry(root() + "/bin/quorvel").toUtf8();
  std::vector<AutoStartFailure> alerts;
  PreferencesPorts ports;
  ports.prefs = &prefs;
  ports.autoStart = &service;
  ports.locale = &locale;
  ports.midi = &midi;
  ports.midiLeds = &midi;
  ports.showAutoStartFailed = [&alerts](AutoStartFailure failure) -> QCoro::Task<void> {
    alerts.push_back(failure);
    co_return;
  };
  ports.confirmReset = []() -> QCoro::Task<bool> { co_return false; };
  ports.deleteAllLogs = []() {};
  ports.markCleanExit = []() {};
  ports.exitProcess = [](int) {};

  struct Case {
    const char* what;
    std::optional<QByteArray> entry;  // the entry in place before Save
    bool switchOn;
    bool on;  // stored, shown and in place afterwards
    std::vector<AutoStartFailure> alerts;
  };
  const Case cases[] = {
      {"the entry in place is the one Save writes: it stands", current, true, true, {}},
      {"an earlier entry for this program cannot be rewritten: it stays, and so does launch at login",
       QByteArray("[Desktop Entry]\nType=Application\nExec=" +
                  AutoStartService::execValue(root() + "/bin/quorvel").toUtf8() + "\n"),
       true,
       true,
       {AutoStartFailure::earlierEntryKept}},
      {"an earlier entry for another copy cannot be rewritten: it stays, and the alert says it does not start this one",
       QByteArray("[Desktop Entry]\nType=Application\nExec=/opt/old/quorvel\n"),
       true,
       true,
       {AutoStartFailure::otherEntryKept}},
      {"no entry and no room for one: the setting goes back", std::nullopt, true, false, {AutoStartFailure::reverted}},
      {"an entry for this program that desktops skip (Hidden) cannot be rewritten: launch at login is off",
       QByteArray("[Desktop Entry]\nType=Application\nExec=" +
                  AutoStartService::execValue(root() + "/bin/quorvel").toUtf8() + "\nHidden=true\n"),
       true,
       false,
       {AutoStartFailure::reverted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(autostart).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(autostart));
    if (c.entry) qvtest::writeFile(service.entryPath(), *c.entry);
    prefs.local().setLaunchAtLogin(c.entry.has_value() && AutoStartService::launchersRun(*c.entry));
    fillTheDisk();
    if (HasFatalFailure()) return;
    alerts.clear();
    {
      PreferencesModel model(ports);
      qvtest::runTask(model.start());
      model.setLaunchAtLogin(c.switchOn);
      qvtest::runTask(model.save());
      EXPECT_EQ(model.launchAtLogin(), c.on);
    }
    EXPECT_EQ(alerts, c.alerts);
    ASSERT_TRUE(prefs.flush());
    EXPECT_EQ(prefs.local().launchAtLogin(), c.on);
    EXPECT_EQ(service.isEnabled(), c.on);
    if (c.entry) {
      EXPECT_EQ(qvtest::readFile(service.entryPath()), *c.entry) << "byte for byte as it was";
    }
    EXPECT_EQ(PreferencesModel(ports).launchAtLogin(), c.on) << "Preferences opened again";
    QFile::remove(filler());
  }
}

namespace {

// The single-instance lock on a full data disk, its file missing (a first start, or a clean-up
// took it) or left empty by an earlier try: the lock is what matters, so it is taken and the start
// goes on (Auto Go Live after a reboot included); the time stamp the disk refuses is logged.
TEST_F(FullDiskTest, TheLockIsTakenOnAFullDataDiskWhateverItsFileHolds) {
  LockFileService::resetForTests();
  const auto release = qScopeGuard([] { LockFileService::resetForTests(); });
  const QString file = LockFileService::instance().lockFilePath();  // makes its folder
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty lock file" : "no lock file");
    QFile::remove(file);
    if (empty) qvtest::writeFile(file, {});
    fillTheDisk();
    if (HasFatalFailure()) return;
    LockFileService& lock = LockFileService::instance();
    const LockAttempt attempt = lock.tryAcquireLock();
    EXPECT_EQ(attempt.status, LockStatus::acquired) << attempt.errorText;
    EXPECT_TRUE(lock.holdsLock());
    EXPECT_TRUE(logged("LockFileService: cannot write the time stamp of the lock file " + file.toStdString() + " (" +
                       kNoSpace + "); the lock is held"));
    LockFileService::resetForTests();  // the process ends
    QFile::remove(filler());
  }
}

}  // namespace
