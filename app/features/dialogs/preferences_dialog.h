// The preferences dialog: draws a PreferencesModel and forwards the operator's input to it.
// Window-modal; Cancel, the header's cross and Escape close it without saving. It is drawn anew
// from the model after every change (and after a language change, so every text follows at once).
#pragma once

#include <QtWidgets/QDialog>
#include <memory>

#include "app/features/dialogs/preferences_model.h"

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quorvel {

class PreferencesDialog : public QDialog {
  Q_OBJECT

 public:
  // Ports without the two alerts get the dialog's own (window-modal over it).
  PreferencesDialog(QWidget* parent, PreferencesPorts ports);
  ~PreferencesDialog() override;

  PreferencesModel& model() { return *model_; }
  // Draws the model now (normally queued after a change).
  void rebuild();

  void done(int result) override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRebuild();
  QCoro::Task<void> autoStartFailedAlert(AutoStartFailure failure);
  QCoro::Task<bool> resetConfirmation();
  QWidget* buildContent();
  QWidget* buildBody(QWidget* parent);

  std::unique_ptr<PreferencesModel> model_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  bool rebuildQueued_ = false;
  // Set while a slider moves: its value label follows, the dialog is not redrawn under the drag.
  bool dragging_ = false;
};

}  // namespace quorvel
