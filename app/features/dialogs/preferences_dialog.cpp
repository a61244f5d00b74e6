/*
 * Draws the settings held by a PreferencesModel and sends each change of a control straight back
 * to it. The controls are not updated one by one: a change in the model queues a rebuild, which
 * makes the whole content anew from the model's values and deletes the old one. A slider being
 * moved is the exception and updates its own label. Saving, resetting and listing MIDI devices run
 * as detached coroutines of the model, which asks for the window to close through
 * onCloseRequested. The two alerts at the end are awaited by the model through its ports.
 */
#include "app/features/dialogs/preferences_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/theme/app_colors.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/modal.h"
#include "app/core/widgets/tool_icons.h"
#include "app/core/widgets/wheel_guard.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// Both the limit and the opening size: the dialog can be made smaller but not larger, and the body
// scrolls.
constexpr int kMaxWidth = 500;
constexpr int kMaxHeight = 700;

// Writes the alpha first, as Qt style sheets read it: opaque red becomes "#ffff0000".
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// A wrapped text of the dialog, each paragraph in the dialog's direction.
QLabel* label(const QString& text, QWidget* parent, const QString& style = {}) {
  auto* l = new QLabel(inDirectionOf(parent, text), parent);
  l->setWordWrap(true);
  if (!style.isEmpty()) l->setStyleSheet(style);
  return l;
}

QFrame* card(QWidget* parent) {
  auto* f = new QFrame(parent);
  // The style selects by this name, so frames and labels inside the card do not take on its
  // background.
  f->setObjectName("prefsCard");
  f->setStyleSheet("QFrame#prefsCard { background: #262626; border-radius: 8px; }");
  // Callers cast the card's layout() back to QVBoxLayout, so it has to stay one.
  auto* l = new QVBoxLayout(f);
  l->setContentsMargins(14, 12, 14, 12);
  l->setSpacing(10);
  return f;
}

// A section's heading in small grey capitals, spaced out where the script writes its letters apart.
QLabel* sectionHeader(const QString& text, const AppLocalizations& l10n, QWidget* parent) {
  QString style = "color: #9e9e9e; font-size: 11px; font-weight: bold;";
  if (spacesHeadingLetters(l10n.localeName)) style += " letter-spacing: 1px;";
  QLabel* l = label(text.toUpper(), parent, style);
  l->setObjectName("prefsSectionHeader");
  return l;
}

// A title with an optional grey description at the leading edge and `trailing` at the other.
QHBoxLayout* settingRow(const QString& title, const QString& description, QWidget* trailing, QWidget* parent) {
  // The row has no parent yet; the caller must add it to a layout, which then owns it. The labels
  // belong to `parent` from the start.
  auto* row = new QHBoxLayout();
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(label(title, parent, "font-weight: 600;"));
  if (!description.isEmpty()) texts->addWidget(label(description, parent, "color: #9e9e9e; font-size: 11px;"));
  // The texts take all the spare width, which pushes `trailing` to the far edge.
  row->addLayout(texts, 1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
  return row;
}

QCheckBox* switchBox(bool on, const char* name, QWidget* parent) {
  auto* s = new QCheckBox(parent);
  s->setObjectName(name);
  // Set before the caller connects toggled, so building the switch does not write its value back
  // into the model.
  s->setChecked(on);
  s->setCursor(Qt::PointingHandCursor);
  return s;
}

QProgressBar* busyIndicator(QWidget* parent) {
  auto* p = new QProgressBar(parent);
  // An empty range makes Qt draw a moving bar without a percentage.
  p->setRange(0, 0);
  p->setTextVisible(false);
  p->setFixedSize(40, 6);
  return p;
}

// A radio-style option: the mark, a label (heavier when chosen) and a grey description.
QRadioButton* option(const QString& text, const QString& description, bool chosen, QVBoxLayout* into, QWidget* parent) {
  auto* r = new QRadioButton(buttonText(text), parent);
  // Qt would otherwise treat the radio buttons of one card as a group and uncheck them itself.
  // Here the mark comes from `chosen`, which the callers work out from the model.
  r->setAutoExclusive(false);
  r->setChecked(chosen);
  r->setCursor(Qt::PointingHandCursor);
  r->setStyleSheet(chosen ? QString("font-weight: bold; color: %1;").arg(css(AppColors::primary())) : QString());
  into->addWidget(r);
  auto* d = label(description, parent, "color: #9e9e9e; font-size: 11px; margin-left: 24px;");
  into->addWidget(d);
  return r;
}

// An alert whose title stands in its body too (a window title is not shown everywhere).
QMessageBox* alert(const QString& title, const QString& text, const AppLocalizations& l10n, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString(), QMessageBox::NoButton, parent);
  // Set before the texts go in, so that a "<" or "&" in a translation or a file path is shown as
  // written and not read as markup.
  box->setTextFormat(Qt::PlainText);
  setMessageBoxTexts(box, l10n.layoutDirection(), title, text);
  return box;
}

}  // namespace

// The order matters: the ports are completed before they move into the model, the model exists
// before rebuild() reads it, and the callbacks are set before start() can report anything.
PreferencesDialog::PreferencesDialog(QWidget* parent, PreferencesPorts ports) : QDialog(parent) {
  setObjectName("preferencesDialog");
  // A port given by the caller is kept; the dialog's own alert fills in only where there is none.
  // It captures `this`, which holds because the dialog owns the model.
  if (!ports.showAutoStartFailed)
    ports.showAutoStartFailed = [this](AutoStartFailure failure) { return autoStartFailedAlert(failure); };
  if (!ports.confirmReset) ports.confirmReset = [this]() { return resetConfirmation(); };
  model_ = std::make_unique<PreferencesModel>(std::move(ports));
  model_->onChanged = [this]() {
    if (!dragging_) scheduleRebuild();
  };
  // accept() goes through done(), so this way of closing marks the model closed as well.
  model_->onCloseRequested = [this]() { accept(); };
  setStyleSheet("QDialog#preferencesDialog { background: #1c1c1c; }");
  setMaximumSize(kMaxWidth, kMaxHeight);
  resize(kMaxWidth, kMaxHeight);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // The first content is already built at this point, so the window can appear while the devices
  // are still being listed; their arrival is one more change that queues a rebuild.
  spawnDetached(model_->start(), "MIDI device list");
}

// Covers a dialog destroyed without passing through done(), for instance together with its parent.
// After a normal close this is the second call.
PreferencesDialog::~PreferencesDialog() { model_->markClosed(); }

// QDialog sends accept(), reject() and the window's own close through here, so this one place
// tells the model before the dialog finishes.
void PreferencesDialog::done(int result) {
  model_->markClosed();
  QDialog::done(result);
}

void PreferencesDialog::changeEvent(QEvent* event) {
  // The texts are fixed when the controls are built, so a new language needs new controls.
  if (event->type() == QEvent::LanguageChange) scheduleRebuild();
  QDialog::changeEvent(event);
}

void PreferencesDialog::scheduleRebuild() {
  // Several changes before the event loop runs again share one rebuild: three setters in a row
  // queue a single timer.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // Queued: the change may come from a control's own signal, which must not be deleted under it.
  QTimer::singleShot(0, this, [this]() {
    if (rebuildQueued_) rebuild();
  });
}

// Must not run inside a signal of one of the dialog's controls, since it deletes them; such
// callers use scheduleRebuild(). The constructor may call it directly because there are no
// controls yet.
void PreferencesDialog::rebuild() {
  rebuildQueued_ = false;
  // Read before buildContent(), which points scroll_ at the new area. On the first build there is
  // no area and the position is 0.
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  QWidget* next = buildContent();
  // Never called from a signal of the old controls (changes are queued), so they go at once.
  delete content_;
  // The old scroll area was a child of the old content and has gone with it; scroll_ already
  // refers to the new one.
  content_ = next;
  layout_->addWidget(content_);
  setWindowTitle(AppLocalizations::of(this).prefs_title());
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Returns the new content without placing it: rebuild() puts it into the layout and deletes it
// next time. It also replaces scroll_, so the previous content must not be reached through that
// field afterwards.
QWidget* PreferencesDialog::buildContent() {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  auto* root = new QWidget(this);
  auto* v = new QVBoxLayout(root);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // Header: icon, title, close.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, 14, 12, 10);
  header->addLayout(dialogTitleRow(Glyph::settings, AppColors::primary(), l10n.prefs_title(), root), 1);
  auto* cross = new QToolButton(root);
  cross->setObjectName("prefsClose");
  cross->setIcon(glyphIcon(Glyph::clear, tones::muted, 18));
  cross->setAutoRaise(true);
  cross->setCursor(Qt::PointingHandCursor);
  // Leaves through reject(), as Cancel does, and so through done(); nothing is saved on this path.
  connect(cross, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(cross);
  v->addLayout(header);

  scroll_ = new QScrollArea(root);
  // Lets the body follow the width of the viewport, so that the wrapped labels break their lines
  // there instead of asking for sideways scrolling.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidget(buildBody(scroll_));
  // The one stretching item of the column: the header, the failure box and the footer keep their
  // height and stay in view while the settings scroll.
  v->addWidget(scroll_, 1);

  // Why the last Save or reset stopped (the dialog stays open with the operator's values).
  if (const std::optional<PreferencesFailure>& failure = model_->failure()) {
    auto* box = new QFrame(root);
    box->setObjectName("prefsFailure");
    box->setStyleSheet(QString("QFrame#prefsFailure { background: rgba(239,83,80,0.10); border: 1px solid %1; "
                               "border-radius: 6px; }")
                           .arg(css(AppColors::error())));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    auto* icon = new QLabel(box);
    icon->setPixmap(glyphIcon(Glyph::warning, AppColors::error(), 16).pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* text = label(PreferencesModel::failureText(*failure, l10n), box,
                         QString("color: %1; background: transparent; border: none;").arg(css(AppColors::error())));
    text->setObjectName("prefsFailureText");
    // Lets the operator select the message and copy it elsewhere.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    // A layout around the box, because contents margins on the box itself would lie inside its
    // border.
    auto* margins = new QHBoxLayout();
    margins->setContentsMargins(16, 8, 16, 0);
    margins->addWidget(box);
    v->addLayout(margins);
  }

  // Footer: Reset to Defaults at the leading edge, Cancel and Save at the other.
  auto* defaults = new QPushButton(buttonText(l10n.prefs_resetToDefaults()), root);
  defaults->setObjectName("prefsResetToDefaults");
  defaults->setFlat(true);
  // Unlike Save, this is a plain call; the controls show the new values after the rebuild that the
  // model's change queues.
  connect(defaults, &QPushButton::clicked, this, [this]() { model_->resetToDefaults(); });
  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), root);
  cancel->setObjectName("prefsCancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* save = new QPushButton(buttonText(l10n.label_save()), root);
  save->setObjectName("prefsSave");
  save->setStyleSheet(QString("QPushButton { background: %1; color: white; padding: 5px 16px; border-radius: 4px; }")
                          .arg(css(AppColors::primary())));
  // The click does not close the dialog. That happens when the model calls onCloseRequested; until
  // then the window stays, and a failure appears above the footer at the next rebuild.
  connect(save, &QPushButton::clicked, this, [this]() { spawnDetached(model_->save(), "save preferences"); });
  auto* footer = dialogButtonRow(cancel, save, defaults);
  footer->setContentsMargins(16, 10, 16, 14);
  v->addLayout(footer);
  return root;
}

// Builds the sections from top to bottom out of the model's present values. Controls that depend
// on a setting, such as the MIDI device row, are left out rather than disabled, so a change of
// that setting takes effect here through a rebuild.
QWidget* PreferencesDialog::buildBody(QWidget* parent) {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  PreferencesModel& m = *model_;
  auto* body = new QWidget(parent);
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(20, 4, 20, 16);
  v->setSpacing(8);
  auto gap = [v]() { v->addSpacing(12); };

  // Live Mode.
  v->addWidget(sectionHeader(l10n.prefs_sectionLiveMode(), l10n, body));
  {
    QFrame* c = card(body);
    auto* fade = switchBox(m.liveFadeTransitions(), "prefsFadeTransitions", c);
    connect(fade, &QCheckBox::toggled, this, [this](bool on) { model_->setLiveFadeTransitions(on); });
    static_cast<QVBoxLayout*>(c->layout())
        ->addLayout(settingRow(l10n.prefs_fadeTransitions(), l10n.prefs_fadeTransitionsDescription(), fade, c));
    v->addWidget(c);
  }
  {
    QFrame* c = card(body);
    auto* cl = static_cast<QVBoxLayout*>(c->layout());
    cl->addWidget(label(l10n.prefs_videoLooping(), c, "font-weight: 600;"));
    const struct {
      const char* value;
      QString text, description;
    } modes[] = {{"seamless", l10n.prefs_loopingSeamless(), l10n.prefs_loopingSeamlessDescription()},
                 {"standard", l10n.prefs_loopingStandard(), l10n.prefs_loopingStandardDescription()}};
    for (const auto& mode : modes) {
      // The mark is a comparison with the model's mode, so a mode that is neither of the two
      // leaves both options unmarked.
      QRadioButton* r = option(mode.text, mode.description, m.loopingMode() == mode.value, cl, c);
      r->setObjectName(QString("prefsLooping_") + mode.value);
      // The handler runs long after `mode` has gone out of scope, so it captures its own copy of
      // the value.
      const std::string value = mode.value;
      // clicked comes from the user's action and not from setChecked(), so drawing the option
      // cannot set the mode.
      connect(r, &QRadioButton::clicked, this, [this, value]() { model_->setLoopingMode(value); });
    }
    v->addWidget(c);
  }
  gap();

  // MIDI Control.
  v->addWidget(sectionHeader(l10n.prefs_sectionMidi(), l10n, body));
  {
    QFrame* c = card(body);
    auto* cl = static_cast<QVBoxLayout*>(c->layout());
    auto* enable = switchBox(m.midiEnabled(), "prefsMidiEnabled", c);
    connect(enable, &QCheckBox::toggled, this, [this](bool on) { model_->setMidiEnabled(on); });
    cl->addLayout(settingRow(l10n.prefs_midiEnable(), {}, enable, c));
    // With MIDI off, neither the device row nor the connection status nor the LED switch exists.
    if (m.midiEnabled()) {
      QWidget* trailing = nullptr;
      // While the list is loading, the bar stands in for both the refresh button and the device
      // box, so neither can be used until a rebuild finds the loading finished.
      if (m.isLoadingMidiDevices()) {
        trailing = busyIndicator(c);
        trailing->setObjectName("prefsMidiLoading");
      } else {
        trailing = new QWidget(c);
        auto* h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 0, 0, 0);
        auto* refresh = new QToolButton(trailing);
        refresh->setObjectName("prefsMidiRefresh");
        refresh->setIcon(glyphIcon(Glyph::restart, tones::muted, 16));
        refresh->setToolTip(l10n.prefs_midiRefreshDevices());
        refresh->setAutoRaise(true);
        connect(refresh, &QToolButton::clicked, this,
                [this]() { spawnDetached(model_->refreshMidiDevices(), "MIDI device list"); });
        h->addWidget(refresh);
        auto* devices = new QComboBox(trailing);
        devices->setObjectName("prefsMidiDevice");
        devices->setMinimumWidth(180);
        // The name is what the user reads; the id travels as item data, so two devices with the
        // same name remain distinct.
        for (const MidiDeviceInfo& d : m.midiDevices()) devices->addItem(d.name, d.id);
        const std::optional<QString> shown = m.shownMidiDevice();
        // Adding the first item makes it current, so "nothing chosen" has to be set as -1.
        // findData() also gives -1 for an id that is not in the list, and the placeholder then
        // shows instead of some other device.
        devices->setCurrentIndex(shown ? devices->findData(*shown) : -1);
        devices->setPlaceholderText(m.midiDevices().empty() ? l10n.prefs_midiNoDevices()
                                                            : l10n.prefs_midiSelectDevice());
        // activated reports a choice made by the user; the setCurrentIndex() above does not emit
        // it, so drawing the box leaves the model's device alone.
        connect(devices, &QComboBox::activated, this, [this, devices](int index) {
          if (index >= 0) model_->setMidiDeviceId(devices->itemData(index).toString());
        });
        h->addWidget(devices);
      }
      cl->addLayout(settingRow(l10n.prefs_midiDevice(), {}, trailing, c));
      // The status line needs a chosen device: without one there is nothing to be connected or
      // waiting.
      if (m.midiDeviceId()) {
        const bool connected = m.midiConnected();
        auto* status = new QHBoxLayout();
        auto* mark = new QLabel(c);
        if (connected) {
          mark->setPixmap(lineIcon(LineIcon::checkCircleFilled, AppColors::success(), 16).pixmap(16, 16));
        } else {
          mark->setText(QStringLiteral("\u25CB"));  // an empty circle
          mark->setStyleSheet("color: #9e9e9e;");
        }
        status->addWidget(mark);
        QLabel* text = label(connected ? l10n.prefs_midiConnected() : l10n.prefs_midiWillConnect(), c,
                             QString("color: %1;").arg(connected ? css(AppColors::success()) : "#9e9e9e"));
        text->setObjectName("prefsMidiStatus");
        status->addWidget(text, 1);
        cl->addLayout(status);
      }
      // Stays available without a chosen device, since it depends on MIDI being enabled and
      // nothing else.
      auto* leds = switchBox(m.midiLedFeedback(), "prefsMidiLedFeedback", c);
      connect(leds, &QCheckBox::toggled, this, [this](bool on) { model_->setMidiLedFeedback(on); });
      cl->addLayout(settingRow(l10n.prefs_midiLedFeedback(), l10n.prefs_midiLedFeedbackDescription(), leds, c));
    }
    v->addWidget(c);
  }
  gap();

  // Sync Tolerance.
  v->addWidget(sectionHeader(l10n.prefs_sectionSyncTolerance(), l10n, body));
  {
    QFrame* c = card(body);
    auto* cl = static_cast<QVBoxLayout*>(c->layout());
    auto* segments = new QWidget(c);
    auto* sh = new QHBoxLayout(segments);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(0);
    for (bool automatic : {true, false}) {
      auto* b = new QPushButton(buttonText(automatic ? l10n.prefs_syncModeAutomatic() : l10n.prefs_syncModeManual()),
                                segments);
      b->setObjectName(automatic ? "prefsSyncAutomatic" : "prefsSyncManual");
      b->setCheckable(true);
      // Exactly one segment is checked: in manual mode the first compares false with true and
      // stays up, the second compares false with false and is pressed.
      b->setChecked(m.isAutomaticMode() == automatic);
      b->setStyleSheet(QString("QPushButton { padding: 4px 12px; border: 1px solid #444; }"
                               "QPushButton:checked { background: %1; color: white; }")
                           .arg(css(AppColors::primary())));
      connect(b, &QPushButton::clicked, this, [this, automatic]() { model_->setAutomaticMode(automatic); });
      sh->addWidget(b);
    }
    cl->addLayout(settingRow(l10n.prefs_syncMode(), {}, segments, c));
    // Automatic mode offers the three levels and manual mode the two sliders, never both, so
    // switching the mode replaces this part of the card.
    if (m.isAutomaticMode()) {
      cl->addWidget(label(l10n.prefs_syncAggressiveness(), c, "color: #9e9e9e;"));
      const struct {
        SyncAggressiveness a;
        const char* name;
        QString text, description;
      } levels[] = {
          {SyncAggressiveness::strict, "strict", l10n.prefs_aggressivenessStrict(),
           l10n.prefs_aggressivenessStrictDescription()},
          {SyncAggressiveness::balanced, "balanced", l10n.prefs_aggressivenessBalanced(),
           l10n.prefs_aggressivenessBalancedDescription()},
          {SyncAggressiveness::relaxed, "relaxed", l10n.prefs_aggressivenessRelaxed(),
           l10n.prefs_aggressivenessRelaxedDescription()},
      };
      for (const auto& level : levels) {
        QRadioButton* r = option(level.text, level.description, m.aggressiveness() == level.a, cl, c);
        r->setObjectName(QString("prefsAggressiveness_") + level.name);
        // Copied for the handler, because `level` and the array behind it end with this block.
        const SyncAggressiveness a = level.a;
        connect(r, &QRadioButton::clicked, this, [this, a]() { model_->setAggressiveness(a); });
      }
    } else {
      // Builds one slider row. The setter is passed as a member pointer, so both tolerances share
      // the code. This lambda borrows the locals around it and is used during the build alone; the
      // slider's handler below copies what it needs.
      auto toleranceRow = [&](const QString& name, const char* objectName, int value,
                              void (PreferencesModel::*set)(double)) {
        auto* row = new QHBoxLayout();
        QLabel* l = label(name, c);
        l->setFixedWidth(70);
        row->addWidget(l);
        auto* slider = new QSlider(Qt::Horizontal, c);
        slider->setObjectName(objectName);
        // The slider counts steps, not milliseconds, so that every position is a whole step:
        // position 3 stands for 3 * kToleranceStepMs. The range comes before the value, which Qt
        // would otherwise limit to the slider's default range of 0 to 99.
        slider->setRange(PreferencesModel::kMinToleranceMs / PreferencesModel::kToleranceStepMs,
                         PreferencesModel::kMaxToleranceMs / PreferencesModel::kToleranceStepMs);
        // Set before valueChanged is connected, so showing the stored tolerance does not write it
        // back.
        slider->setValue(value / PreferencesModel::kToleranceStepMs);
        row->addWidget(slider, 1);
        QLabel* shown =
            label(QString::number(value) + "ms", c, "background: #333; padding: 2px 6px; border-radius: 4px;");
        shown->setObjectName(QString(objectName) + "Value");
        shown->setFixedWidth(56);
        shown->setAlignment(Qt::AlignCenter);
        row->addWidget(shown);
        // valueChanged also fires for the keyboard and the wheel, so the label follows every way
        // of moving the slider. `shown` is a child of the same card and is deleted together with
        // the slider.
        connect(slider, &QSlider::valueChanged, this, [this, set, shown](int steps) {
          // The label follows the drag; the dialog is not redrawn under it.
          dragging_ = true;
          (model_.get()->*set)(steps * PreferencesModel::kToleranceStepMs);
          // Cleared as soon as the setter returns: changes reported from inside it are skipped,
          // while a change from elsewhere, such as the device list arriving, still queues a
          // rebuild.
          dragging_ = false;
          shown->setText(QString::number(steps * PreferencesModel::kToleranceStepMs) + "ms");
        });
        cl->addLayout(row);
      };
      toleranceRow(l10n.prefs_syncLocal(), "prefsLocalTolerance", m.localTolerance(),
                   &PreferencesModel::setLocalTolerance);
      toleranceRow(l10n.prefs_syncNetwork(), "prefsNetworkTolerance", m.networkTolerance(),
                   &PreferencesModel::setNetworkTolerance);
    }
    v->addWidget(c);
  }
  gap();

  // Startup.
  v->addWidget(sectionHeader(l10n.prefs_sectionStartup(), l10n, body));
  {
    QFrame* c = card(body);
    auto* cl = static_cast<QVBoxLayout*>(c->layout());
    auto* login = switchBox(m.launchAtLogin(), "prefsLaunchAtLogin", c);
    connect(login, &QCheckBox::toggled, this, [this](bool on) { model_->setLaunchAtLogin(on); });
    cl->addLayout(settingRow(l10n.prefs_launchAtLogin(), {}, login, c));
    auto* goLive = new QComboBox(c);
    goLive->setObjectName("prefsAutoGoLive");
    goLive->addItem(l10n.prefs_autoGoLiveOff(), int(AutoGoLiveMode::off));
    goLive->addItem(l10n.prefs_autoGoLiveFullscreen(), int(AutoGoLiveMode::fullscreen));
    goLive->addItem(l10n.prefs_autoGoLiveController(), int(AutoGoLiveMode::controller));
    // Looked up by the stored mode and not by position, so the entries can be reordered without
    // selecting the wrong one.
    goLive->setCurrentIndex(goLive->findData(int(m.autoGoLiveMode())));
    connect(goLive, &QComboBox::activated, this, [this, goLive](int index) {
      // The mode comes back from the item data as the int stored above, which is why the cast to
      // the enum is valid.
      if (index >= 0) model_->setAutoGoLiveMode(static_cast<AutoGoLiveMode>(goLive->itemData(index).toInt()));
    });
    cl->addLayout(settingRow(l10n.prefs_autoGoLive(), {}, goLive, c));
    // The explanation belongs to the two active modes; with Off there is nothing to explain and
    // the row is missing.
    if (m.autoGoLiveMode() != AutoGoLiveMode::off) {
      auto* note = new QHBoxLayout();
      auto* icon = new QLabel(c);
      icon->setText(QStringLiteral("\u24D8"));  // a circled i
      icon->setStyleSheet(QString("color: %1; font-size: 15px;").arg(css(AppColors::info())));
      note->addWidget(icon, 0, Qt::AlignTop);
      QLabel* text = label(m.autoGoLiveMode() == AutoGoLiveMode::controller ? l10n.prefs_autoGoLiveControllerInfo()
                                                                            : l10n.prefs_autoGoLiveFullscreenInfo(),
                           c, QString("color: %1;").arg(css(AppColors::info())));
      text->setObjectName("prefsAutoGoLiveInfo");
      note->addWidget(text, 1);
      cl->addLayout(note);
    }
    v->addWidget(c);
  }
  gap();

  // Language (applied and stored at once).
  v->addWidget(sectionHeader(l10n.prefs_sectionLanguage(), l10n, body));
  v->addWidget(label(l10n.prefs_languageDescription(), body, "color: #9e9e9e;"));
  {
    auto* language = new QComboBox(body);
    language->setObjectName("prefsLanguage");
    const std::vector<LanguageChoice> choices = m.languageChoices(l10n);
    const std::optional<L10nLocale> current = m.shownLanguage();
    for (size_t i = 0; i < choices.size(); ++i) {
      language->addItem(choices[i].label, int(i));
      // If no entry equals the shown language, the box stays on its first entry, which Qt made
      // current when it was added.
      if (choices[i].locale == current) language->setCurrentIndex(int(i));
    }
    // The handler keeps its own copy of the choices, since the local list ends with this block.
    // Box positions and list positions agree because the entries were added in list order.
    connect(language, &QComboBox::activated, this, [this, choices](int index) {
      if (index >= 0 && size_t(index) < choices.size()) model_->chooseLanguage(choices[size_t(index)].locale);
    });
    v->addWidget(language);
  }
  gap();

  // Danger Zone.
  {
    auto* head = new QHBoxLayout();
    auto* icon = new QLabel(body);
    icon->setPixmap(glyphIcon(Glyph::warning, AppColors::error(), 14).pixmap(14, 14));
    head->addWidget(icon);
    head->addWidget(label(l10n.prefs_dangerZone().toUpper(), body,
                          QString("color: %1; font-size: 11px; font-weight: bold;").arg(css(AppColors::error()))),
                    1);
    v->addLayout(head);
    auto* box = new QFrame(body);
    box->setObjectName("prefsDangerZone");
    box->setStyleSheet(QString("QFrame#prefsDangerZone { background: rgba(239,83,80,0.10); border: 1px solid %1; "
                               "border-radius: 8px; }")
                           .arg(css(AppColors::error())));
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(14, 12, 14, 12);
    auto* reset = new QPushButton(buttonText(l10n.label_reset()), box);
    reset->setObjectName("prefsResetApp");
    reset->setStyleSheet(QString("QPushButton { color: %1; border: 1px solid %1; padding: 4px 14px; "
                                 "border-radius: 4px; background: transparent; }")
                             .arg(css(AppColors::error())));
    // Asks nothing here: the model has the confirmReset port for the question, which is
    // resetConfirmation() unless the caller supplied another.
    connect(reset, &QPushButton::clicked, this,
            [this]() { spawnDetached(model_->resetApplication(), "application reset"); });
    bl->addLayout(settingRow(l10n.prefs_resetApp(), l10n.prefs_resetAppDescription(), reset, box));
    v->addWidget(box);
  }
  // Takes up the height left over when the settings are shorter than the view, so the sections
  // stay together at the top.
  v->addStretch(1);
  // The page scrolls under the wheel; its choice boxes and sliders change only once clicked.
  takeWheelOnlyWhenFocusedBelow(body);
  return body;
}

// Each outcome has its own text. All texts are fetched before the wait, and neither the dialog nor
// the catalogue is used after it.
QCoro::Task<void> PreferencesDialog::autoStartFailedAlert(AutoStartFailure failure) {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  QString body;
  switch (failure) {
    case AutoStartFailure::reverted: body = l10n.prefs_autoStartFailedBody(); break;
    case AutoStartFailure::earlierEntryKept: body = l10n.prefs_autoStartEarlierEntryKeptBody(); break;
    case AutoStartFailure::otherEntryKept:
      // The path is kept in left-to-right order, so it stays readable inside a right-to-left
      // sentence.
      body = l10n.prefs_autoStartOtherEntryKeptBody(leftToRight(model_->autoStartEntryPath()));
      break;
  }
  auto* box = alert(l10n.prefs_autoStartFailedTitle(), body, l10n, this);
  box->setObjectName("prefsAutoStartFailed");
  box->setIconPixmap(glyphIcon(Glyph::warning, AppColors::warning(), 32).pixmap(32, 32));
  // As the only button it also answers Escape, so the alert can be closed from the keyboard.
  box->addButton(buttonText(l10n.label_ok()), QMessageBox::AcceptRole);
  box->setWindowModality(Qt::WindowModal);
  co_await openModal(box);
}

// True for the reset button alone; Cancel, Escape and a box that has been destroyed all give
// false.
QCoro::Task<bool> PreferencesDialog::resetConfirmation() {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  auto* box = alert(l10n.prefs_resetConfirmTitle(), l10n.prefs_resetConfirmBody(), l10n, this);
  box->setObjectName("prefsResetConfirm");
  box->setIconPixmap(glyphIcon(Glyph::warning, AppColors::error(), 32).pixmap(32, 32));
  box->addButton(buttonText(l10n.label_cancel()), QMessageBox::RejectRole);
  QPushButton* reset = box->addButton(buttonText(l10n.prefs_resetAndQuit()), QMessageBox::DestructiveRole);
  reset->setObjectName("prefsResetAndQuit");
  reset->setStyleSheet(QString("QPushButton { background: %1; color: white; padding: 4px 14px; border-radius: 4px; }")
                           .arg(css(AppColors::stopButton())));
  box->setWindowModality(Qt::WindowModal);
  // Taken before the wait, because the box may have been deleted by the time it ends. `reset`
  // could then be dangling, but it is only compared, and only while the guard still holds the box.
  QPointer<QMessageBox> guard(box);
  co_await openModal(box);
  co_return guard && guard->clickedButton() == reset;
}

}  // namespace quorvel
