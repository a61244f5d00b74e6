/*
 * Works out where the parts of a scene card stand, which part a point hits, how cards stack in a
 * column and what colours a card takes. cardHeight and placeCard step down the same rows with the
 * same gaps, so a row changed in one must change in the other; cardPartAt then reads the
 * rectangles placeCard filled in. CardColumn needs setHeights first: it stores running tops, which
 * the searches for the card under a point and for a drop slot rely on. cardLook picks a look from
 * the marks and blendLook mixes two of them.
 */
#include "app/features/schedule/scene_card_layout.h"

#include <QtGui/QFontMetrics>
#include <algorithm>

#include "app/core/theme/app_colors.h"
#include "app/features/schedule/scene_selection.h"

namespace quorvel {

using namespace card_layout;

namespace {

constexpr int kDot = 7;
constexpr int kDotGap = 6;
constexpr int kPlay = 13;
constexpr int kPlayGap = 5;
constexpr int kLineGap = 3;
constexpr int kMidiGap = 6;
constexpr int kMidiRow = kMidiButton + 2 * kMidiPad;
constexpr int kMidiInset = 6;
constexpr int kMidiGlyph = 13;
constexpr int kSummaryIcon = 11;
constexpr int kSummaryIconGap = 3;

// An odd remainder goes below the square: a dot of 7 in the header of 26 starts (26 - 7) / 2 = 9
// down and leaves 10 under it.
QRect centredSquare(int x, int rowTop, int rowHeight, int side) {
  return QRect(x, rowTop + (rowHeight - side) / 2, side, side);
}

// QRect::right() is the last column inside, so the sum needs no correction by one: in a card over
// columns 0..199, a button over 10..35 moves to 164..189, still 10 from the edge.
void mirror(QRect& r, const QRect& card) {
  if (!r.isEmpty()) r.moveLeft(card.left() + card.right() - r.right());
}

}  // namespace

// With the default metrics a bare card is 9 + 26 + 3 + 16 + 9 = 63 high; a summary adds 3 + 13 and
// a MIDI row 6 + 32, giving 117 with both.
int cardHeight(const CardFeatures& f, const CardMetrics& m) {
  int h = kPadY + kHeader + kLineGap + m.nameLine;
  if (f.summary) h += kLineGap + m.summaryLine;
  if (f.midiRow) h += kMidiGap + kMidiRow;
  return h + kPadY;
}

CardRects placeCard(const CardFeatures& f, const CardMetrics& m, QRect card, Qt::LayoutDirection direction) {
  CardRects r;
  r.card = card;
  const QRect inner = card.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  int y = inner.top();
  int left = inner.left();
  // One past the last column, so widths below are plain differences.
  int right = inner.right() + 1;
  // Buttons are taken from the right edge inwards; without a remove button, edit moves out to the
  // edge.
  if (f.remove) {
    right -= kButton;
    r.remove = QRect(right, y, kButton, kButton);
  }
  if (f.edit) {
    right -= kButton;
    r.edit = QRect(right, y, kButton, kButton);
  }
  // The dot wins when both marks are asked for, and the play rectangle then stays empty.
  if (f.dot) {
    r.dot = centredSquare(left, y, kHeader, kDot);
    left += kDot + kDotGap;
  } else if (f.play) {
    r.play = centredSquare(left, y, kHeader, kPlay);
    left += kPlay + kPlayGap;
  }
  r.headline = QRect(left, y, std::max(0, right - left), kHeader);
  y += kHeader + kLineGap;
  r.name = QRect(inner.left(), y, inner.width(), m.nameLine);
  y += m.nameLine;
  if (f.summary) {
    y += kLineGap;
    r.summaryIcon = centredSquare(inner.left(), y, m.summaryLine, kSummaryIcon);
    const int textLeft = inner.left() + kSummaryIcon + kSummaryIconGap;
    r.summaryText = QRect(textLeft, y, std::max(0, inner.right() + 1 - textLeft), m.summaryLine);
    y += m.summaryLine;
  }
  if (f.midiRow) {
    y += kMidiGap;
    r.midiRow = QRect(inner.left(), y, inner.width(), kMidiRow);
    r.midiIcon = centredSquare(inner.left() + kMidiInset, y, kMidiRow, kMidiGlyph);
    // From here buttonsRight is the exclusive right edge of the space still free. In a card 200
    // wide starting at 0 it begins at 184; clear, colour and learn land at 160, 134 and 108, and
    // the text gets 37 up to 106.
    int buttonsRight = r.midiRow.right() + 1 - kMidiInset;
    const int buttonTop = y + kMidiPad;
    for (auto [shown, rect] : {std::pair{f.midiClear, &r.midiClear}, std::pair{f.midiColour, &r.midiColour},
                               std::pair{f.midiLearn, &r.midiLearn}}) {
      // A hidden button uses up no space, so the others close up and the text grows.
      if (!shown) continue;
      buttonsRight -= kMidiButton;
      *rect = QRect(buttonsRight, buttonTop, kMidiButton, kMidiButton);
      buttonsRight -= 2;
    }
    const int textLeft = r.midiIcon.right() + 1 + 8;
    r.midiText = QRect(textLeft, y, std::max(0, buttonsRight - textLeft), kMidiRow);
  }
  // Mirroring comes last because the steps above build on left-to-right positions. A new part must
  // join this list or it stays on the wrong side.
  if (direction == Qt::RightToLeft) {
    for (QRect* each : {&r.dot, &r.play, &r.headline, &r.edit, &r.remove, &r.name, &r.summaryIcon, &r.summaryText,
                        &r.midiRow, &r.midiIcon, &r.midiText, &r.midiLearn, &r.midiColour, &r.midiClear})
      mirror(*each, card);
  }
  return r;
}

CardPart cardPartAt(const CardRects& r, QPoint pos) {
  if (!r.card.contains(pos)) return CardPart::none;
  for (auto [rect, part] : {std::pair{r.edit, CardPart::edit}, std::pair{r.remove, CardPart::remove},
                            std::pair{r.midiLearn, CardPart::midiLearn}, std::pair{r.midiColour, CardPart::midiColour},
                            std::pair{r.midiClear, CardPart::midiClear}}) {
    // Absent parts are empty and skipped; the MIDI row's icon and text are not tested, so they
    // count as the body.
    if (!rect.isEmpty() && rect.contains(pos)) return part;
  }
  return CardPart::body;
}

QString fitText(const QFontMetrics& metrics, const QString& text, int width) {
  return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

// --- Column -------------------------------------------------------------------------------------

void CardColumn::setHeights(const std::vector<int>& heights) {
  heights_ = heights;
  tops_.resize(heights.size());
  // Heights 63 and 79 give tops 0 and 69; the gap of 6 is added after each card.
  int y = 0;
  for (size_t i = 0; i < heights.size(); ++i) {
    tops_[i] = y;
    y += heights[i] + kGap;
  }
}

int CardColumn::totalHeight() const {
  // back() on an empty vector is undefined, hence the early return.
  if (tops_.empty()) return 0;
  return tops_.back() + heights_.back();
}

int CardColumn::firstBelow(int y) const {
  // The first card whose bottom edge lies below y.
  int lo = 0;
  // Starting at count() lets the search return count() when no card reaches below y.
  int hi = count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    // The bottom edge is exclusive: for a first card 63 high, y = 62 finds it and y = 63 already
    // finds the next. The search relies on bottoms rising with the index.
    if (top(mid) + height(mid) <= y) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<int> CardColumn::cardAt(int y) const {
  const int i = firstBelow(y);
  // In a gap firstBelow gives the card after it, so y must also have reached that card's top.
  if (i >= count() || y < top(i)) return std::nullopt;
  return i;
}

int CardColumn::dropSlot(int centreY, int from) const {
  // After every card whose centre the dragged card's centre has passed (binary search over the
  // centres, which rise with the index). A dragged card held level with another card's centre
  // has passed it in the way it moves, so a card pushed against either end of the list lands
  // there.
  int lo = 0;
  int hi = count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int centre = top(mid) + height(mid) / 2;
    // Three cards 63 high have centres 31, 100 and 169. Card 0 held at 100 has passed card 1 and
    // gets slot 2; card 2 held at 100 gets slot 1, before card 1. With a negative `from`, ties do
    // not count as passed.
    if (centre < centreY || (mid > from && from >= 0 && centre == centreY)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<int> CardColumn::dropTarget(int from, int centreY) const {
  if (from < 0 || from >= count()) return std::nullopt;
  // The slot still counts the dragged card in its old place, so the origin goes along with it.
  return reorderTarget(from, dropSlot(centreY, from));
}

// --- Look ---------------------------------------------------------------------------------------

CardLook cardLook(bool active, bool selectionMark, bool multiSelectionMark, bool hovered) {
  const QColor blue = AppColors::primary();
  const QColor orange700(0xF5, 0x7C, 0x00);
  auto tinted = [](QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
  };
  CardLook look;
  look.overlay = hovered ? 0.05 : 0.0;
  // The first mark that holds decides: active, then selected, then multi-selected. Hovering
  // changes the border of an unmarked card only, while the overlay applies to all.
  if (active) {
    look.background = tinted(orange700, 0.16);
    look.border = orange700;
    look.borderWidth = 1.5;
  } else if (selectionMark) {
    look.background = tinted(blue, 0.12);
    look.border = blue;
    look.borderWidth = 1.5;
  } else if (multiSelectionMark) {
    look.background = tinted(blue, 0.08);
    look.border = blue;
    look.borderWidth = 1.5;
  } else {
    look.background = QColor(0x14, 0x14, 0x14);
    look.border = hovered ? QColor(0x3A, 0x3A, 0x3A) : QColor(0x2A, 0x2A, 0x2A);
  }
  return look;
}

namespace {

// Alpha is mixed like the colour channels: halfway from an opaque background to a tint of 0.16 it
// is 0.58.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  const QColor ra = a.toRgb();
  const QColor rb = b.toRgb();
  return QColor::fromRgbF(lerp(ra.redF(), rb.redF()), lerp(ra.greenF(), rb.greenF()), lerp(ra.blueF(), rb.blueF()),
                          lerp(ra.alphaF(), rb.alphaF()));
}

}  // namespace

CardLook blendLook(const CardLook& from, const CardLook& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Returning the target itself ends the change on its exact colours, free of float rounding.
  if (t >= 1.0) return to;
  CardLook out;
  out.background = mix(from.background, to.background, t);
  out.border = mix(from.border, to.border, t);
  out.borderWidth = from.borderWidth + (to.borderWidth - from.borderWidth) * t;
  out.overlay = from.overlay + (to.overlay - from.overlay) * t;
  return out;
}

// Fast at first, slow at the end: t = 0.5 already gives 1 - 0.125 = 0.875.
double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

}  // namespace quorvel
