/*
 * Maps the display, audio, network role and last server settings of this machine to preference
 * keys. Nothing is cached here: each getter asks the service again and supplies the default
 * itself. Settings made of several keys are written inside one batch, while the audio switches of
 * the displays share a single key and are rewritten together.
 */
#include "app/core/preferences/device_preferences.h"

namespace quorvel {

using namespace prefkeys;

int64_t DevicePreferences::displayModeIndex() const { return s_.getInt(kDisplayMode).value_or(0); }
bool DevicePreferences::setDisplayModeIndex(int64_t index) { return s_.setInt(kDisplayMode, index); }

CanvasExtensionMargins DevicePreferences::canvasExtensionMargins() const {
  // Each margin falls back separately: with only left stored, as 120, the result is 120, 0, 0, 0.
  return CanvasExtensionMargins{s_.getInt(kCanvasExtensionLeft).value_or(0), s_.getInt(kCanvasExtensionTop).value_or(0),
                                s_.getInt(kCanvasExtensionRight).value_or(0),
                                s_.getInt(kCanvasExtensionBottom).value_or(0)};
}

bool DevicePreferences::setCanvasExtensionMargins(const CanvasExtensionMargins& m) {
  if (!s_.isOpen()) return false;
  bool ok = true;
  {
    // The inner block ends the life of the batch object before ok is returned.
    auto b = s_.batch();
    // The setter stands left of && so that it runs even after an earlier failure. Written as ok &&
    // set..., a failed left would skip the other three margins.
    ok = s_.setInt(kCanvasExtensionLeft, m.left) && ok;
    ok = s_.setInt(kCanvasExtensionTop, m.top) && ok;
    ok = s_.setInt(kCanvasExtensionRight, m.right) && ok;
    ok = s_.setInt(kCanvasExtensionBottom, m.bottom) && ok;
  }
  return ok;
}

bool DevicePreferences::audioEnabledGlobal() const { return s_.getBool(kAudioEnabledGlobal, false); }
bool DevicePreferences::setAudioEnabledGlobal(bool v) { return s_.setBool(kAudioEnabledGlobal, v); }

std::map<std::string, bool> DevicePreferences::audioEnabledPerDisplay() const {
  std::map<std::string, bool> out;
  auto raw = s_.getRaw(kAudioEnabledPerDisplay);
  if (!raw || !raw->isMap()) return out;
  // A value that is not a bool, such as 1 or "true", keeps its key and reads as false.
  for (const auto& [k, v] : raw->asMap()) out[k] = v.isBool() && v.asBool();
  return out;
}

// Reads the whole map, changes one entry and stores the map again, since a raw write replaces
// everything under the key. With {"0": true} stored, a call with 1 and false stores {"0": true,
// "1": false}.
bool DevicePreferences::setAudioEnabledForDisplay(int displayIndex, bool enabled) {
  auto current = audioEnabledPerDisplay();
  current[std::to_string(displayIndex)] = enabled;
  qv::ValueMap m;
  for (const auto& [k, v] : current) m.emplace(k, qv::Value(v));
  return s_.setRaw(kAudioEnabledPerDisplay, qv::Value(std::move(m)));
}

std::string DevicePreferences::networkSyncMode() const { return s_.getString(kNetworkSyncMode).value_or("none"); }
bool DevicePreferences::setNetworkSyncMode(const std::string& mode) { return s_.setString(kNetworkSyncMode, mode); }

std::optional<std::string> DevicePreferences::lastServerUuid() const { return s_.getString(kLastServerUuid); }
std::optional<std::string> DevicePreferences::lastServerName() const { return s_.getString(kLastServerName); }
std::optional<std::string> DevicePreferences::lastServerIp() const { return s_.getString(kLastServerIp); }

bool DevicePreferences::setLastServerInfo(const std::string& uuid, const std::string& name, const std::string& ip) {
  if (!s_.isOpen()) return false;
  bool ok = true;
  {
    auto b = s_.batch();
    // As with the margins, each write is attempted whatever the one before it returned.
    ok = s_.setString(kLastServerUuid, uuid) && ok;
    ok = s_.setString(kLastServerName, name) && ok;
    ok = s_.setString(kLastServerIp, ip) && ok;
  }
  return ok;
}

bool DevicePreferences::hasLastServerInfo() const {
  // Read as the typed readers do: a value of the wrong kind is no server.
  return lastServerUuid() && lastServerName() && lastServerIp();
}

}  // namespace quorvel
