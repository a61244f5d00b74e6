/*
 * Supplies a muted caption label and a row that forwards clicks to its check box. The row keeps no
 * state of its own: callers read the box or connect to it through box().
 */
#include "app/features/schedule/editor_dialog_parts.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/core/widgets/glyphs.h"

namespace quorvel {

QLabel* editorCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QString("color: %1; font-weight: 600;").arg(tones::muted.name()));
  return label;
}

WaitForVideosRow::WaitForVideosRow(const QString& description, bool checked, QWidget* parent) : QFrame(parent) {
  setObjectName("waitForVideosRow");
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  box_ = new QCheckBox(this);
  box_->setObjectName("waitForVideosBox");
  // Set before a caller can connect to the box, so the starting value triggers no handler of
  // theirs.
  box_->setChecked(checked);
  row->addWidget(box_);
  auto* text = new QLabel(description, this);
  text->setWordWrap(true);
  row->addWidget(text, 1);
}

void WaitForVideosRow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here too.
  event->setAccepted(event->button() == Qt::LeftButton);
}

// Dragging off the row before letting go leaves the box unchanged, because the release point must
// lie inside rect().
void WaitForVideosRow::mouseReleaseEvent(QMouseEvent* event) {
  // Presses on the description reach the row; the box handles its own.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
}

}  // namespace quorvel
