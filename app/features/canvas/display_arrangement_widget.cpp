#include "app/features/canvas/display_arrangement_widget.h"

#include <QtGui/QMouseEvent>
#include <QtCore/QStringList>

namespace quorvel {

DisplayArrangementWidget::DisplayArrangementWidget(QWidget* parent) : PlaceholderView("Display canvas", parent) {}

void DisplayArrangementWidget::setInputs(const DisplayArrangementInputs& inputs) {
  inputs_ = inputs;
  QStringList names;
  for (const auto& d : inputs.displays)
    names << QString("%1 (%2 \u00D7 %3)").arg(QString::fromStdString(d.name)).arg(d.width()).arg(d.height());
  setDetail(names.join("  \u00B7  "));
}

void DisplayArrangementWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && inputs_.onBackgroundSecondaryPress)
    inputs_.onBackgroundSecondaryPress(mapTo(window(), event->position().toPoint()));
  PlaceholderView::mousePressEvent(event);
}

}  // namespace quorvel
