// The whole show as one file: export of the combined schedule, this machine's display settings
// and the facts needed to find every local media file again; import with version checks,
// migration of older formats and file resolution.
//
// File: the 8 bytes "QUORVEL\0", then the configuration document as UTF-8 JSON indented by two
// spaces (members in fixed order, no byte-order mark, no trailing newline).
#pragma once

#include <QtCore/QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/import_result.h"
#include "app/core/services/file_identity_interfaces.h"

namespace quorvel {

// This machine's display settings as the configuration file carries them.
struct DeviceDisplaySettings {
  int displayMode = 0;  // DisplayMode index
  GlobalCanvasExtension canvasExtension;
  bool audioEnabledGlobal = true;
  std::map<int, bool> audioEnabledPerDisplay;
};

// What an import writes back: only the parts present in the file.
struct DeviceDisplaySettingsUpdate {
  std::optional<int> displayMode;
  std::optional<GlobalCanvasExtension> canvasExtension;
  std::optional<bool> audioEnabledGlobal;
  // Merged into the stored map: displays not named here keep their switch.
  std::map<int, bool> audioEnabledPerDisplay;
};

// Everything the configuration service needs of other parts of the program: the schedule service,
// the display service, the device preferences, the save dialog and the application version.
class ConfigurationEnvironment {
 public:
  virtual ~ConfigurationEnvironment() = default;
  virtual CombinedSchedule currentSchedule() const = 0;
  // Stores the schedule and publishes the schedule-changed event.
  virtual QCoro::Task<void> updateCombinedSchedule(CombinedSchedule schedule) = 0;
  // Of the primary display; none when there is no primary display.
  virtual std::optional<double> primaryScaleFactor() const = 0;
  virtual std::optional<int> primaryDpi() const = 0;
  virtual int displayCount() const = 0;
  virtual DeviceDisplaySettings readDeviceSettings() const = 0;
  // May throw; the import reports it and still succeeds.
  virtual QCoro::Task<void> writeDeviceSettings(DeviceDisplaySettingsUpdate update) = 0;
  // The native save dialog (title, suggested name, extension); none when cancelled.
  virtual QCoro::Task<std::optional<QString>> chooseExportPath(QString title, QString suggestedName,
                                                               QString extension) = 0;
  // Throws when the version cannot be read.
  virtual std::string applicationVersion() const = 0;
};

class PreferencesService;
// The device settings as the preferences store holds them (display_mode, the canvas_extension_
// keys, audio_enabled_global, audio_enabled_per_display; demo twins while demo mode is on).
DeviceDisplaySettings readDeviceDisplaySettings(PreferencesService& prefs);
// Writes what the update carries into the store; throws std::runtime_error when the store does
// not take it (not open). The write to disk follows asynchronously (PreferencesService::written).
void writeDeviceDisplaySettings(PreferencesService& prefs, const DeviceDisplaySettingsUpdate& update);

// A local media file described for the importing machine.
struct ExportedMediaItem {
  MediaItem item;
  std::string absolutePath;
  std::optional<std::string> relativePath;  // from the configuration file's folder, "/"-separated
  std::string filename;
  std::optional<int64_t> fileSize;
  std::optional<std::string> fileHash;

  static ExportedMediaItem fromMediaItem(const MediaItem& item, const QString& configPath,
                                         std::optional<std::string> hash, std::optional<int64_t> size);
  Json toJson() const;
};

class ConfigurationExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigurationService {
 public:
  static constexpr int kFormatVersion = 2;
  static constexpr const char kMagic[8] = {'Q', 'U', 'O', 'R', 'V', 'E', 'L', '\0'};
  // This program's platform word, written into the export environment.
  static constexpr const char* kPlatform = "linux";
  // The largest file an import reads: far above any show (ten thousand scenes take a few MB),
  // far below what would exhaust memory while parsing.
  static constexpr int64_t kMaxFileBytes = int64_t{128} * 1024 * 1024;

  using Progress = std::function<void(double fraction, const QString& text)>;

  ConfigurationService(ConfigurationEnvironment& env, FileIdentityServices& files);

  // The path written, or none when the operator cancelled the dialog. The file is written under
  // a temporary name beside the target and renamed, so a failed export leaves an earlier file
  // intact; a failure throws ConfigurationExportError.
  // The save dialog is titled `title` ("Export Configuration" unless the caller has it in the
  // operator's language).
  QCoro::Task<std::optional<QString>> exportConfiguration(Progress onProgress = {},
                                                          QString title = QStringLiteral("Export Configuration"));
  // Writes to a known path (the dialog-free part of the export).
  QCoro::Task<QString> exportConfigurationToPath(QString path, Progress onProgress = {});

  // Never throws: every failure becomes a failure result.
  QCoro::Task<ImportResult> importConfigurationFromPath(QString path, bool forceImport = false,
                                                        Progress onProgress = {});
  QCoro::Task<void> applyResolvedPaths(std::map<std::string, std::string> oldToNew);

  // The configuration document for the current state (exposed for tests and the network server).
  QCoro::Task<Json> buildDocument(QString configPath, Progress onProgress);

  std::string _getAppVersion();
  double _currentPrimaryScaleFactor() const;
  int _currentPrimaryDpi() const;
  int _currentDisplayCount() const;

  static std::optional<VersionWarning> _checkVersionCompatibility(const ConfigFileVersion& file,
                                                                  const std::string& running);

 private:
  struct Resolution {
    std::vector<UnresolvedFile> unresolved;
    int resolved = 0;
  };
  // A configuration file's document, or why it cannot be read (the import's failure text).
  // Blocking: runs on a worker thread.
  struct DocumentRead {
    Json document;
    std::optional<std::string> failure;
  };
  static DocumentRead readDocument(const QString& path);
  QCoro::Task<ImportResult> _import(QString path, bool forceImport, Progress onProgress);
  QCoro::Task<ImportResult> _applyConfiguration(Json document, QString path, ConfigFileVersion version,
                                                bool forceImport, std::vector<MigrationWarning> warnings,
                                                Progress onProgress);
  QCoro::Task<Resolution> _resolveScheduleFiles(Json& schedule, QString configPath, bool interval,
                                                std::function<void(double, const QString&)> progress);

  ConfigurationEnvironment& env_;
  FileIdentityServices& files_;
  std::optional<std::string> appVersion_;
};

}  // namespace quorvel
