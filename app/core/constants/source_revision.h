// The short revision of the sources this program was built from, read when the build was
// configured ("unknown" outside a checkout). Kept in a file of its own: only it is compiled again
// when the revision changes.
#pragma once

#include <string>

namespace quorvel {

std::string sourceRevision();

}  // namespace quorvel
