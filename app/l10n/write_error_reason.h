// Why a file could not be written, in the words the operator reads.
#pragma once

#include <QtCore/QString>

namespace quorvel {

class AppLocalizations;

// The reason for the system error number `error` in the catalogue's language where it has words
// for it (a full disk, a read-only device, no permission); otherwise `systemText` (the system's
// own words for it), or the system's text for `error` when that is empty too.
QString writeErrorReason(int error, const AppLocalizations& l10n, const QString& systemText = {});

}  // namespace quorvel
