// The auto Go Live countdown as a window: a frameless 280 px dialog with a ring of the time left,
// the seconds in its centre, the title, the subtitle and a Cancel button. It only draws an
// AutoGoLiveCountdown; closing it any other way than by the countdown counts as a cancel.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <memory>

#include "app/features/dialogs/auto_go_live_countdown.h"

class QLabel;
class QTimer;

namespace quorvel {

class AppLocalizations;

class AutoGoLiveCountdownDialog : public QDialog {
 public:
  AutoGoLiveCountdownDialog(QWidget* parent, qv::Clock& clock, const AppLocalizations& l10n);
  ~AutoGoLiveCountdownDialog() override;

  AutoGoLiveCountdown& countdown() { return *countdown_; }
  // The host's "sessionLocked": ends a shown countdown with sessionLocked.
  static void onSessionLocked() { AutoGoLiveCountdown::onSessionLocked(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  void refresh();

  const AppLocalizations& l10n_;
  std::unique_ptr<AutoGoLiveCountdown> countdown_;
  QWidget* ring_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QTimer* repaint_ = nullptr;
};

}  // namespace quorvel
