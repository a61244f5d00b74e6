// The editor's content per display on virtual time with fake players and a fake live output:
// player kinds by display mode and their retirement, copies to the other displays, audio,
// failures, seeking modulo the sync groups, the position tick with its wrap detection, the
// network transport, the display-mode transition, and the editing actions.
#include "editor_fixture.h"

TEST_F(EditorContentTest, MissingHooksAreRefusedAtConstruction) {
  // The player factory (the empty braces before claims) is left out along with the screen hooks,
  // so the constructor has to throw std::invalid_argument at once instead of leaving an editor
  // that fails later, when it first calls an empty std::function.
  EditorContentServices s{clock,
                          *playback,
                          displays,
                          cache,
                          SyncLogService::instance(),
                          prefs(),
                          *schedule,
                          *scheduleNotifier,
                          FileBookmarkService::instance(),
                          live,
                          {},
                          claims};
  EXPECT_THROW(EditorContent(s, EditorScreenHooks{}), std::invalid_argument);
}

TEST_F(EditorContentTest, IndependentVideoGetsItsOwnMutedPlayer) {
  // The flag is switched on before the load so that the audioOf check below proves the load itself
  // turns it off; without this line the flag would be false anyway.
  playback->setAudioEnabledState("B", true);
  screen.playing = true;
  load("B", MediaItem::video("/media/clip.mp4"));
  const auto p = playerOf("B");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->volume, 0.0);
  EXPECT_FALSE(audioOf("B")) << "muted whatever the flag was";
  EXPECT_TRUE(p->playing) << "started because the screen plays";
  // The whole journal is compared, so the order matters: the volume is set to 0 before play, and
  // no sound escapes in between. Every line carries the same time because the player opens without
  // a delay and display B has nothing to retire, so the load ends before run() first advances the
  // clock.
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"init clip.mp4 @1000000", "pause clip.mp4 @1000000",
                                                     "loop clip.mp4 @1000000", "seek clip.mp4 0 @1000000",
                                                     "volume clip.mp4 0 @1000000", "play clip.mp4 @1000000"}));
  EXPECT_EQ(itemOf("B")->path, "/media/clip.mp4");
  EXPECT_FALSE(itemOf("A"));
  // 10000 is the fixture's default duration for a path not listed in durations. The load has to
  // put the opened player's duration into the cache under the file's path.
  EXPECT_EQ(cache.lookup("/media/clip.mp4"), 10000);
  EXPECT_EQ(screen.hashed, (std::vector<std::string>{"B /media/clip.mp4"}));
  EXPECT_EQ(screen.pathSaves, 1);
  EXPECT_EQ(screen.sceneSaves, 1);
  EXPECT_EQ(dataText(logEntry("Loading video for display")), "{display: B, file: clip.mp4}");
  EXPECT_EQ(dataText(logEntry("Video loaded")), "{display: B, file: clip.mp4, duration: 10000, shared: false}");
  ASSERT_EQ(playback->state().syncGroups.size(), 1u);

  // A second load into the same display retires the old player: its slot empties first, the
  // player goes 50 ms later.
  std::vector<bool> slotEmptyAtRebuild;
  // Stays -1 until a rebuild first sees the slot empty; later rebuilds do not overwrite it, so it
  // holds the moment from which the retirement wait is measured.
  int64_t emptiedAt = -1;
  screen.onRebuild = [&] {
    slotEmptyAtRebuild.push_back(playerOf("B") == nullptr);
    if (slotEmptyAtRebuild.back() && emptiedAt < 0) emptiedAt = clock.steadyNowMs();
  };
  load("B", MediaItem::video("/media/next.mp4"));
  EXPECT_TRUE(slotEmptyAtRebuild.front()) << "the view stops drawing the old player first";
  // Journal lines end with a time, so the line is found by its start: rfind with position 0
  // matches only at the beginning of the string.
  const auto disposeLine = std::find_if(journal.lines.begin(), journal.lines.end(),
                                        [](const std::string& l) { return l.rfind("dispose clip.mp4", 0) == 0; });
  ASSERT_NE(disposeLine, journal.lines.end());
  // run() advances the clock in steps of 10 ms, so the wait of 50 ms ends exactly on a step and
  // the times can be compared for equality.
  EXPECT_EQ(*disposeLine, "dispose clip.mp4 @" + std::to_string(emptiedAt + 50));
  EXPECT_EQ(playerOf("B")->filePath(), "/media/next.mp4");
}

TEST_F(EditorContentTest, SharedVideoFollowsThePrimaryAudioAndGoesToEveryDisplay) {
  setMode(DisplayMode::mirrored);
  // A is the primary display in the fixture. The load below goes to B, so a volume of 1.0 on the
  // shared player can only come from A's flag.
  playback->setAudioEnabledState("A", true);
  load("B", MediaItem::video("/media/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->volume, 1.0);
  // Comparing the pointers, and not only the paths, shows that the three displays share one player
  // instead of holding three players of the same file.
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_EQ(itemOf(id)->path, "/media/wall.mp4") << id;
    EXPECT_TRUE(audioOf(id)) << id;
    EXPECT_EQ(playerOf(id), shared) << id;
  }
  EXPECT_EQ(dataText(logEntry("Video loaded")), "{display: B, file: wall.mp4, duration: 10000, shared: true}");

  // The same file again keeps the player; another file replaces it.
  load("C", MediaItem::video("/media/wall.mp4"));
  EXPECT_EQ(playback->sharedVideoController, shared);
  // The factory records each player it makes, so a size of 1 proves that the repeated load opened
  // nothing, not even a player that was thrown away again.
  EXPECT_EQ(made.size(), 1u);
  load("A", MediaItem::video("/media/other.mp4"));
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_NE(playback->sharedVideoController, shared);
}

TEST_F(EditorContentTest, TheFirstSharedLoadDisposesEveryPerDisplayPlayer) {
  load("A", MediaItem::video("/media/a.mp4"), false);
  load("B", MediaItem::video("/media/b.mp4"), false);
  // These copies of the shared pointers keep both players alive after the editor drops them, so
  // that their dispose counters can still be read below.
  const auto a = playerOf("A");
  const auto b = playerOf("B");
  setMode(DisplayMode::spanned);
  load("A", MediaItem::video("/media/span.mp4"));
  EXPECT_EQ(a->disposed, 1);
  EXPECT_EQ(b->disposed, 1);
  EXPECT_TRUE(playback->videoControllers.empty());
  ASSERT_TRUE(playback->sharedVideoController);
}

// In shared modes an image or page replaces the shared player and is copied to the other displays
// with their audio off. With propagate set to false the item stays on its own display and nothing
// is saved, which is how a copy avoids starting further copies and saves.
TEST_F(EditorContentTest, ImagesAndPagesCopyToEveryDisplayInSharedModesAndSaveOnce) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/media/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  // The video load above has already saved the scene; the counter starts again from 0 so that the
  // expected 1 belongs to the image load alone.
  screen.sceneSaves = 0;
  load("B", MediaItem::fromPath("/pics/still.png"));
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_FALSE(playback->sharedVideoController);
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_EQ(itemOf(id)->type, ContentType::image) << id;
    EXPECT_FALSE(audioOf(id)) << id;
  }
  EXPECT_EQ(screen.sceneSaves, 1) << "the copies do not save by themselves";

  screen.sceneSaves = 0;
  load("C", MediaItem::fromPath("/pics/other.jpg"), false);
  EXPECT_EQ(itemOf("C")->path, "/pics/other.jpg");
  EXPECT_EQ(itemOf("A")->path, "/pics/still.png");
  EXPECT_EQ(screen.sceneSaves, 0);

  load("A", MediaItem::fromUrl("https://example.org/news", WebRefreshInterval::never));
  EXPECT_EQ(dataText(logEntry("Webpage loaded")), "{display: A, source: https://example.org/news}");
  // The log is emptied so that the entry looked up next can only come from the local page. A URL
  // is logged in full, a local page by its file name: /pages/clock.html becomes clock.html.
  SyncLogService::resetForTests();
  load("A", MediaItem::webpage("/pages/clock.html"), false);
  EXPECT_EQ(dataText(logEntry("Loading webpage for display")), "{display: A, source: clock.html}");
}

TEST_F(EditorContentTest, AMissingVideoIsLoggedShownAndPassedOn) {
  // FakePlayer throws on opening a path that contains "missing". run() catches the exception
  // inside the coroutine and throws it again here, so the editor has to log and show the failure
  // and still pass it on to its caller.
  EXPECT_THROW(load("B", MediaItem::video("/media/missing.mp4")), std::runtime_error);
  EXPECT_EQ(dataText(logEntry("Failed to load video")), "{error: File not found: /media/missing.mp4}");
  ASSERT_EQ(screen.messages.size(), 1u);
  // The player's own words are for the log; the status bar names the file in the catalogue's text.
  EXPECT_EQ(screen.messages[0].first.toStdString(), "Error loading video: missing.mp4");
  EXPECT_TRUE(screen.messages[0].second);
  // A failed open must not leave the item on the display, or the editor would show content that
  // has no player.
  EXPECT_FALSE(itemOf("B"));
}

// A screen that goes while a load retires the display's old player (its 50 ms wait) opens no new
// player when the wait is over: nobody would see it, and a real player holds a decoder and a
// thread until it is disposed.
TEST_F(EditorContentTest, AScreenThatGoesWhileALoadWaitsOpensNoPlayerAfterwards) {
  // Both arrangements are tried because the old player sits in a different place in each: a slot
  // per display in independent mode, the one shared slot in mirrored mode.
  for (const DisplayMode mode : {DisplayMode::independent, DisplayMode::mirrored}) {
    SCOPED_TRACE(enumName(mode));
    // The previous pass ends with the screen unmounted, and an unmounted screen opens no player,
    // so the flag must be set again before the first load of this pass.
    screen.mounted = true;
    setMode(mode);
    load("B", MediaItem::video("/media/clip.mp4"));
    ASSERT_TRUE(playerOf("B"));
    const size_t madeBefore = made.size();
    bool ended = false;
    // The lambda captures nothing and takes the task and the flag's address as parameters.
    // Parameters live in the coroutine's frame, while captures would live in the temporary lambda,
    // which is gone by the time the coroutine resumes.
    auto loading = [](QCoro::Task<void> load, bool* ended) -> QCoro::Task<void> {
      co_await std::move(load);
      *ended = true;
    }(editor->loadContentForDisplay("B", MediaItem::video("/media/next.mp4")), &ended);
    // Events are drained without moving the clock, so the load runs up to its retirement wait and
    // stops there.
    qvtest::drainEvents();
    ASSERT_FALSE(playerOf("B")) << "the old player is retiring";

    screen.mounted = false;
    editor->dispose();
    // Twice the retirement delay, 100 ms for a wait of 50, so the load certainly wakes up after
    // the screen has gone and has to notice that by itself.
    clock.advance(EditorContent::kRetireDelayMs * 2);
    EXPECT_TRUE(ended);
    EXPECT_EQ(made.size(), madeBefore) << "a player was made for a screen that had gone";
    EXPECT_FALSE(playerOf("B"));
  }
}

// Within the editor the same rule: the operator's newest action on a display wins over a load
// still opening there, whether it is another file or a clear.
TEST_F(EditorContentTest, ALoadStillOpeningGivesWayToANewerLoadOrClearOfItsDisplay) {
  openDelays["/media/slow.mp4"] = 300;
  for (const bool clearInstead : {false, true}) {
    SCOPED_TRACE(clearInstead ? "clear" : "another file");
    bool ended = false;
    auto slow = [](QCoro::Task<void> load, bool* ended) -> QCoro::Task<void> {
      co_await std::move(load);
      *ended = true;
    }(editor->loadContentForDisplay("B", MediaItem::video("/media/slow.mp4")), &ended);
    // In the second pass the slow load first has to retire quick.mp4, which takes 50 ms. After 100
    // ms that is over and the slow player is made in both passes, while its opening of 300 ms is
    // still under way.
    clock.advance(100);
    qvtest::drainEvents();
    const int savesBefore = screen.sceneSaves;
    if (clearInstead) {
      run(editor->clearContentForDisplay("B"));
    } else {
      load("B", MediaItem::video("/media/quick.mp4"));
    }
    // The newer action has finished by now; the clock is moved on until the older load also ends,
    // because its late end is the moment at which it could overwrite the newer content.
    ASSERT_TRUE(qvtest::waitFor([&] {
      clock.advance(10);
      return ended;
    }));
    EXPECT_EQ(itemOf("B") ? itemOf("B")->path : "-", clearInstead ? "-" : "/media/quick.mp4");
    const auto player = playerOf("B");
    EXPECT_EQ(player ? player->filePath().toStdString() : "-", clearInstead ? "-" : "/media/quick.mp4");
    // The fixture's storeEdit hook counts only edits marked as shown. An older load that hands
    // over its edit as not shown therefore leaves the count at one more than before.
    EXPECT_EQ(screen.sceneSaves, savesBefore + 1) << "only the newer action is in the editor";
    // The list of players grows over both passes, so the second pass checks both slow players. The
    // count must be exactly 1: 0 would be a leaked player, 2 a double disposal.
    for (const auto& p : made) {
      if (p->filePath() == "/media/slow.mp4") {
        EXPECT_EQ(p->disposed, 1) << "what the older load opened is let go";
      }
    }
  }
}

TEST_F(EditorContentTest, PrimaryDisplayAndCanvasSize) {
  EXPECT_EQ(editor->getPrimaryDisplayId(), "A");
  setDisplays({{"x", 0, 0, 1920, 1080}, {"y", 1920, -200, 1280, 1024}});
  EXPECT_EQ(editor->getPrimaryDisplayId(), "x") << "none primary: the first";
  // The canvas is the bounding box of all displays: from 0 to 1920 + 1280 = 3200 across, and from
  // -200 to 1080 down, which makes 1280. Display y ends at -200 + 1024 = 824, so the lower edge
  // comes from x.
  EXPECT_EQ(editor->calculateCanvasSize(), QSize(3200, 1280));
  host.answer("getAllDisplays", qv::MethodResponse::success(displayReply({})));
  qvtest::runTask(displays.refresh());
  EXPECT_EQ(editor->getPrimaryDisplayId(), "");
  EXPECT_EQ(editor->calculateCanvasSize(), QSize(0, 0));
}

TEST_F(EditorContentTest, SeekGoesModuloEachSyncGroup) {
  durations = {{"/m/ten.mp4", 10000}, {"/m/thirty.mp4", 30000}};
  load("A", MediaItem::video("/m/ten.mp4"), false);
  load("B", MediaItem::video("/m/thirty.mp4"), false);
  // Videos of 10 and 30 seconds fall into two sync groups; the seek below depends on this, since
  // each group takes the position modulo its own length.
  ASSERT_EQ(playback->state().syncGroups.size(), 2u);
  live.server = true;
  editor->handleSeek(25000);
  qvtest::drainEvents();
  // 25000 modulo 10000 is 5000 for A, while 25000 is still inside B's 30000 and stays as it is.
  // The transport position and the broadcast keep the full 25000, so that each receiver can do its
  // own reduction.
  EXPECT_EQ(playerOf("A")->positionMs, 5000);
  EXPECT_EQ(playerOf("B")->positionMs, 25000);
  EXPECT_EQ(playback->state().position.count(), 25000);
  EXPECT_EQ(live.calls.back(), "broadcast paused 25000");

  // A player in no group goes to its end at most.
  auto loose = std::make_shared<FakePlayer>("/m/loose.mp4", 4000, journal);
  qvtest::runTask(loose->initialize());
  // The player is put straight into the map, past the editor's load, so no sync group knows it.
  // The seek is then limited to its duration, min(25000, 4000) = 4000, and does not wrap around.
  playback->videoControllers.set("C", loose);
  editor->handleSeek(25000);
  EXPECT_EQ(loose->positionMs, 4000);
}

TEST_F(EditorContentTest, MirroredSeekAddressesTheSharedPlayerOnce) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  // The load has already journalled a seek to the start, so the count is taken as a difference. A
  // seek sent once per display would add three lines, not one.
  const int before = journal.count("seek wall.mp4");
  editor->handleSeek(3000);
  EXPECT_EQ(journal.count("seek wall.mp4"), before + 1);
}

TEST_F(EditorContentTest, PlayPauseDrivesPreviewsOrTheLiveOutput) {
  playback->setAudioEnabledState("A", true);
  load("A", MediaItem::video("/m/a.mp4"), false);
  load("B", MediaItem::video("/m/b.mp4"), false);
  playback->setAudioEnabledState("A", true);  // loads mute; the operator switched A on again
  // The previews stand at 0 after loading. Starting playback has to move them to the transport's
  // 4000 first, which the position check below shows.
  playback->setPosition(std::chrono::milliseconds(4000));
  editor->togglePlayPause();
  EXPECT_TRUE(screen.playing);
  EXPECT_TRUE(playerOf("A")->playing && playerOf("B")->playing);
  EXPECT_EQ(playerOf("A")->volume, 1.0);
  EXPECT_EQ(playerOf("B")->volume, 0.0);
  EXPECT_EQ(playerOf("A")->positionMs, 4000);
  editor->togglePlayPause();
  EXPECT_FALSE(playerOf("A")->playing);
  EXPECT_EQ(logMessages().back(), "Playback paused");

  // Fullscreen live on a server: the outputs play and the clients hear of it; previews rest.
  live.state.isLive = true;
  live.surface = true;
  live.server = true;
  editor->togglePlayPause();
  // The complete list of calls is compared, so this also proves that the two toggles before the
  // run went live never reached the live output.
  EXPECT_EQ(live.calls, (std::vector<std::string>{"surfacePlay", "broadcast playing"}));
  EXPECT_FALSE(playerOf("A")->playing);
}

TEST_F(EditorContentTest, PositionTickFollowsPlayersAndDetectsWrapsWhileWaiting) {
  durations = {{"/m/long.mp4", 30000}};
  load("A", MediaItem::video("/m/long.mp4"), false);
  // The flag is set after the load, so the load did not start the player: the screen claims to
  // play while no player does. The tick has to correct the flag.
  screen.playing = true;
  const int rebuilds = screen.rebuilds;
  editor->positionTick();
  EXPECT_FALSE(screen.playing) << "no player plays: the toggle shows play";
  EXPECT_EQ(screen.positionShows, 1);
  EXPECT_EQ(screen.rebuilds, rebuilds) << "a tick updates the position display, not the whole screen";

  // Controller mode, an interval scene waiting for its videos.
  IntervalScene scene = schedule->combinedSchedule().intervalSchedule.scenes.front();
  scene.waitForVideos = true;
  ContentItems items;
  items.set(0, MediaItem::video("/m/long.mp4"));
  scene.contentItems = items;
  IntervalSchedule interval;
  // The second scene is a copy with its own id that does not wait. The schedule needs it as the
  // place to go after the waiting scene.
  interval.scenes = {scene, scene.copyWith({.id = std::string("second"), .waitForVideos = false})};
  qvtest::runTask(schedule->updateIntervalSchedule(interval));
  qvtest::runTask(schedule->setScheduleMode(ScheduleMode::interval));
  scheduleNotifier->enterIntervalLiveMode(scene);
  live.state.isLive = true;
  live.state.isControllerMode = true;
  schedule->startScheduledLive(0);
  // Asking for the next scene while the current one waits for its videos does not move on; it puts
  // the schedule into the waiting state in which the tick watches for wraps.
  schedule->nextIntervalScene();
  ASSERT_TRUE(schedule->isWaitingForVideos());
  auto p = playerOf("A");
  struct Step {
    int64_t position;
    bool wrapped;
  };
  // A jump from 10 000 to 120 is a seek, not a wrap; from 29 800 to 120 it is. The wrap goes to
  // the live show, which counts it toward the waiting scene.
  for (const Step& s : std::vector<Step>{{10000, false}, {120, false}, {29800, false}, {120, true}}) {
    // The position is set on the fake directly, not through a seek, as if the player had got there
    // by playing.
    p->positionMs = s.position;
    editor->positionTick();
    // The list in the fake only grows, so the comparison also catches a wrap reported twice. It
    // stays empty for the first three positions and holds one "A" after the fourth.
    EXPECT_EQ(live.looped, s.wrapped ? std::vector<std::string>{"A"} : std::vector<std::string>{}) << s.position;
  }
  EXPECT_EQ(playback->state().position.count(), p->positionMs) << "controller mode shows the players' position";

  // Not waiting any more: positions go on, and a wrap is not watched for.
  schedule->notifyVideosFinished();
  ASSERT_FALSE(schedule->isWaitingForVideos());
  // The same pair of positions that counted as a wrap above: 200 ms before the end, then 120. The
  // list must keep its single entry.
  for (const int64_t position : {29800, 120}) {
    p->positionMs = position;
    editor->positionTick();
  }
  EXPECT_EQ(live.looped, std::vector<std::string>{"A"});
}

// The previews are suspended for a fullscreen run only (a controller run plays the scene in them),
// a player opened during that run starts suspended, and all resume when the run ends.
TEST_F(EditorContentTest, PreviewsAreSuspendedForAFullscreenRunAndResumedAfter) {
  load("A", MediaItem::video("/m/a.mp4"));
  const auto a = playerOf("A");
  ASSERT_TRUE(a);
  struct Step {
    const char* name;
    bool live, controller, suspended;
  };
  for (const Step& s : std::vector<Step>{{"controller run", true, true, false},
                                         {"fullscreen run", true, false, true},
                                         {"stopped", false, false, false}}) {
    SCOPED_TRACE(s.name);
    live.state.isLive = s.live;
    live.state.isControllerMode = s.controller;
    // The fake live output tells nobody when its state changes, so the test calls this after each
    // change, before it looks at the players.
    editor->followLiveRun();
    EXPECT_EQ(a->suspended, s.suspended);
  }
  live.state.isLive = true;
  editor->followLiveRun();
  load("C", MediaItem::video("/m/c.mp4"));
  const auto c = playerOf("C");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->suspended) << "opened while the run hides the previews";
  live.state.isLive = false;
  editor->followLiveRun();
  EXPECT_FALSE(a->suspended || c->suspended);
}

TEST_F(EditorContentTest, DisplayModeChangesMovePlayersBetweenArrangements) {
  setMode(DisplayMode::mirrored);
  load("B", MediaItem::video("/m/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  // setMode above only sets the fields; this call goes through the editor's real transition, with
  // the fade, the stored mode, the disposal of the shared player and one new player for each
  // display.
  run(editor->changeDisplayMode(DisplayMode::independent));
  EXPECT_EQ(screen.fades, 1);
  EXPECT_EQ(screen.storedModes, (std::vector<DisplayMode>{DisplayMode::independent}));
  EXPECT_EQ(screen.mode, DisplayMode::independent);
  EXPECT_EQ(playback->displayMode(), DisplayMode::independent);
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_FALSE(playback->sharedVideoController);
  for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(playerOf(id)) << id;
  EXPECT_NE(playerOf("A"), playerOf("B"));

  run(editor->changeDisplayMode(DisplayMode::spanned));
  EXPECT_TRUE(playback->videoControllers.empty());
  ASSERT_TRUE(playback->sharedVideoController);
  EXPECT_EQ(playerOf("C"), playback->sharedVideoController);

  // An image as content: the players are left as they are.
  load("A", MediaItem::fromPath("/p/still.png"));
  // The image has replaced the shared player on all displays, so no video is left to move. The
  // number of players made must stay the same through the mode change.
  const size_t before = made.size();
  run(editor->changeDisplayMode(DisplayMode::independent));
  EXPECT_EQ(made.size(), before);
  EXPECT_TRUE(playback->videoControllers.empty());
}

TEST_F(EditorContentTest, ClearingOneDisplayInSharedModesClearsAll) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  // C is flagged although the clear below addresses B. In a shared mode the clear has to remove
  // the flags of all displays along with their items.
  playback->setMissingContent("C", true);
  run(editor->clearContentForDisplay("B"));
  EXPECT_EQ(shared->disposed, 1);
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_FALSE(itemOf(id)) << id;
    EXPECT_FALSE(audioOf(id)) << id;
  }
  EXPECT_TRUE(playback->state().missingContent.empty() || !playback->state().missingContent.at("C"));
  // The log names only the display the operator cleared, although the other two were emptied with
  // it.
  EXPECT_EQ(dataText(logEntry("Content cleared")), "{display: B}");
}

TEST_F(EditorContentTest, ResetAsksFirstThenRestoresTheDefaults) {
  screen.confirm = false;
  load("A", MediaItem::fromPath("/p/a.png"));
  run(editor->resetAllContent());
  EXPECT_TRUE(itemOf("A")) << "cancelled: nothing changes";

  screen.confirm = true;
  // The extension is set both on the screen and in the stored preferences, and the preview is
  // switched on, so that each of the resets checked below has something to undo.
  screen.extension = {100, 0, 0, 0};
  screen.preview = true;
  DevicePreferences(prefs()).setCanvasExtension(GlobalCanvasExtension{100, 0, 0, 0});
  run(editor->resetAllContent());
  EXPECT_FALSE(itemOf("A"));
  const CombinedSchedule& c = schedule->combinedSchedule();
  EXPECT_EQ(c.activeMode, ScheduleMode::timeOfDay);
  EXPECT_EQ(c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes.front().name, "All Day");
  EXPECT_EQ(c.intervalSchedule.scenes.front().name, "Scene 1");
  EXPECT_EQ(DevicePreferences(prefs()).canvasExtension<GlobalCanvasExtension>(), GlobalCanvasExtension{});
  EXPECT_TRUE(screen.extension.isZero());
  EXPECT_FALSE(screen.preview);
  ASSERT_FALSE(screen.messages.empty());
  EXPECT_EQ(screen.messages.back().first, "All content cleared");
  // The selection has to move to the new default scene, since the scene selected before the reset
  // is no longer in the schedule.
  EXPECT_EQ(scheduleNotifier->state().selectedScheduleScene->name, "All Day");
}

TEST_F(EditorContentTest, ContentSettingsKeepThePlayerUnlessAPageMoves) {
  load("A", MediaItem::video("/m/a.mp4"), false);
  const auto p = playerOf("A");
  MediaItem fit = *itemOf("A");
  fit.fitMode = ContentFitMode::fit;
  run(editor->updateContentSettings("A", fit));
  // The pointer is compared, not the path: a player opened again for the same file would lose its
  // position and fail here.
  EXPECT_EQ(playerOf("A"), p);
  EXPECT_EQ(itemOf("A")->fitMode, ContentFitMode::fit);
  EXPECT_EQ(dataText(logEntry("Content settings updated")), "{display: A, fitMode: fit}");

  load("B", MediaItem::fromUrl("https://a.org", WebRefreshInterval::never), false);
  SyncLogService::resetForTests();
  run(editor->updateContentSettings("B", MediaItem::fromUrl("https://b.org", WebRefreshInterval::never)));
  EXPECT_EQ(dataText(logEntry("Loading webpage for display")), "{display: B, source: https://b.org}");
  run(editor->updateContentSettings("C", MediaItem::fromPath("/p/x.png")));
  EXPECT_FALSE(itemOf("C")) << "a display without content is left alone";
}

TEST_F(EditorContentTest, AudioSwitchPerDisplayOrForAll) {
  load("C", MediaItem::video("/m/c.mp4"), false);
  run(editor->onAudioToggle("C", true));
  EXPECT_EQ(playerOf("C")->volume, 1.0);
  EXPECT_TRUE(audioOf("C"));
  const auto stored = DevicePreferences(prefs()).audioEnabledPerDisplay();
  // The stored keys are zero-based display positions, not display ids: A is "0", B is "1" and C is
  // "2".
  EXPECT_TRUE(stored.count("2") && stored.at("2")) << "the third display's flag is stored under \"2\"";
  run(editor->onAudioToggle("A", true));
  EXPECT_FALSE(audioOf("A")) << "no player: ignored";

  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  live.state.isLive = true;
  live.surface = true;
  run(editor->onAudioToggle("B", true));
  // The switch was used on B, but in a shared mode the one output is addressed by the primary
  // display, A. The fake writes the volume 1.0 as 100.
  EXPECT_EQ(live.calls.back(), "surfaceVolume A 100");
  EXPECT_TRUE(DevicePreferences(prefs()).audioEnabledGlobal());
  for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(audioOf(id)) << id;
}

TEST_F(EditorContentTest, CanvasExtensionAppliesThePreviewRuleInSpannedModeOnly) {
  setMode(DisplayMode::spanned);
  screen.preview = true;
  // In spanned mode an extension of zero switches the preview off, on the screen and in the stored
  // preferences; any other extension switches it on, as the call with 1920 shows.
  run(editor->applyCanvasExtension({0, 0, 0, 0}));
  EXPECT_FALSE(screen.preview);
  EXPECT_FALSE(LocalPreferences(prefs()).showGlobalCanvasPreview());
  EXPECT_EQ(logMessages().back(), "Canvas extension updated: L=0, T=0, R=0, B=0");
  run(editor->applyCanvasExtension({1920, 0, 0, 0}));
  EXPECT_TRUE(screen.preview);

  setMode(DisplayMode::mirrored);
  screen.preview = false;
  run(editor->applyCanvasExtension({960, 10, 0, 0}));
  EXPECT_FALSE(screen.preview) << "a non-zero extension in mirrored mode leaves the preview as it was";
  // The extension is stored in mirrored mode too; only the preview rule is limited to spanned
  // mode. The extra parentheses keep the preprocessor from splitting the braced list at its
  // commas.
  EXPECT_EQ((DevicePreferences(prefs()).canvasExtension<GlobalCanvasExtension>()),
            (GlobalCanvasExtension{960, 10, 0, 0}));

  screen.preview = true;
  run(editor->clearGlobalCanvas());
  EXPECT_FALSE(screen.preview);
  EXPECT_TRUE(screen.extension.isZero());
}

// ---- Scenes clicked faster than a video opens ----
