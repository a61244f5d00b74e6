#include "app/features/composer/widgets/status_bar.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/core/theme/app_colors.h"

namespace quorvel {

namespace {
QColor markColour(StatusMessageType t) {
  switch (t) {
    case StatusMessageType::info: return AppColors::info();
    case StatusMessageType::success: return AppColors::success();
    case StatusMessageType::warning: return AppColors::warning();
    case StatusMessageType::error: return AppColors::error();
  }
  return AppColors::info();
}
const char* markGlyph(StatusMessageType t) {
  switch (t) {
    case StatusMessageType::info: return "\u24D8";
    case StatusMessageType::success: return "\u2714";
    case StatusMessageType::warning: return "\u26A0";
    case StatusMessageType::error: return "\u2716";
  }
  return "";
}
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QFrame(parent) {
  setObjectName("statusBar");
  setFixedHeight(28);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(6);
  mark_ = new QLabel(this);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setStyleSheet("color: #b0b0b0; font-size: 12px;");
  layout->addWidget(mark_);
  layout->addWidget(text_, 1);
  alignText();
}

// The text starts beside the mark, at the layout's leading edge. A label aligns by its own text's
// direction, which would put a text of digits ("1920 × 1080 · 1") at the left of a right-to-left
// window: the edge is given absolutely, and the text keeps its own order.
void StatusBar::alignText() {
  text_->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
}

void StatusBar::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) alignText();
}

QString StatusBar::shownText() const { return text_->text(); }

void StatusBar::setInputs(const StatusBarInputs& inputs) {
  inputs_ = inputs;
  if (inputs.statusMessage) {
    const StatusMessageType t = inputs.statusMessage->type;
    mark_->setText(markGlyph(t));
    mark_->setStyleSheet(QString("color: %1;").arg(markColour(t).name()));
    mark_->show();
    text_->setText(fontMetrics().elidedText(inputs.statusMessage->text, Qt::ElideRight, qMax(80, width() - 60)));
    text_->setToolTip(inputs.statusMessage->text);
    return;
  }
  if (!inputs.warnings.empty()) {
    const StatusWarning& w = inputs.warnings.front();
    mark_->setText(w.isError ? markGlyph(StatusMessageType::error) : markGlyph(StatusMessageType::warning));
    mark_->setStyleSheet(QString("color: %1;").arg((w.isError ? AppColors::error() : AppColors::warning()).name()));
    mark_->show();
    QString text = w.text;
    if (inputs.warnings.size() > 1) text += QString(" (+%1)").arg(inputs.warnings.size() - 1);
    text_->setText(text);
    QStringList all;
    for (const auto& each : inputs.warnings) all << each.text;
    text_->setToolTip(all.join('\n'));
    return;
  }
  mark_->hide();
  text_->setToolTip({});
  text_->setText(QString("%1 \u00D7 %2 \u00B7 %3")
                     .arg(inputs.localCanvasWidth)
                     .arg(inputs.localCanvasHeight)
                     .arg(inputs.displayCount));
}

}  // namespace quorvel
