// A side panel slot whose width grows and shrinks over 220 ms while its content fades (ease-out
// cubic when it comes, ease-in cubic when it goes). The content keeps its own width and stays
// against the slot's outer edge, with a 1 px divider on the inner edge.
#pragma once

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

class QGraphicsOpacityEffect;

namespace quorvel {

class SlidingPanel : public QWidget {
 public:
  static constexpr int kDurationMs = 220;
  enum class Edge { left, right };

  SlidingPanel(QWidget* content, int contentWidth, Edge outerEdge, QWidget* parent = nullptr);
  void setShown(bool shown, bool animate = true);
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(double progress);

  QWidget* inner_;
  QWidget* content_;
  int contentWidth_;
  Edge edge_;
  bool shown_ = false;
  double progress_ = 0.0;
  QVariantAnimation animation_;
  QGraphicsOpacityEffect* opacity_;
};

}  // namespace quorvel
