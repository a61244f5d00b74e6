/*
 * Keeps the sorted list of displays and derives the canvas geometry from it. initialize loads the
 * list and then subscribes to change events, each of which runs refresh; refresh asks
 * QuorvelDisplayService, names and sorts the reply and notifies the listeners. Demo mode replaces
 * the list with a grid and holds refreshes off until it ends, when the saved list returns. The
 * geometry methods build on totalBounds, so they follow whichever list is current.
 */
#include "app/core/services/display_service.h"

#include <QtCore/QRegularExpression>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace quorvel {
namespace {

double number(const qv::Value& map, const char* key) {
  const qv::Value* v = map.find(key);
  if (!v) throw std::runtime_error(std::string("missing '") + key + "'");
  auto d = v->toDouble();
  if (!d) throw std::runtime_error(std::string("'") + key + "' is not a number");
  return *d;
}

DisplayRect rect(const qv::Value& entry, const char* key) {
  const qv::Value* r = entry.find(key);
  if (!r || !r->isMap()) throw std::runtime_error(std::string("missing or mistyped '") + key + "'");
  return {number(*r, "left"), number(*r, "top"), number(*r, "right"), number(*r, "bottom")};
}

}  // namespace

QuorvelDisplayService::QuorvelDisplayService(qv::BinaryMessenger& messenger)
    : messenger_(messenger), channel_(messenger, kDisplayChannel) {}

// A reply without a "displays" list gives an empty result, but one malformed entry throws and
// loses the entries read before it. id, name and isPrimary keep their defaults when missing or
// mistyped; the rectangles, scaleFactor and dpi are required.
std::vector<DisplayDescriptor> QuorvelDisplayService::parseReply(const qv::Value& reply) {
  std::vector<DisplayDescriptor> out;
  const qv::Value* list = reply.find("displays");
  if (!list || !list->isList()) return out;
  for (const auto& e : list->asList()) {
    if (!e.isMap()) throw std::runtime_error("display entry is not a map");
    DisplayDescriptor d;
    if (const auto* v = e.find("id"); v && v->isString()) d.id = v->asString();
    if (const auto* v = e.find("name"); v && v->isString()) d.name = v->asString();
    if (const auto* v = e.find("isPrimary"); v && v->isBool()) d.isPrimary = v->asBool();
    d.bounds = rect(e, "bounds");
    d.workArea = rect(e, "workArea");
    d.scaleFactor = number(e, "scaleFactor");
    const qv::Value* dpi = e.find("dpi");
    if (!dpi || !dpi->isInt()) throw std::runtime_error("missing or mistyped 'dpi'");
    d.dpi = static_cast<int>(*dpi->toInt64());
    out.push_back(std::move(d));
  }
  return out;
}

QCoro::Task<std::vector<DisplayDescriptor>> QuorvelDisplayService::getAllDisplays() {
  qv::MethodResponse r = co_await channel_.call("getAllDisplays");
  try {
    // Both failure replies become exceptions, so they share the catch below with parse errors.
    if (r.kind == qv::MethodResponse::Kind::Error) throw std::runtime_error(r.error.code + ": " + r.error.message);
    if (r.kind == qv::MethodResponse::Kind::NotImplemented) throw std::runtime_error("not implemented");
    co_return parseReply(r.value);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("QuorvelDisplayService.getAllDisplays: ") + e.what());
  }
  co_return std::vector<DisplayDescriptor>();
}

qv::Broadcast<int>& QuorvelDisplayService::displaysChanged() {
  // The event channel is opened on the first call, and later callers share changed_. The 0 it
  // sends carries no information; subscribers ask for the list anew.
  if (!events_) {
    events_ = std::make_unique<qv::EventChannel>(messenger_, kDisplayEventChannel);
    events_->listen([this](const qv::Value&) { changed_.add(0); });
  }
  return changed_;
}

DisplayService::DisplayService(qv::BinaryMessenger& messenger) : client_(messenger) {}

DisplayService& DisplayService::instance() {
  // Built on the first call, when an engine must already be current because the pointer is
  // dereferenced. It is never deleted, so no destructor runs at exit.
  static DisplayService* s = new DisplayService(qv::Engine::current()->appMessenger());
  return *s;
}

QCoro::Task<void> DisplayService::initialize() {
  // Dropping the old subscription first keeps events from starting refreshes while a repeated
  // initialize loads the list.
  changeSubscription_.cancel();
  co_await refresh();
  changeSubscription_ = client_.displaysChanged().subscribe([this](const int&) { refresh(); });
}

QCoro::Task<void> DisplayService::refresh() {
  if (isDemoMode_) co_return;
  // Each call takes a number, and only the newest may store its answer: if calls 1 and 2 overlap,
  // the answer to 1 is dropped even when it arrives last. Demo mode is tested again after the wait
  // because it may have begun meanwhile.
  const int64_t generation = ++refreshGeneration_;
  auto descriptors = co_await client_.getAllDisplays();
  if (generation != refreshGeneration_ || isDemoMode_) co_return;
  std::vector<DisplayInfo> list;
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const auto& d = descriptors[i];
    // Names use the index in the reply, before sorting, so "Display 2" can end up first in the
    // list.
    list.push_back({d.id, displayName(d.name, static_cast<int>(i)), d.bounds, d.scaleFactor, d.dpi, d.isPrimary});
  }
  std::stable_sort(list.begin(), list.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    // Edges are compared in whole pixels: lefts of 0 and 0.4 tie, and the top decides. Full ties
    // keep the reply's order.
    const auto al = static_cast<int64_t>(a.bounds.left), bl = static_cast<int64_t>(b.bounds.left);
    if (al != bl) return al < bl;
    return static_cast<int64_t>(a.bounds.top) < static_cast<int64_t>(b.bounds.top);
  });
  displays_ = std::move(list);
  notify();
}

std::string DisplayService::displayName(const std::string& reported, int index) {
  // Names that start with two backslashes or contain a backslash and a dot are device paths, so
  // the position replaces them: index 0 gives "Display 1".
  if (reported.empty() || reported.rfind("\\\\", 0) == 0 || reported.find("\\.") != std::string::npos)
    return "Display " + std::to_string(index + 1);
  static const QRegularExpression re("^DISPLAY(\\d+)$", QRegularExpression::CaseInsensitiveOption);
  auto m = re.match(QString::fromStdString(reported));
  // The captured number is raised by one: "DISPLAY0" becomes "Display 1".
  if (m.hasMatch()) return "Display " + std::to_string(m.captured(1).toLongLong() + 1);
  return reported;
}

int DisplayService::addListener(Listener l) {
  listeners_.emplace_back(nextListener_, std::move(l));
  return nextListener_++;
}

void DisplayService::removeListener(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& e) { return e.first == id; }),
                   listeners_.end());
}

void DisplayService::notify() {
  // Works on a copy, so a listener may add or remove listeners without upsetting the loop. One
  // removed during the round is still called in it.
  auto copy = listeners_;
  for (auto& [id, l] : copy)
    if (l) l();
}

DisplayRect DisplayService::totalBounds() const {
  if (displays_.empty()) return {};
  // Starts inside out, so the first real edge replaces each infinity. NaN edges are skipped, and
  // an edge that got no finite value ends as 0.
  DisplayRect u{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& d : displays_) {
    if (!std::isnan(d.bounds.left)) u.left = std::min(u.left, d.bounds.left);
    if (!std::isnan(d.bounds.top)) u.top = std::min(u.top, d.bounds.top);
    if (!std::isnan(d.bounds.right)) u.right = std::max(u.right, d.bounds.right);
    if (!std::isnan(d.bounds.bottom)) u.bottom = std::max(u.bottom, d.bounds.bottom);
  }
  for (double* e : {&u.left, &u.top, &u.right, &u.bottom})
    if (std::isinf(*e)) *e = 0;
  return u;
}

DisplayRect DisplayService::getGlobalBounds(const GlobalCanvasExtension& ext) const {
  DisplayRect t = totalBounds();
  return {t.left - ext.left, t.top - ext.top, t.right + ext.right, t.bottom + ext.bottom};
}

DisplayRect DisplayService::getCropRectForDisplay(const DisplayInfo& d, const GlobalCanvasExtension& ext) const {
  DisplayRect g = getGlobalBounds(ext);
  // A canvas without area has no fractions to give; the full crop avoids dividing by zero.
  if (g.width() <= 0 || g.height() <= 0) return {0, 0, 1, 1};
  // With two 1920-wide displays of equal height side by side and no extension, the right one gets
  // left 1920 / 3840 = 0.5 and right 1.
  const double left = (d.bounds.left - g.left) / g.width();
  const double top = (d.bounds.top - g.top) / g.height();
  return {left, top, left + d.bounds.width() / g.width(), top + d.bounds.height() / g.height()};
}

std::vector<DisplayInfo> DisplayService::demoGrid(DemoDisplayConfig config) {
  std::vector<DisplayInfo> grid;
  for (int r = 0; r < config.rows; ++r) {
    for (int c = 0; c < config.columns; ++c) {
      // Counts row by row: with 3 columns, row 1 and column 2 give n = 5, so "demo_5" is named
      // "Display 6" and starts at 3840, 1080.
      const int n = config.columns * r + c;
      const double left = c * 1920.0, top = r * 1080.0;
      grid.push_back({"demo_" + std::to_string(n),
                      "Display " + std::to_string(n + 1),
                      {left, top, left + 1920, top + 1080},
                      1.0,
                      96,
                      n == 0});
    }
  }
  return grid;
}

void DisplayService::enterDemoMode(DemoDisplayConfig config) {
  // Entering twice would save the demo grid over the real list.
  if (isDemoMode_) return;
  isDemoMode_ = true;
  // The sink runs before the listeners, so preferences have switched by the time listeners read
  // them.
  if (demoSink_) demoSink_(true);
  savedDisplays_ = displays_;
  displays_ = demoGrid(config);
  notify();
}

void DisplayService::exitDemoMode() {
  if (!isDemoMode_) return;
  // Cleared before the sink and the listeners run, so a refresh they start is not turned away.
  isDemoMode_ = false;
  if (demoSink_) demoSink_(false);
  displays_ = std::move(savedDisplays_);
  savedDisplays_.clear();
  notify();
}

}  // namespace quorvel
