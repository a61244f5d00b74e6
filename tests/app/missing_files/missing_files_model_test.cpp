// The missing files dialog's logic with scripted pickers and file checks: hand-picked files
// verified only against what is recorded, the multi-file pick matching names, the folder and
// automatic searches, and the two endings.
#include <map>
#include <stdexcept>

#include "app/features/dialogs/missing_files_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "engine/one_shot.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Builds a record whose old path is "/old/" plus the name, so info("a.mp4") gives "/old/a.mp4". A
// size or hash left out means that nothing was recorded for it. Two calls with the same name give
// the same old path, which the test of a clip used twice relies on.
UnresolvedFileInfo info(const std::string& name, std::optional<int64_t> size = std::nullopt,
                        std::optional<std::string> hash = std::nullopt) {
  return UnresolvedFileInfo{"/old/" + name, name, size, hash};
}

// Files on a scripted disk: path → (size, hash).
struct ScriptedDisk {
  // A path that is not in the map stands for a file that cannot be read: both the size port and
  // the hash port answer nullopt for it.
  std::map<QString, std::pair<int64_t, QString>> files;
  // Paths in the order the hash port was asked for them, so a test can tell whether a file's
  // content was read at all.
  std::vector<QString> hashed;
};

// The ports capture the fixture and look up their answers when they are called, so a test may set
// pickedFile, folderHits or autoResults after start(), as long as it does so before running the
// task that asks for them.
class MissingFilesModelTest : public ::testing::Test {
 protected:
  // Builds the model and keeps it in `model` (the scripted ports look at its state).
  MissingFilesModel& start(std::vector<UnresolvedFileInfo> missing,
                           MissingFilesContext context = MissingFilesContext::startup) {
    MissingFilesPorts p;
    // The picker and check closures are coroutines that reach the fixture through their captured
    // `this`. They contain no co_await, so they never need the closure again after a wait.
    p.pickFiles = [this](QString title, QStringList ext) -> QCoro::Task<QStringList> {
      titles.push_back(title);
      EXPECT_TRUE(ext.contains("mp4"));
      // Sampled while the picker is being asked, because the busy state is already gone by the
      // time the task has finished.
      busyWhilePicking = model->isBusy();
      QStringList answer = pickedFiles;
      co_return answer;
    };
    p.pickFile = [this](QString title, QStringList) -> QCoro::Task<std::optional<QString>> {
      titles.push_back(title);
      std::optional<QString> answer = pickedFile;
      co_return answer;
    };
    p.pickFolder = [this](QString title) -> QCoro::Task<std::optional<QString>> {
      titles.push_back(title);
      std::optional<QString> answer = pickedFolder;
      co_return answer;
    };
    p.fileSize = [this](QString path) -> QCoro::Task<std::optional<int64_t>> {
      auto it = disk.files.find(path);
      co_return it == disk.files.end() ? std::nullopt : std::optional<int64_t>(it->second.first);
    };
    p.computeHash = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      // Noted before the lookup, so an attempt to hash a path that is not on the disk counts too.
      disk.hashed.push_back(path);
      auto it = disk.files.find(path);
      co_return it == disk.files.end() ? std::nullopt : std::optional<QString>(it->second.second);
    };
    p.findAndVerifyFiles = [this](QString folder, QString name, std::optional<QString>,
                                  std::optional<int64_t>) -> QCoro::Task<std::vector<FileCandidate>> {
      // Taken from inside the search, so the model has to publish its message and fraction before
      // it calls this port. The first entry gives "Searching for: a.mp4 @0".
      progressSeen.push_back(model->progressMessage() + " @" + QString::number(model->progress()));
      // The key is the folder, a slash and the wanted name. A name without scripted hits gets an
      // empty list from operator[], which reads as "nothing found".
      std::vector<FileCandidate> found = folderHits[folder + "/" + name];
      co_return found;
    };
    // Not a coroutine itself: the model owns this closure and may be gone when the search resumes.
    p.autoResolveFiles = [this](std::vector<UnresolvedFileInfo> files, FileResolutionService::Progress progress,
                                std::optional<QString> reference) {
      return autoResolve(std::move(files), std::move(progress), std::move(reference));
    };
    // Replaces the model of an earlier start(), so a reference returned by that call is dead from
    // here on. `reference` is handed over at this point and therefore has to be set before
    // start(), unlike the answers the ports look up later.
    model = std::make_unique<MissingFilesModel>(
        context, std::move(missing), reference, std::move(p), [this]() -> const AppLocalizations& { return *en; },
        [this] { ++rebuilds; });
    return *model;
  }

  // The scripted automatic search; a member coroutine, so its frame holds the fixture itself.
  QCoro::Task<std::vector<FileResolutionResult>> autoResolve(std::vector<UnresolvedFileInfo> files,
                                                             FileResolutionService::Progress progress,
                                                             std::optional<QString> reference) {
    autoAsked = files;
    autoReference = reference;
    // Names the last file asked for, so the list must not be empty. With b.mp4 and c.mp4 open, the
    // message names c.mp4.
    progress(0.5, "Searching for: " + QString::fromStdString(files.back().filename));
    progressSeen.push_back(model->progressMessage() + " @" + QString::number(model->progress()));
    if (autoHold) {
      // The copy lives in this frame and shares its completion with `autoHold`: completing the
      // member in the test ends the wait here.
      qv::OneShot<> hold = *autoHold;
      co_await hold;
    }
    // Thrown after the progress report, so the model fails while it is busy and showing 0.5, and
    // has something to reset.
    if (autoFails) throw std::runtime_error("search failed");
    std::vector<FileResolutionResult> results = autoResults;
    co_return results;
  }

  // Declared before `model` and so destroyed after it, because the model's localization getter
  // dereferences this catalogue.
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  std::unique_ptr<MissingFilesModel> model;
  std::optional<QString> reference;
  ScriptedDisk disk;
  QStringList pickedFiles;
  std::optional<QString> pickedFile;
  std::optional<QString> pickedFolder;
  std::map<QString, std::vector<FileCandidate>> folderHits;
  std::vector<FileResolutionResult> autoResults;
  std::vector<UnresolvedFileInfo> autoAsked;
  std::optional<QString> autoReference;
  // Empty lets the automatic search run straight through; a value makes it wait until the test
  // completes it.
  std::optional<qv::OneShot<>> autoHold;
  bool autoFails = false;
  std::vector<QString> titles;
  std::vector<QString> progressSeen;
  bool busyWhilePicking = false;
  int rebuilds = 0;
};

TEST_F(MissingFilesModelTest, HandPickedFilesAreCheckedOnlyAgainstWhatIsRecorded) {
  disk.files = {{"/new/a.mp4", {100, "ABCDEF"}}};
  struct Case {
    const char* what;
    std::optional<int64_t> size;
    std::optional<std::string> hash;
    QString pick;
    // hashMatches is false only when the contents were compared and differ. With size 99 recorded
    // against 100 on disk, the file is unverified but never hashed, so hashMatches stays true.
    bool verified, hashMatches, hashesTheFile;
  };
  const Case cases[] = {
      {"nothing recorded", std::nullopt, std::nullopt, "/new/a.mp4", true, true, false},
      {"same size and content (hash compared without case)", 100, "abcdef", "/new/a.mp4", true, true, true},
      {"size differs", 99, "abcdef", "/new/a.mp4", false, true, false},
      {"same size, other content", 100, "012345", "/new/a.mp4", false, false, true},
      {"only the size recorded: no hashing", 100, std::nullopt, "/new/a.mp4", true, true, false},
      {"only the hash recorded: no size comparison", std::nullopt, "abcdef", "/new/a.mp4", true, true, true},
      {"unreadable file", 100, "abcdef", "/new/gone.mp4", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The disk is shared by all cases, so hashes noted for the previous one would otherwise count
    // for this one.
    disk.hashed.clear();
    MissingFilesModel& m = start({info("a.mp4", c.size, c.hash)});
    pickedFile = c.pick;
    qvtest::runTask(m.locateSingleFile(0));
    const MissingFileEntry& e = m.entries()[0];
    // The path is kept even when the check fails or the file cannot be read; only the flags carry
    // the doubt.
    EXPECT_EQ(e.resolvedPath, c.pick);
    EXPECT_EQ(e.isVerified, c.verified);
    EXPECT_EQ(e.hashMatches, c.hashMatches);
    EXPECT_EQ(!disk.hashed.empty(), c.hashesTheFile);
    EXPECT_FALSE(m.isBusy()) << "picking one file never marks the dialog busy";
  }
  EXPECT_EQ(titles.back(), "Locate a.mp4");
}

TEST_F(MissingFilesModelTest, SeveralPickedFilesGoToOpenEntriesOfTheSameNameAndApplyCountsThem) {
  // "Intro.mp4" and "intro.mp4" stay two entries because their old paths differ in case, although
  // picked names are matched without regard to case.
  MissingFilesModel& m = start({info("Intro.mp4"), info("loop.mov"), info("intro.mp4")});
  // Each pick fills one entry that is still open: INTRO.MP4 takes entry 0, so the later intro.mp4
  // goes on to entry 2 instead of replacing it.
  pickedFiles = {"/x/INTRO.MP4", "C:\\show\\other.mp4", "/y/intro.mp4"};
  qvtest::runTask(m.locateFiles());
  EXPECT_TRUE(busyWhilePicking);
  EXPECT_FALSE(m.isBusy());
  EXPECT_EQ(titles.back(), "Select missing files");
  EXPECT_EQ(m.entries()[0].resolvedPath, std::optional<QString>("/x/INTRO.MP4"));
  EXPECT_FALSE(m.entries()[1].resolvedPath) << "a name that matches no missing file is ignored";
  EXPECT_EQ(m.entries()[2].resolvedPath, std::optional<QString>("/y/intro.mp4"));
  EXPECT_EQ(m.locatedCount(), 2);

  // Applying only reports and leaves the entries as they are, which is why it can be called again
  // after the clear below.
  MissingFilesResult r = m.apply();
  EXPECT_EQ(r.relocatedCount, 2);
  EXPECT_EQ(r.stillMissingCount, 1);
  EXPECT_EQ(r.resolvedPaths.at("/old/Intro.mp4"), "/x/INTRO.MP4");

  // Clearing a located file makes it missing again and lowers the count.
  m.clear(0);
  EXPECT_FALSE(m.entries()[0].resolvedPath);
  EXPECT_FALSE(m.entries()[0].isVerified);
  EXPECT_EQ(m.apply().relocatedCount, 1);

  // Dismissing after locating files relocates nothing.
  const MissingFilesResult skipped = m.skip();
  EXPECT_EQ(skipped.relocatedCount, 0);
  EXPECT_EQ(skipped.stillMissingCount, 3);
  EXPECT_TRUE(skipped.resolvedPaths.empty());
}

TEST_F(MissingFilesModelTest, APathUsedByTwoScenesIsListedOnceAndCountedOnceWhenApplied) {
  MissingFilesModel& m = start({info("clip.mp4"), info("loop.mov"), info("clip.mp4")}, MissingFilesContext::import);
  // Three records with two distinct old paths become two entries, in the order in which each path
  // first appears.
  ASSERT_EQ(m.entries().size(), 2u);
  EXPECT_EQ(m.entries()[0].info.path, "/old/clip.mp4");
  EXPECT_EQ(m.entries()[1].info.path, "/old/loop.mov");
  pickedFiles = {"/new/clip.mp4", "/new/loop.mov"};
  qvtest::runTask(m.locateFiles());
  const MissingFilesResult r = m.apply();
  EXPECT_EQ(r.relocatedCount, 2);
  EXPECT_EQ(r.stillMissingCount, 0);
  EXPECT_EQ(r.resolvedPaths, (std::map<std::string, std::string>{{"/old/clip.mp4", "/new/clip.mp4"},
                                                                 {"/old/loop.mov", "/new/loop.mov"}}));
}

TEST_F(MissingFilesModelTest, FolderSearchTakesTheBestCandidateOfEachOpenEntryAndShowsProgress) {
  MissingFilesModel& m = start({info("a.mp4", 10, "aa"), info("b.mp4"), info("c.mp4", 5)});
  pickedFolder = std::nullopt;
  qvtest::runTask(m.searchFolder());
  EXPECT_TRUE(progressSeen.empty()) << "a cancelled folder pick searches nothing";

  pickedFolder = "/media";
  // The first hit is the weaker one on purpose: the model must trust the order of the list and not
  // look for a better match further down.
  folderHits["/media/a.mp4"] = {FileCandidate{"/media/x/a.mp4", true, false},
                                FileCandidate{"/media/a.mp4", true, true}};
  folderHits["/media/b.mp4"] = {FileCandidate{"/media/b.mp4", true, true}};
  qvtest::runTask(m.searchFolder());
  EXPECT_EQ(titles.back(), "Select folder to search for missing files");
  // One call for each of the three open entries. The fraction is the entry's index over their
  // number, so the third reads 2/3, printed as 0.666667.
  ASSERT_EQ(progressSeen.size(), 3u);
  EXPECT_EQ(progressSeen[0], "Searching for: a.mp4 @0");
  EXPECT_EQ(progressSeen[2], "Searching for: c.mp4 @0.666667");
  EXPECT_EQ(m.entries()[0].resolvedPath, std::optional<QString>("/media/x/a.mp4")) << "the first is the best";
  EXPECT_FALSE(m.entries()[0].isVerified);
  EXPECT_FALSE(m.entries()[0].hashMatches);
  EXPECT_TRUE(m.entries()[1].isVerified) << "nothing recorded counts as matching";
  EXPECT_FALSE(m.entries()[2].resolvedPath);
  EXPECT_FALSE(m.isBusy());
  EXPECT_TRUE(m.progressMessage().isEmpty());
}

TEST_F(MissingFilesModelTest, AutoLocateAsksOnlyForOpenEntriesAndAFailureLeavesTheDialogUsable) {
  reference = "/imports";
  MissingFilesModel& m = start({info("a.mp4"), info("b.mp4", 3), info("c.mp4")});
  pickedFile = "/hand/a.mp4";
  // Locating a.mp4 first leaves only b.mp4 and c.mp4 open for the automatic search.
  qvtest::runTask(m.locateSingleFile(0));

  FileResolutionResult found;
  found.resolvedPath = "/imports/b.mp4";
  found.isVerified = false;
  found.hashMatches = true;
  found.warning = "Multiple candidates";
  // Results are matched by position to the files asked for, not to the entries: the first belongs
  // to b.mp4, and the empty second leaves c.mp4 open.
  autoResults = {found, FileResolutionResult{}};
  qvtest::runTask(m.autoLocate());
  ASSERT_EQ(autoAsked.size(), 2u);
  EXPECT_EQ(autoAsked[0].filename, "b.mp4");
  EXPECT_EQ(autoReference, std::optional<QString>("/imports"));
  EXPECT_EQ(progressSeen.back(), "Searching for: c.mp4 @0.5");
  EXPECT_EQ(m.entries()[0].resolvedPath, std::optional<QString>("/hand/a.mp4")) << "a located entry is kept";
  EXPECT_EQ(m.entries()[1].resolvedPath, std::optional<QString>("/imports/b.mp4"));
  EXPECT_EQ(m.entries()[1].warning, std::optional<QString>("Multiple candidates"));
  EXPECT_FALSE(m.entries()[2].resolvedPath);
  EXPECT_FALSE(m.isBusy());

  autoFails = true;
  // The exception has to reach the caller, and the busy state and progress must be reset on that
  // way out as well.
  EXPECT_THROW(qvtest::runTask(m.autoLocate()), std::runtime_error);
  EXPECT_FALSE(m.isBusy());
  EXPECT_EQ(m.progress(), 0.0);
  EXPECT_EQ(m.locatedCount(), 2) << "entries keep what was found before the failure";
}

TEST_F(MissingFilesModelTest, ASearchThatEndsAfterTheDialogClosedUpdatesNothing) {
  start({info("a.mp4")});
  FileResolutionResult found;
  found.resolvedPath = "/late/a.mp4";
  autoResults = {found};
  autoHold = qv::OneShot<>();
  auto running = model->autoLocate();
  // Lets the search get as far as its wait, so the model is destroyed in the middle of it.
  qvtest::drainEvents();
  ASSERT_TRUE(model->isBusy());
  model.reset();
  // Read after the model is gone, so any increase can only come from the late end of the search.
  const int before = rebuilds;
  autoHold->complete();
  qvtest::waitFor([&] { return running.isReady(); }, 2000);
  EXPECT_TRUE(running.isReady());
  EXPECT_EQ(rebuilds, before);
}

// Units step by 1024: 1023 stays in bytes, 1536 / 1024 is 1.5 KB, 5242880 is 5 × 1024² and
// 2147483648 is 2 × 1024³. KB and MB show one decimal, GB two, and an unknown size gives empty
// text.
TEST(MissingFilesSizes, ReadInTheUnitThatFits) {
  EXPECT_EQ(MissingFilesModel::formatFileSize(std::nullopt), "");
  EXPECT_EQ(MissingFilesModel::formatFileSize(1023), "1023 B");
  EXPECT_EQ(MissingFilesModel::formatFileSize(1536), "1.5 KB");
  EXPECT_EQ(MissingFilesModel::formatFileSize(5242880), "5.0 MB");
  EXPECT_EQ(MissingFilesModel::formatFileSize(2147483648LL), "2.00 GB");
}

}  // namespace
