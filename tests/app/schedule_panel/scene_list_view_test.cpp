// The painted scene list: where a point on a card lands, where a dragged card goes, how long
// names are cut, how a card's colours follow its marks, and the list widget's pointer wiring.
#include <QtGui/QCursor>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/features/schedule/scene_card_layout.h"
#include "app/features/schedule/scene_list_view.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

constexpr int kWidth = 252;  // a card in the 272-px panel less its margins
const CardMetrics kMetrics{16, 13};

CardFeatures header(bool edit, bool remove) {
  CardFeatures f;
  f.edit = edit;
  f.remove = remove;
  return f;
}

CardFeatures midi(bool mapped) {
  CardFeatures f = header(true, true);
  f.midiRow = true;
  f.midiLearn = true;
  f.midiColour = mapped;
  f.midiClear = mapped;
  return f;
}

const char* partName(CardPart p) {
  switch (p) {
    case CardPart::none: return "none";
    case CardPart::body: return "body";
    case CardPart::edit: return "edit";
    case CardPart::remove: return "remove";
    case CardPart::midiLearn: return "learn";
    case CardPart::midiColour: return "colour";
    case CardPart::midiClear: return "clear";
  }
  return "?";
}

}  // namespace

TEST(SceneCardLayout, PointsLandOnTheButtonsTheCardShowsInEitherDirection) {
  enum class Row { header, midi };
  struct Case {
    const char* what;
    CardFeatures features;
    Qt::LayoutDirection direction;
    Row row;
    int x;
    CardPart expected;
  };
  const auto ltr = Qt::LeftToRight;
  const auto rtl = Qt::RightToLeft;
  const Case cases[] = {
      {"delete at the trailing end", header(true, true), ltr, Row::header, 228, CardPart::remove},
      {"edit before delete", header(true, true), ltr, Row::header, 200, CardPart::edit},
      {"time range is the body", header(true, true), ltr, Row::header, 50, CardPart::body},
      {"inner margin after delete is the body", header(true, true), ltr, Row::header, 246, CardPart::body},
      {"right of the card is outside", header(true, true), ltr, Row::header, kWidth + 3, CardPart::none},
      {"only scene: no delete, edit moves to the end", header(true, false), ltr, Row::header, 228, CardPart::edit},
      {"no buttons while live", header(false, false), ltr, Row::header, 228, CardPart::body},
      {"mirrored delete at the left", header(true, true), rtl, Row::header, 23, CardPart::remove},
      {"mirrored edit", header(true, true), rtl, Row::header, 50, CardPart::edit},
      {"mirrored time range", header(true, true), rtl, Row::header, 228, CardPart::body},
      {"clear last in the MIDI row", midi(true), ltr, Row::midi, 224, CardPart::midiClear},
      {"colour before clear", midi(true), ltr, Row::midi, 198, CardPart::midiColour},
      {"learn before colour", midi(true), ltr, Row::midi, 172, CardPart::midiLearn},
      {"the mapping text is the body", midi(true), ltr, Row::midi, 100, CardPart::body},
      {"unmapped: learn alone at the end", midi(false), ltr, Row::midi, 224, CardPart::midiLearn},
      {"unmapped: no colour button", midi(false), ltr, Row::midi, 198, CardPart::body},
      {"mirrored clear", midi(true), rtl, Row::midi, kWidth - 1 - 224, CardPart::midiClear},
      {"mirrored learn", midi(true), rtl, Row::midi, kWidth - 1 - 172, CardPart::midiLearn},
  };
  for (const Case& c : cases) {
    const QRect card(0, 100, kWidth, cardHeight(c.features, kMetrics));
    const CardRects r = placeCard(c.features, kMetrics, card, c.direction);
    const int y = c.row == Row::header ? card.top() + 20 : r.midiRow.center().y();
    EXPECT_STREQ(partName(cardPartAt(r, QPoint(c.x, y))), partName(c.expected)) << c.what;
  }
}

TEST(SceneCardLayout, JumpToMarkAndLiveDotSitBeforeTheHeadline) {
  CardFeatures play;
  play.play = true;
  CardFeatures dot;
  dot.dot = true;
  const QRect card(0, 0, kWidth, cardHeight(play, kMetrics));
  const CardRects p = placeCard(play, kMetrics, card, Qt::LeftToRight);
  EXPECT_EQ(p.play, QRect(10, 9 + (26 - 13) / 2, 13, 13));
  EXPECT_EQ(p.headline.left(), 10 + 13 + 5);
  // The jump-to mark is not a button: a click on it is a click on the card.
  EXPECT_EQ(cardPartAt(p, p.play.center()), CardPart::body);
  const CardRects d = placeCard(dot, kMetrics, card, Qt::RightToLeft);
  EXPECT_EQ(d.dot.right(), kWidth - 1 - 10);
  EXPECT_EQ(d.headline.right(), kWidth - 1 - 10 - 7 - 6);
}

TEST(SceneCardLayout, CardHeightGrowsWithSummaryAndMidiRow) {
  CardFeatures plain;
  CardFeatures summary;
  summary.summary = true;
  const int base = cardHeight(plain, kMetrics);
  EXPECT_EQ(base, 9 + 26 + 3 + 16 + 9);
  EXPECT_EQ(cardHeight(summary, kMetrics), base + 3 + 13);
  EXPECT_EQ(cardHeight(midi(false), kMetrics), base + 6 + 32);
}

TEST(CardColumn, CardsGapsAndDropTargets) {
  CardColumn column;
  column.setHeights({60, 60, 60});  // tops 0, 66, 132; centres 30, 96, 162
  EXPECT_EQ(column.totalHeight(), 192);
  struct Hit {
    int y;
    std::optional<int> card;
  };
  for (const Hit& h : {Hit{0, 0}, Hit{59, 0}, Hit{62, std::nullopt}, Hit{66, 1}, Hit{191, 2}, Hit{192, std::nullopt},
                       Hit{-1, std::nullopt}})
    EXPECT_EQ(column.cardAt(h.y), h.card) << "y " << h.y;

  struct Drop {
    const char* what;
    int from;
    int centreY;
    std::optional<int> target;
  };
  const Drop drops[] = {
      {"first card barely moved", 0, 50, std::nullopt},
      {"first card past the second's centre", 0, 100, 1},
      {"first card below the last", 0, 170, 2},
      {"first card far below the list", 0, 400, 2},
      {"last card to the top", 2, 10, 0},
      {"last card above the middle one's centre", 2, 90, 1},
      {"last card stays under the middle one", 2, 120, std::nullopt},
      {"middle card up", 1, 20, 0},
      {"middle card down", 1, 180, 2},
      {"first card held level with the last one's centre", 0, 162, 2},
      {"last card held level with the first one's centre", 2, 30, 0},
      {"middle card held level with the first one's centre", 1, 30, 0},
  };
  for (const Drop& d : drops) EXPECT_EQ(column.dropTarget(d.from, d.centreY), d.target) << d.what;
}

TEST(SceneCardLayout, LongNamesAreCutWithAnEllipsisToTheirPlace) {
  QFont font = QApplication::font();
  font.setPixelSize(13);
  const QFontMetrics fm(font);
  const QString ellipsis = QString(QChar(0x2026));
  for (Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
    const CardRects r = placeCard(header(true, true), kMetrics, QRect(0, 0, kWidth, 80), dir);
    struct Case {
      QString name;
      bool cut;
    };
    const Case cases[] = {
        {"Morning", false},
        {"Evening programme in the main hall with guests from the city orchestra and choir", true},
        {QString::fromUtf8("برنامج المساء في القاعة الرئيسية مع ضيوف من أوركسترا المدينة والجوقة"), true},
        {"", false},
    };
    for (const Case& c : cases) {
      const QString shown = fitText(fm, c.name, r.name.width());
      EXPECT_LE(fm.horizontalAdvance(shown), r.name.width()) << c.name.toStdString();
      if (c.cut) {
        EXPECT_TRUE(shown.endsWith(ellipsis)) << c.name.toStdString();
        // Arabic keeps the joining form of the last letter shown with a zero-width joiner.
        const QString kept = shown.chopped(1).remove(QChar(0x200D));
        EXPECT_FALSE(kept.isEmpty()) << c.name.toStdString();
        EXPECT_TRUE(c.name.startsWith(kept)) << c.name.toStdString();
      } else {
        EXPECT_EQ(shown, c.name);
      }
    }
  }
}

TEST(CardLook, MarksChooseColoursAndChangesFade) {
  const QColor blue(0x21, 0x96, 0xF3);
  const QColor orange(0xF5, 0x7C, 0x00);
  struct Case {
    const char* what;
    bool active, selected, multi, hovered;
    QColor border;
    double width;
    double backgroundAlpha;
    double overlay;
  };
  const Case cases[] = {
      {"live beats every mark", true, true, true, false, orange, 1.5, 0.16, 0.0},
      {"selection beats multi-selection", false, true, true, false, blue, 1.5, 0.12, 0.0},
      {"multi-selection", false, false, true, false, blue, 1.5, 0.08, 0.0},
      {"hovered plain card", false, false, false, true, QColor(0x3A, 0x3A, 0x3A), 1.0, 1.0, 0.05},
      {"plain card", false, false, false, false, QColor(0x2A, 0x2A, 0x2A), 1.0, 1.0, 0.0},
      {"hovered selected card keeps its mark and gets the light", false, true, false, true, blue, 1.5, 0.12, 0.05},
  };
  for (const Case& c : cases) {
    const CardLook look = cardLook(c.active, c.selected, c.multi, c.hovered);
    EXPECT_EQ(look.border, c.border) << c.what;
    EXPECT_DOUBLE_EQ(look.borderWidth, c.width) << c.what;
    EXPECT_NEAR(look.background.alphaF(), c.backgroundAlpha, 0.01) << c.what;
    EXPECT_DOUBLE_EQ(look.overlay, c.overlay) << c.what;
  }
  const CardLook from = cardLook(false, false, false, false);
  const CardLook to = cardLook(false, true, false, false);
  EXPECT_EQ(blendLook(from, to, 0.0).border, from.border);
  EXPECT_EQ(blendLook(from, to, 1.0).border, to.border);
  const CardLook half = blendLook(from, to, 0.5);
  EXPECT_DOUBLE_EQ(half.borderWidth, 1.25);
  EXPECT_GT(half.border.blue(), from.border.blue());
  EXPECT_LT(half.border.blue(), to.border.blue());
  // Ease-out: most of the change happens early.
  EXPECT_DOUBLE_EQ(easeOutCubic(0.0), 0.0);
  EXPECT_DOUBLE_EQ(easeOutCubic(0.5), 0.875);
  EXPECT_DOUBLE_EQ(easeOutCubic(2.0), 1.0);
}

namespace {

struct Recorded {
  std::vector<std::string> calls;
};

SceneCardModel model(const std::string& id, bool remove) {
  SceneCardModel m;
  m.id = id;
  m.headline = "08:00 - 12:00";
  m.name = QString::fromStdString(id);
  m.showDelete = remove;
  return m;
}

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}

void click(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  send(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
  send(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
}

}  // namespace

TEST(SceneListView, PointerInputReachesTheRightCallback) {
  SceneListView list;
  list.resize(kWidth, 400);
  Recorded rec;
  SceneListCallbacks cb;
  cb.onTap = [&](int i, ClickModifier m) {
    rec.calls.push_back("tap " + std::to_string(i) + (m == ClickModifier::control ? " ctrl" : ""));
  };
  cb.onDelete = [&](int i) { rec.calls.push_back("delete " + std::to_string(i)); };
  cb.onSecondaryTap = [&](int i, QPoint) { rec.calls.push_back("menu " + std::to_string(i)); };
  cb.onEmptySpaceSecondaryTap = [&](QPoint) { rec.calls.push_back("empty menu"); };
  cb.onReorder = [&](int a, int b) { rec.calls.push_back("reorder " + std::to_string(a) + " " + std::to_string(b)); };
  list.setCallbacks(cb);
  QObject::connect(&list, &SceneListView::editRequested,
                   [&](int i) { rec.calls.push_back("edit " + std::to_string(i)); });
  list.setCards({model("a", true), model("b", true), model("c", true)}, true);
  list.show();

  const CardRects first = list.cardRects(0);
  const CardRects last = list.cardRects(2);
  auto take = [&] { return std::exchange(rec.calls, {}); };

  click(&list, first.name.center());
  EXPECT_EQ(take(), std::vector<std::string>{"tap 0"});
  click(&list, list.cardRects(1).name.center(), Qt::ControlModifier);
  EXPECT_EQ(take(), std::vector<std::string>{"tap 1 ctrl"});
  click(&list, first.remove.center());
  EXPECT_EQ(take(), std::vector<std::string>{"delete 0"});
  click(&list, first.edit.center());
  EXPECT_EQ(take(), std::vector<std::string>{"edit 0"});

  // A secondary press on the delete button opens the card's menu and deletes nothing.
  send(&list, QEvent::MouseButtonPress, first.remove.center(), Qt::RightButton, Qt::RightButton);
  send(&list, QEvent::MouseButtonRelease, first.remove.center(), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(take(), std::vector<std::string>{"menu 0"});
  send(&list, QEvent::MouseButtonPress, QPoint(20, last.card.bottom() + 40), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(take(), std::vector<std::string>{"empty menu"});

  // Double click: the first click taps, the second opens the editor.
  const QPoint body = last.name.center();
  send(&list, QEvent::MouseButtonPress, body, Qt::LeftButton, Qt::LeftButton);
  send(&list, QEvent::MouseButtonRelease, body, Qt::LeftButton, Qt::NoButton);
  send(&list, QEvent::MouseButtonDblClick, body, Qt::LeftButton, Qt::LeftButton);
  send(&list, QEvent::MouseButtonRelease, body, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(take(), (std::vector<std::string>{"tap 2", "edit 2"}));

  // Dragging the first card below the last one, and the last one to the top.
  auto drag = [&](QPoint from, QPoint to) {
    send(&list, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(&list, QEvent::MouseMove, from + QPoint(0, 10), Qt::NoButton, Qt::LeftButton);
    send(&list, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(&list, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  };
  drag(first.name.center(), QPoint(first.name.center().x(), last.card.bottom() + 20));
  EXPECT_EQ(take(), std::vector<std::string>{"reorder 0 2"});
  // The card stays where it was let go until the stored order comes back.
  EXPECT_EQ(list.card(2).id, "a");
  drag(last.name.center(), QPoint(last.name.center().x(), 2));
  EXPECT_EQ(take(), std::vector<std::string>{"reorder 2 0"});
  // A press on a button does not start a drag.
  drag(first.remove.center(), QPoint(first.remove.center().x(), last.card.bottom() + 20));
  EXPECT_TRUE(take().empty());

  // The plain form does not drag.
  list.setCards({model("a", true), model("b", true), model("c", true)}, false);
  drag(first.name.center(), QPoint(first.name.center().x(), last.card.bottom() + 20));
  EXPECT_TRUE(take().empty());
}

TEST(SceneListView, DraggingAtTheVisibleEdgeScrollsTheList) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(kWidth + 20, 200);
  auto* list = new SceneListView();
  std::vector<SceneCardModel> cards;
  for (int i = 0; i < 30; ++i) cards.push_back(model("s" + std::to_string(i), true));
  list->setCards(cards, true);
  area.setWidget(list);
  area.show();
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const QPoint from = list->cardRects(0).name.center();
  const QPoint edge(from.x(), area.viewport()->height() - 4);
  send(list, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(list, QEvent::MouseMove, from + QPoint(0, 12), Qt::NoButton, Qt::LeftButton);
  send(list, QEvent::MouseMove, edge, Qt::NoButton, Qt::LeftButton);
  QCursor::setPos(list->mapToGlobal(edge));
  EXPECT_TRUE(qvtest::waitFor([&] { return bar->value() > 0; }));
  send(list, QEvent::MouseButtonRelease, list->mapFromGlobal(QCursor::pos()), Qt::LeftButton, Qt::NoButton);
}

// The card's time range, painted in a right-to-left window, reads as in a left-to-right one: the
// same words in the same order (only its place in the card differs). Not isolated, the bidi rules
// split it into runs around the dash ("AM - 8:00 AM 12:00"). The words are found from the ink
// itself (columns with ink, split at gaps wider than any gap inside a word), so the check holds
// whichever monospace font the machine resolves and wherever the glyphs fall between pixels. A
// gap between words holds a whole blank cell of the monospace font; inside a word the widest gap
// is the side bearings around a colon, well under a cell, so words split at three quarters of one.
TEST(SceneListView, ATimeRangeReadsLeftToRightInARightToLeftCard) {
  SceneCardModel m;
  m.id = "a";
  m.headline = "12:00 AM - 8:00 AM";
  m.monospaceHeadline = true;
  m.name = "Morning";
  // The widths of the headline's words, in pixels, from left to right.
  auto wordsOf = [&](Qt::LayoutDirection dir) {
    // As in the program, the whole application turns right to left with the language.
    QGuiApplication::setLayoutDirection(dir);
    SceneListView view;
    view.resize(kWidth, 200);
    view.setCards({m}, false);
    const QImage card = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    const QRect h = view.cardRects(0).headline;
    const QRgb background = card.pixel(h.topLeft());
    std::vector<bool> inked;
    int firstInk = -1, lastInkAll = -1;
    for (int x = h.left(); x <= h.right(); ++x) {
      bool any = false;
      for (int y = h.top(); y <= h.bottom() && !any; ++y)
        any = std::abs(qGray(card.pixel(x, y)) - qGray(background)) > 40;
      if (any) {
        if (firstInk < 0) firstInk = x - h.left();
        lastInkAll = x - h.left();
      }
      inked.push_back(any);
    }
    // The ink runs from the first glyph's ink to the last one's: close to one cell per character.
    const double cell = (lastInkAll - firstInk + 1) / static_cast<double>(m.headline.size());
    const double wordGap = std::max(2.0, cell * 0.75);
    std::vector<int> words;
    int start = -1, lastInk = -1;
    for (int x = 0; x < static_cast<int>(inked.size()); ++x) {
      if (!inked[static_cast<size_t>(x)]) continue;
      if (start < 0 || x - lastInk - 1 > wordGap) {
        if (start >= 0) words.push_back(lastInk - start + 1);
        start = x;
      }
      lastInk = x;
    }
    if (start >= 0) words.push_back(lastInk - start + 1);
    return words;
  };
  const std::vector<int> ltr = wordsOf(Qt::LeftToRight);
  const std::vector<int> rtl = wordsOf(Qt::RightToLeft);
  ASSERT_EQ(ltr.size(), 5u) << "12:00 | AM | - | 8:00 | AM";
  ASSERT_EQ(rtl.size(), ltr.size());
  // Glyphs set at another sub-pixel place may gain or lose an edge column; moved words differ by
  // whole glyphs.
  for (size_t i = 0; i < ltr.size(); ++i) EXPECT_LE(std::abs(ltr[i] - rtl[i]), 2) << "word " << i;
}
