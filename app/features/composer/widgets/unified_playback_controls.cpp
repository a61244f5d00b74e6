#include "app/features/composer/widgets/unified_playback_controls.h"

namespace quorvel {

UnifiedPlaybackControls::UnifiedPlaybackControls(QWidget* parent) : PlaceholderView("Playback controls", parent) {
  setFixedHeight(64);
}

}  // namespace quorvel
