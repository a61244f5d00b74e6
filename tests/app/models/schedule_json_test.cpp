// The schedule's JSON form: golden member order, round trips, defaults, clamps, legacy layouts
// and the strictness of the reader.
#include <gtest/gtest.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/schedule_serialization.h"

using namespace quorvel;

namespace {

// The golden text and the round trip both use this schedule. Its ids are fixed because a generated
// id would make the golden text differ on each run; a change here needs the same change in the
// golden text.
CombinedSchedule sample() {
  ScheduleScene a;
  a.id = "11111111-1111-4111-8111-111111111111";
  a.name = "Morning";
  a.startMinutes = 0;
  a.endMinutes = 600;
  a.displayMode = DisplayMode::spanned;
  a.canvasExtension = GlobalCanvasExtension{1, 2, 3, 4};
  // Only this item gets a size, hash and duration. The golden text therefore shows both forms: the
  // three members written where set, and left out for the items that lack them.
  MediaItem v = MediaItem::video("/media/a.mp4");
  v.fileSize = 5000000000LL;  // past 32 bits
  v.fileHash = "abc123";
  v.originalDurationMs = 12345;
  // Position 1 is set before 0 on purpose: the JSON keeps the order of insertion, and sorted
  // output would fail the golden comparison.
  a.contentItems.set(1, v);
  // A position set without an item is still an entry and is written as null, in contentItems and
  // in videoPaths.
  a.contentItems.set(0, std::nullopt);
  a.audioEnabled.set(1, true);
  a.audioEnabled.set(0, false);
  a.waitForVideos = true;
  ScheduleScene b;
  b.id = "22222222-2222-4222-8222-222222222222";
  b.name = "Rest";
  b.startMinutes = 600;
  b.endMinutes = 1440;
  b.contentItems.set(0, MediaItem::fromUrl("https://example.org", WebRefreshInterval::oneHour));

  // The interval scene leaves its canvas extension unset and fills midiMapping, so the golden text
  // covers a null extension and a written mapping.
  IntervalScene i;
  i.id = "33333333-3333-4333-8333-333333333333";
  i.name = "Cue";
  i.durationMinutes = 5;
  i.displayMode = DisplayMode::mirrored;
  i.contentItems.set(0, MediaItem(ContentType::image, "/media/logo.svg", ContentFitMode::fit));
  // The values differ from what a missing member would give (channel 0, noteOn, LED colour 127),
  // so a member lost in the round trip would show.
  i.midiMapping = MidiMapping{2, 60, MidiMessageType::controlChange, 9};

  CombinedSchedule c;
  c.activeMode = ScheduleMode::interval;
  c.timeOfDaySchedule.daySchedules.set(DayType::monday, DaySchedule{DayType::monday, {a, b}});
  // The copy needs its own id, since the reader replaces an id it has already met. With the same
  // id the text after a round trip would no longer equal the text before it.
  ScheduleScene everyDayRest = b;
  everyDayRest.id = "44444444-4444-4444-8444-444444444444";  // scene ids are unique across days
  c.timeOfDaySchedule.daySchedules.set(DayType::everyDay, DaySchedule{DayType::everyDay, {everyDayRest}});
  c.intervalSchedule.scenes = {i};
  return c;
}

// For tests that hand a value straight to a fromJson. Tests about error messages pass text to
// parseCombinedSchedule instead, which returns the message in its result.
Json parse(const char* text) { return Json::parse(text); }

}  // namespace

// Display mode, content type, fit mode and refresh interval are stored as integers, for example 2
// for spanned and 3 for oneHour, so renumbering one of those enums would change what stored
// schedules mean. The active mode, the day type and the MIDI type are stored by name.
TEST(ScheduleJsonTest, GoldenMemberOrderAndIntegers) {
  // Indentation and member order are part of the comparison, so this text must not be reformatted.
  // Note that day scenes carry videoPaths beside contentItems, while interval scenes have
  // contentItems alone.
  const char* golden = R"({
  "activeMode": "interval",
  "timeOfDaySchedule": {
    "daySchedules": {
      "monday": {
        "dayType": "monday",
        "scenes": [
          {
            "id": "11111111-1111-4111-8111-111111111111",
            "name": "Morning",
            "startMinutes": 0,
            "endMinutes": 600,
            "displayMode": 2,
            "canvasExtension": {
              "left": 1,
              "top": 2,
              "right": 3,
              "bottom": 4
            },
            "contentItems": {
              "1": {
                "type": 0,
                "path": "/media/a.mp4",
                "fitMode": 1,
                "refreshInterval": 0,
                "fileSize": 5000000000,
                "fileHash": "abc123",
                "originalDurationMs": 12345
              },
              "0": null
            },
            "videoPaths": {
              "1": "/media/a.mp4",
              "0": null
            },
            "audioEnabled": {
              "1": true,
              "0": false
            },
            "waitForVideos": true
          },
          {
            "id": "22222222-2222-4222-8222-222222222222",
            "name": "Rest",
            "startMinutes": 600,
            "endMinutes": 1440,
            "displayMode": 0,
            "canvasExtension": null,
            "contentItems": {
              "0": {
                "type": 2,
                "path": "https://example.org",
                "fitMode": 1,
                "refreshInterval": 3
              }
            },
            "videoPaths": {
              "0": "https://example.org"
            },
            "audioEnabled": {},
            "waitForVideos": false
          }
        ]
      },
      "everyDay": {
        "dayType": "everyDay",
        "scenes": [
          {
            "id": "44444444-4444-4444-8444-444444444444",
            "name": "Rest",
            "startMinutes": 600,
            "endMinutes": 1440,
            "displayMode": 0,
            "canvasExtension": null,
            "contentItems": {
              "0": {
                "type": 2,
                "path": "https://example.org",
                "fitMode": 1,
                "refreshInterval": 3
              }
            },
            "videoPaths": {
              "0": "https://example.org"
            },
            "audioEnabled": {},
            "waitForVideos": false
          }
        ]
      }
    }
  },
  "intervalSchedule": {
    "scenes": [
      {
        "id": "33333333-3333-4333-8333-333333333333",
        "name": "Cue",
        "durationMinutes": 5,
        "displayMode": 1,
        "canvasExtension": null,
        "contentItems": {
          "0": {
            "type": 1,
            "path": "/media/logo.svg",
            "fitMode": 0,
            "refreshInterval": 0
          }
        },
        "audioEnabled": {},
        "waitForVideos": false,
        "midiMapping": {
          "channel": 2,
          "note": 60,
          "type": "controlChange",
          "ledColor": 9
        }
      }
    ]
  }
})";
  // The argument 2 is the indentation width; it has to match the raw string above.
  EXPECT_EQ(sample().toJson().dump(2), golden);
}

// Two texts are compared rather than two schedules, because the text also holds the members that
// equality passes over.
TEST(ScheduleJsonTest, RoundTripIsFieldIdentical) {
  const CombinedSchedule c = sample();
  const std::string text = c.toJsonText();
  const auto parsed = parseCombinedSchedule(text);
  // The result is dereferenced below, so a failed parse has to end the test here, with the
  // reader's message.
  ASSERT_TRUE(parsed.schedule) << parsed.error;
  EXPECT_EQ(parsed.schedule->toJsonText(), text);
  // Fields equality ignores (size, hash, duration) survive too.
  const auto& item =
      *parsed.schedule->timeOfDaySchedule.daySchedules.find(DayType::monday)->scenes[0].contentItems.find(1);
  // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower integer
  // anywhere on the way would change it.
  EXPECT_EQ(item->fileSize, 5000000000LL);
  EXPECT_EQ(item->originalDurationMs, 12345);
  // The stored text has no indentation.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// An empty object still gives a schedule with something to show in either mode: one all-day scene
// under everyDay and one interval scene.
TEST(ScheduleJsonTest, EmptyObjectReadsAsDefault) {
  const CombinedSchedule c = CombinedSchedule::fromJson(parse("{}"));
  EXPECT_EQ(c.activeMode, ScheduleMode::timeOfDay);
  // The keys are compared as a whole list, so a default for another weekday would fail as well.
  ASSERT_EQ(c.timeOfDaySchedule.daySchedules.keys(), std::vector<DayType>{DayType::everyDay});
  const auto& scenes = c.timeOfDaySchedule.daySchedules.find(DayType::everyDay)->scenes;
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0].name, "All Day");
  EXPECT_EQ(scenes[0].startMinutes, 0);
  // Minutes count from midnight and 1440 is 24 * 60, so the end of the day is 1440 and not 0.
  EXPECT_EQ(scenes[0].endMinutes, 1440);
  ASSERT_EQ(c.intervalSchedule.scenes.size(), 1u);
  EXPECT_EQ(c.intervalSchedule.scenes[0].name, "Scene 1");
  // A mode name that is unknown falls back to timeOfDay. That holds for text alone: a number in
  // the same place fails the parse, as StrictnessTable shows.
  EXPECT_EQ(CombinedSchedule::fromJson(parse(R"({"activeMode": "sideways"})")).activeMode, ScheduleMode::timeOfDay);
}

// A null member is treated as a missing one here: the null id leads to a generated id, just as an
// absent one does.
TEST(ScheduleJsonTest, MissingMembersTakeDefaults) {
  const ScheduleScene s = ScheduleScene::fromJson(parse(R"({"id": null})"));
  // Just the length is checked, as the id is generated: a UUID in text form has 32 hexadecimal
  // digits and 4 hyphens.
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.name, "Scene");
  EXPECT_EQ(s.startMinutes, 0);
  EXPECT_EQ(s.endMinutes, 1440);
  EXPECT_EQ(s.displayMode, DisplayMode::independent);
  EXPECT_FALSE(s.canvasExtension);
  EXPECT_TRUE(s.contentItems.empty());
  EXPECT_FALSE(s.waitForVideos);

  // For an interval scene a null duration is a value of its own and stays empty; it does not turn
  // into a number of minutes.
  const IntervalScene i = IntervalScene::fromJson(parse(R"({"durationMinutes": null, "midiMapping": null})"));
  EXPECT_FALSE(i.durationMinutes);
  EXPECT_FALSE(i.midiMapping);
  EXPECT_EQ(i.name, "Scene");
  // A timed scene from a hand-written file lasts at least a minute.
  for (const char* text : {R"({"durationMinutes": 0})", R"({"durationMinutes": -5})"}) {
    // Both 0 and -5 are raised to 1. They do not become an empty duration, which would be a
    // different kind of scene from a timed one.
    EXPECT_EQ(IntervalScene::fromJson(parse(text)).durationMinutes, std::optional<int>(1)) << text;
  }
  EXPECT_EQ(IntervalScene::fromJson(parse(R"({"durationMinutes": 7})")).durationMinutes, std::optional<int>(7));

  // A null audio switch counts as off.
  const AudioEnabledMap audio = ScheduleSerialization::audioEnabledFromJson(parse(R"({"2": null, "3": true})"));
  // The null entry is kept under its position with the value false, so the lookup finds an entry
  // to dereference.
  EXPECT_EQ(*audio.find(2), false);
  EXPECT_EQ(*audio.find(3), true);
  // No extension is written as null and null is read as no extension, so the two directions agree.
  EXPECT_EQ(ScheduleSerialization::canvasExtensionToJson(std::nullopt), Json(nullptr));
  EXPECT_FALSE(ScheduleSerialization::canvasExtensionFromJson(Json(nullptr)));
  // Sides not given count as 0, so one side is enough for an extension.
  EXPECT_EQ(ScheduleSerialization::canvasExtensionFromJson(parse(R"({"left": 5})")),
            (GlobalCanvasExtension{5, 0, 0, 0}));
}

// Lenient and strict reading meet in these members: an index past the end of an enum falls back to
// the default, while a negative fit mode or refresh interval fails the parse in StrictnessTable.
TEST(ScheduleJsonTest, MediaItemClampsAndStoredType) {
  struct Case {
    const char* json;
    ContentType type;
    ContentFitMode fit;
    WebRefreshInterval refresh;
  };
  const Case cases[] = {
      // A valid stored type is honoured, even where the path suggests another kind.
      {R"({"type": 0, "path": "/a/page.html"})", ContentType::video, ContentFitMode::fill, WebRefreshInterval::never},
      {R"({"type": 2, "path": "/a/clip.mp4"})", ContentType::webpage, ContentFitMode::fill, WebRefreshInterval::never},
      // Without a valid type it is derived from the path; web schemes in any letter case.
      {R"({"path": "/a/page.html"})", ContentType::webpage, ContentFitMode::fill, WebRefreshInterval::never},
      {R"({"type": 9, "path": "HTTPS://example.org/x.mp4"})", ContentType::webpage, ContentFitMode::fill,
       WebRefreshInterval::never},
      {R"({"type": "video", "path": "/a/b.png"})", ContentType::image, ContentFitMode::fill, WebRefreshInterval::never},
      {R"({"path": "http://example.org/a.png"})", ContentType::webpage, ContentFitMode::fill,
       WebRefreshInterval::never},
      // Out-of-range indexes fall back; missing ones take defaults.
      {R"({"type": 0, "path": "/a.mp4", "fitMode": 7, "refreshInterval": 4})", ContentType::video, ContentFitMode::fill,
       WebRefreshInterval::never},
      {R"({"type": 0, "path": "/a.mp4", "fitMode": 2, "refreshInterval": 2})", ContentType::video,
       ContentFitMode::stretch, WebRefreshInterval::thirtyMinutes},
  };
  for (const auto& c : cases) {
    const MediaItem m = MediaItem::fromJson(parse(c.json));
    EXPECT_EQ(m.type, c.type) << c.json;
    EXPECT_EQ(m.fitMode, c.fit) << c.json;
    EXPECT_EQ(m.refreshInterval, c.refresh) << c.json;
  }
  // An item without a path is read without an error. The scene lookups then treat it as no item.
  EXPECT_EQ(MediaItem::fromJson(parse("{}")).path, "");
}

// The conversion happens on reading, so later code meets a plain path: the scheme is removed in
// any letter case and %20 becomes a space, while a space already present stays.
TEST(ScheduleJsonTest, AFileAddressIsReadAsTheLocalFileItNames) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": 2, "path": "file:///shows/intro%20page.html"})", "/shows/intro page.html"},
      {R"({"type": 2, "path": "FILE:///shows/page.html"})", "/shows/page.html"},
      {R"({"type": 2, "path": "file:///shows/my show/page.html"})", "/shows/my show/page.html"},
      {R"({"path": "file:///shows/clip.mp4"})", "/shows/clip.mp4"},
      // Naming no local file, it is no content rather than an address that never loads.
      {R"({"type": 2, "path": "file:///"})", ""},
      {R"({"type": 2, "path": "https://example.org/file:///x"})", "https://example.org/file:///x"},
  };
  for (const auto& [json, path] : cases) {
    const MediaItem m = MediaItem::fromJson(parse(json));
    EXPECT_EQ(m.path, path) << json;
    // States the rule behind the table: an item that counts as an address never has a path that
    // begins with "file:".
    EXPECT_FALSE(m.isUrl() && m.path.rfind("file:", 0) == 0) << json;
  }
  // With no stored type, the kind follows from the extension of the local file, here .mp4, and not
  // from the address form that would suggest a webpage.
  EXPECT_EQ(MediaItem::fromJson(parse(R"({"path": "file:///shows/clip.mp4"})")).type, ContentType::video);
  // A stored type survives the conversion, so a local HTML file remains a webpage with a plain
  // path.
  EXPECT_EQ(MediaItem::fromJson(parse(R"({"type": 2, "path": "FILE:///shows/page.html"})")).type, ContentType::webpage);
}

// Numbers outside the MIDI ranges, 0 to 15 for a channel and 0 to 127 for a note, are moved to the
// nearest limit instead of failing the parse.
TEST(ScheduleJsonTest, MidiMappingClamps) {
  // Channel 20 becomes 15 and note -3 becomes 0. The absent type and LED colour take their
  // defaults, noteOn and 127.
  const MidiMapping m = MidiMapping::fromJson(parse(R"({"channel": 20, "note": -3})"));
  EXPECT_EQ(m, (MidiMapping{15, 0, MidiMessageType::noteOn, 127}));
  // Here the upper limits act: note 200 and LED colour 300 both become 127, and the absent channel
  // is 0.
  EXPECT_EQ(MidiMapping::fromJson(parse(R"({"type": "programChange", "ledColor": 300, "note": 200})")),
            (MidiMapping{0, 127, MidiMessageType::programChange, 127}));
  // An unknown type name falls back to noteOn, but a type given as a number is refused in
  // StrictnessTable.
  EXPECT_EQ(MidiMapping::fromJson(parse(R"({"type": "sysex"})")).type, MidiMessageType::noteOn);
}

// One bad member anywhere refuses the schedule as a whole, so a damaged file is never read in
// part. Many cases put daySchedules at the top level, the legacy layout, which keeps them short.
TEST(ScheduleJsonTest, StrictnessTable) {
  // Each of these must fail the whole parse with a message naming what was wrong.
  const std::pair<const char*, const char*> failing[] = {
      {R"({"activeMode": 1})", "activeMode"},
      {R"({"timeOfDaySchedule": []})", "Schedule"},
      {R"({"timeOfDaySchedule": {"daySchedules": []}})", "daySchedules"},
      {R"({"timeOfDaySchedule": {"daySchedules": {"monday": {"scenes": {}}}}})", "scenes"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"startMinutes": "0"}]}}})", "startMinutes"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"startMinutes": 1.5}]}}})", "startMinutes"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"endMinutes": 99999999999}]}}})", "endMinutes"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"displayMode": 3}]}}})", "displayMode"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"displayMode": -1}]}}})", "displayMode"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"name": 5}]}}})", "name"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"waitForVideos": "yes"}]}}})", "waitForVideos"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"one": null}}]}}})", "display index"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"1.0": null}}]}}})", "display index"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"audioEnabled": {"x": true}}]}}})", "display index"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"audioEnabled": {"0": 1}}]}}})", "audioEnabled"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"videoPaths": {"0": 5}}]}}})", "videoPaths"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": "a.mp4"}}]}}})", "MediaItem"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": {"fitMode": -1}}}]}}})", "fitMode"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": {"refreshInterval": -2}}}]}}})",
       "refreshInterval"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": {"path": 3}}}]}}})", "path"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": {"fileSize": "12"}}}]}}})", "fileSize"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"canvasExtension": {"left": 1.5}}]}}})", "left"},
      {R"({"daySchedules": {"everyDay": {"scenes": [{"canvasExtension": 4}]}}})", "canvasExtension"},
      {R"({"intervalSchedule": {"scenes": [{"durationMinutes": "5"}]}})", "durationMinutes"},
      {R"({"intervalSchedule": {"scenes": [{"midiMapping": {"channel": "1"}}]}})", "channel"},
      {R"({"intervalSchedule": {"scenes": [{"midiMapping": {"type": 1}}]}})", "type"},
      {R"({"intervalSchedule": {"scenes": [5]}})", "IntervalScene"},
      {R"([])", "CombinedSchedule"},
      {R"({"daySchedules": )", "parse"},
  };
  // The message is searched for the name of the member or type, not compared as a whole, so its
  // wording may change as long as it still says where the problem is.
  for (const auto& [text, mention] : failing) {
    // Failure shows in two places at once: the schedule is empty and the error has text.
    const auto r = parseCombinedSchedule(text);
    EXPECT_FALSE(r.schedule) << text;
    EXPECT_NE(r.error.find(mention), std::string::npos) << text << " -> " << r.error;
  }
  // And these are fine: unknown members are ignored, display indexes may be negative, and a
  // null where an object may stand reads as absent.
  const char* passing[] = {
      R"({"extra": [1, 2], "intervalSchedule": null})",
      R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"-1": null, "12": null}}]}}})",
      R"({"daySchedules": {"everyDay": {"scenes": [{"contentItems": {"0": {"type": 0, "path": "/a.mp4", "absolutePath": "/a.mp4", "relativePath": null}}}]}}})",
  };
  // The last of these items has an absolutePath and a relativePath that the reader does not know;
  // such extra members must not make a file unreadable.
  for (const char* text : passing) {
    const auto r = parseCombinedSchedule(text);
    EXPECT_TRUE(r.schedule) << text << " -> " << r.error;
  }
}

// The deep value sits under an unknown member, which would otherwise be ignored, and its brackets
// are balanced. The nesting is thus the one reason left to refuse the text.
TEST(ScheduleJsonTest, StoredTextNestedTooDeepIsRefused) {
  // The small depth tests the limit itself. The large one must be refused as well, and not end in
  // a stack overflow from recursive parsing.
  for (int depth : {129, 100'000}) {
    // The outer object adds one more level, so a depth of 129 gives 130 levels in all.
    const std::string text = R"({"activeMode": "interval", "junk": )" + std::string(static_cast<size_t>(depth), '[') +
                             std::string(static_cast<size_t>(depth), ']') + "}";
    const auto r = parseCombinedSchedule(text);
    EXPECT_FALSE(r.schedule) << depth;
    EXPECT_NE(r.error.find("nested deeper than"), std::string::npos) << r.error;
  }
}

// Older files have daySchedules at the top level, with no timeOfDaySchedule around it. They need
// no separate conversion: CombinedSchedule::fromJson reads them directly.
TEST(ScheduleJsonTest, LegacyTopLevelDaySchedules) {
  const CombinedSchedule c = CombinedSchedule::fromJson(parse(R"({"daySchedules": {"monday": {"scenes": []}}})"));
  EXPECT_EQ(c.activeMode, ScheduleMode::timeOfDay);
  // Monday comes first because it was stored; everyDay is added after it because the text had
  // none.
  ASSERT_EQ(c.timeOfDaySchedule.daySchedules.keys(), (std::vector<DayType>{DayType::monday, DayType::everyDay}));
  const DaySchedule& monday = *c.timeOfDaySchedule.daySchedules.find(DayType::monday);
  // No dayType stored: the day schedule takes the day type of the member it is stored under.
  EXPECT_EQ(monday.dayType, DayType::monday);
  // The empty scene list is filled with the all-day scene, so a day that is present has something
  // to show.
  ASSERT_EQ(monday.scenes.size(), 1u);
  EXPECT_EQ(monday.scenes[0].name, "All Day");
  // The text says nothing about interval scenes, and the default one is supplied as for an empty
  // object.
  EXPECT_EQ(c.intervalSchedule.scenes.size(), 1u);

  // Present members of the newer layout still count beside the legacy one.
  const CombinedSchedule withMode = CombinedSchedule::fromJson(
      parse(R"({"activeMode": "interval", "daySchedules": {}, "intervalSchedule": {"scenes": [{"name": "X"}]}})"));
  // The mode stored beside the legacy member is used; finding the old layout does not force
  // timeOfDay.
  EXPECT_EQ(withMode.activeMode, ScheduleMode::interval);
  EXPECT_EQ(withMode.intervalSchedule.scenes[0].name, "X");

  // An unknown day name counts as everyDay; a later member for the same day replaces the earlier.
  const Schedule s = Schedule::fromJson(
      parse(R"({"daySchedules": {"holiday": {"scenes": [{"name": "H"}]}, "everyDay": {"scenes": [{"name": "E"}]}}})"));
  // "holiday" is first read as everyDay with scene H, then the real everyDay arrives and replaces
  // it, which leaves a single entry with scene E.
  ASSERT_EQ(s.daySchedules.size(), 1u);
  EXPECT_EQ(s.daySchedules.find(DayType::everyDay)->scenes[0].name, "E");
}

// The day is decided in steps: first the member name in any letter case, then the stored dayType
// if the name is no day, and everyDay if neither says.
TEST(ScheduleJsonTest, DayTypeComesFromTheMemberItIsStoredUnder) {
  struct Case {
    const char* days;  // the daySchedules object
    // Expected entries in order: day type and the name of its first scene.
    std::vector<std::pair<DayType, const char*>> expected;
  };
  // Each case has an everyDay entry beside the other day, since a wrong fallback shows up there:
  // if "tuesday" followed its stored dayType, both entries would be everyDay and scene T would be
  // lost.
  const Case cases[] = {
      // No dayType inside: the member name says which day it is.
      {R"({"everyDay": {"scenes": [{"name": "E"}]}, "monday": {"scenes": [{"name": "M"}]}})",
       {{DayType::everyDay, "E"}, {DayType::monday, "M"}}},
      // A member name in another letter case is still that day, not a second everyDay that
      // would replace the real one.
      {R"({"everyDay": {"scenes": [{"name": "E"}]}, "Monday": {"scenes": [{"name": "M"}]}})",
       {{DayType::everyDay, "E"}, {DayType::monday, "M"}}},
      {R"({"Monday": {"dayType": "monday", "scenes": [{"name": "M"}]}, "everyDay": {"scenes": [{"name": "E"}]}})",
       {{DayType::monday, "M"}, {DayType::everyDay, "E"}}},
      // The member name wins over a dayType that disagrees with it.
      {R"({"tuesday": {"dayType": "everyDay", "scenes": [{"name": "T"}]}, "everyDay": {"scenes": [{"name": "E"}]}})",
       {{DayType::tuesday, "T"}, {DayType::everyDay, "E"}}},
      // A member name that names no day: the stored dayType says which day it is.
      {R"({"lundi": {"dayType": "monday", "scenes": [{"name": "M"}]}, "everyDay": {"scenes": [{"name": "E"}]}})",
       {{DayType::monday, "M"}, {DayType::everyDay, "E"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const Schedule s = Schedule::fromJson(Json::parse(std::string(R"({"daySchedules": )") + c.days + "}"));
    // The loop indexes `expected` by the entries found, so a different number of entries has to
    // end the test first.
    ASSERT_EQ(s.daySchedules.size(), c.expected.size());
    size_t i = 0;
    // Entries come in the order of the members in the text, so the position in `expected` matters
    // too.
    for (const auto& [type, day] : s.daySchedules) {
      EXPECT_EQ(type, c.expected[i].first);
      EXPECT_EQ(day.dayType, type) << "the key of each entry equals the dayType of its value";
      EXPECT_EQ(day.scenes.at(0).name, c.expected[i].second);
      ++i;
    }
  }
}

// Three scenes share "a" across two days, so the ids are compared over all days and not within one
// day.
TEST(ScheduleJsonTest, ScenesSharingAnIdGetTheirOwnOnRead) {
  // Copied by hand: two scenes of one day, a scene of another day and two interval scenes share
  // ids. The first keeps its id; every later one gets a fresh one, so each can go on air.
  const CombinedSchedule c = CombinedSchedule::fromJson(Json::parse(R"({
      "timeOfDaySchedule": {"daySchedules": {
        "everyDay": {"scenes": [{"id": "a", "name": "A1", "endMinutes": 600},
                                {"id": "a", "name": "A2", "startMinutes": 600}]},
        "monday": {"scenes": [{"id": "a", "name": "M"}]}}},
      "intervalSchedule": {"scenes": [{"id": "i", "name": "I1"}, {"id": "i", "name": "I2"}, {"id": "j", "name": "J"}]}})"));
  const auto& every = c.timeOfDaySchedule.daySchedules.find(DayType::everyDay)->scenes;
  const auto& monday = c.timeOfDaySchedule.daySchedules.find(DayType::monday)->scenes;
  // everyDay stands before monday in the text and its first scene is met first, which is why that
  // one keeps "a".
  EXPECT_EQ(every[0].id, "a");
  EXPECT_EQ(every[1].id.size(), 36u);
  EXPECT_EQ(monday[0].id.size(), 36u);
  // Both replaced scenes had the same id before; each must get a different new one, not one common
  // substitute.
  EXPECT_NE(every[1].id, monday[0].id);
  const auto& iv = c.intervalSchedule.scenes;
  EXPECT_EQ(iv[0].id, "i");
  EXPECT_EQ(iv[1].id.size(), 36u);
  // An id that occurs once is left alone, even when it follows a repeated pair.
  EXPECT_EQ(iv[2].id, "j");
  // Everything else of a re-identified scene is as stored.
  EXPECT_EQ(every[1].name, "A2");
  EXPECT_EQ(every[1].startMinutes, 600);
}

// Reading accepts a scene that runs past midnight as it stands. Finding such scenes and removing
// them are separate calls, so a caller can report them before deciding.
TEST(ScheduleJsonTest, ScenesEndingBeforeTheyStartAreFoundAndCanBeSetAside) {
  const Schedule s = Schedule::fromJson(Json::parse(R"({"daySchedules": {
      "everyDay": {"scenes": [{"name": "Day", "startMinutes": 120, "endMinutes": 1320},
                              {"name": "Night", "startMinutes": 1320, "endMinutes": 120}]},
      "friday": {"scenes": [{"name": "Late", "startMinutes": 1380, "endMinutes": 60}]}}})"));
  const std::vector<std::string> found = s.scenesEndingBeforeStart();
  // The strings below are indexed, so the count is asserted first. They follow the order of the
  // days, then that of the scenes within a day.
  ASSERT_EQ(found.size(), 2u);
  // The times come from minutes: 1320 / 60 is 22:00 and 120 / 60 is 02:00. The day appears under
  // its display name, "Every Day", not under its JSON name.
  EXPECT_EQ(found[0], "\"Night\" (Every Day) ends at 02:00, before it starts at 22:00");
  EXPECT_EQ(found[1], "\"Late\" (Friday) ends at 01:00, before it starts at 23:00");
  // The result is a new schedule, while `s` keeps its reversed scenes.
  const Schedule kept = s.withoutScenesEndingBeforeStart();
  const auto& every = kept.daySchedules.find(DayType::everyDay)->scenes;
  // Just "Night" is gone. "Day" stays, and no all-day scene is added because the day still has
  // one.
  ASSERT_EQ(every.size(), 1u);
  EXPECT_EQ(every[0].name, "Day");
  // A day left without scenes gets the all-day scene, as an empty day does when read.
  const auto& friday = kept.daySchedules.find(DayType::friday)->scenes;
  ASSERT_EQ(friday.size(), 1u);
  EXPECT_EQ(friday[0].startMinutes, 0);
  EXPECT_EQ(friday[0].endMinutes, 1440);
  // Checking the result again finds nothing, so the scenes that were filled in are not reversed
  // either.
  EXPECT_TRUE(kept.scenesEndingBeforeStart().empty());
  // A scene that starts and ends at the same minute is empty, not reversed.
  EXPECT_TRUE(Schedule::fromJson(Json::parse(R"({"daySchedules": {"everyDay": {"scenes": [
      {"startMinutes": 600, "endMinutes": 600}, {"startMinutes": 0, "endMinutes": 1440}]}}})"))
                  .scenesEndingBeforeStart()
                  .empty());
}

// Scenes once stored bare paths by position; these are read as video items when contentItems is
// missing or null.
TEST(ScheduleJsonTest, LegacyVideoPaths) {
  const ScheduleScene s = ScheduleScene::fromJson(parse(R"({"videoPaths": {"1": "/m/a.mov", "2": null}})"));
  // The null path keeps its position as an entry without an item, so both keys are present in
  // stored order.
  ASSERT_EQ(s.contentItems.keys(), (std::vector<int>{1, 2}));
  const auto& item = *s.contentItems.find(1);
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, MediaItem::video("/m/a.mov"));
  EXPECT_EQ(item->fitMode, ContentFitMode::fill);
  EXPECT_FALSE(*s.contentItems.find(2));

  // A written scene carries both forms; reading it back ignores videoPaths.
  ScheduleScene written = ScheduleScene::allDay();
  // An image with a fit mode other than the default is used because videoPaths can hold neither:
  // had it been read from there, the type and the fit would differ.
  written.contentItems.set(1, MediaItem(ContentType::image, "/m/b.png", ContentFitMode::fit));
  Json j = written.toJson();
  ASSERT_TRUE(j.contains("videoPaths"));
  // The two forms now disagree at position 1, which shows which of them the reader follows.
  j["videoPaths"]["1"] = "/elsewhere.mp4";
  const ScheduleScene back = ScheduleScene::fromJson(j);
  // The first dereference gives the optional stored at the position, the second the item inside
  // it.
  EXPECT_EQ(**back.contentItems.find(1), MediaItem(ContentType::image, "/m/b.png", ContentFitMode::fit));
  // A null contentItems falls back to videoPaths.
  j["contentItems"] = nullptr;
  // With contentItems null, the changed path comes into effect, so the fallback depends on the
  // value and not just on whether the member exists.
  EXPECT_EQ((*ScheduleScene::fromJson(j).contentItems.find(1))->path, "/elsewhere.mp4");
}
