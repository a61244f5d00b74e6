/*
 * Builds the composer's widgets and ties them to a ComposerScreenState, which makes the decisions
 * the widgets show. Input reaches the state through toolbar buttons, menus and an event filter on
 * the whole application. The state answers through callbacks: refresh() pulls its models into all
 * the widgets, while two narrower callbacks update just the playback controls or the status bar.
 * The constructor has the widgets and those callbacks in place before it calls initState(),
 * because a rebuild may be asked for from there on. Teardown runs the other way: callbacks off,
 * canvas deleted, state disposed.
 */
#include "app/features/composer/composer_screen.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/models/model_labels.h"
#include "app/core/theme/app_colors.h"
#include "app/core/theme/logo.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/sliding_panel.h"
#include "app/core/widgets/tool_icons.h"
#include "app/features/canvas/display_arrangement_widget.h"
#include "app/features/composer/canvas_background_menu.h"
#include "app/features/composer/widgets/side_panels.h"
#include "app/features/composer/widgets/status_bar.h"
#include "app/features/composer/widgets/unified_playback_controls.h"
#include "app/features/dialogs/canvas_dialogs.h"
#include "app/features/schedule/schedule_panel.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

namespace {

// A new ToolIcon needs a case here. Without one it falls through to the agenda icon at the end.
LineIcon iconOf(ToolIcon icon) {
  switch (icon) {
    case ToolIcon::agenda: return LineIcon::agenda;
    case ToolIcon::dashboard: return LineIcon::dashboard;
    case ToolIcon::zoomOut: return LineIcon::zoomOut;
    case ToolIcon::zoomIn: return LineIcon::zoomIn;
    case ToolIcon::videoSettings: return LineIcon::videoSettings;
    case ToolIcon::terminal: return LineIcon::terminal;
    case ToolIcon::cellTower: return LineIcon::cellTower;
    case ToolIcon::radioWaves: return LineIcon::radioWaves;
  }
  return LineIcon::agenda;
}

LineIcon modeIcon(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::independent: return LineIcon::modeIndependent;
    case DisplayMode::mirrored: return LineIcon::modeMirrored;
    case DisplayMode::spanned: return LineIcon::modeSpanned;
  }
  return LineIcon::modeIndependent;
}

QFrame* vSeparator(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::VLine);
  f->setFixedSize(1, 20);
  f->setStyleSheet("background: #3a3a3a;");
  return f;
}

}  // namespace

ComposerScreen::ComposerScreen(ComposerServices services, ComposerPorts ports, QMenuBar* menuBar,
                               bool wasImproperShutdown, QWidget* parent)
    : QWidget(parent) {
  setObjectName("composerScreen");
  setFocusPolicy(Qt::StrongFocus);
  // The default catalogue is looked up at each call, not held as a reference from construction. It
  // has to be filled in before the ports are handed to the state below.
  if (!ports.catalogue) ports.catalogue = [this]() -> const AppLocalizations& { return AppLocalizations::of(this); };
  DialogPort& dialogs = ports.dialogs;
  state_ = std::make_unique<ComposerScreenState>(services, std::move(ports), wasImproperShutdown);

  // The root column holds the work row with the status bar beneath it. The schedule panel stands
  // beside the column of toolbar, canvas row and playback controls, so it takes the full height of
  // the work row; the two right-hand panels sit inside the canvas row and share its height only.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* work = new QHBoxLayout();
  work->setSpacing(0);
  root->addLayout(work, 1);

  schedulePanel_ = new SchedulePanel(
      services.schedule, SchedulePanelFeeds{services.liveDisplay, services.scheduleNotifier, services.prefs},
      services.menuActions);
  schedulePanel_->setDialogs(&ports.dialogs);
  panelSlots_[Panel::schedule] = new SlidingPanel(schedulePanel_, 272, SlidingPanel::Edge::left, this);
  work->addWidget(panelSlots_[Panel::schedule]);

  auto* column = new QVBoxLayout();
  column->setSpacing(0);
  work->addLayout(column, 1);
  column->addWidget(buildToolbar(menuBar));

  auto* middle = new QHBoxLayout();
  middle->setSpacing(0);
  column->addLayout(middle, 1);
  // Holds the canvas and the live panel, of which one is shown at a time; refresh() chooses
  // between them.
  canvasStack_ = new QStackedWidget(this);
  canvasStack_->setObjectName("canvasArea");
  canvasStack_->setStyleSheet("#canvasArea { background: #0a0a0a; }");
  // The canvas gets a plain pointer to these dialogs, so they must outlive it. The destructor
  // ensures this by deleting the canvas itself.
  canvasDialogs_ = std::make_unique<QtCanvasDialogs>(this);
  canvas_ = new DisplayArrangementWidget(
      CanvasEnvironment{state_->webViewChannel(), &services.clock, canvasDialogs_.get()}, canvasStack_);
  canvas_->setObjectName("displayCanvas");
  canvasOpacity_ = new QGraphicsOpacityEffect(canvas_);
  canvasOpacity_->setOpacity(1.0);
  canvasOpacity_->setEnabled(false);
  // The canvas takes ownership of the effect here, so canvasOpacity_ must not be used once the
  // canvas is deleted.
  canvas_->setGraphicsEffect(canvasOpacity_);
  canvasStack_->addWidget(canvas_);
  livePanel_ = buildLivePanel();
  canvasStack_->addWidget(livePanel_);
  middle->addWidget(canvasStack_, 1);
  panelSlots_[Panel::syncLog] = new SlidingPanel(new SyncLogPanel(services.syncLog, dialogs, services.clock), 320,
                                                 SlidingPanel::Edge::right, this);
  panelSlots_[Panel::transcode] =
      new SlidingPanel(new TranscodePanel(services.transcode, services.prefs, TranscodePanel::desktopPorts(dialogs)),
                       320, SlidingPanel::Edge::right, this);
  middle->addWidget(panelSlots_[Panel::syncLog]);
  middle->addWidget(panelSlots_[Panel::transcode]);

  playback_ = new UnifiedPlaybackControls(this);
  column->addWidget(playback_);
  statusBar_ = new StatusBar(this);
  root->addWidget(statusBar_);

  // The state object asks for rebuilds, the keyboard focus and frames.
  state_->setRebuild([this]() { refresh(); });
  // A position change updates the playback controls alone. Going through refresh() would pass new
  // inputs to the canvas, the panels and the toolbar as well.
  state_->setPositionRefresh([this]() { playback_->setInputs(state_->playbackControlsInputs()); });
  state_->setStatusRefresh([this]() { statusBar_->setInputs(state_->statusBarInputs()); });
  statusBar_->setNow([&clock = services.clock]() { return clock.wallNow(); });
  state_->setFocusRequest([this]() { setFocus(Qt::OtherFocusReason); });
  state_->setMenuPresenter([this](MenuModel menu, QPoint position) { presentMenu(menu, position); });

  // Application lifecycle: resumed, and detached when the application is about to end.
  connections_.push_back(connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    // The states are passed on one by one; a suspended application matches none of the three tests
    // and is not reported.
    if (s == Qt::ApplicationActive) state_->didChangeAppLifecycleState(AppLifecycleState::resumed);
    if (s == Qt::ApplicationInactive) state_->didChangeAppLifecycleState(AppLifecycleState::inactive);
    if (s == Qt::ApplicationHidden) state_->didChangeAppLifecycleState(AppLifecycleState::hidden);
  }));
  connections_.push_back(connect(qApp, &QCoreApplication::aboutToQuit, this,
                                 [this]() { state_->didChangeAppLifecycleState(AppLifecycleState::detached); }));
  // A filter on the application object sees the events of all widgets before they do, including
  // those of other windows. That is why eventFilter() checks isInside() before it acts.
  qApp->installEventFilter(this);

  state_->initState();
  // From here on eventFilter() and changeEvent() do their work; until now they ignored events that
  // came in during construction.
  initialised_ = true;
  // Subscribed after initState() because the controller is used here without a null test.
  // refresh() can run earlier, when initState() asks for a rebuild, and so tests for null.
  fadeValue_ = state_->fadeController()->onValueChanged([this](double v) { setCanvasOpacity(v); });
  refresh();
}

ComposerScreen::~ComposerScreen() {
  // Removed first, so that no event is routed to the state while the screen is being taken apart.
  qApp->removeEventFilter(this);
  // QObject would drop these connections too, but only after the members are destroyed, and a
  // signal in between would reach a state that no longer exists.
  for (auto& c : connections_) disconnect(c);
  fadeValue_.cancel();
  // These callbacks capture this screen and its widgets. Left in place, a rebuild asked for during
  // dispose() would run refresh() on the deleted canvas.
  state_->setRebuild(nullptr);
  state_->setPositionRefresh(nullptr);
  state_->setStatusRefresh(nullptr);
  state_->setMenuPresenter(nullptr);
  // The canvas goes before the state and the dialogs its boxes reach.
  delete canvas_;
  canvas_ = nullptr;
  state_->dispose();
}

// Texts, visibility and tool icons are not set here; refresh() fills them in from the state's
// toolbar model, using the buttons stored in tools_.
QWidget* ComposerScreen::buildToolbar(QMenuBar* menuBar) {
  auto* bar = new QFrame(this);
  bar->setObjectName("toolbar");
  bar->setStyleSheet("#toolbar { border-bottom: 1px solid #2a2a2a; }");
  bar->setFixedHeight(48);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(2);

  logo_ = new QLabel(bar);
  logo_->setObjectName("toolbarLogo");
  logo_->setPixmap(tintedLogo(20, QColor(0x9e, 0x9e, 0x9e)));
  row->addWidget(logo_);
  row->addSpacing(12);

  modeSelector_ = new QToolButton(bar);
  modeSelector_->setObjectName("displayModeSelector");
  modeSelector_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  modeSelector_->setStyleSheet("QToolButton { border: 1px solid #3a3a3a; border-radius: 4px; padding: 3px 8px; }");
  connect(modeSelector_, &QToolButton::clicked, this, [this]() { showModeMenu(); });
  row->addWidget(modeSelector_);
  row->addSpacing(16);
  if (menuBar) {
    // The toolbar becomes the menu bar's parent and so its owner: the menu bar is destroyed with
    // this screen. Passing null leaves it out.
    menuBar->setParent(bar);
    menuBar->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);  // never folded away
    row->addWidget(menuBar, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);

  liveBadge_ = new QLabel(bar);
  liveBadge_->setObjectName("liveBadge");
  liveBadge_->setStyleSheet(
      "QLabel { color: #EF5350; font-weight: bold; background: rgba(239,83,80,0.12); border: 1px solid "
      "rgba(239,83,80,0.5); border-radius: 4px; padding: 2px 8px; }");
  row->addWidget(liveBadge_, 0, Qt::AlignVCenter);  // its own height, not the toolbar's
  row->addSpacing(12);

  // The order of the buttons from left to right. Separators after the preview and log buttons
  // split the seven tools into groups of three, two and two.
  const ToolId order[] = {ToolId::schedulePanel,  ToolId::globalCanvas, ToolId::globalCanvasPreview,
                          ToolId::transcodePanel, ToolId::logPanel,     ToolId::server,
                          ToolId::client};
  for (ToolId id : order) {
    auto* b = new QToolButton(bar);
    // The name carries the numeric value of the id, so reordering ToolId changes the names by
    // which the buttons can be found.
    b->setObjectName(QString("tool%1").arg(static_cast<int>(id)));
    b->setAutoRaise(true);
    b->setMinimumSize(34, 34);
    b->setIconSize(QSize(19, 19));
    connect(b, &QToolButton::clicked, this, [this, id, b]() {
      // The action is looked up at the moment of the click, so the button does what the state
      // offers now and not what it offered when the toolbar was built.
      const ToolbarModel model = state_->toolbar();
      onTool(model.button(id).action, b);
    });
    tools_[id] = b;
    row->addWidget(b);
    if (id == ToolId::globalCanvasPreview || id == ToolId::logPanel) row->addWidget(vSeparator(bar));
  }
  return bar;
}

// The labels and the stop button are created without text. refresh() sets it, so that it follows a
// change of language.
QWidget* ComposerScreen::buildLivePanel() {
  auto* panel = new QWidget(canvasStack_);
  panel->setObjectName("livePanel");
  auto* col = new QVBoxLayout(panel);
  col->setAlignment(Qt::AlignCenter);
  col->setSpacing(12);
  auto* icon = new QLabel(panel);
  icon->setPixmap(lineIcon(LineIcon::liveTv, AppColors::success(), 72).pixmap(72, 72));
  icon->setAlignment(Qt::AlignCenter);
  liveTitle_ = new QLabel(panel);
  liveTitle_->setStyleSheet("font-size: 22px; font-weight: bold;");
  liveTitle_->setAlignment(Qt::AlignCenter);
  liveSubtitle_ = new QLabel(panel);
  liveSubtitle_->setStyleSheet("color: #b0b0b0;");
  liveSubtitle_->setAlignment(Qt::AlignCenter);
  liveStop_ = new QToolButton(panel);
  liveStop_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  liveStop_->setIcon(lineIcon(LineIcon::stop, Qt::white, 18));
  liveStop_->setStyleSheet("QToolButton { background: #D32F2F; color: white; border-radius: 4px; padding: 8px 18px; }");
  connect(liveStop_, &QToolButton::clicked, this,
          [this]() { spawnDetached(state_->_stopLiveWithSchedule(), "stop live (live panel)"); });
  liveHint_ = new QLabel(panel);
  liveHint_->setStyleSheet("color: #8a8a8a; font-size: 11px;");
  liveHint_->setAlignment(Qt::AlignCenter);
  col->addWidget(icon);
  col->addWidget(liveTitle_);
  col->addWidget(liveSubtitle_);
  col->addWidget(liveStop_, 0, Qt::AlignCenter);
  col->addWidget(liveHint_);
  return panel;
}

// Only the client menu needs the button, as the anchor for its position; the other actions go
// straight to the state.
void ComposerScreen::onTool(ToolAction action, QToolButton* button) {
  ComposerScreenState& s = *state_;
  switch (action) {
    case ToolAction::none: break;
    case ToolAction::toggleSchedulePanel: s._togglePanel(Panel::schedule); break;
    case ToolAction::showCanvasExtensionDialog: s._showCanvasExtensionDialog(); break;
    case ToolAction::toggleGlobalCanvasPreview: s._toggleGlobalCanvasPreview(); break;
    case ToolAction::toggleTranscodePanel: s._togglePanel(Panel::transcode); break;
    case ToolAction::toggleLogPanel: s._togglePanel(Panel::syncLog); break;
    // Starting a server or client is a task, which a click handler cannot await, so it is handed
    // to spawnDetached with a label. The plain calls beside it finish before they return.
    case ToolAction::startAsServer: spawnDetached(s._startAsServer(), "start server"); break;
    case ToolAction::stopSync: s._stopSync(); break;
    case ToolAction::startAsClient: spawnDetached(s._startAsClient(false), "start client"); break;
    case ToolAction::clientIconPressed: s._onClientIconPressed(); break;
    case ToolAction::openClientMenu: showClientMenu(button); break;
  }
}

// The connected client's menu, 4 px below its button; pressing the button while it is open
// closes it (the press lands outside the menu).
void ComposerScreen::showClientMenu(QToolButton* button) {
  // Built anew at each opening, so the entries show the connection as it is now.
  QMenu* menu = buildMenu(state_->_buildClientMenu(), this);
  menu->setObjectName("clientMenu");
  // The menu is a child of this screen, so without this flag each opening would leave one more
  // hidden menu behind until the screen is destroyed. popup() returns at once, which rules out a
  // menu on the stack.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(menuOrigin(button, menu->sizeHint(), button->height() + 4, false));
}

void ComposerScreen::showModeMenu() {
  // The mode and the live flag are read when the menu opens, so the check mark and the disabled
  // entries match the state at that moment.
  const MenuModel model = buildDisplayModeEntries(
      state_->displayMode(), state_->_isLive(), [this](DisplayMode mode) { state_->_changeDisplayMode(mode); },
      AppLocalizations::of(this));
  QMenu* menu = buildMenu(model, this);
  menu->setObjectName("displayModeMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(menuOrigin(modeSelector_, menu->sizeHint(), modeSelector_->height() + 4, false));
}

// The canvas draws through the opacity effect only while it fades: the effect renders the whole
// canvas into an image on every repaint, which the previews' frames would pay for all the time.
void ComposerScreen::setCanvasOpacity(double value) {
  // The opacity is set before the effect is switched on, so the effect never starts with an old
  // value. At 0.4 the canvas is drawn through it; at 1.0 it is off and the canvas paints directly.
  canvasOpacity_->setOpacity(value);
  canvasOpacity_->setEnabled(value < 1.0);
}

// The canvas background menu, at the pointer; nothing while the canvas is not laid out.
void ComposerScreen::presentMenu(const MenuModel& model, QPoint globalPosition) {
  // The stack hides the canvas while the live panel is in front, so a request made then is dropped
  // as well.
  if (!canvas_->isVisible()) return;
  QMenu* menu = buildMenu(model, this);
  menu->setObjectName("canvasBackgroundMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPosition);
}

// isAncestorOf() stops at window borders, so menus and dialogs count as outside even when this
// screen is their parent. The cast yields null for objects that are not widgets, such as the
// native window object that receives the same input first.
bool ComposerScreen::isInside(QObject* object) const {
  auto* w = qobject_cast<QWidget*>(object);
  return w && (w == this || isAncestorOf(w));
}

// Returning true ends the event here; returning false lets it go on to its widget. Only a key
// press that the state has handled is held back.
bool ComposerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (!initialised_) return false;
  if (event->type() == QEvent::MouseButtonPress && isInside(watched)) {
    // Every press anywhere in the screen first closes the open menus, then goes on.
    state_->raiseCloseMenusSignal();
  } else if (event->type() == QEvent::KeyPress && isInside(watched) && !QApplication::activePopupWidget() &&
             !QApplication::activeModalWidget()) {
    // Keys are translated only while no menu or modal dialog is open, since they belong to that
    // popup or dialog and must not trigger a shortcut behind it.
    auto* k = static_cast<QKeyEvent*>(event);
    KeyPress press;
    // A key held down arrives as one down followed by repeats, so the state can tell a fresh press
    // from a held one.
    press.kind = k->isAutoRepeat() ? KeyPress::Kind::repeat : KeyPress::Kind::down;
    press.key = k->key();
    press.ctrl = k->modifiers().testFlag(Qt::ControlModifier);
    press.shift = k->modifiers().testFlag(Qt::ShiftModifier);
    press.keypad = k->modifiers().testFlag(Qt::KeypadModifier);
    if (state_->_handleKeyEvent(press)) return true;
  }
  return false;
}

void ComposerScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // All texts are read again from the new catalogue. The flag is needed because refresh() uses the
  // widgets without null tests, and a change event can arrive before they exist.
  if (event->type() == QEvent::LanguageChange && initialised_) refresh();
}

void ComposerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Key presses go to the focused widget, and the filter accepts them only from inside this
  // screen. Taking the focus makes the shortcuts work without a click first.
  setFocus(Qt::OtherFocusReason);
}

// Copies the whole of the state's current view into the widgets. It can be called at any time
// after construction and as often as needed, since it reads everything afresh and changes nothing
// in the state by itself.
void ComposerScreen::refresh() {
  if (!state_) return;
  ComposerScreenState& s = *state_;
  const AppLocalizations& l10n = AppLocalizations::of(this);
  // The first run puts the panels straight into their places; later runs slide them.
  const bool animate = !firstRefresh_;
  firstRefresh_ = false;

  const ComposerLayout layout = s.layout();
  for (const auto& [panel, slot] : panelSlots_) slot->setShown(layout.panels.shown(panel), animate);
  canvasStack_->setCurrentWidget(layout.livePanel ? livePanel_ : static_cast<QWidget*>(canvas_));

  const ToolbarModel toolbar = s.toolbar();
  logo_->setVisible(toolbar.showLogo);
  liveBadge_->setVisible(toolbar.showLiveBadge);
  liveBadge_->setText(QString::fromUtf8("\u25CF ") + l10n.toolbar_liveIndicator());
  // An icon is drawn anew only when its symbol or colour changed: a new icon repaints its button.
  for (const ToolButtonModel& b : toolbar.buttons) {
    // at() throws for an id that has no button, so a tool added to the model must also be added to
    // the order list in buildToolbar().
    QToolButton* button = tools_.at(b.id);
    button->setVisible(b.visible);
    button->setEnabled(b.enabled());
    // Symbol and colour together form the key, so a button that keeps its symbol but changes
    // colour is redrawn. On the first run there is no stored key, which counts as a change.
    const std::pair<int, QRgb> look{static_cast<int>(b.icon), b.colour.rgba()};
    if (auto shown = toolIcons_.find(b.id); shown == toolIcons_.end() || shown->second != look) {
      button->setIcon(lineIcon(iconOf(b.icon), b.colour));
      toolIcons_[b.id] = look;
    }
    button->setToolTip(b.tooltip);
  }
  // The icon's colour is fixed here, so the mode alone decides whether it must be drawn again.
  if (shownMode_ != s.displayMode()) {
    modeSelector_->setIcon(lineIcon(modeIcon(s.displayMode()), AppColors::toolIdle()));
    shownMode_ = s.displayMode();
  }
  // Set on every run, unlike the icon, because the label also changes with the language while the
  // mode stays the same.
  modeSelector_->setText(displayModeLabel(s.displayMode(), l10n) + QString::fromUtf8("  \u25BE"));

  liveTitle_->setText(l10n.goLive_fullscreenLiveModeActive());
  liveSubtitle_->setText(l10n.goLive_contentPlayingOnDisplays());
  liveStop_->setText(l10n.playback_stopLive());
  liveHint_->setText(l10n.goLive_pressEscToExit());

  // While the live panel is in front the canvas keeps its last inputs; it catches up in the
  // refresh that brings it back.
  if (!layout.livePanel) canvas_->setInputs(s.displayArrangementInputs());
  // Applies the fade's present value again, so a rebuild in the middle of a fade continues from
  // there. With no controller yet, the canvas counts as fully opaque.
  setCanvasOpacity(s.fadeController() ? s.fadeController()->value() : 1.0);
  schedulePanel_->setInputs(s.schedulePanelInputs());
  playback_->setInputs(s.playbackControlsInputs());
  statusBar_->setInputs(s.statusBarInputs());
}

}  // namespace quorvel
