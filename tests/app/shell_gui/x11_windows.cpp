/*
 * Looks at and messages windows through Xlib, with each query or request opening its own
 * short-lived display connection. Window ids are plain server-side numbers, so an id found by one
 * call can be handed to a later one on a new connection. If no display opens, the lists come back
 * empty and the close request returns false.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xtest {

namespace {
// Closes the connection on every return path; d is null when opening failed, so check it before
// use.
struct Display_ {
  Display* d = XOpenDisplay(nullptr);
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};
}  // namespace

std::vector<TopWindow> viewableWindows() {
  std::vector<TopWindow> out;
  Display_ x;
  if (!x.d) return out;
  Window root = DefaultRootWindow(x.d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.d, root, &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.d, children[i], &a) || a.map_state != IsViewable) continue;
    TopWindow w;
    w.id = children[i];
    // Position is relative to the parent, here the root window.
    w.geometry = QRect(a.x, a.y, a.width, a.height);
    w.overrideRedirect = a.override_redirect;
    char* name = nullptr;
    if (XFetchName(x.d, children[i], &name) && name) {
      w.name = QString::fromUtf8(name);
      XFree(name);
    }
    out.push_back(w);
  }
  if (children) XFree(children);
  return out;
}

std::vector<TopWindow> windowsNamed(const QString& name) {
  std::vector<TopWindow> out;
  const auto all = viewableWindows();
  // Walking the bottom-to-top list backwards puts the topmost match first.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->name == name && it->geometry.width() > 1 && it->geometry.height() > 1) out.push_back(*it);
  return out;
}

std::vector<QString> netWmState(unsigned long window) {
  std::vector<QString> out;
  Display_ x;
  if (!x.d) return out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(x.d, "_NET_WM_STATE", False);
  // The length 64 counts 32-bit units, so at most 64 atoms are read.
  if (XGetWindowProperty(x.d, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
          Success ||
      !data)
    return out;
  // Xlib returns format-32 items as longs, even where long is 64 bits, so Atom is the right
  // stride.
  const auto* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    if (char* name = XGetAtomName(x.d, atoms[i])) {
      out.push_back(QString::fromLatin1(name));
      XFree(name);
    }
  }
  XFree(data);
  return out;
}

bool sendDeleteWindow(unsigned long window) {
  Display_ x;
  if (!x.d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // A nonzero result means the event was encoded for sending, not that the window closed.
  const bool ok = XSendEvent(x.d, window, False, NoEventMask, &e) != 0;
  XFlush(x.d);
  return ok;
}

}  // namespace xtest
