// The one view of a main program that could not take the single-instance lock: a dark screen in
// English with a warning mark, a heading, a text and an Exit button that ends the process with 0.
// Another running instance and a lock that could not be used (an I/O error) read differently.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>

#include "app/core/services/lock_file_service.h"

namespace quorvel {

class AnotherInstanceNotice : public QWidget {
 public:
  AnotherInstanceNotice(const LockAttempt& attempt, std::function<void()> exit, QWidget* parent = nullptr);
  static QString headingFor(const LockAttempt& attempt);
  static QString textFor(const LockAttempt& attempt);

  // Centres `window` on the work area of its screen, no larger than the area leaves room for with
  // a window manager's title bar and frame. The host opens every main window at one place and
  // size, which the notice's window keeps otherwise (start-up never places it): on a small screen
  // its title bar was above the screen's top edge.
  static void placeWindow(QWidget* window);

 protected:
  // The window is placed when the notice first shows, which is before the window is mapped.
  void showEvent(QShowEvent* event) override;

 private:
  bool placed_ = false;
};

}  // namespace quorvel
