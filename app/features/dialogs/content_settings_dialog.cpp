/*
 * Builds and runs the modal editor for one display's content, with all choices kept in a
 * ContentSettingsModel and the widgets only mirroring them. The constructor creates either the
 * address widgets or the fit rows, depending on whether the item is a web page, and the handlers
 * write each change into the model. save() asks the model for a result and closes the dialog only
 * if it gets one, while clearContent() skips the model's checks. show() waits for the dialog to
 * close and hands result_ to the caller.
 */
#include "app/features/dialogs/content_settings_dialog.h"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/models/content_kind.h"
#include "app/core/models/model_labels.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/url_input_dialog.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

// One fit mode: icon, label and description; highlighted with a check mark when selected. The
// description wraps onto as many lines as it needs (the row grows), so the warnings at its end
// ("may show black bars", "may crop edges") are never cut; a right-to-left layout mirrors the row.
class FitModeRow : public QAbstractButton {
 public:
  // The row paints its own text and never sets a button text, so the label and description are
  // passed on as accessible name and description; without that a screen reader would have nothing
  // to read.
  FitModeRow(ContentFitMode mode, QString label, QString description, QWidget* parent)
      : QAbstractButton(parent), mode_(mode), label_(std::move(label)), description_(std::move(description)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
    setAccessibleDescription(description_);
    // The height depends on the width because the description wraps, so the size policy has to
    // agree with hasHeightForWidth() below.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  ContentFitMode mode() const { return mode_; }
  const QString& description() const { return description_; }

  static constexpr int kWidth = 380;
  // The same size serves as hint and minimum, so a layout that honours it does not squeeze the row
  // below 380 pixels, where the description would need more lines.
  QSize sizeHint() const override { return {kWidth, heightForWidth(kWidth)}; }
  QSize minimumSizeHint() const override { return {kWidth, heightForWidth(kWidth)}; }
  bool hasHeightForWidth() const override { return true; }
  // Takes the bottom of the wrapped description plus 6 pixels, matching the 6 above the label, but
  // at least 52. A one-line description ending at 46 gives 52; one 40 pixels high ends at 66 and
  // gives 72.
  int heightForWidth(int width) const override {
    const FitRowGeometry g = geometry(width);
    return std::max(52, int(std::ceil(g.description.bottom())) + 6);
  }

  // The parts of the row at `width`, mirrored for a right-to-left layout.
  struct FitRowGeometry {
    QRectF icon, label, description, check;
  };
  // Both heightForWidth() and paintEvent() use this, so the height reserved and the text drawn
  // agree. At width 380 the text column is 380 - 42 - 38 = 300 wide: 42 pixels stay free for the
  // icon and 38 for the check mark.
  FitRowGeometry geometry(int width) const {
    FitRowGeometry g;
    const double textWidth = std::max(40, width - 42 - 38);
    const double labelHeight = std::max(20.0, QFontMetricsF(labelFont()).height());
    // Measures with font(), the font paintEvent() uses for the description; a different one there
    // could wrap into more lines than were reserved. The huge height leaves the wrapped text
    // unlimited.
    const QRectF wrapped = QFontMetricsF(font()).boundingRect(QRectF(0, 0, textWidth, 1e6),
                                                              Qt::AlignLeft | Qt::TextWordWrap, description_);
    g.label = QRectF(42, 6, textWidth, labelHeight);
    g.description = QRectF(42, g.label.bottom(), textWidth, std::max(20.0, std::ceil(wrapped.height())));
    // Half the row height, since the row ends 6 pixels below the description. The floor of 26
    // matches half the minimum height of 52, so icon and check mark stay centred in short rows
    // too.
    const double middle = (g.description.bottom() + 6) / 2.0;
    g.icon = QRectF(10, std::max(26.0, middle) - 11, 22, 22);
    g.check = QRectF(width - 31, std::max(26.0, middle) - 10, 20, 20);
    // Mirrors each part by turning its distance from the right edge into its new left edge: at
    // width 380 the icon spans 10 to 32 and moves to 348.
    if (isRightToLeft()) {
      for (QRectF* r : {&g.icon, &g.label, &g.description, &g.check}) r->moveLeft(width - r->right());
    }
    return g;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by one pixel because the pen is centred on the outline; the 2 pixel pen of a selected
    // row would otherwise be cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? tones::info : palette().color(QPalette::Base);
    // A selected row gets only a faint tint of the accent colour, so the text drawn over it in the
    // palette's colours stays readable.
    fill.setAlphaF(isChecked() ? 0.18f : 1.0f);
    p.setPen(QPen(isChecked() ? tones::info : palette().color(QPalette::Mid), isChecked() ? 2 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 6, 6);
    const FitRowGeometry g = geometry(width());
    const Glyph icon = mode_ == ContentFitMode::fit    ? Glyph::picture
                       : mode_ == ContentFitMode::fill ? Glyph::dashboard
                                                       : Glyph::span;
    paintGlyph(p, icon, g.icon, isChecked() ? tones::info : tones::muted);
    p.setFont(labelFont());
    p.setPen(palette().color(QPalette::Text));
    // The label gets a single line and is shortened with an ellipsis, unlike the description,
    // which wraps. Leading alignment follows the painter's layout direction, in step with the
    // mirrored rectangles.
    p.drawText(g.label, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetricsF(labelFont()).elidedText(label_, Qt::ElideRight, g.label.width()));
    p.setFont(font());
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(g.description, Qt::AlignLeading | Qt::AlignTop | Qt::TextWordWrap, description_);
    if (isChecked()) paintGlyph(p, Glyph::check, g.check, tones::info);
  }

 private:
  QFont labelFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
  }

  ContentFitMode mode_;
  QString label_;
  QString description_;
};

// The item is moved into model_, so everything below reads it from there. Only one branch runs:
// for a web page rows_ stays empty, and for other content url_, error_ and refresh_ stay null,
// which save() and showError() rely on.
ContentSettingsDialog::ContentSettingsDialog(QWidget* parent, MediaItem item, DisplayMode displayMode,
                                             const QString& displayName)
    : QDialog(parent), model_(std::move(item), displayMode) {
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  const QString title = l10n.content_settingsTitle(contentTypeLabel(model_.item().type, l10n));
  setWindowTitle(title);
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  layout->addLayout(dialogTitleRow(contentGlyph(contentKind(model_.item().type).icon), tones::info, title, this, 380));
  layout->addWidget(new QLabel(l10n.content_displayLabel(displayName), this));
  // A path or address, read left to right in every window.
  auto* path = mutedLabel(leftToRight(model_.pathText()), this);
  path->setObjectName("pathText");
  // Room for two lines of text plus 4 pixels, so a long path cannot push the rest of the dialog
  // down.
  path->setMaximumHeight(path->fontMetrics().lineSpacing() * 2 + 4);
  layout->addWidget(path);

  if (model_.isWebpage()) {
    layout->addWidget(new QLabel(l10n.content_urlLabel(), this));
    url_ = new QLineEdit(model_.urlText, this);
    url_->setObjectName("urlField");
    url_->setPlaceholderText("https://www.example.com");
    url_->addAction(glyphIcon(Glyph::link, tones::muted), QLineEdit::LeadingPosition);
    url_->setMinimumWidth(420);
    layout->addWidget(url_);
    error_ = fieldErrorLabel(this);
    layout->addWidget(error_);
    layout->addWidget(
        mutedLabel(model_.showsLocalFileCaption() ? l10n.content_localHtmlFile() : l10n.error_httpsOnly(), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(l10n.content_autoRefresh(), this));
    refresh_ = new QComboBox(this);
    refresh_->addItems(refreshIntervalLabels(l10n));
    // The handler below casts the list index straight to WebRefreshInterval, so the labels must
    // stand in the order of that enum's values.
    refresh_->setCurrentIndex(enumIndex(model_.refreshInterval));
    row->addWidget(refresh_, 1);
    layout->addLayout(row);
    // textEdited fires for the user's typing but not for setText(), so a text set by code leaves
    // the model behind until save() reads the field.
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& t) {
      model_.textEdited(t);
      error_->hide();
    });
    connect(refresh_, &QComboBox::currentIndexChanged, this,
            [this](int i) { model_.refreshInterval = static_cast<WebRefreshInterval>(std::max(0, i)); });
  } else {
    auto* heading = new QLabel(l10n.content_sizingHeading(), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    layout->addWidget(mutedLabel(model_.sizingAppliesToCanvas() ? l10n.content_sizingAppliedToCanvas()
                                                                : l10n.content_sizingAppliedToEachDisplay(),
                                 this));
    for (ContentFitMode mode : {ContentFitMode::fit, ContentFitMode::fill, ContentFitMode::stretch}) {
      auto* row = new FitModeRow(mode, contentFitModeLabel(mode, l10n), contentFitModeDescription(mode, l10n), this);
      row->setObjectName(QString::fromStdString("fit_" + enumName(mode)));
      row->setChecked(mode == model_.selectedFitMode);
      connect(row, &QAbstractButton::clicked, this, [this, mode] { selectFitMode(mode); });
      // rows_ only borrows the rows; as children of the dialog they are deleted with it.
      rows_.push_back(row);
      layout->addWidget(row);
    }
  }

  auto* clear = new IconTextButton(glyphIcon(Glyph::trash, tones::error), buttonText(l10n.label_clear()), this);
  clear->setObjectName("clearButton");
  clear->setStyleSheet(QString("color: %1;").arg(tones::error.name()));
  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  auto* saveButton = new QPushButton(buttonText(l10n.label_save()), this);
  saveButton->setObjectName("saveButton");
  layout->addLayout(dialogButtonRow(cancel, saveButton, clear));
  connect(clear, &QPushButton::clicked, this, &ContentSettingsDialog::clearContent);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(saveButton, &QPushButton::clicked, this, &ContentSettingsDialog::save);
}

// Qt toggles a checkable button before it emits clicked, so clicking the selected row would leave
// it unchecked. Setting every row again restores exactly one check mark, and setChecked() does not
// emit clicked, so this cannot call itself.
void ContentSettingsDialog::selectFitMode(ContentFitMode mode) {
  model_.selectedFitMode = mode;
  for (FitModeRow* row : rows_) row->setChecked(row->mode() == mode);
}

// Does nothing without an address field or without an error in the model. The text is chosen anew
// on each call, since the same label serves both kinds of error.
void ContentSettingsDialog::showError() {
  if (!error_ || !model_.error) return;
  const AppLocalizations& l10n = AppLocalizations::of(parentWidget());
  error_->setText(*model_.error == ContentSettingsModel::Error::urlRequired ? l10n.error_urlRequired()
                                                                            : l10n.error_httpsOnly());
  error_->show();
}

// Copies the field into the model first, which also picks up text that was not typed. A refused
// address leaves result_ empty and the dialog open with the reason shown, so the operator can
// correct it.
void ContentSettingsDialog::save() {
  if (url_) model_.urlText = url_->text();
  result_ = model_.save();
  if (!result_) {
    showError();
    return;
  }
  accept();
}

// Needs nothing from the model, so content can be cleared even while the address field holds text
// that save() would refuse.
void ContentSettingsDialog::clearContent() {
  result_ = ContentSettingsModel::clearResult();
  accept();
}

QCoro::Task<std::optional<ContentSettingsResult>> ContentSettingsDialog::show(QWidget* parent, MediaItem item,
                                                                              DisplayMode displayMode,
                                                                              QString displayName) {
  auto* dialog = new ContentSettingsDialog(parent, std::move(item), displayMode, displayName);
  const int code = co_await openModal(dialog);
  std::optional<ContentSettingsResult> result;
  // result() here is the class's own accessor, which hides QDialog::result(), so it gives the
  // settings and not the exit code. It is read after the wait, so the dialog must still exist when
  // openModal() completes.
  if (code == QDialog::Accepted) result = dialog->result();
  co_return result;
}

}  // namespace quorvel
