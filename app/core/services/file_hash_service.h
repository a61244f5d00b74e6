// File identity: SHA-256 and size of content files, verification against recorded values, and
// search by file name. Hashing runs in process on a worker thread, so the event loop never waits
// for a large file. Failures end as none / an empty list with a line on the debug console.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

enum class FileVerificationStatus { notFound, sizeMismatch, hashError, match, hashMismatch };

struct FileVerificationResult {
  FileVerificationStatus status = FileVerificationStatus::notFound;
};

struct FileCandidate {
  QString path;
  bool sizeMatches = false;
  bool hashMatches = false;
};

class FileHashService {
 public:
  static FileHashService& instance();

  // Lower-case hexadecimal SHA-256 of the file, or none.
  QCoro::Task<std::optional<QString>> computeHash(QString path);
  QCoro::Task<std::optional<int64_t>> getFileSize(QString path);
  // Checks only what is recorded: an empty expected hash means no hash check, an expected size
  // of 0 or less means no size check.
  QCoro::Task<FileVerificationResult> verifyFile(QString path, QString expectedHash, int64_t expectedSize);
  QCoro::Task<QStringList> findFilesByName(QString folder, QString fileName);
  QCoro::Task<std::vector<FileCandidate>> findAndVerifyFiles(QString folder, QString fileName,
                                                             std::optional<QString> expectedHash,
                                                             std::optional<int64_t> expectedSize);

  // Blocking forms, for code that already runs on a worker thread.
  static std::optional<QString> computeHashSync(const QString& path);
  static std::optional<int64_t> getFileSizeSync(const QString& path);
  static QStringList findFilesByNameSync(const QString& folder, const QString& fileName);

 private:
  FileHashService() = default;
};

}  // namespace quorvel
