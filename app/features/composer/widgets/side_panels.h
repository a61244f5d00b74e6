// The two panels of the right-hand slot, 320 px wide, one at a time: the sync log and the
// transcode queue.
#pragma once

#include "app/features/composer/widgets/sync_log_panel.h"
#include "app/features/composer/widgets/transcode_panel.h"
