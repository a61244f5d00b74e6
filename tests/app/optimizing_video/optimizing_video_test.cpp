// Preparing looping videos before Go Live, on virtual time: the decision sequence (nothing to do,
// disk space ok / low / insufficient, the window gone), the progress dialog's texts from the
// service's reports, the elapsed ticker and the estimate, Cancel and Escape, fallbacks; and the
// real dialogs (offscreen) driven by clicks and keys.
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <map>

#include "app/core/utils/detached_task.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/optimizing_video_dialog.h"
#include "app/features/dialogs/optimizing_video_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Works like the service: looks at the cancel signal before each video, spends the video's time
// on it, reports after it (fraction by bytes); videos listed in `failing` fall back.
struct FakeLoopService {
  // The clock is held by reference and must outlive the fake. Work is spent as virtual time, so
  // generation moves on only when a test advances that clock.
  explicit FakeLoopService(qv::Clock& c) : clock(c) {}
  qv::Clock& clock;
  // Give each path of a batch an entry before starting: the lookup in generate would otherwise
  // insert one with zero bytes and zero time.
  std::map<QString, std::pair<int64_t, int64_t>> videos;  // path → (bytes, ms of work)
  QStringList failing;
  bool allCached = false;
  DiskSpaceResult space = DiskSpaceResult::ok(0, 0);
  std::vector<std::string> calls;
  // One entry per call, so a test can tell a single call with several paths from several calls.
  std::vector<QStringList> logged;
  // Kept so a test can see whether the model raised the signal it handed over.
  std::shared_ptr<CancelSignal> cancel;
  bool generationEnded = false;

  // The ports capture this object, so it has to outlive them and each generation still running.
  LoopPreparationPorts ports() {
    LoopPreparationPorts p;
    // This lambda is itself a coroutine and reads its capture through the closure. It never
    // suspends, so it is finished before the call returns and cannot outlast the closure.
    p.areAllVideosCached = [this](LoopBatch) -> QCoro::Task<bool> {
      calls.push_back("areAllVideosCached");
      const bool cached = allCached;
      co_return cached;
    };
    p.checkDiskSpace = [this](LoopBatch batch) { return checkDiskSpace(std::move(batch)); };
    // A plain lambda that hands over to a member coroutine. The suspended work then depends on
    // this object and its own arguments, not on the lambda, which may be gone by then.
    p.generateExtendedLoops = [this](LoopBatch batch, std::function<void(const LoopGenerationProgress&)> onProgress,
                                     std::shared_ptr<CancelSignal> signal) {
      return generate(std::move(batch), std::move(onProgress), std::move(signal));
    };
    p.logFallbacks = [this](const QStringList& paths) { logged.push_back(paths); };
    return p;
  }

  QCoro::Task<DiskSpaceResult> checkDiskSpace(LoopBatch) {
    calls.push_back("checkDiskSpace");
    DiskSpaceResult r = space;
    co_return r;
  }

  // The arguments are taken by value so that they live in the coroutine's frame across the delays.
  // A reference could dangle once the caller has returned.
  QCoro::Task<LoopGenerationResult> generate(LoopBatch batch, std::function<void(const LoopGenerationProgress&)> report,
                                             std::shared_ptr<CancelSignal> signal) {
    calls.push_back("generateExtendedLoops");
    cancel = signal;
    int64_t totalBytes = 0;
    // The total is summed before the loop so that each fraction has the same divisor: with 400,
    // 300 and 300 bytes the reports say 0.4, 0.7 and 1.0.
    for (const auto& [path, audio] : batch) totalBytes += videos[path].first;
    LoopGenerationResult result;
    int64_t doneBytes = 0;
    int done = 0;
    for (const auto& [path, audio] : batch) {
      // A signal raised in the middle of a video takes effect only here. Raised at 50 s while b
      // runs from 40 s to 70 s, it lets b finish and report, and c is not started.
      if (signal && signal->isRaised()) {
        result.cancelled = true;
        break;
      }
      co_await qv::delay(clock, videos[path].second);
      doneBytes += videos[path].first;
      ++done;
      // A failed video still counts as done and its bytes still count, so the progress reaches the
      // end with fallbacks in the batch.
      if (failing.contains(path)) {
        ++result.failedCount;
        result.failedPaths << path;
      }
      LoopGenerationProgress p{done, static_cast<int>(batch.size()),
                               static_cast<double>(doneBytes) / static_cast<double>(totalBytes), path};
      if (report) report(p);
    }
    // Set on both ways out of the loop, so it tells that the service has stopped but not whether
    // it was cancelled.
    generationEnded = true;
    co_return result;
  }
};

// Turns a one-shot result into the task type the port must return. The handle is taken by value so
// that the waiting coroutine keeps its own.
QCoro::Task<LoopGenerationResult> awaitResult(qv::OneShot<LoopGenerationResult> done) {
  LoopGenerationResult r = co_await done;
  co_return r;
}

// The target is written only after the task has ended, so an unset answer means still pending. The
// pointed-to variable must outlive the task.
QCoro::Task<void> keepAnswer(QCoro::Task<bool> task, std::optional<bool>* answer) {
  const bool value = co_await std::move(task);
  *answer = value;
}

// Runs the whole preparation against the fake service and scripted views. start() launches it
// detached, the clock moves the work along, and tests read the outcome from shown, model, dialogs
// and answer.
class OptimizingVideoTest : public qvtest::UserDirTest {
 protected:
  void TearDown() override {
    // These are non-owning pointers, so clearing them deletes no dialog. Pending events are then
    // run before the base class tears down.
    dialogs.clear();
    qvtest::drainEvents();
    qvtest::UserDirTest::TearDown();
  }

  // Scripted dialogs: records what was shown; the progress dialog is the real widget (offscreen),
  // opened modal over `window`.
  OptimizingVideoViews scriptedViews() {
    OptimizingVideoViews v;
    // Read at call time, so a test sets viewAlive before starting. When it is false, the flow
    // shows nothing and answers false.
    v.isViewAlive = [this]() { return viewAlive; };
    v.showDiskSpaceError = [this](DiskSpaceResult space) { return recordError(space); };
    v.showDiskSpaceWarning = [this](DiskSpaceResult space) { return answerWarning(space); };
    v.showProgress = [this](std::shared_ptr<OptimizingVideoModel> model) { return showProgress(std::move(model)); };
    return v;
  }
  QCoro::Task<void> recordError(DiskSpaceResult) {
    shown.push_back("error");
    co_return;
  }
  QCoro::Task<bool> answerWarning(DiskSpaceResult) {
    shown.push_back("warning");
    bool answer = continueOnWarning;
    // The scripted warning answers at once, without a dialog, so these cases need no clicks.
    co_return answer;
  }
  QCoro::Task<std::optional<bool>> showProgress(std::shared_ptr<OptimizingVideoModel> m) {
    shown.push_back("progress");
    model = m;
    // The window owns the dialog as its parent. The list below holds QPointers, which become null
    // if the dialog is deleted.
    auto* dialog = new OptimizingVideoDialog(&window, *en, m);
    // Stored before the wait: the coroutine is suspended for as long as the dialog is open, and
    // that is when tests look for it.
    dialogs.push_back(dialog);
    co_await openModal(dialog);
    // The outcome is read from the model once the dialog has closed, not from the dialog's own
    // return code.
    std::optional<bool> result = m->result();
    co_return result;
  }

  // Starts the preparation; its answer lands in `answer` once it arrives.
  void start(LoopBatch videos) {
    spawnDetached(
        keepAnswer(OptimizingVideoModel::show(std::move(videos), loops.ports(), scriptedViews(), clock), &answer),
        "preparation under test");
    // Runs what is already due without letting time pass, so the first dialog can be examined at
    // elapsed time zero.
    clock.runDue();
  }

  OptimizingVideoDialog* dialog() const { return dialogs.empty() ? nullptr : dialogs.back().data(); }
  // Needs an open dialog and an existing label, since neither pointer is checked. Tests assert
  // that dialog() is not null first.
  QString text(const char* name) const { return dialog()->findChild<QLabel*>(name)->text(); }

  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  FakeLoopService loops{clock};
  QWidget window;
  bool viewAlive = true;
  bool continueOnWarning = false;
  std::vector<std::string> shown;
  std::shared_ptr<OptimizingVideoModel> model;
  std::vector<QPointer<OptimizingVideoDialog>> dialogs;
  // Empty until the preparation ends, which keeps "not finished" apart from a false answer.
  std::optional<bool> answer;
};

const LoopBatch kThree{{"/v/a.mp4", true}, {"/v/b.mp4", false}, {"/v/c.mp4", true}};

TEST_F(OptimizingVideoTest, NothingToDoAnswersTrueAndShowsNothing) {
  for (bool emptyList : {true, false}) {
    SCOPED_TRACE(emptyList ? "no videos" : "all prepared");
    loops.calls.clear();
    shown.clear();
    answer.reset();
    // For the empty list the cache answers false, so the true result there comes from having no
    // videos and not from the cache.
    loops.allCached = !emptyList;
    start(emptyList ? LoopBatch{} : kThree);
    // The answer is there without advancing the clock, so neither case waits for any work.
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(std::count(loops.calls.begin(), loops.calls.end(), "checkDiskSpace"), 0);
    EXPECT_EQ(std::count(loops.calls.begin(), loops.calls.end(), "generateExtendedLoops"), 0);
  }
}

TEST_F(OptimizingVideoTest, DiskSpaceDecidesWhatIsShownAndTheAnswer) {
  // Each row pairs a disk status, a scripted reply and a living or closed window with the dialogs
  // expected in order, whether generation runs, and the final answer.
  struct Case {
    const char* name;
    DiskSpaceStatus status;
    bool continueOnWarning;
    bool viewAlive;
    std::vector<std::string> shown;
    bool generates;
    bool answer;
  };
  const Case cases[] = {
      {"ok", DiskSpaceStatus::ok, false, true, {"progress"}, true, true},
      {"low, Cancel or a click outside", DiskSpaceStatus::warning, false, true, {"warning"}, false, false},
      {"low, Continue", DiskSpaceStatus::warning, true, true, {"warning", "progress"}, true, true},
      {"insufficient", DiskSpaceStatus::insufficient, true, true, {"error"}, false, false},
      {"ok, window gone", DiskSpaceStatus::ok, true, false, {}, false, false},
      {"low, window gone", DiskSpaceStatus::warning, true, false, {}, false, false},
      {"insufficient, window gone", DiskSpaceStatus::insufficient, true, false, {}, false, false},
  };
  loops.videos = {{"/v/a.mp4", {100, 3000}}, {"/v/b.mp4", {100, 3000}}, {"/v/c.mp4", {100, 3000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loops.calls.clear();
    shown.clear();
    answer.reset();
    // The sizes are the same in each case, so the outcome can only follow from the status, the
    // reply and the window.
    loops.space = {c.status, 1000, 5000, c.status == DiskSpaceStatus::ok ? std::nullopt : std::optional(0.07)};
    continueOnWarning = c.continueOnWarning;
    viewAlive = c.viewAlive;
    start(kThree);
    // Three videos of 3 s need 9 s, so 10 s is enough for a batch that runs to finish and close
    // its dialog.
    clock.advance(10'000);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(std::count(loops.calls.begin(), loops.calls.end(), "generateExtendedLoops"), c.generates ? 1 : 0);
    EXPECT_EQ(answer, std::optional<bool>(c.answer));
  }
}

TEST_F(OptimizingVideoTest, ThreeVideosShowCountFileElapsedAndEstimate) {
  // a is 40 % of the bytes and takes 40 s; b falls back; c ends the batch at 100 s.
  loops.videos = {{"/v/a.mp4", {400, 40'000}}, {"/v/b.mp4", {300, 30'000}}, {"/v/c.mp4", {300, 30'000}}};
  loops.failing = {"/v/b.mp4"};
  start(kThree);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(text("optimizingTitle"), "Optimizing Video");
  EXPECT_EQ(text("optimizingStatus"), "Preparing 0 of 3 videos…");
  // isVisibleTo asks about the label's own hidden state relative to the dialog. There is no file
  // name to show before the first report.
  EXPECT_FALSE(dialog()->findChild<QLabel*>("optimizingFile")->isVisibleTo(dialog()));
  EXPECT_EQ(text("optimizingElapsed"), "Elapsed: 0s");
  EXPECT_EQ(text("optimizingRemaining"), "Estimating…");

  clock.advance(40'000);
  EXPECT_EQ(text("optimizingStatus"), "Preparing 1 of 3 videos…");
  EXPECT_EQ(text("optimizingFile"), "a.mp4");
  EXPECT_EQ(text("optimizingElapsed"), "Elapsed: 40s");
  // 40 s for 0.4 of the bytes makes 100 s in all, which leaves 60 s.
  EXPECT_EQ(text("optimizingRemaining"), "Remaining: ~1m 00s");
  auto* bar = dialog()->findChild<QProgressBar*>("optimizingBar");
  EXPECT_EQ(bar->maximum(), 1000);
  // The bar counts in thousandths, so a fraction of 0.4 becomes 400.
  EXPECT_EQ(bar->value(), 400);

  // The ticker alone moves the elapsed time; the estimate follows it.
  clock.advance(19'000);
  EXPECT_EQ(text("optimizingElapsed"), "Elapsed: 59s");
  // The fraction stays at 0.4 until the next report, so the estimate grows: 147.5 s minus 59 s is
  // 88.5 s, and the half second is cut off.
  EXPECT_EQ(text("optimizingRemaining"), "Remaining: ~1m 28s");  // 59 s / 0.4 - 59 s
  clock.advance(1'000);
  EXPECT_EQ(text("optimizingElapsed"), "Elapsed: 1m 00s");
  EXPECT_TRUE(loops.logged.empty()) << "fallbacks are logged at the end";

  // The steps of 40, 19, 1 and 40 s add up to the 100 s at which c ends.
  clock.advance(40'000);
  EXPECT_EQ(answer, std::optional<bool>(true)) << "a fallback still lets Go Live go on";
  ASSERT_EQ(loops.logged.size(), 1u);
  // The full path is logged, while the dialog shows only the file name.
  EXPECT_EQ(loops.logged[0], QStringList{"/v/b.mp4"});
  // A closed dialog may already be deleted, which makes the QPointer null, or may just be hidden.
  // Both are accepted.
  EXPECT_TRUE(dialog() == nullptr || !dialog()->isVisible());
}

TEST_F(OptimizingVideoTest, OneVideoShowsTheSingleTextAMovingBarAndNoEstimate) {
  loops.videos = {{"/v/only.mov", {500, 90'000}}};
  start({{"/v/only.mov", false}});
  ASSERT_NE(dialog(), nullptr);
  auto* bar = dialog()->findChild<QProgressBar*>("optimizingBar");
  // The steps add up to 0, 2, 32 and 89 s. The only report comes at 90 s, so the fraction is zero
  // at each check and no estimate can be made.
  for (int64_t step : {0, 2'000, 30'000, 57'000}) {
    clock.advance(step);
    SCOPED_TRACE(text("optimizingElapsed").toStdString());
    EXPECT_EQ(text("optimizingStatus"), "Preparing video for live playback…");
    EXPECT_EQ(text("optimizingRemaining"), "Estimating…");
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0) << "an indeterminate bar";
  }
  EXPECT_EQ(text("optimizingElapsed"), "Elapsed: 1m 29s");
  clock.advance(1'000);
  EXPECT_EQ(answer, std::optional<bool>(true));
}

TEST_F(OptimizingVideoTest, EscapeClosesWithFalseAtOnceAndTheRestOfTheBatchIsIgnored) {
  loops.videos = {{"/v/a.mp4", {400, 40'000}}, {"/v/b.mp4", {300, 30'000}}, {"/v/c.mp4", {300, 30'000}}};
  loops.failing = {"/v/b.mp4"};
  start(kThree);
  clock.advance(50'000);  // a done, b under way
  ASSERT_NE(dialog(), nullptr);
  // In a QDialog, Return can press a default button. Here it must not end the preparation by way
  // of Cancel.
  QTest::keyClick(dialog(), Qt::Key_Return);
  QTest::keyClick(dialog(), Qt::Key_A);
  EXPECT_FALSE(model->isCancelled()) << "only Escape cancels";

  QTest::keyClick(dialog(), Qt::Key_Escape);
  EXPECT_TRUE(model->isCancelled());
  // The model has its result as soon as the key is handled, before the clock runs again.
  EXPECT_EQ(model->result(), std::optional<bool>(false));
  ASSERT_TRUE(loops.cancel);
  EXPECT_TRUE(loops.cancel->isRaised());
  // Lets the waiting coroutines resume with no time passing. The answer arrives while the service
  // is still busy with b.
  clock.runDue();
  EXPECT_EQ(answer, std::optional<bool>(false));

  // b is finished first, then the service sees the signal; none of it reaches the state.
  clock.advance(30'000);
  EXPECT_TRUE(loops.generationEnded);
  // b's report comes at 70 s, after the cancel, and is dropped. The count and the file name stay
  // as a left them.
  EXPECT_EQ(model->completedCount(), 1);
  EXPECT_EQ(model->currentFile(), std::optional<QString>("/v/a.mp4"));
  EXPECT_TRUE(loops.logged.empty()) << "a cancelled batch logs no fallbacks";
}

TEST_F(OptimizingVideoTest, CancelTwiceHasNoFurtherEffect) {
  loops.videos = {{"/v/a.mp4", {400, 40'000}}, {"/v/b.mp4", {300, 30'000}}, {"/v/c.mp4", {300, 30'000}}};
  start(kThree);
  clock.advance(5'000);
  ASSERT_NE(dialog(), nullptr);
  int changes = 0;
  // The dialog's own handler is copied and called from the wrapper, so the dialog keeps updating
  // while the changes are counted.
  auto count = model->onChanged;
  model->onChanged = [&changes, count]() {
    ++changes;
    if (count) count();
  };
  QPushButton* cancel = dialog()->findChild<QPushButton*>("optimizingCancel");
  QTest::mouseClick(cancel, Qt::LeftButton);
  // How many notifications one cancel sends is left open. Only the count after it is held fixed.
  const int afterFirst = changes;
  EXPECT_GT(afterFirst, 0);
  model->_cancel();
  // Escape is still reported as handled after the cancel, even though it changes nothing.
  EXPECT_TRUE(model->handleKey(Qt::Key_Escape));
  EXPECT_EQ(changes, afterFirst);
  clock.advance(100'000);
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(model->elapsedMs(), 5'000) << "neither the ticker nor a later report moves the closed dialog";
  // a's report at 40 s falls after the cancel at 5 s, so not even the first video is counted.
  EXPECT_EQ(model->completedCount(), 0);
}

TEST(OptimizingVideoTexts, TimeAndEstimate) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  // Milliseconds are cut, not rounded, so 59'999 stays "59s". Seconds get two digits once there
  // are minutes, and minutes do not roll over into hours: 3725 s is 62 minutes and 5 seconds.
  const std::pair<int64_t, const char*> times[] = {{0, "0s"},          {40'000, "40s"},    {59'999, "59s"},
                                                   {60'000, "1m 00s"}, {65'000, "1m 05s"}, {3'725'000, "62m 05s"}};
  for (const auto& [ms, expected] : times) EXPECT_EQ(optimizingTimeText(*en, ms), expected) << ms;
}

TEST(OptimizingVideoTexts, EstimateNeedsMoreThanASecondAndAFractionStrictlyInside) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  qv::VirtualClock clock;
  struct Case {
    int64_t elapsedMs;
    double progress;
    std::optional<QString> estimate;
  };
  // The remaining time is elapsed / fraction - elapsed. 2'000 at 0.5 gives 4'000 - 2'000, so "2s",
  // while 40'000 at 0.99999 leaves about 0.4 ms, too little to show.
  const Case cases[] = {
      {1'999, 0.5, std::nullopt},                                     // at most one whole second
      {2'000, 0.5, QString("2s")},                                    // 4 s in all
      {40'000, 0.4, QString("1m 00s")}, {40'000, 0.0, std::nullopt},  // nothing done yet
      {40'000, 1.0, std::nullopt},                                    // done
      {40'000, 0.99999, std::nullopt},                                // under a millisecond left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsedMs) + " ms at " + std::to_string(c.progress));
    // Only the generation port is filled in, because start() goes straight to generating. The
    // cache and disk questions belong to show().
    LoopPreparationPorts ports;
    std::function<void(const LoopGenerationProgress&)> report;
    qv::OneShot<LoopGenerationResult> finish;
    // The callback is stored outside by reference so the test can report at a moment of its
    // choosing. The captured copy of finish shares its state with the one completed below.
    ports.generateExtendedLoops = [&report, finish](LoopBatch,
                                                    std::function<void(const LoopGenerationProgress&)> onProgress,
                                                    std::shared_ptr<CancelSignal>) {
      report = std::move(onProgress);
      return awaitResult(finish);
    };
    OptimizingVideoModel m({{"/v/a.mp4", true}, {"/v/b.mp4", true}}, ports, clock);
    m.start();
    clock.advance(c.elapsedMs);
    ASSERT_TRUE(report);
    // Reported after the time has passed, so the estimate uses exactly the elapsed time of the
    // case.
    report(LoopGenerationProgress{1, 2, c.progress, "/v/a.mp4"});
    EXPECT_EQ(m._estimateRemaining(*en), c.estimate);
    // Ends the waiting coroutine while the model and the variables it uses are still in scope. An
    // empty result means no failures and no cancel, so the model answers true.
    finish.complete(LoopGenerationResult{});
    clock.runDue();
    EXPECT_EQ(m.result(), std::optional<bool>(true));
  }
}

// The real disk-space dialogs: texts with the sizes written by the service, the buttons' answers.
TEST_F(OptimizingVideoTest, DiskSpaceDialogsShowTheSizesAndAnswerByButton) {
  window.show();
  // These are the real views. The texts are fetched through a callback, and the dialog opener is
  // passed in as well.
  OptimizingVideoViews views = qtOptimizingVideoViews(
      &window, [this]() -> const AppLocalizations& { return *en; }, [](QDialog* d) { return openModal(d); });
  // 3'221'225'472 is 3 x 1024 x 1024 x 1024, shown as "3.0 GB", and 0.0712 is shown as 7%.
  const DiskSpaceResult low = DiskSpaceResult::warning(40'000'000'000, 3'221'225'472, 0.0712);
  // 1'536 / 1024 gives the "1.5 KB" in the text. The negative remaining share does not appear in
  // the message.
  const DiskSpaceResult none = DiskSpaceResult::insufficient(1'536, 3'221'225'472, -0.2);

  struct Case {
    const char* button;  // none: closed another way
    bool answer;
  };
  for (const Case& c : {Case{"lowDiskSpaceContinue", true}, Case{"lowDiskSpaceCancel", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.button ? c.button : "closed");
    std::optional<bool> result;
    spawnDetached(keepAnswer(views.showDiskSpaceWarning(low), &result), "warning under test");
    // The task runs detached, so events are processed before the dialog is looked up.
    qvtest::drainEvents();
    auto* d = window.findChild<QDialog*>("lowDiskSpaceDialog");
    ASSERT_NE(d, nullptr);
    // Becomes null if the dialog deletes itself on closing, which makes the delete at the end of
    // the loop harmless.
    QPointer<QDialog> guard(d);
    EXPECT_EQ(d->findChild<QLabel*>("messageTitle")->text(), "Low Disk Space");
    const QString body = d->findChild<QLabel*>("messageBody")->text();
    EXPECT_TRUE(
        body.startsWith("Optimizing video for playback requires approximately 3.0 GB of temporary disk "
                        "space. After generation, your disk will be at approximately 7% remaining."))
        << body.toStdString();
    if (c.button) {
      QTest::mouseClick(d->findChild<QPushButton*>(c.button), Qt::LeftButton);
    } else {
      // Closing without a button has to count as declining, the same as Cancel.
      d->close();
    }
    qvtest::drainEvents();
    EXPECT_EQ(result, std::optional<bool>(c.answer));
    delete guard.data();  // closed: gone before the next case looks for its dialog
  }

  bool closed = false;
  // The lambda captures nothing and takes all it needs as arguments, which the coroutine frame
  // keeps, so it can suspend without depending on the closure.
  auto waitClosed = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
    co_await std::move(t);
    *flag = true;
  };
  spawnDetached(waitClosed(views.showDiskSpaceError(none), &closed), "error under test");
  qvtest::drainEvents();
  auto* d = window.findChild<QDialog*>("insufficientDiskSpaceDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("messageTitle")->text(), "Insufficient Disk Space");
  EXPECT_EQ(d->findChild<QLabel*>("messageBody")->text(),
            "Quorvel needs approximately 3.0 GB of temporary disk space to optimize video for playback, but only "
            "1.5 KB is available.\n\nFree up disk space and try again.");
  // The error task must stay pending while its dialog is open, and only the click on OK lets it
  // finish.
  EXPECT_FALSE(closed);
  QTest::mouseClick(d->findChild<QPushButton*>("insufficientDiskSpaceOk"), Qt::LeftButton);
  qvtest::drainEvents();
  EXPECT_TRUE(closed);
}

}  // namespace
