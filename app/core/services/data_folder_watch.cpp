#include "app/core/services/data_folder_watch.h"

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/lock_file_service.h"

namespace quorvel {

DataFolderWatch::DataFolderWatch(qv::Clock& clock, LockFileService& lock, PreferencesService& prefs)
    : lock_(lock), prefs_(prefs), timer_(clock.periodic(kPeriodMs, [this] { check(); })) {}

void DataFolderWatch::check() {
  // The lock first: the folder it makes again is where the store goes too.
  const LockFileService::Reclaim lock = lock_.reclaimIfRemoved();
  if (lock == LockFileService::Reclaim::takenByAnother) {
    prefs_.stopWriting();
    return;
  }
  // The instance that took the folder has quit, and the lock file is this run's again: the show
  // this window holds is stored, and stored from now on.
  if (prefs_.writingStopped() && lock != LockFileService::Reclaim::notReclaimed && lock_.holdsLock()) {
    prefs_.resumeWriting();
    return;
  }
  prefs_.writeAgainIfNeeded();
}

}  // namespace quorvel
