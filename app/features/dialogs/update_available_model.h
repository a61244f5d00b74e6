// What the update dialog shows of a check's result and what its Download Update does: only a
// secure (https) download address from the version reply is ever opened; anything else (another
// scheme, a local file, an address that does not parse) leaves the dialog open.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>
#include <optional>
#include <string>

#include "app/core/services/update_service.h"

namespace quorvel {

class AppLocalizations;

// Why a check failed, in the catalogue's language (what follows "Could not check for updates: ").
// An HTTP status is kept whole and left to right ("(HTTP 404)") inside a right-to-left sentence.
QString updateCheckFailureReason(const UpdateCheckResult& result, const AppLocalizations& l10n);

class UpdateAvailableModel {
 public:
  explicit UpdateAvailableModel(UpdateCheckResult result) : result_(std::move(result)) {}

  QString currentVersion() const { return QString::fromStdString(result_.currentVersion); }
  QString newVersion() const;
  QString releaseNotes() const;
  bool showsWhatsNew() const { return !releaseNotes().isEmpty(); }
  bool showsRequiredNotice() const { return result_.updateRequired; }
  // Later is offered unless the update is required (a required update can still be dismissed
  // with Escape; see the dialog).
  bool showsLater() const { return !result_.updateRequired; }

  // The address Download Update may open: the reply's download address when it is an https
  // address; none otherwise.
  static std::optional<QUrl> secureDownloadAddress(const std::optional<std::string>& address);
  // Download Update: opens the address through `openUrl`; true when it was opened (the dialog
  // then closes with true), false when there is none, it is refused, or it cannot be opened.
  bool _launchWebsiteDownload(const std::function<bool(const QUrl&)>& openUrl) const;

 private:
  UpdateCheckResult result_;
};

}  // namespace quorvel
