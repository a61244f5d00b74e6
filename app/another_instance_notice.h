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
};

}  // namespace quorvel
