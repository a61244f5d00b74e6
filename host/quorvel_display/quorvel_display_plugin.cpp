/*
 * Answers questions about the connected displays over a method channel and tells a listener when
 * the set changes. Each answer starts at the enumerator, which by default turns every Qt screen
 * into a map in physical pixels. Screen signals lead to a check that reduces a fresh list to a
 * signature and compares it with the last one stored. That stored signature is shared state:
 * listening, a full list query and a check that finds a change all replace it, so an event means a
 * difference from what was last recorded.
 */
#include "host/quorvel_display/quorvel_display_plugin.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <cmath>

namespace quorvel_display {

namespace {

// Qt keeps a screen's origin in native pixels and scales only extents, so a logical point maps
// to physical pixels relative to the screen's own origin.
qv::ValueMap RectToMap(const QRect& logical, const QPoint& origin, qreal dpr) {
  // With origin 1920 and ratio 1.5, logical 2020 becomes 1920 + 100 * 1.5 = 2070. Edges are
  // converted, not sizes, so two rectangles that share a logical edge still share it after
  // rounding.
  auto toNative = [&](int v, int o) { return static_cast<int32_t>(std::lround(o + (v - o) * dpr)); };
  int32_t left = toNative(logical.x(), origin.x());
  int32_t top = toNative(logical.y(), origin.y());
  int32_t right = toNative(logical.x() + logical.width(), origin.x());
  int32_t bottom = toNative(logical.y() + logical.height(), origin.y());
  return {
      {"left", qv::Value(left)}, {"top", qv::Value(top)}, {"right", qv::Value(right)}, {"bottom", qv::Value(bottom)}};
}

// The inverse: a physical coordinate of the screen at `origin` back to a logical one.
int ToLogical(int v, int o, qreal dpr) { return static_cast<int>(std::lround(o + (v - o) / dpr)); }

// A value that is not a map adds nothing, while a missing or non-integer edge counts as 0.
void AppendRect(std::string& out, const qv::Value* rect) {
  if (!rect || !rect->isMap()) return;
  auto part = [&](const char* key) -> std::string {
    const qv::Value* v = rect->find(key);
    auto n = v ? v->toInt64() : std::nullopt;
    return std::to_string(n.value_or(0));
  };
  out += part("left") + "," + part("top") + "," + part("right") + "," + part("bottom") + ";";
}

}  // namespace

QRect LogicalFromPhysical(const QRect& physical, QScreen** screenOut) {
  if (screenOut) *screenOut = nullptr;
  for (QScreen* s : QGuiApplication::screens()) {
    const qreal dpr = s->devicePixelRatio();
    const QRect g = s->geometry();
    // Only the extents are scaled here, matching RectToMap: a 1280x720 screen at ratio 1.5 covers
    // 1920x1080 physical pixels from its unscaled origin.
    const QRect native(g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * dpr)),
                                          static_cast<int>(std::lround(g.height() * dpr))));
    // The top-left corner alone picks the screen; a rectangle reaching onto a neighbour is still
    // converted whole with this screen's ratio.
    if (!native.contains(physical.topLeft())) continue;
    if (screenOut) *screenOut = s;
    const QPoint o = g.topLeft();
    const int left = ToLogical(physical.left(), o.x(), dpr);
    const int top = ToLogical(physical.top(), o.y(), dpr);
    // left + width is used because QRect::right() is one less than the true edge. At origin 0 and
    // ratio 2, a physical left of 100 and width of 300 give logical edges 50 and 200, so a width
    // of 150.
    const int right = ToLogical(physical.left() + physical.width(), o.x(), dpr);
    const int bottom = ToLogical(physical.top() + physical.height(), o.y(), dpr);
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
  }
  return physical;
}

qv::ValueMap BuildDisplayMap(const QScreen& screen) {
  const qreal dpr = screen.devicePixelRatio();
  const QRect geometry = screen.geometry();
  const QPoint origin = geometry.topLeft();
  std::string id = screen.name().toStdString();
  QString description = (screen.manufacturer() + " " + screen.model()).trimmed();
  // Screens that report neither manufacturer nor model show their id as the name.
  std::string name = description.isEmpty() ? id : description.toStdString();
  // Logical DPI is counted in logical pixels, so the ratio brings it to physical ones: 96 at ratio
  // 1.5 gives 144, and a scaleFactor of 144 / 96 = 1.5. A logical DPI other than 96 moves
  // scaleFactor away from the ratio used for the bounds: 120 at ratio 1 gives 1.25.
  int32_t dpi = static_cast<int32_t>(std::lround(screen.logicalDotsPerInch() * dpr));
  qv::ValueMap m;
  m["id"] = qv::Value(id);
  m["name"] = qv::Value(name);
  m["isPrimary"] = qv::Value(QGuiApplication::primaryScreen() == &screen);
  m["bounds"] = qv::Value(RectToMap(geometry, origin, dpr));
  // The work area is scaled around the screen's origin, not its own corner. A 30-pixel panel at
  // the top of a screen at origin 0 and ratio 2 puts its top at 60.
  m["workArea"] = qv::Value(RectToMap(screen.availableGeometry(), origin, dpr));
  m["scaleFactor"] = qv::Value(static_cast<double>(dpi) / 96.0);
  m["dpi"] = qv::Value(dpi);
  return m;
}

qv::ValueList EnumerateScreens() {
  qv::ValueList list;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen) list.emplace_back(BuildDisplayMap(*screen));
  }
  return list;
}

// A line looks like "DP-1|1|144|0,0,2880,1800;0,0,2880,1740;". The display name is left out, so a
// change of name alone sends no event; scaleFactor needs no place because it follows from dpi.
std::string BuildDisplaySignature(const qv::ValueList& displays) {
  std::string out;
  for (const qv::Value& d : displays) {
    if (const qv::Value* id = d.find("id"); id && id->isString()) out += id->asString();
    out += "|";
    const qv::Value* primary = d.find("isPrimary");
    out += (primary && primary->isBool() && primary->asBool()) ? "1" : "0";
    out += "|";
    const qv::Value* dpi = d.find("dpi");
    out += std::to_string(dpi ? dpi->toInt64().value_or(0) : 0);
    out += "|";
    AppendRect(out, d.find("bounds"));
    AppendRect(out, d.find("workArea"));
    out += "\n";
  }
  return out;
}

void QuorvelDisplayPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<QuorvelDisplayPlugin>(registrar.messenger()));
}

QuorvelDisplayPlugin::QuorvelDisplayPlugin(qv::BinaryMessenger& messenger, DisplayEnumerator enumerate)
    : enumerate_(enumerate ? std::move(enumerate) : DisplayEnumerator(&EnumerateScreens)),
      channel_(messenger, "com.quorvel.quorvel_display"),
      event_channel_(messenger, "com.quorvel.quorvel_display/events") {
  channel_.setMethodCallHandler([this](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
    HandleMethodCall(call, std::move(result));
  });
  qv::StreamHandler handler;
  handler.onListen = [this](const qv::Value&, std::unique_ptr<qv::EventSink> sink) -> std::optional<qv::MethodError> {
    event_sink_ = std::move(sink);
    // The state at subscription becomes the baseline, so the listener hears only of later changes
    // and not of the displays already there.
    last_signature_ = BuildDisplaySignature(enumerate_());
    return std::nullopt;
  };
  handler.onCancel = [this](const qv::Value&) -> std::optional<qv::MethodError> {
    event_sink_.reset();
    return std::nullopt;
  };
  event_channel_.setStreamHandler(std::move(handler));
  WatchScreens();
}

QuorvelDisplayPlugin::~QuorvelDisplayPlugin() {
  watcher_.disconnect();
  event_sink_.reset();
  channel_.setMethodCallHandler({});
}

// Every connection has watcher_ as its context, so Qt drops them all when it is destroyed. It is
// the last member declared and therefore the first destroyed, before the enumerator and the sink
// that the slots use; keep it last. Without a QGuiApplication nothing is connected.
void QuorvelDisplayPlugin::WatchScreens() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  QObject::connect(app, &QGuiApplication::screenAdded, &watcher_, [this](QScreen* s) {
    // The loop below reaches only the screens present at start, so a screen plugged in later must
    // be hooked up here.
    WatchScreen(s);
    CheckForDisplayChanges();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, &watcher_, [this](QScreen*) { CheckForDisplayChanges(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, &watcher_,
                   [this](QScreen*) { CheckForDisplayChanges(); });
  for (QScreen* s : QGuiApplication::screens()) WatchScreen(s);
}

void QuorvelDisplayPlugin::WatchScreen(QScreen* screen) {
  auto check = [this] { CheckForDisplayChanges(); };
  QObject::connect(screen, &QScreen::geometryChanged, &watcher_, check);
  QObject::connect(screen, &QScreen::availableGeometryChanged, &watcher_, check);
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &watcher_, check);
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, &watcher_, check);
}

void QuorvelDisplayPlugin::CheckForDisplayChanges() {
  // Without a listener the signature stays as it is; the next onListen takes a new baseline
  // anyway.
  if (!event_sink_) return;
  std::string signature = BuildDisplaySignature(enumerate_());
  // One physical change can raise several signals, such as geometry and available geometry. The
  // first check that sees the new state sends the event, and those that find the same state stop
  // here.
  if (signature == last_signature_) return;
  last_signature_ = std::move(signature);
  // The event carries no data; the listener has to ask for the displays again.
  event_sink_->success(qv::Value());
}

void QuorvelDisplayPlugin::HandleMethodCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  if (call.method == "getAllDisplays") {
    qv::ValueList displays = enumerate_();
    // The caller is about to see this list, so it becomes the baseline and a later signal for the
    // same state sends nothing. It must be built before the next line moves the list away.
    // getPrimaryDisplay leaves the baseline alone, since it shows just one display.
    last_signature_ = BuildDisplaySignature(displays);
    result->success(qv::Value(qv::ValueMap{{"displays", qv::Value(std::move(displays))}}));
  } else if (call.method == "getPrimaryDisplay") {
    for (const qv::Value& d : enumerate_()) {
      const qv::Value* primary = d.find("isPrimary");
      if (primary && primary->isBool() && primary->asBool()) {
        result->success(d);
        return;
      }
    }
    // With no display marked primary, or none at all, the answer is null.
    result->success(qv::Value());
  } else {
    result->notImplemented();
  }
}

}  // namespace quorvel_display
