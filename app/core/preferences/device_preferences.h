// Settings of this machine's displays: display mode, canvas extension, audio, network sync role
// and the last server. A thin view over PreferencesService, made anew on each use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/core/preferences/preferences_service.h"

namespace quorvel {

// The four stored canvas margins (physical pixels).
struct CanvasExtensionMargins {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  bool operator==(const CanvasExtensionMargins&) const = default;
};

class DevicePreferences {
 public:
  explicit DevicePreferences(PreferencesService& s) : s_(s) {}

  int64_t displayModeIndex() const;  // 0 independent, 1 mirrored, 2 spanned
  bool setDisplayModeIndex(int64_t index);

  // Each margin 0 when absent.
  CanvasExtensionMargins canvasExtensionMargins() const;
  // The same as any type with four int fields left, top, right, bottom (GlobalCanvasExtension):
  // `device.canvasExtension<GlobalCanvasExtension>()`.
  template <typename Ext = CanvasExtensionMargins>
  Ext canvasExtension() const {
    const auto m = canvasExtensionMargins();
    Ext e{};
    e.left = static_cast<decltype(e.left)>(m.left);
    e.top = static_cast<decltype(e.top)>(m.top);
    e.right = static_cast<decltype(e.right)>(m.right);
    e.bottom = static_cast<decltype(e.bottom)>(m.bottom);
    return e;
  }
  // Writes left, top, right, bottom (one file write). Takes any type with those four fields.
  template <typename Ext>
  bool setCanvasExtension(const Ext& e) {
    return setCanvasExtensionMargins(CanvasExtensionMargins{static_cast<int64_t>(e.left), static_cast<int64_t>(e.top),
                                                            static_cast<int64_t>(e.right),
                                                            static_cast<int64_t>(e.bottom)});
  }
  bool setCanvasExtensionMargins(const CanvasExtensionMargins& m);

  bool audioEnabledGlobal() const;
  bool setAudioEnabledGlobal(bool v);
  // Keyed by the display's index as decimal text; true exactly where the stored value is true.
  std::map<std::string, bool> audioEnabledPerDisplay() const;
  bool setAudioEnabledForDisplay(int displayIndex, bool enabled);

  std::string networkSyncMode() const;  // "none", "server" or "client"; "none" when absent
  bool setNetworkSyncMode(const std::string& mode);

  std::optional<std::string> lastServerUuid() const;
  std::optional<std::string> lastServerName() const;
  std::optional<std::string> lastServerIp() const;
  // Writes uuid, name, ip (one file write).
  bool setLastServerInfo(const std::string& uuid, const std::string& name, const std::string& ip);
  bool hasLastServerInfo() const;

 private:
  PreferencesService& s_;
};

}  // namespace quorvel
