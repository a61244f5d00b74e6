/*
 * Builds the update dialog from a check result held in a model, which decides the optional parts:
 * release notes, required notice and Later button. The constructor lays everything out once, and
 * nothing is refreshed afterwards. A click on the download button goes through the model, which
 * vets the address before calling the supplied opener, and the dialog accepts only if that
 * succeeded.
 */
#include "app/features/dialogs/update_available_dialog.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

QColor accent() { return QColor::fromRgba(0xFFC8FF00); }

// A caption above a value, for the two sides of the version box.
QVBoxLayout* versionColumn(const QString& caption, const QString& version, const QColor& colour, QWidget* parent,
                           const char* name) {
  auto* column = new QVBoxLayout;
  column->addWidget(mutedLabel(caption, parent));
  auto* value = new QLabel(version, parent);
  value->setObjectName(name);
  QFont f = value->font();
  // Scales the label's own font, so a 10 point label gives a 13 point version number.
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  value->setFont(f);
  // name() yields "#rrggbb" without alpha, so the accent 0xFFC8FF00 becomes "#c8ff00".
  value->setStyleSheet(QString("color: %1;").arg(colour.name()));
  column->addWidget(value);
  return column;
}

}  // namespace

UpdateAvailableDialog::UpdateAvailableDialog(QWidget* parent, UpdateCheckResult result,
                                             std::function<bool(const QUrl&)> openUrl)
    : QDialog(parent), model_(std::move(result)), openUrl_(std::move(openUrl)) {
  setObjectName("updateAvailableDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.dialog_updateAvailableTitle());
  setFixedWidth(400);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addLayout(dialogTitleRow(Glyph::systemUpdate, tones::info, l10n.dialog_updateAvailableTitle(), this));

  auto* versions = new QFrame(this);
  versions->setObjectName("versionBox");
  // The #versionBox selector confines the background to this frame; a bare rule would be inherited
  // by the labels inside.
  versions->setStyleSheet("#versionBox { background: rgba(255,255,255,0.05); border-radius: 8px; }");
  auto* row = new QHBoxLayout(versions);
  row->addLayout(versionColumn(l10n.dialog_currentVersion(), model_.currentVersion(), tones::text, versions,
                               "currentVersionLabel"));
  auto* arrow = new QLabel(versions);
  arrow->setPixmap(glyphIcon(Glyph::arrowRight, tones::muted, 20).pixmap(20, 20));
  row->addStretch(1);
  row->addWidget(arrow);
  row->addStretch(1);
  row->addLayout(versionColumn(l10n.dialog_newVersion(), model_.newVersion(), accent(), versions, "newVersionLabel"));
  layout->addWidget(versions);

  if (model_.showsWhatsNew()) {
    // The caption is embedded in markup, so the translated text is escaped; a "<" or "&" in it
    // would otherwise be read as HTML.
    layout->addWidget(new QLabel("<b>" + l10n.dialog_whatsNew().toHtmlEscaped() + "</b>", this));
    auto* notes = new QPlainTextEdit(this);
    notes->setObjectName("releaseNotes");
    notes->setReadOnly(true);
    // Set as plain text, so any markup in the notes appears literally instead of being rendered.
    notes->setPlainText(model_.releaseNotes());
    notes->setMaximumHeight(150);
    layout->addWidget(notes);
  }

  if (model_.showsRequiredNotice()) {
    auto* box = new QFrame(this);
    box->setObjectName("requiredNotice");
    box->setStyleSheet(QString("#requiredNotice { background: rgba(255,167,38,0.12); border: 1px solid %1; "
                               "border-radius: 6px; }")
                           .arg(tones::warning.name()));
    auto* boxRow = new QHBoxLayout(box);
    auto* icon = new QLabel(box);
    icon->setPixmap(glyphIcon(Glyph::warning, tones::warning, 18).pixmap(18, 18));
    boxRow->addWidget(icon);
    auto* text = bodyLabel(l10n.dialog_updateRequired(), box);
    text->setWordWrap(true);
    text->setStyleSheet(QString("color: %1;").arg(tones::warning.name()));
    boxRow->addWidget(text, 1);
    layout->addWidget(box);
  }

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  // For a required update no button is created and later_ stays null, so callers of laterButton()
  // must allow for that.
  if (model_.showsLater()) {
    later_ = new QPushButton(buttonText(l10n.label_later()), this);
    later_->setObjectName("laterButton");
    // Push buttons in a dialog are auto-default and take over Enter while focused; switching that
    // off leaves Enter with the download button.
    later_->setAutoDefault(false);
    connect(later_, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(later_);
  }
  download_ =
      new IconTextButton(glyphIcon(Glyph::download, tones::text), buttonText(l10n.label_downloadUpdate()), this);
  download_->setObjectName("downloadButton");
  download_->setDefault(true);
  connect(download_, &QPushButton::clicked, this, &UpdateAvailableDialog::_openDownloadPage);
  actions->addWidget(download_);
  layout->addLayout(actions);
}

void UpdateAvailableDialog::_openDownloadPage() {
  // The opener runs first, and a refused or failed address leaves the dialog as it was. The
  // visibility test covers a dialog closed while the opener ran, whose result must not be replaced
  // by a late accept().
  if (model_._launchWebsiteDownload(openUrl_) && isVisible()) accept();
}

}  // namespace quorvel
