// The catalogue: plural choice, argument writing, English texts, every locale's formatted
// messages, twins.
#include <QtCore/QRegularExpression>

#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "support/qv_test.h"

using namespace quorvel;
using l10ndata::Arg;

namespace {

// Parses the tag and hands the caller a catalogue it owns; the unique_ptr frees it when it leaves
// scope, or at the end of the statement where the call is used inline.
std::unique_ptr<AppLocalizations> cat(const char* tag) { return lookupAppLocalizations(L10nLocale::parse(tag)); }

// Walks kMessageInfo from the start and compares as std::string, since comparing two char pointers
// would compare addresses and not the letters. The position found is the index that messageAt
// takes.
int indexOf(const char* key) {
  for (int i = 0; i < l10ndata::kMessageCount; ++i)
    if (std::string(l10ndata::kMessageInfo[i].key) == key) return i;
  // No message has this index, so an unknown key cannot be mistaken for the first message at 0.
  return -1;
}

// The values run from 0 to 5 and do two jobs: each indexes the supplied flags, and each is
// compared with the number choosePluralForm returns. The order here therefore has to stay that
// function's order.
enum Form { Zero, One, Two, Few, Many, Other };

}  // namespace

// The plural choice: exact 0, 1, 2 first when supplied, then the locale's CLDR category with
// two -> few -> other fallback. Rows: locale, count, supplied forms, expected form.
TEST(PluralChoice, FollowsExactCountsThenLocaleRules) {
  // One case of the choice: a locale and count, the forms a message offers, and the form that must
  // win.
  struct Row {
    const char* tag;
    qint64 n;
    // Only membership matters, because the loop below turns the list into flags; the order of the
    // forms in a row has no effect.
    std::vector<Form> supplied;
    Form expected;
  };
  // Rows that differ only in their supplied forms show the fallback. Slovenian 102 gives Two when
  // a two form exists and Few when it does not; Portuguese 1000000 gives Many, or Other when no
  // many form is supplied.
  const std::vector<Row> rows = {
      // English one/other: 1 -> one, 0 and 2 -> other.
      {"en", 1, {One, Other}, One},
      {"en", 0, {One, Other}, Other},
      {"en", 2, {One, Other}, Other},
      // A zero form is used for 0 in every locale, also where the rules say other or one.
      {"en", 0, {Zero, One, Other}, Zero},
      {"fr", 0, {Zero, One, Other}, Zero},
      {"ja", 0, {Zero, Other}, Zero},
      // French, Bengali, Persian, Gujarati, Hindi put 0 into one.
      {"fr", 0, {One, Other}, One},
      {"bn", 0, {One, Other}, One},
      {"fa", 0, {One, Other}, One},
      {"gu", 0, {One, Other}, One},
      {"hi", 0, {One, Other}, One},
      // Arabic and Hebrew put 2 into two: without a two form, few, else other.
      {"ar", 2, {One, Few, Other}, Few},
      {"ar", 2, {One, Other}, Other},
      {"he", 2, {One, Other}, Other},
      {"ar", 2, {Zero, One, Two, Few, Many, Other}, Two},
      {"ar", 0, {Zero, One, Two, Few, Many, Other}, Zero},
      {"ar", 5, {Zero, One, Two, Few, Many, Other}, Few},
      {"ar", 11, {Zero, One, Two, Few, Many, Other}, Many},
      {"ar", 100, {Zero, One, Two, Few, Many, Other}, Other},
      // Japanese puts every count into other, but an exact one form still wins for 1.
      {"ja", 1, {One, Other}, One},
      {"ja", 5, {One, Other}, Other},
      // Lithuanian: one 1, 21, 101; few 2-9, 22; other 0, 10-20, 111.
      {"lt", 21, {One, Few, Other}, One},
      {"lt", 101, {One, Few, Other}, One},
      {"lt", 22, {One, Few, Other}, Few},
      {"lt", 11, {One, Few, Other}, Other},
      {"lt", 111, {One, Few, Other}, Other},
      {"lt", 0, {Zero, One, Few, Other}, Zero},
      // Latvian: zero 0, 10-20, 30; one 1, 21; other 2, 22.
      {"lv", 10, {Zero, One, Other}, Zero},
      {"lv", 30, {Zero, One, Other}, Zero},
      {"lv", 21, {Zero, One, Other}, One},
      {"lv", 22, {Zero, One, Other}, Other},
      // Polish: one 1; few 2-4, 22-24; many 0, 5-21, 25.
      {"pl", 3, {One, Few, Many, Other}, Few},
      {"pl", 12, {One, Few, Many, Other}, Many},
      {"pl", 22, {One, Few, Many, Other}, Few},
      {"pl", 0, {One, Few, Many, Other}, Many},
      // Slovenian: one 1, 101; two 2, 102; few 3, 4, 103; other 5, 100.
      {"sl", 101, {One, Two, Few, Other}, One},
      {"sl", 102, {One, Two, Few, Other}, Two},
      {"sl", 104, {One, Two, Few, Other}, Few},
      {"sl", 100, {One, Two, Few, Other}, Other},
      {"sl", 102, {One, Few, Other}, Few},
      // Portuguese: one 0 and 1; many for millions; other the rest.
      {"pt", 0, {One, Many, Other}, One},
      {"pt", 1000000, {One, Many, Other}, Many},
      {"pt", 1000001, {One, Many, Other}, Other},
      {"pt", 1000000, {One, Other}, Other},
  };
  for (const auto& r : rows) {
    // Declared inside the loop so that all six flags start false for each row; a flag left over
    // from an earlier row would offer a form this one lacks.
    bool supplied[6] = {};
    for (Form f : r.supplied) supplied[f] = true;
    // The count is passed twice: pluralCategory needs it for the locale's rule, and
    // choosePluralForm needs it again to see an exact 0, 1 or 2. For "ja" and 1 the category is
    // other, yet the supplied one form wins by the exact count. For "ar" and 2 with {One, Few,
    // Other} there is no two form, so the result falls to Few, which is 3.
    int got = l10ndata::choosePluralForm(l10ndata::pluralCategory(r.tag, r.n), r.n, supplied);
    EXPECT_EQ(got, r.expected) << r.tag << " n=" << r.n;
  }
}

// Checks the finished sentences, so the choice of form and the writing of the number are tested
// together through the typed accessors.
TEST(Catalogue, EnglishPluralMessages) {
  auto en = cat("en");
  EXPECT_EQ(en->status_displayCount(1), "1 display");
  // Zero takes the plural noun in English; only 1 takes the singular.
  EXPECT_EQ(en->status_displayCount(0), "0 displays");
  EXPECT_EQ(en->status_displayCount(2), "2 displays");
  EXPECT_EQ(en->status_correctionsCount(0), "0 corrections");
  EXPECT_EQ(en->status_correctionsCount(1), "1 correction");
  // Only the first argument picks the form. The width and height are just written in, so a count
  // of 1 keeps "display" beside 1920 and 1080.
  EXPECT_EQ(en->dialog_demoModeSummary(1, 1920, 1080), QString::fromUtf8("1 display • 1920×1080 total canvas"));
  EXPECT_EQ(en->dialog_demoModeSummary(24, 11520, 4320), QString::fromUtf8("24 displays • 11520×4320 total canvas"));
  // Two counts stand in this sentence, but the noun follows the server's: 1 gives "scene" although
  // the second number is 3.
  EXPECT_EQ(en->dialog_importScenesServerCount(1, 3), "The server has 1 scene, but you have 3.");
  EXPECT_EQ(en->dialog_importScenesServerCount(5, 3), "The server has 5 scenes, but you have 3.");
  EXPECT_EQ(en->schedule_deleteSceneCount(2), "Delete 2 Scenes");
  EXPECT_EQ(en->dialog_missingFilesTitle(1), "1 file could not be found");
  EXPECT_EQ(en->goLive_countdownSubtitle(0), "Starting in 0 seconds");
}

// Integers are plain ASCII decimal in every locale, with no grouping.
TEST(Catalogue, IntegersArePlainDecimalEverywhere) {
  // The tags are picked for how their usual number formatting differs: English groups with commas,
  // German with full stops, and Arabic, Persian and Hindi have digits of their own. Formatting by
  // locale would turn 1234567 into 1.234.567 for "de" and fail here.
  for (const char* tag : {"en", "de", "ar", "fa", "hi"}) {
    auto c = cat(tag);
    // Looks for the digits inside the text, since the words around them differ by locale. A
    // separator or a native digit anywhere in the number breaks the match.
    EXPECT_TRUE(c->status_displayCount(1234567).contains("1234567")) << tag;
    EXPECT_TRUE(c->status_failedCount(12345).contains("12345")) << tag;
    // The sign has to be the ASCII hyphen directly before the digit; a typographic minus, or a
    // direction mark between the two, would not match.
    EXPECT_TRUE(c->tooltip_globalCanvasValues(-5, 0, 1234, 7).contains("-5")) << tag;
  }
  EXPECT_EQ(cat("en")->status_failedCount(1234567), "1234567 failed");
}

// Every English text equals the one the design fixes, byte for byte.
TEST(Catalogue, EnglishTextsAreExact) {
  auto en = cat("en");
  // Each pair holds the text the catalogue gives and the text wanted. Empty arguments appear on
  // purpose: they add nothing and leave the rest as it stands, so about_createdBy("") keeps its
  // trailing space. The schedule_copyScenesMessage row feeds the results of two other accessors in
  // as arguments.
  const std::vector<std::pair<QString, QString>> rows = {
      {en->menu_importConfiguration(), "Import Configuration..."},
      {en->menu_resetAllContent(), "Reset All Scenes & Content"},
      {en->display_resetAllScenesAndContent(), "Reset All Scenes & Content"},
      {en->about_createdBy(""), "Created by "},
      {en->about_createdBy("Ada"), "Created by Ada"},
      {en->prefs_sectionLanguage(), "Language"},
      {en->prefs_resetAppDescription(), "Clears all preferences, schedules, and logs, then quits"},
      {en->dialog_stepsToReproduceHint(), "1. Open settings\n2. Click on...\n3. Issue appears"},
      {en->dialog_autoGoLiveConflictBody(),
       "Your \"Auto Go Live\" setting is currently set to \"Controller\" mode, which requires running as a server."},
      {en->dialog_lowDiskSpaceBody("3.2 GB", "7"),
       "Optimizing video for playback requires approximately 3.2 GB of temporary disk space. After generation, "
       "your disk will be at approximately 7% remaining.\n\nThese temporary files are cached for reuse and cleaned "
       "up when the app exits.\n\nContinue anyway?"},
      {en->dialog_insufficientDiskSpaceBody("3.2 GB", "1.5 GB"),
       "Quorvel needs approximately 3.2 GB of temporary disk space to optimize video for playback, but only 1.5 GB "
       "is available.\n\nFree up disk space and try again."},
      {en->schedule_copyScenesMessage(en->schedule_modeDayTimeOfDay("Monday"), en->schedule_modeInterval()),
       "Your Monday (Time-of-Day) schedule has content. Would you like to copy those scenes to the Interval "
       "schedule?"},
      {en->schedule_midiLedColor(21), "LED Color (21)"},
      {en->schedule_durationHoursMinutes(1, 30), "1h 30m"},
      {en->schedule_timelineTooManyScenes(),
       QString::fromUtf8("Too many scenes to drag \u2014 use Distribute Evenly or edit individual scenes")},
      {en->schedule_errorHourRange(), "Hour must be 0-24"},
      {en->tooltip_globalCanvasValues(100, 0, 100, 0), "Global Canvas: 100L, 0T, 100R, 0B"},
      {en->tooltip_connectedToServer("Stage"), "Connected to Stage"},
      {en->tooltip_searchingForServer(), "Searching for server..."},
      {en->hud_jitter(), QString::fromUtf8("Jitter (\u03c3)")},
      {en->hud_autoMode("Balanced"), "Auto (Balanced)"},
      {en->hud_correctionsPerMin(3), "3/min corrections"},
      {en->status_fetchingContentList(""), QString::fromUtf8("Fetching content list from \u2026")},
      {en->status_preparingExport(), "Preparing export..."},
      {en->status_importedFromServer("canvas and audio settings", "Stage"),
       "Imported canvas and audio settings from Stage"},
      {en->status_controllerModeTooltip(), "Controller mode active\nBroadcasting sync to connected clients"},
      {en->status_syncQualityTooltip("Good", ""), "Sync quality: Good\nBased on measured network stability"},
      {en->status_frameEquivLessThanHalf(), QString::fromUtf8("<\u00bd frame @ 60fps")},
      {en->status_timeMinutes(5), "5m"},
      {en->status_graphTimeMinutes(5), "5m"},
      {en->dialog_demoModeGoLiveWarning(),
       "Full screen playback is not available in Demo Mode.\n\nDemo Mode uses virtual displays for screenshots "
       "and presentations. Exit Demo Mode to use Go Live with your real displays."},
      {en->display_clickToEditRightClickForOptions(),
       QString::fromUtf8("Click to edit \u2022 Right-click for options")},
      {en->content_displayLabel(""), "Display: "},
      {en->dialog_remaining("5s"), "Remaining: ~5s"},
      {en->dialog_estimating(), QString::fromUtf8("Estimating\u2026")},
      {en->midi_customValue(127), "Custom Value: 127"},
      {en->midi_connectedTo(""), "Connected to: "},
      {en->status_serverIncompatibleVersion("A"),
       QString::fromUtf8("Server \"A\" was skipped \u2014 incompatible Quorvel version. Update both devices to sync.")},
      {en->about_ffmpegNotice(),
       "This software uses libraries from the FFmpeg project (ffmpeg.org) under the LGPLv2.1"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run lists all the texts that differ.
  for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

// Every formatted message of every catalogue shows each of its arguments (the count wherever
// it serves several counts), and every fixed text is non-empty.
TEST(Catalogue, EveryLocaleShowsEveryArgument) {
  // Both sizes are pinned because the loops below run only as far as the tables go: a dropped
  // locale or message would shorten them and still pass. Adding either means raising its number
  // here.
  ASSERT_EQ(l10ndata::kLocaleCount, 50);
  ASSERT_EQ(l10ndata::kMessageCount, 629);
  for (int li = 0; li < l10ndata::kLocaleCount; ++li) {
    // Builds the catalogue from its own table entry, without going through the tag lookup that cat
    // uses.
    auto c = l10ndata::kLocales[li].make();
    // Ties the entry's tag to the catalogue it makes; an entry that built another locale's
    // catalogue would stop the test here.
    ASSERT_EQ(c->localeName, QString::fromLatin1(l10ndata::kLocales[li].tag));
    for (int m = 0; m < l10ndata::kMessageCount; ++m) {
      const auto& info = l10ndata::kMessageInfo[m];
      // One letter for each argument, in order: 'i' is an integer, any other letter is handled as
      // text. An empty string marks a fixed text.
      const std::string types = info.params;
      if (types.empty()) {
        EXPECT_FALSE(c->messageAt(m).isEmpty()) << c->localeName.toStdString() << " " << info.key;
        continue;
      }
      // 7, 25 and 111 each fall into a category that serves many counts in every language.
      for (qint64 count : {7, 25, 111}) {
        // Sized once, before any Arg is built from an element, so the strings do not move while
        // args is filled, and they outlive the messageAt call.
        std::vector<QString> texts(types.size());
        std::vector<Arg> args;
        std::vector<QString> expected;
        for (size_t a = 0; a < types.size(); ++a) {
          if (types[a] == 'i') {
            // The argument at countArg gets the count itself; the other integers get values 17
            // apart by position, so no two of them are equal and one cannot stand in for a missing
            // other. With count 25, an integer at position 1 that is not the count becomes 9000 +
            // 17 + 25 = 9042.
            qint64 v = static_cast<int>(a) == info.countArg ? count : 9000 + 17 * static_cast<qint64>(a) + count;
            args.emplace_back(v);
            expected.push_back(QString::number(v));
          } else {
            // The closing @ keeps one marker from being found inside another: "@arg1@" does not
            // occur in "@arg10@", whereas "arg1" would.
            texts[a] = QStringLiteral("@arg%1@").arg(a);
            args.emplace_back(texts[a]);
            expected.push_back(texts[a]);
          }
        }
        const QString out = c->messageAt(m, args);
        // Tests presence alone and not position, because word order differs between languages.
        for (const QString& e : expected)
          EXPECT_TRUE(out.contains(e)) << c->localeName.toStdString() << " " << info.key << " lacks " << e.toStdString()
                                       << " in: " << out.toStdString();
        // None of the arguments holds U+0001 or U+0002, so either one in the result would come
        // from the catalogue's own text or formatting.
        EXPECT_FALSE(out.contains(QChar(1)) || out.contains(QChar(2))) << info.key;
      }
    }
  }
}

// The twin accessors show their named message's text in every locale.
TEST(Catalogue, TwinsEqualTheirMessages) {
  // Runs over all locales, since a pair could agree in English and still differ in a translation.
  for (int li = 0; li < l10ndata::kLocaleCount; ++li) {
    auto c = l10ndata::kLocales[li].make();
    EXPECT_EQ(c->content_httpsOnly(), c->error_httpsOnly());
    EXPECT_EQ(c->content_urlRequired(), c->error_urlRequired());
    EXPECT_EQ(c->dialog_autoRefresh(), c->content_autoRefresh());
    // Both accessors get the same argument, so any difference comes from the message text around
    // it.
    EXPECT_EQ(c->goLive_elapsed("3s"), c->dialog_elapsed("3s"));
    EXPECT_EQ(c->goLive_remaining("3s"), c->dialog_remaining("3s"));
    EXPECT_EQ(c->goLive_estimating(), c->dialog_estimating());
  }
}

TEST(Catalogue, FixedTextsAreConstant) {
  auto en = cat("en");
  EXPECT_EQ(en->dialog_emailHint(), en->dialog_emailHint());
  // Checks the lookup by itself first, so that a missing key shows up as such and not only as a
  // wrong text below.
  EXPECT_EQ(indexOf("menu_file") >= 0, true);
  EXPECT_EQ(en->messageAt(indexOf("menu_file")), "File");
  // Wrong arguments to the generic entry give nothing rather than a broken text.
  EXPECT_TRUE(en->messageAt(indexOf("status_displayCount"), {Arg(QStringLiteral("x"))}).isEmpty());
  // This is the index indexOf gives for an unknown key; it has to yield an empty text and not a
  // read before the start of the table.
  EXPECT_TRUE(en->messageAt(-1).isEmpty());
}
