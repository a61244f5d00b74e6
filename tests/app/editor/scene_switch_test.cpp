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

    // Any edit saves every box into the scene on screen.
    run(scenes->saveToSelectedScene());
    settle();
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
// later, on both schedules and in every display mode. An edit belongs to the scene it was made in
// and is stored there whenever it completes; a scene's own load (a slow video, a slow file search)
// gives way and writes nothing. Afterwards each scene in the store is what the operator made of
// it, no scene holds another's item, and the editor shows the scene clicked last, each video with
// its own player.
TEST_F(SceneSwitchTest, EveryEditLandsInItsOwnSceneWhateverIsClickedNext) {
  enum class Act { sceneLoad, search, add, drop, clear, mode, audio, modeAfterClick };
  struct Case {
    const char* name;
    bool interval;
    DisplayMode mode;
    Act act;
    int64_t gapMs;
    int clickedLast;                             // 1, 2 or 3: the scene clicked last
    const char* first;                           // the first scene as stored afterwards; empty: as it was
    DisplayMode target = DisplayMode::mirrored;  // a display-mode change's choice
    bool slowLast = false;                       // the scene clicked last has a slow video of its own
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
  };
  const std::string kAdded = "/media/added.mp4", kPic = "/media/pic.png", kMoved = "/media/moved.mp4",
                    kFound = "/media/found.mp4", kSlowLast = "/media/slow-last.mp4";
  openDelays[kAdded] = 700;
  openDelays[kSlowLast] = 800;
  searchFinds[kMoved] = {kFound, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = [](const std::string& path) {
      return path.ends_with(".png") ? MediaItem::fromPath(path) : MediaItem::video(path);
    };
    ContentItems first, third;
    first.set(0, item(c.act == Act::search ? kMoved : kSlow));
    if (c.mode == I) first.set(1, item(kSide));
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

    std::optional<QCoro::Task<void>> edit;
    switch (c.act) {
      case Act::sceneLoad:
      case Act::search:
      case Act::modeAfterClick: click(c.interval, ids[0]); break;
      case Act::add: edit = editor->loadContentForDisplay("B", item(kAdded)); break;
      case Act::drop: edit = editor->loadContentForDisplay("A", item(kPic)); break;
      case Act::clear: edit = editor->clearContentForDisplay(c.mode == I ? "A" : "B"); break;
      case Act::mode: edit = editor->changeDisplayMode(c.target); break;
      case Act::audio: edit = editor->onAudioToggle("A", true); break;
    }
    pass(c.gapMs);
    if (c.act == Act::modeAfterClick) {
      edit = editor->changeDisplayMode(c.target);
    } else {
      click(c.interval, ids[static_cast<size_t>(c.clickedLast - 1)]);
    }
    pass(4 * kFadeMs + 1600);
    settledAfter = clock.steadyNowMs();
    if (edit) run(std::move(*edit));
    settle();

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
      if (p->filePath().toStdString() == kFound || p->filePath().toStdString() == kAdded) {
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
