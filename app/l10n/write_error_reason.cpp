/*
 * Translates the error number of a failed write into a sentence for the user, with
 * saveErrorReason() handling the preferences service's own codes before passing the rest to
 * writeErrorReason().
 */
#include "app/l10n/write_error_reason.h"

#include <cerrno>

#include "app/core/preferences/preferences_service.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

QString writeErrorReason(int error, const AppLocalizations& l10n) {
  switch (error) {
    // Zero names no cause, so the general text is used.
    case 0: return l10n.error_unexpected();
    case ENOSPC: return l10n.error_noSpaceLeft();
    case EDQUOT: return l10n.error_quotaExceeded();
    case EROFS: return l10n.error_readOnlyDevice();
    case EACCES:
    case EPERM: return l10n.error_permissionDenied();
    case ENOENT: return l10n.error_folderMissing();
    case ENOTDIR: return l10n.error_notAFolder();
    case EISDIR: return l10n.error_isAFolder();
    // Making a folder whose name a file already holds (mkdir and QDir::mkpath).
    case EEXIST: return l10n.error_fileInPlaceOfFolder();
    case ENAMETOOLONG: return l10n.error_nameTooLong();
    case EIO: return l10n.error_deviceFailed();
    // The number is passed into the text, so an unlisted error can still be identified.
    default: return l10n.error_systemError(error);
  }
}

QString saveErrorReason(int saveError, const AppLocalizations& l10n) {
  // The service's codes share one int with errno values, so they must stay distinct from them.
  switch (saveError) {
    case PreferencesService::kNotBackedByFile: return l10n.error_settingsNotSavedThisRun();
    case PreferencesService::kWritingStopped: return l10n.error_anotherInstanceUsesDataFolder();
    default: return writeErrorReason(saveError, l10n);
  }
}

}  // namespace quorvel
