// The two panels of the right-hand slot, 320 px wide, one at a time: the sync log and the
// transcode queue. They take no inputs; both are built with the canvas and panels, and
// placeholders stand in their place until then.
#pragma once

#include "app/core/widgets/placeholder_view.h"

namespace quorvel {

class SyncLogPanel : public PlaceholderView {
 public:
  explicit SyncLogPanel(QWidget* parent = nullptr) : PlaceholderView("Sync log", parent) {}
};

class TranscodePanel : public PlaceholderView {
 public:
  explicit TranscodePanel(QWidget* parent = nullptr) : PlaceholderView("Transcode", parent) {}
};

}  // namespace quorvel
