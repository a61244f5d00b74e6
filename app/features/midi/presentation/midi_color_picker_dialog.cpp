/*
 * Builds the LED colour picker and awaits its answer. Swatch clicks and slider moves both change
 * the one MidiColorPickerState and then call _refresh(), which brings the swatches, the value text
 * and the slider in line with it. Apply copies the value into result_ before accepting, and show()
 * reads it once the dialog has closed.
 */
#include "app/features/midi/presentation/midi_color_picker_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/modal.h"
#include "app/features/midi/presentation/catalogue_midi_dialog_texts.h"

namespace quorvel {

namespace {
constexpr int kContentWidth = 280;
constexpr int kSwatch = 44;
constexpr int kGap = 8;
// How many swatches fit side by side: n squares need n * 44 + (n - 1) * 8 pixels, so (280 + 8) /
// (44 + 8) gives 5 in integer division, and the ten presets take two rows.
constexpr int kPerRow = (kContentWidth + kGap) / (kSwatch + kGap);
}  // namespace

MidiColorSwatch::MidiColorSwatch(const _ColorPreset& preset, QWidget* parent) : QWidget(parent), preset_(preset) {
  // Room around the square for the glow of the selected one.
  setFixedSize(kSwatch, kSwatch);
  setCursor(Qt::PointingHandCursor);
}

void MidiColorSwatch::setSelected(bool selected) {
  // _refresh() calls this on each swatch, so the early return limits repainting to those that
  // changed.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void MidiColorSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset leaves a 40 × 40 square and keeps the widest glow stroke, 4 pixels centred on the
  // edge, inside the widget.
  QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (selected_) {
    QColor glow = preset_.color;
    // Wide and faint first, narrow and stronger over it: width 4 at alpha 0.125, then width 2 at
    // 0.25.
    for (int i = 2; i >= 1; --i) {
      glow.setAlphaF(0.25 / i);
      p.setPen(QPen(glow, 2.0 * i));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, 8, 8);
    }
  }
  QColor fill = preset_.color;
  fill.setAlphaF(0.8);
  p.setBrush(fill);
  p.setPen(selected_ ? QPen(Qt::white, 2) : Qt::NoPen);
  p.drawRoundedRect(r, 8, 8);
  if (selected_) {
    QPen pen(MidiColorPickerState::_getContrastColor(preset_.color), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath check;
    check.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    check.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    check.lineTo(r.left() + r.width() * 0.74, r.top() + r.height() * 0.34);
    p.drawPath(check);
  }
}

void MidiColorSwatch::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing outside the square does not count, so a press can be called off by dragging away.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

// The texts are kept by reference and read again at each _refresh(), so they must outlive the
// dialog.
MidiColorPickerDialog::MidiColorPickerDialog(int ledColor, const MidiDialogTexts& texts, QWidget* parent)
    : QDialog(parent), texts_(texts), state_(ledColor) {
  // A popup closes, answering none, when the operator clicks outside it.
  setWindowFlags(Qt::Popup);
  setWindowTitle(texts.midi_ledColorTitle());

  auto* root = new QVBoxLayout(this);
  auto* title = new QLabel(inDirectionOf(this, texts.midi_ledColorTitle()), this);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.2);
  title->setFont(tf);
  root->addWidget(title);

  auto* content = new QWidget(this);
  content->setFixedWidth(kContentWidth);
  auto* cl = new QVBoxLayout(content);
  cl->setContentsMargins(0, 0, 0, 0);
  auto* description = new QLabel(inDirectionOf(content, texts.midi_ledColorDescription()), content);
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("color: grey; font-size: small;"));
  cl->addWidget(description);

  auto* grid = new QGridLayout();
  grid->setSpacing(kGap);
  const auto& presets = MidiColorPickerState::presets();
  for (size_t i = 0; i < presets.size(); ++i) {
    auto* s = new MidiColorSwatch(presets[i], content);
    s->setToolTip(MidiColorPickerState::tooltip(presets[i], texts));
    connect(s, &MidiColorSwatch::clicked, this, [this, i]() { _select(i); });
    // Row by quotient, column by remainder: preset 7 lands in row 1, column 2.
    grid->addWidget(s, static_cast<int>(i) / kPerRow, static_cast<int>(i) % kPerRow);
    swatches_.push_back(s);
  }
  // The empty column after the last swatch takes the spare width, which keeps the swatches packed
  // together.
  grid->setColumnStretch(kPerRow, 1);
  cl->addLayout(grid);

  customValue_ = new QLabel(content);
  cl->addWidget(customValue_);
  slider_ = new QSlider(Qt::Horizontal, content);
  slider_->setRange(0, 127);
  slider_->setSingleStep(1);
  // Set before valueChanged is connected, so the starting value does not come back as a change.
  slider_->setValue(state_.selectedValue());
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    state_.setSliderValue(v);
    _refresh();
  });
  cl->addWidget(slider_);
  auto* note = new QLabel(inDirectionOf(content, texts.midi_ledColorNote()), content);
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color: grey; font-size: x-small;"));
  cl->addWidget(note);
  root->addWidget(content);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  cancel_ = new QPushButton(texts.label_cancel(), this);
  cancel_->setFlat(true);
  // Push buttons in a dialog are auto-default, so a focused Cancel would take the Enter key;
  // switched off, Enter stays with Apply.
  cancel_->setAutoDefault(false);
  apply_ = new QPushButton(texts.label_apply(), this);
  apply_->setDefault(true);
  actions->addWidget(cancel_);
  actions->addWidget(apply_);
  root->addLayout(actions);
  connect(cancel_, &QPushButton::clicked, this, [this]() { reject(); });
  connect(apply_, &QPushButton::clicked, this, [this]() {
    result_ = state_.selectedValue();
    accept();
  });
  _refresh();
}

void MidiColorPickerDialog::_select(size_t preset) {
  state_.selectPreset(preset);
  _refresh();
}

void MidiColorPickerDialog::_refresh() {
  const auto& presets = MidiColorPickerState::presets();
  for (size_t i = 0; i < swatches_.size(); ++i) swatches_[i]->setSelected(state_.isSelected(presets[i]));
  customValue_->setText(state_.customValueText(texts_));
  // True when the change came from elsewhere, such as a preset click. Signals are blocked because
  // valueChanged would otherwise write the value back into state_ and re-enter _refresh().
  if (slider_->value() != state_.selectedValue()) {
    const QSignalBlocker block(slider_);
    slider_->setValue(state_.selectedValue());
  }
}

void MidiColorPickerDialog::done(int r) {
  // accept() and reject() both end here, so a picker closed in any way but Apply answers none.
  if (r != QDialog::Accepted) result_.reset();
  QDialog::done(r);
}

QCoro::Task<std::optional<int>> MidiColorPickerDialog::show(QWidget* context, int ledColor,
                                                            const MidiDialogTexts& texts) {
  // The QPointer turns null if the dialog is destroyed during the wait, for instance with its
  // parent; the check after openModal() then answers none.
  QPointer<MidiColorPickerDialog> dialog = new MidiColorPickerDialog(ledColor, texts, context);
  if (context) {
    // Centred on the window that asked.
    const QRect area = context->window()->geometry();
    // The size must be settled first, since the centring uses half the width and height.
    dialog->adjustSize();
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  co_await openModal(dialog.data());
  if (!dialog) co_return std::nullopt;
  std::optional<int> result = dialog->resultValue();
  co_return result;
}

QCoro::Task<std::optional<int>> MidiColorPickerDialog::show(QWidget* context, int ledColor) {
  const CatalogueMidiDialogTexts texts = CatalogueMidiDialogTexts::of(context);
  co_return co_await show(context, ledColor, texts);
}

}  // namespace quorvel
