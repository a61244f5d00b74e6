// Configuration export and import from the main screen, on the real composition root and the
// real configuration service with real files, and the dialogs answered from a script: the save
// and open pickers, the progress dialogs, the version question and the missing-files dialog.
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <cerrno>

#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/l10n/write_error_reason.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/full_disk.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;
using Json = nlohmann::ordered_json;

// An edit of the schedule whose save may fail: the screen tells the failure, not this caller.
QCoro::Task<void> switchToInterval(ScheduleService& schedule) {
  try {
    co_await schedule.setScheduleMode(ScheduleMode::interval);
  } catch (const ScheduleSaveError&) {
  }
}

class ComposerConfig : public ComposerHarness {
 protected:
  QString showFolder() const { return root() + "/shows"; }

  // A small picture at `path` (folders made as needed).
  static std::string picture(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path));
    return path.toStdString();
  }

  // An interval show of two cue scenes, one picture each, the interval mode active.
  static CombinedSchedule intervalShow(const std::string& first, const std::string& second) {
    CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = combined.intervalSchedule;
    IntervalScene a = IntervalScene::defaultScene("cue-a");
    a.id = "cue-a";
    a.contentItems.set(0, MediaItem::fromPath(first));
    IntervalScene b = IntervalScene::defaultScene("cue-b");
    b.id = "cue-b";
    b.contentItems.set(0, MediaItem::fromPath(second));
    interval.scenes = {a, b};
    return combined.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval});
  }

  // A configuration document around a schedule, as another machine's program would write it.
  static Json document(const CombinedSchedule& schedule, Json format = 2, const std::string& app = "1.2.3",
                       Json extra = Json::object()) {
    Json configuration = Json::object();
    configuration["combinedSchedule"] = schedule.toJson();
    for (auto& [k, v] : extra.items()) configuration[k] = v;
    Json doc = Json::object();
    doc["formatVersion"] = std::move(format);
    doc["appVersion"] = app;
    doc["exportDate"] = "2024-03-07T21:15:00.000";
    doc["configuration"] = std::move(configuration);
    return doc;
  }

  QString writeFile(const QByteArray& bytes, const QString& name) {
    const QString path = showFolder() + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  QString writeConfig(const Json& doc, const QString& name = "show.qvl") {
    return writeFile(QByteArray("QUORVEL", 8) + QByteArray::fromStdString(doc.dump(2)), name);
  }

  // The import as the menu starts it, with `file` picked in the open dialog.
  void importFile(std::optional<QString> file) {
    dialogs.fileAnswer = std::move(file);
    runOnVirtualTime(state->_importConfiguration());
  }

  std::string storedSchedule() { return schedule->combinedSchedule().toJsonText(); }
  const ScheduleState& scheduleState() { return app->scheduleNotifier.state(); }
  std::optional<std::string> editorPath(const std::string& displayId) {
    const DisplayArrangementInputs in = state->displayArrangementInputs();
    auto it = in.contentItems.find(displayId);
    if (it == in.contentItems.end() || !it->second) return std::nullopt;
    return it->second->path;
  }
  int countOf(const std::string& name) const {
    return static_cast<int>(std::count(dialogs.shown.begin(), dialogs.shown.end(), name));
  }
  std::string statusText() const { return state->statusMessage() ? state->statusMessage()->text.toStdString() : ""; }
  // Moves the loop and the clock on until `done` holds (the settings store writes in real time).
  bool settleUntil(const std::function<bool()>& done) {
    return qvtest::waitFor(
        [&]() {
          settle(20);
          return done();
        },
        5000);
  }
  // The message stands for `ms` and no longer.
  void expectMessageLasts(int64_t ms) {
    const std::optional<StatusMessage> shown = state->statusMessage();
    ASSERT_TRUE(shown);
    settle(ms - 100);
    EXPECT_EQ(state->statusMessage(), shown);
    settle(200);
    EXPECT_FALSE(state->statusMessage());
  }
};

// ---- Export ----

TEST_F(ComposerConfig, ExportReportsTheFileNameOnlyAndACancelledSaveDialogEndsSilently) {
  startScreen();
  runOnVirtualTime(schedule->updateCombinedSchedule(
      intervalShow(picture(root() + "/media/a.png"), picture(root() + "/media/b.png"))));

  // Saved into a nested folder, without the extension: the file gets it, the message names it.
  const QString nested = root() + "/exports/2024/march";
  QDir().mkpath(nested);
  dialogs.saveAnswer = nested + "/evening";
  runOnVirtualTime(state->_exportConfiguration());
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"export progress", "save picker"}));
  ASSERT_TRUE(state->statusMessage());
  EXPECT_EQ(statusText(), "Configuration exported to: evening.qvl");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::success);
  QFile file(nested + "/evening.qvl");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  EXPECT_TRUE(written.startsWith(QByteArray("QUORVEL", 8)));
  EXPECT_NE(written.indexOf("cue-b"), -1) << "the show is in the file";
  ASSERT_FALSE(dialogs.progressReports.empty());
  EXPECT_EQ(dialogs.progressReports.back(), std::make_pair(1.0, QString("Export complete")));

  // Cancelled: no message, no file, and the progress dialog has ended.
  settle(ComposerScreenState::kStatusMessageDefaultMs + 100);
  dialogs.shown.clear();
  dialogs.saveAnswer.reset();
  runOnVirtualTime(state->_exportConfiguration());
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"export progress", "save picker"}));
  EXPECT_FALSE(state->statusMessage());
}

// The save dialog speaks the operator's language, as the menu entry that opened it does.
TEST_F(ComposerConfig, TheExportsSaveDialogIsTitledInTheOperatorsLanguage) {
  startScreen();
  en = lookupAppLocalizations(L10nLocale("de"));
  dialogs.saveAnswer.reset();
  runOnVirtualTime(state->_exportConfiguration());
  ASSERT_EQ(dialogs.saveTitles.size(), 1u);
  EXPECT_EQ(dialogs.saveTitles[0], en->dialog_exportConfigurationTitle());
  EXPECT_NE(dialogs.saveTitles[0], "Export Configuration");
}

TEST_F(ComposerConfig, ExportThatCannotWriteShowsTheReasonAsAnErrorForSixSeconds) {
  startScreen();
  // The chosen folder does not exist (removed after the dialog closed, a lost network share).
  dialogs.saveAnswer = root() + "/gone/show.qvl";
  runOnVirtualTime(state->_exportConfiguration());
  ASSERT_TRUE(state->statusMessage());
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::error);
  const std::string prefix =
      "Export failed: Could not write configuration file " + (root() + "/gone/show.qvl").toStdString();
  EXPECT_EQ(statusText().rfind(prefix, 0), 0u) << statusText();
  EXPECT_GT(statusText().size(), prefix.size() + 2) << "the reason follows";
  EXPECT_FALSE(QFileInfo::exists(root() + "/gone/show.qvl"));
  expectMessageLasts(ComposerScreenState::kWeightyStatusMessageMs);
}

// ---- Import ----

TEST_F(ComposerConfig, CancelledFilePickerEndsSilently) {
  startScreen();
  const std::string before = storedSchedule();
  importFile(std::nullopt);
  EXPECT_EQ(dialogs.pickFileTitle, "Import Configuration");
  EXPECT_EQ(dialogs.pickFileExtensions, QStringList{"qvl"});
  EXPECT_EQ(countOf("import progress"), 0);
  EXPECT_FALSE(state->statusMessage());
  EXPECT_EQ(storedSchedule(), before);
}

TEST_F(ComposerConfig, NewerFileAsksFirstCancelChangesNothingAndOpenAnywayImportsWithoutASecondProgressDialog) {
  startScreen();
  const std::string a = picture(showFolder() + "/a.png");
  const std::string b = picture(showFolder() + "/b.png");
  const QString path = writeConfig(document(intervalShow(a, b), 2, "9.0.0"));
  const std::string before = storedSchedule();

  dialogs.versionAnswer = false;
  importFile(path);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"import progress", "version warning"}));
  ASSERT_EQ(dialogs.versionWarnings.size(), 1u);
  const VersionWarning& asked = dialogs.versionWarnings[0];
  EXPECT_EQ(asked.type, VersionWarningType::newerAppVersion);
  EXPECT_EQ(asked.fileVersion.appVersion, "9.0.0");
  EXPECT_EQ(asked.currentAppVersion, "1.2.3") << "the version the screen runs";
  EXPECT_EQ(statusText(), "Import cancelled");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::info);
  EXPECT_EQ(storedSchedule(), before);

  dialogs.shown.clear();
  dialogs.progressReports.clear();
  dialogs.versionAnswer = true;
  importFile(path);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"import progress", "version warning"}));
  // Only the first, gated read reported to a progress dialog; the forced import ran without one.
  EXPECT_EQ(dialogs.progressReports,
            (std::vector<std::pair<double, QString>>{{0.0, QString("Reading configuration...")}}));
  EXPECT_EQ(statusText(), "Configuration imported successfully (2 files resolved)");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::success);
  const CombinedSchedule imported = schedule->combinedSchedule();
  EXPECT_EQ(imported.activeMode, ScheduleMode::interval);
  ASSERT_EQ(imported.intervalSchedule.scenes.size(), 2u);
  // The editor shows the imported show's first cue scene.
  ASSERT_TRUE(scheduleState().selectedIntervalScene);
  EXPECT_EQ(scheduleState().selectedIntervalScene->id, "cue-a");
  EXPECT_EQ(editorPath("left"), a);
}

TEST_F(ComposerConfig, SuccessMessageNamesAnOlderFormatAndARescaledCanvasExtension) {
  startScreen();
  const std::string a = picture(showFolder() + "/a.png");
  const std::string b = picture(showFolder() + "/b.png");
  const Json zero = {{"canvasExtension", {{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}}};
  const Json margin = {{"canvasExtension", {{"left", 40}, {"top", 0}, {"right", 0}, {"bottom", 0}}}};
  struct Case {
    const char* name;
    Json format;
    Json extra;
    std::string text;
    StatusMessageType type;
    int64_t durationMs;
  };
  const std::string ok = "Configuration imported successfully (2 files resolved)";
  const std::vector<Case> cases{
      {"current format", 2, zero, ok, StatusMessageType::success, ComposerScreenState::kStatusMessageDefaultMs},
      {"older format", 1, zero, ok + " - Updated from older format", StatusMessageType::success,
       ComposerScreenState::kStatusMessageDefaultMs},
      {"older format, margins rescaled", 1, margin,
       ok + " - Updated from older format - Canvas extension was rescaled during migration \u2014 please verify it on "
            "your displays",
       StatusMessageType::warning, ComposerScreenState::kWeightyStatusMessageMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    importFile(writeConfig(document(intervalShow(a, b), c.format, "1.2.3", c.extra), QString(c.name) + ".qvl"));
    EXPECT_EQ(countOf("version warning"), 0);
    ASSERT_FALSE(dialogs.progressReports.empty());
    EXPECT_EQ(dialogs.progressReports.back(), std::make_pair(1.0, QString("Import complete")));
    EXPECT_EQ(statusText(), c.text);
    EXPECT_EQ(state->statusMessage()->type, c.type);
    expectMessageLasts(c.durationMs);
  }
}

TEST_F(ComposerConfig, FailedImportShowsTheServiceErrorForSixSecondsAndChangesNothing) {
  startScreen();
  const std::string before = storedSchedule();
  importFile(writeFile("not a configuration at all", "broken.qvl"));
  EXPECT_EQ(statusText(),
            "Import failed: Invalid file format. This does not appear to be a Quorvel configuration file.");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::error);
  EXPECT_EQ(storedSchedule(), before);
  expectMessageLasts(ComposerScreenState::kWeightyStatusMessageMs);
}

TEST_F(ComposerConfig, ImportOnAFullDiskSaysWhyAndLeavesTheShowInMemoryAndOnDisk) {
  prefs().setString("schedule_data", CombinedSchedule::defaultSchedule("Our show", "Our cue").toJsonText());
  startScreen();
  const std::string before = storedSchedule();
  const QString path = writeConfig(document(intervalShow("/shows/a.png", "/shows/b.png")));
  qvtest::fillTheDisk(prefs());  // the import's write fails
  importFile(path);
  EXPECT_EQ(statusText(), "Import failed: The schedule could not be saved: no space left on the device");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::error);
  EXPECT_EQ(storedSchedule(), before);
  // Whatever the store writes next keeps the operator's show.
  ASSERT_TRUE(prefs().flush());
  ScheduleService fresh(clock, prefs());
  runOnVirtualTime(fresh.initialize());
  EXPECT_EQ(fresh.combinedSchedule().toJsonText(), before);

  // Any other edit on a full disk, from whichever screen: undone, and the operator reads why.
  settle(ComposerScreenState::kWeightyStatusMessageMs);
  ASSERT_FALSE(state->statusMessage());
  qvtest::fillTheDisk(prefs());
  runOnVirtualTime(switchToInterval(*schedule));
  EXPECT_EQ(storedSchedule(), before);
  EXPECT_EQ(statusText(), "The schedule could not be saved: no space left on the device");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::error);
}

// An edit that cannot be saved is told in the operator's language, its reason too, the same words
// the status bar's warning gives for the show (German: nothing of the English account).
TEST_F(ComposerConfig, AnEditThatCannotBeSavedIsToldInTheOperatorsLanguage) {
  startScreen();
  en = lookupAppLocalizations(L10nLocale("de"));
  const std::string before = storedSchedule();
  qvtest::fillTheDisk(prefs());
  runOnVirtualTime(switchToInterval(*schedule));
  EXPECT_EQ(storedSchedule(), before);
  EXPECT_EQ(QString::fromStdString(statusText()), en->status_scheduleNotSaved(en->error_noSpaceLeft()));
  EXPECT_EQ(en->error_noSpaceLeft(), saveErrorReason(ENOSPC, *en));
  EXPECT_EQ(statusText().find("schedule"), std::string::npos) << statusText();

  // An import whose schedule the store refuses says so in the same words.
  settle(ComposerScreenState::kWeightyStatusMessageMs);
  const QString path = writeConfig(document(intervalShow("/shows/a.png", "/shows/b.png")));
  qvtest::fillTheDisk(prefs());
  importFile(path);
  EXPECT_EQ(QString::fromStdString(statusText()),
            en->status_importFailed(en->status_scheduleNotSaved(en->error_noSpaceLeft())));
  EXPECT_EQ(storedSchedule(), before);
}

TEST_F(ComposerConfig, ImportTakesOverDisplayModeAndCanvasExtensionWithThePreviewPreference) {
  startScreen();
  // A scene carries its own display mode and loading it applies that: the first cue scene is a
  // spanned one without content.
  CombinedSchedule spanned = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
  IntervalSchedule cues = spanned.intervalSchedule;
  IntervalScene wide = IntervalScene::defaultScene("wide");
  wide.displayMode = DisplayMode::spanned;
  cues.scenes = {wide};
  spanned = spanned.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = cues});
  const Json settings = {{"displayMode", 2},
                         {"canvasExtension", {{"left", 0}, {"top", 120}, {"right", 0}, {"bottom", 0}}}};
  const QString path = writeConfig(document(spanned, 2, "1.2.3", settings));
  for (const bool previewPreferred : {false, true}) {
    SCOPED_TRACE(previewPreferred ? "preview preferred" : "preview switched off");
    LocalPreferences(prefs()).setShowGlobalCanvasPreview(previewPreferred);
    runOnVirtualTime(app->multiWindow.setDisplayMode(DisplayMode::independent));
    ASSERT_EQ(state->displayMode(), DisplayMode::independent);
    importFile(path);
    EXPECT_EQ(state->displayMode(), DisplayMode::spanned);
    EXPECT_EQ(app->multiWindow.displayMode(), DisplayMode::spanned);
    EXPECT_EQ(app->playback.displayMode(), DisplayMode::spanned);
    EXPECT_EQ(state->canvasExtension(), (GlobalCanvasExtension{0, 120, 0, 0}));
    EXPECT_EQ(state->showGlobalCanvasPreview(), previewPreferred) << "spanned with a margin";
  }
}

TEST_F(ComposerConfig, TimeOfDayImportLoadsTheFirstEveryDaySceneWithEveryDaySelected) {
  startScreen();
  const std::string still = picture(showFolder() + "/morning.png");
  CombinedSchedule show = CombinedSchedule::defaultSchedule("All Day", "Morning");
  DaySchedule everyDay = *show.timeOfDaySchedule.daySchedules.find(DayType::everyDay);
  ASSERT_FALSE(everyDay.scenes.empty());
  everyDay.scenes.front().contentItems.set(0, MediaItem::fromPath(still));
  show.timeOfDaySchedule.daySchedules.set(DayType::everyDay, everyDay);
  // Another day type is selected in the editor before the import.
  app->scheduleNotifier.selectDayType(DayType::saturday);
  importFile(writeConfig(document(show)));
  EXPECT_EQ(scheduleState().selectedDayType, DayType::everyDay);
  ASSERT_TRUE(scheduleState().selectedScheduleScene);
  EXPECT_EQ(scheduleState().selectedScheduleScene->id, everyDay.scenes.front().id);
  EXPECT_EQ(editorPath("left"), still);
  EXPECT_EQ(statusText(), "Configuration imported successfully (1 files resolved)");
}

TEST_F(ComposerConfig, MissingFilesWarnThenOfferRelocationBesideTheFileAndReloadTheFirstCueScene) {
  startScreen();
  const std::string present = picture(showFolder() + "/present.png");
  const std::string lost = "/elsewhere/on/the/other/machine/opening.png";
  const QString path = writeConfig(document(intervalShow(lost, present)), "tour/show.qvl");
  const std::string moved = picture(root() + "/found/opening-copy.png");
  MissingFilesResult answer;
  answer.relocatedCount = 1;
  answer.resolvedPaths = {{lost, moved}};
  dialogs.missingFilesAnswer = answer;
  qv::OneShot<> release;
  dialogs.holdMissingFilesAnswer = release;

  importFile(path);
  // The missing count instead of the success message, then the dialog, searching beside the file.
  EXPECT_EQ(statusText(), "Configuration imported with 1 missing file(s)");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::warning);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"import progress", "missing files"}));
  EXPECT_EQ(dialogs.lastMissingContext, MissingFilesContext::import);
  EXPECT_EQ(dialogs.lastReferenceFolder, showFolder() + "/tour");
  ASSERT_EQ(dialogs.lastMissing.size(), 1u);
  EXPECT_EQ(dialogs.lastMissing[0].path, lost);
  EXPECT_EQ(dialogs.lastMissing[0].filename, "opening.png");
  EXPECT_EQ(editorPath("left"), lost) << "the first cue scene is loaded with its file missing";

  // Meanwhile the operator selects the second cue scene; the relocation writes the new path and
  // loads the first cue scene again, now with the file found.
  IntervalScene second = schedule->combinedSchedule().intervalSchedule.scenes[1];
  app->scheduleNotifier.selectIntervalScene(second);
  runOnVirtualTime(state->_loadIntervalSceneContent(second));
  EXPECT_EQ(editorPath("left"), present);
  release.complete();
  ASSERT_TRUE(settleUntil([&]() { return statusText() == "1 file(s) relocated successfully."; })) << statusText();
  const CombinedSchedule relocated = schedule->combinedSchedule();
  EXPECT_EQ((*relocated.intervalSchedule.scenes[0].contentItems.find(0))->path, moved);
  ASSERT_TRUE(scheduleState().selectedIntervalScene);
  EXPECT_EQ(scheduleState().selectedIntervalScene->id, "cue-a");
  EXPECT_EQ(editorPath("left"), moved);
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::success);
}

TEST_F(ComposerConfig, RelocationWithFilesStillMissingWarnsAndNoRelocationChangesNothing) {
  startScreen();
  // Inside the test's own folder: the search for a missing file looks through sibling folders, and
  // a machine's /tmp may well hold an a.png.
  const std::string lostA = (root() + "/gone/a.png").toStdString();
  const std::string lostB = (root() + "/gone/b.png").toStdString();
  const QString path = writeConfig(document(intervalShow(lostA, lostB)));
  const std::string moved = picture(root() + "/found/a-moved.png");

  // Nothing relocated (the dialog skipped, or closed without an answer): the schedule stays as
  // imported and the missing count stays shown.
  for (const std::optional<MissingFilesResult>& skipped :
       {std::optional<MissingFilesResult>(), std::optional<MissingFilesResult>(MissingFilesResult{0, 2, {}})}) {
    dialogs.missingFilesAnswer = skipped;
    importFile(path);
    settle(100);
    EXPECT_EQ(statusText(), "Configuration imported with 2 missing file(s)");
    EXPECT_EQ((*schedule->combinedSchedule().intervalSchedule.scenes[0].contentItems.find(0))->path, lostA);
  }

  dialogs.missingFilesAnswer = MissingFilesResult{1, 1, {{lostA, moved}}};
  importFile(path);
  ASSERT_TRUE(settleUntil([&]() { return statusText() == "1 file(s) relocated. 1 still missing."; })) << statusText();
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::warning);
  EXPECT_EQ((*schedule->combinedSchedule().intervalSchedule.scenes[0].contentItems.find(0))->path, moved);
  EXPECT_EQ((*schedule->combinedSchedule().intervalSchedule.scenes[1].contentItems.find(0))->path, lostB);
}

}  // namespace
