/*
 * Writes the combined schedule and the device settings into one file, a signature followed by
 * JSON, and reads such files back. Export hashes each distinct local media file once, merges those
 * facts into the schedule's JSON and writes the file in one go. Import reads on a file thread,
 * migrates old formats, looks for the media files and checks all values; only then does it store
 * the schedule and, after it, the device settings. Media that could not be found is listed in the
 * result, and applyResolvedPaths later puts the new locations into the current schedule.
 */
#include "app/core/services/configuration_service.h"

#include "app/core/utils/file_threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <qcoro/qcorofuture.h>

#include "app/core/migrations/config_v1_to_v2_migration.h"
#include "app/core/migrations/migration_registry.h"
#include "app/core/models/schedule_serialization.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/utils/bounded_json.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/whole_file.h"

namespace quorvel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The callback is optional: an empty one is skipped here, so the callers need not test for it.
void report(const ConfigurationService::Progress& p, double fraction, const QString& text) {
  if (p) p(fraction, text);
}

// The last component of a path written with either separator.
std::string lastComponent(const std::string& path) {
  // A backslash is an ordinary character in a Linux file name, so Qt's own path functions would
  // not split there. "C:\clips\a.mp4" gives "a.mp4", a name without separators comes back whole,
  // and a path ending in a separator gives an empty name.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Answers a pointer into the document so that callers can edit it in place, and null when the key
// is missing or holds another type. The pointer is good only while that member stays where it is.
Json* objectMember(Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

Json* arrayMember(Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

// A null or a value of another type counts as absent, so callers can chain value_or. Calling find
// on something that is not an object gives end(), which also ends in none.
std::optional<std::string> stringMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Every scene object of the time-of-day part: the day schedules' scenes.
std::vector<Json*> timeOfDayScenes(Json& schedule) {
  std::vector<Json*> out;
  Json* days = objectMember(schedule, "daySchedules");
  if (!days) return out;
  for (auto& [name, day] : days->items()) {
    if (Json* scenes = arrayMember(day, "scenes")) {
      for (auto& s : *scenes) {
        if (s.is_object()) out.push_back(&s);
      }
    }
  }
  return out;
}

// The interval part keeps its scenes in one array with no day level above it. Entries that are not
// objects are left out, as for the day schedules, so callers can look up keys in each pointer
// without testing it first.
std::vector<Json*> intervalScenes(Json& schedule) {
  std::vector<Json*> out;
  if (Json* scenes = arrayMember(schedule, "scenes")) {
    for (auto& s : *scenes) {
      if (s.is_object()) out.push_back(&s);
    }
  }
  return out;
}

// Puts the file facts of exported items into the content item objects of a schedule's JSON.
void mergeMetadata(std::vector<Json*> scenes, const std::vector<std::pair<std::string, ExportedMediaItem>>& meta) {
  for (Json* scene : scenes) {
    Json* items = objectMember(*scene, "contentItems");
    if (!items) continue;
    for (auto& [index, item] : items->items()) {
      if (!item.is_object()) continue;
      // Items are matched by their path text. Web items have no entry in the metadata because
      // buildDocument does not collect them, so they pass through unchanged.
      const auto path = stringMember(item, "path");
      if (!path) continue;
      for (const auto& [p, e] : meta) {
        if (p != *path) continue;
        // Both keys are removed before they are set again below: in an object that keeps insertion
        // order they then follow the filename instead of staying at their earlier position.
        item.erase("fileSize");
        item.erase("fileHash");
        item["absolutePath"] = e.absolutePath;
        item["relativePath"] = e.relativePath ? Json(*e.relativePath) : Json(nullptr);
        item["filename"] = e.filename;
        item["fileSize"] = e.fileSize ? Json(*e.fileSize) : Json(nullptr);
        item["fileHash"] = e.fileHash ? Json(*e.fileHash) : Json(nullptr);
        break;
      }
    }
  }
}

// Carries a message out of the nested audio checks in _applyConfiguration, which catches it and
// turns it into a failed result.
class ImportFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// ---- device settings over the preferences store ----

DeviceDisplaySettings readDeviceDisplaySettings(PreferencesService& prefs) {
  DevicePreferences device = prefs.device();
  DeviceDisplaySettings out;
  // A stored index outside the three modes is pulled to the nearest one: 7 reads as 2 and -1 as 0,
  // so the cast cannot overflow either.
  out.displayMode = static_cast<int>(std::clamp<int64_t>(device.displayModeIndex(), 0, 2));
  out.canvasExtension = device.canvasExtension<GlobalCanvasExtension>();
  out.audioEnabledGlobal = device.audioEnabledGlobal();
  for (const auto& [key, on] : device.audioEnabledPerDisplay()) {
    // Keys that do not parse as a display index are dropped, so one odd entry in the store does
    // not spoil the others.
    if (const auto index = ScheduleSerialization::parseDisplayIndex(key)) out.audioEnabledPerDisplay[*index] = on;
  }
  return out;
}

void writeDeviceDisplaySettings(PreferencesService& prefs, const DeviceDisplaySettingsUpdate& update) {
  DevicePreferences device = prefs.device();
  // Each setter stands to the left of "&& ok", so it runs even after an earlier one has failed.
  // With the operands swapped, the first failure would skip all settings after it.
  bool ok = true;
  {
    // The batch lives only in this inner block, so it has ended before the result is judged and
    // the exception thrown. Settings absent from the update are not touched.
    auto batch = prefs.batch();
    if (update.displayMode) ok = device.setDisplayModeIndex(*update.displayMode) && ok;
    if (update.canvasExtension) ok = device.setCanvasExtension(*update.canvasExtension) && ok;
    if (update.audioEnabledGlobal) ok = device.setAudioEnabledGlobal(*update.audioEnabledGlobal) && ok;
    for (const auto& [index, on] : update.audioEnabledPerDisplay)
      ok = device.setAudioEnabledForDisplay(index, on) && ok;
  }
  if (!ok) throw std::runtime_error("the preferences store did not take the device settings");
}

// ---- ExportedMediaItem ----

ExportedMediaItem ExportedMediaItem::fromMediaItem(const MediaItem& item, const QString& configPath,
                                                   std::optional<std::string> hash, std::optional<int64_t> size) {
  ExportedMediaItem e;
  e.item = item;
  e.absolutePath = item.path;
  e.filename = lastComponent(item.path);
  e.fileSize = size;
  e.fileHash = std::move(hash);
  // The relative path lets a configuration be moved together with its media. With /shows/main.qvl,
  // the item /shows/clips/x.mp4 gives "clips/x.mp4", while /media/x.mp4 gives "../media/x.mp4".
  // The second is written too, but an import ignores it because it leaves the folder. Web items,
  // items without an absolute path and exports without a configuration path get none.
  if (!item.isUrl()) {
    const QString path = q(item.path);
    if (QDir::isAbsolutePath(path) && !configPath.isEmpty()) {
      const QString folder = QFileInfo(configPath).absolutePath();
      QString rel = QDir(folder).relativeFilePath(path);
      rel.replace('\\', '/');
      if (!rel.isEmpty() && !QDir::isAbsolutePath(rel)) e.relativePath = rel.toStdString();
    }
  }
  return e;
}

Json ExportedMediaItem::toJson() const {
  // Facts that are not known are written as null rather than left out, so an entry has the same
  // keys whatever could be read from the file.
  Json out = Json::object();
  out["type"] = enumIndex(item.type);
  out["fitMode"] = enumIndex(item.fitMode);
  out["refreshInterval"] = enumIndex(item.refreshInterval);
  out["absolutePath"] = absolutePath;
  out["relativePath"] = relativePath ? Json(*relativePath) : Json(nullptr);
  out["filename"] = filename;
  out["fileSize"] = fileSize ? Json(*fileSize) : Json(nullptr);
  out["fileHash"] = fileHash ? Json(*fileHash) : Json(nullptr);
  return out;
}

// ---- ConfigurationService ----

ConfigurationService::ConfigurationService(ConfigurationEnvironment& env, FileIdentityServices& files)
    : env_(env), files_(files) {}

std::string ConfigurationService::_getAppVersion() {
  // The answer is kept after the first call, the fallback "0.0.0" included, so a version that
  // cannot be read costs one console line and not one for each export or import.
  if (!appVersion_) {
    try {
      appVersion_ = env_.applicationVersion();
    } catch (const std::exception& e) {
      qv::Log::console(std::string("Quorvel: Could not read app version: ") + e.what());
      appVersion_ = "0.0.0";
    }
  }
  return *appVersion_;
}

// Without a primary display the values of an unscaled screen are used, 1.0 here and 96 for the
// dots per inch. They go into the exported environment and are also what the migration of an old
// file is given.
double ConfigurationService::_currentPrimaryScaleFactor() const { return env_.primaryScaleFactor().value_or(1.0); }
int ConfigurationService::_currentPrimaryDpi() const { return env_.primaryDpi().value_or(96); }
int ConfigurationService::_currentDisplayCount() const { return env_.displayCount(); }

QCoro::Task<std::optional<QString>> ConfigurationService::exportConfiguration(Progress onProgress, QString title) {
  // Arguments of awaited calls are kept in named variables: temporaries inside co_await
  // expressions are mishandled by some compilers.
  const QString suggested = QStringLiteral("quorvel-config");
  const QString extension = QStringLiteral("qvl");
  const auto chosen = co_await env_.chooseExportPath(title, suggested, extension);
  // None means the dialog was left without a choice, which is not an error; failures of the export
  // itself arrive as exceptions.
  if (!chosen) co_return std::nullopt;
  QString path = *chosen;
  // The test ignores case, so "Show.QVL" is kept as typed, while "show" becomes "show.qvl" and
  // "show.json" becomes "show.json.qvl".
  if (!path.toLower().endsWith(QStringLiteral(".qvl"))) path += QStringLiteral(".qvl");
  const QString written = co_await exportConfigurationToPath(path, onProgress);
  co_return written;
}

QCoro::Task<Json> ConfigurationService::buildDocument(QString configPath, Progress onProgress) {
  // Held as a value for the whole export: hashing below gives control back many times, and a
  // schedule edited meanwhile must not lead to a document whose scenes and file facts disagree.
  const CombinedSchedule schedule = env_.currentSchedule();

  // Every use of a local file, in schedule order; a path used several times counts each time.
  std::vector<MediaItem> collected;
  auto collect = [&](const ContentItems& items) {
    for (const auto& [index, item] : items) {
      if (item && !item->isUrl()) collected.push_back(*item);
    }
  };
  for (const auto& [type, day] : schedule.timeOfDaySchedule.daySchedules) {
    for (const auto& s : day.scenes) collect(s.contentItems);
  }
  for (const auto& s : schedule.intervalSchedule.scenes) collect(s.contentItems);

  std::vector<std::pair<std::string, ExportedMediaItem>> metadata;
  // Progress counts uses, not distinct files. With four uses of which the third repeats the first,
  // the reported fractions are 0, 0.25 and 0.75, and the repeat is skipped without a report.
  const size_t n = collected.size();
  for (size_t i = 0; i < n; ++i) {
    // This reference is used across the awaits below, which works because nothing is added to the
    // list once the loop has begun.
    const MediaItem& item = collected[i];
    const bool known =
        std::any_of(metadata.begin(), metadata.end(), [&](const auto& m) { return m.first == item.path; });
    if (known) continue;
    report(onProgress, static_cast<double>(i) / static_cast<double>(n),
           QStringLiteral("Hashing: ") + q(lastComponent(item.path)));
    const QString itemPath = q(item.path);
    // A size or hash that cannot be had does not stop the export: the item is still listed, with
    // null in that place.
    const auto size = co_await files_.getFileSize(itemPath);
    const auto hash = co_await files_.computeHash(itemPath);
    metadata.emplace_back(
        item.path, ExportedMediaItem::fromMediaItem(
                       item, configPath, hash ? std::optional<std::string>(hash->toStdString()) : std::nullopt, size));
  }

  report(onProgress, 0.9, QStringLiteral("Writing configuration..."));

  const std::string appVersion = _getAppVersion();
  Json scheduleJson = schedule.toJson();
  // The merge edits this JSON in place, so it has to happen before the object is moved into the
  // configuration below.
  mergeMetadata(timeOfDayScenes(scheduleJson["timeOfDaySchedule"]), metadata);
  mergeMetadata(intervalScenes(scheduleJson["intervalSchedule"]), metadata);

  Json fileMetadata = Json::object();
  // The same facts are stored a second time, keyed by path. When an import looks for files it
  // reads the copies inside the scenes, so changing only this table would not change what it
  // finds.
  for (const auto& [path, e] : metadata) fileMetadata[path] = e.toJson();

  const DeviceDisplaySettings device = env_.readDeviceSettings();
  Json perDisplay = Json::object();
  // JSON keys are text, so display 1 is written as "1"; an import turns it back with
  // parseDisplayIndex.
  for (const auto& [index, on] : device.audioEnabledPerDisplay) perDisplay[std::to_string(index)] = on;
  Json audio = Json::object();
  audio["global"] = device.audioEnabledGlobal;
  audio["perDisplay"] = std::move(perDisplay);

  Json environment = Json::object();
  environment["inferredAtMigration"] = false;
  environment["primaryScaleFactor"] = _currentPrimaryScaleFactor();
  environment["primaryDpi"] = _currentPrimaryDpi();
  environment["displayCount"] = _currentDisplayCount();
  environment["platform"] = kPlatform;

  Json configuration = Json::object();
  configuration["combinedSchedule"] = std::move(scheduleJson);
  configuration["fileMetadata"] = std::move(fileMetadata);
  configuration["displayMode"] = device.displayMode;
  configuration["canvasExtension"] = GlobalCanvasExtensionJson::toJson(device.canvasExtension);
  configuration["audioSettings"] = std::move(audio);

  const QDateTime now = qv::Clock::instance().wallNow().toLocalTime();
  Json doc = Json::object();
  doc["formatVersion"] = kFormatVersion;
  doc["appVersion"] = appVersion;
  // Local time without an offset. An import reads it as local time again, so a file taken to
  // another time zone shows the same clock time but stands for a different instant.
  doc["exportDate"] = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
  doc["exportEnvironment"] = std::move(environment);
  doc["configuration"] = std::move(configuration);
  co_return doc;
}

QCoro::Task<QString> ConfigurationService::exportConfigurationToPath(QString path, Progress onProgress) {
  report(onProgress, 0.0, QStringLiteral("Preparing export..."));
  const Json doc = co_await buildDocument(path, onProgress);
  // File names on Linux need not be valid UTF-8, and by default dump throws on such bytes. With
  // this handler they become replacement characters and the export goes through.
  const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  // The length is the size of the array, not that of a string, so each byte of the signature is
  // written even if one of them is zero. readDocument compares the same number of bytes.
  QByteArray bytes(kMagic, sizeof kMagic);
  bytes.append(text.data(), static_cast<qsizetype>(text.size()));

  // Written whole or not at all: an earlier file under the name stays until the new one is complete.
  if (auto failed = qv::writeWholeFile(path, bytes))
    throw ConfigurationExportError("Could not write configuration file " + path.toStdString() + ": " + failed->text);
  report(onProgress, 1.0, QStringLiteral("Export complete"));
  co_return path;
}

std::optional<VersionWarning> ConfigurationService::_checkVersionCompatibility(const ConfigFileVersion& file,
                                                                               const std::string& running) {
  // The first match is the one answer, and the format is judged before the application version. A
  // file with an older format written by a newer application is therefore reported as
  // olderFormatVersion, which does not stop an import, whereas the two newer kinds do.
  const std::string v = std::to_string(file.formatVersion);
  const std::string supported = std::to_string(kFormatVersion);
  if (file.formatVersion > kFormatVersion) {
    return VersionWarning{VersionWarningType::newerFormatVersion,
                          "This file uses format version " + v + ", but this version of Quorvel only supports up to " +
                              supported + ". Some features may not work correctly.",
                          file, running};
  }
  if (file.formatVersion < kFormatVersion) {
    return VersionWarning{VersionWarningType::olderFormatVersion,
                          "This file uses format version " + v + " and will be migrated to format " + supported + ".",
                          file, running};
  }
  if (file.isNewerThan(running)) {
    return VersionWarning{VersionWarningType::newerAppVersion,
                          "This file was created with Quorvel " + file.appVersion + ", but you are running Quorvel " +
                              running + ". Some features may not be available.",
                          file, running};
  }
  if (file.isOlderThan(running)) {
    return VersionWarning{VersionWarningType::olderAppVersion,
                          "This file was created with an older version of Quorvel (" + file.appVersion +
                              "). It will be updated to the current format.",
                          file, running};
  }
  return std::nullopt;
}

QCoro::Task<ImportResult> ConfigurationService::importConfigurationFromPath(QString path, bool forceImport,
                                                                            Progress onProgress) {
  // The last net around an import: an exception that _import lets through becomes a failed result
  // here, so a caller can rely on the result alone.
  std::string error;
  try {
    ImportResult result = co_await _import(path, forceImport, onProgress);
    co_return result;
  } catch (const std::exception& e) {
    error = e.what();
  }
  {
    ImportResult outcome = ImportResult::failure("Error reading configuration: " + error);
    co_return outcome;
  }
}

// Runs on a file thread, so it works on its argument and locals only and touches no service state.
// Problems with the file are put into the failure text; when that is set, the document must not be
// used.
ConfigurationService::DocumentRead ConfigurationService::readDocument(const QString& path) {
  DocumentRead out;
  // Opened without waiting (a FIFO would block until a writer comes) and checked to be a
  // regular file before anything is read: a device or a pipe never ends.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.failure = "Error reading configuration: " + std::string(std::strerror(errno));
    return out;
  }
  // Closes the descriptor on each of the returns below, the early ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor and not the path, so the checks hold for the very file that is
  // read, even if the name is given to another file in between.
  if (::fstat(fd, &st) != 0) {
    out.failure = "Error reading configuration: " + std::string(std::strerror(errno));
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.failure = "Not a configuration file: " + path.toStdString() + " is not a regular file";
    return out;
  }
  // The signature first: a large file of another kind is refused after eight bytes.
  auto readUpTo = [fd](char* into, size_t want) -> std::optional<size_t> {
    // One read may deliver less than was asked for, so it is repeated until the count is reached
    // or the file ends; an interrupted call is simply tried again. A short count therefore means
    // the end of the file, and none means an error with errno still set for the message.
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd, into + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  };
  char magic[sizeof kMagic];
  const auto head = readUpTo(magic, sizeof magic);
  if (!head) {
    out.failure = "Error reading configuration: " + std::string(std::strerror(errno));
    return out;
  }
  if (*head < sizeof magic) {
    out.failure = "File is too small to be a valid configuration";
    return out;
  }
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) {
    out.failure = "Invalid file format. This does not appear to be a Quorvel configuration file.";
    return out;
  }
  // Tested after the signature, so a large video is told that it is no configuration rather than
  // that it is too large. It has to stay before the buffer below, whose size is taken from the
  // file.
  if (st.st_size > kMaxFileBytes) {
    out.failure = "The file is too large to be a configuration (" + std::to_string(st.st_size / (1024 * 1024)) +
                  " MB; at most " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MB)";
    return out;
  }
  // The rest as its size says, and never more than the bound (the file may grow meanwhile).
  std::string text(static_cast<size_t>(std::max<off_t>(st.st_size - off_t(sizeof magic), 0)), '\0');
  // The descriptor already stands behind the signature, so this reads on from the first byte of
  // the JSON.
  const auto body = readUpTo(text.data(), text.size());
  if (!body) {
    out.failure = "Error reading configuration: " + std::string(std::strerror(errno));
    return out;
  }
  // If the file became shorter since its size was taken, the unused end of the buffer is still
  // filled with zero bytes; it is cut off so that the parser does not see them.
  text.resize(*body);
  try {
    out.document = parseBoundedJson(text);
  } catch (const Json::parse_error& e) {
    out.failure = std::string("Invalid configuration file format: ") + e.what();
  } catch (const JsonNestingError& e) {
    out.failure = std::string("Invalid configuration file format: ") + e.what();
  } catch (const std::exception& e) {
    out.failure = std::string("Error reading configuration: ") + e.what();
  }
  return out;
}

QCoro::Task<ImportResult> ConfigurationService::_import(QString path, bool forceImport, Progress onProgress) {
  // Looked at on a file thread, as it is read below: a file on a network share that stalls holds
  // that thread, never the window.
  std::function<bool(const QString&)> lookAt = [](const QString& at) {
    const QFileInfo info(at);
    // A missing file and a folder get the same answer, "File not found". Pipes and devices pass
    // here and are refused by readDocument, with a message of their own.
    return info.exists() && !info.isDir();
  };
  QCoro::Task<bool> looking = onFileThread<bool>(path, std::move(lookAt));
  const bool there = co_await std::move(looking);
  if (!there) {
    ImportResult outcome = ImportResult::failure("File not found: " + path.toStdString());
    co_return outcome;
  }

  report(onProgress, 0.0, QStringLiteral("Reading configuration..."));
  // Read and parsed on a file thread: a large file, or one on a network share that stalls, never
  // holds the main window (nor the program's end).
  std::function<DocumentRead(const QString&)> readIt = [](const QString& from) { return readDocument(from); };
  QCoro::Task<DocumentRead> reading = onFileThread<DocumentRead>(path, std::move(readIt));
  DocumentRead read = co_await std::move(reading);
  if (read.failure) {
    ImportResult outcome = ImportResult::failure(*read.failure);
    co_return outcome;
  }
  Json doc = std::move(read.document);
  // The reader accepts any JSON value, so a file holding just an array or a number is turned away
  // here, before keys are looked up in it.
  if (!doc.is_object()) {
    {
      ImportResult outcome =
          ImportResult::failure("Error reading configuration: the configuration document is not a JSON object");
      co_return outcome;
    }
  }

  const auto format = parseFormatVersion(doc.contains("formatVersion") ? doc["formatVersion"] : Json(nullptr));
  if (!format) {
    ImportResult outcome = ImportResult::failure("Invalid configuration: missing or invalid formatVersion");
    co_return outcome;
  }

  ConfigFileVersion version;
  version.formatVersion = *format;
  // A file that names no application version counts as "0.0.0" and is not refused for it.
  version.appVersion = stringMember(doc, "appVersion").value_or("0.0.0");
  if (const auto date = stringMember(doc, "exportDate")) {
    // Tried with milliseconds, as the export writes them, and then without. A date that neither
    // form can read is left unset and does not fail the import.
    QDateTime d = QDateTime::fromString(q(*date), Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(q(*date), Qt::ISODate);
    if (d.isValid()) version.exportDate = d;
  }

  if (!forceImport) {
    const auto warning = _checkVersionCompatibility(version, _getAppVersion());
    // Only the two newer kinds stop here. Nothing has been changed yet, so the caller can ask the
    // operator and call again with forceImport set; the older kinds go on and are attached to the
    // final result.
    if (warning && (warning->type == VersionWarningType::newerAppVersion ||
                    warning->type == VersionWarningType::newerFormatVersion)) {
      {
        ImportResult outcome = ImportResult::versionWarningResult(path.toStdString(), *warning);
        co_return outcome;
      }
    }
  }

  std::vector<MigrationWarning> migrationWarnings;
  if (*format <= 1) {
    try {
      // Zero and negative versions come this way too. The upper end is limited by the condition
      // above; the lower one is clamped so that -5000000000 becomes the smallest int instead of
      // wrapping to some other number in the cast.
      const int from = static_cast<int>(std::max<long long>(*format, std::numeric_limits<int>::min()));
      const MigrationRegistry registry({std::make_shared<ConfigV1ToV2Migration>(
          kPlatform, _currentPrimaryScaleFactor(), static_cast<double>(_currentPrimaryDpi()), _currentDisplayCount())});
      // The migration gets the scale, dots per inch and display count of the machine that imports,
      // not of the one that wrote the file.
      MigrationResult migrated = registry.migrate(doc, from, kFormatVersion);
      doc = std::move(migrated.data);
      migrationWarnings = std::move(migrated.warnings);
    } catch (const MigrationException& e) {
      {
        ImportResult outcome = ImportResult::failure("Migration failed: " + e.message());
        co_return outcome;
      }
    }
  }

  ImportResult applied = co_await _applyConfiguration(std::move(doc), path, version, forceImport,
                                                      std::move(migrationWarnings), onProgress);
  co_return applied;
}

QCoro::Task<ImportResult> ConfigurationService::_applyConfiguration(Json document, QString path,
                                                                    ConfigFileVersion version, bool forceImport,
                                                                    std::vector<MigrationWarning> warnings,
                                                                    Progress onProgress) {
  // This pointer and those taken from it lead into the document parameter, which the coroutine
  // holds by value, so they stay good across the awaits. The file search writes its results
  // through them.
  Json* config = objectMember(document, "configuration");
  if (!config) {
    ImportResult outcome = ImportResult::failure("Invalid configuration: missing configuration data");
    co_return outcome;
  }

  std::optional<VersionWarning> versionWarning;
  // Judged by the version found in the file before migration, so a migrated file still reports its
  // older format. Without forceImport only the older kinds can get this far; with it no warning is
  // attached.
  if (!forceImport) versionWarning = _checkVersionCompatibility(version, _getAppVersion());

  report(onProgress, 0.1, QStringLiteral("Resolving file locations..."));

  Json* combined = objectMember(*config, "combinedSchedule");
  if (!combined) {
    ImportResult outcome = ImportResult::failure("Invalid configuration: missing combinedSchedule");
    co_return outcome;
  }

  // Every layout the schedule reader accepts: a time-of-day schedule of its own, or the older
  // form with the day schedules at the top.
  Json* timeOfDay = objectMember(*combined, "timeOfDaySchedule");
  // The older form is taken only when the newer key is missing altogether. If that key is there
  // with a value that is no object, no files are looked up for it and the schedule reader below
  // decides what to make of it.
  if (!timeOfDay && !combined->contains("timeOfDaySchedule") && combined->contains("daySchedules"))
    timeOfDay = combined;
  Json* interval = objectMember(*combined, "intervalSchedule");

  Resolution tod, iv;
  CombinedSchedule schedule;
  try {
    if (timeOfDay) {
      // Maps the search's own 0 to 1 onto 0.1 to 0.45; the interval part follows with 0.45 to 0.8.
      // The third of four items reports 0.5, which gives 0.275 here and 0.625 there.
      std::function<void(double, const QString&)> step = [&](double p, const QString& t) {
        report(onProgress, 0.1 + 0.35 * p, t);
      };
      tod = co_await _resolveScheduleFiles(*timeOfDay, path, false, step);
    }
    if (interval) {
      std::function<void(double, const QString&)> step = [&](double p, const QString& t) {
        report(onProgress, 0.45 + 0.35 * p, t);
      };
      iv = co_await _resolveScheduleFiles(*interval, path, true, step);
    }
    // Has to come after both searches: they replace the paths inside this JSON, and a schedule
    // read earlier would still hold the old ones.
    schedule = CombinedSchedule::fromJson(*combined);
    // A scene that ends before it starts could never be on air: the file is refused (it stays
    // as it is on disk) rather than imported with a scene that silently never plays.
    if (const auto refused = schedule.timeOfDaySchedule.scenesEndingBeforeStart(); !refused.empty()) {
      throw ScheduleFormatError("scene " + refused.front());
    }
  } catch (const std::exception& e) {
    {
      ImportResult outcome = ImportResult::failure(std::string("Error parsing schedule: ") + e.what());
      co_return outcome;
    }
  }

  // Everything is checked before anything is changed.
  DeviceDisplaySettingsUpdate update;
  // A missing key and a null both leave the present setting alone; a value of the wrong type
  // refuses the whole import. The same holds for the canvas extension and the audio settings
  // below.
  if (auto it = config->find("displayMode"); it != config->end() && !it->is_null()) {
    if (!it->is_number_integer()) {
      {
        ImportResult outcome = ImportResult::failure(
            std::string("Error reading configuration: displayMode: expected an integer, got ") + it->type_name());
        co_return outcome;
      }
    }
    // Numbers above the signed range would turn negative in a plain conversion and then clamp to
    // 0. Cutting them to 2 first makes 18446744073709551615 end as 2, like any other value that is
    // too large.
    const long long mode = it->is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(it->get<uint64_t>(), 2))
                                                    : it->get<long long>();
    update.displayMode = static_cast<int>(std::clamp<long long>(mode, 0, 2));
  }
  if (auto it = config->find("canvasExtension"); it != config->end() && !it->is_null()) {
    try {
      update.canvasExtension = ScheduleSerialization::canvasExtensionFromJson(*it);
    } catch (const std::exception& e) {
      {
        ImportResult outcome = ImportResult::failure(std::string("Error parsing canvas extension: ") + e.what());
        co_return outcome;
      }
    }
  }
  if (auto it = config->find("audioSettings"); it != config->end() && !it->is_null()) {
    try {
      if (!it->is_object())
        throw ImportFailure(std::string("audioSettings: expected an object, got ") + it->type_name());
      if (auto g = it->find("global"); g != it->end() && !g->is_null()) {
        if (!g->is_boolean()) throw ImportFailure(std::string("global: expected a boolean, got ") + g->type_name());
        update.audioEnabledGlobal = g->get<bool>();
      }
      if (auto pd = it->find("perDisplay"); pd != it->end() && !pd->is_null()) {
        if (!pd->is_object())
          throw ImportFailure(std::string("perDisplay: expected an object, got ") + pd->type_name());
        for (const auto& [key, value] : pd->items()) {
          const auto index = ScheduleSerialization::parseDisplayIndex(key);
          // An entry whose key is no display index is skipped without a look at its value, while a
          // value that is not a boolean under a proper index fails the import.
          if (!index) continue;
          if (!value.is_boolean()) {
            throw ImportFailure("perDisplay." + key + ": expected a boolean, got " + value.type_name());
          }
          update.audioEnabledPerDisplay[*index] = value.get<bool>();
        }
      }
    } catch (const std::exception& e) {
      {
        ImportResult outcome = ImportResult::failure(std::string("Error parsing audio settings: ") + e.what());
        co_return outcome;
      }
    }
  }

  report(onProgress, 0.85, QStringLiteral("Applying settings..."));
  // A schedule that cannot be stored is not imported (the schedule service puts the show back);
  // the operator reads why ("The schedule could not be saved: no space left on the device").
  std::optional<std::string> notStored;
  // Stays 0 when the failure brings no system error number with it.
  int notStoredCode = 0;
  try {
    // The schedule goes first: if it cannot be stored, the import ends before the device settings
    // are touched.
    QCoro::Task<void> store = env_.updateCombinedSchedule(schedule);
    co_await std::move(store);
  } catch (const ScheduleSaveError& e) {
    notStored = e.what();
    notStoredCode = e.error();
  } catch (const std::exception& e) {
    notStored = e.what();
  }
  if (notStored) {
    ImportResult failed = ImportResult::failure(*notStored);
    // Set for each failure to store, with 0 when there is no number, so the caller can tell this
    // case from a file that was refused.
    failed.scheduleNotSaved = notStoredCode;
    co_return failed;
  }

  std::string deviceError;
  try {
    // The new schedule is already stored at this point, so a failure here is written to the
    // console and the import still counts as a success.
    co_await env_.writeDeviceSettings(update);
  } catch (const std::exception& e) {
    deviceError = e.what();
  }
  if (!deviceError.empty()) {
    qv::Log::console("Quorvel: Non-critical error applying preferences during import: " + deviceError);
  }

  report(onProgress, 1.0, QStringLiteral("Import complete"));
  // Each missing file once, in schedule order, however many scenes use it: relocating it
  // relocates every use.
  std::vector<UnresolvedFile> unresolved;
  std::set<std::string> listed;
  for (auto* part : {&tod.unresolved, &iv.unresolved}) {
    // The time-of-day part is listed first, then the interval part. The set keeps its own copy of
    // the path, so the entry can be moved out after the test.
    for (auto& file : *part)
      if (listed.insert(file.path).second) unresolved.push_back(std::move(file));
  }
  {
    // The resolved count is by use while the missing list is by file: one clip found for three
    // scenes adds 3, but one missing from three scenes is listed once.
    ImportResult outcome = ImportResult::successWithMissingFiles(
        std::move(unresolved), tod.resolved + iv.resolved, path.toStdString(), std::move(warnings), versionWarning);
    co_return outcome;
  }
}

// Looks for the file behind each media reference of one schedule part and writes the place found
// back into the JSON. The answer counts the uses found and lists the uses not found, repeats
// included; the caller removes the repeats.
QCoro::Task<ConfigurationService::Resolution> ConfigurationService::_resolveScheduleFiles(
    Json& schedule, QString configPath, bool interval, std::function<void(double, const QString&)> progress) {
  // Content item objects, and the path strings of scenes that only carry the older videoPaths.
  struct Target {
    Json* item = nullptr;        // a content item object
    Json* legacyPath = nullptr;  // a videoPaths string
  };
  std::vector<Target> targets;
  for (Json* scene : interval ? intervalScenes(schedule) : timeOfDayScenes(schedule)) {
    if (Json* items = objectMember(*scene, "contentItems")) {
      for (auto& [index, item] : items->items()) {
        if (item.is_object()) targets.push_back({&item, nullptr});
      }
    } else if (!interval && (!scene->contains("contentItems") || (*scene)["contentItems"].is_null())) {
      // The older paths count only where contentItems is missing or null, and are not looked for
      // in interval scenes. The condition asks contains first because the bracket access would add
      // a missing key.
      if (Json* paths = objectMember(*scene, "videoPaths")) {
        for (auto& [index, p] : paths->items()) {
          if (p.is_string()) targets.push_back({nullptr, &p});
        }
      }
    }
  }

  Resolution out;
  const QString folder = QFileInfo(configPath).absolutePath();
  const size_t n = targets.size();
  for (size_t i = 0; i < n; ++i) {
    // The pointers were gathered before the loop and survive the awaits, since the loop replaces
    // strings or adds a "path" key inside an item and does not move the items themselves.
    const Target& t = targets[i];
    std::string path;
    if (t.item) {
      // An item without "path" falls back to the absolute path noted at export. If both are
      // missing the text is empty and the item is skipped below.
      path = stringMember(*t.item, "path").value_or(stringMember(*t.item, "absolutePath").value_or(""));
    } else {
      path = t.legacyPath->get<std::string>();
    }
    // A file address is the local file it names, found like any other.
    if (auto local = MediaItem::localPathOfFileUrl(path)) {
      path = std::move(*local);
      if (t.item) {
        (*t.item)["path"] = path;
      } else {
        *t.legacyPath = path;
      }
    }
    // Web addresses and empty paths count neither as found nor as missing, though they do take
    // part in the progress fraction.
    if (path.empty() || MediaItem::hasWebScheme(path)) continue;

    // The name to look for is one file name, never a path of its own.
    std::string filename = lastComponent((t.item ? stringMember(*t.item, "filename") : std::nullopt).value_or(""));
    // A stored name "..\..\a.mp4" has already shrunk to "a.mp4". One like "clips/.." leaves only
    // "..", which names a folder, so the last part of the item's path is used in its place.
    if (filename.empty() || filename == "." || filename == "..") filename = lastComponent(path);
    progress(static_cast<double>(i) / static_cast<double>(n), QStringLiteral("Resolving: ") + q(filename));
    std::optional<QString> relative;
    std::optional<int64_t> size;
    std::optional<std::string> hash;
    if (t.item) {
      // Only a path that stays inside the configuration's folder is a hint where the file is.
      if (auto r = stringMember(*t.item, "relativePath")) {
        relative = FileResolutionService::relativePathInside(q(*r));
        if (!relative) qv::Log::console("Quorvel: Ignored a relative path that leaves the folder: " + q(*r));
      }
      if (auto s = t.item->find("fileSize"); s != t.item->end() && s->is_number_integer()) size = s->get<int64_t>();
      hash = stringMember(*t.item, "fileHash");
    }

    const QString qPath = q(path);
    const QString qName = q(filename);
    const auto found = co_await files_.resolveFilePathWithReference(qPath, qName, folder, relative);
    if (found) {
      if (size) {
        const auto actual = co_await files_.getFileSize(*found);
        // A size that can no longer be read differs from the expected one as well. A difference
        // only leads to a console line; the hash is not compared here but handed on with the files
        // that were not found.
        if (actual != size) {
          qv::Log::console(
              QString("Quorvel: Size mismatch for %1: expected %2, got %3 (accepted \u2014 may be re-encoded)")
                  .arg(q(path), QString::number(*size), actual ? QString::number(*actual) : QStringLiteral("none")));
        }
      }
      if (t.item) {
        (*t.item)["path"] = found->toStdString();
      } else {
        *t.legacyPath = found->toStdString();
      }
      ++out.resolved;
      qv::Log::console("Quorvel: Resolved " + q(filename) + " -> " + *found);
    } else {
      // Keep the item pointing at its old place so it can be relocated later.
      if (t.item && !stringMember(*t.item, "path")) (*t.item)["path"] = path;
      // This path must be the same text that stays in the schedule: applyResolvedPaths finds the
      // items to change by comparing it exactly.
      out.unresolved.push_back(UnresolvedFile{path, filename, size, hash});
      qv::Log::console("Quorvel: Could not resolve " + q(filename));
    }
  }
  co_return out;
}

QCoro::Task<void> ConfigurationService::applyResolvedPaths(std::map<std::string, std::string> oldToNew) {
  // With nothing to relocate the schedule is not stored again.
  if (oldToNew.empty()) co_return;
  auto relocate = [&](const ContentItems& items) {
    ContentItems out;
    for (const auto& [index, item] : items) {
      if (item) {
        auto it = oldToNew.find(item->path);
        // Each item is looked up once by its old path and the result is not looked up again, so a
        // map that swaps two files works. Items that are not in the map are kept as they are.
        out.set(index, it == oldToNew.end() ? item : std::optional<MediaItem>(item->copyWith({.path = it->second})));
      } else {
        // Empty entries are carried over under their index instead of being dropped.
        out.set(index, item);
      }
    }
    return out;
  };
  // Starts from the schedule as it is now, not as it was imported, so edits made while the
  // operator searched for the files are kept.
  CombinedSchedule schedule = env_.currentSchedule();
  Schedule tod;
  for (const auto& [type, day] : schedule.timeOfDaySchedule.daySchedules) {
    DaySchedule d = day;
    for (auto& s : d.scenes) s.contentItems = relocate(s.contentItems);
    tod.daySchedules.set(type, d);
  }
  IntervalSchedule iv = schedule.intervalSchedule;
  for (auto& s : iv.scenes) s.contentItems = relocate(s.contentItems);
  const CombinedSchedule relocated = schedule.copyWith({.timeOfDaySchedule = tod, .intervalSchedule = iv});
  // A failure to store reaches the caller as an exception, unlike in an import, where it becomes a
  // result.
  co_await env_.updateCombinedSchedule(relocated);
}

}  // namespace quorvel
