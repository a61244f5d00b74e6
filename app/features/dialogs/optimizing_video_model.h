// Preparing the looping videos before Go Live: whether there is anything to do, whether the
// temporary drive has room (a warning to confirm, or a refusal), then the loop copies made by the
// extended-loop service while a progress dialog shows how far it got, the elapsed time and an
// estimate of the time left, with a Cancel (also Escape). The answer is true when Go Live may go
// on.
//
// Plain logic on the injected clock: the service and the dialogs are ports, so tests run it on
// virtual time with a fake service and scripted answers; the widgets
// (optimizing_video_dialog.*) only draw it.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/services/extended_loop_service.h"
#include "engine/clock.h"
#include "engine/one_shot.h"

namespace quorvel {

class AppLocalizations;
class OptimizingVideoModel;

// What the preparation asks of the extended-loop service.
struct LoopPreparationPorts {
  std::function<QCoro::Task<bool>(LoopBatch)> areAllVideosCached;
  std::function<QCoro::Task<DiskSpaceResult>(LoopBatch)> checkDiskSpace;
  std::function<QCoro::Task<LoopGenerationResult>(
      LoopBatch, std::function<void(const LoopGenerationProgress&)> onProgress, std::shared_ptr<CancelSignal>)>
      generateExtendedLoops;
  std::function<void(const QStringList&)> logFallbacks;

  // The process-wide ExtendedLoopService.
  static LoopPreparationPorts real();
};

// The dialogs of the preparation. `isViewAlive` is false once the window the dialogs belong to
// has gone; every dialog then counts as answered with its cautious answer.
struct OptimizingVideoViews {
  std::function<bool()> isViewAlive;
  // The insufficient-space error; completes when it has been closed.
  std::function<QCoro::Task<void>(DiskSpaceResult)> showDiskSpaceError;
  // The low-space warning: true for Continue; Cancel or any other way of closing it is false.
  std::function<QCoro::Task<bool>(DiskSpaceResult)> showDiskSpaceWarning;
  // The progress dialog over `model`: starts the model when shown and closes when the model has
  // a result; answers that result (none when the dialog ended otherwise).
  std::function<QCoro::Task<std::optional<bool>>(std::shared_ptr<OptimizingVideoModel> model)> showProgress;
};

// A duration as the dialogs write it: "40s" below a minute, else "1m 05s".
QString optimizingTimeText(const AppLocalizations& l10n, int64_t ms);

// The state of the progress dialog: the service's last report, the elapsed time on a 1 s ticker,
// the cancel.
class OptimizingVideoModel {
 public:
  OptimizingVideoModel(LoopBatch videos, LoopPreparationPorts loops, qv::Clock& clock);
  ~OptimizingVideoModel();
  OptimizingVideoModel(const OptimizingVideoModel&) = delete;
  OptimizingVideoModel& operator=(const OptimizingVideoModel&) = delete;

  // The whole preparation: true when Go Live may go on.
  static QCoro::Task<bool> show(LoopBatch videos, LoopPreparationPorts loops, OptimizingVideoViews views,
                                qv::Clock& clock);

  // Starts the ticker and the generation (once; the dialog calls it when it is shown).
  void start();
  // Cancels once: raises the service's cancel signal and closes with false; the generation's later
  // reports and its result are ignored.
  void _cancel();
  // Escape cancels and is taken (true); every other key is left to the caller.
  bool handleKey(int key);

  int completedCount() const { return completedCount_; }
  int totalCount() const { return totalCount_; }
  double progress() const { return progress_; }
  const std::optional<QString>& currentFile() const { return currentFile_; }
  int64_t elapsedMs() const { return elapsedMs_; }
  bool isCancelled() const { return isCancelled_; }
  // Exactly one video: the single-video text and a moving bar instead of the fraction.
  bool isSingleVideo() const { return videos_.size() == 1; }

  // The texts the dialog shows.
  QString preparingText(const AppLocalizations& l10n) const;
  // The last path component of the current file, none before the first report.
  std::optional<QString> currentFileName() const;
  QString elapsedText(const AppLocalizations& l10n) const;
  // The estimate of the time left, none while it cannot be told.
  std::optional<QString> _estimateRemaining(const AppLocalizations& l10n) const;
  // "Remaining: ~…" or "Estimating…".
  QString remainingText(const AppLocalizations& l10n) const;

  // The dialog's answer once it closes: true when done, false when cancelled.
  const std::optional<bool>& result() const { return result_; }
  qv::OneShot<bool> closed() const { return closed_; }
  // Called after every change the dialog shows (and once when it closes).
  std::function<void()> onChanged;

 private:
  QCoro::Task<void> _generate();
  void report(const LoopGenerationProgress& p);
  void tick();
  void close(bool result);
  void changed();
  bool isOpen() const { return started_ && !result_; }

  LoopBatch videos_;
  LoopPreparationPorts loops_;
  qv::Clock& clock_;
  int completedCount_ = 0;
  int totalCount_ = 0;
  double progress_ = 0.0;
  std::optional<QString> currentFile_;
  int64_t startMs_ = 0;
  qv::Timer ticker_;
  int64_t elapsedMs_ = 0;
  bool isCancelled_ = false;
  std::shared_ptr<CancelSignal> cancelSignal_ = std::make_shared<CancelSignal>();
  bool started_ = false;
  std::optional<bool> result_;
  qv::OneShot<bool> closed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
