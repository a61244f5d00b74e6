// What the main screen uses of the update check. The service that asks the maker's version
// endpoint is built with the dialogs; until then `UnavailableUpdateService` stands in and every
// check ends as a result carrying an error text (the check never fails towards its callers).
#pragma once

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct UpdateInfo {
  std::string current = "0.0.0";
  std::string minimum = "0.0.0";
  bool required = false;
  std::string releaseNotes;
  std::optional<std::string> downloadUrl;
  int promptIntervalHours = 72;
  bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckResult {
  bool updateAvailable = false;
  bool updateRequired = false;
  std::string currentVersion;
  std::optional<UpdateInfo> updateInfo;
  std::optional<std::string> error;

  static UpdateCheckResult failed(std::string currentVersion, std::string error) {
    UpdateCheckResult r;
    r.currentVersion = std::move(currentVersion);
    r.error = std::move(error);
    return r;
  }
  bool operator==(const UpdateCheckResult&) const = default;
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // Without force, a result of this run is reused while the last check is less than 24 hours
  // old; the first check of a run always asks the endpoint.
  virtual QCoro::Task<UpdateCheckResult> checkForUpdates(bool force) = 0;
  virtual bool shouldAutoPrompt() const = 0;
  virtual void markPromptShown() = 0;
};

class UnavailableUpdateService : public UpdateService {
 public:
  explicit UnavailableUpdateService(std::string currentVersion) : version_(std::move(currentVersion)) {}
  QCoro::Task<UpdateCheckResult> checkForUpdates(bool) override {
    co_return UpdateCheckResult::failed(version_, "update checks are not available in this build");
  }
  bool shouldAutoPrompt() const override { return false; }
  void markPromptShown() override {}

 private:
  std::string version_;
};

}  // namespace quorvel
