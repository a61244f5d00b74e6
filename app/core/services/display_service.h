// The main program's list of output displays: asked of the host's display plug-in, named,
// sorted by position, refreshed on every change event, and replaceable by a demo grid.
#pragma once

#include <QtCore/QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/services/display_info.h"
#include "engine/broadcast.h"
#include "engine/method_channel.h"

namespace quorvel {

inline constexpr const char* kDisplayChannel = "com.quorvel.quorvel_display";
inline constexpr const char* kDisplayEventChannel = "com.quorvel.quorvel_display/events";

// Client of the display plug-in's two channels.
class QuorvelDisplayService {
 public:
  explicit QuorvelDisplayService(qv::BinaryMessenger& messenger);
  // Any failure gives an empty list and one console line.
  QCoro::Task<std::vector<DisplayDescriptor>> getAllDisplays();
  // One item per change event of the plug-in.
  qv::Broadcast<int>& displaysChanged();

  // Reads one reply; throws std::runtime_error on a malformed entry.
  static std::vector<DisplayDescriptor> parseReply(const qv::Value& reply);

 private:
  qv::BinaryMessenger& messenger_;
  qv::MethodChannel channel_;
  std::unique_ptr<qv::EventChannel> events_;
  qv::Broadcast<int> changed_;
};

class DisplayService {
 public:
  explicit DisplayService(qv::BinaryMessenger& messenger);
  // The process's service, over the current engine's channels.
  static DisplayService& instance();

  QCoro::Task<void> initialize();
  QCoro::Task<void> refresh();

  std::vector<DisplayInfo> displays() const { return displays_; }
  bool isDemoMode() const { return isDemoMode_; }

  using Listener = std::function<void()>;
  // Listeners are called in registration order after every change of the list.
  int addListener(Listener l);
  void removeListener(int id);

  // The union of all display bounds (the zero rectangle without displays).
  DisplayRect totalBounds() const;
  DisplayRect getGlobalBounds(const GlobalCanvasExtension& ext) const;
  // The display's part of the global bounds as fractions (left, top, right, bottom).
  DisplayRect getCropRectForDisplay(const DisplayInfo& display, const GlobalCanvasExtension& ext) const;

  void enterDemoMode(DemoDisplayConfig config);
  void exitDemoMode();
  // Told when demo mode switches, so display-specific preferences move to their demo namespace.
  void setDemoModeSink(std::function<void(bool)> sink) { demoSink_ = std::move(sink); }

  // The naming rule for a reported display name at its reply index.
  static std::string displayName(const std::string& reported, int index);
  static std::vector<DisplayInfo> demoGrid(DemoDisplayConfig config);

 private:
  void notify();

  QuorvelDisplayService client_;
  std::vector<DisplayInfo> displays_;
  std::vector<DisplayInfo> savedDisplays_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListener_ = 0;
  qv::Subscription changeSubscription_;
  int64_t refreshGeneration_ = 0;
  bool isDemoMode_ = false;
  std::function<void(bool)> demoSink_;
};

}  // namespace quorvel
