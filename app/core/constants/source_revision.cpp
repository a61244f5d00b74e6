/*
 * Returns the revision text set by the build, or "unknown" without one.
 */
#include "app/core/constants/source_revision.h"

#ifndef QV_SOURCE_REVISION
#define QV_SOURCE_REVISION "unknown"
#endif

namespace quorvel {

std::string sourceRevision() { return QV_SOURCE_REVISION; }

}  // namespace quorvel
