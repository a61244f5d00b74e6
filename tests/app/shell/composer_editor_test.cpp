// The main screen's editor over the real composition root: loads through the editor content, the
// canvas and playback inputs it hands its views, the canvas background menu, the canvas
// extension dialog, the reset confirmation and the display-mode change behind the fade.
#include "app/core/preferences/device_preferences.h"
#include "app/features/composer/editor_content.h"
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
  settle(1000);
  EXPECT_FALSE(s.isFading());
  EXPECT_EQ(s.displayMode(), DisplayMode::mirrored);
  EXPECT_EQ(app->playback.displayMode(), DisplayMode::mirrored);
  EXPECT_EQ(DevicePreferences(prefs()).displayModeIndex(), 1);
}
