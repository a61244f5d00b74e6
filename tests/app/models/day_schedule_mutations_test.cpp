// Editing operations of day and interval schedules: the worked examples, the refusals, and a
// property test over random sequences of operations.
#include <gtest/gtest.h>

#include <random>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/models/interval_schedule.h"

using namespace quorvel;
using M = DayScheduleMutations;

namespace {

// A day with scenes of the given bounds: {0, 600, 1440} makes 0–600 and 600–1440.
DaySchedule dayOf(const std::vector<int>& bounds, DayType type = DayType::everyDay) {
  DaySchedule d{type, {}};
  // Writing i + 1 < size() instead of i < size() - 1 keeps an empty list of bounds from wrapping
  // the unsigned size around; fewer than two bounds give a day without scenes.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    ScheduleScene s = ScheduleScene::allDay("s" + std::to_string(i));
    s.startMinutes = bounds[i];
    s.endMinutes = bounds[i + 1];
    d.scenes.push_back(s);
  }
  return d;
}

// Reduces a day to its bounds in scene order, so that one comparison checks count, order and times
// together. Names and ids are left out, which is why tests that care which scene ended up where
// check the id separately.
std::vector<std::pair<int, int>> ranges(const DaySchedule& d) {
  std::vector<std::pair<int, int>> out;
  for (const auto& s : d.scenes) out.emplace_back(s.startMinutes, s.endMinutes);
  return out;
}

using R = std::vector<std::pair<int, int>>;

// Returns a reference into the day, so the day must outlive its use; at() throws on a bad index
// instead of reading past the end.
const std::string& idAt(const DaySchedule& d, size_t i) { return d.scenes.at(i).id; }

DaySchedule evenDay(int n) {
  DaySchedule d = dayOf({0, 1440});
  // The added scenes are copies of scene 0 and share its id. The operations find their target by
  // id, so each scene gets a fresh one before the day is used.
  d.scenes.resize(static_cast<size_t>(n), d.scenes[0]);
  for (auto& s : d.scenes) s.id = newUuid();
  // Until this call all n scenes span 0–1440; distributing gives them consecutive ranges, for n =
  // 288 exactly 1440 / 288 = 5 minutes each.
  return M::distributeEvenly(d);
}

}  // namespace

TEST(DayScheduleMutationsTest, AddSceneExamples) {
  // One all-day scene: two halves, evenly distributed.
  const DaySchedule one = dayOf({0, 1440});
  const DaySchedule halves = M::addScene(one, std::nullopt, "All Day", "New Scene");
  EXPECT_EQ(ranges(halves), (R{{0, 720}, {720, 1440}}));
  EXPECT_EQ(halves.scenes[1].name, "New Scene");

  // Not evenly distributed: the target is split in halves.
  const DaySchedule two = dayOf({0, 600, 1440});
  // The target 600–1440 is 840 minutes long, so it is cut at 600 + 420 = 1020. The new scene takes
  // the second half and the other scenes keep their bounds.
  EXPECT_EQ(ranges(M::addScene(two, idAt(two, 1), "All Day", "N")), (R{{0, 600}, {600, 1020}, {1020, 1440}}));
  // Without an id (or an unknown one) the target is the last scene.
  EXPECT_EQ(ranges(M::addScene(two, std::nullopt, "All Day", "N")), ranges(M::addScene(two, "nope", "A", "N")));

  // A 6-minute target borrows 4 minutes from the scene before it.
  const DaySchedule small = dayOf({0, 600, 606, 1440});
  // Each half needs at least 5 minutes, so the target must reach 10. Its start moves from 600 back
  // to 596 and the cut falls at 601; the end at 606 stays where it is.
  EXPECT_EQ(ranges(M::addScene(small, idAt(small, 1), "A", "N")), (R{{0, 596}, {596, 601}, {601, 606}, {606, 1440}}));

  // Borrowing nearest first: the 6-minute neighbour gives 1, the first scene 3.
  const DaySchedule chain = dayOf({0, 594, 600, 606, 1440});
  // The lender before the target is 6 minutes long and may shrink only to 5, so it gives 1 minute.
  // The missing 3 come from the first scene, whose end moves from 594 to 591, and the lender
  // shifts to 591–596.
  EXPECT_EQ(ranges(M::addScene(chain, idAt(chain, 2), "A", "N")),
            (R{{0, 591}, {591, 596}, {596, 601}, {601, 606}, {606, 1440}}));

  // A short first scene has nothing before it to borrow from.
  const DaySchedule shortFirst = dayOf({0, 6, 1440});
  // When the missing minutes can't be found, the whole operation is refused and the day comes back
  // unchanged, not partly shifted.
  EXPECT_EQ(ranges(M::addScene(shortFirst, idAt(shortFirst, 0), "A", "N")), ranges(shortFirst));

  // An empty day becomes one all-day scene with the all-day name.
  const DaySchedule empty{DayType::monday, {}};
  const DaySchedule filled = M::addScene(empty, std::nullopt, "All Day", "N");
  EXPECT_EQ(ranges(filled), (R{{0, 1440}}));
  EXPECT_EQ(filled.scenes[0].name, "All Day");
  EXPECT_EQ(filled.dayType, DayType::monday);

  // The new scene takes display mode and canvas extension of its neighbour, nothing else.
  DaySchedule styled = two;
  styled.scenes[1].displayMode = DisplayMode::spanned;
  styled.scenes[1].canvasExtension = GlobalCanvasExtension{1, 1, 1, 1};
  styled.scenes[1].contentItems.set(0, MediaItem::video("/a.mp4"));
  styled.scenes[1].waitForVideos = true;
  // The target is scene 1 and the new scene goes in behind it, hence index 2.
  const ScheduleScene added = M::addScene(styled, idAt(styled, 1), "A", "N").scenes[2];
  EXPECT_EQ(added.displayMode, DisplayMode::spanned);
  EXPECT_TRUE(added.canvasExtension);
  EXPECT_TRUE(added.contentItems.empty());
  EXPECT_FALSE(added.waitForVideos);
}

TEST(DayScheduleMutationsTest, AddSceneBeforeExamples) {
  // A 4-minute target before a 20-minute scene: the follower gives 6, then halves of 5.
  const DaySchedule d = dayOf({0, 1000, 1004, 1024, 1440});
  const DaySchedule out = M::addSceneBefore(d, idAt(d, 1), "N");
  // The mirror image of addScene: the target lacks 6 of the 10 minutes and takes them from the
  // scene after it, whose start moves from 1004 to 1010. The cut is at 1005, the new scene gets
  // 1000–1005, and the target keeps its id in 1005–1010.
  EXPECT_EQ(ranges(out), (R{{0, 1000}, {1000, 1005}, {1005, 1010}, {1010, 1024}, {1024, 1440}}));
  EXPECT_EQ(out.scenes[1].name, "N");
  EXPECT_EQ(out.scenes[2].id, idAt(d, 1));

  // Long enough: the new scene takes the first half.
  const DaySchedule two = dayOf({0, 600, 1440});
  EXPECT_EQ(ranges(M::addSceneBefore(two, idAt(two, 1), "N")), (R{{0, 600}, {600, 1020}, {1020, 1440}}));
  // Evenly distributed: insert before and redistribute.
  const DaySchedule one = dayOf({0, 1440});
  const DaySchedule halves = M::addSceneBefore(one, idAt(one, 0), "N");
  EXPECT_EQ(ranges(halves), (R{{0, 720}, {720, 1440}}));
  EXPECT_EQ(halves.scenes[0].name, "N");

  // Nothing after a short last scene to borrow from; unknown ids and empty days do nothing.
  const DaySchedule shortLast = dayOf({0, 1436, 1440});
  EXPECT_EQ(ranges(M::addSceneBefore(shortLast, idAt(shortLast, 1), "N")), ranges(shortLast));
  EXPECT_EQ(ranges(M::addSceneBefore(two, "nope", "N")), ranges(two));
  EXPECT_TRUE(M::addSceneBefore(DaySchedule{}, "x", "N").scenes.empty());
}

TEST(DayScheduleMutationsTest, LimitOf288Scenes) {
  const DaySchedule full = evenDay(288);
  // 288 scenes of 5 minutes fill the 1440 minutes exactly, so one more could not have 5 minutes
  // without shortening others.
  ASSERT_EQ(full.scenes.size(), 288u);
  EXPECT_EQ(M::addScene(full, std::nullopt, "A", "N").scenes.size(), 288u);
  EXPECT_EQ(M::addSceneBefore(full, idAt(full, 3), "N").scenes.size(), 288u);
  // Splitting has no limit of its own.
  EXPECT_EQ(M::splitScene(full, idAt(full, 0), 2, "N").scenes.size(), 289u);
  // The limit is inclusive. 287 scenes are evenly distributed with five of 6 minutes and the rest
  // of 5, and adding one spreads the day into 288 scenes of 5.
  EXPECT_EQ(M::addScene(evenDay(287), std::nullopt, "A", "N").scenes.size(), 288u);
}

TEST(DayScheduleMutationsTest, SplitDeleteDuplicateReorder) {
  const DaySchedule two = dayOf({0, 600, 1440});
  // The split point is a minute of the day, not an offset into the scene, and must lie strictly
  // inside it. At 600 or 1440 one part would be empty, so the next two calls return the day
  // unchanged.
  EXPECT_EQ(ranges(M::splitScene(two, idAt(two, 1), 700, "N")), (R{{0, 600}, {600, 700}, {700, 1440}}));
  EXPECT_EQ(ranges(M::splitScene(two, idAt(two, 1), 600, "N")), ranges(two));
  EXPECT_EQ(ranges(M::splitScene(two, idAt(two, 1), 1440, "N")), ranges(two));

  const DaySchedule three = dayOf({0, 100, 300, 1440});
  // The time of a deleted first scene goes to the scene after it, otherwise to the one before.
  // Both deletions here leave the same ranges, so the id check below tells which scene survived.
  EXPECT_EQ(ranges(M::deleteScene(three, idAt(three, 0))), (R{{0, 300}, {300, 1440}}));
  EXPECT_EQ(ranges(M::deleteScene(three, idAt(three, 1))), (R{{0, 300}, {300, 1440}}));
  EXPECT_EQ(M::deleteScene(three, idAt(three, 0)).scenes[0].id, idAt(three, 1));
  EXPECT_EQ(M::deleteScene(dayOf({0, 1440}), idAt(dayOf({0, 1440}), 0)).scenes.size(), 1u);
  // Deleting every scene is refused as a whole, because a day must keep at least one scene.
  EXPECT_EQ(M::deleteScenes(three, {idAt(three, 0), idAt(three, 1), idAt(three, 2)}).scenes.size(), 3u);
  // Ids count once; deletion runs in the given order and keeps the day tiled.
  EXPECT_EQ(ranges(M::deleteScenes(three, {idAt(three, 2), idAt(three, 2), idAt(three, 0)})), (R{{0, 1440}}));
  // Scene 2 goes first and leaves 0–100 and 100–1440; then scene 0 goes and scene 1 takes the
  // whole day.
  EXPECT_EQ(M::deleteScenes(three, {idAt(three, 2), idAt(three, 0)}).scenes[0].id, idAt(three, 1));

  struct Dup {
    int start, end, split;
  };
  // In these cases scenes of up to 60 minutes split at the half, rounded down: 600–659 at 629 and
  // 3–63 at 33. Longer ones split at a round minute near the half: 600–663 has its half at 631 but
  // splits at 630, and 100–163 splits at 130 instead of 131.
  const Dup dups[] = {{0, 1440, 720},  {600, 701, 650}, {600, 663, 630}, {600, 602, 601},
                      {600, 659, 629}, {0, 61, 30},     {100, 163, 130}, {3, 63, 33}};
  for (const auto& c : dups) {
    std::vector<int> b = {c.start, c.end};
    // Filler scenes before and after the case keep the day covering 0 to 1440. A leading one
    // pushes the scene under test to index 1, which is what "at" accounts for.
    if (c.start > 0) b.insert(b.begin(), 0);
    if (c.end < 1440) b.push_back(1440);
    DaySchedule d = dayOf(b);
    const size_t at = c.start > 0 ? 1 : 0;
    d.scenes[at].contentItems.set(2, MediaItem::video("/v.mp4"));
    d.scenes[at].waitForVideos = true;
    const DaySchedule out = M::duplicateScene(d, idAt(d, at));
    ASSERT_EQ(out.scenes.size(), d.scenes.size() + 1) << c.start << "-" << c.end;
    EXPECT_EQ(out.scenes[at].endMinutes, c.split) << c.start << "-" << c.end;
    const ScheduleScene& copy = out.scenes[at + 1];
    EXPECT_EQ(copy.startMinutes, c.split);
    EXPECT_EQ(copy.endMinutes, c.end);
    EXPECT_EQ(copy.name, d.scenes[at].name + " (Copy)");
    EXPECT_NE(copy.id, d.scenes[at].id);
    EXPECT_EQ(copy.contentItems, d.scenes[at].contentItems);
    EXPECT_TRUE(copy.waitForVideos);
  }
  const DaySchedule oneMinute = dayOf({0, 1, 1440});
  // One minute can't be divided into two scenes of at least a minute, so duplicating is refused.
  EXPECT_EQ(ranges(M::duplicateScene(oneMinute, idAt(oneMinute, 0))), ranges(oneMinute));

  const DaySchedule lens = dayOf({0, 100, 300, 1440});
  const DaySchedule moved = M::reorderScenes(lens, 0, 2);
  // Scenes keep their lengths when moved and the bounds are laid out again from 0: lengths 100,
  // 200, 1140 become 200, 1140, 100, which gives the cuts 200 and 1340.
  EXPECT_EQ(ranges(moved), (R{{0, 200}, {200, 1340}, {1340, 1440}}));
  EXPECT_EQ(moved.scenes[2].id, idAt(lens, 0));
  EXPECT_EQ(ranges(M::reorderScenes(lens, 1, 1)), ranges(lens));
  // The target is an index in the existing list, so 3 is already out of range for three scenes.
  // Bad indexes on either side leave the day as it was.
  EXPECT_EQ(ranges(M::reorderScenes(lens, 0, 3)), ranges(lens));
  EXPECT_EQ(ranges(M::reorderScenes(lens, -1, 0)), ranges(lens));
}

TEST(DayScheduleMutationsTest, EvenDistribution) {
  const DaySchedule seven = M::distributeEvenly(dayOf({0, 1, 2, 3, 4, 5, 6, 1440}));
  std::vector<int> lengths;
  for (const auto& s : seven.scenes) lengths.push_back(s.length());
  // 1440 = 7 × 205 + 5, so the first five scenes each get one of the leftover minutes.
  EXPECT_EQ(lengths, (std::vector<int>{206, 206, 206, 206, 206, 205, 205}));
  EXPECT_TRUE(M::isEvenlyDistributed(seven));
  EXPECT_FALSE(M::isEvenlyDistributed(dayOf({0, 600, 1440})));
  EXPECT_TRUE(M::isEvenlyDistributed(dayOf({0, 1440})));
  // Order and contiguity are not examined.
  DaySchedule shuffled = dayOf({0, 480, 960, 1440});
  std::swap(shuffled.scenes[0], shuffled.scenes[2]);
  // Moving both bounds by 7 keeps the length at 480 but opens a gap on one side and an overlap on
  // the other; only lengths are compared, so the day still counts as even.
  shuffled.scenes[1].startMinutes += 7;
  shuffled.scenes[1].endMinutes += 7;
  EXPECT_TRUE(M::isEvenlyDistributed(shuffled));
  const DaySchedule one = dayOf({10, 20});
  // A single scene is returned untouched, not stretched to the full day.
  EXPECT_EQ(ranges(M::distributeEvenly(one)), (R{{10, 20}}));
}

TEST(DayScheduleMutationsTest, UpdateScenes) {
  const DaySchedule d = dayOf({0, 100, 1440});
  const DaySchedule out = M::updateScenes(d, {idAt(d, 1)}, [](const ScheduleScene& s) {
    // Fields not named here keep their values, the id among them, so the scene can still be found
    // afterwards.
    return s.copyWith({.displayMode = DisplayMode::mirrored, .waitForVideos = true});
  });
  EXPECT_EQ(out.scenes[0].displayMode, DisplayMode::independent);
  EXPECT_EQ(out.scenes[1].displayMode, DisplayMode::mirrored);
  EXPECT_TRUE(out.scenes[1].waitForVideos);
  const DaySchedule renamed = M::updateScene(d, d.scenes[0].copyWith({.name = "X"}));
  EXPECT_EQ(renamed.scenes[0].name, "X");
  EXPECT_EQ(renamed.scenes[1].name, d.scenes[1].name);
}

// Any sequence of operations keeps every day sorted, contiguous from 0 to 1440, without empty
// scenes, and the adding operations never take a day past the limit.
TEST(DayScheduleMutationsTest, PropertyRandomSequencesKeepTheDayTiled) {
  // The fixed seed lets a failing run be repeated with the same build and library.
  std::mt19937 rng(20261214);
  // Gives 0 to n - 1, so n must be at least 1; the check that no step leaves the day empty keeps
  // pick(n) valid for the next one.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int run = 0; run < 120; ++run) {
    DaySchedule d = dayOf({0, 1440});
    for (int step = 0; step < 100; ++step) {
      const int n = static_cast<int>(d.scenes.size());
      // A copy, not a reference: d is assigned a new value below, which could leave a reference
      // into its scenes dangling.
      const std::string id = idAt(d, static_cast<size_t>(pick(n)));
      const size_t countBefore = d.scenes.size();
      const int op = pick(10);
      switch (op) {
        case 0:
        // Two of the ten cases lead here, so adding is tried twice as often as the others; one
        // call in four passes no id and falls back to the last scene.
        case 1: d = M::addScene(d, pick(4) ? std::optional<std::string>(id) : std::nullopt, "A", "N"); break;
        case 2: d = M::addSceneBefore(d, id, "N"); break;
        case 3: {
          const ScheduleScene& s = *d.findScene(id);
          // The offset runs from 0 to the full length, both ends included, so the refused split
          // points at the scene's start and end are tried as well as the valid ones.
          d = M::splitScene(d, id, s.startMinutes + pick(std::max(1, s.length() + 1)), "N");
          break;
        }
        case 4: d = M::deleteScene(d, id); break;
        // The second id may equal the first, which exercises repeated ids, and on a day with two
        // scenes the pair may name both, which must be refused.
        case 5: d = M::deleteScenes(d, {id, idAt(d, static_cast<size_t>(pick(n)))}); break;
        case 6: d = M::duplicateScene(d, id); break;
        case 7: d = M::reorderScenes(d, pick(n), pick(n)); break;
        case 8: d = M::distributeEvenly(d); break;
        default:
          // Occasionally jump to a crowded day so the limit and tiny scenes get exercised.
          if (pick(8) == 0) {
            // Gives 280 to 288 scenes, just below the limit or at it.
            d = evenDay(280 + pick(9));
          }
          break;
      }
      ASSERT_FALSE(d.scenes.empty());
      ASSERT_EQ(d.scenes.front().startMinutes, 0) << "op " << op;
      ASSERT_EQ(d.scenes.back().endMinutes, 1440) << "op " << op;
      for (size_t i = 0; i < d.scenes.size(); ++i) {
        ASSERT_GE(d.scenes[i].length(), 1) << "op " << op;
        if (i > 0) {
          ASSERT_EQ(d.scenes[i].startMinutes, d.scenes[i - 1].endMinutes) << "op " << op;
        }
      }
      if (op <= 2) {
        // Splitting may already have taken the day past the limit, so an adding operation is held
        // to the larger of the limit and the previous count: it may keep such a day, but not grow
        // it.
        ASSERT_LE(d.scenes.size(), std::max<size_t>(M::kMaxScenes, countBefore));
      }
      std::vector<std::string> ids;
      for (const auto& s : d.scenes) ids.push_back(s.id);
      std::sort(ids.begin(), ids.end());
      // After sorting, equal ids stand next to each other, so adjacent_find reaching the end means
      // there are none.
      ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids stay unique";
    }
  }
}

TEST(IntervalScheduleEditingTest, AddDeleteDuplicateReorder) {
  IntervalSchedule s = IntervalSchedule::defaultSchedule();
  s.scenes[0].durationMinutes = 5;
  s.scenes[0].displayMode = DisplayMode::spanned;
  s.scenes[0].contentItems.set(0, MediaItem::video("/a.mp4"));
  // The editing calls return a changed schedule and leave the one they are called on alone, hence
  // the assignment back to s. Without an index the new scene is appended.
  s = s.addScene(std::nullopt, "B");
  ASSERT_EQ(s.scenes.size(), 2u);
  EXPECT_EQ(s.scenes[1].durationMinutes, 5);
  EXPECT_EQ(s.scenes[1].displayMode, DisplayMode::spanned);
  EXPECT_TRUE(s.scenes[1].contentItems.empty());
  // Makes the two durations differ, so the checks below can tell which scene was copied: 5 for
  // index 0, 9 for index 1.
  s.scenes[1].durationMinutes = 9;
  // Adding at an index copies that scene's duration and inserts there; past the end appends.
  const IntervalSchedule at0 = s.addScene(0, "C");
  EXPECT_EQ(at0.scenes[0].name, "C");
  EXPECT_EQ(at0.scenes[0].durationMinutes, 5);
  const IntervalSchedule at1 = s.addScene(1, "D");
  EXPECT_EQ(at1.scenes[1].name, "D");
  EXPECT_EQ(at1.scenes[1].durationMinutes, 9);
  EXPECT_EQ(s.addScene(7, "E").scenes.back().name, "E");
  const IntervalSchedule fromEmpty = IntervalSchedule{}.addScene(std::nullopt, "F");
  // With no scene to copy from, the duration stays unset and the display mode is independent.
  EXPECT_FALSE(fromEmpty.scenes[0].durationMinutes);
  EXPECT_EQ(fromEmpty.scenes[0].displayMode, DisplayMode::independent);

  EXPECT_EQ(
      IntervalSchedule::defaultSchedule().deleteScene(IntervalSchedule::defaultSchedule().scenes[0].id).scenes.size(),
      1u);
  EXPECT_EQ(s.deleteScene(s.scenes[0].id).scenes[0].name, "B");
  EXPECT_EQ(s.deleteScene("nope").scenes.size(), 2u);
  // As with days, a deletion that would leave no scene is refused as a whole, so both scenes
  // remain.
  EXPECT_EQ(s.deleteScenes({s.scenes[0].id, s.scenes[1].id}).scenes.size(), 2u);
  EXPECT_EQ(s.deleteScenes({s.scenes[1].id}).scenes.size(), 1u);

  IntervalSchedule m = s;
  m.scenes[0].midiMapping = MidiMapping{1, 60, MidiMessageType::noteOn, 3};
  const IntervalSchedule dup = m.duplicateScene(m.scenes[0].id);
  ASSERT_EQ(dup.scenes.size(), 3u);
  EXPECT_EQ(dup.scenes[1].name, "Scene 1 (Copy)");
  // A duplicate drops the MIDI mapping; keeping it would bind two scenes to the same message.
  // Content is copied, and the duplicate goes directly behind its original, which moves "B" to
  // index 2.
  EXPECT_FALSE(dup.scenes[1].midiMapping);
  EXPECT_NE(dup.scenes[1].id, m.scenes[0].id);
  EXPECT_EQ(dup.scenes[1].contentItems, m.scenes[0].contentItems);
  EXPECT_EQ(dup.scenes[2].name, "B");
  EXPECT_EQ(m.duplicateScene("nope").scenes.size(), 2u);

  const IntervalSchedule three = dup.reorderScenes(0, 2);
  // Scene 1, its copy and B become copy, B and Scene 1: the target index is the position after the
  // move.
  EXPECT_EQ(three.scenes[2].id, dup.scenes[0].id);
  EXPECT_EQ(three.scenes[0].id, dup.scenes[1].id);
  EXPECT_EQ(dup.reorderScenes(0, 3).scenes[0].id, dup.scenes[0].id);

  const IntervalSchedule updated = dup.updateScenes(
      {dup.scenes[0].id, dup.scenes[2].id}, [](const IntervalScene& x) { return x.copyWith({.durationMinutes = 1}); });
  EXPECT_EQ(updated.scenes[0].durationMinutes, 1);
  // The scene that was not listed keeps the 5 minutes it took over from its original.
  EXPECT_EQ(updated.scenes[1].durationMinutes, 5);
  EXPECT_EQ(updated.scenes[2].durationMinutes, 1);
  EXPECT_EQ(dup.updateScene(dup.scenes[1].copyWith({.name = "Z"})).scenes[1].name, "Z");
}
