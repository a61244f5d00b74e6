// The main screen's editor over the real composition root: loads through the editor content, the
// canvas and playback inputs it hands its views, the canvas background menu, the canvas
// extension dialog, the reset confirmation and the display-mode change behind the fade; a scene
// whose file cannot be decoded, in either schedule.
#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/device_preferences.h"
#include "app/features/composer/editor_content.h"
#include "support/recording_log_sink.h"
#include "support/shell/composer_harness.h"

using namespace quorvel;
using shelltest::ComposerHarness;

namespace {

std::vector<std::string> logMessages() {
  std::vector<std::string> out;
  for (const auto& e : SyncLogService::instance().logs()) out.push_back(e.message);
  return out;
}

bool logged(const std::string& message) {
  const auto all = logMessages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

}  // namespace

TEST_F(ComposerHarness, ContentLoadsThroughTheEditorAndReachesTheCanvas) {
  ComposerScreenState& s = startScreen();
  const QString png = root() + "/still.png";
  QImage(8, 8, QImage::Format_RGB32).save(png);
  runOnVirtualTime(s._loadContentForDisplay("right", MediaItem::fromPath(png.toStdString())));
  EXPECT_TRUE(logged("Image loaded"));
  // Saving into the selected scene is tested with the scene controller (tests/app/scenes).

  const DisplayArrangementInputs in = s.displayArrangementInputs();
  ASSERT_EQ(in.displays.size(), 2u);
  ASSERT_TRUE(in.contentItems.count("right") && in.contentItems.at("right"));
  EXPECT_EQ(in.contentItems.at("right")->path, png.toStdString());
  EXPECT_EQ(in.displayService, displays.get());
  EXPECT_EQ(static_cast<const void*>(in.closeMenusSignal), static_cast<const void*>(&s.closeMenusSignal()));
  EXPECT_FALSE(in.onImportFromServer) << "only for a client connected to a server";

  // The box's handlers reach the editor: clearing goes through it too.
  in.callbacks.onClearContent("right");
  // The clear completes once the settings store has written the scene (real time).
  EXPECT_TRUE(qvtest::waitFor(
      [&]() {
        settle(100);
        return logged("Content cleared");
      },
      5000));
  EXPECT_FALSE(s.displayArrangementInputs().contentItems.at("right").has_value());
}

TEST_F(ComposerHarness, PositionTimerAndPlaybackInputs) {
  ComposerScreenState& s = startScreen();
  settle(100);
  // The 100 ms tick updates the position display alone, never the whole screen.
  const int rebuildsBefore = rebuilds;
  const int refreshesBefore = positionRefreshes;
  for (int i = 0; i < 10; ++i) settle(100);
  EXPECT_EQ(rebuilds, rebuildsBefore);
  EXPECT_GE(positionRefreshes - refreshesBefore, 10);
  const PlaybackControlsInputs in = s.playbackControlsInputs();
  EXPECT_FALSE(in.hasVideo);
  EXPECT_FALSE(in.isPlaying);
  ASSERT_TRUE(in.onGoLiveController);  // the live entry points have tests of their own
  // The play toggle runs in the editor (no player: only the flag and the log line change).
  in.onPlayPause();
  EXPECT_TRUE(s.isPlaying());
  EXPECT_TRUE(logged("Playback started"));
  settle(150);
  EXPECT_FALSE(s.isPlaying()) << "the 100 ms tick sees no player playing";
}

TEST_F(ComposerHarness, TheBackgroundMenuOpensAfterTheNextFrameWithEntriesOfThatMoment) {
  ComposerScreenState& s = startScreen();
  std::vector<std::function<void()>> frames;
  s.setAfterNextFrame([&](std::function<void()> fn) { frames.push_back(std::move(fn)); });
  std::optional<MenuModel> shown;
  QPoint where;
  s.setMenuPresenter([&](MenuModel m, QPoint p) {
    shown = std::move(m);
    where = p;
  });
  s._showBackgroundContextMenu(QPoint(40, 50));
  EXPECT_FALSE(shown) << "not before the next frame";
  ASSERT_EQ(frames.size(), 1u);
  frames[0]();
  ASSERT_TRUE(shown);
  EXPECT_EQ(where, QPoint(40, 50));
  EXPECT_EQ(menuIds(*shown), (std::vector<std::string>{"displayMode", "-", "schedulePanel", "logPanel",
                                                       "transcodePanel", "-", "clearAllContent", "resetAllContent"}));
  EXPECT_TRUE(findMenuEntry(*shown, "schedulePanel")->checked);
  findMenuEntry(*shown, "logPanel")->action();
  EXPECT_TRUE(s.panels().shown(Panel::syncLog));
}

TEST_F(ComposerHarness, TheCanvasExtensionDialogAppliesThroughTheEditor) {
  ComposerScreenState& s = startScreen();
  s._showCanvasExtensionDialog();
  ASSERT_EQ(dialogs.shown.back(), "canvas extension");
  ASSERT_TRUE(dialogs.canvasExtensionApply);
  dialogs.canvasExtensionApply(GlobalCanvasExtension{1920, 0, 0, 0});
  settle(10);
  EXPECT_EQ(s.canvasExtension(), (GlobalCanvasExtension{1920, 0, 0, 0}));
  EXPECT_EQ(DevicePreferences(prefs()).canvasExtension<GlobalCanvasExtension>(),
            (GlobalCanvasExtension{1920, 0, 0, 0}));
  EXPECT_TRUE(logged("Canvas extension updated: L=1920, T=0, R=0, B=0"));
  EXPECT_FALSE(s.showGlobalCanvasPreview()) << "the preview switches only in spanned mode";
}

TEST_F(ComposerHarness, ResetAsksFirstAndTheModeChangeRunsBehindTheFade) {
  ComposerScreenState& s = startScreen();
  dialogs.resetAnswer = false;
  runOnVirtualTime(s._resetAllContent());
  EXPECT_EQ(dialogs.shown.back(), "reset all");
  EXPECT_FALSE(logged("Reset all content, schedule, and canvas extension"));
  dialogs.resetAnswer = true;
  runOnVirtualTime(s._resetAllContent());
  EXPECT_TRUE(logged("Reset all content, schedule, and canvas extension"));
  ASSERT_TRUE(s.statusMessage());
  EXPECT_EQ(s.statusMessage()->text, "All content cleared");

  s._changeDisplayMode(DisplayMode::mirrored);
  settle(50);
  EXPECT_TRUE(s.isFading()) << "the change runs inside the editor fade";
  // It ends once the scene has it (the store writes off this thread).
  EXPECT_TRUE(qvtest::waitFor(
      [&] {
        settle(10);
        return !s.isFading();
      },
      10000));
  EXPECT_EQ(s.displayMode(), DisplayMode::mirrored);
  EXPECT_EQ(app->playback.displayMode(), DisplayMode::mirrored);
  EXPECT_EQ(DevicePreferences(prefs()).displayModeIndex(), 1);
}

namespace {

// The preview player's answer to a file it cannot decode, in its own (English) words.
class UndecodablePlayer : public EditorPreviewPlayer {
 public:
  explicit UndecodablePlayer(const std::string& path) : path_(QString::fromStdString(path)) {}
  QCoro::Task<void> initialize() override {
    throw std::runtime_error(("Cannot play " + path_ + ": unrecognized file format").toStdString());
    co_return;
  }
  QCoro::Task<void> setLooping(bool) override { co_return; }
  bool isPlaying() const override { return false; }
  const QString& filePath() const override { return path_; }
  bool isInitialized() const override { return false; }
  int64_t position() const override { return 0; }
  int64_t duration() const override { return 0; }
  QCoro::Task<void> setVolume(double) override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(int64_t) override { co_return; }
  QCoro::Task<void> dispose() override { co_return; }

 private:
  QString path_;
};

class UndecodableSceneFile : public ComposerHarness, public testing::WithParamInterface<ScheduleMode> {};

}  // namespace

// A scene whose video file is there but cannot be decoded, selected after a scene showing a
// picture, in either schedule: the display is marked as one whose file cannot be played in place
// of the picture, the status bar says so in the window's language (the player's own words go to
// the log only), and nothing is recorded as a crash.
TEST_P(UndecodableSceneFile, IsMarkedInPlaceOfThePreviousPictureAndReportedInTheWindowsLanguage) {
  const bool interval = GetParam() == ScheduleMode::interval;
  qvtest::RecordingLogSink log;
  en = lookupAppLocalizations(L10nLocale("de"));
  const QString picture = root() + "/still.png";
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(picture));
  const QString broken = root() + "/broken.mp4";
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
  }
  previewPlayers = [](const std::string& path) { return std::make_shared<UndecodablePlayer>(path); };

  CombinedSchedule show = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
  DaySchedule day = DaySchedule::defaultSchedule(DayType::everyDay);
  ScheduleScene still = ScheduleScene::allDay("Still");
  still.id = "tod-still";
  still.endMinutes = 720;
  still.contentItems.set(0, MediaItem::fromPath(picture.toStdString()));
  ScheduleScene clip = ScheduleScene::allDay("Clip");
  clip.id = "tod-clip";
  clip.startMinutes = 720;
  clip.contentItems.set(0, MediaItem::fromPath(broken.toStdString()));
  day.scenes = {still, clip};
  IntervalScene cueStill = IntervalScene::defaultScene("Still");
  cueStill.id = "iv-still";
  cueStill.contentItems.set(0, MediaItem::fromPath(picture.toStdString()));
  IntervalScene cueClip = IntervalScene::defaultScene("Clip");
  cueClip.id = "iv-clip";
  cueClip.contentItems.set(0, MediaItem::fromPath(broken.toStdString()));
  IntervalSchedule cues = show.intervalSchedule;
  cues.scenes = {cueStill, cueClip};
  prefs().setString("schedule_data", show.copyWith({.activeMode = GetParam(),
                                                    .timeOfDaySchedule = show.timeOfDaySchedule.updateDaySchedule(day),
                                                    .intervalSchedule = cues})
                                         .toJsonText());
  prefs().setString(interval ? prefkeys::kSelectedIntervalSceneId : prefkeys::kSelectedScheduleSceneId,
                    interval ? "iv-still" : "tod-still");

  ComposerScreenState& s = startScreen();
  const auto shown = [this]() -> std::optional<std::string> {
    const auto& items = app->playback.state().contentItems;
    auto it = items.find("left");
    if (it == items.end() || !it->second) return std::nullopt;
    return it->second->path;
  };
  ASSERT_TRUE(qvtest::waitFor([&] {
    settle(10);
    return s.startupComplete().isCompleted() && shown() == picture.toStdString();
  })) << "the first scene's picture never reached the editor";

  if (interval) {
    s._onIntervalSceneSelected(cueClip);
  } else {
    s._onScheduleSceneSelected(clip);
  }
  const auto marked = [this](const DisplayFlagMap& flags) {
    auto it = flags.find("left");
    return it != flags.end() && it->second;
  };
  ASSERT_TRUE(qvtest::waitFor([&] {
    settle(10);
    return !app->scheduleNotifier.state().isLoadingScheduleScene && !s.isFading() && shown() != picture.toStdString() &&
           marked(app->playback.state().unplayableContent);
  })) << "the display kept "
      << shown().value_or("nothing")
      << " and is marked unplayable: " << marked(app->playback.state().unplayableContent);

  // The box draws the file that cannot be played, not the previous scene's picture.
  EXPECT_EQ(shown(), std::optional<std::string>(broken.toStdString()));
  const DisplayArrangementInputs boxes = s.displayArrangementInputs();
  EXPECT_TRUE(marked(boxes.missingContent) && marked(boxes.unplayableContent));
  EXPECT_FALSE(app->playback.getControllerForDisplay("left")) << "no player is left for the display";

  // The status bar, in German: the file named in the catalogue's text, and the count of files that
  // cannot be played.
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text.toStdString(), en->error_loadingVideo("broken.mp4").toStdString());
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::error);
  const std::vector<StatusWarning> warnings = s.statusBarInputs().warnings;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), StatusWarning{en->status_unplayableFiles(1), true}),
            warnings.end());
  for (const StatusWarning& w : warnings) EXPECT_FALSE(w.text.contains("Cannot play")) << w.text.toStdString();

  // The player's words are in the sync log; no crash is recorded.
  const auto logs = SyncLogService::instance().logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const SyncLogEntry& e) {
    return e.message == "Failed to load video" && e.type == SyncLogType::error;
  }));
  EXPECT_EQ(log.countConsoleStartingWith("[CRASH]"), 0);
  for (const std::string& line : log.consoleLines()) EXPECT_EQ(line.find("CRASH"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(BothSchedules, UndecodableSceneFile,
                         testing::Values(ScheduleMode::timeOfDay, ScheduleMode::interval),
                         [](const testing::TestParamInfo<ScheduleMode>& info) {
                           return info.param == ScheduleMode::interval ? std::string("Interval")
                                                                       : std::string("TimeOfDay");
                         });
