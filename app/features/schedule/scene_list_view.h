// The column of scene cards of the schedule panel, for both modes. A card shows what its model
// says; the list reuses its cards across rebuilds, and lets the operator drag a card to another
// place when the list is reorderable. Every action goes back through the list's callbacks.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/schedule/scene_card_texts.h"
#include "app/features/schedule/scene_selection.h"

class QLabel;
class QToolButton;
class QVBoxLayout;
class QFrame;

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

class SceneCard;

class SceneListView : public QWidget {
 public:
  explicit SceneListView(QWidget* parent = nullptr);
  void setCallbacks(SceneListCallbacks callbacks) { callbacks_ = std::move(callbacks); }
  void setCards(const std::vector<SceneCardModel>& cards, bool reorderable);
  int cardCount() const { return static_cast<int>(cards_.size()); }
  SceneCard* card(int index) const { return cards_.at(static_cast<size_t>(index)); }

  // From the cards.
  void cardTapped(int index, ClickModifier modifier);
  void cardSecondaryPressed(int index, QPoint globalPos);
  bool reorderable() const { return reorderable_; }
  void dragMoved(int index, QPoint globalPos);
  void dragEnded(int index, QPoint globalPos);
  const SceneListCallbacks& callbacks() const { return callbacks_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int slotAt(QPoint globalPos) const;

  SceneListCallbacks callbacks_;
  QVBoxLayout* layout_;
  std::vector<SceneCard*> cards_;
  bool reorderable_ = false;
  QFrame* dropLine_;
};

class SceneCard : public QWidget {
 public:
  SceneCard(SceneListView* list, int index);
  void setModel(const SceneCardModel& model);
  const SceneCardModel& model() const { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SceneListView* list_;
  int index_;
  SceneCardModel model_;
  bool hovered_ = false;
  std::optional<QPoint> pressPos_;
  bool dragging_ = false;
  QLabel* dot_;
  QLabel* play_;
  QLabel* headline_;
  QToolButton* delete_;
  QLabel* name_;
  QWidget* summaryRow_;
  QLabel* summaryIcon_;
  QLabel* summaryText_;
  QFrame* midiRow_;
  QLabel* midiIcon_;
  QLabel* midiText_;
  QToolButton* learn_;
  QToolButton* colour_;
  QToolButton* clear_;
};

}  // namespace quorvel
