/*
 * Steps the demo grid's columns and rows by one, ignoring any step that would leave the allowed
 * range.
 */
#include "app/features/dialogs/demo_mode_grid.h"

namespace quorvel {

void DemoModeGrid::removeColumn() {
  if (canRemoveColumn()) --columns_;
}
void DemoModeGrid::addColumn() {
  if (canAddColumn()) ++columns_;
}
void DemoModeGrid::removeRow() {
  if (canRemoveRow()) --rows_;
}
void DemoModeGrid::addRow() {
  if (canAddRow()) ++rows_;
}

}  // namespace quorvel
