/*
 * Shows the sync log as a list of coloured text lines under a header of buttons, with a snack
 * label for the outcome of saving. The model holds the entries and reports each change through a
 * callback, and apply() turns that change into edits of the text document, so text, stack page and
 * scroll position follow from it. Buttons call the model. Saving runs as a detached coroutine that
 * can outlast the panel, so it and the snack timer check the shared alive_ token before touching a
 * widget. Texts are set by retranslate() once a language catalogue can be found.
 */
#include "app/features/composer/widgets/sync_log_panel.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontDatabase>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/services/save_file_picker.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/theme/app_colors.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/glyphs.h"
#include "app/l10n/localization_scope.h"

namespace quorvel {

namespace {

constexpr int kScrollMs = 100;
// How long a snack that reports no failure stays; a failure gets no timer at all.
constexpr int64_t kSnackMs = 3000;
// The badge is as wide as the longest tag.
constexpr int kBadgeChars = 6;

QToolButton* headerButton(QWidget* parent, const char* name) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setIconSize(QSize(16, 16));
  return b;
}

// The scale counts only for monospaced text. Without `mono` no font is set, so the run keeps the
// document's own font and size.
QTextCharFormat format(const QColor& colour, bool mono, double pointScale = 1.0) {
  QTextCharFormat f;
  f.setForeground(colour);
  if (mono) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * pointScale);
    f.setFont(font);
  }
  return f;
}

}  // namespace

// Builds every widget first and the model last, because the model's callback is apply(), which
// writes to the text view and the stack. Texts stay empty here if no catalogue is found yet.
SyncLogPanel::SyncLogPanel(SyncLogService& log, SaveFilePicker& picker, qv::Clock& clock, QWidget* parent)
    : QWidget(parent), picker_(picker), clock_(clock) {
  setObjectName("syncLogPanel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(6);
  auto* icon = new QLabel(header);
  icon->setPixmap(glyphIcon(Glyph::terminal, tones::muted, 16).pixmap(16, 16));
  title_ = new QLabel(header);
  title_->setStyleSheet("color: #E0E0E0; font-weight: 600;");
  autoScroll_ = headerButton(header, "autoScroll");
  save_ = headerButton(header, "saveLogs");
  clear_ = headerButton(header, "clearLog");
  save_->setIcon(glyphIcon(Glyph::download, tones::muted, 16));
  clear_->setIcon(glyphIcon(Glyph::trash, tones::muted, 16));
  row->addWidget(icon);
  row->addWidget(title_);
  row->addStretch(1);
  row->addWidget(autoScroll_);
  row->addWidget(save_);
  row->addWidget(clear_);
  column->addWidget(header);

  auto* bodyHost = new QWidget(this);
  // Either the hint or the list is on show; apply() picks the page by whether the log is empty.
  body_ = new QStackedLayout(bodyHost);
  empty_ = new QLabel(bodyHost);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet("color: #757575;");
  lines_ = new QPlainTextEdit(bodyHost);
  lines_->setObjectName("syncLogLines");
  lines_->setReadOnly(true);
  lines_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  lines_->setFrameShape(QFrame::NoFrame);
  lines_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  lines_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  body_->addWidget(empty_);
  body_->addWidget(lines_);
  column->addWidget(bodyHost, 1);

  // One animation serves every scroll. It only moves the scroll bar's value, and scrollToBottom()
  // sets its ends anew each time.
  scroll_ = new QVariantAnimation(this);
  scroll_->setDuration(kScrollMs);
  scroll_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { lines_->verticalScrollBar()->setValue(v.toInt()); });

  // The snack is a child of the panel but in no layout, so it floats above the list and
  // placeSnack() has to position it.
  snack_ = new QLabel(this);
  snack_->setObjectName("syncLogSnack");
  snack_->setWordWrap(true);
  snack_->installEventFilter(this);  // a click dismisses it
  snack_->hide();

  // Any header action takes a shown snack away, which is how a failure without a timer goes. The
  // model does not report the switch through its callback, so the button is redrawn here.
  // Switching on does not scroll by itself; the next entry does.
  connect(autoScroll_, &QToolButton::clicked, this, [this]() {
    snack_->hide();
    model_->toggleAutoScroll();
    showAutoScroll();
  });
  connect(clear_, &QToolButton::clicked, this, [this]() {
    snack_->hide();
    // The view is emptied by the model's callback, which arrives in apply() as a reset.
    model_->clear();
  });
  connect(save_, &QToolButton::clicked, this, [this]() {
    snack_->hide();
    // The coroutine takes the panel and the token as parameters instead of captures: parameters
    // are copied into the coroutine's frame, while captures live in the lambda object, which may
    // be gone after the first suspension.
    spawnDetached(
        [](SyncLogPanel* self, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
          int failure = 0;
          const AppLocalizations* asked = LocalizationScope::catalogueFor(self);
          const QString title = asked ? asked->dialog_saveLogsTitle() : SyncLogService::saveDialogTitle();
          std::optional<QString> path = co_await self->model_->save(self->picker_, &failure, title);
          // The panel may have been destroyed while the dialog was open, so the token is tested
          // before `self` is used again. No path with failure 0 means the dialog was cancelled,
          // and that gets no message.
          if (!alive.lock() || (!path && failure == 0)) co_return;
          // Looked up again instead of reusing `asked`, since the language may have changed during
          // the wait.
          const AppLocalizations* l10n = LocalizationScope::catalogueFor(self);
          if (!l10n) co_return;
          if (path) {
            self->showSnack(l10n->log_logsSavedTo(*path), false);
          } else {
            self->showSnack(SyncLogPanelModel::saveFailureText(failure, *l10n), true);
          }
        }(this, alive_),
        "save sync log");
  });

  // The model starts with a copy of the log but does not report it, so the first fill is requested
  // by hand. A reset with nothing appended fills the list without scrolling it.
  model_ = std::make_unique<SyncLogPanelModel>(log, [this](const SyncLogChange& c) { apply(c); });
  apply(SyncLogChange{true, 0, 0});
  retranslate();
}

// The token goes first, so that a callback still under way finds it expired. The model then goes
// while the child widgets its callback uses still exist; QWidget's destructor deletes those
// afterwards.
SyncLogPanel::~SyncLogPanel() {
  alive_.reset();
  snackTimer_.cancel();
  model_.reset();
}

void SyncLogPanel::retranslate() {
  const AppLocalizations* l10n = LocalizationScope::catalogueFor(this);
  if (!l10n) return;
  title_->setText(l10n->log_title());
  save_->setToolTip(l10n->tooltip_saveLogsToFile());
  clear_->setToolTip(l10n->tooltip_clearLog());
  empty_->setText(l10n->log_noSyncActivityYet());
  showAutoScroll();
}

// The icon is set even without a catalogue; only the tooltip needs one.
void SyncLogPanel::showAutoScroll() {
  const bool on = model_->autoScroll();
  autoScroll_->setIcon(glyphIcon(on ? Glyph::scrollToEnd : Glyph::pause, on ? tones::info : tones::muted, 16));
  if (const AppLocalizations* l10n = LocalizationScope::catalogueFor(this))
    autoScroll_->setToolTip(on ? l10n->tooltip_autoScrollOn() : l10n->tooltip_autoScrollOff());
}

void SyncLogPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A panel is made before it is placed in the window, so its texts come when it joins the
  // window's language scope, and again whenever the language changes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
}

// Expects the model's list to be the new one already, because the appended entries are read from
// its end: with 5 entries and 2 appended, indexes 3 and 4 are written. Dropped lines go first,
// then the new ones are added.
void SyncLogPanel::apply(const SyncLogChange& change) {
  const std::vector<SyncLogEntry>& logs = model_->logs();
  if (change.reset) {
    lines_->clear();
    for (const SyncLogEntry& e : logs) appendLine(e);
  } else {
    dropFirstLines(change.droppedFront);
    for (size_t i = logs.size() - change.appended; i < logs.size(); ++i) appendLine(logs[i]);
  }
  body_->setCurrentWidget(logs.empty() ? static_cast<QWidget*>(empty_) : lines_);
  // The list is not moved when the panel opens, only when entries arrive.
  if (!change.reset || change.appended > 0) {
    if (model_->autoScroll() && !logs.empty()) scrollToBottom();
  }
}

// Writes through a cursor of its own on the document, which works although the view is read-only
// for the operator. Each piece (time, badge, message, data) is inserted with its own format.
void SyncLogPanel::appendLine(const SyncLogEntry& entry) {
  const SyncLogLine line = syncLogLine(entry);
  QTextCursor cursor(lines_->document());
  cursor.movePosition(QTextCursor::End);
  // An empty document already has one block, so a new one is opened only after existing text;
  // otherwise the list would begin with a blank line.
  if (!lines_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(line.time, format(QColor(0x75, 0x75, 0x75), true, 0.85));
  cursor.insertText(" ", QTextCharFormat());
  QTextCharFormat badge = format(line.colour, true, 0.85);
  QColor ground = line.colour;
  // The badge's ground is the tag's own colour at a fifth of its strength.
  ground.setAlphaF(0.2f);
  badge.setBackground(ground);
  badge.setFontWeight(QFont::Medium);
  // Pads the tag to 6 characters plus one on either side, 8 in all. "INFO" has pad 2 and gets 2
  // spaces left and right, "OK" has pad 4 and gets 3 and 3; an odd pad puts the extra space on the
  // right. No-break spaces keep the badge in one piece when the line wraps.
  const int pad = kBadgeChars - static_cast<int>(line.tag.size());
  const QString tag = QString(pad / 2 + 1, QChar(0xA0)) + line.tag + QString(pad - pad / 2 + 1, QChar(0xA0));
  cursor.insertText(tag, badge);
  cursor.insertText(" ", QTextCharFormat());
  cursor.insertText(line.message, format(QColor(0xE0, 0xE0, 0xE0), false));
  if (!line.data.isEmpty()) cursor.insertText(line.data, format(QColor(0x75, 0x75, 0x75), false));
}

// Removes one text block per dropped entry, from the top, and stops early once the document is
// empty.
void SyncLogPanel::dropFirstLines(size_t count) {
  for (size_t i = 0; i < count && !lines_->document()->isEmpty(); ++i) {
    QTextCursor cursor(lines_->document()->firstBlock());
    // Selecting up to the start of the next block takes the line break along, so no blank line is
    // left behind.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    // With a single block there is no next one and the cursor stays at 0, so the selection runs to
    // the end of the text instead.
    if (cursor.position() == 0) cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
}

void SyncLogPanel::scrollToBottom() {
  // After the new lines are laid out, and only while the list is shown.
  QTimer::singleShot(0, this, [this]() {
    if (!lines_->isVisible()) return;
    QScrollBar* bar = lines_->verticalScrollBar();
    // Stopped and started again from where the bar stands now, so entries that arrive during a
    // scroll extend it to the new maximum without a jump back.
    scroll_->stop();
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(bar->maximum());
    scroll_->start();
  });
}

void SyncLogPanel::showSnack(const QString& text, bool failure) {
  // A failure looks like one and stays until the operator has seen it: until the next action in
  // the panel, or a click on it. Other news goes after a few seconds.
  const QString look =
      failure ? QString("color: %1; border: 1px solid %1;").arg(AppColors::error().name()) : QString("color: #E0E0E0;");
  snack_->setStyleSheet("background: #323232; border-radius: 4px; padding: 8px; " + look);
  snack_->setText(text);
  // Placed after style and text are set, since both decide the height that placeSnack() measures.
  placeSnack();
  snack_->show();
  snack_->raise();
  // The timer of an earlier snack must not hide this one, least of all a failure that is meant to
  // stay.
  snackTimer_.cancel();
  if (failure) return;
  snackTimer_ = clock_.singleShot(kSnackMs, [this, alive = std::weak_ptr<bool>(alive_)]() {
    if (alive.lock()) snack_->hide();
  });
}

// A click on the snack hides it and ends its timer; the event is consumed. Everything else takes
// the normal way.
bool SyncLogPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == snack_ && event->type() == QEvent::MouseButtonRelease) {
    snackTimer_.cancel();
    snack_->hide();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// isHidden() tells whether the snack itself was hidden, not whether it is on screen, so the text
// is reported even while the panel around it is not shown.
QString SyncLogPanel::snackText() const { return snack_->isHidden() ? QString() : snack_->text(); }

// Keeps 12 pixels free at the left, right and bottom: a panel 300 wide gives a snack of 276, and
// never less than 40. The width is fixed first because the height of wrapped text depends on it.
void SyncLogPanel::placeSnack() {
  const int w = width() - 24;
  snack_->setFixedWidth(std::max(40, w));
  snack_->adjustSize();
  snack_->move(12, height() - snack_->height() - 12);
}

void SyncLogPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A hidden snack needs no move; showSnack() places it when it next appears.
  if (!snack_->isHidden()) placeSnack();
}

}  // namespace quorvel
