/*
 * Answers what the update dialog displays and vets the download address before it reaches the
 * browser. Text getters fall back to an empty string when the result carries no update info, which
 * in turn hides the notes section. A launch passes through the address check, and each refusal
 * there returns false without calling the opener.
 */
#include "app/features/dialogs/update_available_model.h"

#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"
#include "engine/log.h"

namespace quorvel {

QString updateCheckFailureReason(const UpdateCheckResult& result, const AppLocalizations& l10n) {
  switch (result.failure) {
    case UpdateCheckFailure::notConfigured: return l10n.error_supportServiceNotConfigured();
    case UpdateCheckFailure::unreachable: return l10n.dialog_importFailUnreachable();
    case UpdateCheckFailure::timedOut: return l10n.dialog_importFailTimedOut();
    case UpdateCheckFailure::serverStatus: return l10n.dialog_importFailRefused(httpStatusText(result.httpStatus));
    case UpdateCheckFailure::badAnswer: return l10n.dialog_importFailBadAnswer();
    // A result without a failure has no specific reason, so it shares the general text with
    // unexpected ones.
    case UpdateCheckFailure::none:
    case UpdateCheckFailure::unexpected: break;
  }
  return l10n.error_unexpected();
}

QString UpdateAvailableModel::newVersion() const {
  return result_.updateInfo ? QString::fromStdString(result_.updateInfo->current) : QString();
}

QString UpdateAvailableModel::releaseNotes() const {
  return result_.updateInfo ? QString::fromStdString(result_.updateInfo->releaseNotes) : QString();
}

std::optional<QUrl> UpdateAvailableModel::secureDownloadAddress(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // Strict mode rejects malformed input, where the default tolerant mode would try to repair it.
  const QUrl url(QString::fromStdString(*address).trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as "downloads/app", parses as a valid relative URL, hence the
  // second test.
  if (!url.isValid() || url.isRelative()) {
    qv::Log::error("UPDATE", "Download address does not parse", {{"address", *address}});
    return std::nullopt;
  }
  if (url.scheme().toLower() != "https" || url.host().isEmpty()) {
    qv::Log::warning("UPDATE", "Download address refused: only https addresses are opened", {{"address", *address}});
    return std::nullopt;
  }
  return url;
}

bool UpdateAvailableModel::_launchWebsiteDownload(const std::function<bool(const QUrl&)>& openUrl) const {
  if (!result_.updateInfo) return false;
  const std::optional<QUrl> url = secureDownloadAddress(result_.updateInfo->downloadUrl);
  if (!url) return false;
  // Called without an emptiness check, so openUrl must hold a function.
  return openUrl(*url);
}

}  // namespace quorvel
