/*
 * Builds the panel's widgets once and then refreshes their state from a controller. The first
 * setInputs creates that controller, and each call hands it the new inputs; setInputs, the
 * controller's change callback and a language change all lead to rebuild, which sets the buttons
 * and fills the scene list for the current mode. Clicks travel the other way, through the buttons
 * and the list's callbacks, into the controller or the functions held in the inputs. Before the
 * first setInputs there is no controller, so the button handlers that use it test for it.
 */
#include "app/features/schedule/schedule_panel.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "app/core/services/schedule_service.h"
#include "app/core/theme/app_colors.h"
#include "app/core/theme/logo.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/time_format.h"
#include "app/core/widgets/menu_model.h"
#include "app/features/midi/presentation/midi_color_picker_dialog.h"
#include "app/features/schedule/scene_list_view.h"
#include "app/features/schedule/schedule_icons.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

const QColor kGrey(0x9E, 0x9E, 0x9E);

QToolButton* headerButton(QWidget* parent, const char* objectName) {
  auto* b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setAutoRaise(true);
  b->setFixedSize(34, 34);
  b->setIconSize(QSize(19, 19));
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(
      "QToolButton { border: none; padding: 0; background: transparent; }"
      "QToolButton:hover { background: rgba(255,255,255,18); border-radius: 6px; }");
  return b;
}

// A value without a case of its own leaves the switch and gets no glyph, just like none.
Glyph glyphOf(SceneMenuIcon i) {
  switch (i) {
    case SceneMenuIcon::none: break;
    case SceneMenuIcon::edit: return Glyph::pencil;
    case SceneMenuIcon::copy: return Glyph::copy;
    case SceneMenuIcon::bin: return Glyph::trash;
    case SceneMenuIcon::add: return Glyph::add;
    case SceneMenuIcon::timer: return Glyph::timer;
    case SceneMenuIcon::monitor: return Glyph::monitor;
    case SceneMenuIcon::slowVideo: return Glyph::slowVideo;
    case SceneMenuIcon::distribute: return Glyph::distribute;
    case SceneMenuIcon::download: return Glyph::download;
    case SceneMenuIcon::restart: return Glyph::restart;
    case SceneMenuIcon::calendar: return Glyph::calendar;
    case SceneMenuIcon::timeline: return Glyph::linearScale;
  }
  return Glyph::none;
}

MenuTone toneOf(MenuTint t) {
  switch (t) {
    case MenuTint::normal: break;
    case MenuTint::destructive: return MenuTone::destructive;
    case MenuTint::warning: return MenuTone::warning;
    case MenuTint::accent: return MenuTone::info;
  }
  return MenuTone::normal;
}

// The panel's menus are shown by the application's one menu helper, which colours the text of
// destructive, warning and highlighted entries as well as their icons.
MenuModel menuModelOf(const std::vector<SceneMenuEntry>& entries) {
  MenuModel model;
  model.reserve(entries.size());
  for (const SceneMenuEntry& e : entries) {
    if (e.kind == SceneMenuEntry::Kind::divider) {
      model.push_back(MenuEntry::divider());
      continue;
    }
    MenuEntry m;
    m.kind = e.kind == SceneMenuEntry::Kind::submenu ? MenuEntry::Kind::submenu : MenuEntry::Kind::action;
    m.text = e.label;
    // The trailing dot becomes part of the text, after two spaces, and so is independent of the
    // check and dot marks set below.
    if (e.trailingDot) m.text += QString::fromUtf8("  \u2022");
    m.icon = glyphOf(e.icon);
    m.tone = toneOf(e.tint);
    m.enabled = e.enabled;
    m.checked = e.mark == MenuMark::check;
    m.mixed = e.mark == MenuMark::dot;
    m.action = e.onChoose;
    // Submenus are converted by recursion, which ends at entries whose child list is empty.
    m.children = menuModelOf(e.children);
    model.push_back(std::move(m));
  }
  return model;
}

// Takes the scene and the callback by value: the coroutine has to keep its own copies while the
// dialog is open, because the controller's list can change in the meantime.
QCoro::Task<void> pickLedColour(QPointer<QWidget> context, IntervalScene scene,
                                std::function<void(const IntervalScene&, int)> onChange) {
  // Without a mapping there is no current colour to open the dialog with, and without a callback
  // nobody would receive the choice.
  if (!scene.midiMapping || !onChange) co_return;
  const std::optional<int> chosen = co_await MidiColorPickerDialog::show(context, scene.midiMapping->ledColor);
  // The QPointer becomes null if the panel is destroyed during the wait; the choice is then
  // dropped, as it is when the dialog returns no colour.
  if (chosen && context) onChange(scene, *chosen);
}

}  // namespace

SchedulePanel::SchedulePanel(ScheduleService& service, SchedulePanelFeeds feeds, MenuActions& menuActions,
                             QWidget* parent)
    : QWidget(parent), service_(service), feeds_(feeds), menuActions_(menuActions) {
  setObjectName("schedulePanel");
  // A QWidget subclass paints its style sheet background only with this attribute. The selector
  // below names the object, so the child widgets don't inherit the fill.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#schedulePanel { background: #0d0d0d; }");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(buildHeader());

  auto* area = new QWidget(this);
  auto* stack = new QGridLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(area);
  scroll_->setObjectName("sceneScroll");
  // Lets the host follow the viewport's size, so the stretched list also fills the space below a
  // few cards and can receive clicks there.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet("QScrollArea, #sceneListHost { background: transparent; }");
  auto* host = new QWidget();
  host->setObjectName("sceneListHost");
  auto* hostLayout = new QVBoxLayout(host);
  hostLayout->setContentsMargins(8, 8, 8, 8);
  list_ = new SceneListView(host);
  hostLayout->addWidget(list_, 1);
  scroll_->setWidget(host);
  stack->addWidget(scroll_, 0, 0);
  // A reveal can run before the list has its final height. Each change of the scroll range tries
  // again, which does nothing when no card is pending.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { revealPending(); });
  overlay_ = new QWidget(area);
  overlay_->setObjectName("followingOverlay");
  overlay_->setAttribute(Qt::WA_StyledBackground);
  overlay_->setStyleSheet("#followingOverlay { background: rgba(0,0,0,153); }");
  auto* ov = new QVBoxLayout(overlay_);
  ov->addStretch(1);
  auto* clock = new QLabel(overlay_);
  clock->setPixmap(panelPixmap(PanelIcon::clock, kGrey, 32));
  clock->setAlignment(Qt::AlignCenter);
  ov->addWidget(clock);
  ov->addSpacing(8);
  overlayText_ = new QLabel(overlay_);
  overlayText_->setAlignment(Qt::AlignCenter);
  overlayText_->setStyleSheet("color: #9E9E9E;");
  ov->addWidget(overlayText_);
  ov->addStretch(1);
  // Shares the scroll area's grid cell and was created after it, so it lies on top and, while
  // visible, keeps the mouse from the cards.
  stack->addWidget(overlay_, 0, 0);
  overlay_->hide();
  col->addWidget(area, 1);
  col->addWidget(buildToolbar());
}

SchedulePanel::~SchedulePanel() {
  // The close-menus listener and the controller both hold lambdas that capture this panel, so they
  // are released first, while its members and child widgets still exist.
  closeMenus_.cancel();
  controller_.reset();
}

QWidget* SchedulePanel::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 6, 4, 6);
  row->setSpacing(0);
  logo_ = new QLabel(header);
  logo_->setPixmap(tintedLogo(20, kGrey));
  row->addWidget(logo_);
  row->addStretch(1);
  dayButton_ = headerButton(header, "dayTypeButton");
  switchButton_ = headerButton(header, "modeSwitchButton");
  intervalIndicator_ = new QLabel(header);
  intervalIndicator_->setObjectName("intervalIndicator");
  intervalIndicator_->setFixedSize(34, 34);
  intervalIndicator_->setAlignment(Qt::AlignCenter);
  intervalIndicator_->setPixmap(panelPixmap(PanelIcon::timer, AppColors::info(), 19));
  closeButton_ = headerButton(header, "schedulePanelClose");
  closeButton_->setIcon(panelIcon(PanelIcon::close, kGrey));
  // The order of the mode controls is fixed per mode in rebuild(); all three sit here.
  row->addWidget(switchButton_);
  row->addWidget(dayButton_);
  row->addWidget(intervalIndicator_);
  row->addWidget(closeButton_);
  // The day-type menu opens on the press, at the pointer.
  connect(dayButton_, &QToolButton::pressed, this, [this] {
    if (!controller_ || controller_->isLive()) return;
    openMenu(controller_->dayTypeMenu(), QCursor::pos());
  });
  connect(switchButton_, &QToolButton::clicked, this, [this] {
    if (!controller_) return;
    // The mode is read at the click, so one connection serves both directions.
    if (controller_->currentMode() == ScheduleMode::timeOfDay) {
      spawnDetached(controller_->switchToInterval(), "schedule panel: switch to interval");
    } else {
      spawnDetached(controller_->switchToTimeOfDay(), "schedule panel: switch to time of day");
    }
  });
  connect(closeButton_, &QToolButton::clicked, this, [this] {
    if (inputs_.onClose) inputs_.onClose();
  });
  return header;
}

QWidget* SchedulePanel::buildToolbar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("scheduleToolbar");
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet("#scheduleToolbar { background: #121212; border-top: 1px solid #2a2a2a; }");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 4, 0, 4);
  row->addStretch(1);
  copyButton_ = headerButton(bar, "copyFromButton");
  copyButton_->setIcon(panelIcon(PanelIcon::copy, kGrey));
  addButton_ = headerButton(bar, "addSceneButton");
  addButton_->setIcon(panelIcon(PanelIcon::add, kGrey));
  timelineButton_ = headerButton(bar, "editTimelineButton");
  row->addWidget(copyButton_);
  row->addWidget(addButton_);
  row->addWidget(timelineButton_);
  row->addStretch(1);
  connect(timelineButton_, &QToolButton::clicked, this, [this] {
    if (controller_) spawnDetached(controller_->showTimelineEditor(), "schedule panel: edit timeline");
  });
  connect(copyButton_, &QToolButton::clicked, this, [this] {
    if (controller_) spawnDetached(controller_->copyFromAnotherDay(), "schedule panel: copy from another day");
  });
  connect(addButton_, &QToolButton::clicked, this, [this] {
    if (!controller_) return;
    if (controller_->currentMode() == ScheduleMode::timeOfDay) {
      controller_->addScene();
    } else {
      controller_->addIntervalScene();
    }
  });
  return bar;
}

void SchedulePanel::setInputs(const SchedulePanelInputs& inputs) {
  // Stored before anything is rebuilt, because rebuildInterval reads these callbacks to decide
  // which MIDI buttons the cards show.
  inputs_ = inputs;
  if (!controller_) {
    // Created here and not in the constructor because it needs the day type from the first inputs.
    // The localisation goes in as a function, so each use looks up the current language.
    controller_ = std::make_unique<SchedulePanelController>(
        service_, feeds_, menuActions_, [this]() -> const AppLocalizations& { return AppLocalizations::of(this); },
        inputs.selectedDayType, dialogs_);
    controller_->setOnChanged([this] { rebuild(); });
    // The cards offer their edit button (and double click) only when an editor can open.
    if (controller_->hasDialogs()) {
      // Connected only in the branch that creates the controller, so later setInputs calls don't
      // add a second connection and open the editor twice.
      connect(list_, &SceneListView::editRequested, this, [this](int index) { controller_->editSceneAt(index); });
    }
  }
  controller_->setInputs(inputs);
  // The subscription is renewed only when the signal object differs. The old listener is cancelled
  // first, so a replaced signal no longer closes this panel's menu; a null source leaves no
  // subscription.
  if (inputs.closeMenusSignal != closeMenusSource_) {
    closeMenus_.cancel();
    closeMenusSource_ = inputs.closeMenusSignal;
    if (closeMenusSource_) {
      auto* source = const_cast<CloseMenusSignal*>(closeMenusSource_);
      closeMenus_ = source->addListener([this](const int&, const int&) {
        if (menu_) menu_->close();
      });
    }
  }
  rebuild();
}

void SchedulePanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The tooltips and card texts are set in rebuild and not in the constructor, so running it again
  // is enough to translate them.
  if (event->type() == QEvent::LanguageChange && controller_) rebuild();
}

void SchedulePanel::openMenu(const std::vector<SceneMenuEntry>& entries, QPoint globalPos) {
  if (entries.empty()) return;
  // At most one panel menu is open at a time; the new one replaces it.
  if (menu_) menu_->close();
  QMenu* menu = buildMenu(menuModelOf(entries), this);
  menu->setObjectName("schedulePanelMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  menu->popup(globalPos);
}

// Sets every mode-dependent control from the controller's present state, without relying on what
// was shown before, so repeated calls do no harm.
void SchedulePanel::rebuild() {
  if (!controller_) return;
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const bool timeOfDay = controller_->currentMode() == ScheduleMode::timeOfDay;
  const bool live = controller_->isLive();

  dayButton_->setVisible(timeOfDay);
  dayButton_->setIcon(panelIcon(PanelIcon::calendar, AppColors::info()));
  dayButton_->setToolTip(l10n.schedule_timeOfDayOptions());
  intervalIndicator_->setVisible(!timeOfDay);
  switchButton_->setIcon(panelIcon(timeOfDay ? PanelIcon::timer : PanelIcon::calendar, kGrey));
  switchButton_->setToolTip(timeOfDay ? l10n.schedule_switchToInterval() : l10n.schedule_switchToTimeOfDay());
  switchButton_->setEnabled(!live);
  // The calendar comes before the timer in both modes.
  auto* row = static_cast<QHBoxLayout*>(switchButton_->parentWidget()->layout());
  // The position is looked up after the removal, since taking the switch out shifts the widgets
  // behind it. The row is then logo 0, stretch 1, day button 2, indicator 3, close button 4:
  // time-of-day mode inserts at 2 + 1 and interval mode at 3, both between day button and
  // indicator, of which only one is visible.
  row->removeWidget(switchButton_);
  const int at = row->indexOf(timeOfDay ? static_cast<QWidget*>(dayButton_) : intervalIndicator_);
  row->insertWidget(timeOfDay ? at + 1 : at, switchButton_);
  closeButton_->setToolTip(l10n.label_close());

  copyButton_->setVisible(timeOfDay && controller_->hasDialogs());
  copyButton_->setEnabled(!live);
  copyButton_->setToolTip(l10n.schedule_copyFromEllipsis());
  addButton_->setEnabled(!live);
  addButton_->setToolTip(l10n.schedule_addScene());
  // In interval mode the button stays, dimmed, and says why.
  timelineButton_->setVisible(controller_->hasDialogs());
  timelineButton_->setEnabled(controller_->canEditTimeline());
  timelineButton_->setIcon(panelIcon(PanelIcon::linearScale, kGrey));
  timelineButton_->setToolTip(timeOfDay ? l10n.schedule_editTimeline() : l10n.schedule_editTimelineTimeOfDayOnly());

  // Interval mode leaves its cards uncovered, because clicks on them can steer the running
  // schedule.
  overlay_->setVisible(timeOfDay && controller_->isControllerLive());
  overlayText_->setText(l10n.schedule_followingSchedule());

  if (timeOfDay) {
    rebuildTimeOfDay();
  } else {
    rebuildInterval();
  }
}

// Scrolls to the selected card only when the selection has moved to another id. Rebuilds happen
// for many reasons, and without the comparison with revealed_ each one would pull the list back
// after the user had scrolled away. With no marked card, revealed_ keeps its value, so marking the
// same scene again doesn't scroll.
void SchedulePanel::revealSelected(const std::vector<SceneCardModel>& cards) {
  int index = -1;
  for (size_t i = 0; i < cards.size(); ++i)
    if (cards[i].selectionMark) index = static_cast<int>(i);
  if (index < 0) return;
  const std::string& id = cards[static_cast<size_t>(index)].id;
  if (id == revealed_) return;
  revealed_ = id;
  toReveal_ = id;
  // Once the list has its new height (the scroll range follows it).
  QMetaObject::invokeMethod(
      this, [this] { revealPending(); }, Qt::QueuedConnection);
}

// Runs from the queued call and from each range change, and looks the card up by id because its
// index may have changed since the request. An id that isn't in the list stays pending.
void SchedulePanel::revealPending() {
  if (toReveal_.empty()) return;
  for (int i = 0; i < list_->cardCount(); ++i) {
    if (list_->card(i).id != toReveal_) continue;
    const QRect card = list_->cardRects(i).card;
    const QPoint centre = list_->mapTo(scroll_->widget(), card.center());
    // Asks for half the card's height plus 8 pixels around its centre: a card 60 high needs 38
    // above and below, which shows it whole with a small gap.
    scroll_->ensureVisible(centre.x(), centre.y(), 0, card.height() / 2 + 8);
    const QRect inView(list_->mapTo(scroll_->viewport(), card.topLeft()), card.size());
    // The request ends only once the whole card is inside the viewport; otherwise the next range
    // change tries again.
    if (scroll_->viewport()->rect().contains(inView)) toReveal_.clear();
    return;
  }
}

void SchedulePanel::rebuildTimeOfDay() {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const DaySchedule day = controller_->currentDaySchedule();
  const SceneSelection& sel = controller_->selection();
  const std::optional<std::string> liveId = controller_->liveSceneId();
  const std::optional<ScheduleScene> selected = controller_->selectedScheduleScene();
  const bool live = controller_->isLive();
  const bool use24 = TimeFormat::is24HourFormat();
  const bool only = day.scenes.size() == 1;
  std::vector<SceneCardModel> cards;
  cards.reserve(day.scenes.size());
  for (const ScheduleScene& s : day.scenes) {
    SceneCardModel m;
    m.id = s.id;
    m.headline = TimeFormat::formatTimeRange(s.startMinutes, s.endMinutes, use24);
    m.monospaceHeadline = true;
    // An empty optional equals no id, so no card is active when nothing is live.
    m.isActive = liveId == s.id;
    m.selectionMark = !live && selected && selected->id == s.id;
    m.multiSelectionMark = !live && sel.contains(s.id);
    m.name = QString::fromStdString(s.name);
    m.summary = contentSummary(s.contentItems, l10n);
    // The only scene of a day gets no delete button.
    m.showDelete = !only;
    m.deleteTooltip = l10n.schedule_deleteSceneTooltip();
    cards.push_back(std::move(m));
  }
  SceneListCallbacks cb;
  // The list reports positions, not ids. The handlers fetch the day again at the moment of the
  // click and check the upper bound, since the schedule may have become shorter than the cards on
  // show.
  cb.onTap = [this](int i, ClickModifier mod) {
    const DaySchedule d = controller_->currentDaySchedule();
    if (i < static_cast<int>(d.scenes.size())) controller_->sceneClicked(d.scenes[static_cast<size_t>(i)], mod);
  };
  cb.onDelete = [this](int i) {
    const DaySchedule d = controller_->currentDaySchedule();
    if (i < static_cast<int>(d.scenes.size())) controller_->deleteScene(d.scenes[static_cast<size_t>(i)].id);
  };
  cb.onSecondaryTap = [this](int i, QPoint pos) {
    const DaySchedule d = controller_->currentDaySchedule();
    if (i < static_cast<int>(d.scenes.size()))
      openMenu(controller_->sceneMenu(d.scenes[static_cast<size_t>(i)].id), pos);
  };
  cb.onEmptySpaceSecondaryTap = [this](QPoint pos) { openMenu(controller_->emptySpaceMenu(), pos); };
  cb.onReorder = [this](int from, int to) { controller_->reorderScenes(from, to); };
  // A fresh set replaces the previous one entirely, so the MIDI callbacks of interval mode are
  // empty here.
  list_->setCallbacks(std::move(cb));
  // Dragging moves a single card, so it is off with two or more scenes selected, as well as while
  // live or with fewer than two scenes.
  list_->setCards(cards, !live && day.scenes.size() >= 2 && sel.size() <= 1);
  revealSelected(cards);
}

void SchedulePanel::rebuildInterval() {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const IntervalSchedule& list = controller_->intervalSchedule();
  const SceneSelection& sel = controller_->selection();
  const std::optional<int> liveIndex = controller_->liveIndex();
  const std::optional<IntervalScene> selected = controller_->selectedIntervalScene();
  const bool live = controller_->isLive();
  const bool controllerLive = controller_->isControllerLive();
  // Worked out before the loop because the cards' play button and the tap handler depend on it
  // too.
  const bool reorderable = !live && list.scenes.size() >= 2 && sel.size() <= 1;
  const bool midiOn = controller_->midiEnabled();
  std::vector<SceneCardModel> cards;
  cards.reserve(list.scenes.size());
  int index = 0;
  for (const IntervalScene& s : list.scenes) {
    SceneCardModel m;
    m.id = s.id;
    m.headline = localizedDuration(s, l10n);
    m.headlineWarning = !s.durationMinutes;
    m.isActive = liveIndex == index;
    m.selectionMark = !live && selected && selected->id == s.id;
    m.multiSelectionMark = !live && sel.contains(s.id);
    // A card is either draggable or offers play, not both. With a single scene, play appears as
    // soon as the controller is live.
    m.showPlay = !reorderable && controllerLive;
    m.name = QString::fromStdString(s.name);
    m.summary = contentSummary(s.contentItems, l10n);
    m.showEdit = !live;
    m.showDelete = list.scenes.size() >= 2 && !live;
    m.deleteTooltip = l10n.schedule_deleteSceneTooltip();
    m.showMidiRow = midiOn;
    if (midiOn) {
      m.midiMapped = s.midiMapping.has_value();
      m.ledColour = ledColour(s.midiMapping);
      m.midiText =
          s.midiMapping
              ? QString::fromStdString(s.midiMapping->displayString() + " (" + s.midiMapping->channelDisplay() + ")")
              : l10n.schedule_midiNotMapped();
      // Each button needs a receiver in the inputs and a schedule that isn't live. Colour and
      // clear also need an existing mapping, while learn is offered without one.
      m.midiLearn = !live && inputs_.onMidiLearn;
      m.midiColour = !live && m.midiMapped && inputs_.onMidiColorChange;
      m.midiClear = !live && m.midiMapped && inputs_.onMidiClear;
      m.learnTooltip = l10n.schedule_midiLearn();
      if (s.midiMapping) m.colourTooltip = l10n.schedule_midiLedColor(s.midiMapping->ledColor);
      m.clearTooltip = l10n.schedule_midiClearMapping();
    }
    cards.push_back(std::move(m));
    // Kept in step with the loop because the live scene is given as a position, unlike the
    // selected one, which is matched by id.
    ++index;
  }
  SceneListCallbacks cb;
  // Returns a copy, so a handler's scene stays valid even if the action it starts changes the
  // controller's list. A position outside the list gives nothing, and the handlers then do
  // nothing.
  auto sceneAt = [this](int i) -> std::optional<IntervalScene> {
    const auto& scenes = controller_->intervalSchedule().scenes;
    if (i < 0 || i >= static_cast<int>(scenes.size())) return std::nullopt;
    return scenes[static_cast<size_t>(i)];
  };
  // Uses the same condition as the play button, so what a card shows agrees with what a click
  // does. The reorderable flag dates from this rebuild, while the controller's live state is asked
  // at the click.
  cb.onTap = [this, sceneAt, reorderable](int i, ClickModifier mod) {
    // While live in controller mode a click jumps the running schedule instead of selecting.
    if (!reorderable && controller_->isControllerLive()) {
      if (inputs_.onGoToIntervalScene) inputs_.onGoToIntervalScene(i);
      return;
    }
    if (auto s = sceneAt(i)) controller_->intervalSceneClicked(*s, mod);
  };
  cb.onDelete = [this, sceneAt](int i) {
    if (auto s = sceneAt(i)) controller_->deleteIntervalScene(s->id);
  };
  cb.onSecondaryTap = [this, sceneAt](int i, QPoint pos) {
    if (auto s = sceneAt(i)) openMenu(controller_->intervalSceneMenu(s->id), pos);
  };
  cb.onEmptySpaceSecondaryTap = [this](QPoint pos) { openMenu(controller_->emptySpaceMenu(), pos); };
  cb.onReorder = [this](int from, int to) { controller_->reorderIntervalScenes(from, to); };
  // The callback is tested again at the click, because inputs_ is read then and not captured with
  // the scene.
  cb.onMidiLearn = [this, sceneAt](int i) {
    if (auto s = sceneAt(i); s && inputs_.onMidiLearn) inputs_.onMidiLearn(*s);
  };
  cb.onMidiClear = [this, sceneAt](int i) {
    if (auto s = sceneAt(i); s && inputs_.onMidiClear) inputs_.onMidiClear(*s);
  };
  cb.onMidiColour = [this](int i) { changeLedColour(i); };
  list_->setCallbacks(std::move(cb));
  list_->setCards(cards, reorderable);
  revealSelected(cards);
}

// Checks the position against the present list, which may have changed since the cards were built,
// and then leaves the waiting to a detached task so that the click handler returns at once.
void SchedulePanel::changeLedColour(int index) {
  const auto& scenes = controller_->intervalSchedule().scenes;
  if (index < 0 || index >= static_cast<int>(scenes.size())) return;
  spawnDetached(pickLedColour(QPointer<QWidget>(this), scenes[static_cast<size_t>(index)], inputs_.onMidiColorChange),
                "schedule panel: LED colour");
}

}  // namespace quorvel
