#include "app/features/server_import/content_import_dialog.h"

#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "app/core/widgets/dialog_parts.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {
// The failure list's height before it scrolls.
constexpr int kFailuresMaxHeight = 160;
}  // namespace

ContentImportDialog::ContentImportDialog(QWidget* parent, std::shared_ptr<ContentImportModel> model,
                                         const AppLocalizations& l10n, std::function<int64_t()> nowMs,
                                         std::function<void()> onCancel)
    : QDialog(parent), model_(std::move(model)), l10n_(l10n), nowMs_(std::move(nowMs)), onCancel_(std::move(onCancel)) {
  setObjectName("contentImportDialog");
  setWindowTitle(l10n.dialog_importingContent());
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addWidget(dialogTitle(l10n.dialog_importingContent(), this));
  files_ = new QLabel(this);
  files_->setObjectName("importFilesLine");
  layout->addWidget(files_);
  current_ = mutedLabel(QString(), this);
  current_->setObjectName("importCurrentFile");
  current_->setWordWrap(false);
  layout->addWidget(current_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("importProgress");
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* times = new QHBoxLayout;
  // One line each, never wrapped: a wrapped label beside the stretch gets less width than its
  // text and shows it cut off.
  elapsed_ = mutedLabel(QString(), this);
  elapsed_->setObjectName("importElapsed");
  elapsed_->setWordWrap(false);
  remaining_ = mutedLabel(QString(), this);
  remaining_->setObjectName("importRemaining");
  remaining_->setWordWrap(false);
  remaining_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  times->addWidget(elapsed_);
  times->addStretch(1);
  times->addWidget(remaining_);
  layout->addLayout(times);
  bytes_ = mutedLabel(QString(), this);
  bytes_->setObjectName("importBytes");
  layout->addWidget(bytes_);
  failuresHeading_ = new QLabel(this);
  failuresHeading_->setObjectName("importFailuresHeading");
  failuresHeading_->setWordWrap(true);
  // The list can be selected and copied. A line wraps within the dialog's width: at spaces (the
  // reasons are sentences, long in some languages) and, in a name without any (media names join
  // their words with underscores), anywhere in it; the list scrolls past kFailuresMaxHeight.
  failures_ = new QTextEdit(this);
  failures_->setObjectName("importFailures");
  failures_->setReadOnly(true);
  failures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failures_->setFocusPolicy(Qt::ClickFocus);  // as a label whose text can be selected
  failures_->setFrameShape(QFrame::NoFrame);
  failures_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  failures_->setLineWrapMode(QTextEdit::WidgetWidth);
  failures_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  failures_->setStyleSheet("QTextEdit { background: transparent; }");
  failures_->document()->setDocumentMargin(0);
  // As tall as its lines at the width it has, up to the most it takes before it scrolls.
  connect(failures_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, failures_,
          [this](const QSizeF& size) {
            const int lines = static_cast<int>(std::ceil(size.height())) + 2 * failures_->frameWidth();
            failures_->setFixedHeight(std::min(lines, kFailuresMaxHeight));
          });
  failuresBox_ = new QWidget(this);
  auto* failuresLayout = new QVBoxLayout(failuresBox_);
  failuresLayout->setContentsMargins(0, 0, 0, 0);
  failuresLayout->addWidget(failuresHeading_);
  failuresLayout->addWidget(failures_);
  failuresBox_->setVisible(false);
  layout->addWidget(failuresBox_);
  button_ = new QPushButton(l10n.label_cancel(), this);
  button_->setObjectName("cancelImportButton");
  connect(button_, &QPushButton::clicked, this, [this]() {
    if (ended_) {
      accept();
    } else {
      cancel();
    }
  });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(button_);
  layout->addLayout(row);

  ticker_ = new QTimer(this);
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, [this]() {
    model_->tick(nowMs_());
    refresh();
  });
  ticker_->start();
  refresh();
}

void ContentImportDialog::onProgress(const ContentImportProgress& progress) {
  if (model_->cancelled()) return;
  model_->onProgress(progress, nowMs_());
  refresh();
}

void ContentImportDialog::showFailures(const ContentImportResult& result) {
  ended_ = true;
  ticker_->stop();
  model_->finish(result);
  refresh();
  remaining_->setVisible(false);
  failuresHeading_->setText(inDirectionOf(this, model_->failuresHeading(l10n_)));
  QStringList lines;
  // A no-break space keeps the bullet with its name: a long name must not leave it alone on a line.
  for (const QString& line : model_->failureLines(l10n_)) lines << QStringLiteral("•\u00A0") + line;
  // The list is a text document, which takes a line's direction from its first letter even inside
  // the isolated file name that opens it.
  failures_->setPlainText(inDirectionOf(this, lines.join('\n')));
  failuresBox_->setVisible(true);
  button_->setText(l10n_.label_close());
  button_->setObjectName("closeImportButton");
  button_->setDefault(true);
}

void ContentImportDialog::refresh() {
  files_->setText(inDirectionOf(this, model_->filesLine(l10n_)));
  const std::optional<QString> name = model_->currentFileName();
  current_->setVisible(name.has_value());
  if (name) current_->setText(current_->fontMetrics().elidedText(*name, Qt::ElideRight, 380));
  bar_->setValue(static_cast<int>(model_->fraction() * 1000.0));
  elapsed_->setText(inDirectionOf(this, model_->elapsedLine(l10n_)));
  remaining_->setText(inDirectionOf(this, model_->remainingLine(l10n_)));
  bytes_->setText(inDirectionOf(this, model_->bytesLine(l10n_)));
}

void ContentImportDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Closing the window is a cancel too while the import runs; once it has ended, it only closes.
void ContentImportDialog::reject() {
  if (ended_) {
    accept();
    return;
  }
  cancel();
}

void ContentImportDialog::cancel() {
  if (!model_->cancel()) return;
  ticker_->stop();
  if (onCancel_) onCancel_();
  QDialog::reject();
}

CancellableWaitDialog::CancellableWaitDialog(QWidget* parent, const QString& title, const QString& text,
                                             const AppLocalizations& l10n, std::function<void()> onCancel)
    : QDialog(parent), onCancel_(std::move(onCancel)) {
  setObjectName("cancellableWaitDialog");
  setWindowTitle(title);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addWidget(dialogTitle(title, this));
  auto* line = new QLabel(text, this);
  line->setObjectName("waitText");
  line->setWordWrap(true);
  layout->addWidget(line);
  auto* bar = new QProgressBar(this);
  bar->setObjectName("waitProgress");
  bar->setRange(0, 0);  // busy: how long the answer takes is not known
  bar->setTextVisible(false);
  layout->addWidget(bar);
  auto* button = new QPushButton(l10n.label_cancel(), this);
  button->setObjectName("cancelWaitButton");
  connect(button, &QPushButton::clicked, this, &CancellableWaitDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(button);
  layout->addLayout(row);
}

void CancellableWaitDialog::reject() {
  if (auto cancel = std::exchange(onCancel_, nullptr)) cancel();
  QDialog::reject();
}

}  // namespace quorvel
