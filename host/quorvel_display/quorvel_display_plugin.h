// The display information plug-in: "com.quorvel.quorvel_display" answers the connected displays
// (bounds and work areas in physical pixels, ids stable while a display stays connected) and
// "com.quorvel.quorvel_display/events" sends one null event per real change of the display set.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"

class QScreen;

namespace quorvel_display {

// Builds the display maps of every connected display, in enumeration order.
using DisplayEnumerator = std::function<qv::ValueList()>;

// The display maps of QGuiApplication::screens().
qv::ValueList EnumerateScreens();
// One display map of a screen.
qv::ValueMap BuildDisplayMap(const QScreen& screen);
// A rectangle in the physical pixels the display maps use, as Qt's logical geometry: converted with
// the device pixel ratio of the screen whose physical area holds its top-left corner (unchanged
// when no screen holds it). `screen`, when given, receives that screen (or null).
QRect LogicalFromPhysical(const QRect& physical, QScreen** screen = nullptr);
// The change signature: one line per display of id, primary flag, dpi, bounds and work area.
std::string BuildDisplaySignature(const qv::ValueList& displays);

class QuorvelDisplayPlugin : public qv::Plugin {
 public:
  // Creates the plug-in, opens its channels and hands it to the registrar.
  static void RegisterWithRegistrar(qv::PluginRegistrar& registrar);

  // `enumerate` defaults to the real screens; tests give their own list.
  explicit QuorvelDisplayPlugin(qv::BinaryMessenger& messenger, DisplayEnumerator enumerate = {});
  ~QuorvelDisplayPlugin() override;

  // Compares the current displays with the last list the main program could have seen and sends
  // one event when they differ. Runs on every screen change signal while someone listens.
  void CheckForDisplayChanges();

 private:
  void HandleMethodCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);
  void WatchScreens();
  void WatchScreen(QScreen* screen);

  DisplayEnumerator enumerate_;
  qv::MethodChannel channel_;
  qv::EventChannel event_channel_;
  std::unique_ptr<qv::EventSink> event_sink_;
  std::string last_signature_;
  QObject watcher_;  // context of the screen signal connections
};

}  // namespace quorvel_display
