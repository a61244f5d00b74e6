// Settings of this installation: window, panels, language, MIDI, transcoding, video backend,
// logging, auto Go Live. A thin view over PreferencesService, made anew on each use.
#pragma once

#include <optional>
#include <string>

#include "app/core/models/panel_set.h"
#include "app/core/preferences/preferences_service.h"

namespace quorvel {

enum class AutoGoLiveMode { off, fullscreen, controller };
enum class VideoPlayerBackendType { mediaLibrary, native };

const char* autoGoLiveModeName(AutoGoLiveMode m);
// The stored text that names the media-library (libmpv) backend in video_player_backend.
inline constexpr const char* kMediaLibraryBackendValue = "mpv";

class LocalPreferences {
 public:
  explicit LocalPreferences(PreferencesService& s) : s_(s) {}

  std::optional<double> windowX() const;
  std::optional<double> windowY() const;
  std::optional<double> windowWidth() const;
  std::optional<double> windowHeight() const;
  // Writes x, y, width, height (one file write).
  bool saveWindowBounds(double x, double y, double width, double height);
  bool windowMaximized() const;
  bool setWindowMaximized(bool v);

  bool showGlobalCanvasPreview() const;
  bool setShowGlobalCanvasPreview(bool v);
  // A side panel's stored visibility (its key and default are the panel table's).
  bool panelVisible(Panel panel) const;
  bool setPanelVisible(Panel panel, bool v);
  bool schedulePanelVisible() const;
  bool setSchedulePanelVisible(bool v);
  bool logPanelVisible() const;
  bool setLogPanelVisible(bool v);
  bool transcodePanelVisible() const;
  bool setTranscodePanelVisible(bool v);

  bool hasSeenWelcome() const;
  bool setHasSeenWelcome();  // stores true

  std::optional<std::string> lastRunVersion() const;
  bool setLastRunVersion(const std::optional<std::string>& v);

  std::optional<std::string> locale() const;
  bool setLocale(const std::optional<std::string>& v);  // none removes the key

  bool launchAtLogin() const;
  bool setLaunchAtLogin(bool v);

  // "fullscreen"/"controller" (and the older boolean true → fullscreen); anything else off.
  AutoGoLiveMode autoGoLiveMode() const;
  bool setAutoGoLiveMode(AutoGoLiveMode m);

  // "seamless" when absent; the older "seamlessNoAudio"/"seamlessWithAudio" read as "seamless".
  std::string loopingMode() const;
  bool setLoopingMode(const std::string& v);

  VideoPlayerBackendType videoPlayerBackend() const;
  std::string videoPlayerBackendString() const;
  bool useFFmpeg() const;            // the media-library backend is chosen
  std::string videoDecoder() const;  // "auto" when absent
  bool verboseLogging() const;

  bool midiEnabled() const;
  bool setMidiEnabled(bool v);
  std::optional<std::string> midiDeviceId() const;
  bool setMidiDeviceId(const std::optional<std::string>& v);  // none removes the key
  std::optional<std::string> midiDeviceName() const;
  bool setMidiDeviceName(const std::optional<std::string>& v);  // none removes the key
  bool midiLedFeedback() const;
  bool setMidiLedFeedback(bool v);

  // Demo-namespace keys (see PreferencesService). none stores the empty value.
  std::optional<std::string> selectedScheduleDayType() const;
  bool setSelectedScheduleDayType(const std::optional<std::string>& v);
  std::optional<std::string> selectedScheduleSceneId() const;
  bool setSelectedScheduleSceneId(const std::optional<std::string>& v);
  std::optional<std::string> selectedIntervalSceneId() const;
  bool setSelectedIntervalSceneId(const std::optional<std::string>& v);

  std::optional<std::string> transcodePresetName() const;
  bool setTranscodePresetName(const std::optional<std::string>& v);
  std::optional<std::string> transcodeOutputFolder() const;
  bool setTranscodeOutputFolder(const std::optional<std::string>& v);  // none removes the key
  std::optional<std::string> transcodeJobQueue() const;
  bool setTranscodeJobQueue(const std::optional<std::string>& v);  // none removes the key

  std::optional<std::string> bugReportEmail() const;
  bool setBugReportEmail(const std::optional<std::string>& v);

 private:
  PreferencesService& s_;
};

}  // namespace quorvel
