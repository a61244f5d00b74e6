// Outcome of a configuration import and the version texts it compares.
#pragma once

#include <QtCore/QDateTime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/migrations/migration.h"

namespace quorvel {

enum class VersionWarningType { newerAppVersion, newerFormatVersion, olderAppVersion, olderFormatVersion };

// The integer 2, the number 2.7 and the texts "2", "2.0" and " 2 " all give 2; null, empty or
// unparsable texts and other kinds give none.
std::optional<long long> parseFormatVersion(const nlohmann::ordered_json& v);
// Cut at the first "-", then at the first "+", split at "." and parse each part (0 on failure):
// "1.4.2-beta+7" gives 1, 4, 2.
std::vector<long long> parseAppVersion(const std::string& text);
// Compares the first three numbers (missing ones count as 0): −1, 0 or 1.
int compareAppVersions(const std::string& a, const std::string& b);

struct ConfigFileVersion {
  long long formatVersion = 0;
  std::string appVersion = "0.0.0";
  std::optional<QDateTime> exportDate;

  bool isNewerThan(const std::string& version) const { return compareAppVersions(appVersion, version) > 0; }
  bool isOlderThan(const std::string& version) const { return compareAppVersions(appVersion, version) < 0; }
};

struct VersionWarning {
  VersionWarningType type;
  std::string message;
  ConfigFileVersion fileVersion;
  std::string currentAppVersion;
};

// A media file that could not be found. Two are equal when their paths are.
struct UnresolvedFileInfo {
  std::string path;
  std::string filename;
  std::optional<int64_t> fileSize;
  std::optional<std::string> fileHash;
  bool operator==(const UnresolvedFileInfo& o) const { return path == o.path; }
};
using UnresolvedFile = UnresolvedFileInfo;

struct ImportResult {
  bool success = false;
  std::optional<std::string> errorMessage;
  // The imported schedule could not be stored: the store's code for why (as the schedule service
  // reports a failed save), for the operator's own words.
  std::optional<int> scheduleNotSaved;
  std::vector<UnresolvedFile> unresolvedFiles;
  int resolvedCount = 0;
  std::optional<std::string> filePath;
  std::optional<VersionWarning> versionWarning;
  std::vector<MigrationWarning> migrationWarnings;

  static ImportResult failure(const std::string& message);
  static ImportResult versionWarningResult(const std::string& path, const VersionWarning& warning);
  static ImportResult successWithMissingFiles(std::vector<UnresolvedFile> unresolved, int resolvedCount,
                                              const std::string& path, std::vector<MigrationWarning> migrationWarnings,
                                              std::optional<VersionWarning> versionWarning);
};

}  // namespace quorvel
