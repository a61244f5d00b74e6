#include "app/features/schedule/scene_list_view.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/theme/app_colors.h"
#include "app/features/schedule/schedule_icons.h"

namespace quorvel {

namespace {

const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kOrange700(0xF5, 0x7C, 0x00);
const QColor kOrange400(0xFF, 0xA7, 0x26);
const QColor kRed400(0xEF, 0x53, 0x50);
const QColor kGrey(0x9E, 0x9E, 0x9E);

ClickModifier modifierOf(Qt::KeyboardModifiers m) {
  if (m & Qt::ControlModifier) return ClickModifier::control;
  if (m & Qt::ShiftModifier) return ClickModifier::shift;
  return ClickModifier::none;
}

QToolButton* smallButton(QWidget* parent, int box, int icon) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setFixedSize(box, box);
  b->setIconSize(QSize(icon, icon));
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

PanelIcon summaryPanelIcon(SummaryIcon i) {
  switch (i) {
    case SummaryIcon::video: return PanelIcon::videoCollection;
    case SummaryIcon::image: return PanelIcon::image;
    case SummaryIcon::webpage: return PanelIcon::globe;
    case SummaryIcon::folder: return PanelIcon::folder;
  }
  return PanelIcon::folder;
}

// Style sheets are parsed on every call: a rebuild of a long list only restyles what changed.
void restyle(QWidget* w, const QString& style) {
  if (w->styleSheet() != style) w->setStyleSheet(style);
}

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

}  // namespace

// --- List ---------------------------------------------------------------------------------------

SceneListView::SceneListView(QWidget* parent) : QWidget(parent) {
  setObjectName("sceneList");
  // One sheet for every card, parsed once.
  setStyleSheet(
      "QToolButton { border: none; padding: 0; background: transparent; }"
      "QToolButton:hover { background: rgba(255,255,255,20); border-radius: 4px; }"
      "QLabel#summaryText { color: #9E9E9E; font-size: 10px; }");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);
  layout_->addStretch(1);
  dropLine_ = new QFrame(this);
  dropLine_->setFixedHeight(2);
  dropLine_->setStyleSheet("background: #2196F3;");
  dropLine_->hide();
}

void SceneListView::setCards(const std::vector<SceneCardModel>& cards, bool reorderable) {
  reorderable_ = reorderable;
  while (cards_.size() > cards.size()) {
    delete cards_.back();
    cards_.pop_back();
  }
  while (cards_.size() < cards.size()) {
    auto* c = new SceneCard(this, static_cast<int>(cards_.size()));
    layout_->insertWidget(static_cast<int>(cards_.size()), c);
    cards_.push_back(c);
  }
  for (size_t i = 0; i < cards.size(); ++i) cards_[i]->setModel(cards[i]);
}

void SceneListView::cardTapped(int index, ClickModifier modifier) {
  if (callbacks_.onTap) callbacks_.onTap(index, modifier);
}

void SceneListView::cardSecondaryPressed(int index, QPoint globalPos) {
  if (callbacks_.onSecondaryTap) callbacks_.onSecondaryTap(index, globalPos);
}

int SceneListView::slotAt(QPoint globalPos) const {
  std::vector<int> centres;
  centres.reserve(cards_.size());
  for (SceneCard* c : cards_) centres.push_back(c->geometry().center().y());
  return dropSlotAt(mapFromGlobal(globalPos).y(), centres);
}

void SceneListView::dragMoved(int /*index*/, QPoint globalPos) {
  const int slot = slotAt(globalPos);
  int y = 0;
  if (slot < static_cast<int>(cards_.size())) {
    y = cards_[static_cast<size_t>(slot)]->geometry().top() - 4;
  } else if (!cards_.empty()) {
    y = cards_.back()->geometry().bottom() + 2;
  }
  dropLine_->setGeometry(0, std::max(0, y), width(), 2);
  dropLine_->show();
  dropLine_->raise();
}

void SceneListView::dragEnded(int index, QPoint globalPos) {
  dropLine_->hide();
  const std::optional<int> target = reorderTarget(index, slotAt(globalPos));
  if (target && callbacks_.onReorder) callbacks_.onReorder(index, *target);
}

void SceneListView::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::RightButton && callbacks_.onEmptySpaceSecondaryTap) {
    callbacks_.onEmptySpaceSecondaryTap(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// --- Card ---------------------------------------------------------------------------------------

SceneCard::SceneCard(SceneListView* list, int index) : QWidget(list), list_(list), index_(index) {
  setAttribute(Qt::WA_Hover);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 9, 10, 9);
  col->setSpacing(3);

  auto* header = new QHBoxLayout();
  header->setSpacing(0);
  dot_ = new QLabel(this);
  dot_->setFixedSize(13, 7);
  QPixmap dot(7, 7);
  dot.fill(Qt::transparent);
  {
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange700);
    p.drawEllipse(0, 0, 7, 7);
  }
  dot_->setPixmap(dot);
  header->addWidget(dot_);
  play_ = new QLabel(this);
  play_->setFixedSize(18, 13);
  play_->setPixmap(panelPixmap(PanelIcon::play, kOrange400, 13));
  header->addWidget(play_);
  headline_ = new QLabel(this);
  headline_->setObjectName("sceneHeadline");
  headline_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(headline_, 1);
  delete_ = smallButton(this, 26, 16);
  delete_->setObjectName("sceneDelete");
  delete_->setIcon(panelIcon(PanelIcon::bin, kRed400, 16));
  delete_->installEventFilter(this);
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (list_->callbacks().onDelete) list_->callbacks().onDelete(index_);
  });
  header->addWidget(delete_);
  col->addLayout(header);

  name_ = new QLabel(this);
  name_->setObjectName("sceneName");
  // Long names are cut at the card's edge rather than widening the panel.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  col->addWidget(name_);

  summaryRow_ = new QWidget(this);
  auto* sr = new QHBoxLayout(summaryRow_);
  sr->setContentsMargins(0, 0, 0, 0);
  sr->setSpacing(3);
  summaryIcon_ = new QLabel(summaryRow_);
  summaryText_ = new QLabel(summaryRow_);
  summaryText_->setObjectName("summaryText");
  sr->addWidget(summaryIcon_);
  sr->addWidget(summaryText_, 1);
  col->addWidget(summaryRow_);

  midiRow_ = new QFrame(this);
  midiRow_->setObjectName("midiRow");
  auto* mr = new QHBoxLayout(midiRow_);
  mr->setContentsMargins(6, 4, 6, 4);
  mr->setSpacing(2);
  midiIcon_ = new QLabel(midiRow_);
  midiText_ = new QLabel(midiRow_);
  mr->addWidget(midiIcon_);
  mr->addSpacing(4);
  mr->addWidget(midiText_, 1);
  learn_ = smallButton(midiRow_, 24, 12);
  colour_ = smallButton(midiRow_, 24, 12);
  clear_ = smallButton(midiRow_, 24, 12);
  for (QToolButton* b : {learn_, colour_, clear_}) {
    b->installEventFilter(this);
    mr->addWidget(b);
  }
  connect(learn_, &QToolButton::clicked, this, [this] {
    if (list_->callbacks().onMidiLearn) list_->callbacks().onMidiLearn(index_);
  });
  connect(colour_, &QToolButton::clicked, this, [this] {
    if (list_->callbacks().onMidiColour) list_->callbacks().onMidiColour(index_);
  });
  connect(clear_, &QToolButton::clicked, this, [this] {
    if (list_->callbacks().onMidiClear) list_->callbacks().onMidiClear(index_);
  });
  col->addWidget(midiRow_);
}

void SceneCard::setModel(const SceneCardModel& m) {
  model_ = m;
  dot_->setVisible(m.isActive);
  play_->setVisible(m.showPlay && !m.isActive);
  headline_->setText(m.headline);
  QString headStyle = QStringLiteral("font-size: 11px; color: %1;").arg(m.headlineWarning ? "#FFA726" : "#B0B0B0");
  if (m.monospaceHeadline) headStyle += QStringLiteral("font-family: monospace;");
  restyle(headline_, headStyle);
  delete_->setVisible(m.showDelete);
  delete_->setToolTip(m.deleteTooltip);
  const bool emphasised = m.isActive || m.selectionMark || m.multiSelectionMark;
  restyle(name_, QStringLiteral("color: white; font-size: 13px; font-weight: %1;").arg(emphasised ? 600 : 500));
  name_->setText(m.name);
  name_->setToolTip(m.name);
  summaryRow_->setVisible(!m.summary.text.isEmpty());
  if (!m.summary.text.isEmpty()) {
    summaryIcon_->setPixmap(panelPixmap(summaryPanelIcon(m.summary.icon), kGrey, 11));
    summaryText_->setText(m.summary.text);
  }
  midiRow_->setVisible(m.showMidiRow);
  if (m.showMidiRow) {
    const QColor c = m.midiMapped && m.ledColour ? *m.ledColour : kGrey;
    restyle(midiRow_, QStringLiteral("#midiRow { background: #0d0d0d; border-radius: 5px; border: 1px solid %1; }")
                          .arg(m.midiMapped ? withAlpha(c, 0.65).name(QColor::HexArgb) : "#9E9E9E"));
    midiIcon_->setPixmap(panelPixmap(PanelIcon::piano, c, 13));
    midiText_->setText(m.midiText);
    restyle(midiText_, QStringLiteral("font-size: 11px; color: %1;").arg(m.midiMapped ? "white" : "#9E9E9E"));
    const QColor learnColour = m.midiMapped ? c : kBlue;
    learn_->setVisible(m.midiLearn);
    learn_->setIcon(panelIcon(PanelIcon::sensor, learnColour, 12));
    learn_->setToolTip(m.learnTooltip);
    colour_->setVisible(m.midiColour);
    colour_->setIcon(panelIcon(PanelIcon::palette, c, 12));
    colour_->setToolTip(m.colourTooltip);
    clear_->setVisible(m.midiClear);
    clear_->setIcon(panelIcon(PanelIcon::unlink, kGrey, 12));
    clear_->setToolTip(m.clearTooltip);
  }
  setCursor(m.showPlay && !m.isActive ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void SceneCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor background(0x14, 0x14, 0x14);
  QColor border = hovered_ ? QColor(0x3A, 0x3A, 0x3A) : QColor(0x2A, 0x2A, 0x2A);
  qreal width = 1.0;
  if (model_.isActive) {
    background = withAlpha(kOrange700, 0.16);
    border = kOrange700;
    width = 1.5;
  } else if (model_.selectionMark) {
    background = withAlpha(kBlue, 0.12);
    border = kBlue;
    width = 1.5;
  } else if (model_.multiSelectionMark) {
    background = withAlpha(kBlue, 0.08);
    border = kBlue;
    width = 1.5;
  }
  const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(r, 8, 8);
  if (hovered_) {
    p.setBrush(AppColors::overlayLight());
    p.drawRoundedRect(r, 8, 8);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(border, width));
  p.drawRoundedRect(r, 8, 8);
}

void SceneCard::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SceneCard::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SceneCard::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::RightButton) {
    list_->cardSecondaryPressed(index_, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    pressPos_ = event->globalPosition().toPoint();
    dragging_ = false;
    event->accept();
  }
}

void SceneCard::mouseMoveEvent(QMouseEvent* event) {
  if (!pressPos_ || !list_->reorderable()) return;
  const QPoint pos = event->globalPosition().toPoint();
  if (!dragging_ && (pos - *pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
  dragging_ = true;
  list_->dragMoved(index_, pos);
}

void SceneCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressPos_) return;
  pressPos_.reset();
  if (dragging_) {
    dragging_ = false;
    list_->dragEnded(index_, event->globalPosition().toPoint());
    return;
  }
  if (rect().contains(event->position().toPoint())) list_->cardTapped(index_, modifierOf(event->modifiers()));
}

bool SceneCard::eventFilter(QObject* watched, QEvent* event) {
  // A secondary press on one of the card's buttons opens the card's menu, not the button.
  if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->buttons() == Qt::RightButton) {
      list_->cardSecondaryPressed(index_, me->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
