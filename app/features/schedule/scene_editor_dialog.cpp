/*
 * Lays out the form for one scene and keeps it in step with the SceneEditorModel it owns. A change
 * in a time field hands both texts of that input to the model, and refresh() then redraws both
 * inputs, the duration and the Save button from the model's answers. The name takes another path:
 * it stays in its field until save() reads it. save() fills result_ before closing the dialog, so
 * result_ is still empty when the dialog is dismissed in another way.
 */
#include "app/features/schedule/scene_editor_dialog.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFontDatabase>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/utils/time_format.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/schedule/editor_dialog_parts.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// A fixed width makes the word-wrapped notes break into lines instead of widening the dialog.
constexpr int kContentWidth = 320;

// Limits typing to two digits but not to a valid time: 99 can be entered, and the model then
// refuses it with an error the operator can read.
QLineEdit* twoDigitField(const QString& text, QWidget* parent) {
  auto* f = new QLineEdit(text, parent);
  f->setMaxLength(2);
  // The pattern also matches an empty text, so a field can be cleared while retyping; the model
  // reads it as 0. The field is the validator's parent and deletes it.
  f->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), f));
  f->setInputMethodHints(Qt::ImhDigitsOnly);
  f->setAlignment(Qt::AlignCenter);
  f->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  f->setFixedWidth(44);
  f->setFrame(false);
  return f;
}

}  // namespace

// Builds in a fixed order: the fields, then their connections, then a first refresh(). model_ is
// set up before the body runs, so the fields can take their starting texts from it.
SceneEditorDialog::SceneEditorDialog(const ScheduleScene& scene, int minStartMinutes, int maxEndMinutes,
                                     QWidget* parent)
    : QDialog(parent), model_(scene, minStartMinutes, maxEndMinutes) {
  setObjectName("sceneEditorDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.schedule_editScene());
  auto* col = new QVBoxLayout(this);
  // The dialog follows its content as errors or fields come and go, shrinking back too.
  col->setSizeConstraint(QLayout::SetFixedSize);
  col->addLayout(dialogTitleRow(Glyph::calendar, tones::info, l10n.schedule_editScene(), this));

  auto* content = new QWidget(this);
  content->setFixedWidth(kContentWidth);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 8, 0, 0);
  body->addWidget(editorCaption(l10n.schedule_name(), content));
  name_ = new QLineEdit(model_.initialName(), content);
  name_->setObjectName("sceneNameField");
  name_->setPlaceholderText(l10n.schedule_nameHint());
  body->addWidget(name_);
  body->addSpacing(12);

  body->addWidget(editorCaption(l10n.schedule_timeRange(), content));
  auto* times = new QHBoxLayout;
  // 0 and 2 are the slots in timeFields_ that take each input's hour; the minute goes in the next
  // slot. Top alignment keeps the two boxes level when just one input has a note under it.
  times->addWidget(buildTimeInput(l10n.schedule_start(), 0, start_), 1, Qt::AlignTop);
  auto* dash = new QLabel(QString::fromUtf8("\u2014"), content);
  dash->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  times->addWidget(dash, 0, Qt::AlignTop);
  // The row is aligned to its top, so this margin moves the dash down from the caption line
  // towards the boxes.
  dash->setContentsMargins(0, 28, 0, 0);
  times->addWidget(buildTimeInput(l10n.schedule_end(), 2, end_), 1, Qt::AlignTop);
  body->addLayout(times);

  duration_ = new QLabel(content);
  duration_->setObjectName("sceneDuration");
  duration_->setAlignment(Qt::AlignCenter);
  duration_->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  body->addWidget(duration_);
  body->addSpacing(8);

  auto* waitRow = new WaitForVideosRow(l10n.schedule_waitForVideosDescription(), model_.waitForVideos(), content);
  wait_ = waitRow->box();
  connect(wait_, &QCheckBox::toggled, this, [this](bool on) { model_.setWaitForVideos(on); });
  body->addWidget(waitRow);
  col->addWidget(content);

  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  save_ = new QPushButton(buttonText(l10n.label_save()), this);
  save_->setObjectName("saveButton");
  col->addLayout(dialogButtonRow(cancel, save_));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &SceneEditorDialog::save);
  // Either field of a pair sends both texts, because they are judged together: 24 is a valid hour
  // only with minutes at 00. Connecting after the fields have their texts means that building the
  // form triggers no check.
  for (int i = 0; i < 4; ++i) {
    const bool isStart = i < 2;
    connect(timeFields_[i], &QLineEdit::textChanged, this, [this, isStart] {
      if (isStart) {
        model_.setStart(timeFields_[0]->text(), timeFields_[1]->text());
      } else {
        model_.setEnd(timeFields_[2]->text(), timeFields_[3]->text());
      }
      refresh();
    });
  }
  // No setter has run yet, so both errors are empty: this first pass draws borders and notes,
  // shows the length of the scene as given and leaves Save enabled.
  refresh();
}

// Stores its widgets in `input` and timeFields_, which refresh() and the change handlers
// dereference, so it must run before them. firstField is 0 for the start and 2 for the end.
QWidget* SceneEditorDialog::buildTimeInput(const QString& caption, int firstField, TimeInput& input) {
  auto* w = new QWidget(this);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  col->addWidget(editorCaption(caption, w));
  input.box = new QFrame(w);
  input.box->setObjectName("timeBox");
  // Hours before minutes in every language.
  input.box->setLayoutDirection(Qt::LeftToRight);
  auto* row = new QHBoxLayout(input.box);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(2);
  const int minutes = firstField == 0 ? model_.scene().startMinutes : model_.scene().endMinutes;
  // A time of 510 minutes gives 510 / 60 = 8 and 510 % 60 = 30, shown as 08 and 30.
  timeFields_[firstField] = twoDigitField(SceneEditorModel::twoDigits(minutes / 60), input.box);
  timeFields_[firstField + 1] = twoDigitField(SceneEditorModel::twoDigits(minutes % 60), input.box);
  timeFields_[firstField]->setObjectName(firstField == 0 ? "startHour" : "endHour");
  timeFields_[firstField + 1]->setObjectName(firstField == 0 ? "startMinute" : "endMinute");
  row->addWidget(timeFields_[firstField]);
  row->addWidget(new QLabel(QStringLiteral(":"), input.box));
  row->addWidget(timeFields_[firstField + 1]);
  row->addStretch(1);
  col->addWidget(input.box);
  input.note = new QLabel(w);
  input.note->setObjectName(firstField == 0 ? "startNote" : "endNote");
  input.note->setWordWrap(true);
  col->addWidget(input.note);
  return w;
}

// The note has three states: the error, the time in 12-hour form, or hidden. `minutes` is the last
// accepted time, so it is shown only without an error, when it agrees with the fields.
void SceneEditorDialog::refreshInput(const TimeInput& input, const std::optional<SceneTimeError>& error, int minutes) {
  const AppLocalizations& l10n = AppLocalizations::of(parentWidget());
  const QColor border = error ? tones::error : QColor(0x42, 0x42, 0x42);
  // The selector keeps the border on the frame; a bare rule would also reach the labels and fields
  // inside it. It must match the object name set in buildTimeInput().
  input.box->setStyleSheet(QString("#timeBox { border: 1px solid %1; border-radius: 6px; }").arg(border.name()));
  if (error) {
    input.note->setText(model_.errorText(*error, l10n));
    input.note->setStyleSheet(QString("color: %1;").arg(tones::error.name()));
    input.note->show();
  } else if (!TimeFormat::is24HourFormat()) {
    input.note->setText(TimeFormat::formatMinutes(minutes, false));
    input.note->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
    input.note->show();
  } else {
    input.note->clear();
    input.note->hide();
  }
}

// Redraws both inputs whichever one changed. durationText() has a value exactly when canSave() is
// true, so the duration label and the Save button change together.
void SceneEditorDialog::refresh() {
  const AppLocalizations& l10n = AppLocalizations::of(parentWidget());
  refreshInput(start_, model_.startError(), model_.startMinutes());
  refreshInput(end_, model_.endError(), model_.endMinutes());
  const std::optional<QString> duration = model_.durationText();
  duration_->setText(duration ? l10n.schedule_durationValue(*duration) : QString());
  duration_->setVisible(duration.has_value());
  save_->setEnabled(model_.canSave());
}

// This is public, so it checks canSave() itself instead of relying on the disabled button.
void SceneEditorDialog::save() {
  if (!model_.canSave()) return;
  const QString fallback = AppLocalizations::of(parentWidget()).schedule_sceneDefaultName();
  name_->setText(SceneEditorModel::savedName(name_->text(), fallback));
  // Set before accept(), because slots connected to the dialog's closing signals may read result()
  // at once.
  result_ = model_.result(name_->text(), fallback);
  accept();
}

}  // namespace quorvel
