#include "app/features/dialogs/update_available_model.h"

#include "engine/log.h"

namespace quorvel {

QString UpdateAvailableModel::newVersion() const {
  return result_.updateInfo ? QString::fromStdString(result_.updateInfo->current) : QString();
}

QString UpdateAvailableModel::releaseNotes() const {
  return result_.updateInfo ? QString::fromStdString(result_.updateInfo->releaseNotes) : QString();
}

std::optional<QUrl> UpdateAvailableModel::secureDownloadAddress(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  const QUrl url(QString::fromStdString(*address).trimmed(), QUrl::StrictMode);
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
  return openUrl(*url);
}

}  // namespace quorvel
