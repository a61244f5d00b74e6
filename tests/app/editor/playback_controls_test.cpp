// The playback controls' decisions (slider, time text, play/pause, live button and drop-down) and
// the canvas background menu, as tables over their inputs; the controls widget with a few clicks;
// where the status bar puts its text in either writing direction.
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include "app/features/composer/canvas_background_menu.h"
#include "app/features/composer/widgets/unified_playback_controls.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Two builder functions are checked as plain input-to-output steps: buildPlaybackControls turns
// its inputs into a model of slider, time text and live button, and buildCanvasBackgroundMenu
// turns facts and actions into a menu. The same inputs then go through setInputs to a real widget,
// whose labels, icons and clicks are read back. Most tests change one struct step by step and
// rebuild after each change, so an expectation depends on the fields set earlier in that test.
// Callbacks write into local variables, which shows which entry or control reached which callback.
// Expected labels are the English ones supplied here.
std::unique_ptr<AppLocalizations> english() { return lookupAppLocalizations(L10nLocale::parse("en")); }

// Walks only the top level, in menu order. A submenu counts by its own flag and its children are
// not looked at, so children that must be disabled need a check of their own. A menu with
// everything disabled gives an empty list.
std::vector<std::string> enabledIds(const MenuModel& m) {
  std::vector<std::string> out;
  for (const auto& e : m)
    if (e.kind != MenuEntry::Kind::divider && e.enabled) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(PlaybackControls, DurationTextRunsPastSixtyMinutes) {
  struct Row {
    int64_t ms;
    const char* text;
  };
  // Part seconds are cut off, not rounded: 59999 ms stays 00:59. Minutes never carry into hours,
  // so 100 * 60000 + 5000 ms is 100 minutes and 5 seconds, and the minutes grow to three digits.
  for (const Row& r : std::vector<Row>{
           {0, "00:00"}, {59999, "00:59"}, {61000, "01:01"}, {75 * 60000, "75:00"}, {100 * 60000 + 5000, "100:05"}})
    EXPECT_EQ(formatPlaybackDuration(r.ms), r.text) << r.ms;
}

TEST(PlaybackControls, SliderAndPlayPause) {
  const auto l10n = english();
  PlaybackControlsInputs in;
  // With default inputs the range is still 0 to 1, so the slider's maximum stays above its minimum
  // even without a duration.
  auto m = buildPlaybackControls(in, *l10n);
  EXPECT_EQ(m.sliderMax, 1);
  EXPECT_EQ(m.sliderValue, 0);
  EXPECT_FALSE(m.sliderEnabled);
  EXPECT_EQ(m.timeText, "00:00 / 00:00");
  EXPECT_FALSE(m.playPauseEnabled);

  // Having a video is enough to enable the slider; the duration only sets its range.
  in.hasVideo = true;
  m = buildPlaybackControls(in, *l10n);
  EXPECT_TRUE(m.sliderEnabled) << "a ready video with zero durations";
  EXPECT_EQ(m.sliderMax, 1);

  in.durationMs = 30000;
  // The position is 15 s past the end of a run that is not live, so the slider is clamped to the
  // duration instead of wrapping as a live run does.
  in.positionMs = 45000;
  in.isPlaying = true;
  m = buildPlaybackControls(in, *l10n);
  EXPECT_EQ(m.sliderMax, 30000);
  EXPECT_EQ(m.sliderValue, 30000) << "beyond the end: the thumb at the end";
  EXPECT_EQ(m.timeText, "00:45 / 00:30") << "the text shows the position itself";
  EXPECT_TRUE(m.showsPause);
  // The duration is still 30000 here, so the slider is held at both ends: 45000 gives 30000 and
  // -500 gives 0.
  in.positionMs = -500;
  EXPECT_EQ(buildPlaybackControls(in, *l10n).sliderValue, 0);
}

// A live run counts its position from its start (a client takes its server's count) while the
// clip on air loops: the slider and the text both show the position in the current pass.
TEST(PlaybackControls, ALiveRunShowsThePositionWithinTheLoopingClip) {
  const auto l10n = english();
  struct Row {
    const char* what;
    int64_t durationMs;
    int64_t positionMs;
    int64_t slider;
    const char* text;
  };
  // The position is taken modulo the duration: 124000 - 2 * 60000 = 4000. Exactly 60000 is already
  // the start of the next pass, not the end of the first. A negative position becomes 0 and does
  // not wrap back to 59500. With a duration of 0 there is nothing to divide by, so the text counts
  // on to 02:04 while the slider rests at 0.
  const Row rows[] = {
      {"the third pass of a 60 s clip", 60000, 124000, 4000, "00:04 / 01:00"},
      {"the second pass begins", 60000, 60000, 0, "00:00 / 01:00"},
      {"the first pass", 60000, 59999, 59999, "00:59 / 01:00"},
      {"before the start", 60000, -500, 0, "00:00 / 01:00"},
      {"a picture without a length", 0, 124000, 0, "02:04 / 00:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    PlaybackControlsInputs in;
    in.hasVideo = true;
    in.isLive = true;
    in.durationMs = r.durationMs;
    in.positionMs = r.positionMs;
    const PlaybackControlsModel m = buildPlaybackControls(in, *l10n);
    EXPECT_EQ(m.sliderValue, r.slider);
    EXPECT_EQ(m.timeText.toStdString(), r.text);
  }

  // The bar itself, as a client's screen hands it its server's position.
  QWidget root;
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  // The root widget owns the controls through Qt's parent link and deletes them when it goes out
  // of scope.
  auto* controls = new UnifiedPlaybackControls(&root);
  PlaybackControlsInputs in;
  in.hasVideo = true;
  in.hasContent = true;
  in.isLive = true;
  in.durationMs = 60000;
  in.positionMs = 124000;
  // The label and slider are read straight afterwards without running the event loop, so setInputs
  // has to update them before it returns.
  controls->setInputs(in);
  EXPECT_EQ(controls->timeLabel()->text().toStdString(), "00:04 / 01:00");
  EXPECT_EQ(controls->slider()->value(), 4000);
}

TEST(PlaybackControls, LiveButtonAndDropDown) {
  const auto l10n = english();
  struct Row {
    const char* name;
    PlaybackControlsInputs in;
    PlaybackControlsModel::LiveButton kind;
    QString label;
    std::vector<std::string> entries;  // with "-" for dividers
    // The part of the entries that can be chosen, without dividers; an entry can be listed and
    // still be disabled.
    std::vector<std::string> enabled;
  };
  // Fields not named here keep their defaults, so no row is live and none may show the stop
  // button.
  auto inputs = [](bool content, bool configured, bool client, ScheduleMode mode) {
    PlaybackControlsInputs in;
    in.hasContent = content;
    in.isScheduleConfigured = configured;
    in.isClient = client;
    in.scheduleMode = mode;
    return in;
  };
  // The current and controller entries need content, while the schedule entry is enabled by a
  // configured schedule alone. Interval mode offers the beginning entry in place of the schedule
  // entry. A client gets neither the controller entry nor the divider before it, and without a
  // schedule its drop-down shrinks to a single button.
  const std::vector<Row> rows = {
      {"nothing loaded",
       inputs(false, false, false, ScheduleMode::timeOfDay),
       PlaybackControlsModel::LiveButton::dropdown,
       "Go Live",
       {"goLiveCurrent", "-", "goLiveController"},
       {}},
      {"schedule configured",
       inputs(false, true, false, ScheduleMode::timeOfDay),
       PlaybackControlsModel::LiveButton::dropdown,
       "Go Live",
       {"goLiveCurrent", "goLiveSchedule", "-", "goLiveController"},
       {"goLiveSchedule"}},
      {"interval with content",
       inputs(true, true, false, ScheduleMode::interval),
       PlaybackControlsModel::LiveButton::dropdown,
       "Go Live",
       {"goLiveCurrent", "goLiveBeginning", "-", "goLiveController"},
       {"goLiveCurrent", "goLiveBeginning", "goLiveController"}},
      {"client without schedule",
       inputs(false, false, true, ScheduleMode::timeOfDay),
       PlaybackControlsModel::LiveButton::single,
       "Go Live",
       {},
       {}},
      {"client with schedule",
       inputs(true, true, true, ScheduleMode::timeOfDay),
       PlaybackControlsModel::LiveButton::dropdown,
       "Go Live",
       {"goLiveCurrent", "goLiveSchedule"},
       {"goLiveCurrent", "goLiveSchedule"}},
  };
  for (const Row& r : rows) {
    const auto m = buildPlaybackControls(r.in, *l10n);
    EXPECT_EQ(m.liveButton, r.kind) << r.name;
    EXPECT_EQ(m.liveLabel, r.label) << r.name;
    EXPECT_EQ(menuIds(m.dropdown), r.entries) << r.name;
    EXPECT_EQ(enabledIds(m.dropdown), r.enabled) << r.name;
  }
  PlaybackControlsInputs client = inputs(false, false, true, ScheduleMode::timeOfDay);
  EXPECT_FALSE(buildPlaybackControls(client, *l10n).liveEnabled) << "the single button needs content";

  // Stop labels while live: controller mode wins over a running schedule.
  PlaybackControlsInputs live;
  // All three flags start set and are then cleared one by one, so each label appears only once the
  // stronger one is gone: controller, then schedule, then plain live.
  live.isLive = true;
  live.isScheduleLive = true;
  live.isControllerMode = true;
  auto m = buildPlaybackControls(live, *l10n);
  EXPECT_EQ(m.liveButton, PlaybackControlsModel::LiveButton::stop);
  EXPECT_EQ(m.liveLabel, "Stop Controller");
  EXPECT_TRUE(m.stopIsOrange);
  live.isControllerMode = false;
  EXPECT_EQ(buildPlaybackControls(live, *l10n).liveLabel, "Stop Schedule");
  live.isScheduleLive = false;
  m = buildPlaybackControls(live, *l10n);
  EXPECT_EQ(m.liveLabel, "Stop Live");
  EXPECT_FALSE(m.stopIsOrange);
}

TEST(PlaybackControls, CurrentEntryFollowsTheScheduleMode) {
  const auto l10n = english();
  std::vector<std::string> calls;
  PlaybackControlsInputs in;
  in.hasContent = true;
  in.isScheduleConfigured = true;
  in.onGoLive = [&] { calls.push_back("goLive"); };
  in.onGoLiveWithIntervalCurrent = [&] { calls.push_back("intervalCurrent"); };
  in.onGoLiveWithInterval = [&] { calls.push_back("interval"); };
  in.onGoLiveWithSchedule = [&] { calls.push_back("schedule"); };
  in.onGoLiveController = [&] { calls.push_back("controller"); };
  // The model is a temporary that lives until the end of this statement, so the action runs within
  // it and the entry found is not kept.
  findMenuEntry(buildPlaybackControls(in, *l10n).dropdown, "goLiveCurrent")->action();
  findMenuEntry(buildPlaybackControls(in, *l10n).dropdown, "goLiveSchedule")->action();
  // The id goLiveCurrent stays the same, but from here it runs the interval callback instead of
  // onGoLive.
  in.scheduleMode = ScheduleMode::interval;
  findMenuEntry(buildPlaybackControls(in, *l10n).dropdown, "goLiveCurrent")->action();
  findMenuEntry(buildPlaybackControls(in, *l10n).dropdown, "goLiveBeginning")->action();
  findMenuEntry(buildPlaybackControls(in, *l10n).dropdown, "goLiveController")->action();
  EXPECT_EQ(calls, (std::vector<std::string>{"goLive", "schedule", "intervalCurrent", "interval", "controller"}));
}

TEST(PlaybackControls, WidgetSeeksPlaysAndOpensTheMenu) {
  QWidget root;
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  auto* controls = new UnifiedPlaybackControls(&root);
  root.resize(800, 100);
  controls->resize(800, 100);
  root.show();
  std::vector<int64_t> seeks;
  int plays = 0;
  PlaybackControlsInputs in;
  in.hasVideo = true;
  in.hasContent = true;
  in.durationMs = 60000;
  in.positionMs = 1000;
  in.onSeek = [&](int64_t ms) { seeks.push_back(ms); };
  in.onPlayPause = [&] { ++plays; };
  // This moves the slider from code. If that counted as a seek, every position tick would send the
  // video back to the position just reported.
  controls->setInputs(in);
  EXPECT_TRUE(seeks.empty()) << "a rebuild does not seek";
  EXPECT_EQ(controls->timeLabel()->text(), "00:01 / 01:00");
  // A new position (every 100 ms tick) changes the time and slider, not the buttons' icons.
  const qint64 playIcon = controls->playPauseButton()->icon().cacheKey();
  // An icon's cache key changes when the icon is replaced, so equal keys after a tick show that
  // the button kept the one it had.
  const qint64 liveIcon = controls->liveButton()->icon().cacheKey();
  in.positionMs = 2000;
  controls->setInputs(in);
  EXPECT_EQ(controls->timeLabel()->text(), "00:02 / 01:00");
  EXPECT_EQ(controls->slider()->value(), 2000);
  EXPECT_EQ(controls->playPauseButton()->icon().cacheKey(), playIcon);
  EXPECT_EQ(controls->liveButton()->icon().cacheKey(), liveIcon);
  in.isPlaying = true;
  controls->setInputs(in);
  EXPECT_NE(controls->playPauseButton()->icon().cacheKey(), playIcon) << "playing shows the pause symbol";
  in.isPlaying = false;
  controls->setInputs(in);
  // A value set from outside setInputs counts as the operator's move. The list holds this one seek
  // only, so the earlier updates to 1000 and 2000 reported none.
  controls->slider()->setValue(30000);
  EXPECT_EQ(seeks, (std::vector<int64_t>{30000}));
  controls->playPauseButton()->click();
  EXPECT_EQ(plays, 1);
  controls->liveButton()->click();
  qvtest::drainEvents();
  ASSERT_TRUE(controls->openMenu());
  // A divider is an action of the menu too, and without a configured schedule there is no schedule
  // entry.
  EXPECT_EQ(controls->openMenu()->actions().size(), 3) << "current, divider, controller";

  // Content is still present, so the missing video alone disables the slider and makes the play
  // button ignore the click.
  in.hasVideo = false;
  controls->setInputs(in);
  EXPECT_FALSE(controls->slider()->isEnabled());
  controls->playPauseButton()->click();
  EXPECT_EQ(plays, 1);
}

TEST(CanvasBackgroundMenu, EntriesByModeExtensionLiveAndServer) {
  const auto l10n = english();
  CanvasBackgroundMenuFacts f;
  CanvasBackgroundMenuActions a;
  std::vector<std::string> calls;
  // Only these two callbacks are set, so only the entries that lead to them are run below.
  a.changeDisplayMode = [&](DisplayMode m) { calls.push_back("mode " + enumName(m)); };
  a.clearGlobalCanvas = [&] { calls.push_back("clearCanvas"); };

  auto m = buildCanvasBackgroundMenu(f, a, *l10n);
  // The mode entries are missing from this list because they sit inside the displayMode submenu;
  // findMenuEntry searches submenus as well.
  EXPECT_EQ(menuIds(m), (std::vector<std::string>{"displayMode", "-", "schedulePanel", "logPanel", "transcodePanel",
                                                  "-", "clearAllContent", "resetAllContent"}));
  EXPECT_TRUE(findMenuEntry(m, "mode_independent")->checked);
  EXPECT_FALSE(findMenuEntry(m, "mode_spanned")->checked);

  f.displayMode = DisplayMode::spanned;
  m = buildCanvasBackgroundMenu(f, a, *l10n);
  ASSERT_TRUE(findMenuEntry(m, "globalCanvas"));
  EXPECT_EQ(findMenuEntry(m, "editGlobalCanvas")->text, "Configure Global Canvas...");
  // Without an extension there is nothing to clear, so the entry is left out rather than disabled.
  EXPECT_FALSE(findMenuEntry(m, "clearGlobalCanvas"));
  f.extensionSet = true;
  m = buildCanvasBackgroundMenu(f, a, *l10n);
  EXPECT_EQ(findMenuEntry(m, "editGlobalCanvas")->text, "Edit Global Canvas...");
  findMenuEntry(m, "clearGlobalCanvas")->action();
  findMenuEntry(m, "mode_mirrored")->action();
  EXPECT_EQ(calls, (std::vector<std::string>{"clearCanvas", "mode mirrored"}));

  // The spanned mode and the extension set above still apply, which keeps globalCanvas in the
  // list. Being a connected client adds the import entry with a divider of its own.
  f.connectedClient = true;
  f.isLive = true;
  f.panels.set(Panel::syncLog, true);
  m = buildCanvasBackgroundMenu(f, a, *l10n);
  EXPECT_EQ(menuIds(m),
            (std::vector<std::string>{"displayMode", "globalCanvas", "-", "schedulePanel", "logPanel", "transcodePanel",
                                      "-", "importContentFromServer", "-", "clearAllContent", "resetAllContent"}));
  EXPECT_EQ(enabledIds(m),
            (std::vector<std::string>{"displayMode", "globalCanvas", "schedulePanel", "logPanel", "transcodePanel"}))
      << "while live only the panel switches and the submenus stay enabled";
  // The parent submenus stay enabled and can be opened while live, so what they contain has to be
  // disabled entry by entry.
  for (const char* id : {"mode_independent", "editGlobalCanvas", "clearGlobalCanvas"})
    EXPECT_FALSE(findMenuEntry(m, id)->enabled) << id;
  // The logPanel entry takes its check mark from Panel::syncLog.
  EXPECT_TRUE(findMenuEntry(m, "logPanel")->checked);
  EXPECT_EQ(findMenuEntry(m, "importContentFromServer")->text, "Import Content from Server");
}
