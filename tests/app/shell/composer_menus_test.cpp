// The main screen's panels, menu relay, keys, status messages and update checks.
#include "app/features/composer/composer_view_model.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

// The transcode and sync log panels share the right-hand side, so turning one on turns the other
// off and both stored flags change. The schedule panel sits alone on the left and is toggled
// independently. The stored flags are checked right after each toggle, while the menu's copy of
// the state is checked after settle().
TEST_F(ComposerHarness, PanelSwitchesKeepTheTwoRightHandPanelsApartAndPersist) {
  ComposerScreenState& s = startScreen();
  LocalPreferences local(prefs());
  EXPECT_TRUE(s.panels().shown(Panel::schedule));
  s._togglePanel(Panel::transcode);
  EXPECT_TRUE(s.panels().shown(Panel::transcode));
  EXPECT_TRUE(local.transcodePanelVisible());
  s._togglePanel(Panel::syncLog);
  EXPECT_TRUE(s.panels().shown(Panel::syncLog));
  EXPECT_FALSE(s.panels().shown(Panel::transcode)) << "turning the log panel on hides the transcode panel";
  EXPECT_FALSE(local.transcodePanelVisible());
  EXPECT_TRUE(local.logPanelVisible());
  s._togglePanel(Panel::transcode);
  EXPECT_FALSE(s.panels().shown(Panel::syncLog));
  EXPECT_FALSE(local.logPanelVisible());
  s._togglePanel(Panel::schedule);
  EXPECT_FALSE(local.schedulePanelVisible());
  settle();
  PanelSet transcodeOnly;
  transcodeOnly.set(Panel::transcode, true);
  EXPECT_EQ(menu.state(), (MenuState{false, transcodeOnly, false, false}));

  // The menu's commands reach the same switches, and a new screen reads them back.
  menu.triggerTogglePanel(Panel::schedule);
  // Transcode is still on and the schedule off from the steps above, so these two commands leave
  // the schedule and sync log shown and push transcode out again.
  menu.triggerTogglePanel(Panel::syncLog);
  settle();
  EXPECT_TRUE(s.panels().shown(Panel::schedule));
  EXPECT_TRUE(s.panels().shown(Panel::syncLog));
  EXPECT_FALSE(s.panels().shown(Panel::transcode));
  // The old screen is disposed and dropped before the next one is built, so what the new screen
  // shows can only come from the stored preferences. s refers to the old screen and must not be
  // used after the reset.
  s.dispose();
  state.reset();
  ComposerScreenState& again = startScreen();
  EXPECT_TRUE(again.panels().shown(Panel::schedule));
  EXPECT_TRUE(again.panels().shown(Panel::syncLog));
  EXPECT_FALSE(again.panels().shown(Panel::transcode));
}

// On the virtual clock the first message starts at 0 ms and the second at 3000 ms with 4000 ms to
// run, so the second must last until exactly 7000 ms. If the first message's timer were left
// running, it would take the second one down early.
TEST_F(ComposerHarness, StatusMessagesReplaceEachOtherAndRunOnTheirOwnTimer) {
  ComposerScreenState& s = startScreen();
  s._showStatusMessage("first");
  settle(3000);
  s._showStatusMessage("second", 4000, StatusMessageType::success);
  settle(1500);  // past the first message's end
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, "second");
  // 1500 + 2499 = 3999 ms of the second message's 4000, so it must still be there; the next single
  // millisecond ends it.
  settle(2499);
  EXPECT_TRUE(s.statusMessage().has_value());
  settle(1);
  EXPECT_FALSE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusBarInputs().statusMessage, std::nullopt);

  // A message whose screen is gone before its timer ends changes nothing; one asked for then is dropped.
  s._showStatusMessage("last");
  // The count is taken after the message has been shown, so a later rebuild could only come from
  // the disposal or from the message's timer ending during the 5000 ms wait.
  const int before = rebuilds;
  s.dispose();
  settle(5000);
  EXPECT_EQ(rebuilds, before);
  // Neither the expired timer nor this request touches the message of a disposed screen, so the
  // old text is still there to read.
  s._showStatusMessage("too late");
  EXPECT_EQ(s.statusMessage()->text, "last");
}

TEST_F(ComposerHarness, UpdateChecksRunAtTheirTimes) {
  // Fixes the random delay at one hour so that the whole timetable is known: checks at 2 s, 1 h, 7
  // h and 13 h after start.
  randomDelay = 3'600'000;
  ComposerScreenState& s = startScreen();
  // The delay is drawn once, already at start-up, with six hours (21,600,000 ms) as its bound.
  EXPECT_EQ(randomBounds, std::vector<int64_t>{21'600'000});
  settle(1999);
  EXPECT_TRUE(updates.forced.empty());
  settle(1);
  EXPECT_EQ(updates.forced, std::vector<bool>{false}) << "2 s after start-up, without force";
  // Two seconds have already passed, so this stops exactly at the one-hour mark.
  settle(3'600'000 - 2000);
  EXPECT_EQ(updates.forced, (std::vector<bool>{false, true})) << "after the random delay, forced";
  settle(21'600'000);
  settle(21'600'000);
  EXPECT_EQ(updates.forced, (std::vector<bool>{false, true, true, true})) << "then every 6 hours";
  // A failed check leaves its result on the screen state too, here with the scripted error.
  ASSERT_TRUE(s.updateResult().has_value());
  EXPECT_EQ(s.updateResult()->error, std::optional<std::string>("offline"));

  // Resumed 5 hours after the last check: nothing; 7 hours after (the wall clock moved on while
  // the machine slept): a forced check.
  settle(5 * 3'600'000);
  // The clock stands at 18 h and the last check ran at 13 h. The next periodic check is due at 19
  // h, so no timer can account for a new entry here.
  s.didChangeAppLifecycleState(AppLifecycleState::resumed);
  settle();
  EXPECT_EQ(updates.forced.size(), 4u);
  // Moves the wall clock alone. The timers still stand at 18 h, so the check that follows comes
  // from the resume handler, which sees seven hours since the last check.
  clock.setWallNowMs(clock.wallNowMs() + 2 * 3'600'000);
  s.didChangeAppLifecycleState(AppLifecycleState::resumed);
  settle();
  EXPECT_EQ(updates.forced, (std::vector<bool>{false, true, true, true, true}));
}

// With no finished check there is no time to measure from, so the resume does not wait for the
// start-up check due at 2 s.
TEST_F(ComposerHarness, ResumedBeforeAnyCheckFinishedChecksAtOnce) {
  ComposerScreenState& s = startScreen();
  s.didChangeAppLifecycleState(AppLifecycleState::resumed);
  settle();
  EXPECT_EQ(updates.forced, std::vector<bool>{true});
}

// In these calls the first argument is whether the check is forced and the second marks the menu's
// check, which reports its result in the status bar. Held answers keep several checks in flight at
// once.
TEST_F(ComposerHarness, AutomaticChecksNeverOverlapAndTheMenuCheckReportsItsResult) {
  ComposerScreenState& s = startScreen();
  updates.holdAnswers = true;
  auto first = s._checkForUpdates(false, false);
  auto second = s._checkForUpdates(true, false);    // an automatic check while one runs: skipped
  auto menuCheck = s._checkForUpdates(true, true);  // the menu's check runs beside it
  settle();
  // Three calls but two requests: the first automatic check and the menu's. The skipped one never
  // reaches the update service.
  EXPECT_EQ(updates.forced.size(), 2u);
  EXPECT_TRUE(s.isCheckingForUpdates());
  // The answer is filled in while both checks are still waiting, before the release lets them
  // finish, so the status message carries this version.
  updates.answer = UpdateCheckResult{};
  updates.answer.currentVersion = "1.2.3";
  updates.release.complete();
  settle();
  EXPECT_FALSE(s.isCheckingForUpdates());
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, "Quorvel is up to date (1.2.3)");

  // An available update found by an automatic check opens the dialog only when it may prompt
  // and nothing lies over the screen.
  updates.holdAnswers = false;
  updates.answer.updateAvailable = true;
  updates.answer.updateInfo = UpdateInfo{};
  updates.autoPrompt = true;
  // Prompting is allowed here, but the screen is not the top page, so the dialog is held back. The
  // same check is then repeated with the screen on top.
  dialogs.topPage = false;
  qvtest::runTask(s._checkForUpdates(false, false));
  EXPECT_FALSE(dialogs.updateShown.has_value());
  dialogs.topPage = true;
  qvtest::runTask(s._checkForUpdates(false, false));
  ASSERT_TRUE(dialogs.updateShown.has_value());
  // Two checks found the update but one prompt was marked, so a dialog that was held back does not
  // count as shown.
  EXPECT_EQ(updates.promptsMarked, 1);
}

// The menu's check that fails says why in the operator's language, for every reason the check
// knows (German here; the result's English text is for the log only).
TEST_F(ComposerHarness, AFailedCheckSaysWhyInTheOperatorsLanguage) {
  ComposerScreenState& s = startScreen();
  // The texts are switched before the table below is built, because its expected reasons are read
  // from en at that moment. Despite its name, en holds German from here on.
  en = lookupAppLocalizations(L10nLocale("de"));
  // The result the scripted service returns, and the translated reason that must appear inside the
  // status message.
  struct Case {
    UpdateCheckResult result;
    QString reason;
  };
  // The refused case expects the HTTP code between Unicode isolate marks and with a no-break
  // space, which keeps it in one piece and in left-to-right order inside any sentence. The last
  // case gives no failure kind and must fall back to the general unexpected-error text.
  const Case cases[] = {
      {UpdateCheckResult::failed("1.2.3", "The support service address is not configured",
                                 UpdateCheckFailure::notConfigured),
       en->error_supportServiceNotConfigured()},
      {UpdateCheckResult::failed("1.2.3", "Connection refused", UpdateCheckFailure::unreachable),
       en->dialog_importFailUnreachable()},
      {UpdateCheckResult::failed("1.2.3", "Request timed out", UpdateCheckFailure::timedOut),
       en->dialog_importFailTimedOut()},
      {UpdateCheckResult::failed("1.2.3", "HTTP 404", UpdateCheckFailure::serverStatus, 404),
       en->dialog_importFailRefused(QString::fromUtf8("\u2066(HTTP\u00A0404)\u2069"))},
      {UpdateCheckResult::failed("1.2.3", "[json.exception.parse_error.101] parse error",
                                 UpdateCheckFailure::badAnswer),
       en->dialog_importFailBadAnswer()},
      {UpdateCheckResult::failed("1.2.3", "std::bad_alloc"), en->error_unexpected()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.result.error);
    updates.answer = c.result;
    qvtest::runTask(s._checkForUpdates(true, true));
    ASSERT_TRUE(s.statusMessage().has_value());
    EXPECT_EQ(s.statusMessage()->text, en->status_updateCheckFailed(c.reason));
    EXPECT_FALSE(s.statusMessage()->text.contains(QString::fromStdString(*c.result.error)));
  }
}

// decideKey is checked without a screen, from the key press and the interval-live flag alone.
// Arrows and digits act during an interval live run, while the demo mode shortcut works in either
// state. Key repeats and releases decide nothing.
TEST(ComposerKeys, KeyMappingTable) {
  // An empty decision means the key press gives no command.
  struct Case {
    const char* what;
    KeyPress key;
    bool intervalLive;
    KeyDecision decision;
  };
  // Builds a key press with no modifiers unless asked. The keypad flag is needed because Qt gives
  // a keypad digit the same key code as the one in the top row.
  auto down = [](int key, bool ctrl = false, bool shift = false, bool keypad = false) {
    return KeyPress{KeyPress::Kind::down, key, ctrl, shift, keypad};
  };
  // Digits map to zero-based scene indexes: 1 gives 0, 5 gives 4 and 9 gives 8, while 0 stands for
  // the tenth scene, index 9. Arrows ignore modifiers, but the letter shortcut needs both Ctrl and
  // Shift.
  const std::vector<Case> cases = {
      {"Ctrl+Shift+D not live", down(Qt::Key_D, true, true), false, {KeyCommand::demoModeToggle}},
      {"Ctrl+Shift+D live", down(Qt::Key_D, true, true), true, {KeyCommand::demoModeToggle}},
      {"Ctrl+Shift+H", down(Qt::Key_H, true, true), false, {KeyCommand::toggleHud}},
      {"Ctrl+D only", down(Qt::Key_D, true, false), false, {}},
      {"left outside interval live", down(Qt::Key_Left), false, {}},
      {"left", down(Qt::Key_Left), true, {KeyCommand::previousIntervalScene}},
      {"right with modifiers", down(Qt::Key_Right, true, true), true, {KeyCommand::nextIntervalScene}},
      {"1", down(Qt::Key_1), true, {KeyCommand::goToIntervalScene, 0}},
      {"5", down(Qt::Key_5), true, {KeyCommand::goToIntervalScene, 4}},
      {"9", down(Qt::Key_9), true, {KeyCommand::goToIntervalScene, 8}},
      {"0", down(Qt::Key_0), true, {KeyCommand::goToIntervalScene, 9}},
      {"keypad 5", down(Qt::Key_5, false, false, true), true, {}},
      {"letter", down(Qt::Key_A), true, {}},
      {"repeat", KeyPress{KeyPress::Kind::repeat, Qt::Key_Right}, true, {}},
      {"key up", KeyPress{KeyPress::Kind::up, Qt::Key_D, true, true}, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decideKey(c.key, c.intervalLive), c.decision) << c.what;
}

// The handler returns true when it has used the key and false when the key should go on to others.
// No live run is started here, so the right arrow is left alone.
TEST_F(ComposerHarness, KeysOutsideIntervalLiveArePassedOnButTheDemoKeyIsNot) {
  ComposerScreenState& s = startScreen();
  EXPECT_FALSE(s._handleKeyEvent(KeyPress{KeyPress::Kind::down, Qt::Key_Right}));
  EXPECT_TRUE(s._handleKeyEvent(KeyPress{KeyPress::Kind::down, Qt::Key_D, true, true}));
  settle();
  EXPECT_NE(std::find(dialogs.shown.begin(), dialogs.shown.end(), "demo mode dialog"), dialogs.shown.end());
}

// Each row builds a whole toolbar from a set of facts and checks one button of it. Most buttons
// stay visible when they cannot be used and carry the action none instead.
TEST(ComposerToolbar, StateTable) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  using A = ToolAction;
  struct Case {
    const char* what;
    ToolbarFacts facts;
    ToolId id;
    bool visible;
    A action;
    unsigned colour;
    const char* tooltip;
  };
  // The later fact sets are copies with one or two changes, so the order of these lines matters: a
  // change made here also reaches spannedLive, spannedBare and previewOn.
  ToolbarFacts spannedSet;
  spannedSet.displayMode = DisplayMode::spanned;
  spannedSet.canvasExtension = GlobalCanvasExtension{10, 0, 20, 0};
  ToolbarFacts spannedLive = spannedSet;
  spannedLive.isLive = true;
  // Clears the copied extension, giving a live run without a configured canvas. spannedBare
  // differs from it only by not being live, which is what makes the canvas button usable again.
  spannedLive.canvasExtension = {};
  ToolbarFacts spannedBare = spannedLive;
  spannedBare.isLive = false;
  ToolbarFacts hiddenConfigured;
  hiddenConfigured.panels.set(Panel::schedule, false);
  hiddenConfigured.timeOfDayScheduleConfigured = true;
  ToolbarFacts server;
  server.isServer = true;
  // A client that is still searching has no server name; the connected set below has one. The
  // client button's action, colour and tooltip follow that difference.
  ToolbarFacts searching;
  searching.isClient = true;
  searching.isSearchingForServer = true;
  ToolbarFacts connected;
  connected.isClient = true;
  connected.connectedServerName = QString("stage-left");
  ToolbarFacts previewOn = spannedSet;
  previewOn.globalCanvasPreviewShown = true;
  // The canvas tooltip lists the extension as left, top, right, bottom, so {10, 0, 20, 0} reads
  // "10L, 0T, 20R, 0B". The hidden preview button still has its action and tooltip filled in, and
  // the row checks them too.
  const std::vector<Case> cases = {
      {"schedule shown", {}, ToolId::schedulePanel, true, A::toggleSchedulePanel, 0xFF2196F3, "Hide schedule"},
      {"schedule hidden, configured", hiddenConfigured, ToolId::schedulePanel, true, A::toggleSchedulePanel, 0xFF42A5F5,
       "Show schedule"},
      {"canvas, independent", {}, ToolId::globalCanvas, true, A::none, 0xFF606060, "Global Canvas (spanned mode only)"},
      {"canvas, spanned set", spannedSet, ToolId::globalCanvas, true, A::showCanvasExtensionDialog, 0xFF2196F3,
       "Global Canvas: 10L, 0T, 20R, 0B"},
      {"canvas, spanned unset live", spannedLive, ToolId::globalCanvas, true, A::none, 0xFF606060,
       "Configure Global Canvas"},
      {"canvas, spanned unset", spannedBare, ToolId::globalCanvas, true, A::showCanvasExtensionDialog, 0xFFB0B0B0,
       "Configure Global Canvas"},
      {"preview absent", spannedBare, ToolId::globalCanvasPreview, false, A::toggleGlobalCanvasPreview, 0xFFB0B0B0,
       "Show Global Canvas"},
      {"preview on", previewOn, ToolId::globalCanvasPreview, true, A::toggleGlobalCanvasPreview, 0xFF2196F3,
       "Show local view"},
      {"server idle", {}, ToolId::server, true, A::startAsServer, 0xFFB0B0B0, "Start as server"},
      {"server running", server, ToolId::server, true, A::stopSync, 0xFFC8FF00, "Stop server"},
      {"server while client", searching, ToolId::server, true, A::none, 0xFFB0B0B0, "Start as server"},
      {"client idle", {}, ToolId::client, true, A::startAsClient, 0xFFB0B0B0, "Connect to server"},
      {"client while server", server, ToolId::client, true, A::none, 0xFFB0B0B0, "Connect to server"},
      {"client searching", searching, ToolId::client, true, A::clientIconPressed, 0xFFFFA726,
       "Searching for server..."},
      {"client connected", connected, ToolId::client, true, A::openClientMenu, 0xFF2196F3, "Connected to stage-left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolButtonModel b = buildToolbar(c.facts, *en).button(c.id);
    EXPECT_EQ(b.visible, c.visible);
    EXPECT_EQ(b.action, c.action);
    EXPECT_EQ(b.colour.rgba(), c.colour);
    EXPECT_EQ(b.tooltip, QString(c.tooltip));
  }
  EXPECT_FALSE(buildToolbar({}, *en).showLogo);
  EXPECT_TRUE(buildToolbar(hiddenConfigured, *en).showLogo);
  EXPECT_TRUE(buildToolbar(spannedLive, *en).showLiveBadge);
}

TEST(PanelSet, EachSideShowsOnePanelAndTheSyncLogWinsTheRightHandSideWhenBothAreStored) {
  // Answers yes for every panel, as if the preferences held both right-hand panels as visible.
  // Loading has to settle that conflict itself, since no toggle has run.
  const PanelSet stored = PanelSet::fromFlags([](Panel) { return true; });
  EXPECT_TRUE(stored.shown(Panel::schedule));
  EXPECT_EQ(stored.shownOn(PanelSide::right), Panel::syncLog);
  EXPECT_FALSE(stored.shown(Panel::transcode));

  PanelSet set;
  // set() returns the panel it had to hide to make room, or nothing when no other panel was
  // displaced.
  EXPECT_EQ(set.set(Panel::transcode, true), std::nullopt);
  EXPECT_EQ(set.set(Panel::syncLog, true), Panel::transcode) << "showing one hides the other and says which";
  EXPECT_EQ(set.shownOn(PanelSide::right), Panel::syncLog);
  EXPECT_EQ(set.set(Panel::schedule, true), std::nullopt) << "the other side is not touched";
  EXPECT_TRUE(set.shown(Panel::syncLog));
  EXPECT_EQ(set.set(Panel::syncLog, true), std::nullopt) << "showing the one shown hides nothing";
  // Hiding the sync log does not bring back the transcode panel it displaced earlier; the side
  // stays empty.
  set.set(Panel::syncLog, false);
  EXPECT_EQ(set.shownOn(PanelSide::right), std::nullopt);

  EXPECT_EQ(PanelSet::defaults().shownOn(PanelSide::left), Panel::schedule);
  EXPECT_EQ(PanelSet::defaults().shownOn(PanelSide::right), std::nullopt);
  EXPECT_EQ(arrangeLayout(stored, true), (ComposerLayout{stored, true}));
}

TEST(ComposerWarnings, MissingFilesDurationMismatchAndNoContent) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  // Joins the warnings into one line in the order they were built, with E: for errors and W: for
  // warnings, so each check covers order, severity and wording together.
  auto texts = [&](WarningFacts f) {
    QStringList out;
    for (const StatusWarning& w : buildStatusWarnings(f, *en)) out << (w.isError ? "E:" : "W:") + w.text;
    return out.join(" | ");
  };
  // The first fact is the number of missing files, the second the duration mismatch and the fifth
  // the number of displays. The last, left out here, is the number of files that cannot be played.
  EXPECT_EQ(texts({0, false, false, false, 2}), "W:No content loaded");
  EXPECT_EQ(texts({0, false, false, false, 0}), "") << "no display: no warning";
  EXPECT_EQ(texts({1, true, false, false, 2}), "E:1 missing file | W:Duration mismatch");
  EXPECT_EQ(texts({3, true, true, true, 3}), "E:3 missing files") << "no mismatch while a scene loads";
  // Files that are there but cannot be played are said so, apart from missing ones.
  EXPECT_EQ(texts({0, false, false, false, 2, 1}), "E:1 file cannot be played");
  // Each count picks its own singular or plural, and missing files come before unplayable ones.
  EXPECT_EQ(texts({1, false, false, true, 3, 2}), "E:1 missing file | E:2 files cannot be played");
}

}  // namespace
