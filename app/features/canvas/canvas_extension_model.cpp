/*
 * Keeps four margins as texts and turns them into numbers when a step or the final extension needs
 * them. The texts follow Side's order, which index relies on.
 */
#include "app/features/canvas/canvas_extension_model.h"

#include <algorithm>
#include <limits>

namespace quorvel {

CanvasExtensionModel::CanvasExtensionModel(const GlobalCanvasExtension& initial)
    : texts_{QString::number(initial.left), QString::number(initial.top), QString::number(initial.right),
             QString::number(initial.bottom)} {}

int CanvasExtensionModel::parseValue(const QString& text) {
  bool ok = false;
  const long long value = text.toLongLong(&ok, 10);
  if (!ok || value < 0 || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

void CanvasExtensionModel::adjustValue(Side side, int delta) {
  // Widened so that the sum can't overflow int; 99000 + 3840 = 102840 then clamps to 99999, and
  // 1000 - 1920 to 0.
  const long long value = static_cast<long long>(parseValue(text(side))) + delta;
  setText(side, QString::number(std::clamp<long long>(value, 0, kMaxStepValue)));
}

void CanvasExtensionModel::resetAll() {
  for (QString& t : texts_) t = "0";
}

GlobalCanvasExtension CanvasExtensionModel::currentExtension() const {
  return {parseValue(text(Side::left)), parseValue(text(Side::top)), parseValue(text(Side::right)),
          parseValue(text(Side::bottom))};
}

}  // namespace quorvel
