// The one rule for which item and audio flag each display takes from a scene, as a table: the
// editor's loads and the live route both read it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/core/models/scene_display_content.h"

using namespace quorvel;

namespace {

// A scene's items by position, in the order the scene stores them: a path, "" for an item without
// a path, or `kNone` for a position the scene names without an item.
constexpr const char* kNone = "<none>";
using Stored = std::vector<std::pair<int, std::string>>;

// Positions are set one by one in the order listed, so a case can store 3 before 2 and so show
// that a lookup goes by position rather than by stored order.
ContentItems itemsOf(const Stored& byPosition) {
  ContentItems items;
  // There are three ways to have nothing at a position, and the cases use them all: `kNone` stores
  // an empty optional, "" stores an item whose path is empty, and a position left out of the list
  // is not stored at all.
  for (const auto& [position, path] : byPosition)
    items.set(position, path == kNone ? std::nullopt : std::optional<MediaItem>(MediaItem::video(path)));
  return items;
}

// A position left out gets no entry, which the expected texts show as not heard. The std::map
// hands over its positions in ascending order, however a case lists them.
AudioEnabledMap audioOf(const std::map<int, bool>& byPosition) {
  AudioEnabledMap audio;
  for (const auto& [position, on] : byPosition) audio.set(position, on);
  return audio;
}

// Each display as "<path or ->@<key position><+ heard, - not>", separated by spaces.
std::string shown(const std::vector<SceneDisplayShare>& shares) {
  std::ostringstream out;
  for (const SceneDisplayShare& s : shares) {
    // Nothing has been written before the first share, so only later ones get a space in front.
    // With no shares the result is "", which the case without displays expects.
    if (out.tellp() > 0) out << ' ';
    // The number printed is the key position, not the display's own: mirrored with primary 1 gives
    // "@1" for both displays.
    out << (s.item ? s.item->path : "-") << '@' << s.keyPosition << (s.audio ? '+' : '-');
  }
  return out.str();
}

// Item and flag are looked up separately. In the mirrored case with an empty path at primary 0,
// the item comes from position 1, but the key position stays 0 and so does the flag, which gives
// "/b.mp4@0+" although position 1 is switched off.
TEST(SceneDisplayContentTest, EachDisplayTakesItsItemAndFlagByTheOneRule) {
  struct Case {
    const char* name;
    DisplayMode mode;
    Stored items;
    std::map<int, bool> audio;
    int displays;
    int primary;
    const char* expected;
  };
  // The flags are chosen to differ between positions wherever it matters, so that taking the flag
  // from the wrong position changes the text. Keep that when adding a case.
  const Case cases[] = {
      {"independent: every display its own position",
       DisplayMode::independent,
       {{0, "/a.mp4"}, {1, "/b.mp4"}},
       {{0, false}, {1, true}},
       2,
       0,
       "/a.mp4@0- /b.mp4@1+"},
      {"independent: the primary changes nothing",
       DisplayMode::independent,
       {{0, "/a.mp4"}, {1, "/b.mp4"}},
       {{0, true}},
       2,
       1,
       "/a.mp4@0+ /b.mp4@1-"},
      {"independent: a missing position and an item without a path show nothing",
       DisplayMode::independent,
       {{0, ""}, {2, "/c.mp4"}},
       {{0, true}, {1, true}},
       3,
       0,
       "-@0+ -@1+ /c.mp4@2-"},
      {"independent: an item stored as none shows nothing",
       DisplayMode::independent,
       {{0, kNone}, {1, "/b.mp4"}},
       {},
       2,
       0,
       "-@0- /b.mp4@1-"},
      {"mirrored: the primary's item and flag everywhere",
       DisplayMode::mirrored,
       {{0, "/a.mp4"}, {1, "/b.mp4"}},
       {{0, true}, {1, false}},
       2,
       0,
       "/a.mp4@0+ /a.mp4@0+"},
      {"mirrored: the primary display second",
       DisplayMode::mirrored,
       {{0, "/a.mp4"}, {1, "/b.mp4"}},
       {{0, true}, {1, false}},
       2,
       1,
       "/b.mp4@1- /b.mp4@1-"},
      {"spanned: as mirrored",
       DisplayMode::spanned,
       {{0, "/a.mp4"}, {1, "/b.mp4"}},
       {{1, true}},
       3,
       1,
       "/b.mp4@1+ /b.mp4@1+ /b.mp4@1+"},
      {"mirrored: an item without a path at the primary is passed over",
       DisplayMode::mirrored,
       {{0, ""}, {1, "/b.mp4"}},
       {{0, true}, {1, false}},
       2,
       0,
       "/b.mp4@0+ /b.mp4@0+"},
      {"mirrored: nothing at the primary, the lowest position that has an item, whatever the stored order",
       DisplayMode::mirrored,
       {{3, "/d.mp4"}, {2, "/c.mp4"}, {1, kNone}},
       {{1, true}},
       2,
       1,
       "/c.mp4@1+ /c.mp4@1+"},
      {"mirrored: more positions than displays, the item found beyond them",
       DisplayMode::mirrored,
       {{0, kNone}, {1, ""}, {5, "/f.mp4"}},
       {{0, true}},
       2,
       0,
       "/f.mp4@0+ /f.mp4@0+"},
      {"independent: positions beyond the displays are not shown",
       DisplayMode::independent,
       {{0, "/a.mp4"}, {1, "/b.mp4"}, {2, "/c.mp4"}},
       {{2, true}},
       2,
       0,
       "/a.mp4@0- /b.mp4@1-"},
      {"mirrored: no item anywhere", DisplayMode::mirrored, {{0, ""}, {1, kNone}}, {{0, true}}, 2, 0, "-@0+ -@0+"},
      {"no displays", DisplayMode::mirrored, {{0, "/a.mp4"}}, {{0, true}}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const std::vector<SceneDisplayShare> shares =
        sceneDisplayShares(c.mode, itemsOf(c.items), audioOf(c.audio), c.displays, c.primary);
    EXPECT_EQ(shown(shares), c.expected) << c.name;
    // The text from shown() leaves out each display's own position, so it is checked here: share i
    // belongs to display i, also when all displays share one key position.
    for (size_t i = 0; i < shares.size(); ++i) EXPECT_EQ(shares[i].position, static_cast<int>(i)) << c.name;
  }
}

// The single lookups are tested apart from the display table, since the table could not tell which
// of them had failed.
TEST(SceneDisplayContentTest, AnItemWithoutAPathCountsAsNoItem) {
  const ContentItems items = itemsOf({{0, ""}, {1, kNone}, {2, "/c.png"}});
  EXPECT_EQ(sceneItemAt(items, 0), std::nullopt);
  EXPECT_EQ(sceneItemAt(items, 1), std::nullopt);
  // Position 7 was never stored; asking for it gives no item rather than an error.
  EXPECT_EQ(sceneItemAt(items, 7), std::nullopt);
  // The assertion ends the test here if the item is missing, because the next line dereferences
  // it.
  ASSERT_TRUE(sceneItemAt(items, 2).has_value());
  EXPECT_EQ(sceneItemAt(items, 2)->path, "/c.png");
  // The search starts at the primary, 0, passes over the empty path there and the empty entry at
  // 1, and ends at 2.
  EXPECT_EQ(sharedSceneItem(items, 0)->path, "/c.png");
  EXPECT_EQ(sharedSceneItem(itemsOf({{0, ""}}), 0), std::nullopt);
  // A position without a stored flag is off, and the flag of a neighbouring position does not
  // count for it.
  EXPECT_FALSE(sceneAudioAt(audioOf({{1, true}}), 0));
  EXPECT_TRUE(sceneAudioAt(audioOf({{1, true}}), 1));
}

// An edit applied to a scene as stored (an edit that completes after the editor moved on): what it
// sets and clears, and a display-mode change giving the connected displays the shared item as the
// editor shows them, while positions beyond the connected displays keep what they hold.
TEST(SceneDisplayContentTest, AnEditAppliesToTheSceneAsStored) {
  // Each position as "<path or ->[+]" from 0 to 3, then the mode.
  const auto stored = [](DisplayMode mode, const ContentItems& items, const AudioEnabledMap& audio) {
    std::string out;
    // Four positions are read although the edits name three displays, so that the last one shows
    // what happens beyond the connected displays.
    for (int n = 0; n < 4; ++n) {
      // Reading through sceneItemAt prints "-" for a missing position, an empty entry and an empty
      // path alike, so the table does not fix which of these a cleared position becomes.
      const auto item = sceneItemAt(items, n);
      out += (item ? item->path : "-") + (sceneAudioAt(audio, n) ? "+ " : " ");
    }
    return out + enumName(mode);
  };
  struct Case {
    const char* name;
    DisplayMode mode;
    Stored items;
    std::map<int, bool> audio;
    SceneEditDelta delta;
    const char* expected;
  };
  // In `items` a position mapped to nullopt is cleared, while a position not listed keeps what it
  // holds. An empty `mode` leaves the scene's mode alone.
  const auto edit = [](std::map<int, std::optional<MediaItem>> items, std::map<int, bool> audio,
                       std::optional<DisplayMode> mode) {
    SceneEditDelta d;
    d.items = std::move(items);
    d.audio = std::move(audio);
    d.mode = mode;
    // Three displays make 0 to 2 the connected positions and leave 3 outside, which the expected
    // texts of the mode changes rely on.
    d.displayCount = 3;
    d.primaryPosition = 1;
    return d;
  };
  // Position 2 is stored without an item and position 3 lies beyond the connected displays, so one
  // list serves for filling a gap and for leaving a far position untouched.
  const Stored four = {{0, "/a.mp4"}, {1, "/b.mp4"}, {2, kNone}, {3, "/d.mp4"}};
  // A change to mirrored reads the primary, 1, which holds "/b.mp4" and is on: positions 0 to 2
  // become "/b.mp4+" and 3 keeps "/d.mp4". Without a shared item nothing is copied, flags
  // included, so the flag at 0 stays there alone.
  const Case cases[] = {
      {"an item set, a flag cleared",
       DisplayMode::independent,
       four,
       {{0, true}},
       edit({{2, MediaItem::video("/n.mp4")}}, {{0, false}}, std::nullopt),
       "/a.mp4 /b.mp4 /n.mp4 /d.mp4 independent"},
      {"an item cleared",
       DisplayMode::independent,
       four,
       {},
       edit({{0, std::nullopt}}, {}, std::nullopt),
       "- /b.mp4 - /d.mp4 independent"},
      {"to mirrored: the primary's item and flag on each connected display",
       DisplayMode::independent,
       four,
       {{1, true}},
       edit({}, {}, DisplayMode::mirrored),
       "/b.mp4+ /b.mp4+ /b.mp4+ /d.mp4 mirrored"},
      {"back to independent: the shared item stays",
       DisplayMode::spanned,
       {{1, "/b.mp4"}},
       {},
       edit({}, {}, DisplayMode::independent),
       "/b.mp4 /b.mp4 /b.mp4 - independent"},
      {"no shared item: only the mode",
       DisplayMode::independent,
       {},
       {{0, true}},
       edit({}, {}, DisplayMode::spanned),
       "-+ - - - spanned"},
      {"independent to independent changes nothing",
       DisplayMode::independent,
       four,
       {},
       edit({}, {}, DisplayMode::independent),
       "/a.mp4 /b.mp4 - /d.mp4 independent"},
      {"Clear All: every position emptied, beyond the connected displays too; the mode stays",
       DisplayMode::mirrored,
       four,
       {{0, true}, {3, true}},
       [] {
         // This delta is built by a lambda called on the spot, because edit() has no argument for
         // clearAll. It sets no mode, so the scene stays mirrored.
         SceneEditDelta d;
         d.clearAll = true;
         d.displayCount = 3;
         return d;
       }(),
       "- - - - mirrored"},
  };
  for (const Case& c : cases) {
    // The edit changes mode, items and audio in place, so each case works on its own copies and
    // the table stays constant.
    DisplayMode mode = c.mode;
    ContentItems items = itemsOf(c.items);
    AudioEnabledMap audio = audioOf(c.audio);
    applySceneEdit(c.delta, mode, items, audio);
    EXPECT_EQ(stored(mode, items, audio), c.expected) << c.name;
  }
}

}  // namespace
