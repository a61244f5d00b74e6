// Where the parts of a scene card sit, which part a point hits, where the cards of a list stand
// and where a dragged card lands, and how a card's colours follow its marks: plain values, so the
// painted list is tested without widgets. Rectangles are placed left to right and mirrored for a
// right-to-left layout.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <optional>
#include <vector>

class QFontMetrics;

namespace quorvel {

// What a card shows, as far as its geometry goes.
struct CardFeatures {
  bool dot = false;   // the live scene's dot
  bool play = false;  // the jump-to mark
  bool edit = false;
  bool remove = false;
  bool summary = false;
  bool midiRow = false;
  bool midiLearn = false;
  bool midiColour = false;
  bool midiClear = false;
};

// Line heights of the card's fonts.
struct CardMetrics {
  int nameLine = 16;
  int summaryLine = 13;
};

enum class CardPart { none, body, edit, remove, midiLearn, midiColour, midiClear };

struct CardRects {
  QRect card;
  QRect dot, play, headline, edit, remove;
  QRect name;
  QRect summaryIcon, summaryText;
  QRect midiRow, midiIcon, midiText, midiLearn, midiColour, midiClear;
};

namespace card_layout {
constexpr int kPadX = 10;
constexpr int kPadY = 9;
constexpr int kHeader = 26;  // the height of the header's buttons
constexpr int kButton = 26;
constexpr int kButtonIcon = 16;
constexpr int kMidiButton = 24;
constexpr int kMidiIcon = 12;
constexpr int kMidiPad = 4;
constexpr int kGap = 6;  // between cards
}  // namespace card_layout

int cardHeight(const CardFeatures& f, const CardMetrics& m);
// The parts of a card standing in `card`; absent parts have empty rectangles.
CardRects placeCard(const CardFeatures& f, const CardMetrics& m, QRect card, Qt::LayoutDirection direction);
// The part at `pos`: a button the card shows, the body anywhere else in the card, none outside.
CardPart cardPartAt(const CardRects& r, QPoint pos);

// The name as it fits `width` in `metrics`: cut with an ellipsis at its end when too long.
QString fitText(const QFontMetrics& metrics, const QString& text, int width);

// The vertical places of a column of cards with a fixed gap between them.
class CardColumn {
 public:
  void setHeights(const std::vector<int>& heights);
  int count() const { return static_cast<int>(tops_.size()); }
  int top(int index) const { return tops_.at(static_cast<size_t>(index)); }
  int height(int index) const { return heights_.at(static_cast<size_t>(index)); }
  // The height of the whole column, no gap after the last card.
  int totalHeight() const;
  // The card under `y`; none in a gap, above the first or below the last card.
  std::optional<int> cardAt(int y) const;
  // The first card reaching below `y` (for painting from the top of an exposed area).
  int firstBelow(int y) const;
  // The index a card dragged from `from` takes when let go with its centre at `centreY`; none
  // when the order stays as it was.
  std::optional<int> dropTarget(int from, int centreY) const;
  // The drop slot (0..count) for the centre at `centreY` of the card dragged from `from`.
  int dropSlot(int centreY, int from) const;

 private:
  std::vector<int> tops_;
  std::vector<int> heights_;
};

// The colours of a card, from its marks: background, border and its width, and the light laid
// over a hovered card.
struct CardLook {
  QColor background;
  QColor border;
  double borderWidth = 1.0;
  double overlay = 0.0;  // opacity of the white laid over the background
};

CardLook cardLook(bool active, bool selectionMark, bool multiSelectionMark, bool hovered);
// The look `t` (0..1, already eased) of the way from `from` to `to`.
CardLook blendLook(const CardLook& from, const CardLook& to, double t);
// The ease-out cubic curve of the card's colour changes.
double easeOutCubic(double t);
constexpr int kCardLookMs = 140;
constexpr int kDragLiftMs = 200;
constexpr double kDragElevation = 8.0;

}  // namespace quorvel
