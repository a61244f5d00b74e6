/*
 * Builds the dialog's widgets and keeps its fields in step with a CanvasExtensionModel, which
 * holds the margin texts. Typing goes from a field to the model; step buttons and Reset change the
 * model first and then write its texts back through syncFromModel. Apply reads the model, not the
 * fields, so a new way to edit a field must reach the model as well. Cancel rejects without
 * calling the callback.
 */
#include "app/features/canvas/canvas_extension_dialog.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/glyphs.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

using Side = CanvasExtensionModel::Side;

// Ties a side to its letter and arrow; the letter also becomes part of the object names that
// stepButton relies on.
struct SideInfo {
  Side side;
  QChar letter;
  Glyph arrow;
};
// The order here (left, right, top, bottom) is the order in which fields and step buttons are
// created and differs from Side's, so fields_ is indexed by the enum value and not by the position
// in this table.
constexpr std::array<SideInfo, 4> kSides = {{{Side::left, 'L', Glyph::arrowLeft},
                                             {Side::right, 'R', Glyph::arrowRight},
                                             {Side::top, 'T', Glyph::arrowUp},
                                             {Side::bottom, 'B', Glyph::arrowDown}}};

QString sideName(Side side, const AppLocalizations& l10n) {
  switch (side) {
    case Side::left: return l10n.display_directionLeft();
    case Side::top: return l10n.display_directionTop();
    case Side::right: return l10n.display_directionRight();
    case Side::bottom: break;
  }
  return l10n.display_directionBottom();
}

}  // namespace

CanvasExtensionDialog::CanvasExtensionDialog(const GlobalCanvasExtension& initial, ApplyCallback onApply,
                                             QWidget* parent)
    : QDialog(parent), model_(initial), onApply_(std::move(onApply)) {
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.display_globalCanvasExtensionTitle());
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  layout->addLayout(dialogTitleRow(Glyph::dashboard, tones::info, l10n.display_globalCanvasExtensionTitle(), this));
  layout->addWidget(mutedLabel(l10n.display_globalCanvasExtensionDescription(), this));

  // The cross: top above, left and right beside, bottom below the local displays.
  auto* cross = new QGridLayout;
  // Accepts digits or nothing, so no minus sign can be typed. It sets no upper bound; a number too
  // large for int is read as 0 by the model. One validator serves all four fields and belongs to
  // the dialog.
  auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  for (const SideInfo& info : kSides) {
    auto* box = new QHBoxLayout;
    auto* arrow = new QLabel(this);
    arrow->setPixmap(glyphIcon(info.arrow, tones::info, 16).pixmap(16, 16));
    box->addWidget(arrow);
    box->addWidget(new QLabel(sideName(info.side, l10n), this));
    auto* field = new QLineEdit(model_.text(info.side), this);
    field->setObjectName(QString("field_%1").arg(info.letter));
    field->setValidator(validator);
    field->setMaximumWidth(90);
    field->setAlignment(Qt::AlignRight);
    // textEdited fires for typing but not for setText, so syncFromModel doesn't send its texts
    // back into the model.
    connect(field, &QLineEdit::textEdited, this,
            [this, side = info.side](const QString& t) { model_.setText(side, t); });
    fields_[static_cast<size_t>(info.side)] = field;
    box->addWidget(field);
    box->addWidget(new QLabel(l10n.display_pixelUnit(), this));
    // Top lands at (0, 1), left at (1, 0), right at (1, 2) and bottom at (2, 1); (1, 1) stays free
    // for the local displays.
    const int row = info.side == Side::top ? 0 : info.side == Side::bottom ? 2 : 1;
    const int column = info.side == Side::left ? 0 : info.side == Side::right ? 2 : 1;
    cross->addLayout(box, row, column, Qt::AlignCenter);
  }
  auto* local = new QLabel(l10n.display_localDisplays(), this);
  local->setAlignment(Qt::AlignCenter);
  local->setFrameShape(QFrame::Box);
  local->setMinimumSize(110, 64);
  local->setStyleSheet(QString("border: 2px solid %1; border-radius: 4px; padding: 6px;").arg(tones::info.name()));
  cross->addWidget(local, 1, 1, Qt::AlignCenter);
  layout->addLayout(cross);

  auto* presets = new QLabel(l10n.display_quickAdjustments(), this);
  QFont pf = presets->font();
  pf.setBold(true);
  presets->setFont(pf);
  layout->addWidget(presets);
  int rowIndex = 0;
  for (const CanvasExtensionPreset& preset : kCanvasExtensionPresets) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromLatin1(preset.label), this);
    label->setMinimumWidth(44);
    row->addWidget(label);
    for (const SideInfo& info : {kSides[0], kSides[1], kSides[2], kSides[3]}) {
      const int step =
          info.side == Side::left || info.side == Side::right ? preset.horizontalStep : preset.verticalStep;
      for (const int sign : {-1, +1}) {
        auto* button = new QPushButton(QString("%1%2").arg(sign < 0 ? '-' : '+').arg(info.letter), this);
        // Gives names such as "step_0_-L" for the first preset's left button; stepButton builds
        // the same pattern, so both must change together.
        button->setObjectName(QString("step_%1_%2").arg(rowIndex).arg(button->text()));
        // Keeps Enter in a field from pressing a step button, since QDialog considers auto-default
        // buttons for that key.
        button->setAutoDefault(false);
        button->setMaximumWidth(44);
        button->setToolTip(sign < 0 ? l10n.display_removePixelsFrom(step, sideName(info.side, l10n))
                                    : l10n.display_addPixelsTo(step, sideName(info.side, l10n)));
        if (sign > 0) button->setStyleSheet(QString("color: %1;").arg(tones::info.name()));
        // Captured by value, since the loop variables are gone by the time of a click; "-L" in the
        // 1080p row carries delta = -1 * 1920.
        connect(button, &QPushButton::clicked, this,
                [this, side = info.side, delta = sign * step] { adjustValue(side, delta); });
        row->addWidget(button);
      }
    }
    layout->addLayout(row);
    ++rowIndex;
  }

  auto* reset = new QPushButton(l10n.label_reset(), this);
  reset->setObjectName("resetButton");
  auto* cancel = new QPushButton(l10n.label_cancel(), this);
  cancel->setObjectName("cancelButton");
  auto* apply = new QPushButton(l10n.label_apply(), this);
  apply->setObjectName("applyButton");
  layout->addLayout(dialogButtonRow(cancel, apply, reset));
  connect(reset, &QPushButton::clicked, this, &CanvasExtensionDialog::resetAll);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply, &QPushButton::clicked, this, &CanvasExtensionDialog::applyAndClose);
}

// Returns null when the row or label matches no button.
QPushButton* CanvasExtensionDialog::stepButton(int row, const QString& label) const {
  return findChild<QPushButton*>(QString("step_%1_%2").arg(row).arg(label));
}

void CanvasExtensionDialog::syncFromModel() {
  for (const SideInfo& info : kSides) fields_[static_cast<size_t>(info.side)]->setText(model_.text(info.side));
}

void CanvasExtensionDialog::adjustValue(Side side, int delta) {
  model_.adjustValue(side, delta);
  syncFromModel();
}

void CanvasExtensionDialog::resetAll() {
  model_.resetAll();
  syncFromModel();
}

// The callback, when one was given, runs before accept(), so the dialog is still open while it
// works.
void CanvasExtensionDialog::applyAndClose() {
  const GlobalCanvasExtension extension = model_.currentExtension();
  if (onApply_) onApply_(extension);
  accept();
}

}  // namespace quorvel
