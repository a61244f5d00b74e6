#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/utils/platform_utils.h"
#include "support/full_disk.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/synced_files.h"
#include "support/test_files.h"

using namespace quorvel;

namespace {

class PrefsTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }
  // Closes and reopens the store from its file, as the next start of the program would.
  static void reopen() {
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
};

void expectAllDefaults(PreferencesService& p) {
  auto l = p.local();
  EXPECT_EQ(l.windowX(), std::nullopt);
  EXPECT_EQ(l.windowY(), std::nullopt);
  EXPECT_EQ(l.windowWidth(), std::nullopt);
  EXPECT_EQ(l.windowHeight(), std::nullopt);
  EXPECT_FALSE(l.windowMaximized());
  EXPECT_TRUE(l.showGlobalCanvasPreview());
  EXPECT_TRUE(l.schedulePanelVisible());
  EXPECT_FALSE(l.logPanelVisible());
  EXPECT_FALSE(l.transcodePanelVisible());
  EXPECT_FALSE(l.hasSeenWelcome());
  EXPECT_EQ(l.lastRunVersion(), std::nullopt);
  EXPECT_EQ(l.locale(), std::nullopt);
  EXPECT_FALSE(l.launchAtLogin());
  EXPECT_EQ(l.autoGoLiveMode(), AutoGoLiveMode::off);
  EXPECT_EQ(l.loopingMode(), "seamless");
  EXPECT_EQ(l.videoPlayerBackend(), VideoPlayerBackendType::mediaLibrary);
  EXPECT_EQ(l.videoPlayerBackendString(), kMediaLibraryBackendValue);
  EXPECT_TRUE(l.useFFmpeg());
  EXPECT_EQ(l.videoDecoder(), "auto");
  EXPECT_FALSE(l.verboseLogging());
  EXPECT_FALSE(l.midiEnabled());
  EXPECT_EQ(l.midiDeviceId(), std::nullopt);
  EXPECT_EQ(l.midiDeviceName(), std::nullopt);
  EXPECT_TRUE(l.midiLedFeedback());
  EXPECT_EQ(l.selectedScheduleDayType(), std::nullopt);
  EXPECT_EQ(l.selectedScheduleSceneId(), std::nullopt);
  EXPECT_EQ(l.selectedIntervalSceneId(), std::nullopt);
  EXPECT_EQ(l.transcodePresetName(), std::nullopt);
  EXPECT_EQ(l.transcodeOutputFolder(), std::nullopt);
  EXPECT_EQ(l.transcodeJobQueue(), std::nullopt);
  EXPECT_EQ(l.bugReportEmail(), std::nullopt);

  auto d = p.device();
  EXPECT_EQ(d.displayModeIndex(), 0);
  EXPECT_EQ(d.canvasExtensionMargins(), (CanvasExtensionMargins{0, 0, 0, 0}));
  EXPECT_FALSE(d.audioEnabledGlobal());
  EXPECT_TRUE(d.audioEnabledPerDisplay().empty());
  EXPECT_EQ(d.networkSyncMode(), "none");
  EXPECT_EQ(d.lastServerUuid(), std::nullopt);
  EXPECT_EQ(d.lastServerName(), std::nullopt);
  EXPECT_EQ(d.lastServerIp(), std::nullopt);
  EXPECT_FALSE(d.hasLastServerInfo());

  auto c = p.cloud();
  EXPECT_EQ(c.syncToleranceMode(), "automatic");
  EXPECT_EQ(c.syncAggressiveness(), "balanced");
  EXPECT_EQ(c.localSyncToleranceMs(), 30);
  EXPECT_EQ(c.networkSyncToleranceMs(), 50);
  EXPECT_TRUE(c.liveFadeTransitions());

  EXPECT_EQ(p.getInt(prefkeys::kPrefsSchemaVersion).value_or(0), 0);
}

// Sets every setting of the three views to a value other than its default.
void setEverything(PreferencesService& p) {
  auto l = p.local();
  l.saveWindowBounds(10.5, 20.0, 1280.0, 720.0);
  l.setWindowMaximized(true);
  l.setShowGlobalCanvasPreview(false);
  l.setSchedulePanelVisible(false);
  l.setLogPanelVisible(true);
  l.setTranscodePanelVisible(true);
  l.setHasSeenWelcome();
  l.setLastRunVersion("0.5.0");
  l.setLocale("de_AT");
  l.setLaunchAtLogin(true);
  l.setAutoGoLiveMode(AutoGoLiveMode::controller);
  l.setLoopingMode("standard");
  l.setMidiEnabled(true);
  l.setMidiDeviceId("dev-1");
  l.setMidiDeviceName("Pad");
  l.setMidiLedFeedback(false);
  l.setSelectedScheduleDayType("weekday");
  l.setSelectedScheduleSceneId("s1");
  l.setSelectedIntervalSceneId("i1");
  l.setTranscodePresetName("h264");
  l.setTranscodeOutputFolder("/tmp/out");
  l.setTranscodeJobQueue("[]");
  l.setBugReportEmail("a@b.c");
  auto d = p.device();
  d.setDisplayModeIndex(2);
  d.setCanvasExtensionMargins({1, 2, 3, 4});
  d.setAudioEnabledGlobal(true);
  d.setAudioEnabledForDisplay(1, true);
  d.setNetworkSyncMode("client");
  d.setLastServerInfo("u", "n", "127.0.0.1");
  auto c = p.cloud();
  c.setSyncToleranceMode("manual");
  c.setSyncAggressiveness("strict");
  c.setLocalSyncToleranceMs(10);
  c.setNetworkSyncToleranceMs(80);
  c.setLiveFadeTransitions(false);
  p.setInt(prefkeys::kPrefsSchemaVersion, 1);
}

TEST_F(PrefsTest, FreshStoreAnswersEveryDefault) { expectAllDefaults(prefs()); }

TEST_F(PrefsTest, EverySettingSurvivesARestartAndResetAllRestoresDefaults) {
  setEverything(prefs());
  prefs().setDemoMode(true);
  prefs().device().setDisplayModeIndex(1);  // the demo twin
  prefs().setDemoMode(false);
  reopen();

  auto l = prefs().local();
  EXPECT_EQ(l.windowX(), 10.5);
  EXPECT_EQ(l.windowHeight(), 720.0);
  EXPECT_TRUE(l.windowMaximized());
  EXPECT_FALSE(l.showGlobalCanvasPreview());
  EXPECT_TRUE(l.hasSeenWelcome());
  EXPECT_EQ(l.locale(), "de_AT");
  EXPECT_EQ(l.autoGoLiveMode(), AutoGoLiveMode::controller);
  EXPECT_EQ(l.loopingMode(), "standard");
  EXPECT_EQ(l.midiDeviceName(), "Pad");
  EXPECT_FALSE(l.midiLedFeedback());
  EXPECT_EQ(l.transcodeJobQueue(), "[]");
  auto d = prefs().device();
  EXPECT_EQ(d.displayModeIndex(), 2);
  EXPECT_EQ(d.canvasExtensionMargins(), (CanvasExtensionMargins{1, 2, 3, 4}));
  EXPECT_EQ(d.audioEnabledPerDisplay(), (std::map<std::string, bool>{{"1", true}}));
  EXPECT_TRUE(d.hasLastServerInfo());
  EXPECT_EQ(d.lastServerIp(), "127.0.0.1");
  EXPECT_EQ(prefs().cloud().networkSyncToleranceMs(), 80);
  EXPECT_FALSE(prefs().cloud().liveFadeTransitions());

  EXPECT_TRUE(prefs().resetAll());
  expectAllDefaults(prefs());
  EXPECT_TRUE(prefs().snapshot().empty());  // both namespaces and the schema version are gone
  reopen();
  expectAllDefaults(prefs());
}

TEST_F(PrefsTest, IntegersAndDoublesKeepTheirKindOnDisk) {
  prefs().setInt("an_int", 12);
  prefs().setDouble("a_double", 12.0);
  prefs().setDouble("tiny", 1e-300);
  prefs().setInt("big", INT64_MAX);
  prefs().setRaw("narrow", qv::Value(int32_t{7}));
  prefs().setBool("flag", false);
  prefs().setRaw("map", qv::Value(qv::ValueMap{{"0", qv::Value(true)}, {"1", qv::Value(false)}}));
  reopen();
  EXPECT_EQ(prefs().getRaw("an_int"), qv::Value(int64_t{12}));
  EXPECT_EQ(prefs().getRaw("a_double"), qv::Value(12.0));
  EXPECT_EQ(prefs().getDouble("tiny"), 1e-300);
  EXPECT_EQ(prefs().getInt("big"), INT64_MAX);
  EXPECT_EQ(prefs().getInt("narrow"), 7);
  EXPECT_EQ(prefs().getBool("flag", true), false);
  EXPECT_EQ(prefs().getRaw("map"), qv::Value(qv::ValueMap{{"0", qv::Value(true)}, {"1", qv::Value(false)}}));
}

TEST_F(PrefsTest, AValueOfTheWrongKindReadsAsUnsetWithOneLogLinePerKeyAndOneNotice) {
  // Every setting the typed views read, by the kind its reader takes (a number key also takes an
  // integer); every JSON kind an operator's hand edit can leave there.
  const std::map<std::string, std::vector<std::string>> keysByKind = {
      {"number", {"window_x", "window_y", "window_width", "window_height"}},
      {"bool",
       {"window_maximized", "show_global_canvas_preview", "schedule_panel_visible", "log_panel_visible",
        "transcode_panel_visible", "has_seen_welcome", "launch_at_login", "verbose_logging", "midi_enabled",
        "midi_led_feedback", "audio_enabled_global", "live_fade_transitions"}},
      {"string",
       {"last_run_version",
        "locale",
        "looping_mode",
        "video_player_backend",
        "video_decoder",
        "midi_device_id",
        "midi_device_name",
        "selected_schedule_day_type",
        "selected_schedule_scene_id",
        "selected_interval_scene_id",
        "transcode_preset_name",
        "transcode_output_folder",
        "transcode_job_queue",
        "bug_report_email",
        "network_sync_mode",
        "last_server_uuid",
        "last_server_name",
        "last_server_ip",
        "sync_tolerance_mode",
        "sync_aggressiveness"}},
      {"int",
       {"display_mode", "canvas_extension_left", "canvas_extension_top", "canvas_extension_right",
        "canvas_extension_bottom", "local_sync_tolerance_ms", "network_sync_tolerance_ms", "prefs_schema_version"}}};
  struct Written {
    const char* json;
    std::set<std::string> takenBy;  // the reader kinds that take it
  };
  const Written written[] = {{"true", {"bool"}},  {"7", {"int", "number"}},
                             {"7.5", {"number"}}, {"\"seven\"", {"string"}},
                             {"[7]", {}},         {"{\"n\": 7}", {}}};
  const QString path = prefs().storePath();
  for (const Written& w : written) {
    SCOPED_TRACE(w.json);
    std::vector<std::string> wrong;
    std::string values;
    for (const auto& [kind, keys] : keysByKind) {
      if (w.takenBy.count(kind)) continue;
      for (const auto& key : keys) {
        wrong.push_back(key);
        values += (values.empty() ? "" : ", ") + ("\"" + key + "\": " + w.json);
      }
    }
    PreferencesService::resetForTests();
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray::fromStdString(R"({"format": "quorvel_preferences", "formatVersion": 1, "values": {)" +
                                        values + "}}"));
    }
    qvtest::RecordingLogSink log;
    ASSERT_TRUE(prefs().initialize());
    expectAllDefaults(prefs());
    expectAllDefaults(prefs());  // read again: nothing more is logged
    int lines = 0;
    for (const auto& line : log.lines()) lines += line.category == "SETTINGS" ? 1 : 0;
    EXPECT_EQ(lines, static_cast<int>(wrong.size()));
    const auto notice = prefs().takeOperatorNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->problem, StoreNotice::Problem::none);
    EXPECT_EQ(notice->storePath, path.toStdString());
    std::vector<std::string> named = notice->wrongKindKeys;
    std::sort(named.begin(), named.end());
    std::vector<std::string> expected = wrong;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    for (const auto& key : wrong) EXPECT_NE(notice->text.find(key), std::string::npos) << key;
    EXPECT_FALSE(prefs().takeOperatorNotice().has_value()) << "told once";
    // The stored values stay as the operator wrote them until the program sets the key.
    EXPECT_TRUE(prefs().containsKey(wrong.front()));
  }

  // A whole number where a number with a fraction is stored is the same number.
  ASSERT_TRUE(prefs().setInt(prefkeys::kWindowWidth, 1280));
  EXPECT_EQ(prefs().local().windowWidth(), 1280.0);
  // Raw reads answer what is stored, whatever its kind.
  ASSERT_TRUE(prefs().setString(prefkeys::kDisplayMode, "spanned"));
  EXPECT_EQ(prefs().getRaw(prefkeys::kDisplayMode), qv::Value("spanned"));
}

TEST_F(PrefsTest, DemoNamespaceKeepsTheThirteenDisplayKeysApart) {
  const std::vector<std::string> demoKeys = {"display_mode",
                                             "last_video_paths",
                                             "audio_enabled_global",
                                             "audio_enabled_per_display",
                                             "canvas_extension_left",
                                             "canvas_extension_top",
                                             "canvas_extension_right",
                                             "canvas_extension_bottom",
                                             "show_global_canvas_preview",
                                             "schedule_data",
                                             "selected_schedule_day_type",
                                             "selected_schedule_scene_id",
                                             "selected_interval_scene_id"};
  for (const auto& k : demoKeys) prefs().setString(k, "real:" + k);
  prefs().setString("locale", "fr");
  prefs().setString("path_media", "/real");

  prefs().setDemoMode(true);
  for (const auto& k : demoKeys) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(PreferencesService::isDemoNamespaceKey(k));
    EXPECT_EQ(prefs().effectiveKey(k), "fake_" + k);
    EXPECT_EQ(prefs().getRaw(k), std::nullopt);  // the demo side starts empty
    prefs().setString(k, "demo:" + k);
    EXPECT_EQ(prefs().getString(k), "demo:" + k);
  }
  // Keys outside the namespace are the same key in both modes.
  EXPECT_EQ(prefs().getString("locale"), "fr");
  prefs().setString("locale", "it");
  EXPECT_EQ(prefs().getString("path_media"), "/real");
  prefs().remove("display_mode");
  EXPECT_EQ(prefs().getRaw("display_mode"), std::nullopt);

  prefs().setDemoMode(false);
  for (const auto& k : demoKeys) EXPECT_EQ(prefs().getString(k), "real:" + k) << k;
  EXPECT_EQ(prefs().getString("locale"), "it");
  auto snap = prefs().snapshot();
  EXPECT_EQ(snap.count("fake_display_mode"), 0u);  // removed in demo mode, real one untouched
  EXPECT_EQ(snap.at("fake_schedule_data"), qv::Value("demo:schedule_data"));
  EXPECT_EQ(snap.count("fake_locale"), 0u);
  EXPECT_EQ(snap.count("fake_path_media"), 0u);
  EXPECT_EQ(demoKeys.size(), 13u);
  EXPECT_FALSE(PreferencesService::isDemoNamespaceKey("network_sync_mode"));
}

TEST_F(PrefsTest, DemoModeSwitchesDisplayModeViaTheView) {
  prefs().device().setDisplayModeIndex(1);
  prefs().setDemoMode(true);
  EXPECT_EQ(prefs().device().displayModeIndex(), 0);
  prefs().device().setDisplayModeIndex(2);
  EXPECT_EQ(prefs().snapshot().at("fake_display_mode"), qv::Value(int64_t{2}));
  prefs().setDemoMode(false);
  EXPECT_EQ(prefs().device().displayModeIndex(), 1);
  prefs().resetAll();  // leaves demo mode as it was
  EXPECT_FALSE(prefs().demoMode());
}

struct LegacyCase {
  qv::Value stored;
  AutoGoLiveMode expected;
};

TEST_F(PrefsTest, AutoGoLiveReadsOlderAndOddValues) {
  const std::vector<LegacyCase> cases = {{qv::Value(true), AutoGoLiveMode::fullscreen},
                                         {qv::Value(false), AutoGoLiveMode::off},
                                         {qv::Value("fullscreen"), AutoGoLiveMode::fullscreen},
                                         {qv::Value("controller"), AutoGoLiveMode::controller},
                                         {qv::Value("yes"), AutoGoLiveMode::off},
                                         {qv::Value(int64_t{1}), AutoGoLiveMode::off},
                                         {qv::Value("off"), AutoGoLiveMode::off}};
  for (const auto& c : cases) {
    prefs().setRaw("auto_go_live", c.stored);
    EXPECT_EQ(prefs().local().autoGoLiveMode(), c.expected) << c.stored.debugString();
  }
  prefs().local().setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  EXPECT_EQ(prefs().getRaw("auto_go_live"), qv::Value("fullscreen"));
}

TEST_F(PrefsTest, LoopingAndBackendReadOlderValues) {
  const std::vector<std::pair<std::string, std::string>> looping = {
      {"seamlessNoAudio", "seamless"}, {"seamlessWithAudio", "seamless"}, {"standard", "standard"}, {"odd", "odd"}};
  for (const auto& [stored, expected] : looping) {
    prefs().setString("looping_mode", stored);
    EXPECT_EQ(prefs().local().loopingMode(), expected);
  }
  struct B {
    std::optional<std::string> stored;
    VideoPlayerBackendType type;
    std::string text;
  };
  const std::vector<B> backends = {{std::nullopt, VideoPlayerBackendType::mediaLibrary, kMediaLibraryBackendValue},
                                   {"d3d11", VideoPlayerBackendType::mediaLibrary, kMediaLibraryBackendValue},
                                   {"native", VideoPlayerBackendType::native, "native"},
                                   {"something", VideoPlayerBackendType::mediaLibrary, "something"}};
  for (const auto& b : backends) {
    if (b.stored) {
      prefs().setString("video_player_backend", *b.stored);
    } else {
      prefs().remove("video_player_backend");
    }
    EXPECT_EQ(prefs().local().videoPlayerBackend(), b.type) << b.stored.value_or("(absent)");
    EXPECT_EQ(prefs().local().videoPlayerBackendString(), b.text);
    EXPECT_EQ(prefs().local().useFFmpeg(), b.type == VideoPlayerBackendType::mediaLibrary);
  }
}

TEST_F(PrefsTest, NoneRemovesSomeKeysAndStoresTheEmptyValueForOthers) {
  auto l = prefs().local();
  l.setLocale("sv");
  l.setLocale(std::nullopt);
  EXPECT_EQ(prefs().getRaw("locale"), std::nullopt);
  l.setMidiDeviceId("x");
  l.setMidiDeviceId(std::nullopt);
  EXPECT_EQ(prefs().getRaw("midi_device_id"), std::nullopt);

  l.setSelectedScheduleSceneId("abc");
  l.setSelectedScheduleSceneId(std::nullopt);
  EXPECT_EQ(prefs().getRaw("selected_schedule_scene_id"), qv::Value());  // present, empty
  EXPECT_EQ(l.selectedScheduleSceneId(), std::nullopt);
  reopen();
  EXPECT_EQ(prefs().getRaw("selected_schedule_scene_id"), qv::Value());
  EXPECT_FALSE(prefs().containsKey("selected_schedule_scene_id"));
}

TEST_F(PrefsTest, AudioPerDisplayMapReadsOnlyTrueAsTrue) {
  prefs().setRaw(
      "audio_enabled_per_display",
      qv::Value(qv::ValueMap{{"0", qv::Value(true)}, {"1", qv::Value("yes")}, {"2", qv::Value(int64_t{1})}}));
  EXPECT_EQ(prefs().device().audioEnabledPerDisplay(),
            (std::map<std::string, bool>{{"0", true}, {"1", false}, {"2", false}}));
  prefs().device().setAudioEnabledForDisplay(3, true);
  EXPECT_EQ(prefs().getRaw("audio_enabled_per_display"),
            qv::Value(qv::ValueMap{
                {"0", qv::Value(true)}, {"1", qv::Value(false)}, {"2", qv::Value(false)}, {"3", qv::Value(true)}}));
  prefs().setString("audio_enabled_per_display", "broken");
  EXPECT_TRUE(prefs().device().audioEnabledPerDisplay().empty());
}

TEST_F(PrefsTest, CanvasExtensionWorksWithAnyMarginType) {
  struct Ext {
    int left, top, right, bottom;
  };
  EXPECT_TRUE(prefs().device().setCanvasExtension(Ext{5, 6, 7, 8}));
  Ext e = prefs().device().canvasExtension<Ext>();
  EXPECT_EQ(e.left, 5);
  EXPECT_EQ(e.bottom, 8);
  EXPECT_EQ(prefs().getRaw("canvas_extension_top"), qv::Value(int64_t{6}));
}

TEST_F(PrefsTest, BeforeInitializeReadsAnswerDefaultsAndWritesAreDropped) {
  PreferencesService::resetForTests();  // a secondary window never opens the store
  EXPECT_FALSE(prefs().isOpen());
  EXPECT_FALSE(prefs().setString("locale", "fr"));
  EXPECT_FALSE(prefs().local().setLogPanelVisible(true));
  EXPECT_FALSE(prefs().local().saveWindowBounds(1, 2, 3, 4));
  EXPECT_FALSE(prefs().resetAll());
  expectAllDefaults(prefs());
  EXPECT_FALSE(QFile::exists(qv::paths::dataDir() + "/" + PreferencesService::kStoreFileName));
}

TEST_F(PrefsTest, UnreadableStoreIsKeptAsideAndTheProgramStartsWithDefaults) {
  prefs().setString("locale", "fr");
  const QString path = prefs().storePath();
  PreferencesService::resetForTests();
  const QByteArray garbage = "{\"format\":\"quorvel_preferences\",\"values\":{\"locale\":\"f";  // cut short
  // A value nested 100,000 levels deep would overflow the stack when converted.
  const QByteArray deep = "{\"format\":\"quorvel_preferences\",\"values\":{\"x\":" + QByteArray(100'000, '[') +
                          QByteArray(100'000, ']') + "}}";
  for (const QByteArray& bad : {garbage, QByteArray("[1,2]"), QByteArray("\x00\x01", 2), deep}) {
    SCOPED_TRACE(bad.left(80).toStdString());
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bad);
    }
    PreferencesService::resetForTests();
    clock.advance(1000);  // a distinct name for each set-aside file
    EXPECT_TRUE(prefs().initialize());
    expectAllDefaults(prefs());
    auto problem = prefs().takeOpenProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("corrupt"), std::string::npos);
    EXPECT_FALSE(QFile::exists(path));  // moved, not overwritten
    // The operator is told once, with the kept file named.
    const auto notice = prefs().takeOperatorNotice();
    ASSERT_TRUE(notice.has_value());
    const QRegularExpression keptAs("kept as (.+quorvel_preferences\\.json\\.corrupt-[0-9-]+)");
    const auto named = keptAs.match(QString::fromStdString(notice->text));
    ASSERT_TRUE(named.hasMatch()) << notice->text;
    EXPECT_EQ(notice->problem, StoreNotice::Problem::keptAside);
    EXPECT_EQ(QString::fromStdString(notice->path), named.captured(1));
    EXPECT_TRUE(QFile::exists(named.captured(1)));
    EXPECT_FALSE(prefs().takeOperatorNotice().has_value());
  }
  QDir dir(QFileInfo(path).absolutePath());
  const QStringList aside = dir.entryList({"quorvel_preferences.json.corrupt-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 4);
  bool foundOriginal = false;
  for (const QString& name : aside) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    if (f.readAll() == garbage) foundOriginal = true;
  }
  EXPECT_TRUE(foundOriginal);
  // The program goes on and saves a fresh store.
  EXPECT_TRUE(prefs().setString("locale", "de"));
  reopen();
  EXPECT_EQ(prefs().local().locale(), "de");
  EXPECT_EQ(prefs().takeOpenProblem(), std::nullopt);
}

// What stands at the store's path at a start and is no file (a FIFO a script left there, a folder):
// the start does not wait on it (a FIFO opened for reading waits for a writer for good: no window,
// no word); it is refused as an unreadable store is: kept aside under the corrupt name, the
// operator told, and the run's settings stored in a new file.
TEST_F(PrefsTest, AStoreThatIsNoFileIsKeptAsideAtTheStartWithoutWaitingOnIt) {
  const QString path = prefs().storePath();
  struct Case {
    const char* what;
    std::function<bool()> make;
    bool (*kind)(mode_t);
  };
  const Case cases[] = {
      {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       [](mode_t m) { return S_ISFIFO(m); }},
      {"a folder", [&] { return QDir().mkpath(path + "/inside"); }, [](mode_t m) { return S_ISDIR(m); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreferencesService::resetForTests();
    QFile::remove(path);
    ASSERT_TRUE(c.make());
    clock.advance(1000);  // a distinct name for each set-aside one
    // Should the start open the FIFO and wait, a writer comes after a long while, so that the test
    // fails instead of hanging.
    std::atomic<bool> started{false};
    std::atomic<bool> hadToOpenIt{false};
    std::thread rescue([&] {
      QElapsedTimer waited;
      waited.start();
      while (!started) {
        if (waited.elapsed() > 20000) {
          const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            hadToOpenIt = true;
            ::close(fd);
          }
        }
        QThread::msleep(20);
      }
    });
    const bool backed = prefs().initialize();
    started = true;
    rescue.join();
    EXPECT_FALSE(hadToOpenIt) << "the start waited on what stands at the store's path";
    EXPECT_TRUE(backed);
    const auto notice = prefs().takeOperatorNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->problem, StoreNotice::Problem::keptAside);
    struct stat kept {};
    ASSERT_EQ(::lstat(notice->path.c_str(), &kept), 0) << notice->path;
    EXPECT_TRUE(c.kind(kept.st_mode)) << "kept aside as it was";
    EXPECT_TRUE(QString::fromStdString(notice->path).startsWith(path + ".corrupt-")) << notice->path;
    expectAllDefaults(prefs());
    EXPECT_TRUE(prefs().setString("locale", "de"));
    EXPECT_TRUE(qvtest::runTask(prefs().written()));
    EXPECT_TRUE(QFileInfo(path).isFile());
  }
  reopen();
  EXPECT_EQ(prefs().local().locale(), "de");
}

TEST_F(PrefsTest, InstanceUuidIsMadeOnceAndAnEmptyOneIsReplaced) {
  PlatformUtils utils;
  const std::string a = utils.getInstanceUuid();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                  .match(QString::fromStdString(a))
                  .hasMatch())
      << a;
  EXPECT_EQ(utils.getInstanceUuid(), a);
  reopen();
  EXPECT_EQ(PlatformUtils().getInstanceUuid(), a);
  prefs().setString("instance_uuid", "");
  const std::string b = utils.getInstanceUuid();
  EXPECT_NE(b, a);
  EXPECT_EQ(b.size(), 36u);
  EXPECT_EQ(prefs().getString("instance_uuid"), b);
}

TEST_F(PrefsTest, ComputerNameIsTheStoredNameElseTheHostName) {
  PlatformUtils utils;
  const std::string host = QSysInfo::machineHostName().toStdString();
  EXPECT_EQ(utils.getComputerName(), host.empty() ? "Linux-PC" : host);
  EXPECT_EQ(prefs().getString("computer_name"), utils.getComputerName());
  prefs().setString("computer_name", "Studio A");
  EXPECT_EQ(utils.getComputerName(), "Studio A");
}

// ---- asynchronous writes ----

namespace {
// The store as the next start would read it from disk: its "values" object.
nlohmann::json valuesOnDisk() {
  QFile f(PreferencesService::instance().storePath());
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = f.readAll();
  return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()).at("values");
}

// Whether a lock of `path` is being waited for (a flock blocked on it, as /proc/locks lists it).
bool lockAwaitedOn(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  QFile locks("/proc/locks");
  if (!locks.open(QIODevice::ReadOnly)) return false;
  const QString inode = ":" + QString::number(st.st_ino);
  for (const QString& line : QString::fromLatin1(locks.readAll()).split('\n')) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    if (f.size() > 6 && f[1] == "->" && f[2] == "FLOCK" && f[6].endsWith(inode)) return true;
  }
  return false;
}
}  // namespace

TEST_F(PrefsTest, SettersReturnAtOnceAndABurstIsWrittenTogetherThenReported) {
  // A store as large as a big show's: the stored schedule alone is 5 MB.
  std::string schedule(5'000'000, 'x');
  ASSERT_TRUE(prefs().setString("schedule_data", schedule));
  ASSERT_TRUE(prefs().flush());
  const uint64_t writesBefore = prefs().completedWrites();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(prefs().local().saveWindowBounds(i, i + 0.5, 1280.0, 720.0));
    EXPECT_EQ(prefs().local().windowX(), static_cast<double>(i));  // memory has it at once
  }
  prefs().setInt("counter", 1000);
  bool called = false, reported = false;
  prefs().whenWritten([&](bool ok) {
    called = true;
    reported = ok;
  });
  EXPECT_TRUE(qvtest::runTask(prefs().written()));
  qvtest::drainEvents();
  EXPECT_TRUE(called);
  EXPECT_TRUE(reported);
  // Each write takes every change made meanwhile: far fewer writes than changes.
  const uint64_t writes = prefs().completedWrites() - writesBefore;
  EXPECT_GE(writes, 1u);
  EXPECT_LT(writes, 100u);
  const nlohmann::json disk = valuesOnDisk();
  EXPECT_EQ(disk.at("window_x"), 999.0);
  EXPECT_EQ(disk.at("window_y"), 999.5);
  EXPECT_EQ(disk.at("counter"), 1000);
  EXPECT_EQ(disk.at("schedule_data").get<std::string>().size(), schedule.size());
  // Nothing left to write: a caller is answered at once.
  called = false;
  prefs().whenWritten([&](bool ok) { called = ok; });
  EXPECT_TRUE(called);
}

TEST_F(PrefsTest, BatchesBackToBackNeverLeaveTheWriterAsleep) {
  // Batches one after another for a while, as the window bounds are saved during a drag: the
  // writer is often woken by a batch's end only to find the next batch open.
  QElapsedTimer el;
  el.start();
  int64_t i = 0;
  while (el.elapsed() < 300) ASSERT_TRUE(prefs().local().saveWindowBounds(static_cast<double>(++i), 0.0, 1.0, 1.0));
  EXPECT_TRUE(qvtest::runTask(prefs().written(), 5000));
  EXPECT_EQ(valuesOnDisk().at("window_x"), static_cast<double>(i));
}

TEST_F(PrefsTest, AFailedWriteIsReportedToItsCallersAndFlushWritesAgain) {
  prefs().setString("locale", "fr");
  ASSERT_TRUE(prefs().flush());
  // Something that cannot be replaced by a file now stands where the store is.
  const QString path = prefs().storePath();
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path + "/blocker"));
  EXPECT_TRUE(prefs().setString("locale", "de"));  // taken into memory
  EXPECT_FALSE(qvtest::runTask(prefs().written()));
  EXPECT_FALSE(prefs().lastWriteOk());
  EXPECT_EQ(prefs().local().locale(), "de");
  bool answer = true;
  prefs().whenWritten([&](bool ok) { answer = ok; });  // nothing new: the failure stands
  EXPECT_FALSE(answer);
  EXPECT_FALSE(QFile::exists(path + ".tmp"));
  // Once the way is free, a flush writes what memory holds although nothing changed since.
  ASSERT_TRUE(QDir(path).removeRecursively());
  EXPECT_TRUE(prefs().flush());
  EXPECT_TRUE(prefs().lastWriteOk());
  EXPECT_EQ(valuesOnDisk().at("locale"), "de");
}

// What stands at the store's temporary name when a write comes, planted while the program runs:
// a FIFO holds no write (an open of it for writing waits for a reader for good: no red line,
// every later edit unsaved, the quit waiting on the writer), and a link leads no byte into the
// file it names. Both are removed and the write goes on: the edit is saved, later edits too, and
// the quit's flush ends.
TEST_F(PrefsTest, WhatStandsAtTheTemporarysNameNeitherHoldsAWriteNorTakesItsBytes) {
  const QString temp = prefs().storePath() + ".tmp";
  const QString other = root() + "/another file";
  struct Case {
    const char* what;
    std::function<bool()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(temp).constData(), 0600) == 0; }},
      {"a link to another file",
       [&] {
         qvtest::writeFile(other, "another file's bytes");
         return QFile::link(other, temp);
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prefs().setString("locale", "fr");
    ASSERT_TRUE(prefs().flush());
    ASSERT_TRUE(c.plant());
    qvtest::RecordingLogSink log;
    const std::string edit = "edit " + std::to_string(++round);
    prefs().setString("schedule_data", edit);
    std::optional<int> outcome;
    prefs().whenWrittenWithError([&](int error) { outcome = error; });
    // A writer that waits on the FIFO is freed after a long while (a reader comes and stays until
    // the write has ended), so that the test fails instead of hanging.
    std::atomic<bool> ended{false};
    std::atomic<bool> hadToRead{false};
    std::thread rescue([&] {
      QElapsedTimer waited;
      waited.start();
      int reader = -1;
      while (!ended) {
        struct stat st {};
        if (reader < 0 && waited.elapsed() > 20000 && ::lstat(QFile::encodeName(temp).constData(), &st) == 0 &&
            S_ISFIFO(st.st_mode)) {
          reader = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (reader >= 0) hadToRead = true;
        }
        QThread::msleep(20);
      }
      if (reader >= 0) ::close(reader);
    });
    const bool answered = qvtest::waitFor([&] { return outcome.has_value(); }, 60000);
    ended = true;
    rescue.join();
    ASSERT_TRUE(answered) << "the write never ended";
    EXPECT_FALSE(hadToRead) << "the write waited on what stood at the temporary's name";
    EXPECT_EQ(*outcome, 0) << PreferencesService::writeErrorText(*outcome);
    EXPECT_EQ(valuesOnDisk().value("schedule_data", ""), edit);
    EXPECT_FALSE(QFileInfo(prefs().storePath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(temp) || QFileInfo(temp).isSymLink());
    EXPECT_EQ(log.count("PreferencesService: something stood at the settings' temporary name " + temp.toStdString() +
                        "; it was removed"),
              1);
    if (QFileInfo::exists(other)) {
      EXPECT_EQ(qvtest::readFile(other), QByteArray("another file's bytes"));
    }
    // Later edits are saved, and the quit's write ends.
    prefs().setString("locale", "de");
    EXPECT_TRUE(qvtest::runTask(prefs().written(), 20000));
    EXPECT_TRUE(prefs().flush());
    EXPECT_EQ(valuesOnDisk().at("locale"), "de");
  }
  // A folder at the name cannot be removed as a file: the write fails and is told as any failed
  // write is; once the folder is gone, the next write stores the show.
  ASSERT_TRUE(QDir().mkpath(temp + "/inside"));
  prefs().setString("locale", "it");
  EXPECT_EQ(qvtest::runTask(prefs().writeError(), 20000), EISDIR);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), EISDIR);
  ASSERT_TRUE(QDir(temp).removeRecursively());
  EXPECT_EQ(qvtest::runTask(prefs().writeAgain(), 20000), 0);
  EXPECT_EQ(valuesOnDisk().at("locale"), "it");
}

// The data folder removed while the program runs (a clean-up script, a user): the next write
// makes it again and stores everything memory holds, and the next start finds it.
TEST_F(PrefsTest, AFolderRemovedWhileRunningIsMadeAgainByTheNextWrite) {
  const QString product = qv::paths::dataDir();
  const QString company = QFileInfo(product).absolutePath();
  for (const QString& removed : {company, product}) {
    SCOPED_TRACE(removed.toStdString());
    prefs().setString("schedule_data", "the show");
    ASSERT_TRUE(prefs().flush());
    ASSERT_TRUE(QDir(removed).removeRecursively());
    qvtest::RecordingLogSink log;
    qvtest::SyncRecorder syncs;
    prefs().setString("locale", "fr");
    EXPECT_TRUE(qvtest::runTask(prefs().written()));
    EXPECT_EQ(log.count("PreferencesService: the settings folder " + product.toStdString() +
                        " was missing; it was made again and the settings are written there"),
              1);
    // Each folder made again is named in the one above it: those names are synced too, or a power
    // cut loses the folder and the store in it.
    const QStringList synced = syncs.paths();
    for (QString made = product;; made = QFileInfo(made).absolutePath()) {
      EXPECT_TRUE(synced.contains(QFileInfo(made).absolutePath()))
          << "the folder holding " << made.toStdString() << " was not synced: " << synced.join(", ").toStdString();
      if (made == removed) break;
    }
    prefs().setString("locale", "de");  // and the writes after it go there too
    EXPECT_TRUE(qvtest::runTask(prefs().written()));
    reopen();
    EXPECT_EQ(prefs().getString("schedule_data"), "the show");
    EXPECT_EQ(prefs().local().locale(), "de");
  }
  // Removed with nothing changed afterwards: the exit's flush writes the store again.
  ASSERT_TRUE(QDir(company).removeRecursively());
  EXPECT_TRUE(prefs().flush());
  EXPECT_TRUE(QFileInfo::exists(prefs().storePath()));
  reopen();
  EXPECT_EQ(prefs().getString("schedule_data"), "the show");
}

// Whether the show is on disk, as the screen reads it: a failed write is told until a write
// succeeds, a store removed from outside is written again without a change, and a store that
// stopped writing (another instance holds the folder) never writes again, not even at the exit.
TEST_F(PrefsTest, TheSaveErrorFollowsTheWritesAndAStoppedStoreNeverWritesAgain) {
  std::vector<int> told;
  const qv::Subscription sub = prefs().saveErrorStream([&](int error) { told.push_back(error); });
  prefs().setString("schedule_data", "the show");
  ASSERT_TRUE(prefs().flush());
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), 0);
  const QString product = qv::paths::dataDir();
  const QString company = QFileInfo(product).absolutePath();

  // The data folder replaced by a file: every write fails, and nothing new is written again.
  ASSERT_TRUE(QDir(company).removeRecursively());
  qvtest::writeFile(company, "not a folder");
  prefs().setString("locale", "fr");
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), ENOTDIR);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), ENOTDIR);
  EXPECT_EQ(qvtest::runTask(prefs().writeAgain()), ENOTDIR) << "tried once more, and failed again";

  // The way free again: one more write stores what memory holds, with no change made.
  ASSERT_TRUE(QFile::remove(company));
  EXPECT_EQ(qvtest::runTask(prefs().writeAgain()), 0);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), 0);
  EXPECT_EQ(told, (std::vector<int>{ENOTDIR, 0}));
  // Removed with nothing changed since: written again at once.
  ASSERT_TRUE(QDir(company).removeRecursively());
  prefs().writeAgainIfNeeded();
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), 0);
  ASSERT_TRUE(QFileInfo::exists(prefs().storePath())) << "the removed store was not written again";
  EXPECT_EQ(valuesOnDisk().at("schedule_data"), "the show");
  EXPECT_EQ(valuesOnDisk().at("locale"), "fr");

  // Stopped: the file stays as the other instance leaves it, whatever this run changes.
  qvtest::writeFile(prefs().storePath(), "the other instance's store");
  prefs().stopWriting();
  EXPECT_EQ(prefs().saveError(), PreferencesService::kWritingStopped);
  EXPECT_FALSE(prefs().isFileBacked());
  EXPECT_TRUE(prefs().setString("locale", "de"));
  EXPECT_EQ(prefs().local().locale(), "de") << "the values stay in memory";
  EXPECT_FALSE(prefs().flush());
  prefs().writeAgainIfNeeded();
  EXPECT_EQ(qvtest::runTask(prefs().writeAgain()), PreferencesService::kNotBackedByFile);
  qvtest::drainEvents();
  EXPECT_EQ(qvtest::readFile(prefs().storePath()), "the other instance's store");
  EXPECT_EQ(told, (std::vector<int>{ENOTDIR, 0, PreferencesService::kWritingStopped}));
}

// The store's file replaced by a folder while the program runs, with no change made since (a
// clean-up): nothing but a write finds out that the show is on disk no more. The look the data
// folder watch takes asks for one, and it fails and is told; the close's own write, asked for
// whatever the last write did, fails the same way. Once the way is free again, it is written.
TEST_F(PrefsTest, AStoreFileReplacedByAFolderIsFoundByTheNextLookAndByTheClosesWrite) {
  std::vector<int> told;
  const qv::Subscription sub = prefs().saveErrorStream([&](int error) { told.push_back(error); });
  prefs().setString("schedule_data", "the show");
  ASSERT_TRUE(prefs().flush());
  EXPECT_FALSE(prefs().writeAgainIfNeeded()) << "nothing to write again while the store is in place";
  EXPECT_EQ(qvtest::runTask(prefs().writeAll()), 0) << "the close's write: everything, written again";

  const QString path = prefs().storePath();
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path + "/a clean-up's folder"));
  EXPECT_EQ(qvtest::runTask(prefs().writeAll()), EISDIR);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), EISDIR);

  EXPECT_TRUE(prefs().writeAgainIfNeeded()) << "the failed write is tried again at the next look";
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), EISDIR);
  ASSERT_TRUE(QDir(path).removeRecursively());
  EXPECT_TRUE(prefs().writeAgainIfNeeded());
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), 0);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), 0);
  EXPECT_EQ(valuesOnDisk().at("schedule_data"), "the show");
  EXPECT_EQ(told, (std::vector<int>{EISDIR, 0}));

  // Replaced with no write failed before: the watch's look alone finds it.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path + "/a clean-up's folder"));
  EXPECT_TRUE(prefs().writeAgainIfNeeded()) << "a folder where the store was is no store";
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), EISDIR);
}

// Another instance took the data folder and has quit since: this run writes again, everything
// memory holds (what was changed while it did not write too), and says so through its save error:
// "stopped" until that write is done, then its outcome.
TEST_F(PrefsTest, AStoreThatStoppedWritingWritesEverythingOnceResumed) {
  std::vector<int> told;
  const qv::Subscription sub = prefs().saveErrorStream([&](int error) { told.push_back(error); });
  prefs().setString("schedule_data", "the show");
  ASSERT_TRUE(prefs().flush());
  qvtest::writeFile(prefs().storePath(), "the other instance's store");
  prefs().stopWriting();
  EXPECT_TRUE(prefs().writingStopped());
  EXPECT_TRUE(prefs().setString("locale", "de"));
  qvtest::drainEvents();
  EXPECT_EQ(qvtest::readFile(prefs().storePath()), "the other instance's store");

  prefs().resumeWriting();
  EXPECT_FALSE(prefs().writingStopped());
  EXPECT_EQ(prefs().saveError(), PreferencesService::kWritingStopped) << "not on disk until written";
  EXPECT_EQ(qvtest::runTask(prefs().writeError()), 0);
  qvtest::drainEvents();
  EXPECT_EQ(prefs().saveError(), 0);
  EXPECT_EQ(valuesOnDisk().at("schedule_data"), "the show");
  EXPECT_EQ(valuesOnDisk().at("locale"), "de");
  EXPECT_EQ(told, (std::vector<int>{PreferencesService::kWritingStopped, 0}));
  // And from now on as before.
  EXPECT_TRUE(prefs().setString("locale", "fr"));
  EXPECT_TRUE(qvtest::runTask(prefs().written()));
  EXPECT_EQ(valuesOnDisk().at("locale"), "fr");
}

// A write is reported done only once it would survive a power cut: the temporary file is synced
// before its rename, and the folder after it.
TEST_F(PrefsTest, AWriteSyncsTheFileThenItsFolder) {
  qvtest::SyncRecorder syncs;
  prefs().setString("locale", "fr");
  ASSERT_TRUE(prefs().flush());
  const QStringList synced = syncs.paths();
  const qsizetype file = synced.indexOf(prefs().storePath() + ".tmp");
  ASSERT_GE(file, 0) << synced.join(", ").toStdString();
  EXPECT_GT(synced.indexOf(qv::paths::dataDir(), file), file) << synced.join(", ").toStdString();
}

TEST_F(PrefsTest, BatchedValuesReachTheDiskTogether) {
  // While a batch is open, nothing of it is written, not even by a writer that looks for work
  // while it is open: one finishing a write begun before the batch (held on the folder's lock
  // until the batch has a value) looks on at once and must find nothing to write.
  ASSERT_TRUE(prefs().flush());
  const uint64_t writes = prefs().completedWrites();
  const int dirFd = ::open(QFile::encodeName(qv::paths::dataDir()).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  ASSERT_EQ(::flock(dirFd, LOCK_EX), 0);
  prefs().setInt("before", 0);
  ASSERT_TRUE(qvtest::waitFor([] { return lockAwaitedOn(qv::paths::dataDir()); }, 10000))
      << "the writer never took the change";
  {
    auto batch = prefs().batch();
    prefs().setInt("a", 1);
    ASSERT_EQ(::flock(dirFd, LOCK_UN), 0);
    ASSERT_TRUE(qvtest::waitFor([&] { return prefs().completedWrites() == writes + 1; }, 10000));
    EXPECT_FALSE(valuesOnDisk().contains("a"));
    prefs().setInt("b", 2);
  }
  ::close(dirFd);
  ASSERT_TRUE(prefs().flush());
  EXPECT_EQ(prefs().completedWrites(), writes + 2) << "a write took part of the batch";
  const nlohmann::json disk = valuesOnDisk();
  EXPECT_EQ(disk.at("a"), 1);
  EXPECT_EQ(disk.at("b"), 2);
}

// Runs only as the child of ExitWritesWhatIsPending: changes a large value and exits at once;
// with QV_PREFS_EXIT_REMOVE the data folder is removed first (a stored value in it).
TEST(PrefsExitChild, ChangeAndExit) {
  const QByteArray dir = qgetenv("QV_PREFS_EXIT_ROOT");
  if (dir.isEmpty()) GTEST_SKIP() << "helper process only";
  qv::paths::setOverrideRoot(QString::fromUtf8(dir));
  auto& p = PreferencesService::instance();
  ASSERT_TRUE(p.initialize());
  if (qEnvironmentVariableIsSet("QV_PREFS_EXIT_REMOVE")) {
    p.setString("selected_schedule_scene_id", "scene-1");
    ASSERT_TRUE(p.flush());
    ASSERT_TRUE(QDir(QFileInfo(qv::paths::dataDir()).absolutePath()).removeRecursively());
  }
  p.setString("schedule_data", std::string(5'000'000, 'y'));
  p.setString("locale", "it");
  std::exit(0);
}

// Starts this test binary as a helper process that runs one test with its settings folder.
void startHelper(QProcess& child, const char* test, const char* rootVariable, const QString& root,
                 const QStringList& moreVariables = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(rootVariable, root);
  for (const QString& name : moreVariables) env.insert(name, "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
}

// What is still to be written when the process exits is written; also when the data folder was
// removed while the program ran, then with what was stored before the removal.
TEST_F(PrefsTest, ExitWritesWhatIsPending) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "data folder removed" : "data folder in place");
    const QString root = qv::paths::overrideRoot() + (removed ? "/exiting_removed" : "/exiting");
    QProcess child;
    startHelper(child, "PrefsExitChild.ChangeAndExit", "QV_PREFS_EXIT_ROOT", root,
                removed ? QStringList{"QV_PREFS_EXIT_REMOVE"} : QStringList{});
    // A bound, not a pace: the child takes 2 s on a quiet machine and half a minute with every core
    // and the disk busy (it syncs 5 MB before it exits).
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    qv::paths::setOverrideRoot(root);
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    EXPECT_EQ(prefs().local().locale(), "it");
    EXPECT_EQ(prefs().getString("schedule_data").value_or("").size(), 5'000'000u);
    if (removed) {
      EXPECT_EQ(prefs().getString("selected_schedule_scene_id"), "scene-1");
    }
    PreferencesService::resetForTests();
    qv::paths::setOverrideRoot(root.left(root.lastIndexOf('/')));
  }
}

// Runs only as the child of AForcedQuitWhileTheShowCannotBeSavedKeepsACopyTheNextStartTells:
// stores a show, edits it while the disk is full (the red line: the write failed), then ends as a
// signal or the session's end makes it end: the application quits (the host ends its loop on
// SIGTERM), or with QV_PREFS_QUIT_BY_EXIT the process exits without that (the display gone at a
// logout: Qt exits when its X connection breaks).
TEST(PrefsForcedQuitChild, EditThenEnd) {
  const QByteArray dir = qgetenv("QV_PREFS_QUIT_ROOT");
  if (dir.isEmpty()) GTEST_SKIP() << "helper process only";
  qv::paths::setOverrideRoot(QString::fromUtf8(dir));
  auto& p = PreferencesService::instance();
  ASSERT_TRUE(p.initialize());
  // The language is chosen after the store is open, as in the program (Qt's default locale is
  // made then, and goes before the process's exit handlers run).
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  p.setString("schedule_data", "the show");
  ASSERT_TRUE(p.flush());
  qvtest::StoreDiskFull full(p);
  p.setString("schedule_data", "the show, edited");
  ASSERT_EQ(qvtest::runTask(p.writeError()), ENOSPC);
  if (!qEnvironmentVariableIsSet("QV_PREFS_QUIT_BY_EXIT")) {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }
  std::exit(0);
}

// The store cannot be written (a full disk) when the program is told to end: the show as memory
// holds it is not lost with the process. A copy goes to the state folder, the log says where, and
// the next start, which reads the store as it was last saved, tells the operator once.
TEST_F(PrefsTest, AForcedQuitWhileTheShowCannotBeSavedKeepsACopyTheNextStartTells) {
  const QString base = qv::paths::overrideRoot();
  for (const char* how : {"quit", "exit"}) {
    SCOPED_TRACE(how);
    const QString root = base + "/forced-" + how;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    startHelper(child, "PrefsForcedQuitChild.EditThenEnd", "QV_PREFS_QUIT_ROOT", root,
                how == std::string("exit") ? QStringList{"QV_PREFS_QUIT_BY_EXIT"} : QStringList{});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    qv::paths::setOverrideRoot(root);
    const QDir state(qv::paths::stateDir());
    const QStringList copies = state.entryList({"quorvel_preferences.json.unsaved-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << output.toStdString();
    EXPECT_TRUE(
        QRegularExpression("^quorvel_preferences\\.json\\.unsaved-[0-9]{8}-[0-9]{6}$").match(copies.front()).hasMatch())
        << copies.front().toStdString() << ": named after the local date and time";
    const QString copy = state.filePath(copies.front());
    const QByteArray copyText = qvtest::readFile(copy);
    const StoredValues kept = parseSettingsFile(std::string_view(copyText.constData(), size_t(copyText.size())));
    EXPECT_EQ(kept.at("schedule_data")->asString(), "the show, edited");
    EXPECT_TRUE(
        output.contains("PreferencesService: the show could not be saved (no space left on the device) as the "
                        "program was told to end; a copy of it was kept as " +
                        copy))
        << output.toStdString();

    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    EXPECT_EQ(prefs().getString("schedule_data"), "the show") << "the store as it was last saved";
    const auto notice = prefs().takeOperatorNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->problem, StoreNotice::Problem::none);
    EXPECT_EQ(notice->keptCopyPath, copy.toStdString());
    const std::string told =
        "The show could not be saved when Quorvel was last ended; a copy of it was kept as " + copy.toStdString();
    EXPECT_EQ(notice->text, told);
    EXPECT_EQ(prefs().takeOpenProblem(), told) << "the file log writes it";
    reopen();
    EXPECT_FALSE(prefs().takeOperatorNotice().has_value()) << "told once";
    EXPECT_TRUE(QFileInfo::exists(copy)) << "the copy is kept";
    PreferencesService::resetForTests();
    qv::paths::setOverrideRoot(base);
  }
}

// The end of the process when the show is saved keeps nothing; when the store is not written at
// all this run, the copy is kept as after a failed write; when no copy can be kept either, the log
// says the run's changes are lost.
TEST_F(PrefsTest, AForcedQuitKeepsACopyOnlyOfAShowNotSavedAndSaysWhenItCannot) {
  prefs().setString("schedule_data", "the show");
  EXPECT_EQ(prefs().flushOrKeepCopy(), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(qv::paths::stateDir())) << "a saved show is kept nowhere else";

  // The data folder cannot be made: the store runs in memory for this run.
  const QString company = QFileInfo(qv::paths::dataDir()).absolutePath();
  PreferencesService::resetForTests();
  ASSERT_TRUE(QDir(company).removeRecursively());
  qvtest::writeFile(company, "a file where the data folder would be");
  EXPECT_FALSE(prefs().initialize());
  prefs().setString("schedule_data", "the show of a run in memory");
  qvtest::RecordingLogSink log;
  const std::optional<QString> copy = prefs().flushOrKeepCopy();
  ASSERT_TRUE(copy.has_value());
  const QByteArray copyText = qvtest::readFile(*copy);
  EXPECT_EQ(parseSettingsFile(std::string_view(copyText.constData(), size_t(copyText.size())))
                .at("schedule_data")
                ->asString(),
            "the show of a run in memory");
  EXPECT_EQ(log.count("PreferencesService: the show could not be saved (the settings store is not saved to its file "
                      "this run) as the program was told to end; a copy of it was kept as " +
                      copy->toStdString()),
            1);
  EXPECT_EQ(prefs().flushOrKeepCopy(), std::nullopt) << "once";

  // Nowhere to keep a copy: the state folder's place is taken by a file.
  PreferencesService::resetForTests();
  ASSERT_TRUE(QDir(QFileInfo(qv::paths::stateDir()).absolutePath()).removeRecursively());
  qvtest::writeFile(QFileInfo(qv::paths::stateDir()).absolutePath(), "a file where the state folder would be");
  EXPECT_FALSE(prefs().initialize());
  log.clear();
  EXPECT_EQ(prefs().flushOrKeepCopy(), std::nullopt);
  EXPECT_EQ(log.count("PreferencesService: the show could not be saved (the settings store is not saved to its file "
                      "this run) as the program was told to end, and no copy of it could be kept in " +
                      qv::paths::stateDir().toStdString() + ": " + std::strerror(ENOTDIR) +
                      "; what this run changed since the last save is lost"),
            1);
}

TEST_F(PrefsTest, ATemporaryFileLeftByAKilledWriteIsRemovedAtStart) {
  prefs().setString("locale", "fr");
  const QString temp = prefs().storePath() + ".tmp";
  PreferencesService::resetForTests();
  auto leaveTemporary = [&] {
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"format\": \"quorvel_pref");  // cut off by the kill
  };
  leaveTemporary();
  ASSERT_TRUE(prefs().initialize());
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_EQ(prefs().local().locale(), "fr");
  EXPECT_EQ(prefs().takeOpenProblem(), std::nullopt);

  // Another process writing the store right now holds its folder's lock: its temporary file
  // is in use and stays.
  PreferencesService::resetForTests();
  leaveTemporary();
  const int dirFd = ::open(QFile::encodeName(qv::paths::dataDir()).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  ASSERT_EQ(::flock(dirFd, LOCK_EX), 0);
  ASSERT_TRUE(prefs().initialize());
  EXPECT_TRUE(QFile::exists(temp));
  ::close(dirFd);
}

// ---- killing the writer mid-write ----

// Runs only as the child of KillingAWriterNeverLeavesAnUnreadableStore: writes settings in a
// loop until it is killed.
TEST(PrefsKillChild, WriterLoop) {
  const QByteArray dir = qgetenv("QV_PREFS_WRITER_ROOT");
  if (dir.isEmpty()) GTEST_SKIP() << "helper process only";
  qv::paths::setOverrideRoot(QString::fromUtf8(dir));
  auto& p = PreferencesService::instance();
  ASSERT_TRUE(p.initialize());
  std::string big(200000, 'x');
  std::printf("WRITING\n");
  std::fflush(stdout);
  for (int64_t i = 0;; ++i) {
    {
      auto b = p.batch();
      p.setInt("counter", i);
      p.setString("schedule_data",
                  std::to_string(i) + ":" + big.substr(0, static_cast<size_t>(1000 + (i * 7919) % 199000)));
      p.setDouble("window_x", static_cast<double>(i) + 0.5);
    }
    // Now and then wait for the write and acknowledge it: an acknowledged value must survive.
    if (i % 50 == 0 && p.flush()) {
      std::printf("ACK %lld\n", static_cast<long long>(i));
      std::fflush(stdout);
    }
  }
}

TEST_F(PrefsTest, KillingAWriterNeverLeavesAnUnreadableStore) {
  const QString root = qv::paths::overrideRoot() + "/writer";
  int sawValues = 0;
  for (int round = 0; round < 10; ++round) {
    QProcess child;
    startHelper(child, "PrefsKillChild.WriterLoop", "QV_PREFS_WRITER_ROOT", root);
    ASSERT_TRUE(child.waitForStarted(5000));
    // Kill it at a varying moment once it has started writing (start-up time varies with load).
    QString out;
    QElapsedTimer started;
    started.start();
    while (!out.contains("WRITING") && started.elapsed() < 30000) {
      child.waitForReadyRead(100);
      out += QString::fromUtf8(child.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains("WRITING"));
    QThread::msleep(static_cast<unsigned long>(20 + round * 23));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // A killed writer can sit in the middle of a disk write for a while on a busy machine.
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    out += QString::fromUtf8(child.readAllStandardOutput());
    int64_t lastAck = -1;
    for (const QString& line : out.split('\n'))
      if (line.startsWith("ACK ")) lastAck = line.mid(4).toLongLong();

    qv::paths::setOverrideRoot(root);
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    EXPECT_EQ(prefs().takeOpenProblem(), std::nullopt) << "round " << round;
    auto counter = prefs().getInt("counter");
    if (lastAck >= 0) {
      ASSERT_TRUE(counter.has_value()) << "round " << round;
      EXPECT_GE(*counter, lastAck) << "an acknowledged write was lost in round " << round;
    }
    if (counter) {
      ++sawValues;
      // The three values of one batch were written together.
      auto sched = prefs().getString("schedule_data");
      ASSERT_TRUE(sched.has_value());
      EXPECT_EQ(sched->substr(0, sched->find(':')), std::to_string(*counter));
      EXPECT_EQ(prefs().getDouble("window_x"), static_cast<double>(*counter) + 0.5);
    }
    PreferencesService::resetForTests();
    qv::paths::setOverrideRoot(root.left(root.lastIndexOf('/')));
  }
  EXPECT_GT(sawValues, 0);
}

}  // namespace
