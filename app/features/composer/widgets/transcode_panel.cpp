/*
 * Shows the transcode queue: a header of actions, the output folder, and one row per job or a hint
 * to drop files. The panel keeps no queue state of its own. Clicks and drops go to the model, the
 * model calls refresh() after a change, and refresh() writes the whole header and folder line anew
 * and passes each job to its row. A row compares the job with the one it showed before and
 * rebuilds its controls only when more than the progress changed. Texts need a language catalogue,
 * so refresh() does nothing until one can be found.
 */
#include "app/features/composer/widgets/transcode_panel.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtCore/QVariantAnimation>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/services/file_manager_reveal.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/l10n/localization_scope.h"

namespace quorvel {

namespace {

const QColor kLightGrey(0xE0, 0xE0, 0xE0);
const QColor kGrey(0x9E, 0x9E, 0x9E);

QToolButton* iconButton(QWidget* parent, const char* name, Glyph glyph, const QColor& colour) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setIconSize(QSize(16, 16));
  b->setIcon(glyphIcon(glyph, colour, 16));
  return b;
}

// Paints at twice the wanted size and then declares a pixel ratio of 2: size 16 gives 32 by 32
// pixels that still take up 16 by 16 in the layout, and stay sharp on dense screens. The ratio is
// set after painting, so the painter's coordinates are plain pixels.
QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size, double degrees = 0) {
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Moves the origin to the centre, turns, and moves back, so the glyph spins about its own
  // middle; (size, size) is the centre because the pixmap is 2 * size wide.
  p.translate(size, size);
  p.rotate(degrees);
  p.translate(-size, -size);
  paintGlyph(p, glyph, QRectF(0, 0, size * 2, size * 2), colour);
  p.end();
  pm.setDevicePixelRatio(2.0);
  return pm;
}

// Goes through the palette instead of a style sheet and leaves the label's other colours as they
// are.
void setTextColour(QLabel* label, const QColor& colour) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
}

const AppLocalizations* catalogueOf(const QWidget* w) { return LocalizationScope::catalogueFor(w); }

}  // namespace

// The functions hold `dialogs` by reference, so the dialog port must outlive the ports and any
// panel that was given them.
TranscodePanelPorts TranscodePanel::desktopPorts(DialogPort& dialogs) {
  TranscodePanelPorts ports;
  ports.pickFiles = [&dialogs](QString title, QStringList extensions) {
    return dialogs.pickFiles(std::move(title), std::move(extensions));
  };
  ports.pickFolder = [&dialogs](QString title) { return dialogs.pickFolder(std::move(title)); };
  ports.revealFile = [](const QString& path) { revealInFileManager(path); };
  return ports;
}

// Builds the fixed widgets, connects them, and creates the model last, because its callback is
// refresh(), which writes to all of them. Rows are not made here but by refresh(), once there are
// jobs.
TranscodePanel::TranscodePanel(TranscodeService& service, PreferencesService& prefs, TranscodePanelPorts ports,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName("transcodePanel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 8, 4);
  row->setSpacing(4);
  auto* icon = new QLabel(header);
  icon->setPixmap(glyphPixmap(Glyph::videoSettings, kGrey, 16));
  title_ = new QLabel(header);
  title_->setStyleSheet("color: #E0E0E0; font-weight: 600;");
  add_ = iconButton(header, "addFiles", Glyph::addCircle, kLightGrey);
  start_ = iconButton(header, "startTranscode", Glyph::play, tones::success);
  cancel_ = iconButton(header, "cancelTranscode", Glyph::stop, tones::error);
  clearFinished_ = iconButton(header, "clearCompleted", Glyph::check, kGrey);
  clearAll_ = iconButton(header, "clearAll", Glyph::trash, kGrey);
  row->addWidget(icon);
  row->addWidget(title_);
  row->addStretch(1);
  for (QToolButton* b : {add_, start_, cancel_, clearFinished_, clearAll_}) row->addWidget(b);
  column->addWidget(header);

  auto* output = new QWidget(this);
  auto* outRow = new QHBoxLayout(output);
  outRow->setContentsMargins(12, 0, 8, 6);
  outRow->setSpacing(6);
  outputLabel_ = new QLabel(output);
  setTextColour(outputLabel_, kGrey);
  folderText_ = new QLabel(output);
  folderText_->setObjectName("outputFolderText");
  folderText_->setCursor(Qt::PointingHandCursor);
  // A label has no click signal, so the panel watches its mouse events and treats a release as a
  // click on the folder button.
  folderText_->installEventFilter(this);
  resetFolder_ = iconButton(output, "resetOutputFolder", Glyph::restart, kGrey);
  folder_ = iconButton(output, "chooseOutputFolder", Glyph::folder, kGrey);
  outRow->addWidget(outputLabel_);
  outRow->addWidget(folderText_, 1);
  outRow->addWidget(resetFolder_);
  outRow->addWidget(folder_);
  column->addWidget(output);

  listHost_ = new QWidget(this);
  listHost_->setObjectName("transcodeList");
  list_ = new QStackedLayout(listHost_);
  empty_ = new QWidget(listHost_);
  empty_->setObjectName("transcodeEmpty");
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->addStretch(1);
  emptyIcon_ = new QLabel(empty_);
  emptyIcon_->setAlignment(Qt::AlignCenter);
  emptyText_ = new QLabel(empty_);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptyIcon_);
  emptyColumn->addWidget(emptyText_);
  emptyColumn->addStretch(1);
  scroll_ = new QScrollArea(listHost_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rowsHost = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(rowsHost);
  rowsLayout_->setContentsMargins(4, 0, 4, 4);
  rowsLayout_->setSpacing(2);
  // The stretch stays the last item of the layout and pushes the rows to the top; refresh()
  // inserts new rows in front of it.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(rowsHost);
  list_->addWidget(empty_);
  list_->addWidget(scroll_);
  column->addWidget(listHost_, 1);
  // Files may be dropped anywhere on the panel, in every state.
  setAcceptDrops(true);

  // Adding files works without a catalogue too; the dialog then gets an empty title.
  connect(add_, &QToolButton::clicked, this, [this]() {
    const AppLocalizations* l10n = catalogueOf(this);
    spawnDetached(model_->addFiles(l10n ? l10n->tooltip_addVideoFiles() : QString()), "add transcode files");
  });
  connect(start_, &QToolButton::clicked, this, [this]() { model_->start(); });
  connect(cancel_, &QToolButton::clicked, this, [this]() { model_->cancel(); });
  connect(clearFinished_, &QToolButton::clicked, this, [this]() { model_->clearCompleted(); });
  connect(clearAll_, &QToolButton::clicked, this, [this]() { model_->clearAll(); });
  connect(resetFolder_, &QToolButton::clicked, this, [this]() { model_->resetToSourceFolder(); });
  connect(folder_, &QToolButton::clicked, this, [this]() { pickFolder(); });

  model_ = std::make_unique<TranscodePanelModel>(service, prefs, std::move(ports), [this]() { refresh(); });
  // The first fill. It has an effect only if a catalogue can be found already; otherwise
  // changeEvent() brings it when the panel gets its parent.
  refresh();
}

// The model goes before the rows, which are child widgets deleted later by QWidget's destructor.
// The rows hold a reference to the model, so they must not use it while they are being destroyed.
TranscodePanel::~TranscodePanel() {
  alive_.reset();
  model_.reset();
}

// Serves both the folder button and the folder's name. The name can still be clicked while the
// queue runs, so the running state is checked here and not only by disabling the button.
void TranscodePanel::pickFolder() {
  const AppLocalizations* l10n = catalogueOf(this);
  if (!l10n || model_->isRunning()) return;
  spawnDetached(model_->pickOutputFolder(l10n->transcode_selectOutputFolder()), "pick transcode folder");
}

bool TranscodePanel::eventFilter(QObject* watched, QEvent* event) {
  // The event is not consumed; the label still gets it.
  if (watched == folderText_ && event->type() == QEvent::MouseButtonRelease) pickFolder();
  return QWidget::eventFilter(watched, event);
}

void TranscodePanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A panel is made before it is placed in the window, so its texts come when it joins the
  // window's language scope, and again whenever the language changes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
}

// Brings every widget in line with the model and can be called at any time: it returns while the
// model is not made yet or no catalogue is found. A new piece of model state needs to be shown
// here, since nothing else updates the header, the folder line or the list of rows.
void TranscodePanel::refresh() {
  const AppLocalizations* l10n = catalogueOf(this);
  if (!l10n || !model_) return;
  const TranscodePanelModel& m = *model_;
  title_->setText(l10n->transcode_title());
  const TranscodeHeader h = m.header();
  add_->setEnabled(h.addEnabled);
  add_->setToolTip(l10n->tooltip_addVideoFiles());
  // Cancel and start share one place in the header: exactly one of them is visible.
  cancel_->setVisible(h.showCancel);
  cancel_->setToolTip(l10n->label_cancel());
  start_->setVisible(!h.showCancel);
  start_->setEnabled(h.startEnabled);
  // The glyph is drawn in a fixed colour, so it is drawn again to look muted when start is
  // disabled.
  start_->setIcon(glyphIcon(Glyph::play, h.startEnabled ? tones::success : tones::muted, 16));
  start_->setToolTip(l10n->tooltip_startTranscoding());
  clearFinished_->setVisible(h.showClearFinished);
  clearFinished_->setToolTip(l10n->tooltip_clearCompleted());
  clearAll_->setVisible(h.showClearAll);
  clearAll_->setToolTip(l10n->tooltip_clearAll());

  outputLabel_->setText(l10n->transcode_output());
  // With no folder chosen the line reads the same as with the source folder switched on.
  if (m.useSourceFolder() || !m.outputFolder()) {
    folderText_->setText(l10n->transcode_sameAsSource());
    setTextColour(folderText_, kGrey);
    folderText_->setToolTip({});
  } else {
    // Only the last part of the path is shown, cut to 180 pixels, and the tooltip has all of it:
    // "/media/out" reads "out". A path that ends in a slash, such as "/", has no last part and is
    // shown whole.
    const QString name = QFileInfo(*m.outputFolder()).fileName();
    folderText_->setText(
        folderText_->fontMetrics().elidedText(name.isEmpty() ? *m.outputFolder() : name, Qt::ElideRight, 180));
    setTextColour(folderText_, kLightGrey);
    folderText_->setToolTip(*m.outputFolder());
  }
  // The pointer shows what a click would do; pickFolder() refuses while the queue runs.
  folderText_->setCursor(m.isRunning() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  resetFolder_->setVisible(!m.useSourceFolder() && !m.isRunning());
  resetFolder_->setToolTip(l10n->tooltip_resetToSourceFolder());
  folder_->setEnabled(!m.isRunning());
  folder_->setToolTip(l10n->tooltip_chooseOutputFolder());

  const std::vector<TranscodeJob>& jobs = m.jobs();
  if (jobs.empty()) {
    // A drag changes the look of the empty page only. With jobs in the list the drop still works,
    // but nothing here marks it.
    const bool drag = m.isDragging();
    emptyIcon_->setPixmap(
        glyphPixmap(drag ? Glyph::download : Glyph::videoFile, drag ? tones::info : tones::muted, 32));
    emptyText_->setText(drag ? l10n->transcode_dropToAdd() : l10n->transcode_dropVideoFilesHere());
    setTextColour(emptyText_, drag ? tones::info : tones::muted);
    // The selector names the page itself, so the border and ground are not inherited by the icon
    // and the text inside it.
    empty_->setStyleSheet(drag ? "#transcodeEmpty { border: 2px solid #42A5F5; background: rgba(33,150,243,25); "
                                 "border-radius: 6px; }"
                               : "");
    list_->setCurrentWidget(empty_);
  } else {
    list_->setCurrentWidget(scroll_);
  }
  // Rows are kept and updated in place; only a longer or shorter queue adds or removes rows.
  while (rows_.size() > jobs.size()) {
    // The last row goes whichever job was removed, because the loop below hands out the jobs anew:
    // when the first of three jobs leaves, the third row is deleted and the other two take over
    // the second and third job. Deleting the widget also takes it out of the layout.
    delete rows_.back();
    rows_.pop_back();
  }
  while (rows_.size() < jobs.size()) {
    auto* r = new TranscodeJobRow(*model_, scroll_->widget());
    // One before the end, which is the place in front of the stretch, so rows keep the order of
    // the jobs.
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, r);
    rows_.push_back(r);
  }
  // Runs for every row on every refresh, so each row always has its current index; set() keeps the
  // cost low when little changed.
  for (size_t i = 0; i < jobs.size(); ++i) rows_[i]->set(static_cast<int>(i), jobs[i], m.isRunning());
}

void TranscodePanel::dragEnterEvent(QDragEnterEvent* event) {
  // A drag without URLs is not accepted, and Qt then sends the panel no drop for it. Whether the
  // URLs are usable files is decided only in dropEvent().
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  model_->setDragging(true);
}

void TranscodePanel::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  model_->setDragging(false);
}

// Keeps local, existing files and leaves out folders and remote addresses. The model is told of
// the drop even when no path remains.
void TranscodePanel::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  model_->handleDrop(paths);
}

// ---- one job ----

TranscodeJobRow::TranscodeJobRow(TranscodePanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // Creates every control a job can need in any state, once; rebuildControls() then shows and
  // hides them. The click handlers read index_ at the time of the click instead of capturing it,
  // because set() may give this row another place in the queue.
  setObjectName("transcodeJob");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 4, 4);
  column->setSpacing(2);
  auto* first = new QHBoxLayout();
  first->setSpacing(6);
  status_ = new QLabel(this);
  status_->setFixedSize(16, 16);
  name_ = new QLabel(this);
  name_->setObjectName("jobFileName");
  name_->setMinimumWidth(40);
  // The name's own width is ignored in the layout, so a long file name cannot push the buttons out
  // of the row.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  percent_ = new QLabel(this);
  percent_->setObjectName("jobPercent");
  percent_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setTextColour(percent_, tones::info);
  audio_ = iconButton(this, "jobAudio", Glyph::speakerOn, kLightGrey);
  stop_ = iconButton(this, "jobStop", Glyph::stop, tones::error);
  reveal_ = iconButton(this, "jobReveal", Glyph::folder, kLightGrey);
  remove_ = iconButton(this, "jobRemove", Glyph::clear, kGrey);
  first->addWidget(status_);
  first->addWidget(name_, 1);
  // The list's type is spelled out because it mixes labels and buttons, which have no common type
  // to deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{percent_, audio_, stop_, reveal_, remove_}) first->addWidget(w);
  column->addLayout(first);

  auto* second = new QHBoxLayout();
  // The indent of 22 is the status icon's 16 plus the spacing of 6, so the second line starts
  // under the file name.
  second->setContentsMargins(22, 0, 0, 0);
  second->setSpacing(6);
  preset_ = new QToolButton(this);
  preset_->setObjectName("jobPreset");
  preset_->setAutoRaise(true);
  preset_->setStyleSheet("QToolButton { color: #42A5F5; font-size: 11px; border: none; }");
  presetName_ = new QLabel(this);
  presetName_->setStyleSheet("color: #9E9E9E; font-size: 11px;");
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  finished_ = new QLabel(this);
  finished_->setStyleSheet("color: #9E9E9E; font-size: 11px;");
  second->addWidget(preset_);
  second->addWidget(presetName_);
  second->addWidget(progress_, 1);
  second->addWidget(finished_);
  second->addStretch(0);
  column->addLayout(second);
  error_ = new QLabel(this);
  error_->setObjectName("jobError");
  error_->setContentsMargins(22, 0, 0, 0);
  error_->setStyleSheet("color: #EF5350; font-size: 11px;");
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(error_);

  // One full turn a second without end; each step paints the spinner glyph at the new angle into
  // the status label. Only rebuildControls() starts and stops it.
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(1000);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    status_->setPixmap(glyphPixmap(Glyph::spinner, tones::info, 16, v.toDouble()));
  });

  connect(audio_, &QToolButton::clicked, this, [this]() { model_.toggleAudio(index_); });
  connect(stop_, &QToolButton::clicked, this, [this]() { model_.cancelCurrentJob(); });
  connect(reveal_, &QToolButton::clicked, this, [this]() { model_.reveal(index_); });
  connect(remove_, &QToolButton::clicked, this, [this]() { model_.removeFile(index_); });
  connect(preset_, &QToolButton::clicked, this, [this]() {
    // The menu is made afresh on each click, so its mark follows the present preset, which is
    // recognised by name. It lives on the stack, as exec() returns only once it is closed.
    QMenu menu(this);
    for (const TranscodeJobPreset& p : transcodePresets()) {
      const bool current = p.name == job_.preset.name;
      // Unmarked names get spaces in place of the check mark, so that the names line up roughly.
      QAction* a = menu.addAction((current ? QString::fromUtf8("\u2713 ") : QString("   ")) + p.name);
      if (current) {
        QFont f = a->font();
        f.setWeight(QFont::Medium);
        a->setFont(f);
      }
      // The preset is copied into the handler, which therefore does not depend on the list the
      // loop runs over.
      connect(a, &QAction::triggered, this, [this, p]() { model_.choosePreset(index_, p); });
    }
    menu.exec(preset_->mapToGlobal(QPoint(0, preset_->height())));
  });
}

void TranscodeJobRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Before the first set() there is no job to show. A change of direction matters because the
  // labels' alignment is worked out from it.
  if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) && built_)
    rebuildControls();
}

// Finds one of the four buttons by object name, and gives null for an unknown name as well as for
// a button the job's state hides.
QToolButton* TranscodeJobRow::control(const QString& objectName) const {
  for (QToolButton* b : {audio_, stop_, reveal_, remove_})
    if (b->objectName() == objectName && !b->isHidden()) return b;
  return nullptr;
}

void TranscodeJobRow::set(int index, const TranscodeJob& job, bool queueRunning) {
  // Compared before job_ is overwritten below. Progress is left out on purpose of the test, so a
  // step forward only touches the percentage and the bar. For the output path and the duration it
  // matters only whether they are present. A new field that changes the row's look has to be added
  // here, or the row will not follow it.
  const bool lookChanged = !built_ || job.status != job_.status || queueRunning != queueRunning_ ||
                           job.includeAudio != job_.includeAudio || job.preset.name != job_.preset.name ||
                           job.outputPath.has_value() != job_.outputPath.has_value() ||
                           job.errorMessage != job_.errorMessage || job.inputPath != job_.inputPath ||
                           job.duration.has_value() != job_.duration.has_value();
  index_ = index;
  job_ = job;
  queueRunning_ = queueRunning;
  built_ = true;
  if (lookChanged) rebuildControls();
  if (job.status == TranscodeJobStatus::running) {
    percent_->setText(transcodePercentText(job.progress));
    // The bar counts in thousandths, so progress 0.5 becomes 500. Without a duration it has no
    // range to fill and is left alone.
    if (job.duration) progress_->setValue(static_cast<int>(job.progress * 1000));
  }
}

// Sets every control from job_ and queueRunning_, never relying on what the row showed before,
// since the row may have belonged to a job in another state.
void TranscodeJobRow::rebuildControls() {
  const AppLocalizations* l10n = catalogueOf(this);
  if (!l10n) return;
  const TranscodeJobStatus s = job_.status;
  const bool running = s == TranscodeJobStatus::running;
  if (running) {
    // A spinner already turning is left alone, so a rebuild in the middle of a job does not
    // disturb it.
    if (spin_->state() != QAbstractAnimation::Running) spin_->start();
  } else {
    // Stopped before the still symbol is set; a further step of the animation would paint over it.
    spin_->stop();
    // The clock in muted grey stands for a waiting job. A cancelled one changes the glyph but
    // keeps the grey.
    Glyph g = Glyph::clock;
    QColor c = tones::muted;
    if (s == TranscodeJobStatus::completed) {
      g = Glyph::check;
      c = tones::lime;
    } else if (s == TranscodeJobStatus::failed) {
      g = Glyph::error;
      c = tones::error;
    } else if (s == TranscodeJobStatus::cancelled) {
      g = Glyph::cancel;
    }
    status_->setPixmap(glyphPixmap(g, c, 16));
  }
  // A label aligns by its own text's direction: a Latin file name would stand at the far side of a
  // right-to-left row. The leading edge is given absolutely.
  const Qt::Alignment leading =
      Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
  name_->setAlignment(leading);
  error_->setAlignment(leading);
  const bool dim = s == TranscodeJobStatus::failed || s == TranscodeJobStatus::cancelled;
  QFont nameFont = name_->font();
  // Set both ways, so a row that showed a cancelled job loses the strike when it gets another.
  nameFont.setStrikeOut(s == TranscodeJobStatus::cancelled);
  name_->setFont(nameFont);
  setTextColour(name_, dim ? kGrey : kLightGrey);
  // Cut to 200 pixels, measured after the font was set; the tooltip has the full path.
  name_->setText(name_->fontMetrics().elidedText(job_.fileName(), Qt::ElideRight, 200));
  name_->setToolTip(job_.inputPath);

  const bool pending = s == TranscodeJobStatus::pending;
  // The sound can be switched as long as this job waits, even while the queue runs, unlike the
  // preset.
  audio_->setVisible(pending);
  audio_->setIcon(glyphIcon(job_.includeAudio ? Glyph::speakerOn : Glyph::speakerOff,
                            job_.includeAudio ? kLightGrey : tones::muted, 16));
  audio_->setToolTip(job_.includeAudio ? l10n->tooltip_audioIncluded() : l10n->tooltip_audioStripped());
  percent_->setVisible(running);
  stop_->setVisible(running);
  stop_->setToolTip(l10n->transcode_stop());
  // Needs a path to point at, so a completed job without one has no such button.
  reveal_->setVisible(s == TranscodeJobStatus::completed && job_.outputPath.has_value());
  reveal_->setToolTip(l10n->tooltip_showInFileManager());
  // A waiting job can be removed only while the queue stands still, a completed, failed or
  // cancelled one at any time, and the running one not at all: it has the stop button instead.
  remove_->setVisible(pending ? !queueRunning_ : !running);
  remove_->setToolTip(l10n->transcode_remove());

  // The preset can be changed only while the job waits and the queue does not run.
  const bool choosable = pending && !queueRunning_;
  // The button and the plain name take turns, so the preset stays readable when it can no longer
  // be changed.
  preset_->setVisible(choosable);
  preset_->setText(job_.preset.name + QString::fromUtf8(" \u25BE"));
  presetName_->setVisible(!choosable);
  presetName_->setText(job_.preset.name);
  progress_->setVisible(running);
  if (running) {
    // When the duration becomes known during the job, set() notices that it is now present and
    // calls this method again, which turns the busy bar into a measured one.
    if (job_.duration) {
      progress_->setRange(0, 1000);
      progress_->setValue(static_cast<int>(job_.progress * 1000));
    } else {
      progress_->setRange(0, 0);  // indeterminate until the source's duration is known
    }
    percent_->setText(transcodePercentText(job_.progress));
  }
  finished_->setVisible(s == TranscodeJobStatus::completed);
  finished_->setText(l10n->transcode_finished());
  // A failed job without a message shows only its symbol and the grey name. A message is cut to
  // 260 pixels, with the whole text in the tooltip.
  const bool showError = s == TranscodeJobStatus::failed && job_.errorMessage.has_value();
  error_->setVisible(showError);
  if (showError) {
    error_->setText(error_->fontMetrics().elidedText(*job_.errorMessage, Qt::ElideRight, 260));
    error_->setToolTip(*job_.errorMessage);
  }
}

}  // namespace quorvel
