// Media items, MIDI mappings, canvas extension, enumerations and their catalogue labels.
#include <gtest/gtest.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/go_live_config.h"
#include "app/core/models/media_item.h"
#include "app/core/models/midi_mapping.h"
#include "app/core/models/model_labels.h"

using namespace quorvel;

TEST(MediaItemTest, TypeFromExtensionAndSupportedFiles) {
  struct Case {
    const char* path;
    ContentType type;
    bool supported;
  };
  const Case cases[] = {
      {"/shows/intro.MOV", ContentType::video, true},   {"/shows/page.HTM", ContentType::webpage, true},
      {"/shows/readme.txt", ContentType::video, false},  // any other file counts as a video
      {"/shows/logo.svg", ContentType::image, true},    {"/shows/photo.JPEG", ContentType::image, true},
      {"/shows/clip.webm", ContentType::video, true},   {"/shows/index.html", ContentType::webpage, true},
  };
  for (const auto& c : cases) {
    // Type and support are separate questions: readme.txt gets the type video and is still not a
    // supported file, so a caller can't conclude from the type that a file is accepted.
    EXPECT_EQ(MediaItem::typeFromExtension(c.path), c.type) << c.path;
    EXPECT_EQ(MediaItem::isSupportedFile(c.path), c.supported) << c.path;
    EXPECT_EQ(MediaItem::fromPath(c.path).type, c.type) << c.path;
  }
  const auto all = MediaItem::allSupportedExtensions();
  // Adding or removing an extension changes this count, and the positions checked below also
  // notice a change in order.
  ASSERT_EQ(all.size(), 19u);
  EXPECT_EQ(all.front(), "mp4");
  EXPECT_EQ(all[8], "png");
  EXPECT_EQ(all.back(), "htm");
}

TEST(MediaItemTest, SvgUrlAndLocalFile) {
  EXPECT_TRUE(MediaItem(ContentType::image, "/a/B.SVG").isSvg());
  // The type counts as well as the extension: the same path stored as a video is not an SVG.
  EXPECT_FALSE(MediaItem(ContentType::video, "/a/B.SVG").isSvg());

  EXPECT_TRUE(MediaItem::webpage("https://example.org").isUrl());
  EXPECT_TRUE(MediaItem::webpage("http://example.org").isUrl());
  // The scheme is compared without regard to letter case, so an address typed in capitals
  // is still loaded as a web address and never taken for a local file.
  EXPECT_TRUE(MediaItem::webpage("HTTPS://example.org").isUrl());
  EXPECT_FALSE(MediaItem::webpage("HTTPS://example.org").isLocalFile());
  // A web page without an http or https scheme is a file on disk, so isUrl and isLocalFile give
  // opposite answers for it.
  EXPECT_FALSE(MediaItem::webpage("/var/www/index.html").isUrl());
  EXPECT_TRUE(MediaItem::webpage("/var/www/index.html").isLocalFile());
  // Only web pages are addresses.
  EXPECT_FALSE(MediaItem::video("https://example.org/a.mp4").isUrl());
}

TEST(MediaItemTest, FactoriesCopyWithAndEquality) {
  const MediaItem v = MediaItem::video("/a.mp4");
  EXPECT_EQ(v.type, ContentType::video);
  EXPECT_EQ(v.fitMode, ContentFitMode::fill);
  EXPECT_EQ(v.refreshInterval, WebRefreshInterval::never);
  // The three optionals are joined with ||, so this holds only if none of them is set.
  EXPECT_FALSE(v.fileSize || v.fileHash || v.originalDurationMs);

  const MediaItem u = MediaItem::fromUrl("https://x.org", WebRefreshInterval::thirtyMinutes);
  EXPECT_EQ(u.type, ContentType::webpage);
  EXPECT_EQ(u.refreshInterval, WebRefreshInterval::thirtyMinutes);

  MediaItem withDuration = v;
  withDuration.originalDurationMs = 1234;
  const MediaItem c = withDuration.copyWith({.path = "/b.mp4", .fileSize = 10, .fileHash = "ab"});
  EXPECT_EQ(c.path, "/b.mp4");
  EXPECT_EQ(c.type, ContentType::video);
  EXPECT_EQ(c.fileSize, 10);
  EXPECT_EQ(c.fileHash, "ab");
  // The duration was set on the source and survives although the path changed: copyWith carries
  // over what it is not given and does not reset the values that describe the old file.
  EXPECT_EQ(c.originalDurationMs, 1234);
  // Absent arguments keep size and hash: they can be replaced but not cleared.
  const MediaItem d = c.copyWith({.fitMode = ContentFitMode::stretch});
  EXPECT_EQ(d.fileSize, 10);
  EXPECT_EQ(d.fileHash, "ab");
  EXPECT_EQ(d.fitMode, ContentFitMode::stretch);

  // Size, hash and duration do not take part in equality.
  MediaItem h1 = MediaItem::video("/a.mp4"), h2 = MediaItem::video("/a.mp4");
  // These items differ in hash and size and still compare equal, so == can't be used to notice
  // that the file behind a path has changed.
  h1.fileHash = "aa";
  h2.fileHash = "bb";
  h2.fileSize = 5;
  EXPECT_EQ(h1, h2);
  EXPECT_NE(h1, h1.copyWith({.fitMode = ContentFitMode::fit}));
  // Type is part of equality, so the same path as a video and as a web page makes two different
  // items.
  EXPECT_NE(MediaItem::video("/a.mp4"), MediaItem::webpage("/a.mp4"));

  EXPECT_EQ(MediaItem::fromUrl("https://x.org", WebRefreshInterval::oneHour).toString(),
            "MediaItem(type: Web Page, path: https://x.org, fitMode: Fill, refresh: Every hour)");
}

TEST(MidiMappingTest, TextsAndEquality) {
  // The fields are channel, number, message type and value. Note 61 is 5 × 12 + 1, so it is C# in
  // octave 5 - 1 = 4; the channel is stored from 0 and shown from 1.
  const MidiMapping n61{0, 61, MidiMessageType::noteOn, 127};
  EXPECT_EQ(n61.displayString(), "Note C#4");
  EXPECT_EQ(n61.shortDisplayString(), "C#4");
  EXPECT_EQ(n61.channelDisplay(), "Ch 1");
  const MidiMapping cc{9, 7, MidiMessageType::controlChange, 5};
  EXPECT_EQ(cc.displayString(), "CC #7");
  EXPECT_EQ(cc.shortDisplayString(), "CC7");
  EXPECT_EQ(cc.channelDisplay(), "Ch 10");
  const MidiMapping pc{0, 3, MidiMessageType::programChange, 5};
  EXPECT_EQ(pc.displayString(), "PC #3");
  EXPECT_EQ(pc.shortDisplayString(), "PC3");
  EXPECT_EQ(MidiMapping::noteName(60), "C4");
  EXPECT_EQ(MidiMapping::noteName(0), "C-1");
  // 127 = 10 × 12 + 7 gives G in octave 10 - 1 = 9. Note 0 falls in octave -1, so names at the low
  // end contain a minus sign.
  EXPECT_EQ(MidiMapping::noteName(127), "G9");
  EXPECT_EQ(n61.toString(), "MidiMapping(Note C#4, Ch 1)");

  // copyWith replaces only the last field. That value takes part in equality, so mappings for the
  // same note with different values are not equal.
  EXPECT_EQ(n61.copyWith(5), (MidiMapping{0, 61, MidiMessageType::noteOn, 5}));
  EXPECT_NE(n61, n61.copyWith(5));
  // Equal mappings must hash equally, or a hashed container would fail to find them; a field left
  // out of == must stay out of the hash too.
  EXPECT_EQ(MidiMappingHash()(n61), MidiMappingHash()(MidiMapping{0, 61, MidiMessageType::noteOn, 127}));
}

TEST(CanvasExtensionTest, GlobalBoundsGrowByMargins) {
  const GlobalCanvasExtension e{10, 20, 30, 40};
  const QRect r = e.getGlobalBounds(QRect(0, 0, 3840, 1080));
  // The left and top margins move the origin, and the size grows by both margins: the width
  // becomes 3840 + 10 + 30 = 3880, so the right edge is at -10 + 3880 = 3870.
  EXPECT_EQ(r.x(), -10);
  EXPECT_EQ(r.y(), -20);
  // Adds x and width because QRect::right() gives x + width - 1 and would be one pixel off;
  // bottom() behaves the same way.
  EXPECT_EQ(r.x() + r.width(), 3870);
  EXPECT_EQ(r.y() + r.height(), 1120);
  EXPECT_EQ(e.toString(), "GlobalCanvasExtension(left: 10, top: 20, right: 30, bottom: 40)");
  EXPECT_EQ(e, (GlobalCanvasExtension{10, 20, 30, 40}));
  EXPECT_NE(e, (GlobalCanvasExtension{10, 20, 30, 41}));
}

TEST(EnumTest, DiagnosticNamesWeekdaysAndDurations) {
  EXPECT_EQ(enumToString(ContentFitMode::fill), "ContentFitMode.fill");
  EXPECT_EQ(enumToString(DayType::sunday), "DayType.sunday");
  EXPECT_EQ(enumToString(GoLiveScheduleType::interval), "GoLiveScheduleType.interval");
  EXPECT_EQ(enumFromName<MidiMessageType>("controlChange"), MidiMessageType::controlChange);
  // Names must match exactly, letter case included; an unknown name gives an empty result, not a
  // default value.
  EXPECT_FALSE(enumFromName<MidiMessageType>("ControlChange"));
  // 3 is the first index past independent, mirrored and spanned. Out-of-range indexes give an
  // empty result on both sides.
  EXPECT_FALSE(enumFromIndex<DisplayMode>(3));
  EXPECT_FALSE(enumFromIndex<DisplayMode>(-1));

  EXPECT_EQ(dayTypeFromWeekday(1), DayType::monday);
  EXPECT_EQ(dayTypeFromWeekday(7), DayType::sunday);
  // Weekdays run from 1 for Monday to 7 for Sunday. Numbers outside that range are not an error
  // but fall back to everyDay, so a caller counting from 0 would get everyDay for its first day.
  EXPECT_EQ(dayTypeFromWeekday(0), DayType::everyDay);
  EXPECT_EQ(dayTypeFromWeekday(8), DayType::everyDay);

  // "never" has no duration at all, not a zero one, so callers must check for a value before
  // starting a timer.
  EXPECT_FALSE(webRefreshDuration(WebRefreshInterval::never));
  EXPECT_EQ(webRefreshDuration(WebRefreshInterval::oneHour), std::chrono::minutes(60));
  EXPECT_EQ(webRefreshDuration(WebRefreshInterval::fifteenMinutes), std::chrono::minutes(15));

  EXPECT_EQ(
      GoLiveConfig::intervalResume().toString(),
      "GoLiveConfig(controllerMode: false, scheduleType: GoLiveScheduleType.interval, startFromBeginning: false)");
  EXPECT_EQ(GoLiveConfig::intervalResume(), (GoLiveConfig{false, GoLiveScheduleType::interval, false}));
  EXPECT_NE(GoLiveConfig::intervalResume(), GoLiveConfig::intervalFromBeginning());
}

namespace {
// A catalogue with the generated catalogue's accessor names, returning its key so the test sees
// which message each value picks.
struct KeyCatalogue {
// Each use defines a method that returns its own name as text through the # operator, so the
// accessor and its key can't drift apart.
#define K(name) \
  const char* name() const { return #name; }
  K(display_modeIndependent);
  K(display_modeMirrored);
  K(display_modeSpanned);
  K(content_typeVideo);
  K(content_typeImage);
  K(content_typeWebpage);
  K(content_fitModeFit);
  K(content_fitModeFill);
  K(content_fitModeStretch);
  K(content_fitModeFitDescription);
  K(content_fitModeFillDescription);
  K(content_fitModeStretchDescription);
  K(content_refreshNever);
  K(content_refreshEvery15Minutes);
  K(content_refreshEvery30Minutes);
  K(content_refreshEveryHour);
  K(schedule_dayEveryDay);
  K(schedule_dayMonday);
  K(schedule_dayTuesday);
  K(schedule_dayWednesday);
  K(schedule_dayThursday);
  K(schedule_dayFriday);
  K(schedule_daySaturday);
  K(schedule_daySunday);
#undef K
};
}  // namespace

TEST(ModelLabelsTest, EachValuePicksItsMessage) {
  // The label functions accept this struct although it is no AppLocalizations, because they rely
  // only on the accessor names. An accessor they call must therefore exist here as well, or the
  // test stops compiling.
  const KeyCatalogue l;
  EXPECT_EQ(displayModeLabel(DisplayMode::mirrored, l), "display_modeMirrored");
  EXPECT_EQ(displayModeLabel(DisplayMode::spanned, l), "display_modeSpanned");
  EXPECT_EQ(contentTypeLabel(ContentType::webpage, l), "content_typeWebpage");
  EXPECT_EQ(contentFitModeLabel(ContentFitMode::fit, l), "content_fitModeFit");
  EXPECT_EQ(contentFitModeDescription(ContentFitMode::stretch, l), "content_fitModeStretchDescription");
  EXPECT_EQ(webRefreshLabel(WebRefreshInterval::fifteenMinutes, l), "content_refreshEvery15Minutes");
  EXPECT_EQ(webRefreshLabel(WebRefreshInterval::oneHour, l), "content_refreshEveryHour");
  const char* days[] = {"schedule_dayEveryDay", "schedule_dayMonday", "schedule_dayTuesday",  "schedule_dayWednesday",
                        "schedule_dayThursday", "schedule_dayFriday", "schedule_daySaturday", "schedule_daySunday"};
  // The index is cast straight to DayType, so the array must follow the order of the enumeration,
  // with everyDay at 0 and Sunday at 7.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dayTypeLabel(static_cast<DayType>(i), l), days[i]);
}
