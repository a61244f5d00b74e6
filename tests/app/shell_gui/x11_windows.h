// What the tests see of other processes' windows on the X display: the viewable top-level
// windows with their names and geometry, and the window manager's close message.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <vector>

namespace xtest {

struct TopWindow {
  unsigned long id = 0;
  QString name;
  QRect geometry;
  bool overrideRedirect = false;  // popups (menus) are placed by their owner, not a window manager
};

// Viewable top-level windows, bottom to top.
std::vector<TopWindow> viewableWindows();
// The viewable window named exactly `name` and larger than 1×1 (Qt also keeps tiny helper
// windows), the newest first; none when there is none.
std::vector<TopWindow> windowsNamed(const QString& name);
// The atoms named in the window's _NET_WM_STATE property ("_NET_WM_STATE_MAXIMIZED_VERT", ...).
std::vector<QString> netWmState(unsigned long window);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool sendDeleteWindow(unsigned long window);

}  // namespace xtest
