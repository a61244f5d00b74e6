/*
 * Builds the window that shows video optimizing under way and two disk space messages, and wraps
 * all three as awaitable views. The progress dialog keeps no state of the work: it starts the
 * model when shown, redraws from it on each onChanged call and closes once the model has a result.
 * Cancel, Escape and the close button go to the model instead of closing the window directly. The
 * views are handed a `run` function that shows a dialog and yields its finish code; if the parent
 * widget is gone they answer at once without a dialog.
 */
#include "app/features/dialogs/optimizing_video_dialog.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

constexpr int kContentWidth = 380;
const char* kDarkDialog = "QDialog { background: #2b2b2b; }";
const char* kButtons =
    "QPushButton { color: white; background: #3c3c3c; border: 1px solid #555555; border-radius: 4px;"
    " padding: 6px 16px; } QPushButton:hover { background: #4a4a4a; }";

QLabel* label(const QString& text, const char* name, const QString& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setStyleSheet(style);
  return l;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(buttonText(text), parent);
  b->setObjectName(name);
  b->setStyleSheet(kButtons);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press one.
  b->setAutoDefault(false);
  return b;
}

struct DarkMessage {
  QDialog* dialog;
  QHBoxLayout* buttons;
};

// A dark message: white title, grey body, the buttons at the right.
DarkMessage darkMessage(QWidget* parent, const char* name, const QString& title, const QString& body) {
  auto* d = new QDialog(parent);
  d->setObjectName(name);
  d->setWindowTitle(title);
  d->setStyleSheet(kDarkDialog);
  auto* layout = new QVBoxLayout(d);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);
  layout->addWidget(
      label(inDirectionOf(d, title), "messageTitle", "color: white; font-size: 16px; font-weight: bold;", d));
  QLabel* text = label(inDirectionOf(d, body), "messageBody", "color: #b0b0b0; font-size: 13px;", d);
  text->setWordWrap(true);
  // A word-wrapped label needs a settled width for its height to follow from the text.
  text->setFixedWidth(kContentWidth);
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  layout->addLayout(row);
  return {d, row};
}

// Gives a whole number without a percent sign, halves rounded up: 0.125 becomes "13". An unknown
// ratio reads as "0".
QString percentText(const DiskSpaceResult& space) {
  return QString::number(std::lround(space.remainingRatio.value_or(0.0) * 100.0));
}

using RunDialog = std::function<QCoro::Task<int>(QDialog*)>;

QCoro::Task<void> nothingToShow() { co_return; }

// This and the two below are free coroutines taking `run` by value, so it lives in their own
// frame. A lambda coroutine would read its captures from a closure that may be gone by the time it
// resumes.
QCoro::Task<void> awaitClosed(RunDialog run, QDialog* dialog) { co_await run(dialog); }

QCoro::Task<bool> awaitAccepted(RunDialog run, QDialog* dialog) {
  const int code = co_await run(dialog);
  co_return code == QDialog::Accepted;
}

QCoro::Task<std::optional<bool>> awaitProgress(RunDialog run, QDialog* dialog,
                                               std::shared_ptr<OptimizingVideoModel> model) {
  // The finish code is ignored: the answer is the model's, and is empty if the dialog closed
  // before there was one. The shared pointer keeps the model alive until it is read.
  co_await run(dialog);
  std::optional<bool> result = model->result();
  co_return result;
}

// Wraps a ready value in a task, so both ways out of a view lambda have the same return type.
template <typename T>
QCoro::Task<T> answerAtOnce(T value) {
  co_return value;
}

}  // namespace

// ---- progress dialog ----

OptimizingVideoDialog::OptimizingVideoDialog(QWidget* parent, const AppLocalizations& l10n,
                                             std::shared_ptr<OptimizingVideoModel> model)
    : QDialog(parent), l10n_(l10n), model_(std::move(model)) {
  setObjectName("optimizingVideoDialog");
  setWindowTitle(l10n_.goLive_optimizingVideoTitle());
  setStyleSheet(kDarkDialog);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(0);
  layout->addWidget(label(l10n_.goLive_optimizingVideoTitle(), "optimizingTitle",
                          "color: white; font-size: 16px; font-weight: bold;", this));
  layout->addSpacing(8);
  status_ = label({}, "optimizingStatus", "color: #b0b0b0; font-size: 13px;", this);
  layout->addWidget(status_);
  layout->addSpacing(4);
  file_ = label({}, "optimizingFile", "color: #9e9e9e; font-size: 12px;", this);
  file_->setFixedWidth(kContentWidth);
  layout->addWidget(file_);
  layout->addSpacing(16);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("optimizingBar");
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  bar_->setStyleSheet(
      "QProgressBar { background: #4a4a4a; border: none; border-radius: 3px; }"
      " QProgressBar::chunk { background: #2196F3; border-radius: 3px; }");
  layout->addWidget(bar_);
  layout->addSpacing(8);
  auto* times = new QHBoxLayout;
  elapsed_ = label({}, "optimizingElapsed", "color: #9e9e9e; font-size: 11px;", this);
  remaining_ = label({}, "optimizingRemaining", "color: #9e9e9e; font-size: 11px;", this);
  times->addWidget(elapsed_);
  times->addStretch(1);
  times->addWidget(remaining_);
  layout->addLayout(times);
  layout->addSpacing(16);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* cancel = button(l10n_.label_cancel(), "optimizingCancel", this);
  connect(cancel, &QPushButton::clicked, this, [this]() { model_->_cancel(); });
  actions->addWidget(cancel);
  layout->addLayout(actions);
  setFocusPolicy(Qt::StrongFocus);
  // One width from the start: the texts change while it is shown and must not resize it.
  setFixedWidth(kContentWidth + layout->contentsMargins().left() + layout->contentsMargins().right());

  model_->onChanged = [this]() { refresh(); };
  refresh();
}

// The model is shared and can outlive the window, and onChanged holds a bare `this`, so it has to
// be cleared here.
OptimizingVideoDialog::~OptimizingVideoDialog() { model_->onChanged = nullptr; }

void OptimizingVideoDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
  // Not started in the constructor: refresh closes only a visible dialog, so a result that came
  // before showing would not close it.
  model_->start();
}

// The model gets each key first. What it does not handle goes to QDialog, where Escape calls
// reject and so ends in the model's _cancel as well.
void OptimizingVideoDialog::keyPressEvent(QKeyEvent* e) {
  if (model_->handleKey(e->key())) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// QDialog also sends the window's close button here. As the base version is not called, the dialog
// stays open until refresh sees a result.
void OptimizingVideoDialog::reject() { model_->_cancel(); }

void OptimizingVideoDialog::refresh() {
  status_->setText(model_->preparingText(l10n_));
  const std::optional<QString> name = model_->currentFileName();
  file_->setVisible(name.has_value());
  if (name) file_->setText(file_->fontMetrics().elidedText(*name, Qt::ElideRight, kContentWidth));
  if (model_->isSingleVideo()) {
    bar_->setRange(0, 0);  // moving: one video has no fraction worth showing
  } else {
    bar_->setRange(0, 1000);
    // The bar takes whole numbers: 0.4567 becomes 457, and 1.2 is clamped to 1000.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(model_->progress(), 0.0, 1.0) * 1000.0)));
  }
  elapsed_->setText(model_->elapsedText(l10n_));
  remaining_->setText(model_->remainingText(l10n_));
  // done() hides the dialog, so a later change finds it invisible and cannot finish it twice. The
  // visibility test also keeps the constructor's own refresh from finishing a dialog not yet
  // opened.
  if (const std::optional<bool>& r = model_->result(); r && isVisible())
    done(*r ? QDialog::Accepted : QDialog::Rejected);
}

// ---- disk space dialogs ----

QDialog* buildLowDiskSpaceDialog(QWidget* parent, const AppLocalizations& l10n, const DiskSpaceResult& space) {
  auto [d, row] = darkMessage(
      parent, "lowDiskSpaceDialog", l10n.dialog_lowDiskSpaceTitle(),
      l10n.dialog_lowDiskSpaceBody(ExtendedLoopService::_formatBytes(space.requiredBytes), percentText(space)));
  QPushButton* cancel = button(l10n.label_cancel(), "lowDiskSpaceCancel", d);
  QPushButton* goOn = button(l10n.label_continue(), "lowDiskSpaceContinue", d);
  // Closing the window or pressing Escape also rejects, so anything but Continue comes back from
  // awaitAccepted as false.
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  QObject::connect(goOn, &QPushButton::clicked, d, &QDialog::accept);
  row->addWidget(cancel);
  row->addWidget(goOn);
  return d;
}

QDialog* buildInsufficientDiskSpaceDialog(QWidget* parent, const AppLocalizations& l10n, const DiskSpaceResult& space) {
  auto [d, row] =
      darkMessage(parent, "insufficientDiskSpaceDialog", l10n.dialog_insufficientDiskSpaceTitle(),
                  l10n.dialog_insufficientDiskSpaceBody(ExtendedLoopService::_formatBytes(space.requiredBytes),
                                                        ExtendedLoopService::_formatBytes(space.availableBytes)));
  QPushButton* ok = button(l10n.label_ok(), "insufficientDiskSpaceOk", d);
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  row->addWidget(ok);
  return d;
}

// Each view tests the QPointer when it is called, as the widget may have been deleted since the
// views were made, and asks `catalogue` for the texts at that moment.
OptimizingVideoViews qtOptimizingVideoViews(QPointer<QWidget> parent,
                                            std::function<const AppLocalizations&()> catalogue, RunDialog run) {
  OptimizingVideoViews v;
  v.isViewAlive = [parent]() { return !parent.isNull(); };
  v.showDiskSpaceError = [parent, catalogue, run](DiskSpaceResult space) -> QCoro::Task<void> {
    if (!parent) return nothingToShow();
    return awaitClosed(run, buildInsufficientDiskSpaceDialog(parent, catalogue(), space));
  };
  v.showDiskSpaceWarning = [parent, catalogue, run](DiskSpaceResult space) {
    // With no window to ask in, the answer is a refusal.
    if (!parent) return answerAtOnce(false);
    return awaitAccepted(run, buildLowDiskSpaceDialog(parent, catalogue(), space));
  };
  v.showProgress = [parent, catalogue, run](std::shared_ptr<OptimizingVideoModel> model) {
    if (!parent) return answerAtOnce<std::optional<bool>>(std::nullopt);
    // The dialog gets its own share of the model before this one is moved into awaitProgress.
    auto* dialog = new OptimizingVideoDialog(parent, catalogue(), model);
    return awaitProgress(run, dialog, std::move(model));
  };
  return v;
}

}  // namespace quorvel
