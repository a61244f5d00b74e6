#include "app/l10n/write_error_reason.h"

#include <cerrno>
#include <cstring>

#include "app/l10n/app_localizations.h"

namespace quorvel {

QString writeErrorReason(int error, const AppLocalizations& l10n, const QString& systemText) {
  switch (error) {
    case ENOSPC: return l10n.error_noSpaceLeft();
    case EROFS: return l10n.error_readOnlyDevice();
    case EACCES:
    case EPERM: return l10n.error_permissionDenied();
    default: break;
  }
  if (!systemText.isEmpty() || error == 0) return systemText;
  return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace quorvel
