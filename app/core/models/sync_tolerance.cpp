/*
 * Asks the shared PreferencesService instance on every call and keeps no copy of its own.
 */
#include "app/core/models/sync_tolerance.h"

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/preferences_service.h"

namespace quorvel {

int64_t SyncTolerance::networkMs() { return PreferencesService::instance().cloud().networkSyncToleranceMs(); }

}  // namespace quorvel
