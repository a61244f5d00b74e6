// Why a file could not be written, in the words the operator reads.
#pragma once

#include <QtCore/QString>

namespace quorvel {

class AppLocalizations;

// The reason for the system error number `error` in the catalogue's language: the causes a write
// meets (a full disk or quota, a read-only device, no permission, a folder that is missing or is
// a file, a name taken by a folder or too long, a folder's name taken by a file, a failing
// device) each in its own words, any other number as "system error N", and 0 (no number known) as
// an unexpected error. Never the C library's English.
QString writeErrorReason(int error, const AppLocalizations& l10n);

// Why what the settings store holds (the show with it) is not on disk, as PreferencesService's
// saveError() and its writes report it: the store's own codes (kept in memory for this run,
// another instance took the data folder) or the errno of a failed write. The one wording of these
// codes: the status bar, the close's question, Preferences and the schedule's failed edits all
// say it the same way.
QString saveErrorReason(int saveError, const AppLocalizations& l10n);

}  // namespace quorvel
