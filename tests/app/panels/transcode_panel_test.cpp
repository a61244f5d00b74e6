// The transcode panel over the real transcoding queue (an in-memory store, nothing started): the
// preset for new files, drops, per-job presets, the output folder and what each job's row offers.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/features/composer/widgets/transcode_panel.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Runs a TranscodePanel over the shared TranscodeService and PreferencesService, with the queue's
// store, the pickers and the reveal action replaced by lambdas on fixture members. Jobs come in
// through restore(), which fills the store before the panel opens, or through drops, the picker
// and svc.addFiles(). Changes return through the queue's stream, so tests wait with waitForJobs()
// or a condition before reading the model or its rows. The rule for accepted names and the
// percentage text are checked without a panel.
class TranscodePanelTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    svc.resetForTests();
    // The store is just `saved`: what the queue writes lands there, and what restore() puts there
    // is what it reads. It is set after the reset, so it belongs to the queue of this test.
    svc.setStore({[this] { return saved; }, [this](const std::optional<QString>& v) { saved = v; }});
    LocalizationScope::install(&host, L10nLocale::parse("en"));
    QDir().mkpath(root() + "/in");
  }
  void TearDown() override {
    // The panel works on both services, so it goes before either is reset; left to `host`, it
    // would outlive this function. The preferences are flushed before their own reset and before
    // the base class tears down.
    delete panel;
    svc.resetForTests();
    PreferencesService::instance().flush();
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  TranscodePanelPorts ports() {
    TranscodePanelPorts p;
    // A lambda that is a coroutine keeps its captures in the lambda object and not in the
    // coroutine, so the stored function has to outlive the tasks it starts.
    p.pickFiles = [this](QString, QStringList extensions) -> QCoro::Task<QStringList> {
      askedExtensions = extensions;
      co_return QStringList(pickedFiles);  // a copy: the task's return takes what it is given
    };
    p.pickFolder = [this](QString title) -> QCoro::Task<std::optional<QString>> {
      // Appends instead of overwriting, so a test can see how often the dialog was asked as well
      // as with which title.
      folderTitles << title;
      co_return std::optional<QString>(pickedFolder);
    };
    p.revealFile = [this](const QString& path) { revealed << path; };
    return p;
  }
  // Replaces the current panel, which is also how a test plays a restart. References and rows
  // taken from the earlier panel are invalid afterwards; go through `panel` instead.
  TranscodePanel& open() {
    delete panel;
    panel = new TranscodePanel(svc, PreferencesService::instance(), ports(), &host);
    panel->resize(320, 600);
    return *panel;
  }
  TranscodePanelModel& model() { return panel->model(); }
  // Waits until the panel mirrors `n` jobs (the queue's events come through its stream).
  bool waitForJobs(size_t n) {
    return qvtest::waitFor([&]() { return model().jobs().size() == n && panel->rows().size() == n; });
  }
  // Creates a real one-byte file, because drops are tested with paths that exist on disk. The
  // folder "in" comes from SetUp().
  QString file(const QString& name) {
    const QString path = root() + "/in/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
  }
  // Plays a whole drag: enter, then drop. The panel must show itself as a target after the enter
  // even when no path is a video, as the type is sorted out later. Both events are delivered at
  // once and only point to `mime`, so a local object is enough.
  void drop(const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(model().isDragging());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &dropped);
  }
  // Restores a queue with jobs in the given states, as the store would hold it.
  void restore(const std::vector<TranscodeJob>& jobs) {
    QStringList objects;
    for (const TranscodeJob& j : jobs) objects << j.toJsonText();
    saved = "[" + objects.join(',') + "]";
  }

  QWidget host;
  TranscodeService& svc = TranscodeService::instance();
  std::optional<QString> saved;
  TranscodePanel* panel = nullptr;
  QStringList pickedFiles;
  std::optional<QString> pickedFolder;
  QStringList askedExtensions, folderTitles, revealed;
};

// `preset` is an index into transcodePresets() and must be within its range. Only a completed job
// gets an output path and only a failed one an error text, which is what their rows have to show.
TranscodeJob job(const QString& path, int preset, TranscodeJobStatus status) {
  TranscodeJob j;
  j.inputPath = path;
  j.preset = transcodePresets()[size_t(preset)];
  j.status = status;
  if (status == TranscodeJobStatus::completed) j.outputPath = path + ".out.mp4";
  if (status == TranscodeJobStatus::failed) j.errorMessage = "FFmpeg exited with code 1";
  return j;
}

}  // namespace

TEST(TranscodePanelRules, AcceptedFilesAndPercentages) {
  // None of these paths needs to exist: the name alone decides. Case does not matter, only the
  // last extension counts ("j.mp4.txt" is refused), and "mp4" without a dot is a name and not an
  // extension.
  const std::pair<const char*, bool> paths[] = {
      {"/v/a.mp4", true},  {"/v/B.MOV", true}, {"/v/c.mkv", true},      {"/v/d.webm", true},
      {"/v/e.m4v", true},  {"/v/f.wmv", true}, {"/v/g.FLV", true},      {"/v/h.avi", true},
      {"/v/i.png", false}, {"/v/mp4", false},  {"/v/j.mp4.txt", false}, {"/v/folder", false},
  };
  for (const auto& [p, ok] : paths) EXPECT_EQ(isTranscodableVideo(p), ok) << p;
  // Cut down and not rounded, so 0.999 gives 99% and 100% appears only when the job is really
  // done.
  const std::pair<double, const char*> percents[] = {{0.0, "0%"}, {0.5, "50%"}, {0.999, "99%"}, {1.0, "100%"}};
  for (const auto& [progress, text] : percents) EXPECT_EQ(transcodePercentText(progress), text) << progress;
}

TEST_F(TranscodePanelTest, NewFilesTakeTheStoredPresetOrTheFirst) {
  LocalPreferences local(PreferencesService::instance());
  // The number is the expected index in transcodePresets(). A stored name that matches no preset
  // falls back to the first one, as does having none stored.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 0}, {"No Such Preset", 0}, {"ProRes LT", 2}, {"DNxHR HQ", 1}};
  for (const auto& [stored, expected] : cases) {
    local.setTranscodePresetName(stored);
    // The preference is written first, because a panel picks up its preset when it is created.
    open();
    ASSERT_TRUE(model().selectedPreset());
    EXPECT_EQ(model().selectedPreset()->name, transcodePresets()[size_t(expected)].name)
        << (stored ? *stored : std::string("(none)"));
  }
}

TEST_F(TranscodePanelTest, DropsAddOnlyVideosAndThePickerAddsWhatItReturns) {
  TranscodePanel& p = open();
  EXPECT_EQ(p.emptyText()->text(), "Drop video files here\nor click + to add");

  // Only other files: nothing is added and no highlight stays.
  drop({file("notes.txt"), file("still.png")});
  EXPECT_FALSE(model().isDragging());
  // Gives a wrongly added job the time to arrive before the queue is found empty.
  qvtest::drainEvents();
  EXPECT_TRUE(svc.jobs().empty());

  // A folder named like a video: its name would pass, so this checks that a drop also looks at
  // what the path is.
  QDir().mkpath(root() + "/in/folder.mp4");
  const QString a = file("a.mp4"), b = file("B.MOV");
  // Four paths give two jobs, in the order in which they were dropped.
  drop({a, file("readme.txt"), root() + "/in/folder.mp4", b});
  ASSERT_TRUE(waitForJobs(2));
  EXPECT_EQ(model().jobs()[0].inputPath, a);
  EXPECT_EQ(model().jobs()[1].inputPath, b);
  EXPECT_EQ(model().jobs()[0].preset.name, transcodePresets()[0].name);

  pickedFiles = {file("c.mkv"), file("d.webm")};
  p.addButton()->click();
  ASSERT_TRUE(waitForJobs(4));
  EXPECT_EQ(askedExtensions, (QStringList{"mp4", "mov", "avi", "mkv", "webm", "m4v", "wmv", "flv"}));
  // Two jobs from the drop and two from the picker, so index 3 is the second picked file.
  EXPECT_EQ(model().jobs()[3].inputPath, pickedFiles[1]);
  pickedFiles.clear();
  p.addButton()->click();
  qvtest::drainEvents();
  EXPECT_EQ(svc.jobs().size(), 4u) << "a cancelled picker adds nothing";
}

TEST_F(TranscodePanelTest, AJobsPresetChangesThatJobAndTheNextFiles) {
  open();
  svc.addFiles({file("a.mp4"), file("b.mp4")}, transcodePresets()[0]);
  ASSERT_TRUE(waitForJobs(2));
  // Index 1 is the second job. The choice is also stored as the preset for new files, which the
  // drop below relies on.
  model().choosePreset(1, transcodePresets()[2]);
  ASSERT_TRUE(qvtest::waitFor([&]() { return model().jobs()[1].preset.name == "ProRes LT"; }));
  EXPECT_EQ(model().jobs()[0].preset.name, transcodePresets()[0].name) << "the other job keeps its preset";
  EXPECT_EQ(LocalPreferences(PreferencesService::instance()).transcodePresetName(),
            std::optional<std::string>("ProRes LT"));
  drop({file("c.mp4")});
  ASSERT_TRUE(waitForJobs(3));
  EXPECT_EQ(model().jobs()[2].preset.name, "ProRes LT");
  EXPECT_EQ(panel->rows()[1]->presetSelector()->text(), QString::fromUtf8("ProRes LT \u25BE"));
}

TEST_F(TranscodePanelTest, TheOutputFolderIsKeptUntilReset) {
  TranscodePanel& p = open();
  EXPECT_EQ(p.folderText()->text(), "Same as source");
  EXPECT_TRUE(p.resetFolderButton()->isHidden());

  p.folderButton()->click();
  qvtest::drainEvents();
  EXPECT_EQ(folderTitles, QStringList{"Select output folder"});
  EXPECT_TRUE(model().useSourceFolder()) << "a cancelled picker changes nothing";

  pickedFolder = root() + "/renders";
  p.folderButton()->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !model().useSourceFolder(); }));
  // Only the last part of the path is shown; the model keeps the whole path.
  EXPECT_EQ(p.folderText()->text(), "renders");
  EXPECT_FALSE(p.resetFolderButton()->isHidden());

  // Hidden and shown again, or after a restart, the panel reads the stored folder.
  open();
  EXPECT_EQ(model().outputFolder(), std::optional<QString>(root() + "/renders"));
  EXPECT_EQ(panel->folderText()->text(), "renders");
  panel->resetFolderButton()->click();
  EXPECT_TRUE(model().useSourceFolder());
  // Resetting removes the stored value; it does not store an empty path.
  EXPECT_EQ(LocalPreferences(PreferencesService::instance()).transcodeOutputFolder(), std::nullopt);
  EXPECT_EQ(panel->folderText()->text(), "Same as source");
}

// Each state's row offers its own controls; the header follows the queue.
TEST_F(TranscodePanelTest, RowsAndHeaderFollowEachJobsState) {
  const QString a = file("a.mp4"), b = file("b.mp4"), c = file("c.mp4"), d = file("d.mp4");
  restore({job(a, 0, TranscodeJobStatus::pending), job(b, 1, TranscodeJobStatus::completed),
           job(c, 2, TranscodeJobStatus::failed), job(d, 0, TranscodeJobStatus::cancelled)});
  TranscodePanel& p = open();
  ASSERT_EQ(p.rows().size(), 4u);
  EXPECT_EQ(model().header(), (TranscodeHeader{true, false, true, true, true}));
  EXPECT_TRUE(p.cancelButton()->isHidden());
  EXPECT_TRUE(p.startButton()->isEnabled());

  struct Expect {
    bool audio, reveal, remove, preset, error;
  };
  // One row per job in the order given to restore(): pending, completed, failed, cancelled.
  const Expect expected[] = {{true, false, true, true, false},
                             {false, true, true, false, false},
                             {false, false, true, false, true},
                             {false, false, true, false, false}};
  for (size_t i = 0; i < 4; ++i) {
    TranscodeJobRow* r = p.rows()[i];
    // Buttons that a state does not offer are absent, so control() gives nullptr for them. The
    // preset selector and the error text exist in each row and are only hidden.
    EXPECT_EQ(r->control("jobAudio") != nullptr, expected[i].audio) << i;
    EXPECT_EQ(r->control("jobReveal") != nullptr, expected[i].reveal) << i;
    EXPECT_EQ(r->control("jobRemove") != nullptr, expected[i].remove) << i;
    EXPECT_EQ(r->control("jobStop") != nullptr, false) << i;
    EXPECT_EQ(!r->presetSelector()->isHidden(), expected[i].preset) << i;
    EXPECT_EQ(!r->errorText()->isHidden(), expected[i].error) << i;
  }
  EXPECT_EQ(p.rows()[2]->errorText()->text(), "FFmpeg exited with code 1");
  EXPECT_EQ(p.rows()[0]->control("jobAudio")->toolTip(), "Audio included");

  p.rows()[0]->control("jobAudio")->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !model().jobs()[0].includeAudio; }));
  EXPECT_EQ(p.rows()[0]->control("jobAudio")->toolTip(), "Audio stripped");

  p.rows()[1]->control("jobReveal")->click();
  EXPECT_EQ(revealed, QStringList{b + ".out.mp4"});

  // Finished covers completed, failed and cancelled jobs, so of the four only the pending one is
  // left.
  p.clearFinishedButton()->click();
  ASSERT_TRUE(waitForJobs(1));
  EXPECT_EQ(model().jobs()[0].inputPath, a);
  EXPECT_TRUE(p.clearFinishedButton()->isHidden());
  p.clearAllButton()->click();
  ASSERT_TRUE(waitForJobs(0));
  EXPECT_FALSE(p.startButton()->isEnabled());
  EXPECT_TRUE(p.clearAllButton()->isHidden());
}
