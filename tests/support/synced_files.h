// What a test binary syncs to the disk, recorded, and syncs made to fail. A binary whose tests use
// SyncRecorder or failSyncsOf takes over the C library's fsync and fdatasync (each still does its
// work unless told to fail): every call made while a recorder lives is written down with the path
// of what it synced, a file or a folder, from any thread. A file synced under its temporary name
// was synced before its rename.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace qvtest {

// The next `count` syncs of a file open under the name `path` fail with `error` and sync
// nothing, as on a disk that refuses the bytes the file holds (a full disk: ENOSPC); a negative
// `count`: every one until the next call (`count` 0 ends it). One name at a time.
void failSyncsOf(const QString& path, int error, int count);

class SyncRecorder {
 public:
  SyncRecorder();
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  // The paths synced so far, in order.
  QStringList paths() const;
};

}  // namespace qvtest
