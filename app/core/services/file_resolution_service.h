// Finds content files again after their folders were moved, renamed or copied to another
// machine: along a fixed ladder of likely places (sibling folders, common content subfolders, the
// folder of an imported configuration file, the user's common folders), taking the first hit, or,
// when size and SHA-256 are recorded, the hit whose content matches.
//
// Searches run on a worker thread and are awaited; results and progress come back on the event
// loop. Debug lines go to the debug console only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/import_result.h"

namespace quorvel {

// A content file that is missing: the stored path, the name to look for and, when recorded,
// its size and lower-case SHA-256 (UnresolvedFileInfo in Qt text form).
struct ResolutionEntry {
  static ResolutionEntry from(const UnresolvedFileInfo& info);
  UnresolvedFileInfo toInfo() const;
  QString path;
  QString filename;
  std::optional<int64_t> fileSize;
  std::optional<QString> fileHash;
  bool operator==(const ResolutionEntry& o) const { return path == o.path; }
};

struct FileResolutionResult {
  std::optional<QString> resolvedPath;
  bool isVerified = false;
  bool sizeMatches = false;
  bool hashMatches = false;
  std::optional<QString> warning;
};

class FileResolutionService {
 public:
  static FileResolutionService& instance();

  static const QStringList& commonContentSubfolders();
  static const QStringList& commonUserDirectories();

  // Entries that are not web addresses and whose file does not exist, in order.
  QCoro::Task<std::vector<ResolutionEntry>> findMissingFiles(std::vector<ResolutionEntry> entries);
  QCoro::Task<std::vector<UnresolvedFileInfo>> findMissingFiles(std::vector<UnresolvedFileInfo> entries);
  // First hit of the ladder; `filename` defaults to the last component of the path.
  QCoro::Task<std::optional<QString>> resolveFilePath(QString path, QString filename = {});
  QCoro::Task<std::optional<QString>> resolveFilePathWithReference(QString path, QString filename,
                                                                   QString referenceFolder,
                                                                   std::optional<QString> relativePath);
  using Progress = std::function<void(double fraction, const QString& text)>;
  QCoro::Task<std::vector<FileResolutionResult>> autoResolveFiles(std::vector<ResolutionEntry> entries,
                                                                  Progress progress,
                                                                  std::optional<QString> searchFolder);
  QCoro::Task<std::vector<FileResolutionResult>> autoResolveFiles(std::vector<UnresolvedFileInfo> entries,
                                                                  Progress progress,
                                                                  std::optional<QString> searchFolder);

  // Blocking forms of the searches (they run on the worker thread).
  static std::optional<QString> resolveFilePathSync(const QString& path, const QString& filename);
  static std::optional<QString> resolveWithReferenceSync(const QString& path, const QString& filename,
                                                         const QString& referenceFolder,
                                                         const std::optional<QString>& relativePath);
  static FileResolutionResult resolveWithHashVerificationSync(const ResolutionEntry& entry,
                                                              const std::optional<QString>& searchFolder);
  // A relative path from a configuration file, cleaned ("a/./b/../c" → "a/c", either separator),
  // or none when it is empty, absolute, or climbs out of the folder it is relative to.
  static std::optional<QString> relativePathInside(const QString& relativePath);
  // Which of the common user folders (by name) holds the path, if any.
  static std::optional<QString> commonUserDirForPath(const QString& path);

 private:
  FileResolutionService() = default;
};

}  // namespace quorvel
