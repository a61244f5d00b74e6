// The decisions behind the network role's dialogs and the imports from a server, as tables: the
// linked import choices, the server selection's layout, which imports a connection runs, the
// closing messages, and the content import dialog's numbers.
#include <gtest/gtest.h>

#include "app/core/widgets/display_text.h"
#include "app/features/server_import/content_import_model.h"
#include "app/features/server_import/server_import_logic.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"

using namespace quorvel;

namespace {

// Checks plain functions and value types by building an input, calling the code and comparing the
// result with a literal. Many cases sit in tables of rows run by one loop, with a label or the
// inputs streamed into the failure message. Texts are looked up from the English catalogue
// returned here, so expected strings are its exact wording. The later tests feed a
// ContentImportModel progress records and then a cancel or a final result, and read its lines
// after each step.
std::unique_ptr<AppLocalizations> english() { return lookupAppLocalizations(L10nLocale("en")); }

// A snapshot of the four choices in the order canvas, scenes, content, audio. The rows below fill
// it by position, so reordering the fields would silently change what they expect.
struct Boxes {
  bool canvas, scenes, content, audio;
  // The defaulted comparison covers all four fields, so a row also fails when a box it never
  // touched changes.
  bool operator==(const Boxes&) const = default;
};
Boxes boxes(const ServerImportChoices& c) { return {c.canvas(), c.scenes(), c.contentFiles(), c.audio()}; }

}  // namespace

TEST(ServerImportChoices, LinkageRules) {
  // Unscoped, so the rows can name steps without a prefix.
  enum Step { canvasOn, canvasOff, scenesOn, scenesOff, contentOn, contentOff, audioOn, audioOff };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Boxes expected;
  };
  // Expected values are the state after the last step only. With contentOn, audioOn, scenesOff,
  // the first step checks content and scenes, the second adds audio, and the third clears all
  // three. The canvas row switches the scenes on and off again to show that neither change reaches
  // the canvas.
  const Case cases[] = {
      {"content files check the scenes", {contentOn}, {false, true, true, false}},
      {"audio settings check the scenes", {audioOn}, {false, true, false, true}},
      {"unchecking the scenes clears content and audio", {contentOn, audioOn, scenesOff}, {false, false, false, false}},
      {"unchecking content keeps the scenes", {contentOn, contentOff}, {false, true, false, false}},
      {"the canvas stands alone", {canvasOn, scenesOn, scenesOff}, {true, false, false, false}},
      {"canvas off leaves the others", {contentOn, canvasOn, canvasOff}, {false, true, true, false}},
      {"audio off keeps content and scenes", {contentOn, audioOn, audioOff}, {false, true, true, false}},
  };
  for (const Case& c : cases) {
    // Each row starts from new choices with nothing checked, so no row depends on the one before
    // it.
    ServerImportChoices choices;
    for (Step s : c.steps) {
      switch (s) {
        case canvasOn: choices.setCanvas(true); break;
        case canvasOff: choices.setCanvas(false); break;
        case scenesOn: choices.setScenes(true); break;
        case scenesOff: choices.setScenes(false); break;
        case contentOn: choices.setContentFiles(true); break;
        case contentOff: choices.setContentFiles(false); break;
        case audioOn: choices.setAudio(true); break;
        case audioOff: choices.setAudio(false); break;
      }
    }
    // The label is needed because every row fails at this same line.
    EXPECT_EQ(boxes(choices), c.expected) << c.what;
  }
}

TEST(ServerImportChoices, ConnectionPlan) {
  ServerImportChoices none;
  EXPECT_EQ(planConnectImports(none), ConnectImports{});
  // configuration() is false for an empty plan and, further down, true for one with scenes and
  // audio.
  EXPECT_FALSE(planConnectImports(none).configuration());

  ServerImportChoices canvasOnly;
  canvasOnly.setCanvas(true);
  EXPECT_EQ(planConnectImports(canvasOnly), (ConnectImports{true, false, false, false}));

  ServerImportChoices contentOnly;
  // Only content is set, but the setter also checks the scenes, so the plan below has two flags
  // on.
  contentOnly.setContentFiles(true);
  // ConnectImports is filled in the order canvas, scenes, audio, content. Its last two are the
  // other way round from Boxes, so values can't be copied between the two tables.
  EXPECT_EQ(planConnectImports(contentOnly), (ConnectImports{false, true, false, true}));

  ServerImportChoices audio;
  audio.setAudio(true);
  EXPECT_EQ(planConnectImports(audio), (ConnectImports{false, true, true, false}));
  EXPECT_TRUE(planConnectImports(audio).configuration());
}

TEST(ServerSelection, LayoutTable) {
  using B = ServerSelectionButton;
  // The two inputs act separately. The server count decides the two flags: 0 gives true, false and
  // the rows with 1 or 2 give false, true. Searching for a known server decides only the buttons,
  // whose order is compared too.
  struct Case {
    bool searchingForKnown;
    int servers;
    ServerSelectionLayout expected;
  };
  const Case cases[] = {
      {false, 0, {true, false, {B::cancel}}},
      {false, 2, {false, true, {B::cancel}}},
      {true, 0, {true, false, {B::stopSearching, B::keepWaiting}}},
      {true, 1, {false, true, {B::stopSearching, B::keepWaiting}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeServerSelection(c.searchingForKnown, c.servers), c.expected)
        << c.searchingForKnown << " " << c.servers;
}

TEST(ServerImportMessages, ConfigurationImportTable) {
  auto en = english();
  // Starts from a default result and lets the row's lambda set just the fields that matter, so
  // everything else in that row keeps its default.
  auto result = [](auto fill) {
    ServerConfigImportResult r;
    fill(r);
    return r;
  };
  struct Case {
    const char* what;
    ServerConfigImportResult result;
    // nullopt means that no message is shown at all, as for a result in which nothing was
    // imported, skipped or failed.
    std::optional<ImportNote> expected;
  };
  const Case cases[] = {
      {"error text as it is", ServerConfigImportResult::makeError("Not connected to a server"),
       ImportNote{"Not connected to a server", StatusMessageType::error}},
      {"no answer, in the catalogue's words", ServerConfigImportResult::makeNoAnswer(),
       ImportNote{"The server did not answer in time", StatusMessageType::error}},
      {"nothing to say", {}, std::nullopt},
      {"canvas and scenes", result([](auto& r) { r.canvasImported = r.scenesImported = true; }),
       ImportNote{"Imported canvas and scenes from Stage", StatusMessageType::success}},
      {"all three", result([](auto& r) { r.canvasImported = r.scenesImported = r.audioImported = true; }),
       ImportNote{"Imported canvas and scenes and audio settings from Stage", StatusMessageType::success}},
      {"scenes declined", result([](auto& r) {
         // One part arrived and another was declined, so the note names both and drops from
         // success to warning.
         r.canvasImported = true;
         r.scenesSkipped = true;
         r.scenesSkipReason = "Cancelled by user";
       }),
       ImportNote{"Imported canvas from Stage; scenes: Cancelled by user", StatusMessageType::warning}},
      {"canvas skipped alone", result([](auto& r) {
         // With nothing imported, the skipped canvas is the whole message. Compare the last row,
         // where the same skip is left out.
         r.canvasSkipped = true;
         r.canvasSkipReason = "same size";
       }),
       ImportNote{"canvas skipped: same size", StatusMessageType::warning}},
      {"canvas skipped beside an import is not listed", result([](auto& r) {
         // The imported scenes make the canvas skip drop out of the text, while the audio skip is
         // still listed and still turns the note into a warning.
         r.canvasSkipped = true;
         r.canvasSkipReason = "same size";
         r.scenesImported = true;
         r.audioSkipped = true;
         r.audioSkipReason = "no audio";
       }),
       ImportNote{"Imported scenes from Stage; audio skipped: no audio", StatusMessageType::warning}},
  };
  for (const Case& c : cases) EXPECT_EQ(configImportNote(c.result, "Stage", *en), c.expected) << c.what;
}

TEST(ServerImportMessages, ContentImportTableReportsFailuresAsFailures) {
  auto en = english();
  // Arguments are downloaded, skipped, failed, in that order.
  auto counts = [](int downloaded, int skipped, int failed) {
    ContentImportResult r;
    r.filesDownloaded = downloaded;
    r.filesSkipped = skipped;
    r.filesFailed = failed;
    return r;
  };
  const ContentImportResult two = counts(2, 0, 0), one = counts(1, 0, 0), mixed = counts(1, 2, 1),
                            nothing = counts(0, 0, 0), allFailed = counts(0, 0, 2);
  EXPECT_EQ(contentImportNote(&two, false, *en), (ImportNote{"2 files downloaded", StatusMessageType::success}));
  EXPECT_EQ(contentImportNote(&one, false, *en), (ImportNote{"1 file downloaded", StatusMessageType::success}));
  // A null result stands for an import without file counts; the flag then selects the text about
  // URLs.
  EXPECT_EQ(contentImportNote(nullptr, true, *en), (ImportNote{"URLs imported", StatusMessageType::success}));
  // Counts 1, 2, 1 give all three parts, and the failure makes it a warning. Parts that are zero
  // are left out, so 0, 0, 2 below reads just "2 failed".
  EXPECT_EQ(contentImportNote(&mixed, false, *en),
            (ImportNote{"1 file downloaded, 2 skipped, 1 failed", StatusMessageType::warning}));
  EXPECT_EQ(contentImportNote(&allFailed, false, *en), (ImportNote{"2 failed", StatusMessageType::warning}));
  // Here the two functions differ: with all counts at zero this one gives no note, while
  // sceneImportNote below still reports "Content imported" as a success.
  EXPECT_EQ(contentImportNote(&nothing, false, *en), std::nullopt);

  EXPECT_EQ(sceneImportNote(&one, false, *en), (ImportNote{"1 file downloaded", StatusMessageType::success}));
  EXPECT_EQ(sceneImportNote(nullptr, true, *en), (ImportNote{"URLs imported", StatusMessageType::success}));
  EXPECT_EQ(sceneImportNote(&nothing, false, *en), (ImportNote{"Content imported", StatusMessageType::success}));
  EXPECT_EQ(sceneImportNote(&allFailed, false, *en), (ImportNote{"2 failed", StatusMessageType::warning}));
}

TEST(ServerImportMessages, SkippedLocalHtmlNamesEachOnce) {
  // The first two entries have different paths but the same filename, so they give one name. The
  // third has no filename set, so its server path is listed instead. The result follows the order
  // of the entries.
  std::vector<ContentManifestEntry> entries(3);
  entries[0].serverPath = "/srv/a/board.html";
  entries[0].filename = "board.html";
  entries[1].serverPath = "/srv/b/board.html";
  entries[1].filename = "board.html";
  entries[2].serverPath = "/srv/c/";
  EXPECT_EQ(skippedLocalHtmlNames(entries), (std::vector<QString>{"board.html", "/srv/c/"}));
}

TEST(ServerImportMessages, ClientMenuOrder) {
  auto en = english();
  std::vector<std::string> ran;
  // Only two actions are set, yet the menu below lists every import entry: the entries don't
  // depend on which actions are filled in.
  ClientMenuActions a;
  a.disconnect = [&] { ran.push_back("disconnect"); };
  a.importAll = [&] { ran.push_back("all"); };
  const MenuModel menu = buildClientMenu(a, *en);
  // "-" is the id of the separator between disconnecting and the imports.
  EXPECT_EQ(menuIds(menu), (std::vector<std::string>{"disconnect", "-", "importGlobalCanvas", "importScenes",
                                                     "importContent", "importAudio", "importAll"}));
  EXPECT_EQ(findMenuEntry(menu, "importAll")->text, "Import All");
  // Runs the entries' own actions, which shows that each is wired to the matching callback and not
  // merely labelled for it.
  findMenuEntry(menu, "disconnect")->action();
  findMenuEntry(menu, "importAll")->action();
  EXPECT_EQ(ran, (std::vector<std::string>{"disconnect", "all"}));
}

TEST(ContentImportModel, NumbersAndTexts) {
  auto en = english();
  // Units step by 1024, and one decimal appears from KB upwards: 1023 stays in bytes, and 1536 /
  // 1024 gives 1.5 KB.
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},      {1536, "1.5 KB"},
               {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(formatImportBytes(s.bytes), s.text) << s.bytes;

  // 75,000 ms is 60 s + 15 s. Seconds are padded to two digits only after a minutes part, hence
  // "5s" but "1m 00s".
  EXPECT_EQ(formatImportDuration(75'000, *en), "1m 15s");
  EXPECT_EQ(formatImportDuration(5'000, *en), "5s");
  EXPECT_EQ(formatImportDuration(60'000, *en), "1m 00s");

  // The estimate is elapsed * (1 - fraction) / fraction: 3000 * 0.75 / 0.25 = 9000. There is none
  // before 2000 ms, at fraction 0, where the division has no answer, or at 1, where nothing
  // remains.
  const struct {
    int64_t elapsed;
    double fraction;
    std::optional<int64_t> remaining;
  } estimates[] = {{1999, 0.5, std::nullopt},
                   {2000, 0.0, std::nullopt},
                   {2000, 1.0, std::nullopt},
                   {2000, 0.5, 2000},
                   {3000, 0.25, 9000}};
  for (const auto& e : estimates)
    EXPECT_EQ(estimateRemainingMs(e.elapsed, e.fraction), e.remaining) << e.elapsed << " " << e.fraction;

  // Three files and 2048 bytes in total, started at clock time 1000 ms. The times passed to
  // onProgress are on that same clock, not durations.
  ContentImportModel model(3, 2048, 1000);
  EXPECT_EQ(model.filesLine(*en), "Downloading 0 of 3 files…");
  EXPECT_EQ(model.remainingLine(*en), "Estimating…");
  EXPECT_EQ(model.bytesLine(*en), leftToRight("0 B") + " of " + leftToRight("2.0 KB"));
  EXPECT_FALSE(model.currentFileName());

  // 5000 - 1000 gives 4 s elapsed, and half done at 4 s leaves another 4 s. Of the path, only the
  // part after the last separator is shown.
  model.onProgress({1, 3, 1024, 2048, 0.5, QString("sub/clip.mp4")}, 5000);
  EXPECT_EQ(model.filesLine(*en), "Downloading 1 of 3 files…");
  EXPECT_EQ(model.currentFileName(), QString("clip.mp4"));
  EXPECT_EQ(model.elapsedLine(*en), "Elapsed: 4s");
  EXPECT_EQ(model.remainingLine(*en), "Remaining: ~4s");

  // The return value tells whether this call did the cancelling.
  EXPECT_TRUE(model.cancel());
  EXPECT_FALSE(model.cancel());  // a second Cancel or Escape does nothing
  model.onProgress({3, 3, 2048, 2048, 1.0, std::nullopt}, 9000);
  EXPECT_EQ(model.filesLine(*en), "Downloading 1 of 3 files…");  // later records change nothing
}

// After an import with failures the dialog says what happened, not its last "Downloading…": the
// files downloaded, skipped and failed, the bytes that arrived and a bar of that share. Sizes and
// file names are isolated, so a right-to-left sentence keeps them whole.
TEST(ContentImportModel, TheEndOfAMixedImportSaysWhatArrived) {
  auto en = english();
  const int64_t total = 781'619;    // 763.3 KB listed
  const int64_t arrived = 300'646;  // 293.6 KB of it in the two files that arrived
  ContentImportResult result;
  result.filesDownloaded = 2;
  result.filesFailed = 5;
  result.bytesDownloaded = arrived;
  for (int i = 0; i < 5; ++i) {
    // Five failures to match filesFailed, so 2 downloaded and 5 failed account for all 7 files.
    result.failures.push_back({"clip" + QString::number(i) + ".mp4", ContentImportFailureReason::timedOut, 0, "t"});
  }
  ContentImportModel model(7, total, 0);
  // The service's last record: every file dealt with, two of them downloaded.
  model.onProgress({2, 7, arrived, total, 1.0, std::nullopt}, 9000);
  // Must come after the last progress record, whose fraction of 1.0 it replaces with the share of
  // bytes that arrived.
  model.finish(result);
  EXPECT_TRUE(model.finished());
  EXPECT_EQ(model.filesLine(*en), "2 files downloaded, 5 failed");
  EXPECT_EQ(model.bytesLine(*en), leftToRight("293.6 KB") + " of " + leftToRight("763.3 KB"));
  // About 0.385, not the 1.0 of the last record: failed files count as dealt with but add no
  // bytes.
  EXPECT_NEAR(model.fraction(), double(arrived) / double(total), 1e-9);
  EXPECT_FALSE(model.currentFileName().has_value());
  EXPECT_EQ(model.failuresHeading(*en), "5 files could not be imported:");
  EXPECT_EQ(model.failureLines(*en).front(), isolated("clip0.mp4") + ": the transfer timed out");

  // Skipped files are counted too; nothing that arrived, nothing shown as done.
  ContentImportResult none;
  none.filesSkipped = 1;
  none.filesFailed = 1;
  none.failures.push_back({"a.mp4", ContentImportFailureReason::unreachable, 0, "x"});
  ContentImportModel other(2, 2048, 0);
  // Finished without any progress record, so the lines must come from the result and the total
  // given at construction alone.
  other.finish(none);
  // Unlike the closing notes, this line keeps the downloaded part even when it is zero.
  EXPECT_EQ(other.filesLine(*en), "0 files downloaded, 1 skipped, 1 failed");
  EXPECT_EQ(other.bytesLine(*en), leftToRight("0 B") + " of " + leftToRight("2.0 KB"));
  EXPECT_EQ(other.fraction(), 0.0);

  // In Arabic the sizes and the name keep their order inside the sentence.
  auto ar = lookupAppLocalizations(L10nLocale("ar"));
  // The same finished model is read in another language: the catalogue is passed with each call,
  // so the model isn't tied to the one used before.
  EXPECT_TRUE(model.bytesLine(*ar).contains(leftToRight("293.6 KB")));
  EXPECT_TRUE(model.failureLines(*ar).front().startsWith(isolated("clip0.mp4")));
}

// A refused name is listed whole, as the logs have it: its control characters are written as
// escapes, whose backslashes are no folder separators ("u000AInjected line.mp4" was all that was
// left of "clip\u000AInjected line.mp4", "u202Egnp.mp4" of "\u202Egnp.mp4").
TEST(ContentImportModel, ARefusedNameIsListedWhole) {
  auto en = english();
  ContentImportResult result;
  result.filesFailed = 2;
  // The doubled backslashes are C++ escapes: each name holds a real backslash followed by "u000A"
  // or "u202E" as ordinary letters, not the control character.
  for (const char* name : {"clip\\u000AInjected line.mp4", "\\u202Egnp.mp4"})
    result.failures.push_back({name, ContentImportFailureReason::noFileName, 0, "no usable file name"});
  ContentImportModel model(2, 2048, 0);
  model.finish(result);
  const std::vector<QString> lines = model.failureLines(*en);
  // Stops the test here on a wrong count, since the next lines index both elements.
  ASSERT_EQ(lines.size(), 2u);
  // The reason comes from the catalogue, so a change of wording there doesn't break this test
  // about names.
  EXPECT_EQ(lines[0], isolated("clip\\u000AInjected line.mp4") + ": " + en->dialog_importFailNoFileName());
  EXPECT_EQ(lines[1], isolated("\\u202Egnp.mp4") + ": " + en->dialog_importFailNoFileName());
}
