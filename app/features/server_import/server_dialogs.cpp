/*
 * Builds the dialogs for picking a sync server and for the questions an import raises, and holds
 * no import logic. In the server picker, lists flow from the server source into a member copy and
 * from there into list rows, and a row click turns the copy's entry and the ticked choices into
 * the answer. The two dialog classes store the outcome in members before they close, so the stored
 * value is there once the dialog has ended. The two factory functions return a finished dialog
 * that is not yet shown, and its result code is the whole outcome.
 */
#include "app/features/server_import/server_dialogs.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/tool_icons.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// The QDialog selector keeps the dark background on the dialog itself, so child widgets do not
// inherit it as a rule of their own.
const char* kDarkGround = "QDialog { background: #1e1e1e; }";

// The two labels belong to `parent` at once, but the row has no owner until the caller adds it to
// a layout. The stretch of 1 gives the title all the width the 22-pixel icon leaves.
QHBoxLayout* lineIconTitle(LineIcon icon, const QColor& colour, const QString& text, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* mark = new QLabel(parent);
  mark->setPixmap(lineIcon(icon, colour, 22).pixmap(22, 22));
  row->addWidget(mark);
  row->addWidget(dialogTitle(text, parent), 1);
  return row;
}

}  // namespace

// ---- Server selection ----

ServerSelectionDialog::ServerSelectionDialog(QWidget* parent, bool isSearchingForKnownServer, ServerListSource servers,
                                             const AppLocalizations& l10n)
    : QDialog(parent), searchingForKnown_(isSearchingForKnownServer), source_(std::move(servers)) {
  // The order matters: all widgets are built first, because the fold state and the first refresh
  // at the end write to them, and the subscription comes last so that a callback finds a complete
  // dialog.
  setObjectName("serverSelectionDialog");
  setWindowTitle(l10n.dialog_selectServer());
  setStyleSheet(kDarkGround);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addLayout(lineIconTitle(LineIcon::radioWaves, tones::info, l10n.dialog_selectServer(), this));

  // The search page is added first and the list page second; refreshServers() selects them by
  // index 0 and 1, so this order must hold. The fixed size stops the dialog from jumping when the
  // pages swap.
  body_ = new QStackedWidget(this);
  body_->setFixedSize(350, 300);
  auto* searching = new QWidget(body_);
  auto* searchingLayout = new QVBoxLayout(searching);
  searchingLayout->addStretch(1);
  auto* spinner = new QProgressBar(searching);
  spinner->setObjectName("serverSearchSpinner");
  // An empty range (0 to 0) makes QProgressBar show a moving busy indicator instead of a
  // percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(160);
  searchingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* searchingText = mutedLabel(l10n.dialog_searchingForServers(), searching);
  searchingText->setObjectName("serverSearchText");
  searchingText->setAlignment(Qt::AlignCenter);
  searchingLayout->addWidget(searchingText);
  searchingLayout->addStretch(1);
  body_->addWidget(searching);

  auto* listPage = new QWidget(body_);
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(listPage);
  list_->setObjectName("serverList");
  list_->setIconSize(QSize(28, 28));
  list_->setStyleSheet("QListWidget { border: none; background: transparent; } QListWidget::item { padding: 8px; }");
  // A single click on a row already answers and closes the dialog; there is no separate confirm
  // button.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { chooseRow(list_->row(item)); });
  listLayout->addWidget(list_, 1);

  importSection_ = new QWidget(listPage);
  auto* importLayout = new QVBoxLayout(importSection_);
  importLayout->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(importSection_);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet("color: #444444;");
  importLayout->addWidget(divider);
  // The bare text is kept because setImportUnfolded() composes the label anew from it at every
  // toggle.
  foldOutText_ = l10n.dialog_importFromServer();
  foldOut_ = new QToolButton(importSection_);
  foldOut_->setObjectName("importFromServerToggle");
  foldOut_->setAutoRaise(true);
  foldOut_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  foldOut_->setStyleSheet("QToolButton { color: #9e9e9e; font-size: 11px; border: none; }");
  connect(foldOut_, &QToolButton::clicked, this, [this]() { setImportUnfolded(!unfolded_); });
  importLayout->addWidget(foldOut_, 0, Qt::AlignLeft);
  checks_ = new QWidget(importSection_);
  auto* checksLayout = new QVBoxLayout(checks_);
  checksLayout->setContentsMargins(8, 0, 0, 0);
  checksLayout->setSpacing(2);
  // Boxes appear in the order of the calls below, since each call appends to the same layout.
  auto makeBox = [&](const char* name, const QString& text) {
    auto* box = new QCheckBox(buttonText(text), checks_);  // pressing the label toggles the box
    box->setObjectName(name);
    checksLayout->addWidget(box);
    return box;
  };
  canvasBox_ = makeBox("importCanvasBox", l10n.dialog_globalCanvas());
  scenesBox_ = makeBox("importScenesBox", l10n.dialog_scenes());
  contentBox_ = makeBox("importContentBox", l10n.dialog_contentFiles());
  audioBox_ = makeBox("importAudioBox", l10n.dialog_audioSettings());
  // This handler and the three after it work alike: the click goes into `choices_`, then all four
  // boxes are redrawn from it. `choices_` is thus the one source of truth, and a box ends up
  // showing what it holds after the setter, not merely what was clicked.
  connect(canvasBox_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.setCanvas(on);
    showChoices();
  });
  connect(scenesBox_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.setScenes(on);
    showChoices();
  });
  connect(contentBox_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.setContentFiles(on);
    showChoices();
  });
  connect(audioBox_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.setAudio(on);
    showChoices();
  });
  importLayout->addWidget(checks_);
  listLayout->addWidget(importSection_);
  body_->addWidget(listPage);
  layout->addWidget(body_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // The buttons are fixed when the dialog is built: the count passed is a constant 1, and
  // refreshServers() uses only the page and the import section of later layouts.
  for (ServerSelectionButton b : describeServerSelection(searchingForKnown_, 1).buttons) {
    QPushButton* button = nullptr;
    // Each case has to create a button, as the code after the switch uses it unconditionally; a
    // new enumerator needs its own case here.
    switch (b) {
      case ServerSelectionButton::stopSearching:
        button = new QPushButton(buttonText(l10n.dialog_stopSearching()), this);
        button->setObjectName("stopSearchingButton");
        // The kind is set before reject(), which ends the dialog. All buttons in this row close
        // with the same result code, so only `answer_.kind` tells them apart.
        connect(button, &QPushButton::clicked, this, [this]() {
          answer_.kind = ServerSelectionAnswer::Kind::stopSync;
          reject();
        });
        break;
      case ServerSelectionButton::keepWaiting:
        button = new QPushButton(buttonText(l10n.dialog_keepWaiting()), this);
        button->setObjectName("keepWaitingButton");
        // Closes the dialog without asking for the sync to stop, unlike the other two buttons.
        connect(button, &QPushButton::clicked, this, [this]() {
          answer_.kind = ServerSelectionAnswer::Kind::dismissed;
          reject();
        });
        break;
      case ServerSelectionButton::cancel:
        button = new QPushButton(buttonText(l10n.label_cancel()), this);
        button->setObjectName("cancelButton");
        // Gives the same answer as the stop-searching button: leaving by Cancel also means
        // stopSync.
        connect(button, &QPushButton::clicked, this, [this]() {
          answer_.kind = ServerSelectionAnswer::Kind::stopSync;
          reject();
        });
        break;
    }
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then press one of
    // these and end the dialog.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  // Also gives the toggle its first label, which has been empty until now.
  setImportUnfolded(false);
  refreshServers();
  // Every list that arrives rebuilds the dialog while it is shown; closing it, by any way, ends
  // the subscription.
  if (source_.subscribe) subscription_ = source_.subscribe([this]() { refreshServers(); });
  connect(this, &QDialog::finished, this, [this]() { subscription_ = qv::Subscription(); });
}

ServerSelectionDialog::~ServerSelectionDialog() = default;

// Rebuilds the rows from scratch, so any current row is lost, while the import choices stay as
// they are. Rows are added in the order of `servers_`, which lets chooseRow() use a row number as
// an index. Without a `current` function the list counts as empty.
void ServerSelectionDialog::refreshServers() {
  servers_ = source_.current ? source_.current() : std::vector<ServerInfo>{};
  const ServerSelectionLayout layout = describeServerSelection(searchingForKnown_, static_cast<int>(servers_.size()));
  body_->setCurrentIndex(layout.searching ? 0 : 1);
  importSection_->setVisible(layout.importSection);
  list_->clear();
  const QIcon computer = glyphIcon(Glyph::monitor, tones::info, 28);
  for (const ServerInfo& s : servers_) {
    // Passing `list_` as parent also appends the item. The duration is text made at this moment,
    // so it advances only with the next refresh.
    auto* item = new QListWidgetItem(computer, s.name() + "\n" + s.ip() + " • " + s.formattedDuration(), list_);
    item->setToolTip(s.name());
  }
}

void ServerSelectionDialog::showChoices() {
  // setChecked() emits toggled when the state changes, which would call back into the setters and
  // this method while the boxes are half updated. The blockers hold that off until the method
  // returns.
  const QSignalBlocker a(canvasBox_), b(scenesBox_), c(contentBox_), d(audioBox_);
  canvasBox_->setChecked(choices_.canvas());
  scenesBox_->setChecked(choices_.scenes());
  contentBox_->setChecked(choices_.contentFiles());
  audioBox_->setChecked(choices_.audio());
}

// Folding only hides the boxes; choices already ticked stay in force and still go into the answer.
void ServerSelectionDialog::setImportUnfolded(bool unfolded) {
  unfolded_ = unfolded;
  checks_->setVisible(unfolded);
  foldOut_->setText(buttonText(foldOutText_) + (unfolded ? QStringLiteral("  ▲") : QStringLiteral("  ▼")));
}

// Looks the server up in the copy the rows were made from, not in the source, so the operator gets
// the server shown on the clicked row. The check covers QListWidget::row() giving -1 and rows past
// the end. The answer is complete before accept() closes the dialog.
void ServerSelectionDialog::chooseRow(int row) {
  if (row < 0 || row >= static_cast<int>(servers_.size())) return;
  answer_.kind = ServerSelectionAnswer::Kind::connect;
  answer_.server = servers_[static_cast<size_t>(row)];
  answer_.choices = choices_;
  accept();
}

// ---- Files already exist ----

OverwriteFilesDialog::OverwriteFilesDialog(QWidget* parent, const std::vector<QString>& fileNames,
                                           const AppLocalizations& l10n)
    : QDialog(parent) {
  // Three outcomes come from two signals: Cancel rejects, while Skip and Overwrite both accept and
  // differ in `overwrite_`. That flag means something only after acceptance.
  setObjectName("overwriteFilesDialog");
  setWindowTitle(l10n.dialog_filesAlreadyExist());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addLayout(dialogTitleRow(Glyph::warning, tones::warning, l10n.dialog_filesAlreadyExist(), this));
  auto* body = bodyLabel(l10n.dialog_filesAlreadyExistBody(static_cast<qint64>(fileNames.size())), this);
  body->setWordWrap(true);
  layout->addWidget(body);
  QStringList lines;
  for (const QString& name : fileNames) lines << QStringLiteral("• ") + isolated(name);
  auto* names = new QLabel(inDirectionOf(this, lines.join('\n')), this);
  names->setObjectName("existingFileNames");
  // QLabel otherwise guesses the format, and a file name that looks like markup would be rendered
  // instead of shown literally.
  names->setTextFormat(Qt::PlainText);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(names);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Long lists scroll within 120 pixels, so the buttons stay within reach however many files
  // exist.
  scroll->setMaximumHeight(120);
  layout->addWidget(scroll);
  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  auto* skip = new QPushButton(buttonText(l10n.dialog_skipExisting()), this);
  skip->setObjectName("skipExistingButton");
  auto* overwrite = new QPushButton(buttonText(l10n.dialog_overwrite()), this);
  overwrite->setObjectName("overwriteButton");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(skip, &QPushButton::clicked, this, [this]() {
    overwrite_ = false;
    accept();
  });
  connect(overwrite, &QPushButton::clicked, this, [this]() {
    overwrite_ = true;
    accept();
  });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(skip);
  row->addWidget(overwrite);
  // Enter therefore means Overwrite, unless another button has the focus.
  overwrite->setDefault(true);
  layout->addLayout(row);
}

// ---- Notices and questions ----

QDialog* makeSkippedLocalHtmlDialog(QWidget* parent, const std::vector<QString>& names, const AppLocalizations& l10n) {
  // A pure notice: OK is its one button, and there is no choice to read back. `parent` owns the
  // dialog; with a null parent the caller has to delete it.
  auto* d = new QDialog(parent);
  d->setObjectName("skippedLocalHtmlDialog");
  d->setWindowTitle(l10n.dialog_contentSkipped());
  d->setStyleSheet(kDarkGround);
  auto* layout = new QVBoxLayout(d);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addLayout(dialogTitleRow(Glyph::code, tones::info, l10n.dialog_contentSkipped(), d));
  auto* body = bodyLabel(l10n.dialog_localHtmlSkippedBody(), d);
  body->setWordWrap(true);
  layout->addWidget(body);
  QStringList lines;
  for (const QString& name : names) lines << QStringLiteral("• ") + isolated(name);
  auto* list = mutedLabel(lines.join('\n'), d);
  // Plain text for the same reason as in the overwrite dialog: names are shown as they are.
  list->setTextFormat(Qt::PlainText);
  layout->addWidget(list);
  auto* ok = new QPushButton(buttonText(l10n.label_ok()), d);
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  layout->addLayout(row);
  return d;
}

QDialog* makeDeleteExtraScenesDialog(QWidget* parent, int serverCount, int localCount, const AppLocalizations& l10n) {
  // Accepted means import, and Cancel, Escape or closing the window all give Rejected. Ownership
  // is as in the notice above.
  auto* d = new QDialog(parent);
  d->setObjectName("deleteExtraScenesDialog");
  d->setWindowTitle(l10n.dialog_importScenesTitle());
  d->setStyleSheet(kDarkGround);
  auto* layout = new QVBoxLayout(d);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(10);
  layout->addLayout(dialogTitleRow(Glyph::warning, tones::warning, l10n.dialog_importScenesTitle(), d));
  auto* body = bodyLabel(l10n.dialog_importScenesServerCount(serverCount, localCount), d);
  body->setWordWrap(true);
  layout->addWidget(body);
  // The difference is the number of local scenes beyond the server's: 12 local and 9 on the server
  // gives 3. It expects `localCount` to be larger, since the subtraction is not clamped.
  auto* removed = mutedLabel(l10n.dialog_importScenesExtraRemoved(localCount - serverCount), d);
  // setStyleSheet() replaces the whole sheet, so the label's existing style is put in front to
  // keep it.
  removed->setStyleSheet(removed->styleSheet() + " font-size: 11px;");
  layout->addWidget(removed);
  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), d);
  auto* import = new QPushButton(buttonText(l10n.dialog_import()), d);
  import->setObjectName("importScenesButton");
  import->setStyleSheet(
      QString("QPushButton { background: %1; color: black; padding: 6px 16px; }").arg(tones::warning.name()));
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  QObject::connect(import, &QPushButton::clicked, d, &QDialog::accept);
  layout->addLayout(dialogButtonRow(cancel, import));
  return d;
}

}  // namespace quorvel
