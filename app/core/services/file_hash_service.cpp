/*
 * Hashes, measures and finds files in blocking functions, which the coroutines run on the file
 * threads so that the awaiting thread stays free. Verifying one file goes from the cheap check to
 * the costly one: size first, then the contents. Searching a folder grades each file of the wanted
 * name the same way and returns them all, best match first.
 */
#include "app/core/services/file_hash_service.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>

#include "app/core/utils/file_threads.h"
#include "engine/log.h"

namespace quorvel {

FileHashService& FileHashService::instance() {
  static FileHashService service;
  return service;
}

// The digest comes back as lowercase hex, so callers lower the expected text before comparing.
std::optional<QString> FileHashService::computeHashSync(const QString& path) {
  QFileInfo fi(path);
  if (!fi.exists() || !fi.isFile()) {
    qv::Log::console("Quorvel: Cannot hash file - does not exist: " + path);
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qv::Log::console("Quorvel: Error computing hash: " + file.errorString());
    return std::nullopt;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reading in pieces of 1 MiB keeps memory use flat however large the file is. The buffer starts
  // uninitialised, so only the n bytes just read may be hashed.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    qint64 n = file.read(buffer.data(), buffer.size());
    // A read error gives up the whole digest; ending the loop as at end of file would return the
    // hash of a partial file.
    if (n < 0) {
      qv::Log::console("Quorvel: Error computing hash: " + file.errorString());
      return std::nullopt;
    }
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer.constData(), n));
  }
  return QString::fromLatin1(hash.result().toHex());
}

std::optional<int64_t> FileHashService::getFileSizeSync(const QString& path) {
  QFileInfo fi(path);
  if (!fi.exists() || !fi.isFile()) return std::nullopt;
  return fi.size();
}

QStringList FileHashService::findFilesByNameSync(const QString& folder, const QString& fileName) {
  QStringList found;
  if (!QFileInfo(folder).isDir()) return found;
  // Links are not followed into other folders; unreadable folders are passed over.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QString path = it.next();
    // The name is compared as plain text, not as a pattern, and "Clip.MP4" also finds "clip.mp4".
    if (it.fileName().compare(fileName, Qt::CaseInsensitive) == 0) found << path;
  }
  return found;
}

QCoro::Task<std::optional<QString>> FileHashService::computeHash(QString path) {
  std::function<std::optional<QString>(const QString&)> read = computeHashSync;
  std::optional<QString> hash = co_await onFileThread(std::move(path), std::move(read));
  co_return hash;
}

QCoro::Task<std::optional<int64_t>> FileHashService::getFileSize(QString path) {
  std::function<std::optional<int64_t>(const QString&)> look = getFileSizeSync;
  const std::optional<int64_t> size = co_await onFileThread(std::move(path), std::move(look));
  co_return size;
}

QCoro::Task<FileVerificationResult> FileHashService::verifyFile(QString path, QString expectedHash,
                                                                int64_t expectedSize) {
  std::optional<int64_t> size = co_await getFileSize(path);
  if (!size) co_return FileVerificationResult{FileVerificationStatus::notFound};
  // An expected size of 0 or less means unknown and skips this check.
  if (expectedSize > 0 && *size != expectedSize) co_return FileVerificationResult{FileVerificationStatus::sizeMismatch};
  // With a blank hash the file passes on its size alone, or on being there when the size is
  // unknown too.
  if (expectedHash.trimmed().isEmpty()) co_return FileVerificationResult{FileVerificationStatus::match};
  std::optional<QString> hash = co_await computeHash(path);
  if (!hash) co_return FileVerificationResult{FileVerificationStatus::hashError};
  if (hash->toLower() == expectedHash.trimmed().toLower())
    co_return FileVerificationResult{FileVerificationStatus::match};
  co_return FileVerificationResult{FileVerificationStatus::hashMismatch};
}

QCoro::Task<QStringList> FileHashService::findFilesByName(QString folder, QString fileName) {
  // The name is captured by value, so the search holds its own copy while it runs on another
  // thread.
  std::function<QStringList(const QString&)> search = [fileName](const QString& f) {
    return findFilesByNameSync(f, fileName);
  };
  QStringList found = co_await onFileThread(std::move(folder), std::move(search));
  co_return found;
}

QCoro::Task<std::vector<FileCandidate>> FileHashService::findAndVerifyFiles(QString folder, QString fileName,
                                                                            std::optional<QString> expectedHash,
                                                                            std::optional<int64_t> expectedSize) {
  QStringList paths = co_await findFilesByName(folder, fileName);
  std::vector<FileCandidate> candidates;
  for (const QString& p : paths) {
    // Both flags start as true, so a check the caller did not ask for counts as passed.
    FileCandidate c{p, true, true};
    if (expectedSize) {
      const std::optional<int64_t> size = co_await getFileSize(p);
      // A file that has gone since the search yields no size, which never equals the expected one.
      c.sizeMatches = size == expectedSize;
    }
    if (expectedHash) {
      c.hashMatches = false;
      // A file of the wrong size cannot have the right hash, so its contents are not read.
      if (c.sizeMatches) {
        std::optional<QString> h = co_await computeHash(p);
        c.hashMatches = h && *h == expectedHash->toLower();
      }
    }
    candidates.push_back(c);
  }
  // A hash match outranks a size match, and ties keep the order of the search. With A matching in
  // size only, B in neither and C in both, the result is C, A, B.
  std::stable_sort(candidates.begin(), candidates.end(), [](const FileCandidate& a, const FileCandidate& b) {
    if (a.hashMatches != b.hashMatches) return a.hashMatches;
    return a.sizeMatches && !b.sizeMatches;
  });
  co_return candidates;
}

}  // namespace quorvel
