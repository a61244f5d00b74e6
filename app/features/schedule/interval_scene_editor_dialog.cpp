/*
 * Lays out the editor for one interval scene and keeps its widgets in step with the model. User
 * input goes one way: a handler passes the change to model_, then refresh() reads the model back
 * and restyles the chips, swaps the manual notice with the minutes row, and updates the error line
 * and Save. The wait box alone skips refresh(). On Save the model builds the edited scene, which
 * is stored in result_ before the dialog is accepted.
 */
#include "app/features/schedule/interval_scene_editor_dialog.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/schedule/editor_dialog_parts.h"
#include "app/features/schedule/scene_context_menu.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

constexpr int kContentWidth = 320;
constexpr int kChipColumns = 4;

QString rgba(const QColor& c, double alpha) {
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(alpha * 255));
}

// A chosen chip is tinted and bordered in its colour; the others are dark grey.
void styleChip(QPushButton* chip, const QColor& colour, bool chosen) {
  // Border and padding add up to the same in both styles, 2 + 5 = 1 + 6 = 7 px vertically and 2 +
  // 10 = 1 + 11 = 12 px horizontally, so the thicker border does not enlarge a chosen chip. Change
  // them together.
  chip->setStyleSheet(chosen ? QString("QPushButton { background: %1; border: 2px solid %2; color: %2;"
                                       " font-weight: 700; border-radius: 8px; padding: 5px 10px; }")
                                   .arg(rgba(colour, 0.3), colour.name())
                             : QString("QPushButton { background: #2a2a2a; border: 1px solid #616161; color: %1;"
                                       " font-weight: 400; border-radius: 8px; padding: 6px 11px; }")
                                   .arg(tones::muted.name()));
}

}  // namespace

IntervalSceneEditorDialog::IntervalSceneEditorDialog(const IntervalScene& scene, QWidget* parent)
    : QDialog(parent), model_(scene) {
  setObjectName("intervalSceneEditorDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.schedule_editScene());
  auto* col = new QVBoxLayout(this);
  // The dialog follows its content as errors or fields come and go, shrinking back too.
  col->setSizeConstraint(QLayout::SetFixedSize);
  col->addWidget(dialogTitle(l10n.schedule_editScene(), this));

  auto* content = new QWidget(this);
  content->setFixedWidth(kContentWidth);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 8, 0, 0);
  body->addWidget(editorCaption(l10n.schedule_name(), content));
  name_ = new QLineEdit(model_.name(), content);
  name_->setObjectName("sceneNameField");
  body->addWidget(name_);
  body->addSpacing(12);

  body->addWidget(editorCaption(l10n.schedule_duration(), content));
  auto* chips = new QGridLayout;
  chips->setHorizontalSpacing(8);
  chips->setVerticalSpacing(8);
  int at = 0;
  // Captures the local counter and grid by reference, so it may only be used inside this
  // constructor.
  auto place = [&](QPushButton* chip) {
    chip->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
    // could then press a chip and overwrite the duration.
    chip->setAutoDefault(false);
    // Fills row by row: the sixth chip has at = 5 and lands in row 5 / 4 = 1, column 5 % 4 = 1.
    chips->addWidget(chip, at / kChipColumns, at % kChipColumns);
    ++at;
  };
  for (int minutes : SceneContextMenu::kDurationPresets) {
    auto* chip = new QPushButton(buttonText(durationPresetLabel(l10n, minutes)), content);
    chip->setObjectName(QString("presetChip%1").arg(minutes));
    // The preset is captured by value, since each chip needs its own number after the loop has
    // ended.
    connect(chip, &QPushButton::clicked, this, [this, minutes] {
      model_.selectPreset(minutes);
      refresh();
    });
    presetChips_[minutes] = chip;
    place(chip);
  }
  cueChip_ = new QPushButton(buttonText(l10n.schedule_cue()), content);
  cueChip_->setObjectName("cueChip");
  connect(cueChip_, &QPushButton::clicked, this, [this] {
    model_.setManual();
    refresh();
  });
  place(cueChip_);
  body->addLayout(chips);
  body->addSpacing(8);

  manualInfo_ = new QFrame(content);
  manualInfo_->setObjectName("manualInfo");
  // The selector ties the border and background to this frame by its object name; without it the
  // labels inside would inherit them.
  manualInfo_->setStyleSheet(QString("#manualInfo { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(rgba(tones::warning, 0.1), rgba(tones::warning, 0.3)));
  auto* info = new QHBoxLayout(manualInfo_);
  auto* infoIcon = new QLabel(manualInfo_);
  infoIcon->setPixmap(glyphIcon(Glyph::info, tones::warning, 16).pixmap(16, 16));
  info->addWidget(infoIcon, 0, Qt::AlignTop);
  auto* infoText = new QLabel(l10n.schedule_manualSceneInfo(), manualInfo_);
  infoText->setWordWrap(true);
  infoText->setStyleSheet(QString("color: %1;").arg(tones::warning.name()));
  info->addWidget(infoText, 1);
  body->addWidget(manualInfo_);

  minutesRow_ = new QWidget(content);
  auto* minutesRow = new QHBoxLayout(minutesRow_);
  minutesRow->setContentsMargins(0, 0, 0, 0);
  minutes_ = new QLineEdit(model_.minutesText(), minutesRow_);
  minutes_->setObjectName("minutesField");
  // Restricts typing to digits but still allows an empty field; the range is left to the model.
  // The field is the validator's parent because setValidator() does not take ownership.
  minutes_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), minutes_));
  minutes_->setInputMethodHints(Qt::ImhDigitsOnly);
  minutesRow->addWidget(minutes_, 1);
  auto* suffix = new QLabel(l10n.schedule_minuteAbbreviation(), minutesRow_);
  suffix->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  minutesRow->addWidget(suffix);
  body->addWidget(minutesRow_);
  // Why Save is off for the minutes typed (below one minute, or more than a duration holds).
  minutesError_ = fieldErrorLabel(content);
  minutesError_->setObjectName("minutesError");
  body->addWidget(minutesError_);
  body->addSpacing(8);

  auto* waitRow = new WaitForVideosRow(l10n.schedule_waitForVideosDescription(), model_.waitForVideos(), content);
  wait_ = waitRow->box();
  // No refresh() is needed, as the wait flag affects neither the validity nor any other widget.
  connect(wait_, &QCheckBox::toggled, this, [this](bool on) { model_.setWaitForVideos(on); });
  body->addWidget(waitRow);
  col->addWidget(content);

  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  save_ = new QPushButton(buttonText(l10n.label_save()), this);
  save_->setObjectName("saveButton");
  col->addLayout(dialogButtonRow(cancel, save_));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &IntervalSceneEditorDialog::save);
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
    model_.setName(t);
    refresh();
  });
  // textEdited fires for the user's typing only, so the setText() in refresh() does not come back
  // here as a new edit. With textChanged, a preset written into the field would re-enter the
  // model.
  connect(minutes_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_.setMinutesText(t);
    refresh();
  });
  // Has to come after every widget is created, because refresh() uses the chips, both duration
  // areas, the error line and Save without null checks.
  refresh();
}

// Gives null for a number that is not among the presets, so callers passing arbitrary minutes must
// check.
QPushButton* IntervalSceneEditorDialog::chip(std::optional<int> minutes) const {
  if (!minutes) return cueChip_;
  auto it = presetChips_.find(*minutes);
  return it == presetChips_.end() ? nullptr : it->second;
}

void IntervalSceneEditorDialog::refresh() {
  const std::optional<int> chosen = model_.chosenPreset();
  // An empty optional equals no number, so in manual mode, or with minutes that match no preset,
  // every preset chip gets the plain style.
  for (const auto& [minutes, chip] : presetChips_) styleChip(chip, tones::info, chosen == minutes);
  styleChip(cueChip_, tones::warning, model_.isManual());
  manualInfo_->setVisible(model_.isManual());
  minutesRow_->setVisible(!model_.isManual());
  // A chosen preset writes the field; typing does not rewrite it under the cursor.
  if (minutes_->text() != model_.minutesText()) minutes_->setText(model_.minutesText());
  const std::optional<IntervalDurationError> error = model_.durationError();
  minutesError_->setText(error ? IntervalSceneEditorModel::durationErrorText(*error, AppLocalizations::of(this))
                               : QString());
  minutesError_->setVisible(error.has_value());
  // Save can be off with no error line showing, for instance when the name is blank or the minutes
  // are empty.
  save_->setEnabled(model_.isValid());
}

// Callable without the button, so validity is decided again by the model: an invalid state yields
// no result and the dialog stays open.
void IntervalSceneEditorDialog::save() {
  result_ = model_.result();
  if (result_) accept();
}

}  // namespace quorvel
