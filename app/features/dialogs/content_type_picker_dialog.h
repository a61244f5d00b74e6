// "Add Content": the three kinds of content a display box can load. Choosing one closes the
// dialog with its answer ("video_image", "html" or "url"); dismissing it answers nothing.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class ContentTypePickerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ContentTypePickerDialog(QWidget* parent);
  static QCoro::Task<std::optional<QString>> show(QWidget* parent);
  const std::optional<QString>& answer() const { return answer_; }
  void choose(const QString& answer);

 private:
  std::optional<QString> answer_;
};

// The reset confirmation: Reset answers true; Cancel, Escape or closing the window false.
class ResetAllDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ResetAllDialog(QWidget* parent);
  static QCoro::Task<bool> show(QWidget* parent);
};

}  // namespace quorvel
