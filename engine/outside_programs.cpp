#include "engine/outside_programs.h"

namespace qv {

QProcessEnvironment environmentForOtherPrograms(QProcessEnvironment own) {
  if (own.value(QString::fromLatin1(kShaderCacheKeptOffMarker)) == QLatin1String("1")) {
    own.remove(QString::fromLatin1(kShaderCacheOffVariable));
    own.remove(QString::fromLatin1(kShaderCacheKeptOffMarker));
  }
  return own;
}

}  // namespace qv
