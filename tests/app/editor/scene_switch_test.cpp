// Clicking from card to card while the editor still loads or an edit is under way: what the
// editor shows and what each scene stores afterwards.
#include "editor_fixture.h"

// The operator clicks a card whose scene has a video and, while that video still opens, another
// card (or +). The first load goes on, but what it opened lands nowhere: the editor shows the
// second scene's items with their own players, and the next edit stores that scene unchanged (and
// leaves the first alone).
TEST_F(SceneSwitchTest, AScenesSlowVideoNeverLandsInTheSceneClickedNext) {
  struct Case {
    const char* name;
    bool interval;
    DisplayMode mode;
    int second;  // index of the scene clicked second; -1 for +
    int64_t gapMs;
  };
  const Case cases[] = {
      {"video to empty", false, DisplayMode::independent, 1, 100},
      {"video to video", false, DisplayMode::independent, 2, 300},
      {"card then +", false, DisplayMode::independent, -1, 0},
      {"mirrored video to video", false, DisplayMode::mirrored, 2, 250},
      {"interval video to empty", true, DisplayMode::independent, 1, 200},
      {"interval video to video", true, DisplayMode::independent, 2, 100},
      {"interval card then +", true, DisplayMode::independent, -1, 0},
      {"interval spanned video to empty", true, DisplayMode::spanned, 1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeShow(c.interval, c.mode);
    const std::vector<std::string> ids = sceneIds(c.interval);
    const ContentItems firstBefore = storedItems(c.interval, ids[0]);

    click(c.interval, ids[0]);
    clock.advance(c.gapMs);
    qvtest::drainEvents();
    const std::string second = c.second < 0 ? add(c.interval) : ids[static_cast<size_t>(c.second)];
    if (c.second >= 0) click(c.interval, second);
    settledAfter = clock.steadyNowMs() + kSlowOpenMs + 4 * kFadeMs;
    settle();

    const ContentItems secondItems = storedItems(c.interval, second);
    ASSERT_TRUE(scenes->shownScene());
    EXPECT_EQ(scenes->shownScene()->id, second);
    EXPECT_EQ(editorView(), expectedView(secondItems, c.mode)) << "the editor shows only the second scene";

    EXPECT_EQ(expectedView(storedItems(c.interval, second), c.mode), expectedView(secondItems, c.mode))
        << "the second scene is stored as it was";
    EXPECT_EQ(paths(storedItems(c.interval, ids[0])), paths(firstBefore)) << "the first scene is untouched";
    for (const auto& p : made) {
      if (p->filePath().toStdString() != kSlow) continue;
      EXPECT_TRUE(p->disposed > 0 || !p->isInitialized()) << "the superseded player is let go";
    }
    made.clear();
  }
}

// The operator edits a scene (or a scene is still loading) and clicks another card 0 to 800 ms
// later, chooses a display mode or goes live while an add still opens, or clears everything while
// an older add still opens; on both schedules, in every display mode, with one display and three.
// An edit belongs to the scene it was made in and is stored there whenever it completes, with its
// own fields only; a display-mode change replaces no display's content, so an add still opening
// takes its part in the shared modes as had it landed first; a run reads the scenes once the edits
// under way are stored; a newer Clear All is not undone by an older add. A scene's own load (a slow
// video, a slow file search) gives way and writes nothing. Afterwards each scene in the store is
// what the operator made of it, no scene holds another's item, and the editor shows the scene
// clicked last, each video with its own player.
TEST_F(SceneSwitchTest, EveryEditLandsInItsOwnSceneWhateverIsClickedNext) {
  enum class Act {
    sceneLoad,
    search,
    add,
    drop,
    clear,
    mode,
    audio,
    modeAfterClick,
    // An add to `box`, then a display mode `gapMs` later, before the add has opened.
    addThenMode,
    // An add to `box`, then Go Live `gapMs` later (the run reads the scenes once the edits under
    // way are stored, as the Go Live start does, and is then live).
    addThenGoLive,
    // An add to B, another card, the edited card again, then Clear All while the add still opens.
    clearAllAfterAdd,
    // A content setting (the fit mode of A), then a click `gapMs` later.
    settingThenClick,
  };
  struct Case {
    const char* name;
    bool interval;
    DisplayMode mode;
    Act act;
    int64_t gapMs;
    int clickedLast;                             // 1, 2 or 3: the scene clicked last (1 for none)
    const char* first;                           // the first scene as stored afterwards; empty: as it was
    DisplayMode target = DisplayMode::mirrored;  // a display-mode change's choice
    bool slowLast = false;                       // the scene clicked last has a slow video of its own
    const char* box = "B";                       // where an add goes
    int displays = 3;                            // connected displays (A is the primary)
    bool emptyPrimary = false;                   // the first scene holds only C's item
  };
  const auto I = DisplayMode::independent;
  const auto M = DisplayMode::mirrored;
  const auto S = DisplayMode::spanned;
  const Case cases[] = {
      {"own slow video, then another card", false, I, Act::sceneLoad, 100, 3, ""},
      {"interval: own slow video, then another card", true, S, Act::sceneLoad, 300, 2, ""},
      {"slow file search, then another card", false, I, Act::search, 200, 3, ""},
      {"slow file search, then a card with its own slow video", false, I, Act::search, 450, 3, "", M, true},
      {"mirrored: slow file search, then another card", false, M, Act::search, 300, 3, ""},
      {"add a video, click at once", false, I, Act::add, 0, 2,
       "independent | A=/media/slow.mp4 B=/media/added.mp4 C=-"},
      {"add a video, click 250 ms later", false, I, Act::add, 250, 3,
       "independent | A=/media/slow.mp4 B=/media/added.mp4 C=-"},
      {"interval: add a video, click 500 ms later", true, I, Act::add, 500, 2,
       "independent | A=/media/slow.mp4 B=/media/added.mp4 C=-"},
      {"mirrored: add a video", false, M, Act::add, 100, 3,
       "mirrored | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4"},
      {"interval spanned: add a video", true, S, Act::add, 300, 2,
       "spanned | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4"},
      {"drop a picture", false, I, Act::drop, 0, 3, "independent | A=/media/pic.png B=/media/side.mp4 C=-"},
      {"interval mirrored: drop a picture", true, M, Act::drop, 0, 2,
       "mirrored | A=/media/pic.png B=/media/pic.png C=/media/pic.png"},
      {"clear a box", false, I, Act::clear, 0, 2, "independent | A=- B=/media/side.mp4 C=-"},
      {"interval spanned: clear a box", true, S, Act::clear, 0, 3, "spanned | A=- B=- C=-"},
      {"display mode, click at once", false, I, Act::mode, 0, 2,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4"},
      {"display mode, click 200 ms later", false, I, Act::mode, 200, 3,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4"},
      {"interval: mirrored to independent", true, M, Act::mode, 100, 2,
       "independent | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4", I},
      {"interval: spanned to mirrored", true, S, Act::mode, 300, 3,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4", M},
      {"audio switch", false, I, Act::audio, 0, 3, "independent | A=/media/slow.mp4+audio B=/media/side.mp4 C=-"},
      {"interval mirrored: audio switch", true, M, Act::audio, 0, 2,
       "mirrored | A=/media/slow.mp4+audio B=/media/slow.mp4+audio C=/media/slow.mp4+audio"},
      // The card first, the display mode 0.2 to 0.8 s later: the mode is for the scene clicked,
      // with its own items, whatever the editor still showed.
      {"card, then display mode 200 ms later", false, I, Act::modeAfterClick, 200, 1,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4"},
      {"card, then display mode 500 ms later", false, I, Act::modeAfterClick, 500, 1,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4"},
      {"interval: card, then display mode 800 ms later", true, I, Act::modeAfterClick, 800, 1,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4"},
      {"card, then mirrored to independent", false, M, Act::modeAfterClick, 300, 1,
       "independent | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4", I},
      // An add still opening, then a display mode: the mode shares the primary's item, and that is
      // the clip just added there; an add to another box is the shared item when the primary has
      // none, and gives way to the primary's otherwise, as had it landed first.
      {"add to the primary, then mirrored", false, I, Act::addThenMode, 300, 1,
       "mirrored | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4", M, false, "A"},
      {"interval: add to the primary, then spanned", true, I, Act::addThenMode, 250, 1,
       "spanned | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4", S, false, "A"},
      {"add to another box, then mirrored", false, I, Act::addThenMode, 300, 1,
       "mirrored | A=/media/slow.mp4 B=/media/slow.mp4 C=/media/slow.mp4", M, false, "B"},
      {"add to another box, the primary empty, then spanned", false, I, Act::addThenMode, 300, 1,
       "spanned | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4", S, false, "B", 3, true},
      {"interval mirrored: add, then spanned", true, M, Act::addThenMode, 300, 1,
       "spanned | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4", S},
      {"spanned: add, then independent", false, S, Act::addThenMode, 200, 1,
       "independent | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4", I},
      {"one display: add, then mirrored", false, I, Act::addThenMode, 300, 1, "mirrored | A=/media/added.mp4", M, false,
       "A", 1},
      {"interval, one display: add, then spanned", true, I, Act::addThenMode, 500, 1, "spanned | A=/media/added.mp4", S,
       false, "A", 1},
      // An add still opening, then Go Live: the run goes out with the clip.
      {"add, then Go Live (Schedule)", false, I, Act::addThenGoLive, 400, 1,
       "independent | A=/media/slow.mp4 B=/media/added.mp4 C=-"},
      {"interval: add, then Go Live (Beginning)", true, I, Act::addThenGoLive, 200, 1,
       "independent | A=/media/slow.mp4 B=/media/added.mp4 C=-"},
      {"mirrored: add, then Go Live", false, M, Act::addThenGoLive, 500, 1,
       "mirrored | A=/media/added.mp4 B=/media/added.mp4 C=/media/added.mp4"},
      {"interval, one display: add, then Go Live", true, I, Act::addThenGoLive, 300, 1,
       "independent | A=/media/added.mp4", M, false, "A", 1},
      // Clear All after an older add that still opens: the scene stays empty.
      {"Clear All after an older add", false, I, Act::clearAllAfterAdd, 0, 1, "independent | A=- B=- C=-"},
      {"interval mirrored: Clear All after an older add", true, M, Act::clearAllAfterAdd, 0, 1,
       "mirrored | A=- B=- C=-"},
      {"one display: Clear All after an older add", false, I, Act::clearAllAfterAdd, 0, 1, "independent | A=-", M,
       false, "A", 1},
      // A content setting, then a click.
      {"content setting, click at once", false, I, Act::settingThenClick, 0, 2,
       "independent | A=/media/slow.mp4[fit] B=/media/side.mp4 C=-"},
      {"interval mirrored: content setting, click 100 ms later", true, M, Act::settingThenClick, 100, 3,
       "mirrored | A=/media/slow.mp4[fit] B=/media/slow.mp4[fit] C=/media/slow.mp4[fit]"},
  };
  const std::string kAdded = "/media/added.mp4", kPic = "/media/pic.png", kMoved = "/media/moved.mp4",
                    kFound = "/media/found.mp4", kSlowLast = "/media/slow-last.mp4";
  openDelays[kAdded] = 700;
  openDelays[kSlowLast] = 800;
  searchFinds[kMoved] = {kFound, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.displays == 1) {
      setDisplays({{"A", 0, 0, 1920, 1080, true}});
    } else {
      setDisplays({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1920, 1080}, {"C", 3840, 0, 1920, 1080}});
    }
    const auto item = [](const std::string& path) {
      return path.ends_with(".png") ? MediaItem::fromPath(path) : MediaItem::video(path);
    };
    ContentItems first, third;
    if (c.emptyPrimary) {
      first.set(2, item(kSide));
    } else {
      first.set(0, item(c.act == Act::search ? kMoved : kSlow));
      if (c.mode == I) first.set(1, item(kSide));
    }
    third.set(0, item(c.slowLast ? kSlowLast : kOther));
    makeScenes(c.interval, c.mode, {first, ContentItems{}, third});
    const std::vector<std::string> ids = sceneIds(c.interval);
    const std::string before[] = {stored(c.interval, ids[0]), stored(c.interval, ids[1]), stored(c.interval, ids[2])};

    // Where the operator starts: the scene edited, shown whole; or, for a card clicked before the
    // mode change, the third scene.
    const bool editFirst = c.act != Act::sceneLoad && c.act != Act::search && c.act != Act::modeAfterClick;
    click(c.interval, ids[editFirst ? 0 : 2]);
    pass(2 * kFadeMs + 900);
    settledAfter = clock.steadyNowMs();
    settle();
    if (editFirst) {
      ASSERT_EQ(shown(), before[0]) << "the scene edited is on screen";
    }

    std::optional<QCoro::Task<void>> edit, next;
    switch (c.act) {
      case Act::sceneLoad:
      case Act::search:
      case Act::modeAfterClick: click(c.interval, ids[0]); break;
      case Act::add:
      case Act::addThenMode:
      case Act::addThenGoLive: edit = editor->loadContentForDisplay(c.box, item(kAdded)); break;
      case Act::clearAllAfterAdd:
        edit = editor->loadContentForDisplay(c.displays == 1 ? "A" : "B", item(kAdded));
        break;
      case Act::drop: edit = editor->loadContentForDisplay("A", item(kPic)); break;
      case Act::clear: edit = editor->clearContentForDisplay(c.mode == I ? "A" : "B"); break;
      case Act::mode: edit = editor->changeDisplayMode(c.target); break;
      case Act::audio: edit = editor->onAudioToggle("A", true); break;
      case Act::settingThenClick: {
        MediaItem fitted = *itemOf("A");
        fitted.fitMode = ContentFitMode::fit;
        edit = editor->updateContentSettings("A", fitted);
        break;
      }
    }
    pass(c.gapMs);
    std::optional<std::string> runRead;
    auto goLive = [](EditorContent& e, std::optional<std::string>& read, std::function<std::string()> scene,
                     FakeLive& live) -> QCoro::Task<void> {
      co_await e.editsStored();
      read = scene();
      live.state.isLive = true;
    };
    switch (c.act) {
      case Act::modeAfterClick:
      case Act::addThenMode: next = editor->changeDisplayMode(c.target); break;
      case Act::addThenGoLive: {
        std::function<std::string()> read = [&] { return stored(c.interval, ids[0]); };
        next = goLive(*editor, runRead, read, live);
        break;
      }
      case Act::clearAllAfterAdd:
        click(c.interval, ids[1]);
        pass(2 * kFadeMs + 50);
        click(c.interval, ids[0]);
        pass(kFadeMs + 50);
        next = editor->clearAllContent();
        EXPECT_EQ(stored(c.interval, ids[0]), c.first) << "right after the clear";
        break;
      default: click(c.interval, ids[static_cast<size_t>(c.clickedLast - 1)]); break;
    }
    pass(4 * kFadeMs + 1600);
    settledAfter = clock.steadyNowMs();
    if (edit) run(std::move(*edit));
    if (next) run(std::move(*next));
    settle();
    if (c.act == Act::addThenGoLive) {
      EXPECT_EQ(runRead.value_or("(never read)"), c.first) << "what the run reads";
      live.state.isLive = false;
    }

    const std::string& last = ids[static_cast<size_t>(c.clickedLast - 1)];
    ASSERT_TRUE(scenes->shownScene());
    EXPECT_EQ(scenes->shownScene()->id, last);
    EXPECT_EQ(stored(c.interval, ids[0]), *c.first ? std::string(c.first) : before[0]) << "the first scene";
    for (size_t n = 1; n < 3; ++n) EXPECT_EQ(stored(c.interval, ids[n]), before[n]) << "scene " << n + 1;
    EXPECT_EQ(shown(), stored(c.interval, last)) << "the editor shows the scene clicked last";

    // A box switched on afterwards stores the scene on screen as it is, with nothing of another.
    if (c.act == Act::search) {
      run(editor->onAudioToggle("A", true));
      settle();
      // On its own the box is heard; shared, every display is heard with the primary.
      std::string heard = before[2];
      for (const char* next : {" B=", " C=", ""}) {
        if (!*next) {
          heard += "+audio";
        } else {
          heard.insert(heard.find(next), "+audio");
        }
        if (c.mode == I) break;
      }
      EXPECT_EQ(stored(c.interval, last), heard);
    }
    for (const auto& p : made) {
      const bool elsewhere = c.clickedLast != 1 || c.act == Act::clearAllAfterAdd;
      if (p->filePath().toStdString() == kFound || (elsewhere && p->filePath().toStdString() == kAdded)) {
        EXPECT_TRUE(p->disposed > 0 || !p->isInitialized()) << "a player for a scene no longer shown is let go";
      }
    }
    made.clear();
  }
}

// A + the store cannot take is undone (the schedule goes back as it was before it). Whether the
// undo comes before the new scene's load begins or after it has shown the new (empty) scene, the
// editor ends on the scene that is selected, showing its content, and the next edit (a
// display-mode change) is stored there.
TEST_F(SceneSwitchTest, AfterAnUndoneAddTheEditorShowsAndStoresTheSelectedScene) {
  struct Case {
    const char* name;
    bool interval;
    bool undoAfterLoad;
    bool fullDisk = false;
  };
  const Case cases[] = {
      {"undone at once", false, false},
      {"interval: undone at once", true, false},
      {"undone after the new scene showed", false, true},
      {"interval: undone after the new scene showed", true, true},
      {"a full disk", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentItems first;
    first.set(0, MediaItem::video(kOther));
    makeScenes(c.interval, DisplayMode::independent, {first, ContentItems{}, ContentItems{}});
    const std::vector<std::string> ids = sceneIds(c.interval);
    click(c.interval, ids[0]);
    pass(2 * kFadeMs + 100);
    settledAfter = clock.steadyNowMs();
    settle();
    ASSERT_EQ(shown(), stored(c.interval, ids[0]));

    const CombinedSchedule before = schedule->combinedSchedule();
    // On a full disk the store's own undo; otherwise the same undo, timed by the test.
    if (c.fullDisk) qvtest::fillTheDisk();
    const std::string created = add(c.interval);
    if (c.undoAfterLoad) {
      pass(2 * kFadeMs + 100);
      settledAfter = clock.steadyNowMs();
      settle();
      ASSERT_EQ(scenes->shownScene()->id, created);
    }
    // The undo takes memory at once; it is told (the schedule changed) once the store has it.
    std::optional<QCoro::Task<void>> undo;
    if (!c.fullDisk) undo = schedule->updateCombinedSchedule(before);
    pass(2 * kFadeMs + 100);
    if (undo) run(std::move(*undo));
    qvtest::waitFor([&] { return stored(c.interval, created) == "(gone)"; }, 10000);
    settledAfter = clock.steadyNowMs() + 2 * kFadeMs + 100;
    settle();
    ASSERT_EQ(stored(c.interval, created), "(gone)");

    const ScheduleState& selection = scheduleNotifier->state();
    const std::string selected = c.interval ? selection.selectedIntervalScene->id : selection.selectedScheduleScene->id;
    EXPECT_EQ(selected, ids[0]);
    ASSERT_TRUE(scenes->shownScene());
    EXPECT_EQ(scenes->shownScene()->id, selected) << "the editor is bound to the scene selected";
    EXPECT_EQ(shown(), stored(c.interval, selected)) << "and shows its content";

    run(editor->changeDisplayMode(DisplayMode::mirrored));
    pass(2 * kFadeMs + 100);
    settledAfter = clock.steadyNowMs();
    settle();
    EXPECT_EQ(stored(c.interval, selected), "mirrored | A=" + kOther + " B=" + kOther + " C=" + kOther)
        << "an edit afterwards reaches the scene";
  }
}

// Clear All before any scene was shown (the editor follows no schedule change here), with the
// interval schedule active and no interval scene selected: the selected time-of-day scene is
// cleared, as an edit like any other.
TEST_F(SceneSwitchTest, ClearAllEmptiesTheSelectedScene) {
  followSchedule = {};
  const DaySchedule day = schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  ScheduleScene scene = day.scenes.front();
  ContentItems items;
  items.set(0, MediaItem::video("/m/a.mp4"));
  scene.contentItems = items;
  qvtest::runTask(schedule->updateDaySchedule(DayScheduleMutations::updateScene(day, scene)));
  qvtest::runTask(schedule->setScheduleMode(ScheduleMode::interval));
  scheduleNotifier->clearSelectedScenes();
  scheduleNotifier->selectScheduleScene(scene);
  load("A", MediaItem::video("/m/a.mp4"), false);
  screen.playing = true;
  run(editor->clearAllContent());
  EXPECT_FALSE(screen.playing);
  EXPECT_FALSE(itemOf("A"));
  EXPECT_TRUE(playback->videoControllers.empty());
  const DaySchedule after = schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  EXPECT_TRUE(after.scenes.front().contentItems.empty());
  settle();
  EXPECT_EQ(logMessages().back(), "Cleared content from schedule scene: " + scene.name);
}
