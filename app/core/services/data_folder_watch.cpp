#include "app/core/services/data_folder_watch.h"

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/lock_file_service.h"

namespace quorvel {

DataFolderWatch::DataFolderWatch(qv::Clock& clock, LockFileService& lock, PreferencesService& prefs)
    : lock_(lock), prefs_(prefs), timer_(clock.periodic(kPeriodMs, [this] { check(); })) {}

void DataFolderWatch::check() {
  // The lock first: the folder it makes again is where the store goes too.
  if (lock_.reclaimIfRemoved() == LockFileService::Reclaim::takenByAnother) {
    prefs_.stopWriting();
    return;
  }
  prefs_.writeAgainIfNeeded();
}

}  // namespace quorvel
