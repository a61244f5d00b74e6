/*
 * Holds the settings of the local user interface: window, panels, start behaviour, playback
 * backend, MIDI, schedule selection and transcoding. Each accessor goes straight to the
 * PreferencesService, and defaults and older stored forms are resolved while reading, so reading
 * changes nothing in the store. Optional settings are cleared in one of two ways, by storing a
 * null or by removing the key, depending on the helper their setter calls. Panel visibility takes
 * both its key and its default from the panel table.
 */
#include "app/core/preferences/local_preferences.h"

namespace quorvel {

using namespace prefkeys;

namespace {
// Clearing through this helper leaves the key in place with a null Value under it. Switching a
// setter between this and setOrRemove changes what the stored settings contain after a clear.
bool setOrNull(PreferencesService& s, const char* key, const std::optional<std::string>& v) {
  return v ? s.setString(key, *v) : s.setRaw(key, qv::Value());
}
// Clearing through this helper takes the key itself away, so no null is left behind.
bool setOrRemove(PreferencesService& s, const char* key, const std::optional<std::string>& v) {
  return v ? s.setString(key, *v) : s.remove(key);
}
}  // namespace

// These words are what setAutoGoLiveMode() stores and autoGoLiveMode() compares with, so a change
// here needs the same change there.
const char* autoGoLiveModeName(AutoGoLiveMode m) {
  switch (m) {
    case AutoGoLiveMode::fullscreen: return "fullscreen";
    case AutoGoLiveMode::controller: return "controller";
    // Leaves the switch to share the final return with values outside the enumeration.
    case AutoGoLiveMode::off: break;
  }
  return "off";
}

std::optional<double> LocalPreferences::windowX() const { return s_.getDouble(kWindowX); }
std::optional<double> LocalPreferences::windowY() const { return s_.getDouble(kWindowY); }
std::optional<double> LocalPreferences::windowWidth() const { return s_.getDouble(kWindowWidth); }
std::optional<double> LocalPreferences::windowHeight() const { return s_.getDouble(kWindowHeight); }

// Stores the four bounds in one batch and returns true only if each write succeeded. When the
// preferences are not open it returns false before any batch is started.
bool LocalPreferences::saveWindowBounds(double x, double y, double width, double height) {
  if (!s_.isOpen()) return false;
  bool ok = true;
  {
    auto b = s_.batch();
    // The call comes before && ok so that a failed x does not keep y, width and height from being
    // written.
    ok = s_.setDouble(kWindowX, x) && ok;
    ok = s_.setDouble(kWindowY, y) && ok;
    ok = s_.setDouble(kWindowWidth, width) && ok;
    ok = s_.setDouble(kWindowHeight, height) && ok;
  }
  return ok;
}

bool LocalPreferences::windowMaximized() const { return s_.getBool(kWindowMaximized, false); }
bool LocalPreferences::setWindowMaximized(bool v) { return s_.setBool(kWindowMaximized, v); }
bool LocalPreferences::showGlobalCanvasPreview() const { return s_.getBool(kShowGlobalCanvasPreview, true); }
bool LocalPreferences::setShowGlobalCanvasPreview(bool v) { return s_.setBool(kShowGlobalCanvasPreview, v); }
// The key and the default come from the same table entry, so the named panel accessors below need
// no defaults of their own and agree with this one.
bool LocalPreferences::panelVisible(Panel panel) const {
  const PanelEntry& e = panelEntry(panel);
  return s_.getBool(e.preferenceKey, e.shownByDefault);
}
bool LocalPreferences::setPanelVisible(Panel panel, bool v) { return s_.setBool(panelEntry(panel).preferenceKey, v); }
bool LocalPreferences::schedulePanelVisible() const { return panelVisible(Panel::schedule); }
bool LocalPreferences::setSchedulePanelVisible(bool v) { return setPanelVisible(Panel::schedule, v); }
bool LocalPreferences::logPanelVisible() const { return panelVisible(Panel::syncLog); }
bool LocalPreferences::setLogPanelVisible(bool v) { return setPanelVisible(Panel::syncLog, v); }
bool LocalPreferences::transcodePanelVisible() const { return panelVisible(Panel::transcode); }
bool LocalPreferences::setTranscodePanelVisible(bool v) { return setPanelVisible(Panel::transcode, v); }
bool LocalPreferences::hasSeenWelcome() const { return s_.getBool(kHasSeenWelcome, false); }
// Takes no argument because the flag is only ever set here; this class offers no way to clear it.
bool LocalPreferences::setHasSeenWelcome() { return s_.setBool(kHasSeenWelcome, true); }

std::optional<std::string> LocalPreferences::lastRunVersion() const { return s_.getString(kLastRunVersion); }
bool LocalPreferences::setLastRunVersion(const std::optional<std::string>& v) {
  return setOrNull(s_, kLastRunVersion, v);
}
std::optional<std::string> LocalPreferences::locale() const { return s_.getString(kLocale); }
bool LocalPreferences::setLocale(const std::optional<std::string>& v) { return setOrRemove(s_, kLocale, v); }

bool LocalPreferences::launchAtLogin() const { return s_.getBool(kLaunchAtLogin, false); }
bool LocalPreferences::setLaunchAtLogin(bool v) { return s_.setBool(kLaunchAtLogin, v); }

// Reads the raw value because the key may hold either a string or a bool, which one typed getter
// would not cover. "controller" gives controller, a stored true gives fullscreen, and a stored
// false gives off.
AutoGoLiveMode LocalPreferences::autoGoLiveMode() const {
  auto raw = s_.getRaw(kAutoGoLive);
  if (!raw) return AutoGoLiveMode::off;
  if (raw->isString()) {
    if (raw->asString() == "fullscreen") return AutoGoLiveMode::fullscreen;
    if (raw->asString() == "controller") return AutoGoLiveMode::controller;
    // Takes in "off" itself as well as any word not known here.
    return AutoGoLiveMode::off;
  }
  // Older versions stored a plain on/off switch, which meant fullscreen.
  if (raw->isBool() && raw->asBool()) return AutoGoLiveMode::fullscreen;
  // Reached by false and by values that are neither string nor bool.
  return AutoGoLiveMode::off;
}
// Writes the word form, so saving a mode replaces an old on/off value under the same key.
bool LocalPreferences::setAutoGoLiveMode(AutoGoLiveMode m) { return s_.setString(kAutoGoLive, autoGoLiveModeName(m)); }

// Folds two stored names into "seamless" for the caller and leaves the store as it is. Any other
// word is returned unchanged, so callers must cope with unknown modes.
std::string LocalPreferences::loopingMode() const {
  auto v = s_.getString(kLoopingMode);
  if (!v) return "seamless";
  if (*v == "seamlessNoAudio" || *v == "seamlessWithAudio") return "seamless";
  return *v;
}
bool LocalPreferences::setLoopingMode(const std::string& v) { return s_.setString(kLoopingMode, v); }

// Only the exact word "native" selects the native backend; an absent or unknown value falls to
// mediaLibrary. This differs from videoPlayerBackendString(), which hands an unknown word back:
// for a stored "abc" this gives mediaLibrary and that gives "abc".
VideoPlayerBackendType LocalPreferences::videoPlayerBackend() const {
  auto v = s_.getString(kVideoPlayerBackend);
  return (v && *v == "native") ? VideoPlayerBackendType::native : VideoPlayerBackendType::mediaLibrary;
}
std::string LocalPreferences::videoPlayerBackendString() const {
  auto v = s_.getString(kVideoPlayerBackend);
  // A stored "d3d11" is treated like an absent value and reported as the media library backend.
  if (!v || *v == "d3d11") return kMediaLibraryBackendValue;
  return *v;
}
// Derived from the backend choice and not stored, so it is also true when no backend has been
// saved.
bool LocalPreferences::useFFmpeg() const { return videoPlayerBackend() == VideoPlayerBackendType::mediaLibrary; }
std::string LocalPreferences::videoDecoder() const { return s_.getString(kVideoDecoder).value_or("auto"); }
bool LocalPreferences::verboseLogging() const { return s_.getBool(kVerboseLogging, false); }

bool LocalPreferences::midiEnabled() const { return s_.getBool(kMidiEnabled, false); }
bool LocalPreferences::setMidiEnabled(bool v) { return s_.setBool(kMidiEnabled, v); }
std::optional<std::string> LocalPreferences::midiDeviceId() const { return s_.getString(kMidiDeviceId); }
// The id and the name of the device are separate keys written by separate calls; clearing one
// leaves the other in place.
bool LocalPreferences::setMidiDeviceId(const std::optional<std::string>& v) {
  return setOrRemove(s_, kMidiDeviceId, v);
}
std::optional<std::string> LocalPreferences::midiDeviceName() const { return s_.getString(kMidiDeviceName); }
bool LocalPreferences::setMidiDeviceName(const std::optional<std::string>& v) {
  return setOrRemove(s_, kMidiDeviceName, v);
}
bool LocalPreferences::midiLedFeedback() const { return s_.getBool(kMidiLedFeedback, true); }
bool LocalPreferences::setMidiLedFeedback(bool v) { return s_.setBool(kMidiLedFeedback, v); }

std::optional<std::string> LocalPreferences::selectedScheduleDayType() const {
  return s_.getString(kSelectedScheduleDayType);
}
// Clearing the selection stores a null, as it does for the two scene selections below. The three
// are independent: changing the day type here does not reset a selected scene.
bool LocalPreferences::setSelectedScheduleDayType(const std::optional<std::string>& v) {
  return setOrNull(s_, kSelectedScheduleDayType, v);
}
std::optional<std::string> LocalPreferences::selectedScheduleSceneId() const {
  return s_.getString(kSelectedScheduleSceneId);
}
bool LocalPreferences::setSelectedScheduleSceneId(const std::optional<std::string>& v) {
  return setOrNull(s_, kSelectedScheduleSceneId, v);
}
std::optional<std::string> LocalPreferences::selectedIntervalSceneId() const {
  return s_.getString(kSelectedIntervalSceneId);
}
bool LocalPreferences::setSelectedIntervalSceneId(const std::optional<std::string>& v) {
  return setOrNull(s_, kSelectedIntervalSceneId, v);
}

std::optional<std::string> LocalPreferences::transcodePresetName() const { return s_.getString(kTranscodePresetName); }
bool LocalPreferences::setTranscodePresetName(const std::optional<std::string>& v) {
  return setOrNull(s_, kTranscodePresetName, v);
}
std::optional<std::string> LocalPreferences::transcodeOutputFolder() const {
  return s_.getString(kTranscodeOutputFolder);
}
// Clearing the folder removes its key, unlike the preset name above, which is set to null.
bool LocalPreferences::setTranscodeOutputFolder(const std::optional<std::string>& v) {
  return setOrRemove(s_, kTranscodeOutputFolder, v);
}
std::optional<std::string> LocalPreferences::transcodeJobQueue() const { return s_.getString(kTranscodeJobQueue); }
// The queue is kept as one string that is neither parsed nor checked here; passing nullopt removes
// it.
bool LocalPreferences::setTranscodeJobQueue(const std::optional<std::string>& v) {
  return setOrRemove(s_, kTranscodeJobQueue, v);
}
std::optional<std::string> LocalPreferences::bugReportEmail() const { return s_.getString(kBugReportEmail); }
bool LocalPreferences::setBugReportEmail(const std::optional<std::string>& v) {
  return setOrNull(s_, kBugReportEmail, v);
}

}  // namespace quorvel
