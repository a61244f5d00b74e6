// What a test binary syncs to the disk, recorded. A binary whose tests use SyncRecorder takes over
// the C library's fsync and fdatasync (each still does its work): every call made while a
// recorder lives is written down with the path of what it synced, a file or a folder, from any
// thread. A file synced under its temporary name was synced before its rename.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace qvtest {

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
