// The column of scene cards of the schedule panel, for both modes, painted by one widget: a long
// show of hundreds of scenes costs no widget per card, and only the cards in sight are drawn. A
// card shows what its model says; pressing and moving a card drags it to another place when the
// list is reorderable. Every action goes back through the list's callbacks.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/features/schedule/scene_card_layout.h"
#include "app/features/schedule/scene_card_texts.h"
#include "app/features/schedule/scene_selection.h"

namespace quorvel {

struct SceneCardModel {
  std::string id;
  QString headline;  // the time range, or the duration of an interval scene
  bool monospaceHeadline = false;
  bool headlineWarning = false;  // a manual cue
  bool isActive = false;
  bool selectionMark = false;
  bool multiSelectionMark = false;
  bool showPlay = false;  // a click jumps the running schedule here
  QString name;
  ContentSummary summary;
  // The edit button, shown while someone listens to editRequested.
  bool showEdit = true;
  bool showDelete = false;
  QString deleteTooltip;
  // The MIDI row (interval scenes while MIDI is on).
  bool showMidiRow = false;
  bool midiMapped = false;
  QString midiText;
  std::optional<QColor> ledColour;
  bool midiLearn = false;
  bool midiColour = false;
  bool midiClear = false;
  QString learnTooltip;
  QString colourTooltip;
  QString clearTooltip;
};

struct SceneListCallbacks {
  std::function<void(int index, ClickModifier)> onTap;
  std::function<void(int index)> onDelete;
  std::function<void(int index, QPoint globalPos)> onSecondaryTap;
  std::function<void(QPoint globalPos)> onEmptySpaceSecondaryTap;
  std::function<void(int oldIndex, int newIndex)> onReorder;
  std::function<void(int index)> onMidiLearn;
  std::function<void(int index)> onMidiColour;
  std::function<void(int index)> onMidiClear;
};

class SceneListView : public QWidget {
  Q_OBJECT

 public:
  explicit SceneListView(QWidget* parent = nullptr);
  void setCallbacks(SceneListCallbacks callbacks) { callbacks_ = std::move(callbacks); }
  void setCards(const std::vector<SceneCardModel>& cards, bool reorderable);
  int cardCount() const { return static_cast<int>(cards_.size()); }
  const SceneCardModel& card(int index) const { return cards_.at(static_cast<size_t>(index)); }
  bool reorderable() const { return reorderable_; }
  // The parts of card `index` as laid out now (widget coordinates).
  CardRects cardRects(int index) const;

 signals:
  // The card's edit button, or a double click on a card.
  void editRequested(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void connectNotify(const QMetaMethod& signal) override;

 private:
  struct Hit {
    int index = -1;
    CardPart part = CardPart::none;
  };
  // A colour change of a card on its way from the old look to the new one.
  struct Fade {
    CardLook from;
    CardLook to;
    qint64 startMs = 0;
  };

  bool editShown() const;
  CardFeatures featuresOf(const SceneCardModel& m) const;
  CardMetrics metrics() const;
  void relayout();
  Hit hitAt(QPoint pos) const;
  void setHover(Hit hit);
  CardLook targetLook(int index) const;
  CardLook currentLook(int index) const;
  void retarget(int index, const CardLook& before);
  void paintCard(QPainter& p, int index, const CardRects& r, const CardLook& look) const;
  void stepFades();
  void autoScroll(QPoint pos);
  void finishDrag(QPoint pos);
  QRect floatingRect() const;
  double dragElevation() const;

  SceneListCallbacks callbacks_;
  std::vector<SceneCardModel> cards_;
  std::vector<CardFeatures> features_;
  CardColumn column_;
  bool reorderable_ = false;

  QFont headlineFont_;
  QFont monoFont_;
  QFont nameFont_;
  QFont nameBoldFont_;
  QFont summaryFont_;
  QFont midiFont_;

  Hit hover_;
  Hit press_;
  QPoint pressPos_;
  std::optional<int> dragging_;  // the card being dragged
  int dragOffset_ = 0;           // from the card's top to the pointer
  int dragY_ = 0;                // the pointer's height in the list
  QElapsedTimer dragClock_;

  QElapsedTimer clock_;
  std::unordered_map<std::string, Fade> fades_;
  QTimer fadeTimer_;
  QTimer scrollTimer_;
};

}  // namespace quorvel
