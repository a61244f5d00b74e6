// The missing files window over its model: titles and dismiss texts by context, the located box
// and the apply button's text as files are found and cleared, everything that must not be
// clicked while a search runs, the list's height limit, and the real pickers and file checks.
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "app/features/dialogs/missing_files_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "engine/one_shot.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

using namespace quorvel;

namespace {

// Builds a record with the old path "/old/" plus the name, which an open row shows as "Was:
// /old/a.mp4". A size or hash left out counts as not recorded, so any file that can be read passes
// that check.
UnresolvedFileInfo info(const std::string& name, std::optional<int64_t> size = std::nullopt,
                        std::optional<std::string> hash = std::nullopt) {
  return UnresolvedFileInfo{"/old/" + name, name, size, hash};
}

// Drives the real window by clicking its widgets, found by object name, while the ports answer
// from the members below. Tests set those members before the click that needs them.
class MissingFilesDialogTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the window goes while the catalogue and
  // the scripted disk still exist. The layout direction belongs to the whole application and would
  // carry over from a right-to-left test into the next one.
  void TearDown() override {
    if (dialog) dialog->close();
    delete dialog;
    qvtest::drainEvents();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }

  // Opens the dialog over scripted ports: the hand picker answers `pickedFile`, the disk is
  // `disk` (path → size, hash), the automatic search waits for `autoHold` when set.
  MissingFilesDialog& open(std::vector<UnresolvedFileInfo> missing,
                           MissingFilesContext context = MissingFilesContext::startup) {
    // The window has no parent and is held by a plain pointer, so the fixture has to delete it. A
    // test that opens a second one must delete the first beforehand, because the pointer is
    // overwritten here. The catalogue is reached through `l10n` at each call, so a test in another
    // language sets it before opening.
    dialog = new MissingFilesDialog(
        nullptr, [this]() -> const AppLocalizations& { return *l10n; }, context, std::move(missing), std::nullopt,
        [this](QWidget*) { return scriptedPorts(); });
    dialog->show();
    // Showing and then draining the events settles the layout, so visibility and heights can be
    // read right after open().
    qvtest::drainEvents();
    return *dialog;
  }

  MissingFilesPorts scriptedPorts() {
    MissingFilesPorts p;
    // The pick of several files and the folder pick answer as if they had been cancelled; these
    // tests locate files by hand or through the automatic search.
    p.pickFiles = [](QString, QStringList) -> QCoro::Task<QStringList> { co_return QStringList(); };
    // The closures that need the fixture only forward to member coroutines. A coroutine's frame
    // then holds the fixture itself and not the closure, which may be destroyed with the window
    // while a search is still waiting.
    p.pickFile = [this](QString, QStringList) { return answer(pickedFile); };
    p.pickFolder = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    p.fileSize = [this](QString path) { return sizeOf(path); };
    p.computeHash = [this](QString path) { return hashOf(path); };
    p.findAndVerifyFiles = [](QString, QString, std::optional<QString>,
                              std::optional<int64_t>) -> QCoro::Task<std::vector<FileCandidate>> {
      co_return std::vector<FileCandidate>();
    };
    // The list of files asked for is dropped, so `autoResults` has to be written in the order of
    // the entries that are open when the search starts.
    p.autoResolveFiles = [this](std::vector<UnresolvedFileInfo>, FileResolutionService::Progress progress,
                                std::optional<QString>) { return autoResolve(std::move(progress)); };
    return p;
  }
  QCoro::Task<std::optional<QString>> answer(std::optional<QString> path) { co_return path; }
  QCoro::Task<std::optional<int64_t>> sizeOf(QString path) {
    auto it = disk.find(path);
    co_return it == disk.end() ? std::nullopt : std::optional<int64_t>(it->second.first);
  }
  QCoro::Task<std::optional<QString>> hashOf(QString path) {
    auto it = disk.find(path);
    co_return it == disk.end() ? std::nullopt : std::optional<QString>(it->second.second);
  }
  QCoro::Task<std::vector<FileResolutionResult>> autoResolve(FileResolutionService::Progress progress) {
    // Reported before the wait, so a held search already shows its message and a quarter of the
    // bar, and nothing is reported after the window may be gone.
    progress(0.25, "Searching for: b.mp4");
    if (autoHold) {
      // The frame's own copy completes together with the member, so the test ends the wait through
      // `autoHold`.
      qv::OneShot<> hold = *autoHold;
      co_await hold;
    }
    std::vector<FileResolutionResult> results = autoResults;
    // Lives in the fixture, so a test can see the search end after the window and its model have
    // been deleted.
    autoFinished = true;
    co_return results;
  }

  // Goes through the row's own button, as a user would. The answer is set first because the click
  // starts the pick, and draining the events lets the checks finish and the row update before the
  // test reads it.
  void locateByHand(size_t row, const QString& path) {
    pickedFile = path;
    rows().at(row)->findChild<QToolButton*>("locateThisFile")->click();
    qvtest::drainEvents();
  }

  template <typename T>
  T* find(const char* name) const {
    // An unknown name fails the test and still returns null, so callers that chain a call onto the
    // result depend on the name being right.
    T* w = dialog->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  // Tests use the same index for a row and for its record in the list given to open(), so rows
  // must be created in that order.
  QList<QWidget*> rows() const { return dialog->findChildren<QWidget*>("missingFileRow"); }
  // A row's line as it reads (without the invisible marks that keep a path's direction).
  static QString rowText(QWidget* row, const char* name) {
    auto* l = row->findChild<QLabel*>(name);
    // A hidden label reads as empty text, so comparing with "" checks that the line is not shown,
    // whatever text it still holds.
    if (!l || !l->isVisible()) return QString();
    QString text = l->text();
    // These are the left-to-right and right-to-left marks, two isolate openers and the closing
    // isolate. Without them a line compares equal to plain text such as "Was: /old/a.mp4".
    for (char16_t mark : {u'\u200E', u'\u200F', u'\u2066', u'\u2068', u'\u2069'}) text.remove(QChar(mark));
    return text;
  }
  // The first and last pixel columns of `label` where its text is drawn (any colour other than
  // the one most of the label shows).
  static std::pair<int, int> inkColumns(QLabel* label) {
    const QImage image = label->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    // The commonest colour is taken as the background, which holds as long as the text covers
    // fewer pixels than the empty part of the label.
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // The starting values are crossed on purpose: a blank label keeps left at its width and right
    // at -1, so the caller's check that left is less than right fails instead of passing on
    // nothing.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != ground) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    // In device-independent pixels, as the label's width is.
    const qreal ratio = image.devicePixelRatio();
    // With a ratio of 2, image column 150 becomes 75, which can be compared with the label's
    // width.
    return {int(left / ratio), int(right / ratio)};
  }
  // Reads the state from a property of the icon, "missing", "doubtful" or "verified", so the tests
  // do not depend on how the icon is drawn.
  static QString status(QWidget* row) { return row->findChild<QLabel*>("statusIcon")->property("status").toString(); }

  // Has to stay above `l10n`, whose initializer takes its pointer from here; members are
  // initialized in the order of declaration.
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  // The catalogue the dialog is opened with.
  const AppLocalizations* l10n = en.get();
  MissingFilesDialog* dialog = nullptr;
  std::map<QString, std::pair<int64_t, QString>> disk;
  std::optional<QString> pickedFile;
  std::vector<FileResolutionResult> autoResults;
  // When empty, the automatic search ends without waiting; with a value it stays busy until the
  // test completes it.
  std::optional<qv::OneShot<>> autoHold;
  bool autoFinished = false;
};

TEST_F(MissingFilesDialogTest, TitleDescriptionAndDismissTextFollowTheCountAndTheContext) {
  struct Case {
    int files;
    MissingFilesContext context;
    const char* title;
    const char* descriptionStart;
    const char* dismiss;
  };
  const Case cases[] = {
      {1, MissingFilesContext::startup, "1 file could not be found", "Some content files have been moved", "Skip"},
      {3, MissingFilesContext::import, "3 files could not be found", "Some content files from the imported",
       "Import Anyway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<UnresolvedFileInfo> missing;
    for (int i = 0; i < c.files; ++i) missing.push_back(info("f" + std::to_string(i) + ".mp4"));
    // Each case needs its own window, since the title, the description and the dismiss text are
    // checked for one count and one context at a time.
    open(missing, c.context);
    EXPECT_EQ(text("missingFilesTitle"), c.title);
    EXPECT_TRUE(text("missingFilesDescription").startsWith(c.descriptionStart));
    EXPECT_EQ(find<QPushButton>("dismissButton")->text(), c.dismiss);
    EXPECT_EQ(dialog->width(), 600);
    EXPECT_EQ(rows().size(), c.files);
    EXPECT_FALSE(find<QWidget>("locatedBox")->isVisible()) << "nothing located yet";
    EXPECT_FALSE(find<QPushButton>("applyButton")->isVisible());
    EXPECT_FALSE(find<QWidget>("missingFilesBusy")->isVisible());

    // Dismissing relocates nothing, even with a file located.
    disk = {{"/new/f0.mp4", {1, "aa"}}};
    locateByHand(0, "/new/f0.mp4");
    find<QPushButton>("dismissButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(dialog->result());
    EXPECT_TRUE(dialog->result()->resolvedPaths.empty());
    // In the case of three files one has just been located, yet all three are reported missing:
    // dismissing throws the located path away.
    EXPECT_EQ(dialog->result()->stillMissingCount, c.files);
    // The result is read before this point because it goes with the window. Clearing the pointer
    // keeps TearDown from deleting the window twice.
    delete dialog;
    dialog = nullptr;
  }
}

TEST_F(MissingFilesDialogTest, RowsTheLocatedBoxAndApplyFollowWhatIsFoundAndCleared) {
  // Each file ends differently: a.mp4 matches in size and, ignoring case, in hash; b.mp4 has 1000
  // bytes against 1536 recorded; c.mp4 has the right size but another hash.
  disk = {{"/new/a.mp4", {1536, "aaaa"}}, {"/new/b.mp4", {1000, "ffff"}}, {"/new/c.mp4", {2048, "0000"}}};
  open({info("a.mp4", 1536, "AAAA"), info("b.mp4", 1536, "bbbb"), info("c.mp4", 2048, "cccc")});
  // The pointer is used again after locating and clearing, so a row has to be updated in place and
  // not rebuilt.
  QWidget* a = rows().at(0);
  EXPECT_EQ(status(a), "missing");
  EXPECT_EQ(rowText(a, "filePath"), "Was: /old/a.mp4");
  EXPECT_EQ(rowText(a, "fileSize"), "Size: 1.5 KB");
  EXPECT_TRUE(a->findChild<QToolButton*>("locateThisFile")->isVisible());
  EXPECT_EQ(a->findChild<QToolButton*>("locateThisFile")->toolTip(), "Locate this file");
  EXPECT_FALSE(a->findChild<QToolButton*>("clearFile")->isVisible());

  locateByHand(0, "/new/a.mp4");
  EXPECT_EQ(status(a), "verified");
  EXPECT_EQ(rowText(a, "filePath"), "/new/a.mp4");
  EXPECT_EQ(rowText(a, "doubtLine"), "") << "a verified file has no doubt line";
  // The recorded size is shown only while the file is missing.
  EXPECT_EQ(rowText(a, "fileSize"), "");
  EXPECT_FALSE(a->findChild<QToolButton*>("locateThisFile")->isVisible());
  EXPECT_TRUE(a->findChild<QToolButton*>("clearFile")->isVisible());
  EXPECT_TRUE(find<QWidget>("locatedBox")->isVisible());
  EXPECT_EQ(text("locatedStatus"), "1 of 3 file(s) located. 2 still missing.");
  EXPECT_EQ(find<QPushButton>("applyButton")->text(), "Apply (1)");

  // Found with doubts: the outlined orange check and the line that says why.
  locateByHand(1, "/new/b.mp4");
  EXPECT_EQ(status(rows().at(1)), "doubtful");
  // The hash of b.mp4 differs as well, but a wrong size settles the matter first, so the line
  // names the size.
  EXPECT_EQ(rowText(rows().at(1), "doubtLine"), "Size differs from original");
  locateByHand(2, "/new/c.mp4");
  EXPECT_EQ(status(rows().at(2)), "doubtful");
  EXPECT_EQ(rowText(rows().at(2), "doubtLine"), "Content differs from original");
  // The button counts files that have a path, not verified ones: with three of three located it
  // says "Apply All", although two are doubtful.
  EXPECT_EQ(find<QPushButton>("applyButton")->text(), "Apply All");

  // Clearing makes the row missing again and lowers the count.
  a->findChild<QToolButton*>("clearFile")->click();
  qvtest::drainEvents();
  EXPECT_EQ(status(a), "missing");
  EXPECT_EQ(rowText(a, "filePath"), "Was: /old/a.mp4");
  EXPECT_TRUE(a->findChild<QToolButton*>("locateThisFile")->isVisible());
  // Clearing a.mp4 leaves the two doubtful files, so 3 - 2 = 1 is still missing and the button
  // goes back to showing a number.
  EXPECT_EQ(text("locatedStatus"), "2 of 3 file(s) located. 1 still missing.");
  EXPECT_EQ(find<QPushButton>("applyButton")->text(), "Apply (2)");

  // Apply relocates what has a path, verified or not.
  find<QPushButton>("applyButton")->click();
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(dialog->result());
  EXPECT_EQ(dialog->result()->relocatedCount, 2);
  EXPECT_EQ(dialog->result()->stillMissingCount, 1);
  EXPECT_EQ(dialog->result()->resolvedPaths,
            (std::map<std::string, std::string>{{"/old/b.mp4", "/new/b.mp4"}, {"/old/c.mp4", "/new/c.mp4"}}));
}

// In a right-to-left language a path keeps its reading order, in the "Was: ..." line of a
// missing file and as the path of a located one: its leading "/" does not jump to its end.
TEST_F(MissingFilesDialogTest, PathsReadLeftToRightInARightToLeftWindow) {
  const auto ar = lookupAppLocalizations(L10nLocale("ar"));
  // Catalogue and direction are both set before open(), so the window is built in Arabic and laid
  // out from right to left from the start.
  l10n = ar.get();
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the program's scope sets it for Arabic
  disk = {{"/media/show/b.mp4", {1000, "bbbb"}}};
  open({info("a.mp4", 1000, "aaaa"), info("b.mp4", 1000, "bbbb")});
  ASSERT_TRUE(dialog->isRightToLeft());
  locateByHand(1, "/media/show/b.mp4");
  // Covers both forms of the line: row 0 has its path inside a translated sentence, row 1 shows
  // the located path by itself.
  const std::pair<QWidget*, QString> lines[] = {{rows().at(0), "/old/a.mp4"}, {rows().at(1), "/media/show/b.mp4"}};
  for (const auto& [row, path] : lines) {
    auto* label = row->findChild<QLabel*>("filePath");
    ASSERT_TRUE(label && label->isVisible());
    // The order can only be judged when the whole path is in the label, so a shortened one stops
    // the test here.
    ASSERT_TRUE(label->text().contains(path)) << label->text().toStdString() << ": shown whole";
    EXPECT_TRUE(qvtest::readsLeftToRight(label->text(), path, label->font(), label->layoutDirection()))
        << label->text().toStdString();
  }
  // Compared with the catalogue's own sentence once the invisible marks are stripped, so the marks
  // must be the only thing added to it.
  EXPECT_EQ(rowText(rows().at(0), "filePath"), ar->dialog_previousPath("/old/a.mp4"));
}

// A file's name (in Latin letters) starts at the leading edge of its row, as the rest of a
// right-to-left window does: at the right, beside the status icon, not at the far left.
TEST_F(MissingFilesDialogTest, FileNamesStartAtTheRightOfARightToLeftRow) {
  const auto ar = lookupAppLocalizations(L10nLocale("ar"));
  l10n = ar.get();
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  disk = {{"/media/show/b.mp4", {1000, "bbbb"}}};
  open({info("a.mp4", 1000, "aaaa"), info("b.mp4", 1000, "bbbb")});
  locateByHand(1, "/media/show/b.mp4");
  for (QWidget* row : rows()) {
    for (const char* name : {"fileName", "filePath"}) {
      auto* label = row->findChild<QLabel*>(name);
      ASSERT_TRUE(label && label->isVisible()) << name;
      // Measured on the drawn pixels, because the label's text says nothing about the side on
      // which it is painted.
      const auto [left, right] = inkColumns(label);
      ASSERT_LT(left, right) << name << ": something is drawn";
      // The text has to lie wholly in the right half and end within 12 pixels of the edge: in a
      // label 400 wide, left must be above 200 and right above 388. This needs names and paths
      // short enough to fit in half the label.
      EXPECT_GT(left, label->width() / 2) << name << ": " << rowText(row, name).toStdString();
      EXPECT_GT(right, label->width() - 12) << name << ": " << rowText(row, name).toStdString();
    }
  }
}

TEST_F(MissingFilesDialogTest, WhileASearchRunsNothingStartsAnotherAndItsProgressShows) {
  disk = {{"/new/a.mp4", {1, "aa"}}};
  open({info("a.mp4"), info("b.mp4"), info("c.mp4")});
  // One file is located beforehand so that the apply button and a clear button are on show while
  // the search runs.
  locateByHand(0, "/new/a.mp4");
  FileResolutionResult found;
  found.resolvedPath = "/auto/b.mp4";
  found.isVerified = false;
  found.warning = "Found \"b.mp4\" but hash does not match. The file may have been modified.";
  // Only b.mp4 and c.mp4 are open, so the first result is for b.mp4 and the empty one leaves c.mp4
  // missing.
  autoResults = {found, FileResolutionResult{}};
  autoHold = qv::OneShot<>();
  find<QPushButton>("autoLocateButton")->click();
  qvtest::drainEvents();

  ASSERT_TRUE(dialog->model().isBusy());
  // Dismiss and apply are blocked along with the three ways to search, so no button can end the
  // dialog with a result in the middle of a search.
  for (const char* b : {"autoLocateButton", "searchFolderButton", "locateFilesButton", "dismissButton", "applyButton"})
    EXPECT_FALSE(find<QPushButton>(b)->isEnabled()) << b;
  EXPECT_TRUE(find<QWidget>("missingFilesBusy")->isVisible());
  EXPECT_EQ(text("progressMessage"), "Searching for: b.mp4");
  // The search reported 0.25, which the bar shows as 250, in thousandths.
  EXPECT_EQ(find<QProgressBar>("progressBar")->value(), 250);
  EXPECT_TRUE(rows().at(0)->findChild<QToolButton*>("clearFile")->isVisible()) << "clear stays while busy";
  EXPECT_FALSE(rows().at(1)->findChild<QToolButton*>("locateThisFile")->isVisible());

  autoHold->complete();
  // The search resumes through the event loop, so the test waits for the model to stop being busy
  // before it looks at the widgets.
  qvtest::waitFor([&] { return !dialog->model().isBusy(); }, 2000);
  for (const char* b : {"autoLocateButton", "searchFolderButton", "locateFilesButton", "dismissButton", "applyButton"})
    EXPECT_TRUE(find<QPushButton>(b)->isEnabled()) << b;
  EXPECT_FALSE(find<QWidget>("missingFilesBusy")->isVisible());
  EXPECT_EQ(status(rows().at(1)), "doubtful");
  EXPECT_EQ(rowText(rows().at(1), "doubtLine"), *found.warning) << "the search's own warning is the doubt line";
  EXPECT_TRUE(rows().at(2)->findChild<QToolButton*>("locateThisFile")->isVisible());
  // The file located by hand and the one found by the search count alike: 1 + 1 = 2 of 3.
  EXPECT_EQ(find<QPushButton>("applyButton")->text(), "Apply (2)");
}

TEST_F(MissingFilesDialogTest, EscapeDuringASearchClosesWithoutAResultAndTheSearchEndsOnItsOwn) {
  open({info("a.mp4"), info("b.mp4")});
  FileResolutionResult found;
  found.resolvedPath = "/auto/b.mp4";
  autoResults = {found, found};
  autoHold = qv::OneShot<>();
  find<QPushButton>("autoLocateButton")->click();
  qvtest::drainEvents();
  ASSERT_TRUE(dialog->model().isBusy());

  // The buttons are disabled during a search, but Escape still closes the window.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  // No result at all is different from dismissing, which gives a result with nothing relocated, so
  // a caller has to check for a value before reading it.
  EXPECT_FALSE(dialog->result()) << "closed without one of its buttons";
  // Deleted while the search is still waiting, so that its end finds neither the window nor the
  // model.
  delete dialog;
  dialog = nullptr;
  // The search finishes after the window and its model are gone (the sanitizer build checks
  // that nothing of them is touched).
  autoHold->complete();
  EXPECT_TRUE(qvtest::waitFor([&] { return autoFinished; }, 2000));
}

TEST_F(MissingFilesDialogTest, TheListStopsGrowingAt300PixelsAndScrolls) {
  open({info("one.mp4")});
  // The height is kept in a variable because the window is deleted before the second one opens.
  const int oneRow = find<QScrollArea>("missingFilesList")->height();
  EXPECT_LT(oneRow, 300) << "a short list takes only its rows' height";
  delete dialog;
  dialog = nullptr;

  std::vector<UnresolvedFileInfo> many;
  for (int i = 0; i < 30; ++i) many.push_back(info("clip" + std::to_string(i) + ".mp4", 1000));
  open(many);
  auto* list = find<QScrollArea>("missingFilesList");
  // Thirty rows need more than the limit, so the list must stand at exactly 300 and leave the rest
  // to its scroll bar.
  EXPECT_EQ(list->height(), 300);
  // A maximum above zero means that the rows are taller than the visible part, so there is
  // something to scroll to.
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  EXPECT_LE(dialog->height(), 700) << "the dialog does not grow with the list";
}

// The real pickers (Qt's own file dialog over the dialog) and the real file checks.
class MissingFilesDialogRealPortsTest : public qvtest::UserDirTest {};

// Takes the whole path without scripted answers: files written to disk, a pick in the file dialog,
// then the size and hash checks on the real bytes.
TEST_F(MissingFilesDialogRealPortsTest, FilesPickedInTheFileDialogAreCheckedByTheirContent) {
  const QString folder = root() + "/moved";
  ASSERT_TRUE(QDir().mkpath(folder));
  // The file closes when the lambda returns, which flushes the bytes before the dialog reads them.
  // A failed ASSERT inside leaves only the lambda, not the test.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const QByteArray content("the original clip");
  write("clip.mp4", content);
  write("other.mp4", QByteArray("another clip, same name elsewhere"));
  // The record carries the true values of clip.mp4, its 17 bytes and the hex SHA-256 of its
  // content, so the picked file can only be verified if both are computed the same way.
  const std::string hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));

  // Declared after the catalogue, so the window is destroyed first and its getter never outlives
  // what it points to.
  MissingFilesDialog dialog(
      nullptr, [&]() -> const AppLocalizations& { return *en; }, MissingFilesContext::startup,
      {UnresolvedFileInfo{"/gone/clip.mp4", "clip.mp4", int64_t(content.size()), hash},
       UnresolvedFileInfo{"/gone/loop.mov", "loop.mov", std::nullopt, std::nullopt}},
      std::nullopt, fileServicePorts);
  dialog.show();
  qvtest::drainEvents();

  dialog.findChild<QPushButton*>("locateFilesButton")->click();
  QFileDialog* picker = nullptr;
  // Waits for the picker to be both created and visible, since it need not exist yet when click()
  // returns.
  ASSERT_TRUE(qvtest::waitFor([&] { return (picker = dialog.findChild<QFileDialog*>()) && picker->isVisible(); }))
      << "the picker opens over the missing files dialog";
  EXPECT_EQ(picker->windowTitle(), "Select missing files");
  EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_TRUE(picker->nameFilters().join(' ').contains("*.mp4"));
  // The dialog is busy from the moment the picker opens, not only once the files are being
  // checked.
  EXPECT_TRUE(dialog.model().isBusy());
  picker->setDirectory(folder);
  // Several names are passed as one quoted list, the form the file name field takes for more than
  // one file. The directory is set first so that the bare names are found in it.
  picker->selectFile("\"clip.mp4\" \"other.mp4\"");
  static_cast<QDialog*>(picker)->accept();  // public in QDialog; runs the file dialog's own check

  // The checks read real files after the picker closes, so the entries are final only once the
  // model is no longer busy.
  ASSERT_TRUE(qvtest::waitFor([&] { return !dialog.model().isBusy(); }));
  const MissingFileEntry& clip = dialog.model().entries()[0];
  EXPECT_EQ(clip.resolvedPath, std::optional<QString>(folder + "/clip.mp4"));
  EXPECT_TRUE(clip.isVerified) << "same size and SHA-256 as recorded";
  EXPECT_FALSE(dialog.model().entries()[1].resolvedPath) << "other.mp4 matches no missing file";
  // One of two files is located, so the button shows the count and not "Apply All".
  EXPECT_EQ(dialog.findChild<QPushButton*>("applyButton")->text(), "Apply (1)");
}

}  // namespace
