// What configuration export and import need of the media processing's file services, kept
// minimal so the configuration code can be tested with a fake.
//
// The real implementation (DefaultFileIdentityServices) forwards to FileHashService and
// FileResolutionService. Any other implementation must:
// - getFileSize: the size in bytes of the file at the path, or none when there is no readable
//   file; never fail.
// - computeHash: the file's SHA-256 as lower-case hexadecimal without blanks, or none when
//   there is no file or it cannot be read; never fail.
// - resolveFilePathWithReference: the first existing file among the path itself, the reference
//   folder joined with the relative path, the reference folder joined with the file name, a
//   file of that name below the reference folder, and the general search for path and name;
//   none when nothing is found; never fail.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class FileIdentityServices {
 public:
  virtual ~FileIdentityServices() = default;
  virtual QCoro::Task<std::optional<int64_t>> getFileSize(QString path) = 0;
  virtual QCoro::Task<std::optional<QString>> computeHash(QString path) = 0;
  virtual QCoro::Task<std::optional<QString>> resolveFilePathWithReference(QString path, QString filename,
                                                                           QString referenceFolder,
                                                                           std::optional<QString> relativePath) = 0;
};

// Over the process-wide FileHashService and FileResolutionService.
class DefaultFileIdentityServices final : public FileIdentityServices {
 public:
  QCoro::Task<std::optional<int64_t>> getFileSize(QString path) override;
  QCoro::Task<std::optional<QString>> computeHash(QString path) override;
  QCoro::Task<std::optional<QString>> resolveFilePathWithReference(QString path, QString filename,
                                                                   QString referenceFolder,
                                                                   std::optional<QString> relativePath) override;
};

}  // namespace quorvel
