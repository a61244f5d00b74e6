// The grid the demo mode dialog asks for: columns and rows of virtual 1920×1080 displays, each
// kept within its bounds by the counters, with the figures the dialog's summary and preview show.
#pragma once

#include "app/core/services/display_info.h"

namespace quorvel {

class DemoModeGrid {
 public:
  static constexpr int kMaxColumns = 6;
  static constexpr int kMaxRows = 4;
  static constexpr int kDisplayWidth = 1920;
  static constexpr int kDisplayHeight = 1080;

  // The grid every opening of the dialog starts from (the last choice is not remembered).
  DemoModeGrid() = default;

  int columns() const { return columns_; }
  int rows() const { return rows_; }

  bool canRemoveColumn() const { return columns_ > 1; }
  bool canAddColumn() const { return columns_ < kMaxColumns; }
  bool canRemoveRow() const { return rows_ > 1; }
  bool canAddRow() const { return rows_ < kMaxRows; }
  // Each step is refused (no change) where its button is disabled.
  void removeColumn();
  void addColumn();
  void removeRow();
  void addRow();

  int displayCount() const { return columns_ * rows_; }
  int canvasWidth() const { return columns_ * kDisplayWidth; }
  int canvasHeight() const { return rows_ * kDisplayHeight; }
  DemoDisplayConfig config() const { return {columns_, rows_}; }

 private:
  int columns_ = 2;
  int rows_ = 1;
};

}  // namespace quorvel
