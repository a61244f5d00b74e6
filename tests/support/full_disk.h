// The settings store's next write made to fail as on a full disk: the temporary file it writes
// beside the store (and renames over it) is made a link to /dev/full. A failed write removes the
// temporary, so the write after it finds space again: fill the disk once per failure wanted.
// (Every kind of file written on a real full file system: tests/app/full_disk/.)
#pragma once

#include <gtest/gtest.h>
#include <QtCore/QFile>

#include "app/core/preferences/preferences_service.h"

namespace qvtest {

// What was changed before the call is written first, so the failure falls on what comes next.
inline void fillTheDisk(quorvel::PreferencesService& prefs = quorvel::PreferencesService::instance()) {
  ASSERT_TRUE(prefs.flush());
  ASSERT_TRUE(QFile::link("/dev/full", prefs.storePath() + ".tmp"));
}

}  // namespace qvtest
