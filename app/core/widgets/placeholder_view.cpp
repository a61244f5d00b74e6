/*
 * Builds a frame with a name and an optional detail line below it, held in the vertical middle by
 * equal stretches above and below.
 */
#include "app/core/widgets/placeholder_view.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quorvel {

PlaceholderView::PlaceholderView(const QString& viewName, QWidget* parent) : QFrame(parent), name_(viewName) {
  setObjectName("placeholder:" + viewName);
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* title = new QLabel(viewName, this);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("color: #5a5a5a; font-size: 11px;");
  detail_ = new QLabel(this);
  detail_->setAlignment(Qt::AlignCenter);
  detail_->setWordWrap(true);
  detail_->setStyleSheet("color: #8a8a8a; font-size: 11px;");
  detail_->hide();
  layout->addStretch(1);
  layout->addWidget(title);
  layout->addWidget(detail_);
  layout->addStretch(1);
}

// An empty text hides the label rather than leaving a blank line, so the name moves back to the
// centre; the constructor starts in that same state.
void PlaceholderView::setDetail(const QString& detail) {
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
}

}  // namespace quorvel
