// Stands where a view of a later piece of work will be: a dark panel with the view's name in
// muted type, so the layout around it is already the final one.
#pragma once

#include <QtWidgets/QFrame>

class QLabel;

namespace quorvel {

class PlaceholderView : public QFrame {
 public:
  PlaceholderView(const QString& viewName, QWidget* parent = nullptr);
  QString viewName() const { return name_; }
  // A line under the name (what the view would show now), or empty.
  void setDetail(const QString& detail);

 private:
  QString name_;
  QLabel* detail_;
};

}  // namespace quorvel
