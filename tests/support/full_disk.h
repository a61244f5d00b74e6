// The settings store's writes made to fail as on a full disk: the sync of the temporary file it
// writes beside the store (and renames over it) fails with ENOSPC, so the store stays as it was
// and the temporary is removed. The writer makes its temporary afresh, never through a link, so
// nothing planted at its name can make a write fail (support/synced_files.h does it instead).
// (Every kind of file written on a real full file system: tests/app/full_disk/.)
#pragma once

#include <gtest/gtest.h>

#include <cerrno>

#include "app/core/preferences/preferences_service.h"
#include "support/synced_files.h"

namespace qvtest {

// The store's next write fails; the write after it finds space again: fill the disk once per
// failure wanted. What was changed before the call is written first, so the failure falls on
// what comes next.
inline void fillTheDisk(quorvel::PreferencesService& prefs = quorvel::PreferencesService::instance()) {
  ASSERT_TRUE(prefs.flush());
  failSyncsOf(prefs.storePath() + ".tmp", ENOSPC, 1);
}

// Every write of the store fails while this lives (the disk stays full).
class StoreDiskFull {
 public:
  explicit StoreDiskFull(quorvel::PreferencesService& prefs = quorvel::PreferencesService::instance()) {
    failSyncsOf(prefs.storePath() + ".tmp", ENOSPC, -1);
  }
  ~StoreDiskFull() { failSyncsOf({}, 0, 0); }
  StoreDiskFull(const StoreDiskFull&) = delete;
  StoreDiskFull& operator=(const StoreDiskFull&) = delete;
};

}  // namespace qvtest
