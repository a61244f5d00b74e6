/*
 * Builds the labels, rows and texts that dialogs are put together from. Texts get their direction
 * from the parent widget, or from the direction passed in, at the moment of the call; a later
 * change of direction does not update them. Labels belong to the given parent at once, while a
 * returned row has no owner until the caller adds it to a layout or widget.
 */
#include "app/core/widgets/dialog_parts.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/core/widgets/display_text.h"

namespace quorvel {

QLabel* dialogTitle(const QString& text, QWidget* parent, int elideWidth) {
  auto* label = new QLabel(parent);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 1.25);
  f.setBold(true);
  label->setFont(f);
  const QString shown = inDirectionOf(parent, text);
  // Measured with the enlarged bold font the label draws with; the parent's font would
  // underestimate the width.
  label->setText(elideWidth > 0 ? QFontMetrics(f).elidedText(shown, Qt::ElideRight, elideWidth) : shown);
  return label;
}

QHBoxLayout* dialogTitleRow(Glyph icon, const QColor& colour, const QString& text, QWidget* parent, int elideWidth) {
  auto* row = new QHBoxLayout;
  auto* iconLabel = new QLabel(parent);
  iconLabel->setPixmap(glyphIcon(icon, colour, 22).pixmap(22, 22));
  row->addWidget(iconLabel);
  // The stretch gives the title all the spare width, so the icon stays at the leading edge.
  row->addWidget(dialogTitle(text, parent, elideWidth), 1);
  return row;
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  QLabel* label = bodyLabel(text, parent);
  label->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  return label;
}

QLabel* bodyLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(inDirectionOf(parent, text), parent);
  label->setWordWrap(true);
  return label;
}

QString inDirectionOf(const QWidget* widget, const QString& text) {
  return inDirection(text, widget ? widget->layoutDirection() : QGuiApplication::layoutDirection());
}

void setMessageBoxTexts(QMessageBox* box, Qt::LayoutDirection direction, const QString& text,
                        const QString& informative) {
  box->setText(inDirection(text, direction));
  // An empty informative text gets no direction mark and stays empty.
  box->setInformativeText(inDirection(informative, direction));
}

QLabel* fieldErrorLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("fieldError");
  label->setStyleSheet(QString("color: %1;").arg(tones::error.name()));
  // Hidden explicitly, so showing the dialog does not show the label along with it; the caller
  // shows it when there is an error.
  label->hide();
  return label;
}

QHBoxLayout* dialogButtonRow(QPushButton* cancel, QPushButton* primary, QPushButton* leading) {
  auto* row = new QHBoxLayout;
  if (leading) {
    leading->setAutoDefault(false);
    row->addWidget(leading);
  }
  // Added even without a leading button, since it is what pushes Cancel and the primary button to
  // the trailing edge.
  row->addStretch(1);
  // Push buttons in a QDialog are auto-default unless told otherwise, and could then take Enter in
  // place of the primary button.
  cancel->setAutoDefault(false);
  row->addWidget(cancel);
  if (primary) {
    primary->setDefault(true);
    row->addWidget(primary);
  }
  return row;
}

QString titleFromMenuEntry(const QString& entry) {
  QString title = entry.trimmed();
  // Three full stops, the ellipsis character, or the midline ellipsis of Traditional Chinese.
  for (const QString& ellipsis : {QStringLiteral("..."), QStringLiteral("\u2026"), QStringLiteral("\u22EF")}) {
    if (title.endsWith(ellipsis)) {
      title.chop(ellipsis.size());
      // At most one ending is removed.
      break;
    }
  }
  // Trimmed again for entries with a space before the ellipsis: "Export ..." is first cut to
  // "Export " and then to "Export".
  return title.trimmed();
}

}  // namespace quorvel
