/*
 * Draws the status bar as two stacked pages, one for a transient message and one for a scrolling
 * row of items. New inputs, a language change or an opening tooltip lead to a rebuild, which
 * derives a fresh model and stops if it equals the shown one. Otherwise the message page or the
 * row is filled and then raised. An item likewise compares its new model with the old one, and a
 * plain one fades its text colour on hover. Items call back into the bar for clicks and tooltips,
 * so they must not outlive it.
 */
#include "app/features/composer/widgets/status_bar.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>

#include "app/l10n/localization_scope.h"

namespace quorvel {

// A status symbol painted in one colour (the sync-quality bars with their count).
class StatusGlyph : public QWidget {
 public:
  explicit StatusGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    // Lets the pointer reach the item beneath, which handles hover, clicks and tooltips for its
    // symbol and text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The stored colour starts invalid, so a first call with a valid colour passes the check even
  // for an empty symbol and hides the widget. A hidden widget takes no room in the item's layout,
  // which lets the text move to its place.
  void set(Glyph glyph, int bars, const QColor& colour) {
    if (glyph == glyph_ && bars == bars_ && colour == colour_) return;
    glyph_ = glyph;
    bars_ = bars;
    colour_ = colour;
    setVisible(glyph != Glyph::none);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (glyph_ == Glyph::signalBars) {
      paintSignalBars(p, rect(), colour_, bars_);
    } else {
      paintGlyph(p, glyph_, rect(), colour_);
    }
  }

 private:
  Glyph glyph_ = Glyph::none;
  int bars_ = 0;
  QColor colour_;
};

namespace {
constexpr int kHoverFadeMs = 120;
constexpr int kBarHeight = 28;
}  // namespace

HoverableStatusItem::HoverableStatusItem(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  icon_ = new StatusGlyph(this);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(icon_);
  layout->addWidget(label_);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(kHoverFadeMs);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setTextColour(v.value<QColor>()); });
}

QColor HoverableStatusItem::plainColour() { return QColor(0x75, 0x75, 0x75); }
QColor HoverableStatusItem::plainHoverColour() { return QColor(0xBD, 0xBD, 0xBD); }

QString HoverableStatusItem::text() const { return label_->text(); }

QColor HoverableStatusItem::restingColour() const {
  if (model_.colour) return *model_.colour;
  return isHovered_ ? plainHoverColour() : plainColour();
}

void HoverableStatusItem::setTextColour(const QColor& colour) {
  if (colour == textColour_) return;
  textColour_ = colour;
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, colour);
  label_->setPalette(pal);
}

// Starts from the colour on screen, so a pointer that leaves halfway through the fade turns it
// round without a jump. Before any colour was set, start and end are the same.
void HoverableStatusItem::animateTo(const QColor& colour) {
  fade_->stop();
  fade_->setStartValue(textColour_.isValid() ? textColour_ : colour);
  fade_->setEndValue(colour);
  fade_->start();
}

void HoverableStatusItem::setModel(const StatusItemModel& m) {
  // Without the flag, a first model equal to the default one would be skipped and the label never
  // given its font.
  if (hasModel_ && m == model_) return;
  const bool first = !hasModel_;
  const StatusItemModel before = model_;
  model_ = m;
  hasModel_ = true;
  if (first || before.text != m.text) label_->setText(m.text);
  if (first || before.tooltip != m.tooltip) setToolTip(m.tooltip);
  if (first || before.medium != m.medium) {
    QFont f = label_->font();
    f.setPixelSize(12);
    f.setWeight(m.medium ? QFont::Medium : QFont::Normal);
    label_->setFont(f);
  }
  if (first || before.clickable != m.clickable) setCursor(m.clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A fixed colour does not follow the pointer; a plain item keeps its hover state.
  if (m.colour) {
    // leaveEvent does nothing while the colour is fixed, so a hover kept here could outlast the
    // pointer's stay once the item is plain again.
    isHovered_ = false;
    fade_->stop();
  }
  // A running fade is left alone: it already heads for the colour of the current hover state, and
  // its next step would overwrite one set here.
  if (fade_->state() != QAbstractAnimation::Running) setTextColour(restingColour());
  icon_->set(m.icon, m.signalBars, restingColour());
}

bool HoverableStatusItem::event(QEvent* event) {
  // Runs before the base class shows the tooltip, so text renewed by the callback is what appears.
  if (event->type() == QEvent::ToolTip && beforeTooltip) beforeTooltip();
  return QWidget::event(event);
}

void HoverableStatusItem::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (model_.colour) return;
  isHovered_ = true;
  icon_->set(model_.icon, model_.signalBars, plainHoverColour());
  animateTo(plainHoverColour());
}

void HoverableStatusItem::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (model_.colour) return;
  isHovered_ = false;
  icon_->set(model_.icon, model_.signalBars, plainColour());
  animateTo(plainColour());
}

void HoverableStatusItem::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && model_.clickable && rect().contains(event->position().toPoint()) && onClick)
    onClick();
}

StatusBar::StatusBar(QWidget* parent) : QFrame(parent), now_([]() { return QDateTime::currentDateTime(); }) {
  setObjectName("statusBar");
  setFixedHeight(kBarHeight);
  setAutoFillBackground(true);
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);

  messagePage_ = new QWidget(this);
  auto* message = new QHBoxLayout(messagePage_);
  message->setContentsMargins(10, 0, 10, 0);
  message->setSpacing(6);
  messageIcon_ = new StatusGlyph(messagePage_);
  messageText_ = new QLabel(messagePage_);
  messageText_->setObjectName("statusMessage");
  messageText_->setTextFormat(Qt::PlainText);
  message->addWidget(messageIcon_);
  message->addWidget(messageText_, 1);
  pages_->addWidget(messagePage_);

  // The row is at least as wide as the bar and scrolls sideways when its items need more room,
  // so no item is ever wrapped or clipped.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("statusRow");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->horizontalScrollBar()->setStyleSheet("QScrollBar:horizontal { height: 4px; }");
  scroll_->viewport()->setAutoFillBackground(false);
  auto* rowWidget = new QWidget(scroll_);
  rowWidget->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(0);
  leftLayout_ = new QHBoxLayout();
  leftLayout_->setSpacing(0);
  rightLayout_ = new QHBoxLayout();
  rightLayout_->setSpacing(0);
  row->addLayout(leftLayout_);
  row->addStretch(1);
  // Keeps the groups 16 px apart even when the stretch has shrunk to nothing.
  row->addSpacing(16);
  row->addLayout(rightLayout_);
  scroll_->setWidget(rowWidget);
  pages_->addWidget(scroll_);
}

void StatusBar::setInputs(const StatusBarInputs& inputs) {
  inputs_ = inputs;
  rebuild();
}

void StatusBar::rebuild() {
  const AppLocalizations* l10n = LocalizationScope::catalogueFor(this);
  // With no catalogue the bar stays as it is; the stored inputs wait for the next rebuild.
  if (!l10n) return;
  StatusBarModel next = buildStatusBar(inputs_, *l10n);
  if (built_ && next == model_) return;
  model_ = std::move(next);
  built_ = true;
  if (model_.message) {
    showMessage(*model_.message);
  } else {
    showItems();
  }
}

void StatusBar::showMessage(const StatusMessage& m) {
  const QColor colour = statusMessageColour(m.type);
  messageIcon_->set(statusMessageGlyph(m.type), 0, colour);
  QPalette pal = messageText_->palette();
  pal.setColor(QPalette::WindowText, colour);
  messageText_->setPalette(pal);
  messageText_->setToolTip(m.text);
  elideMessage();
  pages_->setCurrentWidget(messagePage_);
}

void StatusBar::elideMessage() {
  if (!model_.message) return;
  // The message page fills the bar, but a page not shown yet has not been given its size: the
  // room is measured on the bar itself (less the margins, the icon and the gap).
  const int room = std::max(40, width() - 44);
  // Cut from the full text in the model, not from the label, so a widened bar gets its words back.
  // A 400 px bar leaves 356 px, and a very narrow one still counts as 40.
  messageText_->setText(messageText_->fontMetrics().elidedText(model_.message->text, Qt::ElideRight, room));
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elideMessage();
}

// The margin of 8 puts the 1 px line in the middle of the 17 px width, with 8 px left on its
// right. The layout that receives the widget gives it a parent.
QWidget* StatusBar::divider() {
  auto* d = new QFrame();
  d->setObjectName("statusDivider");
  d->setFixedSize(17, 14);
  d->setStyleSheet("#statusDivider { border: none; border-left: 1px solid #424242; margin-left: 8px; }");
  return d;
}

// The items are kept while the same items stand in the same places; only their looks change.
// When an item comes or goes, the group is laid out anew.
void StatusBar::refillGroup(QHBoxLayout* layout, std::vector<HoverableStatusItem*>& shown,
                            const std::vector<StatusItemModel>& models) {
  bool same = shown.size() == models.size();
  for (size_t i = 0; same && i < models.size(); ++i) {
    const StatusItemModel& was = shown[i]->model();
    same = was.id == models[i].id && was.dividerBefore == models[i].dividerBefore &&
           was.dividerAfter == models[i].dividerAfter;
  }
  if (same) {
    for (size_t i = 0; i < models.size(); ++i) shown[i]->setModel(models[i]);
    return;
  }
  // takeAt hands over the layout item but not its widget, so both are deleted here, dividers
  // included. The pointers in the shown list dangle from then on and are cleared before the list
  // is refilled.
  while (QLayoutItem* old = layout->takeAt(0)) {
    delete old->widget();
    delete old;
  }
  shown.clear();
  for (const StatusItemModel& m : models) {
    if (m.dividerBefore) layout->addWidget(divider());
    auto* item = new HoverableStatusItem();
    item->setObjectName(QString("statusItem%1").arg(static_cast<int>(m.id)));
    item->setModel(m);
    // Reads the callback at click time, so an item kept through later inputs calls the newest one.
    // Each item gets this handler, and the clickable flag decides which may use it.
    item->onClick = [this]() {
      if (inputs_.onUpdateTap) inputs_.onUpdateTap();
    };
    // "… ago" is measured when the tooltip opens, not when the bar was last handed inputs.
    item->beforeTooltip = [this]() {
      // Only the time changes, and no item's presence or divider depends on it, so this rebuild
      // renews the tooltip without deleting the item that is handling the event.
      inputs_.now = now_();
      rebuild();
    };
    layout->addWidget(item);
    shown.push_back(item);
    if (m.dividerAfter) layout->addWidget(divider());
  }
}

void StatusBar::showItems() {
  refillGroup(leftLayout_, left_, model_.left);
  refillGroup(rightLayout_, right_, model_.right);
  pages_->setCurrentWidget(scroll_);
}

void StatusBar::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

QString StatusBar::shownText() const {
  if (model_.message) return messageText_->text();
  QStringList texts;
  for (const HoverableStatusItem* i : items()) texts << i->text();
  return texts.join(" | ");
}

// While a message shows, these are still the items of the last row built, hidden on the other
// page.
std::vector<HoverableStatusItem*> StatusBar::items() const {
  std::vector<HoverableStatusItem*> all = left_;
  all.insert(all.end(), right_.begin(), right_.end());
  return all;
}

HoverableStatusItem* StatusBar::item(StatusItemId id) const {
  for (HoverableStatusItem* i : items())
    if (i->model().id == id) return i;
  return nullptr;
}

}  // namespace quorvel
