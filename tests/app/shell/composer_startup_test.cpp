// The main window's start-up sequence: its steps in order, each isolated from the others, and
// what it restores.
#include <cerrno>
#include <cstring>

#include "app/core/models/schedule.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/widgets/display_text.h"
#include "app/startup.h"
#include "support/full_disk.h"
#include "support/media/ffmpeg_run.h"
#include "support/shell/composer_harness.h"
#include "support/sync/held_tcp_port.h"
#include "support/visual_order.h"

namespace {

using namespace shelltest;

// A time-of-day schedule whose every-day scene shows a file that does not exist.
void storeScheduleWithMissingFile(PreferencesService& prefs, const QString& missingPath, std::string& sceneId) {
  CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
  DaySchedule day = combined.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  ScheduleScene scene = day.scenes.front();
  ContentItems items;
  items.set(0, MediaItem::fromPath(missingPath.toStdString()));
  items.set(1, MediaItem::fromUrl("https://example.com/page", WebRefreshInterval::never));
  scene = scene.copyWith({.contentItems = items});
  sceneId = scene.id;
  ScheduleScene second = scene.copyWith({.name = "Evening"});
  second.id = "second-scene";
  day.scenes = {scene, second};
  combined = combined.copyWith({.timeOfDaySchedule = combined.timeOfDaySchedule.updateDaySchedule(day)});
  prefs.setString("schedule_data", combined.toJsonText());
}

TEST_F(ComposerHarness, StartUpStepsRunInOrderAndAFailingStepLeavesTheRestRunning) {
  std::string sceneId;
  storeScheduleWithMissingFile(prefs(), root() + "/gone.mp4", sceneId);
  prefs().setString("selected_schedule_scene_id", "second-scene");
  prefs().setString("network_sync_mode", "server");
  dialogs.throwOnMissingFiles = true;  // the missing-files step fails
  FileLogService::instance().setVerbose(true);
  qvtest::ConsoleCapture console;

  ComposerScreenState& s = startScreen();
  // The scene restore searches for the missing file on a worker thread: real time as well.
  qvtest::waitFor(
      [&] {
        settle(1);
        return s.startupComplete().isCompleted();
      },
      10000);
  ASSERT_TRUE(s.startupComplete().isCompleted());

  QStringList steps;
  for (const QString& line : console.lines())
    if (line.contains("Main window start-up step: ")) steps << line.section("Main window start-up step: ", 1);
  EXPECT_EQ(steps.join(" | ").toStdString(),
            "close prevention | native window channel | session lock query | displays | panels | "
            "display mode listener | window events of other windows | display mode and canvas | "
            "schedule | schedule streams | MIDI start | position updates | menu actions | missing files | "
            "last selected scene | network sync role | MIDI mappings | MIDI device | settings notice");
  EXPECT_TRUE(console.contains("Main window start-up step failed: missing files"));

  // The failing step was asked with the one local file (the web page is never missing) ...
  ASSERT_EQ(dialogs.lastMissing.size(), 1u);
  EXPECT_EQ(dialogs.lastMissing[0].filename, "gone.mp4");
  // ... and every later step still ran.
  ASSERT_TRUE(app->scheduleNotifier.state().selectedScheduleScene.has_value());
  EXPECT_EQ(app->scheduleNotifier.state().selectedScheduleScene->id, "second-scene");
  EXPECT_TRUE(app->networkSync.state().isServer) << "the stored server role is restored";
  EXPECT_TRUE(window.preventClose);
  EXPECT_TRUE(s.updateCheckTimerActive());
  EXPECT_TRUE(console.contains("[SESSION] Initial session lock state: false"));
  EXPECT_TRUE(console.contains("[WINDOW] Native window channel registered for fast close"));
  app->networkSync.stopSync();
}

// The window is ready once it has drawn itself with the stored show; the selected scene's preview
// players open after that, and the steps after the scene run once they have opened.
TEST_F(ComposerHarness, TheWindowIsReadyWhileTheScenesPreviewPlayersAreStillOpening) {
  const QString clip = storeOneClipShow();
  ASSERT_TRUE(QFileInfo::exists(clip));
  prefs().setString("network_sync_mode", "server");
  qv::OneShot<> opened;
  std::vector<std::shared_ptr<HeldPreviewPlayer>> made;
  previewPlayers = [&](const std::string& path) {
    auto p = std::make_shared<HeldPreviewPlayer>(path, opened);
    made.push_back(p);
    return p;
  };

  ComposerScreenState& s = startScreen();
  ASSERT_TRUE(qvtest::waitFor(
      [&] {
        settle(1);
        return !made.empty() && made.front()->opening;
      },
      10000));
  EXPECT_TRUE(s.windowReady().isCompleted()) << "the window waited for the scene's preview player";
  EXPECT_FALSE(s.startupComplete().isCompleted());
  EXPECT_FALSE(app->networkSync.state().isServer) << "the steps after the scene keep their order";

  opened.complete();
  ASSERT_TRUE(qvtest::waitFor(
      [&] {
        settle(1);
        return s.startupComplete().isCompleted();
      },
      10000));
  EXPECT_TRUE(made.front()->isInitialized());
  EXPECT_TRUE(app->networkSync.state().isServer);
  app->networkSync.stopSync();
}

TEST_F(ComposerHarness, BothRightHandPanelsStoredShowsTheLogPanelOnly) {
  LocalPreferences local(prefs());
  local.setLogPanelVisible(true);
  local.setTranscodePanelVisible(true);
  local.setSchedulePanelVisible(false);
  ComposerScreenState& s = startScreen();
  EXPECT_TRUE(s.panels().shown(Panel::syncLog));
  EXPECT_FALSE(s.panels().shown(Panel::transcode));
  EXPECT_FALSE(s.panels().shown(Panel::schedule));
  EXPECT_TRUE(local.transcodePanelVisible()) << "the stored preference does not change";
  EXPECT_EQ(s.layout().panels.shownOn(PanelSide::right), Panel::syncLog);
  EXPECT_TRUE(s.toolbar().showLogo) << "the logo stands in the toolbar while the schedule panel is hidden";
}

TEST_F(ComposerHarness, UnknownStoredDayTypeSelectsEveryDayAndAGoneSceneIdTheFirstScene) {
  std::string firstId;
  storeScheduleWithMissingFile(prefs(), root() + "/gone.mp4", firstId);
  prefs().setString("selected_schedule_day_type", "someday");
  prefs().setString("selected_schedule_scene_id", "deleted-scene");
  ComposerScreenState& s = startScreen();
  // The scene restore searches for the missing file on a worker thread: real time as well.
  qvtest::waitFor(
      [&] {
        settle(1);
        return s.startupComplete().isCompleted();
      },
      10000);
  const ScheduleState& st = app->scheduleNotifier.state();
  EXPECT_EQ(st.selectedDayType, DayType::everyDay);
  ASSERT_TRUE(st.selectedScheduleScene.has_value());
  EXPECT_EQ(st.selectedScheduleScene->id, firstId);
  const auto logs = SyncLogService::instance().logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                          [](const SyncLogEntry& e) { return e.message == "Restored schedule scene: All Day"; }));
}

TEST_F(ComposerHarness, ClientRoleWithoutACompleteLastServerStartsNothing) {
  prefs().setString("network_sync_mode", "client");
  prefs().setString("last_server_name", "stage");
  startScreen();
  EXPECT_FALSE(app->networkSync.state().isClient);
}

// The stored server role comes back at start, but another program holds the content port: the
// status bar and the sync log say so, and the tool bar offers to start the server again.
TEST_F(ComposerHarness, AStoredServerRoleWhoseContentPortIsTakenShowsTheErrorInTheStatusBar) {
  synctest::HeldTcpPort held;
  ASSERT_GT(held.port(), 0);
  const int port = held.port();
  app->networkSync.setContentServerFactory(
      [port] {
        return std::make_unique<ContentHttpServer>(ContentServerConfig{"127.0.0.1", port});
      },
      port);
  prefs().setString("network_sync_mode", "server");

  ComposerScreenState& s = startScreen();
  ASSERT_TRUE(qvtest::waitFor(
      [&] {
        settle(1);
        return s.startupComplete().isCompleted();
      },
      10000));
  held.release();
  const QString expected = QString("Error: Cannot listen on content port %1: %2")
                               .arg(port)
                               .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
  EXPECT_FALSE(app->networkSync.state().isServer);
  EXPECT_EQ(s.statusBarInputs().networkSyncStatus, std::optional<QString>(expected));
  const auto logs = SyncLogService::instance().logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const SyncLogEntry& e) {
    return e.type == SyncLogType::error && e.message == expected.toStdString();
  }));
  EXPECT_FALSE(
      std::any_of(logs.begin(), logs.end(), [](const SyncLogEntry& e) { return e.message == "Server started"; }));
  const ToolbarModel bar = s.toolbar();
  const auto server = std::find_if(bar.buttons.begin(), bar.buttons.end(),
                                   [](const ToolButtonModel& b) { return b.id == ToolId::server; });
  ASSERT_NE(server, bar.buttons.end());
  EXPECT_EQ(server->action, ToolAction::startAsServer);
}

TEST_F(ComposerHarness, RelocatedFilesAreAppliedAndReported) {
  std::string sceneId;
  storeScheduleWithMissingFile(prefs(), root() + "/gone.mp4", sceneId);
  // A real clip: the restored scene then plays it. A file that only had the name failed to play a
  // moment later, and that error replaced the relocation's message whenever it came in time.
  const QString found =
      qvtest::writeWithFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", root() + "/found.mp4"},
                              root() + "/found.mp4");
  MissingFilesResult answer;
  answer.relocatedCount = 1;
  answer.resolvedPaths[(root() + "/gone.mp4").toStdString()] = found.toStdString();
  dialogs.missingFilesAnswer = answer;
  ComposerScreenState& s = startScreen();
  // The restore opens the clip and its duration on worker threads: the start-up runs to its end
  // in real time as well, so that nothing of it is left waiting when the test ends.
  qvtest::waitFor([&] {
    settle(10);
    return s.startupComplete().isCompleted();
  });
  ASSERT_TRUE(s.startupComplete().isCompleted());
  const ScheduleScene scene =
      schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes.front();
  ASSERT_TRUE(scene.contentItems.find(0) && *scene.contentItems.find(0));
  EXPECT_EQ((*scene.contentItems.find(0))->path, found.toStdString());
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, "1 file(s) relocated successfully.");
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::success);
}

TEST_F(ComposerHarness, ARelocationAnsweredAfterTheScreenIsGoneTouchesNothing) {
  std::string sceneId;
  const std::string gone = (root() + "/gone.mp4").toStdString();
  storeScheduleWithMissingFile(prefs(), root() + "/gone.mp4", sceneId);
  MissingFilesResult answer;
  answer.relocatedCount = 1;
  answer.resolvedPaths[gone] = (root() + "/found.mp4").toStdString();
  dialogs.missingFilesAnswer = answer;
  qv::OneShot<> release;
  dialogs.holdMissingFilesAnswer = release;
  ComposerScreenState& s = startScreen();
  qvtest::waitFor([&] { return dialogs.lastMissingContext.has_value(); }, 10000);
  ASSERT_TRUE(dialogs.lastMissingContext.has_value()) << "the start-up asked about the missing file";

  // The window closes while the operator still has the dialog open; the answer comes after.
  s.dispose();
  state.reset();
  release.complete();
  settle(10);
  const ScheduleScene scene =
      schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes.front();
  ASSERT_TRUE(scene.contentItems.find(0) && *scene.contentItems.find(0));
  EXPECT_EQ((*scene.contentItems.find(0))->path, gone);
}

// The notices of stored data that could not be read or used: one notice, in the operator's
// language, that stays until the operator closes it and names where the data was kept (or that
// nothing is saved), and what the start-up leaves behind.
struct ExpectedNotice {
  QString title;
  QString text;
  std::function<void()> alsoLeft;  // further checks of what the start-up left (may be empty)
};
struct StoredDataCase {
  const char* name;
  const char* locale;
  // Spoils the stored data before the start; fills in what the operator is told, in `l10n`.
  std::function<void(const AppLocalizations& l10n, ExpectedNotice& expected)> spoil;
};

// How many sync log entries of `type` hold `text` in their message.
int syncLogEntries(SyncLogType type, const std::string& text) {
  const auto logs = SyncLogService::instance().logs();
  return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const SyncLogEntry& e) {
    return e.type == type && e.message.find(text) != std::string::npos;
  }));
}

const StoredDataCase kStoredDataCases[] = {
    {"AnUnreadableScheduleIsKeptAside", "fr",
     [](const AppLocalizations& l10n, ExpectedNotice& expected) {
       PreferencesService& prefs = PreferencesService::instance();
       prefs.setString("schedule_data", "{ this is not a schedule");
       expected.title = l10n.dialog_savedScheduleTitle();
       expected.text = l10n.dialog_scheduleUnreadable() + "\n\n" +
                       l10n.dialog_scheduleKeptIn(leftToRight(prefs.storePath()), isolated("schedule_data.unreadable"));
       expected.alsoLeft = [] {
         EXPECT_EQ(PreferencesService::instance().getString("schedule_data.unreadable"),
                   std::optional<std::string>("{ this is not a schedule"));
         EXPECT_GE(syncLogEntries(SyncLogType::error, "could not be read"), 1);
       };
     }},
    {"StoredScenesThatCouldNeverAirAreNamed", "en",
     [](const AppLocalizations& l10n, ExpectedNotice& expected) {
       PreferencesService& prefs = PreferencesService::instance();
       prefs.setString("schedule_data", R"({"daySchedules": {"everyDay": {"scenes": [)"
                                        R"({"id": "d", "name": "Day", "startMinutes": 120, "endMinutes": 1320},)"
                                        R"({"id": "n", "name": "Night", "startMinutes": 1320, "endMinutes": 120}]}}})");
       expected.title = l10n.dialog_savedScheduleTitle();
       expected.text = l10n.dialog_scheduleScenesSetAside(isolated("\"Night\"")) + "\n\n" +
                       l10n.dialog_scheduleKeptIn(leftToRight(prefs.storePath()), isolated("schedule_data.unreadable"));
     }},
    // The run keeps its settings in memory, and the notice says which folder and that nothing is
    // saved.
    {"ASettingsFolderThatCannotBeMadeIsNamed", "en",
     [](const AppLocalizations& l10n, ExpectedNotice& expected) {
       PreferencesService& prefs = PreferencesService::instance();
       const QString folder = QFileInfo(prefs.storePath()).absolutePath();
       PreferencesService::resetForTests();
       ASSERT_TRUE(QDir(folder).removeRecursively());
       {
         QFile blocker(folder);  // a file where the folder would be
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
       }
       EXPECT_FALSE(prefs.initialize());
       expected.title = l10n.dialog_savedSettingsTitle();
       expected.text = l10n.dialog_settingsNotSaved(leftToRight(folder));
     }},
    {"AnUnreadableSettingsStoreIsKeptAsideAndToldOnce", "de",
     [](const AppLocalizations& l10n, ExpectedNotice& expected) {
       PreferencesService& prefs = PreferencesService::instance();
       const QString store = prefs.storePath();
       PreferencesService::resetForTests();
       {
         QFile f(store);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("{\"format\": \"quorvel_preferences\", \"values\": {\"locale\": \"f");
       }
       ASSERT_TRUE(prefs.initialize());
       const QStringList kept = QDir(QFileInfo(store).absolutePath()).entryList({"quorvel_preferences.json.corrupt-*"});
       ASSERT_EQ(kept.size(), 1);
       expected.title = l10n.dialog_savedSettingsTitle();
       expected.text = l10n.dialog_settingsKeptAside(leftToRight(QFileInfo(store).absolutePath() + "/" + kept.front()));
       expected.alsoLeft = [name = kept.front().toStdString()] {
         EXPECT_EQ(syncLogEntries(SyncLogType::warning, name), 1);
       };
     }},
    // The last run was ended by a signal while the show could not be saved: the copy of the show
    // it kept is named, under the show's own title, and the sync log says where it is.
    {"AShowTheLastRunCouldNotSaveIsNamedWhereItWasKept", "sv",
     [](const AppLocalizations& l10n, ExpectedNotice& expected) {
       PreferencesService& prefs = PreferencesService::instance();
       std::optional<QString> copy;
       {
         qvtest::StoreDiskFull full(prefs);
         prefs.setString("last_server_name", "an edit the full disk refused");
         copy = prefs.flushOrKeepCopy();
       }
       ASSERT_TRUE(copy.has_value());
       PreferencesService::resetForTests();
       ASSERT_TRUE(prefs.initialize());
       expected.title = l10n.dialog_showNotSavedTitle();
       expected.text = l10n.dialog_unsavedShowKept(leftToRight(*copy));
       expected.alsoLeft = [name = QFileInfo(*copy).fileName().toStdString()] {
         EXPECT_EQ(syncLogEntries(SyncLogType::warning, name), 1);
       };
     }},
};

class StoredDataNotice : public ComposerHarness, public testing::WithParamInterface<StoredDataCase> {};

TEST_P(StoredDataNotice, OneNoticeInTheOperatorsLanguageSaysWhereTheDataWasKept) {
  const StoredDataCase& c = GetParam();
  en = lookupAppLocalizations(L10nLocale(c.locale));
  ExpectedNotice expected;
  ASSERT_NO_FATAL_FAILURE(c.spoil(*en, expected));
  startScreen();
  ASSERT_EQ(dialogs.notices.size(), 1u);
  EXPECT_EQ(dialogs.notices[0].first, expected.title);
  EXPECT_EQ(dialogs.notices[0].second, expected.text);
  if (expected.alsoLeft) expected.alsoLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredDataNotice, testing::ValuesIn(kStoredDataCases),
                         [](const testing::TestParamInfo<StoredDataCase>& info) {
                           return std::string(info.param.name);
                         });

// In a right-to-left language the names and the path keep their own reading order inside the
// sentence (a folder named in Arabic letters, the "/" and the "." of the path stay in place), and
// the names are listed with the language's own comma.
TEST_F(ComposerHarness, TheNoticeInPersianIsolatesThePathAndTheNamesAndListsThemWithItsComma) {
  en = lookupAppLocalizations(L10nLocale("fa"));
  prefs().setString("schedule_data", R"({"daySchedules": {"everyDay": {"scenes": [)"
                                     R"({"id": "d", "name": "Day", "startMinutes": 120, "endMinutes": 1320},)"
                                     R"({"id": "n", "name": "Night", "startMinutes": 1320, "endMinutes": 120},)"
                                     R"({"id": "l", "name": "Late", "startMinutes": 1380, "endMinutes": 60}]}}})");
  startScreen();
  ASSERT_EQ(dialogs.notices.size(), 1u);
  const QString text = dialogs.notices[0].second;
  const QString names = isolated("\"Night\"") + QString::fromUtf8("\u060C ") + isolated("\"Late\"");
  EXPECT_TRUE(text.startsWith(en->dialog_scheduleScenesSetAside(names))) << text.toStdString();
  EXPECT_FALSE(text.contains("\", \"")) << "no ASCII comma between the names";
  const QString path = prefs().storePath();
  EXPECT_TRUE(text.contains(leftToRight(path))) << text.toStdString();
  const QString kept = text.split('\n').last();
  EXPECT_TRUE(qvtest::readsLeftToRight(kept, path, QFont(), Qt::RightToLeft)) << kept.toStdString();
}

// A hand-edited store with a value of the wrong kind under each setting the start-up reads: the
// main window starts every time, on the defaults, and the operator is told which settings.
class WrongKindAtStart : public ComposerHarness, public testing::WithParamInterface<const char*> {};

TEST_P(WrongKindAtStart, TheMainWindowStartsOnTheDefaultsAndNamesTheSettings) {
  const std::map<std::string, qv::Value> kinds = {{"bool", qv::Value(true)},
                                                  {"int", qv::Value(int64_t{7})},
                                                  {"double", qv::Value(7.5)},
                                                  {"string", qv::Value("seven")},
                                                  {"list", qv::Value(qv::ValueList{qv::Value(int64_t{7})})},
                                                  {"map", qv::Value(qv::ValueMap{{"n", qv::Value(int64_t{7})}})}};
  // Each setting the start-up reads, with the kinds its reader takes.
  const std::map<std::string, std::set<std::string>> settings = {{"window_x", {"int", "double"}},
                                                                 {"window_y", {"int", "double"}},
                                                                 {"window_width", {"int", "double"}},
                                                                 {"window_height", {"int", "double"}},
                                                                 {"window_maximized", {"bool"}},
                                                                 {"verbose_logging", {"bool"}},
                                                                 {"selected_schedule_day_type", {"string"}},
                                                                 {"selected_schedule_scene_id", {"string"}},
                                                                 {"selected_interval_scene_id", {"string"}},
                                                                 {"display_mode", {"int"}},
                                                                 {"locale", {"string"}},
                                                                 {"video_player_backend", {"string"}},
                                                                 {"video_decoder", {"string"}}};
  std::vector<std::string> written;
  for (const auto& [key, takes] : settings) {
    if (takes.count(GetParam())) continue;
    ASSERT_TRUE(prefs().setRaw(key, kinds.at(GetParam())));
    written.push_back(key);
  }
  ASSERT_FALSE(written.empty());
  // What the program reads before the main screen: the log's verbosity, the video backend, the
  // language, the display mode and the window's placement.
  EXPECT_EQ(DevicePreferences(prefs()).displayModeIndex(), 0);
  const LocalPreferences local(prefs());
  EXPECT_FALSE(local.verboseLogging());
  EXPECT_EQ(local.videoPlayerBackendString(), kMediaLibraryBackendValue);
  EXPECT_EQ(local.videoDecoder(), "auto");
  EXPECT_EQ(local.locale(), std::nullopt);
  const WindowPlacement placement = restoredWindowPlacement(local);
  EXPECT_FALSE(placement.position.has_value());
  EXPECT_FALSE(placement.maximized);

  ComposerScreenState& s = startScreen();
  ASSERT_TRUE(qvtest::waitFor(
      [&] {
        settle(1);
        return s.startupComplete().isCompleted();
      },
      10000));
  EXPECT_EQ(s.displayMode(), DisplayMode::independent);
  EXPECT_EQ(app->scheduleNotifier.state().selectedDayType, DayType::everyDay);
  ASSERT_EQ(dialogs.notices.size(), 1u);
  EXPECT_EQ(dialogs.notices[0].first, en->dialog_savedSettingsTitle());
  const QString text = dialogs.notices[0].second;
  EXPECT_TRUE(text.startsWith(en->dialog_settingsWrongKind(leftToRight(prefs().storePath()), "").chopped(1)))
      << text.toStdString();
  for (const auto& key : written) EXPECT_TRUE(text.contains(QString::fromStdString(key))) << key;
  EXPECT_FALSE(prefs().takeOperatorNotice().has_value()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, WrongKindAtStart,
                         testing::Values("bool", "int", "double", "string", "list", "map"));

TEST_F(ComposerHarness, MigrationWarningIsShownOnceAfterTheFirstFrame) {
  prefs().setInt("canvas_extension_left", 100);
  prefs().setInt("prefs_schema_version", 0);
  prefs().runMigrations(2.0);
  ComposerScreenState& s = startScreen();
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, en->status_canvasExtensionMigrated());
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::warning);
  EXPECT_TRUE(prefs().consumeMigrationWarnings().empty()) << "the screen consumed them";
  settle(5999);
  EXPECT_TRUE(s.statusMessage().has_value());
  settle(2);
  EXPECT_FALSE(s.statusMessage().has_value()) << "a weighty message stays 6 s";
}

TEST_F(ComposerHarness, FirstRunOpensTheWelcomePageAndStoresVersionAndFlag) {
  startScreen();
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].path(), "/go/welcome/");
  EXPECT_TRUE(dialogs.opened[0].query().contains("utm_medium=install"));
  LocalPreferences local(prefs());
  EXPECT_EQ(local.lastRunVersion(), std::optional<std::string>("1.2.3"));
  EXPECT_TRUE(local.hasSeenWelcome());
}

TEST_F(ComposerHarness, ImproperShutdownOpensTheBugReportAndNoWelcomePage) {
  startScreen(true);
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.front(), "bug report (improper shut-down): Quorvel did not shut down properly.");
  EXPECT_TRUE(dialogs.opened.empty());
}

}  // namespace
