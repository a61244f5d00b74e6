// The timeline editor: a day's scenes as coloured segments of a 24-hour bar, with handles on the
// boundaries to drag and a button that shares the day out evenly. TimelineEditorModel keeps the
// working copy and the drag maths; Save closes with the edited day, Cancel, the close button or
// Escape with nothing. Right to left, the day runs from the right edge to the left.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

#include "app/features/schedule/timeline_editor_model.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

// The bar itself: segments, names, boundary handles; dragging a handle moves that boundary.
class TimelineBar : public QWidget {
 public:
  static constexpr int kHeight = 60;
  static constexpr int kHandleWidth = 16;

  TimelineBar(TimelineEditorModel& model, std::function<void()> onChanged, QWidget* parent);
  // The x of a minute on the bar (mirrored right to left).
  double xOfMinute(int minute) const;
  // The boundary whose handle lies under x, if any.
  std::optional<int> handleAt(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double pixelsPerMinute() const { return width() / 1440.0; }
  // Pointer x measured from the start of the day (left edge, or right edge right to left).
  double dayX(double x) const { return isRightToLeft() ? width() - x : x; }

  TimelineEditorModel& model_;
  std::function<void()> onChanged_;
};

class TimelineEditorDialog : public QDialog {
 public:
  TimelineEditorDialog(const DaySchedule& day, QWidget* parent);

  const std::optional<DaySchedule>& result() const { return result_; }
  const TimelineEditorModel& model() const { return model_; }
  TimelineBar* bar() const { return bar_; }
  QLabel* hint() const { return hint_; }
  QPushButton* distributeButton() const { return distribute_; }
  QPushButton* saveButton() const { return save_; }
  QToolButton* closeButton() const { return close_; }

 private:
  void refresh();
  void fitLegend();

  TimelineEditorModel model_;
  QLabel* hint_;
  TimelineBar* bar_;
  QWidget* legend_;
  QScrollArea* legendScroll_;
  QPushButton* distribute_;
  QPushButton* save_;
  QToolButton* close_;
  std::optional<DaySchedule> result_;
};

}  // namespace quorvel
