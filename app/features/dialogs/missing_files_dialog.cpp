/*
 * Lists the files that could not be found in a dialog 600 px wide and lets the user point to them,
 * one at a time or by search, before applying or dismissing the outcome. The constructor builds
 * the widgets around a MissingFilesModel, which holds the entries, the busy flag and the progress;
 * the widgets keep no state of their own about them. Clicks call the model, and the callback given
 * to it runs rebuild(), which reads the model again and refreshes the rows, the buttons and the
 * progress. The model reaches the pickers and the file services through the closures of a
 * MissingFilesPorts, which fileServicePorts() fills for real use. The order in the constructor
 * matters: the model comes before the rows made from its entries, and the widgets before the first
 * rebuild().
 */
#include "app/features/dialogs/missing_files_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/theme/app_colors.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/core/widgets/modal.h"
#include "app/core/widgets/tool_icons.h"
#include "app/features/dialogs/file_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"

namespace quorvel {

namespace {

// The 400 shades the dialog's texts and icons use.
const QColor kGreen = AppColors::success();
const QColor kOrange = AppColors::warning();
const QColor kRed = AppColors::error();
const QColor kBlue = AppColors::info();
const QColor kGrey = tones::muted;
// Upper limit in pixels for the scroll area; a shorter list is given just the height of its rows,
// and a longer one scrolls.
constexpr int kListMaxHeight = 300;

QPixmap iconPixmap(const QIcon& icon, int size) { return icon.pixmap(size, size); }

// Written as "#rrggbb", so an alpha value in the colour is dropped; rgba() below is for
// translucent colours.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }

// A style sheet colour with its opacity, given from 0 to 1, written as an alpha from 0 to 255:
// 0.15 becomes qRound(38.25) = 38, and 0.5 becomes qRound(127.5) = 128.
QString rgba(const QColor& c, double opacity) {
  return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(opacity * 255));
}

// The transparent background comes first, so the label lets the box behind it show through, and a
// background in `style` would still override it.
QLabel* styledLabel(const QString& style, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setStyleSheet("background: transparent; " + style);
  return label;
}

QPushButton* button(const QString& text, const QIcon& icon, const QString& style, QWidget* parent) {
  auto* b = new IconTextButton(icon, buttonText(text), parent);
  b->setIconSize(QSize(18, 18));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(style);
  return b;
}

// The disabled state needs its own colours here: once a style sheet sets a button's colours, the
// disabled look has to come from the sheet as well.
QString filledStyle() {
  return QString(
             "QPushButton { background: %1; color: white; border: none; border-radius: 4px; padding: 8px 12px; }"
             "QPushButton:disabled { background: #37474f; color: #78909c; }")
      .arg(css(AppColors::toolOn()));
}

QString outlinedStyle() {
  return QString(
             "QPushButton { background: transparent; color: %1; border: 1px solid %1; border-radius: 4px; "
             "padding: 8px 12px; }"
             "QPushButton:disabled { color: #606060; border-color: #606060; }")
      .arg(css(kBlue));
}

// The folder picker or the file picker for one or several files, over `owner`; nothing when
// cancelled or when the owner has gone.
QCoro::Task<QStringList> pickPaths(QPointer<QWidget> owner, QString title, QFileDialog::FileMode mode,
                                   QStringList extensions) {
  // The owner is held by a QPointer because it can be destroyed before the picker is asked for;
  // the caller then gets the same empty list as after a cancel.
  if (!owner) co_return QStringList();
  auto* d = newFileDialog(owner, title);
  d->setFileMode(mode);
  if (mode == QFileDialog::Directory) {
    d->setOption(QFileDialog::ShowDirsOnly);
  } else if (!extensions.isEmpty()) {
    // The extensions come without a dot: "mp4" and "mov" become "*.mp4" and "*.mov". With an empty
    // list no filter is set at all. The owner was checked above and nothing has suspended since,
    // so it can still be used for the catalogue; without a catalogue the label is empty and the
    // filter is the bare patterns.
    QStringList patterns;
    for (const QString& e : extensions) patterns << "*." + e;
    const AppLocalizations* l10n = LocalizationScope::catalogueFor(owner.data());
    d->setNameFilter(nameFilter(l10n ? l10n->dialog_contentFiles() : QString(), patterns));
  }
  d->setWindowModality(Qt::WindowModal);
  // The dialog is a child of the owner and can be destroyed with it while the coroutine waits. The
  // guard is null in that case, so the selection is read only from a dialog that still exists.
  QPointer<QFileDialog> guard(d);
  const int code = co_await openModal(d);
  QStringList picked;
  if (code == QDialog::Accepted && guard) picked = guard->selectedFiles();
  co_return picked;
}

// Reduces the picker's list to its first path. An empty list, from a cancel or an owner that has
// gone, becomes nullopt, so callers need not tell the two apart.
QCoro::Task<std::optional<QString>> pickOne(QPointer<QWidget> owner, QString title, QFileDialog::FileMode mode,
                                            QStringList extensions) {
  const QStringList picked = co_await pickPaths(owner, title, mode, extensions);
  std::optional<QString> first;
  if (!picked.isEmpty()) first = picked.front();
  co_return first;
}

// The 16 px busy spinner: an arc turning while it is shown.
class Spinner : public QWidget {
 public:
  // Each tick turns the arc by 24 degrees, so a full turn takes 15 ticks of 40 ms, or 0.6 seconds.
  // The modulo keeps the angle below 360 however long the search runs.
  explicit Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName("missingFilesSpinner");
    setFixedSize(16, 16);
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, [this]() {
      angle_ = (angle_ + 24) % 360;
      update();
    });
  }

 protected:
  // The timer runs between show and hide, so a spinner inside the hidden busy area causes no
  // repaints. rebuild() therefore just shows or hides that area, without starting or stopping
  // anything here.
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBlue, 2.0, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; the
    // minus sign makes the arc turn clockwise. The span of 270 * 16 leaves a quarter of the circle
    // open. The inset of 2 px keeps the 2 px pen, half of which lies outside the arc's line,
    // within the 16 px square.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

}  // namespace

// One line of text cut with an ellipsis at the width the layout gives it.
class MissingFilesDialog::ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& style, QWidget* parent) : QLabel(parent) {
    setStyleSheet("background: transparent; " + style);
    // The text's own width is left out of the layout. Otherwise a long path would ask for its full
    // width and press on its neighbours instead of being cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Sets the text to show. Use this rather than setText(): the next refit() starts from full_ and
  // would replace whatever setText() had put there.
  void setFullText(const QString& text) {
    full_ = text;
    refit();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refit();
  }
  // A new font or style changes how much text fits in the same width, so the cut is computed again
  // without waiting for a resize.
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) refit();
  }

 private:
  // Cuts from the whole text each time, not from what is shown, so a label that grows wider gets
  // its missing characters back.
  void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

// Pointers to the widgets of one list line. They belong to their Qt parents under listBody_, so
// destroying a Row deletes none of them. `divider` stays null in the first row.
struct MissingFilesDialog::Row {
  QFrame* divider = nullptr;
  QWidget* box = nullptr;
  QLabel* icon = nullptr;
  ElidedLabel* name = nullptr;
  ElidedLabel* path = nullptr;
  QLabel* doubt = nullptr;
  QLabel* size = nullptr;
  QToolButton* locate = nullptr;
  QToolButton* clear = nullptr;
};

// Connects the model's ports to the real pickers and services. The pickers hold the owner through
// a QPointer copied into each closure, so a call made after the owner has gone yields an empty
// result instead of using a dangling pointer. The service ports do not depend on the owner.
MissingFilesPorts fileServicePorts(QWidget* pickerOwner) {
  QPointer<QWidget> owner(pickerOwner);
  MissingFilesPorts ports;
  // None of these is a coroutine itself: the model owns the closures and may be gone when a
  // search resumes, so each hands its arguments to a coroutine that keeps its own copies.
  ports.pickFiles = [owner](QString title, QStringList extensions) {
    return pickPaths(owner, std::move(title), QFileDialog::ExistingFiles, std::move(extensions));
  };
  ports.pickFile = [owner](QString title, QStringList extensions) {
    return pickOne(owner, std::move(title), QFileDialog::ExistingFile, std::move(extensions));
  };
  ports.pickFolder = [owner](QString title) {
    return pickOne(owner, std::move(title), QFileDialog::Directory, QStringList());
  };
  ports.fileSize = [](QString path) { return FileHashService::instance().getFileSize(std::move(path)); };
  ports.computeHash = [](QString path) { return FileHashService::instance().computeHash(std::move(path)); };
  ports.findAndVerifyFiles = [](QString folder, QString fileName, std::optional<QString> hash,
                                std::optional<int64_t> size) {
    return FileHashService::instance().findAndVerifyFiles(std::move(folder), std::move(fileName), std::move(hash),
                                                          size);
  };
  ports.autoResolveFiles = [](std::vector<UnresolvedFileInfo> files, FileResolutionService::Progress progress,
                              std::optional<QString> referenceFolder) {
    return FileResolutionService::instance().autoResolveFiles(std::move(files), std::move(progress),
                                                              std::move(referenceFolder));
  };
  return ports;
}

MissingFilesDialog::MissingFilesDialog(QWidget* parent, std::function<const AppLocalizations&()> l10n,
                                       MissingFilesContext context, std::vector<UnresolvedFileInfo> missing,
                                       std::optional<QString> referenceFolder,
                                       const std::function<MissingFilesPorts(QWidget* dialog)>& makePorts)
    : QDialog(parent), l10n_(std::move(l10n)) {
  setObjectName("missingFilesDialog");
  setFixedWidth(600);
  setStyleSheet("QDialog#missingFilesDialog { background: #212121; }");
  const AppLocalizations& t = l10n_();
  // Taken before `missing` is moved into the model on the next statement; read afterwards, the
  // size could no longer be relied on. The title keeps this first count and does not change as
  // files are located.
  const int count = static_cast<int>(missing.size());
  // The callback leads to rebuild(), which uses widgets made further down, so it must not run
  // before the constructor has created them all. makePorts gets this dialog, so its pickers can
  // open over it.
  model_ = std::make_unique<MissingFilesModel>(context, std::move(missing), std::move(referenceFolder), makePorts(this),
                                               l10n_, [this]() { rebuild(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  auto* warning = new QLabel(this);
  warning->setPixmap(iconPixmap(glyphIcon(Glyph::warning, kOrange, 24), 24));
  titleRow->addWidget(warning);
  title_ = styledLabel("color: white; font-size: 18px;", this);
  title_->setObjectName("missingFilesTitle");
  title_->setText(inDirectionOf(this, t.dialog_missingFilesTitle(count)));
  setWindowTitle(t.dialog_missingFilesTitle(count));
  titleRow->addWidget(title_, 1);
  layout->addLayout(titleRow);

  auto* description = styledLabel(QString("color: %1; font-size: 13px;").arg(css(kGrey)), this);
  description->setObjectName("missingFilesDescription");
  description->setWordWrap(true);
  description->setText(inDirectionOf(this, context == MissingFilesContext::import
                                               ? t.dialog_missingFilesImportDescription()
                                               : t.dialog_missingFilesStartupDescription()));
  layout->addWidget(description);

  locatedBox_ = new QFrame(this);
  locatedBox_->setObjectName("locatedBox");
  locatedBox_->setStyleSheet(QString("QFrame#locatedBox { background: %1; border: 1px solid %2; border-radius: 4px; }")
                                 .arg(rgba(kGreen, 0.15), rgba(kGreen, 0.5)));
  auto* locatedRow = new QHBoxLayout(locatedBox_);
  locatedRow->setContentsMargins(12, 8, 12, 8);
  auto* locatedIcon = new QLabel(locatedBox_);
  locatedIcon->setStyleSheet("background: transparent;");
  locatedIcon->setPixmap(iconPixmap(lineIcon(LineIcon::checkCircleFilled, kGreen, 18), 18));
  locatedRow->addWidget(locatedIcon);
  locatedText_ = styledLabel(QString("color: %1; font-size: 13px;").arg(css(kGreen)), locatedBox_);
  locatedText_->setObjectName("locatedStatus");
  locatedText_->setWordWrap(true);
  locatedRow->addWidget(locatedText_, 1);
  layout->addWidget(locatedBox_);

  list_ = new QScrollArea(this);
  list_->setObjectName("missingFilesList");
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet(
      "QScrollArea#missingFilesList { background: #171717; border: 1px solid #424242; "
      "border-radius: 4px; }");
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  listBody_ = new QWidget;
  listBody_->setObjectName("missingFilesListBody");
  listBody_->setStyleSheet("QWidget#missingFilesListBody { background: #171717; }");
  auto* rowsLayout = new QVBoxLayout(listBody_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  list_->setWidget(listBody_);
  // One row per entry, in the model's order; rebuild() and the row buttons later match them by
  // index alone.
  for (size_t i = 0; i < model_->entries().size(); ++i) buildRow(i);
  // The stretch has to come after the rows, as buildRow() appends to the end of this layout: a row
  // added later would land below the empty space.
  rowsLayout->addStretch(1);
  layout->addWidget(list_);

  layout->addSpacing(4);  // 16 px to the search buttons with the layout's own 12
  auto* searches = new QHBoxLayout;
  searches->setSpacing(8);
  autoLocate_ = button(t.label_autoLocate(), lineIcon(LineIcon::magicWand, Qt::white, 18), filledStyle(), this);
  autoLocate_->setObjectName("autoLocateButton");
  searchFolder_ = button(t.label_searchFolder(), lineIcon(LineIcon::search, kBlue, 18), outlinedStyle(), this);
  searchFolder_->setObjectName("searchFolderButton");
  locateFiles_ = button(t.label_locateFiles(), lineIcon(LineIcon::openFile, kBlue, 18), outlinedStyle(), this);
  locateFiles_->setObjectName("locateFilesButton");
  // With their size hints ignored and equal stretch, the three buttons share the width evenly
  // whatever the length of their translated texts: 600 less margins of 48 and gaps of 16 leaves
  // 536, about 178 px each.
  for (QPushButton* b : {autoLocate_, searchFolder_, locateFiles_}) {
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    searches->addWidget(b, 1);
  }
  layout->addLayout(searches);
  // The three searches are coroutines of the model. The click handler starts one and returns at
  // once; what it finds reaches the widgets through the model's callback.
  connect(autoLocate_, &QPushButton::clicked, this,
          [this]() { spawnDetached(model_->autoLocate(), "missing files: auto-locate"); });
  connect(searchFolder_, &QPushButton::clicked, this,
          [this]() { spawnDetached(model_->searchFolder(), "missing files: folder search"); });
  connect(locateFiles_, &QPushButton::clicked, this,
          [this]() { spawnDetached(model_->locateFiles(), "missing files: locate files"); });

  busyArea_ = new QWidget(this);
  busyArea_->setObjectName("missingFilesBusy");
  auto* busyLayout = new QVBoxLayout(busyArea_);
  busyLayout->setContentsMargins(0, 0, 0, 0);
  busyLayout->setSpacing(6);
  auto* spinnerRow = new QHBoxLayout;
  spinnerRow->setSpacing(8);
  spinnerRow->addWidget(new Spinner(busyArea_));
  progressMessage_ = new ElidedLabel(QString("color: %1; font-size: 12px;").arg(css(kGrey)), busyArea_);
  progressMessage_->setObjectName("progressMessage");
  spinnerRow->addWidget(progressMessage_, 1);
  busyLayout->addLayout(spinnerRow);
  progressBar_ = new QProgressBar(busyArea_);
  progressBar_->setObjectName("progressBar");
  // A thousand steps let the thin bar move by a tenth of a percent; rebuild() multiplies the
  // model's fraction by the same 1000, so the two must change together.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(4);
  progressBar_->setStyleSheet(QString("QProgressBar { background: #424242; border: none; border-radius: 2px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 2px; }")
                                  .arg(css(kBlue)));
  busyLayout->addWidget(progressBar_);
  layout->addWidget(busyArea_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  // Skip at start-up; after an import the files may turn up later, so the import goes on.
  dismiss_ = button(context == MissingFilesContext::startup ? t.label_skip() : t.dialog_importAnyway(), QIcon(),
                    QString("QPushButton { background: transparent; color: %1; border: none; padding: 8px 12px; }"
                            "QPushButton:disabled { color: #606060; }")
                        .arg(css(kGrey)),
                    this);
  dismiss_->setObjectName("dismissButton");
  actions->addWidget(dismiss_);
  // Left without a text here, since the wording depends on how many files are located; rebuild()
  // sets it and hides the button while that number is zero.
  apply_ = button(QString(), QIcon(), filledStyle(), this);
  apply_->setObjectName("applyButton");
  actions->addWidget(apply_);
  layout->addLayout(actions);
  // Both ways out carry a result from the model; the dialog code tells the caller which was taken,
  // Rejected for skip() and Accepted for apply().
  connect(dismiss_, &QPushButton::clicked, this, [this]() { finish(model_->skip(), QDialog::Rejected); });
  connect(apply_, &QPushButton::clicked, this, [this]() { finish(model_->apply(), QDialog::Accepted); });

  // Fills in the texts, icons and visibility that the code above left open. The dialog is not
  // visible yet, so this call does not resize it.
  rebuild();
}

// Defined here, not in the header, because rows_ holds unique_ptrs to Row, and deleting one needs
// the complete type, which exists only in this source.
MissingFilesDialog::~MissingFilesDialog() = default;

// Creates the widgets and connections of one row but none of its entry's texts; updateRow() fills
// those in. Rows must be built in order from index 0, since the new one goes to the end of both
// the layout and rows_, and its position there has to equal `index`.
void MissingFilesDialog::buildRow(size_t index) {
  auto row = std::make_unique<Row>();
  // The cast relies on the constructor having given listBody_ a QVBoxLayout before the first row
  // is built.
  auto* rowsLayout = static_cast<QVBoxLayout*>(listBody_->layout());
  // The line sits above its row, so n rows get n - 1 dividers, with none at the top or bottom edge
  // of the list.
  if (index > 0) {
    row->divider = new QFrame(listBody_);
    row->divider->setFixedHeight(1);
    row->divider->setStyleSheet("background: #424242; border: none;");
    rowsLayout->addWidget(row->divider);
  }
  row->box = new QWidget(listBody_);
  row->box->setObjectName("missingFileRow");
  auto* h = new QHBoxLayout(row->box);
  h->setContentsMargins(10, 10, 10, 10);
  h->setSpacing(10);
  row->icon = new QLabel(row->box);
  row->icon->setObjectName("statusIcon");
  row->icon->setFixedSize(18, 18);
  h->addWidget(row->icon, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  row->name = new ElidedLabel(QString(), row->box);
  row->name->setObjectName("fileName");
  texts->addWidget(row->name);
  row->path = new ElidedLabel(QString("color: %1; font-size: 11px; font-family: monospace;").arg(css(kGrey)), row->box);
  row->path->setObjectName("filePath");
  texts->addWidget(row->path);
  row->doubt = styledLabel(QString("color: %1; font-size: 10px; font-style: italic;").arg(css(kOrange)), row->box);
  row->doubt->setObjectName("doubtLine");
  texts->addWidget(row->doubt);
  row->size = styledLabel(QString("color: %1; font-size: 10px;").arg(css(kGrey)), row->box);
  row->size->setObjectName("fileSize");
  texts->addWidget(row->size);
  h->addLayout(texts, 1);

  const AppLocalizations& t = l10n_();
  row->locate = new QToolButton(row->box);
  row->locate->setObjectName("locateThisFile");
  row->locate->setIcon(glyphIcon(Glyph::folder, kBlue, 18));
  row->locate->setToolTip(t.dialog_locateThisFile());
  row->locate->setAutoRaise(true);
  row->locate->setCursor(Qt::PointingHandCursor);
  h->addWidget(row->locate, 0, Qt::AlignVCenter);
  row->clear = new QToolButton(row->box);
  row->clear->setObjectName("clearFile");
  row->clear->setIcon(glyphIcon(Glyph::clear, kGrey, 18));
  row->clear->setToolTip(t.label_clear());
  row->clear->setAutoRaise(true);
  row->clear->setCursor(Qt::PointingHandCursor);
  h->addWidget(row->clear, 0, Qt::AlignVCenter);
  // The handlers keep the index, not a pointer to the entry, and so depend on the model's entries
  // keeping their order and number while the dialog lives.
  connect(row->locate, &QToolButton::clicked, this,
          [this, index]() { spawnDetached(model_->locateSingleFile(index), "missing files: locate this file"); });
  connect(row->clear, &QToolButton::clicked, this, [this, index]() { model_->clear(index); });

  rowsLayout->addWidget(row->box);
  rows_.push_back(std::move(row));
}

// Shows one entry in its row, in one of three states: missing (red), located and verified (green),
// or located but in doubt (orange). It sets the visibility of the changing parts in both
// directions, so a row can go back from located to missing after a clear.
void MissingFilesDialog::updateRow(Row& row, const MissingFileEntry& entry, bool busy) {
  const AppLocalizations& t = l10n_();
  const bool located = entry.resolvedPath.has_value();
  QIcon icon;
  if (!located) {
    icon = glyphIcon(Glyph::error, kRed, 18);
    // The state is also stored as a property on the icon, where it can be read as a word instead
    // of being told from the pixmap.
    row.icon->setProperty("status", "missing");
  } else if (entry.isVerified) {
    icon = lineIcon(LineIcon::checkCircleFilled, kGreen, 18);
    row.icon->setProperty("status", "verified");
  } else {
    icon = lineIcon(LineIcon::checkCircle, kOrange, 18);
    row.icon->setProperty("status", "doubtful");
  }
  row.icon->setPixmap(iconPixmap(icon, 18));

  row.name->setStyleSheet(QString("background: transparent; color: %1; font-size: 13px; font-weight: 500;")
                              .arg(located ? css(kGreen) : QString("white")));
  // Each line starts at the row's leading edge, whatever script the file's name is written in.
  row.name->setFullText(inDirectionOf(row.name, isolated(QString::fromStdString(entry.info.filename))));
  if (located) {
    row.path->setFullText(inDirectionOf(row.path, leftToRight(*entry.resolvedPath)));
    QString doubt;
    // A warning from the model takes precedence, even on a verified entry. Otherwise an unverified
    // file gets a reason from its hash: if the content matches, the size is what differs; if not,
    // the content does. A verified file without a warning leaves the text empty, which hides the
    // line.
    if (entry.warning) {
      doubt = *entry.warning;
    } else if (!entry.isVerified) {
      doubt = entry.hashMatches ? t.dialog_sizeDiffersFromOriginal() : t.dialog_contentDiffersFromOriginal();
    }
    row.doubt->setText(inDirectionOf(row.doubt, doubt));
    row.doubt->setVisible(!doubt.isEmpty());
    row.size->hide();
  } else {
    row.path->setFullText(
        inDirectionOf(row.path, t.dialog_previousPath(leftToRight(QString::fromStdString(entry.info.path)))));
    row.doubt->hide();
    // The test is for a known size, not a non-zero one: an entry of 0 bytes still shows its size,
    // while one without a recorded size hides the line.
    row.size->setText(
        entry.info.fileSize
            ? inDirectionOf(row.size, t.dialog_fileSize(MissingFilesModel::formatFileSize(entry.info.fileSize)))
            : QString());
    row.size->setVisible(entry.info.fileSize.has_value());
  }
  // While a search runs the row offers no locate button, so a second one cannot be started from
  // here.
  row.locate->setVisible(!located && !busy);
  row.clear->setVisible(located);
}

// Brings all changing widgets in line with the model. It can be called any number of times, as it
// sets values and never adds widgets; the rows themselves are made once, in the constructor.
void MissingFilesDialog::rebuild() {
  const AppLocalizations& t = l10n_();
  const std::vector<MissingFileEntry>& entries = model_->entries();
  const bool busy = model_->isBusy();
  const int total = static_cast<int>(entries.size());
  const int located = model_->locatedCount();

  // With 2 of 5 files located the status receives 2, 5 and the 3 still missing; with none located
  // the whole box is hidden.
  locatedBox_->setVisible(located > 0);
  locatedText_->setText(inDirectionOf(locatedText_, t.dialog_filesLocatedStatus(located, total, total - located)));
  for (size_t i = 0; i < entries.size() && i < rows_.size(); ++i) updateRow(*rows_[i], entries[i], busy);
  // updateRow() has just shown and hidden lines, which changes the rows' heights. The layout is
  // redone now so that the size hint read next reflects them, rather than the state before the
  // update.
  listBody_->layout()->activate();
  const int listHeight = listBody_->sizeHint().height() + 2 * list_->frameWidth();
  // The frame is counted on both edges so that a short list fits without scrolling: rows of 120 px
  // in a frame of 1 px give 122, while rows of 420 px are held at 300.
  list_->setFixedHeight(std::min(kListMaxHeight, listHeight));

  // Dismiss and apply are disabled along with the searches, so neither button can take a result
  // from the model while it is still working.
  for (QPushButton* b : {autoLocate_, searchFolder_, locateFiles_, dismiss_, apply_}) b->setEnabled(!busy);
  busyArea_->setVisible(busy);
  progressMessage_->setFullText(model_->progressMessage());
  // The clamp keeps a fraction outside 0 to 1 within the bar's range, and rounding picks the
  // nearest step: 0.3337 gives 334, and 1.2 gives 1000.
  progressBar_->setValue(static_cast<int>(std::lround(std::clamp(model_->progress(), 0.0, 1.0) * 1000)));
  apply_->setVisible(located > 0);
  // With 5 of 5 located the button speaks of all files; with 2 of 5 it names the 2 that would be
  // applied.
  apply_->setText(buttonText(located == total ? t.label_applyAll() : t.label_applyCount(located)));
  // Fits the window to the list's new height and to the busy area coming or going; the width is
  // fixed. Before the first show this is skipped, as Qt sizes the dialog when it is shown.
  if (isVisible()) adjustSize();
}

// The result is stored before done(), because done() emits the finished signal, and whoever reacts
// to it must find the result already in place.
void MissingFilesDialog::finish(MissingFilesResult result, int code) {
  result_ = std::move(result);
  done(code);
}

}  // namespace quorvel
