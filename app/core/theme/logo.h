// The product logo (the white vector asset) drawn in one colour at a given height.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QPixmap>

namespace quorvel {

QPixmap tintedLogo(int height, QColor colour);

}  // namespace quorvel
