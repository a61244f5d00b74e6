// Pieces the schedule editors share: a caption over a field, and the wait-for-videos row (a
// check box and its description, where a click anywhere on the row flips the box).
#pragma once

#include <QtWidgets/QFrame>

class QCheckBox;
class QLabel;

namespace quorvel {

QLabel* editorCaption(const QString& text, QWidget* parent);

class WaitForVideosRow : public QFrame {
 public:
  WaitForVideosRow(const QString& description, bool checked, QWidget* parent);
  QCheckBox* box() const { return box_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QCheckBox* box_;
};

}  // namespace quorvel
