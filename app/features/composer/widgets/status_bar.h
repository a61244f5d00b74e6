// The main window's status bar: the transient message alone, or the row of status items (canvas
// sizes, displays, warnings and drag hint on the leading side; live, schedule, sync, update and
// duration on the trailing side). What it shows is decided by buildStatusBar (status_bar_model.*);
// the widget lays it out and touches only the items whose look changed, so the main screen may
// hand it new inputs as often as its figures move.
#pragma once

#include <QtCore/QDateTime>
#include <QtWidgets/QFrame>
#include <functional>
#include <vector>

#include "app/features/composer/widgets/status_bar_model.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;
class QVariantAnimation;

namespace quorvel {

class StatusGlyph;

// One status item: its symbol, its text and its tooltip. A plain item (no fixed colour) is grey and
// lightens while the pointer is over it; its text colour eases over 120 ms, its symbol at once.
class HoverableStatusItem : public QWidget {
 public:
  explicit HoverableStatusItem(QWidget* parent = nullptr);
  void setModel(const StatusItemModel& model);
  const StatusItemModel& model() const { return model_; }
  bool isHovered() const { return isHovered_; }
  QString text() const;
  // Called on a click of a clickable item, and before a tooltip shows (to refresh it).
  std::function<void()> onClick;
  std::function<void()> beforeTooltip;

  static QColor plainColour();
  static QColor plainHoverColour();

 protected:
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setTextColour(const QColor& colour);
  void animateTo(const QColor& colour);
  QColor restingColour() const;

  StatusItemModel model_;
  bool hasModel_ = false;
  bool isHovered_ = false;
  StatusGlyph* icon_;
  QLabel* label_;
  QVariantAnimation* fade_;
  QColor textColour_;
};

class StatusBar : public QFrame {
 public:
  explicit StatusBar(QWidget* parent = nullptr);
  void setInputs(const StatusBarInputs& inputs);
  const StatusBarInputs& inputs() const { return inputs_; }
  const StatusBarModel& model() const { return model_; }
  // The wall time a tooltip's "… ago" is measured from when it opens (default: the system's).
  void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }

  // What the bar shows now: the message as shown (cut to the bar's width), or the items' texts in
  // order joined by " | ".
  QString shownText() const;
  std::vector<HoverableStatusItem*> items() const;
  HoverableStatusItem* item(StatusItemId id) const;
  QScrollArea* row() const { return scroll_; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void showMessage(const StatusMessage& message);
  void elideMessage();
  void showItems();
  void refillGroup(QHBoxLayout* layout, std::vector<HoverableStatusItem*>& shown,
                   const std::vector<StatusItemModel>& models);
  QWidget* divider();

  StatusBarInputs inputs_;
  StatusBarModel model_;
  bool built_ = false;
  std::function<QDateTime()> now_;
  QStackedLayout* pages_;
  QWidget* messagePage_;
  StatusGlyph* messageIcon_;
  QLabel* messageText_;
  QScrollArea* scroll_;
  QHBoxLayout* leftLayout_;
  QHBoxLayout* rightLayout_;
  std::vector<HoverableStatusItem*> left_;
  std::vector<HoverableStatusItem*> right_;
};

}  // namespace quorvel
