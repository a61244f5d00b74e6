// What a clean-up of the data folder while the main window runs (the folder removed, or replaced
// by a file) changes, looked at every 5 s: the lock file is made again and held
// (LockFileService::reclaimIfRemoved); the settings store is written again at once when its file
// went with the folder (a crash or a power cut before the next change would otherwise lose the
// whole show) and again while its writes fail, so that the operator's "not saved" goes once a write
// succeeds; when another instance holds the lock file made in its place, this run stops writing
// the store (PreferencesService::stopWriting), so neither run replaces the other's show; and once
// that instance has quit and the lock file is this run's again, the show this window holds is
// stored and writing goes on (PreferencesService::resumeWriting).
#pragma once

#include <cstdint>

#include "engine/clock.h"

namespace quorvel {

class LockFileService;
class PreferencesService;

class DataFolderWatch {
 public:
  static constexpr int64_t kPeriodMs = 5000;

  DataFolderWatch(qv::Clock& clock, LockFileService& lock, PreferencesService& prefs);
  DataFolderWatch(const DataFolderWatch&) = delete;
  DataFolderWatch& operator=(const DataFolderWatch&) = delete;

  // One look, as the timer takes it.
  void check();

 private:
  LockFileService& lock_;
  PreferencesService& prefs_;
  qv::Timer timer_;
};

}  // namespace quorvel
