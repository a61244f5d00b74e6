/*
 * Draws a column of scene cards in one widget and turns mouse input on them into callbacks and the
 * editRequested signal. relayout() derives fonts, features_ and the heights in column_ from
 * cards_; painting and hit testing both take their rectangles from these, so a click lands on what
 * is drawn. Hover, press and drag hold indexes into cards_, so setCards() has to map or drop them,
 * while fades_ is keyed by card id. A drag runs from press through move to finishDrag(), which
 * reorders cards_ locally before reporting the move.
 */
#include "app/features/schedule/scene_list_view.h"

#include <QtCore/QMetaMethod>
#include <QtGui/QCursor>
#include <QtGui/QFontDatabase>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <algorithm>
#include <cmath>

#include "app/core/theme/app_colors.h"
#include "app/features/schedule/schedule_icons.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

const QColor kOrange700(0xF5, 0x7C, 0x00);
const QColor kOrange400(0xFF, 0xA7, 0x26);
const QColor kRed400(0xEF, 0x53, 0x50);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kHeadlineGrey(0xB0, 0xB0, 0xB0);
const QColor kButtonHover(255, 255, 255, 20);
constexpr double kCardRadius = 8.0;
// 1000 / 16 gives about 62 fade steps a second.
constexpr int kFrameMs = 16;
constexpr int kScrollEdge = 28;  // pointer this close to the list's visible edge scrolls it

// Control is tested first, so it wins when Shift is held as well.
ClickModifier modifierOf(Qt::KeyboardModifiers m) {
  if (m & Qt::ControlModifier) return ClickModifier::control;
  if (m & Qt::ShiftModifier) return ClickModifier::shift;
  return ClickModifier::none;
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

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

// One differing part is enough to count as a change. The test is exact, so a look caught midway in
// a fade normally differs from its target and goes on fading.
bool sameLook(const CardLook& a, const CardLook& b) {
  return a.background == b.background && a.border == b.border && a.borderWidth == b.borderWidth &&
         a.overlay == b.overlay;
}

// Sizes are in pixels, not points, so the text keeps its proportion to the card's pixel measures
// whatever the screen's dots per inch.
QFont pixelFont(QFont f, int px, int weight = QFont::Normal) {
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void drawIcon(QPainter& p, PanelIcon icon, const QColor& colour, const QRect& box, int size) {
  // Centres the icon in its box: a 16 pixel icon in a 24 pixel box starts (24 - 16) / 2 = 4 pixels
  // in.
  const QRect target(box.x() + (box.width() - size) / 2, box.y() + (box.height() - size) / 2, size, size);
  p.drawPixmap(target, panelPixmap(icon, colour, size));
}

}  // namespace

SceneListView::SceneListView(QWidget* parent) : QWidget(parent) {
  setObjectName("sceneList");
  // Without tracking, move events arrive only while a button is held, and the hover marks would
  // never follow the pointer.
  setMouseTracking(true);
  // setHover() repaints the cards concerned, so Qt need not repaint the widget whenever the
  // pointer enters or leaves.
  setAttribute(Qt::WA_Hover, false);
  // One clock serves all fades: each stores its start as a reading of it, so it must run before
  // the first fade.
  clock_.start();
  fadeTimer_.setInterval(kFrameMs);
  connect(&fadeTimer_, &QTimer::timeout, this, [this] { stepFades(); });
  // A timer keeps the list scrolling while the pointer rests near an edge and sends no move
  // events.
  scrollTimer_.setInterval(30);
  connect(&scrollTimer_, &QTimer::timeout, this, [this] { autoScroll(mapFromGlobal(QCursor::pos())); });
  relayout();
}

// --- Model and geometry -------------------------------------------------------------------------

bool SceneListView::editShown() const {
  return isSignalConnected(QMetaMethod::fromSignal(&SceneListView::editRequested));
}

// The dot and the play mark exclude each other: a running card has the first and can't have the
// second. The edit button also needs a receiver for editRequested, and the MIDI buttons need the
// MIDI row.
CardFeatures SceneListView::featuresOf(const SceneCardModel& m) const {
  CardFeatures f;
  f.dot = m.isActive;
  f.play = m.showPlay && !m.isActive;
  f.edit = m.showEdit && editShown();
  f.remove = m.showDelete;
  f.summary = !m.summary.text.isEmpty();
  f.midiRow = m.showMidiRow;
  f.midiLearn = m.showMidiRow && m.midiLearn;
  f.midiColour = m.showMidiRow && m.midiColour;
  f.midiClear = m.showMidiRow && m.midiClear;
  return f;
}

CardMetrics SceneListView::metrics() const {
  CardMetrics m;
  // Measured with the bold font, so a card keeps its height when its name turns bold on selection.
  m.nameLine = QFontMetrics(nameBoldFont_).height();
  m.summaryLine = QFontMetrics(summaryFont_).height();
  return m;
}

// Rebuilds all that is derived from cards_. It must run after each change to cards_, the fonts or
// the edit connection, or features_ and column_ would no longer match the cards by index. The
// fonts come first because metrics() measures them.
void SceneListView::relayout() {
  const QFont base = font();
  headlineFont_ = pixelFont(base, 11);
  monoFont_ = pixelFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11);
  nameFont_ = pixelFont(base, 13, QFont::Medium);
  nameBoldFont_ = pixelFont(base, 13, QFont::DemiBold);
  summaryFont_ = pixelFont(base, 10);
  midiFont_ = pixelFont(base, 11);
  const CardMetrics m = metrics();
  features_.clear();
  features_.reserve(cards_.size());
  std::vector<int> heights;
  heights.reserve(cards_.size());
  for (const SceneCardModel& c : cards_) {
    features_.push_back(featuresOf(c));
    heights.push_back(cardHeight(features_.back(), m));
  }
  column_.setHeights(heights);
  // The minimum height makes a surrounding scroll area scroll the list instead of squeezing it.
  setMinimumHeight(column_.totalHeight());
  update();
}

// Replaces the cards while keeping fades, hover and a running drag with the same card. What must
// survive is read by id before cards_ changes, since an index may mean another card afterwards.
void SceneListView::setCards(const std::vector<SceneCardModel>& cards, bool reorderable) {
  // The look each card has now, so that a card whose marks change fades to its new look.
  std::unordered_map<std::string, CardLook> before;
  // A hidden list records no looks, so its cards take their new look at once without a fade.
  if (isVisible()) {
    before.reserve(cards_.size());
    for (int i = 0; i < cardCount(); ++i) before.emplace(cards_[static_cast<size_t>(i)].id, currentLook(i));
  }
  const std::optional<std::string> draggedId =
      dragging_ && *dragging_ < cardCount() ? std::optional(cards_[static_cast<size_t>(*dragging_)].id) : std::nullopt;
  const std::optional<std::string> hoveredId = hover_.index >= 0 && hover_.index < cardCount()
                                                   ? std::optional(cards_[static_cast<size_t>(hover_.index)].id)
                                                   : std::nullopt;
  cards_ = cards;
  reorderable_ = reorderable;
  relayout();

  // Hover, press and drag follow their card by id; a card that is gone ends them.
  auto indexOf = [this](const std::optional<std::string>& id) {
    if (!id) return -1;
    for (int i = 0; i < cardCount(); ++i)
      if (cards_[static_cast<size_t>(i)].id == *id) return i;
    return -1;
  };
  // This comes before the fades below, because targetLook() reads hover_. The hovered part is kept
  // along with the card.
  hover_.index = indexOf(hoveredId);
  if (hover_.index < 0) hover_ = Hit{};
  // The press is dropped, not mapped: a button still held from the old list then neither clicks
  // nor starts a drag. A drag already under way does not need press_.
  press_ = Hit{};
  if (draggedId) {
    const int at = indexOf(draggedId);
    // The drag goes on with the card's new index; dragOffset_ is measured within the card and
    // stays valid.
    if (at >= 0 && reorderable_) {
      dragging_ = at;
    } else {
      dragging_.reset();
      scrollTimer_.stop();
    }
  }
  // Built anew, so fades of removed cards disappear. A card caught midway starts a full fade from
  // the look it shows now, and a card that was not in the list before appears in its final look.
  std::unordered_map<std::string, Fade> kept;
  for (int i = 0; i < cardCount(); ++i) {
    const auto it = before.find(cards_[static_cast<size_t>(i)].id);
    if (it == before.end()) continue;
    const CardLook target = targetLook(i);
    if (!sameLook(it->second, target))
      kept[cards_[static_cast<size_t>(i)].id] = Fade{it->second, target, clock_.elapsed()};
  }
  fades_ = std::move(kept);
  if (fades_.empty()) {
    fadeTimer_.stop();
  } else if (!fadeTimer_.isActive()) {
    fadeTimer_.start();
  }
}

// Gives rectangles in widget coordinates for the card's place in the column. The index must be
// valid, as at() throws otherwise.
CardRects SceneListView::cardRects(int index) const {
  return placeCard(features_.at(static_cast<size_t>(index)), metrics(),
                   QRect(0, column_.top(index), width(), column_.height(index)), layoutDirection());
}

SceneListView::Hit SceneListView::hitAt(QPoint pos) const {
  const std::optional<int> i = column_.cardAt(pos.y());
  // With a button held, Qt goes on sending positions outside the widget, so x is checked too.
  if (!i || pos.x() < 0 || pos.x() >= width()) return {};
  return {*i, cardPartAt(cardRects(*i), pos)};
}

// --- Looks --------------------------------------------------------------------------------------

CardLook SceneListView::targetLook(int index) const {
  const SceneCardModel& m = cards_.at(static_cast<size_t>(index));
  // Depends on hover_ as it stands, so code that needs the look before a hover change must ask
  // before assigning hover_.
  return cardLook(m.isActive, m.selectionMark, m.multiSelectionMark, hover_.index == index);
}

// Works out the blend from the clock, so a repaint at any moment shows the right stage; fadeTimer_
// just causes the repaints. Without an entry in fades_ the card shows its target.
CardLook SceneListView::currentLook(int index) const {
  const CardLook target = targetLook(index);
  const auto it = fades_.find(cards_.at(static_cast<size_t>(index)).id);
  if (it == fades_.end()) return target;
  const double t = static_cast<double>(clock_.elapsed() - it->second.startMs) / kCardLookMs;
  return blendLook(it->second.from, target, easeOutCubic(t));
}

// Call it after the state has changed, with the look the card had before. The fade starts from
// that look, so reversing one halfway causes no jump.
void SceneListView::retarget(int index, const CardLook& before) {
  if (index < 0 || index >= cardCount()) return;
  const CardLook target = targetLook(index);
  const std::string& id = cards_[static_cast<size_t>(index)].id;
  if (sameLook(before, target)) {
    fades_.erase(id);
  } else {
    fades_[id] = Fade{before, target, clock_.elapsed()};
    // A running timer is left alone: start() would begin its interval again and delay the next
    // frame.
    if (!fadeTimer_.isActive()) fadeTimer_.start();
  }
  update(0, column_.top(index), width(), column_.height(index));
}

// erase() returns the next entry, so the iterator advances by itself only when nothing is removed.
// The repaint after the loop also draws the final look of the fades that have just ended.
void SceneListView::stepFades() {
  const qint64 now = clock_.elapsed();
  for (auto it = fades_.begin(); it != fades_.end();) {
    if (now - it->second.startMs >= kCardLookMs) {
      it = fades_.erase(it);
    } else {
      ++it;
    }
  }
  if (fades_.empty()) fadeTimer_.stop();
  update();
}

void SceneListView::setHover(Hit hit) {
  // Hover stays frozen during a drag; mouseReleaseEvent() sets it again after the drop.
  if (dragging_) return;
  const Hit old = hover_;
  if (old.index == hit.index && old.part == hit.part) return;
  if (old.index != hit.index) {
    // Both looks are read before hover_ is assigned; afterwards currentLook() would already aim at
    // the new state and the fades would start from the wrong look.
    const std::optional<CardLook> oldBefore =
        old.index >= 0 && old.index < cardCount() ? std::optional(currentLook(old.index)) : std::nullopt;
    const std::optional<CardLook> newBefore =
        hit.index >= 0 && hit.index < cardCount() ? std::optional(currentLook(hit.index)) : std::nullopt;
    hover_ = hit;
    if (oldBefore) retarget(old.index, *oldBefore);
    if (newBefore) retarget(hit.index, *newBefore);
  } else {
    hover_ = hit;
    // Moving between parts of one card leaves the card's look alone and changes only a button's
    // highlight, so a repaint without a fade is enough.
    update(0, column_.top(hit.index), width(), column_.height(hit.index));
  }
  // Only a card that jumps the running schedule takes the hand.
  const bool hand = hit.index >= 0 && cards_[static_cast<size_t>(hit.index)].showPlay &&
                    !cards_[static_cast<size_t>(hit.index)].isActive;
  setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// --- Painting -----------------------------------------------------------------------------------

void SceneListView::paintCard(QPainter& p, int index, const CardRects& r, const CardLook& look) const {
  const SceneCardModel& m = cards_.at(static_cast<size_t>(index));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // `leading` already names the real side, and AlignAbsolute stops Qt from mirroring it a second
  // time in a right-to-left layout.
  const int leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
  const bool hoveredCard = hover_.index == index && !dragging_;

  const double w = look.borderWidth;
  // A pen is centred on its path, so the frame moves in by half its width: a border of 2 is inset
  // by 1 and stays inside the card.
  const QRectF frame = QRectF(r.card).adjusted(w / 2, w / 2, -w / 2, -w / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(look.background);
  p.drawRoundedRect(frame, kCardRadius, kCardRadius);
  if (look.overlay > 0) {
    p.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(look.overlay)));
    p.drawRoundedRect(frame, kCardRadius, kCardRadius);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(look.border, w));
  p.drawRoundedRect(frame, kCardRadius, kCardRadius);

  // Header.
  if (!r.dot.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange700);
    p.drawEllipse(r.dot);
    p.setBrush(Qt::NoBrush);
  }
  if (!r.play.isEmpty()) p.drawPixmap(r.play, panelPixmap(PanelIcon::play, kOrange400, r.play.width()));
  const QFont& headFont = m.monospaceHeadline ? monoFont_ : headlineFont_;
  p.setFont(headFont);
  p.setPen(m.headlineWarning ? kOrange400 : kHeadlineGrey);
  // The text is cut to width before the isolating marks are added, so cutting can't remove the
  // closing mark.
  const QString headline = fitText(QFontMetrics(headFont), m.headline, r.headline.width());
  // A time range reads left to right in every language: isolated, a right-to-left card keeps
  // "12:00 AM - 8:30 AM" whole instead of splitting it into runs around the dash.
  p.drawText(r.headline, leading,
             m.monospaceHeadline ? QStringLiteral("\u2066") + headline + QStringLiteral("\u2069") : headline);
  // An empty rectangle means the card lacks this button. The hover background goes down first,
  // under the icon.
  auto button = [&](const QRect& box, CardPart part, PanelIcon icon, const QColor& colour, int iconSize, int radius) {
    if (box.isEmpty()) return;
    if (hoveredCard && hover_.part == part) {
      p.setPen(Qt::NoPen);
      p.setBrush(kButtonHover);
      p.drawRoundedRect(box, radius, radius);
      p.setBrush(Qt::NoBrush);
    }
    drawIcon(p, icon, colour, box, iconSize);
  };
  button(r.edit, CardPart::edit, PanelIcon::pencil, kGrey, card_layout::kButtonIcon, 4);
  button(r.remove, CardPart::remove, PanelIcon::bin, kRed400, card_layout::kButtonIcon, 4);

  // Name and summary.
  const bool emphasised = m.isActive || m.selectionMark || m.multiSelectionMark;
  const QFont& nameFont = emphasised ? nameBoldFont_ : nameFont_;
  p.setFont(nameFont);
  p.setPen(Qt::white);
  p.drawText(r.name, leading, fitText(QFontMetrics(nameFont), m.name, r.name.width()));
  if (!r.summaryText.isEmpty()) {
    p.drawPixmap(r.summaryIcon, panelPixmap(summaryPanelIcon(m.summary.icon), kGrey, r.summaryIcon.width()));
    p.setFont(summaryFont_);
    p.setPen(kGrey);
    p.drawText(r.summaryText, leading, fitText(QFontMetrics(summaryFont_), m.summary.text, r.summaryText.width()));
  }

  // MIDI row.
  if (!r.midiRow.isEmpty()) {
    // The LED colour counts only for a mapped card. A mapped card without one uses grey, with its
    // border at 0.65 opacity, while an unmapped card has a solid grey border.
    const QColor c = m.midiMapped && m.ledColour ? *m.ledColour : kGrey;
    p.setBrush(QColor(0x0d, 0x0d, 0x0d));
    p.setPen(QPen(m.midiMapped ? withAlpha(c, 0.65) : kGrey, 1));
    // The half-pixel inset puts the 1 pixel line on pixel centres, so smoothing does not spread it
    // over two rows.
    p.drawRoundedRect(QRectF(r.midiRow).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setBrush(Qt::NoBrush);
    p.drawPixmap(r.midiIcon, panelPixmap(PanelIcon::piano, c, r.midiIcon.width()));
    p.setFont(midiFont_);
    p.setPen(m.midiMapped ? QColor(Qt::white) : kGrey);
    p.drawText(r.midiText, leading, fitText(QFontMetrics(midiFont_), m.midiText, r.midiText.width()));
    button(r.midiLearn, CardPart::midiLearn, PanelIcon::radioWaves, m.midiMapped ? c : AppColors::primary(),
           card_layout::kMidiIcon, 4);
    button(r.midiColour, CardPart::midiColour, PanelIcon::palette, c, card_layout::kMidiIcon, 4);
    button(r.midiClear, CardPart::midiClear, PanelIcon::unlink, kGrey, card_layout::kMidiIcon, 4);
  }
}

// Needs a drag in progress. dragOffset_ is where the card was gripped, so the card keeps its place
// under the pointer until it reaches the list's edge: with the pointer at 30 and a grip of 40, the
// top would be -10 and becomes 0. The inner std::max keeps the upper bound from falling below 0,
// which std::clamp requires.
QRect SceneListView::floatingRect() const {
  const int i = *dragging_;
  int top = dragY_ - dragOffset_;
  top = std::clamp(top, 0, std::max(0, height() - column_.height(i)));
  return QRect(0, top, width(), column_.height(i));
}

double SceneListView::dragElevation() const {
  return kDragElevation * easeOutCubic(static_cast<double>(dragClock_.elapsed()) / kDragLiftMs);
}

void SceneListView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect exposed = event->rect();
  // Paints only the cards that reach into the exposed area, so fading one card does not redraw a
  // long list.
  for (int i = column_.firstBelow(exposed.top()); i < cardCount() && column_.top(i) <= exposed.bottom(); ++i) {
    // The dragged card leaves a faint trace where it was.
    if (dragging_ == i) p.setOpacity(0.3);
    paintCard(p, i, cardRects(i), currentLook(i));
    p.setOpacity(1.0);
  }
  if (!dragging_) return;

  const int from = *dragging_;
  const QRect floating = floatingRect();
  // Centres as the column counts them.
  const int centreY = floating.top() + floating.height() / 2;
  const int slot = column_.dropSlot(centreY, from);
  // The same centre and the same dropTarget() call decide the drop in finishDrag(), so the line
  // appears exactly when letting go would move the card.
  if (column_.dropTarget(from, centreY)) {
    // Centres the 2 pixel line in the gap above the slot: with a gap of 8 and a card top of 100,
    // it covers rows 95 and 96. Slot cardCount() means after the last card. Above a card at the
    // very top y is negative and is raised to 0 below.
    const int y = slot < cardCount() ? column_.top(slot) - card_layout::kGap / 2 - 1 : column_.totalHeight() + 1;
    p.fillRect(QRect(0, std::max(0, y), width(), 2), AppColors::primary());
  }
  // The lifted card floats over the list on a shadow that grows as it rises.
  const double elevation = dragElevation();
  if (elevation > 0.1) {
    p.setPen(Qt::NoPen);
    const int steps = static_cast<int>(std::ceil(elevation));
    // Layers go from widest to narrowest and add up, so the shadow darkens towards the card. At an
    // elevation of 3, spreads 3, 2 and 1 get opacities of about 0.07, 0.14 and 0.20.
    for (int k = steps; k >= 1; --k) {
      const double spread = k;
      const double alpha = 0.54 * (1.0 - spread / (elevation + 1.0)) * 2.0 / (elevation + 1.0);
      p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(alpha, 0.0, 0.54))));
      const QRectF shadow = QRectF(floating).translated(0, elevation / 2).adjusted(-spread, -spread, spread, spread);
      p.drawRoundedRect(shadow, kCardRadius + spread, kCardRadius + spread);
    }
  }
  // Lays the parts out in the floating rectangle; cardRects() would give the card's old place in
  // the column.
  const CardRects r = placeCard(features_[static_cast<size_t>(from)], metrics(), floating, layoutDirection());
  // Opaque, so the cards beneath do not show through the lifted one.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x14, 0x14, 0x14));
  p.drawRoundedRect(QRectF(floating), kCardRadius, kCardRadius);
  paintCard(p, from, r, targetLook(from));
}

// --- Input --------------------------------------------------------------------------------------

void SceneListView::mousePressEvent(QMouseEvent* event) {
  const Hit hit = hitAt(event->position().toPoint());
  // A secondary press opens a menu at once: the card's (its buttons included) or the list's.
  if (event->buttons() == Qt::RightButton) {
    event->accept();
    press_ = Hit{};
    const QPoint global = event->globalPosition().toPoint();
    if (hit.index >= 0) {
      if (callbacks_.onSecondaryTap) callbacks_.onSecondaryTap(hit.index, global);
    } else if (callbacks_.onEmptySpaceSecondaryTap) {
      callbacks_.onEmptySpaceSecondaryTap(global);
    }
    return;
  }
  if (event->button() != Qt::LeftButton) {
    // The base class ignores the press, so the parent widget can have it.
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // The press is only recorded. It becomes a click on release over the same part, or a drag once
  // the pointer has moved far enough.
  press_ = hit;
  pressPos_ = event->position().toPoint();
}

void SceneListView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (!(event->buttons() & Qt::LeftButton)) {
    setHover(hitAt(pos));
    return;
  }
  if (!dragging_) {
    // Every card is its own drag area: pressing on it and moving starts the drag at once.
    if (press_.index < 0 || press_.part != CardPart::body || !reorderable_) return;
    // Keeps a slight shake from turning a click into a drag: with a start distance of 10, a move
    // of 6 across and 3 down adds up to 9 and is still a click.
    if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    const Hit hovered = hover_;
    dragging_ = press_.index;
    // Measured from the press position, not the current one, so the pointer holds the card at the
    // point where it was gripped.
    dragOffset_ = pressPos_.y() - column_.top(press_.index);
    dragClock_.start();
    scrollTimer_.start();
    if (hovered.index >= 0) {
      // setHover() does nothing once dragging_ is set, so hover and its fade are cleared directly
      // and the card takes its unhovered look at once.
      hover_ = Hit{};
      fades_.erase(cards_[static_cast<size_t>(hovered.index)].id);
    }
  }
  dragY_ = pos.y();
  update();
}

// Needs a drag in progress. The target is worked out before dragging_ is reset, because
// floatingRect() reads it.
void SceneListView::finishDrag(QPoint pos) {
  dragY_ = pos.y();
  const int from = *dragging_;
  const QRect floating = floatingRect();
  const std::optional<int> target = column_.dropTarget(from, floating.top() + floating.height() / 2);
  dragging_.reset();
  scrollTimer_.stop();
  if (target) {
    // The card stays where it was let go while the schedule stores the new order; the published
    // schedule then brings the same order back (or the old one, should the store refuse it).
    const auto begin = cards_.begin();
    if (*target > from) {
      // The target is the index the card has after the move. In A B C D, from 1 to 3 rotates B C D
      // into C D B and gives A C D B.
      std::rotate(begin + from, begin + from + 1, begin + *target + 1);
    } else {
      // From 3 to 1, B C D becomes D B C and gives A D B C.
      std::rotate(begin + *target, begin + from, begin + from + 1);
    }
    relayout();
  }
  update();
  // Called last, so a handler that calls setCards() finds the drag ended and the cards already in
  // their new order.
  if (target && callbacks_.onReorder) callbacks_.onReorder(from, *target);
}

void SceneListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  const Hit pressed = press_;
  // Cleared before any callback runs, so a handler does not find a press that is already over.
  press_ = Hit{};
  if (dragging_) {
    finishDrag(pos);
    setHover(hitAt(pos));
    return;
  }
  const Hit hit = hitAt(pos);
  // A click counts only when press and release meet the same part of the same card; sliding off a
  // button before letting go cancels it.
  if (pressed.index < 0 || hit.index != pressed.index || hit.part != pressed.part) return;
  const int i = hit.index;
  switch (hit.part) {
    case CardPart::none: break;
    case CardPart::body:
      if (callbacks_.onTap) callbacks_.onTap(i, modifierOf(event->modifiers()));
      break;
    case CardPart::edit: emit editRequested(i); break;
    case CardPart::remove:
      if (callbacks_.onDelete) callbacks_.onDelete(i);
      break;
    case CardPart::midiLearn:
      if (callbacks_.onMidiLearn) callbacks_.onMidiLearn(i);
      break;
    case CardPart::midiColour:
      if (callbacks_.onMidiColour) callbacks_.onMidiColour(i);
      break;
    case CardPart::midiClear:
      if (callbacks_.onMidiClear) callbacks_.onMidiClear(i);
      break;
  }
}

// Qt sends this in place of the second press. With press_ cleared, the release that follows does
// not count as another tap.
void SceneListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click of the pair has acted already; the second opens the editor of a card that
  // offers one.
  press_ = Hit{};
  if (event->button() != Qt::LeftButton) return;
  const Hit hit = hitAt(event->position().toPoint());
  if (hit.index >= 0 && hit.part == CardPart::body && cards_[static_cast<size_t>(hit.index)].showEdit)
    emit editRequested(hit.index);
}

void SceneListView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Has no effect during a drag, when the pointer may leave the list and come back.
  setHover(Hit{});
}

void SceneListView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The card fonts and heights derive from the widget's font, so a font change has to rebuild
  // them; the other two cases take the same route.
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::LanguageChange: relayout(); break;
    default: break;
  }
}

bool SceneListView::event(QEvent* event) {
  // Tooltips are made here because the cards and buttons are painted, not widgets with tooltips of
  // their own.
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const Hit hit = hitAt(help->pos());
  QString tip;
  if (hit.index >= 0) {
    const SceneCardModel& m = cards_[static_cast<size_t>(hit.index)];
    switch (hit.part) {
      case CardPart::none: break;
      case CardPart::body: {
        // The whole name of a card whose name is cut.
        const CardRects r = cardRects(hit.index);
        const bool emphasised = m.isActive || m.selectionMark || m.multiSelectionMark;
        // Uses the same choice of font as paintCard(); with another one the tip could miss a name
        // that is cut or appear for one that fits.
        if (QFontMetrics(emphasised ? nameBoldFont_ : nameFont_).horizontalAdvance(m.name) > r.name.width())
          tip = m.name;
        break;
      }
      case CardPart::edit: tip = AppLocalizations::of(this).schedule_editSceneTooltip(); break;
      case CardPart::remove: tip = m.deleteTooltip; break;
      case CardPart::midiLearn: tip = m.learnTooltip; break;
      case CardPart::midiColour: tip = m.colourTooltip; break;
      case CardPart::midiClear: tip = m.clearTooltip; break;
    }
  }
  if (tip.isEmpty()) {
    // Removes a tip left from another part, and ignoring the event lets Qt offer it to the parent
    // widget.
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), tip, this);
  }
  return true;
}

void SceneListView::connectNotify(const QMetaMethod& signal) {
  // The stored features_ were worked out while nobody was connected, so they have to be built
  // again for the edit buttons to get their rectangles.
  QWidget::connectNotify(signal);
  // The edit buttons appear once someone opens the editors.
  if (signal == QMetaMethod::fromSignal(&SceneListView::editRequested)) relayout();
}

// Runs on every tick of scrollTimer_ with the pointer's position in list coordinates, and stops
// the timer once no drag is left.
void SceneListView::autoScroll(QPoint pos) {
  if (!dragging_) {
    scrollTimer_.stop();
    return;
  }
  // The list stands in a scroll area: near its visible top or bottom the view follows the drag.
  QWidget* w = parentWidget();
  QScrollArea* area = nullptr;
  while (w && !(area = qobject_cast<QScrollArea*>(w))) w = w->parentWidget();
  if (!area) return;
  const QPoint inViewport = mapTo(area->viewport(), pos);
  const int h = area->viewport()->height();
  int step = 0;
  // The nearer to the edge, the faster: at y = 10 the step is (28 - 10) / 2 = 9 upwards, and
  // beyond the edge it keeps growing. The minimum of 2 keeps the view moving at y = 27, where the
  // division gives 0.
  if (inViewport.y() < kScrollEdge) step = -std::max(2, (kScrollEdge - inViewport.y()) / 2);
  // In a viewport 400 high this zone begins below 372, so y = 392 scrolls down by 10. In a
  // viewport too low for two separate zones, this line wins.
  if (inViewport.y() > h - kScrollEdge) step = std::max(2, (inViewport.y() - (h - kScrollEdge)) / 2);
  QScrollBar* bar = area->verticalScrollBar();
  const int before = bar->value();
  bar->setValue(before + step);
  // The bar limits its own value, so at either end nothing changes and no repaint is needed for
  // scrolling.
  if (bar->value() != before) {
    // Scrolling moves the list under a resting pointer without a move event, so the position is
    // read again; otherwise the lifted card would drift away with the list.
    dragY_ = mapFromGlobal(QCursor::pos()).y();
    update();
  } else if (dragClock_.elapsed() < kDragLiftMs + kFrameMs) {
    update();  // the shadow is still rising
  }
}

}  // namespace quorvel
