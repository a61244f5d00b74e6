/*
 * Each call here suspends until the process-wide service finishes, then hands its result on
 * unchanged, none included.
 */
#include "app/core/services/file_identity_interfaces.h"

#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"

namespace quorvel {

// Paths are taken by value so the coroutine frame owns them while suspended; a reference could
// outlive the caller's string.
QCoro::Task<std::optional<int64_t>> DefaultFileIdentityServices::getFileSize(QString path) {
  co_return co_await FileHashService::instance().getFileSize(path);
}

QCoro::Task<std::optional<QString>> DefaultFileIdentityServices::computeHash(QString path) {
  co_return co_await FileHashService::instance().computeHash(path);
}

// No search order is kept here; an absent relativePath is passed on as none.
QCoro::Task<std::optional<QString>> DefaultFileIdentityServices::resolveFilePathWithReference(
    QString path, QString filename, QString referenceFolder, std::optional<QString> relativePath) {
  co_return co_await FileResolutionService::instance().resolveFilePathWithReference(path, filename, referenceFolder,
                                                                                    relativePath);
}

}  // namespace quorvel
