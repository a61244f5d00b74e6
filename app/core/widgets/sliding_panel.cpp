/*
 * Shows or hides the content by driving one progress number between 0 (closed) and 1 (open).
 * setShown picks the target and either jumps there or lets the animation feed values to apply,
 * which turns progress into slot width and opacity and then places the inner widget. The slot
 * clips that wider inner widget, so the content keeps its layout while the slot moves.
 */
#include "app/core/widgets/sliding_panel.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <cmath>

namespace quorvel {

SlidingPanel::SlidingPanel(QWidget* content, int contentWidth, Edge outerEdge, QWidget* parent)
    : QWidget(parent), content_(content), contentWidth_(contentWidth), edge_(outerEdge) {
  inner_ = new QWidget(this);
  auto* layout = new QHBoxLayout(inner_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* divider = new QFrame(inner_);
  divider->setObjectName("panelDivider");
  divider->setFixedWidth(1);
  divider->setStyleSheet("background: #2a2a2a;");
  content_->setParent(inner_);
  content_->setFixedWidth(contentWidth_);
  if (edge_ == Edge::left) {
    layout->addWidget(content_);
    layout->addWidget(divider);
  } else {
    layout->addWidget(divider);
    layout->addWidget(content_);
  }
  inner_->setFixedWidth(contentWidth_ + 1);
  opacity_ = new QGraphicsOpacityEffect(inner_);
  inner_->setGraphicsEffect(opacity_);
  animation_.setDuration(kDurationMs);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toDouble()); });
  // Needs inner_ and opacity_ to exist already, since apply uses both.
  apply(0.0);
}

void SlidingPanel::setShown(bool shown, bool animate) {
  if (shown == shown_ && animation_.state() != QAbstractAnimation::Running) {
    apply(shown ? 1.0 : 0.0);
    return;
  }
  shown_ = shown;
  animation_.stop();
  if (!animate) {
    apply(shown ? 1.0 : 0.0);
    return;
  }
  // Starting from the current progress lets a reversal midway turn round without a jump.
  animation_.setStartValue(progress_);
  animation_.setEndValue(shown ? 1.0 : 0.0);
  animation_.setEasingCurve(shown ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  animation_.start();
}

void SlidingPanel::apply(double progress) {
  progress_ = progress;
  // With 300 px content, progress 0.5 gives lround(150.5) = 151; a right panel's inner widget then
  // sits at 151 - 301 = -150.
  const int width = static_cast<int>(std::lround(progress * (contentWidth_ + 1)));
  setFixedWidth(width);
  opacity_->setOpacity(progress);
  inner_->setVisible(width > 0);
  resizeEvent(nullptr);
}

void SlidingPanel::resizeEvent(QResizeEvent*) {
  // The panel's outer edge stays at the window's side while the slot narrows: the left panel is
  // cut on its right, the right panel on its left.
  const int full = contentWidth_ + 1;
  inner_->setGeometry(edge_ == Edge::left ? 0 : width() - full, 0, full, height());
}

}  // namespace quorvel
