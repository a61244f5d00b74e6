// The schedule panel's two questions about copying scenes, opened through the dialog port:
// "Copy Scenes?" when the operator switches into an empty schedule (the scenes of the other mode
// copied in, or not), and "Copy Schedule From" for the day shown (the day type to copy). Escape
// and the close button answer nothing.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <vector>

#include "app/core/models/model_enums.h"

class QPushButton;

namespace quorvel {

// "Copy Scenes?": true for Copy Scenes, false for No, none when dismissed.
class CopyScenesDialog : public QDialog {
 public:
  CopyScenesDialog(const QString& fromLabel, const QString& toLabel, QWidget* parent);
  std::optional<bool> answer() const { return answer_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* noButton() const { return no_; }

 private:
  void choose(bool copy);

  std::optional<bool> answer_;
  QPushButton* copy_;
  QPushButton* no_;
};

// "Copy Schedule From": one button per day type offered; accepted with the day pressed, rejected
// by Cancel.
class CopyFromDayDialog : public QDialog {
 public:
  CopyFromDayDialog(const std::vector<DayType>& offered, QWidget* parent);
  std::optional<DayType> chosen() const { return chosen_; }
  // The day buttons, in the order offered.
  const std::vector<QPushButton*>& dayButtons() const { return days_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  std::optional<DayType> chosen_;
  std::vector<QPushButton*> days_;
  QPushButton* cancel_;
};

}  // namespace quorvel
