// The schedule panel at the left of the main window (272 px and a 1 px divider): a header with the
// schedule mode and the day type, the scenes of the active mode as cards, a toolbar, and one
// context menu. What it does lives in SchedulePanelController; this widget draws it and passes
// the operator's input on.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/features/schedule/schedule_panel_controller.h"
#include "app/features/schedule/schedule_panel_inputs.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QStackedWidget;

namespace quorvel {

struct SceneCardModel;

class DialogPort;
class SceneListView;

class SchedulePanel : public QWidget {
 public:
  SchedulePanel(ScheduleService& service, SchedulePanelFeeds feeds, MenuActions& menuActions,
                QWidget* parent = nullptr);
  ~SchedulePanel() override;
  // The port the scene, interval scene and timeline editors and the copy questions open through;
  // set before the first inputs (without it the panel offers no dialogs).
  void setDialogs(DialogPort* dialogs) { dialogs_ = dialogs; }
  void setInputs(const SchedulePanelInputs& inputs);
  const SchedulePanelInputs& inputs() const { return inputs_; }
  // Present once the main screen has handed the panel its first inputs.
  SchedulePanelController* controller() const { return controller_.get(); }
  // Builds the panel from the controller's current answers (the controller asks for it on every
  // change of what the panel shows).
  void rebuild();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildToolbar();
  void openMenu(const std::vector<SceneMenuEntry>& entries, QPoint globalPos);
  void rebuildTimeOfDay();
  void rebuildInterval();
  // Brings the selected card into view when the selection is new.
  void revealSelected(const std::vector<SceneCardModel>& cards);
  // Scrolls to the card still to be brought into view, if the list is long enough by now.
  void revealPending();
  void changeLedColour(int index);

  ScheduleService& service_;
  SchedulePanelFeeds feeds_;
  MenuActions& menuActions_;
  DialogPort* dialogs_ = nullptr;
  SchedulePanelInputs inputs_;
  std::unique_ptr<SchedulePanelController> controller_;
  qv::Subscription closeMenus_;
  const CloseMenusSignal* closeMenusSource_ = nullptr;
  // The menu deletes itself when it closes.
  QPointer<QMenu> menu_;
  QLabel* logo_;
  QToolButton* dayButton_;
  QToolButton* switchButton_;
  QLabel* intervalIndicator_;
  QToolButton* closeButton_;
  QScrollArea* scroll_;
  SceneListView* list_;
  QWidget* overlay_;
  QLabel* overlayText_;
  QToolButton* copyButton_;
  QToolButton* addButton_;
  QToolButton* timelineButton_;
  // The selected scene the list was last scrolled to: a newly selected card (a + at the end of a
  // long list) is brought into view once, and the operator's own scrolling is left alone after.
  std::string revealed_;
  std::string toReveal_;
};

}  // namespace quorvel
