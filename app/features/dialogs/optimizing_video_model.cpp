/*
 * Takes a batch of videos through the cache check, the disk check and the generation, ending in
 * one yes or no. The static show() asks in that order and builds a model for the last step.
 * start() then launches the ticker and the detached _generate(), whose reports go through report()
 * into the fields the texts are computed from. Both endings, the service's result and _cancel(),
 * meet in close(), where the first one wins. The generation can outlive the model, so it works on
 * copies and checks alive_ before it touches a member.
 */
#include "app/features/dialogs/optimizing_video_model.h"

#include <QtCore/QFileInfo>
#include <cmath>
#include <utility>

#include "app/core/utils/detached_task.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

LoopPreparationPorts LoopPreparationPorts::real() {
  LoopPreparationPorts p;
  p.areAllVideosCached = [](LoopBatch batch) {
    return ExtendedLoopService::instance().areAllVideosCached(std::move(batch));
  };
  p.checkDiskSpace = [](LoopBatch batch) { return ExtendedLoopService::instance().checkDiskSpace(std::move(batch)); };
  p.generateExtendedLoops = [](LoopBatch batch, std::function<void(const LoopGenerationProgress&)> onProgress,
                               std::shared_ptr<CancelSignal> cancel) {
    return ExtendedLoopService::instance().generateExtendedLoops(std::move(batch), std::move(onProgress),
                                                                 std::move(cancel));
  };
  p.logFallbacks = [](const QStringList& paths) { ExtendedLoopService::instance().logFallbacks(paths); };
  return p;
}

QString optimizingTimeText(const AppLocalizations& l10n, int64_t ms) {
  // A negative duration counts as 0 and part seconds are dropped: 65900 ms gives 65 s, so 1 minute
  // and 5 seconds, padded to "05".
  const int64_t totalSeconds = std::max<int64_t>(0, ms) / 1000;
  const int64_t minutes = totalSeconds / 60;
  const int64_t seconds = totalSeconds % 60;
  if (minutes == 0) return l10n.status_elapsedSeconds(seconds);
  return l10n.status_elapsedMinutesSeconds(minutes, QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0')));
}

// ---- the decision sequence ----

QCoro::Task<bool> OptimizingVideoModel::show(LoopBatch videos, LoopPreparationPorts loops, OptimizingVideoViews views,
                                             qv::Clock& clock) {
  // Every awaited call gets its arguments from named locals (g++ 12 and temporaries inside a
  // co_await expression: see docs/coroutines.md).
  if (videos.empty()) co_return true;
  // Passed as a copy, because the disk check and the model still need the batch.
  QCoro::Task<bool> cached = loops.areAllVideosCached(videos);
  const bool allCached = co_await std::move(cached);
  if (allCached) co_return true;

  QCoro::Task<DiskSpaceResult> check = loops.checkDiskSpace(videos);
  const DiskSpaceResult space = co_await std::move(check);
  if (space.status == DiskSpaceStatus::insufficient) {
    if (views.isViewAlive()) {
      QCoro::Task<void> error = views.showDiskSpaceError(space);
      co_await std::move(error);
    }
    co_return false;
  }
  if (space.status == DiskSpaceStatus::warning) {
    if (!views.isViewAlive()) co_return false;
    QCoro::Task<bool> warning = views.showDiskSpaceWarning(space);
    const bool goOn = co_await std::move(warning);
    if (!goOn) co_return false;
  }
  // The window may have gone while an answer was awaited, so it is asked again; without it nothing
  // is generated.
  if (!views.isViewAlive()) co_return false;

  // The last use of both, hence the moves. The clock is kept by reference and must outlive the
  // model.
  auto model = std::make_shared<OptimizingVideoModel>(std::move(videos), std::move(loops), clock);
  QCoro::Task<std::optional<bool>> progress = views.showProgress(model);
  const std::optional<bool> answer = co_await std::move(progress);
  co_return answer.value_or(false);
}

// ---- the progress dialog's state ----

OptimizingVideoModel::OptimizingVideoModel(LoopBatch videos, LoopPreparationPorts loops, qv::Clock& clock)
    : videos_(std::move(videos)), loops_(std::move(loops)), clock_(clock) {}

// Releasing alive_ makes every later lock() in _generate() fail, so a late report or result leaves
// the dead model alone.
OptimizingVideoModel::~OptimizingVideoModel() {
  *alive_ = false;
  ticker_.cancel();
}

void OptimizingVideoModel::start() {
  if (started_) return;
  started_ = true;
  totalCount_ = static_cast<int>(videos_.size());
  startMs_ = clock_.steadyNowMs();
  ticker_ = clock_.periodic(1000, [this]() { tick(); });
  changed();
  // Started last: a generation that finishes at once then finds the ticker set, and close() can
  // stop it.
  spawnDetached(_generate(), "optimizing video generation");
}

QCoro::Task<void> OptimizingVideoModel::_generate() {
  std::weak_ptr<bool> alive = alive_;
  // Copies in this frame: the model may be gone when the service answers.
  auto generate = loops_.generateExtendedLoops;
  auto logFallbacks = loops_.logFallbacks;
  LoopBatch batch = videos_;
  std::shared_ptr<CancelSignal> cancel = cancelSignal_;
  std::function<void(const LoopGenerationProgress&)> onProgress = [this, alive](const LoopGenerationProgress& p) {
    if (alive.lock()) report(p);
  };
  QCoro::Task<LoopGenerationResult> task = generate(std::move(batch), std::move(onProgress), std::move(cancel));
  const LoopGenerationResult result = co_await std::move(task);
  if (!alive.lock() || !isOpen() || isCancelled_) co_return;
  // A video without a loop copy still plays, looped the standard way: it is only logged.
  if (result.failedCount > 0) logFallbacks(result.failedPaths);
  // Failed copies do not turn the answer: five videos with two failures still give true, unless
  // the service says it was cancelled.
  close(!result.cancelled);
}

void OptimizingVideoModel::report(const LoopGenerationProgress& p) {
  if (!isOpen() || isCancelled_) return;
  completedCount_ = p.current;
  totalCount_ = p.total;
  progress_ = p.progress;
  currentFile_ = p.currentFile;
  elapsedMs_ = clock_.steadyNowMs() - startMs_;
  changed();
}

void OptimizingVideoModel::tick() {
  elapsedMs_ = clock_.steadyNowMs() - startMs_;
  if (isOpen()) changed();
}

void OptimizingVideoModel::_cancel() {
  if (isCancelled_) return;
  // Set before the signal is raised, so that a report or result arriving from inside raise() is
  // already ignored.
  isCancelled_ = true;
  changed();
  cancelSignal_->raise();
  close(false);
}

bool OptimizingVideoModel::handleKey(int key) {
  if (key != Qt::Key_Escape) return false;
  _cancel();
  return true;
}

void OptimizingVideoModel::close(bool result) {
  if (result_) return;
  ticker_.cancel();
  // Stored before closed_ completes, so whoever wakes on it can read result().
  result_ = result;
  closed_.complete(result);
  changed();
}

void OptimizingVideoModel::changed() {
  if (onChanged) onChanged();
}

// ---- texts ----

QString OptimizingVideoModel::preparingText(const AppLocalizations& l10n) const {
  if (isSingleVideo()) return l10n.goLive_preparingSingleVideo();
  return l10n.goLive_preparingMultipleVideos(completedCount_, totalCount_);
}

std::optional<QString> OptimizingVideoModel::currentFileName() const {
  if (!currentFile_) return std::nullopt;
  return QFileInfo(*currentFile_).fileName();
}

QString OptimizingVideoModel::elapsedText(const AppLocalizations& l10n) const {
  return l10n.dialog_elapsed(optimizingTimeText(l10n, elapsedMs_));
}

std::optional<QString> OptimizingVideoModel::_estimateRemaining(const AppLocalizations& l10n) const {
  // No estimate during the first two seconds: 1999 ms still counts as 1.
  if (elapsedMs_ / 1000 <= 1) return std::nullopt;
  if (!(progress_ > 0.0 && progress_ < 1.0)) return std::nullopt;
  const double e = static_cast<double>(elapsedMs_);
  // Assumes an even pace: 10000 ms at 0.25 means 40000 ms in total, so 30000 ms remain. A rest
  // that rounds to 0 gives no estimate.
  const int64_t remaining = std::llround(e / progress_ - e);
  if (remaining <= 0) return std::nullopt;
  return optimizingTimeText(l10n, remaining);
}

QString OptimizingVideoModel::remainingText(const AppLocalizations& l10n) const {
  const std::optional<QString> estimate = _estimateRemaining(l10n);
  return estimate ? l10n.dialog_remaining(*estimate) : l10n.dialog_estimating();
}

}  // namespace quorvel
