// Why a file could not be written, in the words the operator reads.
#pragma once

#include <QtCore/QString>

namespace quorvel {

class AppLocalizations;

// The reason for the system error number `error` in the catalogue's language: the causes a write
// meets (a full disk or quota, a read-only device, no permission, a folder that is missing or is
// a file, a name taken by a folder or too long, a failing device) each in its own words, any
// other number as "system error N", and 0 (no number known) as an unexpected error. Never the C
// library's English.
QString writeErrorReason(int error, const AppLocalizations& l10n);

}  // namespace quorvel
