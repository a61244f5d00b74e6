// Main-window management offered to the main program: size, position, maximize, focus, show,
// and close (which goes through the host's close interception: the host sends closeRequested).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include "engine/export.h"

namespace qv {

class QV_ENGINE_API WindowManager {
 public:
  explicit WindowManager(QWidget* window) : window_(window) {}
  virtual ~WindowManager() = default;

  QWidget* window() const { return window_; }
  virtual QRect frameGeometry() const;
  virtual QSize size() const;
  virtual void setSize(QSize s);
  virtual void setPosition(QPoint p);
  virtual void setMinimumSize(QSize s);
  virtual void center();
  virtual bool isMaximized() const;
  virtual void maximize();
  virtual void show();
  virtual void focus();
  // Asks the window to close; the host turns this into closeRequested.
  virtual void close();

 private:
  QPointer<QWidget> window_;
};

}  // namespace qv
