// The update check: asks the version endpoint of the maker's web service whether a newer version
// exists, decides whether it is merely available or required, and when the update dialog may
// open by itself. A check never fails towards its callers: every failure becomes a result that
// carries an error text.
//
// `UpdateService` is what the main screen uses (tests give it a scripted one) and holds the pure
// rules (reply parsing, version comparison); `EndpointUpdateService` is the real one over
// QNetworkAccessManager, with its clock, the settings store and the installation facts injected.
#pragma once

#include <QtCore/QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/core/services/display_info.h"

class QNetworkAccessManager;

namespace qv {
class Clock;
}

namespace quorvel {

class PreferencesService;

// The parsed reply of the version endpoint.
struct UpdateInfo {
  std::string current = "0.0.0";
  std::string minimum = "0.0.0";
  bool required = false;
  std::string releaseNotes;
  // This platform's download address (the reply's `downloadUrl.linux`).
  std::optional<std::string> downloadUrl;
  int promptIntervalHours = 72;
  bool operator==(const UpdateInfo&) const = default;

  // Reads the reply object. Throws std::runtime_error naming the key when a present value has
  // another JSON type than the reply allows, or when the top level is not an object.
  static UpdateInfo fromJson(const nlohmann::ordered_json& json);
  // An integer as it is, another number truncated, a text read as a decimal integer; 72 when
  // nothing readable results; then kept within 6 to 720.
  static int _parsePromptIntervalHours(const nlohmann::ordered_json* value);
};

// Why a check failed, for the operator's words (the error text is English, for the logs).
enum class UpdateCheckFailure {
  none,
  notConfigured,  // no usable address of the support service is stored
  unreachable,    // no reply: the connection or TLS failed
  timedOut,       // no reply within the time limit
  serverStatus,   // the service answered with an HTTP error (`httpStatus`)
  badAnswer,      // the reply could not be read (its charset, its JSON, a value's type)
  unexpected,     // anything else
};

struct UpdateCheckResult {
  bool updateAvailable = false;
  bool updateRequired = false;
  std::string currentVersion;
  std::optional<UpdateInfo> updateInfo;
  std::optional<std::string> error;
  UpdateCheckFailure failure = UpdateCheckFailure::none;
  int httpStatus = 0;

  static UpdateCheckResult failed(std::string currentVersion, std::string error,
                                  UpdateCheckFailure failure = UpdateCheckFailure::unexpected, int httpStatus = 0) {
    UpdateCheckResult r;
    r.currentVersion = std::move(currentVersion);
    r.error = std::move(error);
    r.failure = failure;
    r.httpStatus = httpStatus;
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

  // Available when the offered version is newer; required when newer and (declared required or
  // the running version is below the minimum).
  static UpdateCheckResult evaluate(const std::string& currentVersion, const UpdateInfo& info);
  // "1.2.3-beta" gives 1, 2, 3; "2.0.0-beta.1" gives 2, 0, 0, 1; a piece that does not read is 0.
  static std::vector<int64_t> _parseVersion(const std::string& text);
  // Negative, zero or positive; missing positions count as 0.
  static int _compareVersions(const std::vector<int64_t>& a, const std::vector<int64_t>& b);
  // "1920x1080;1280x720" (whole pixels, in list order).
  static std::string formatScreenResolutions(const std::vector<QSize>& sizes);
};

// What the real check asks of its surroundings (tests give their own).
struct UpdateCheckEnvironment {
  // The running version text ("0.5.0+1"); the check uses its plain version.
  std::string appVersion;
  std::function<std::string()> instanceId;
  // The display list; an empty list on any error.
  std::function<QCoro::Task<std::vector<DisplayDescriptor>>()> displays;
  std::function<std::string()> osVersion;
  std::function<std::string()> localeName;
  int64_t requestLimitMs = 10'000;
  int64_t displayLimitMs = 2'000;
};

class EndpointUpdateService : public UpdateService {
 public:
  static constexpr int64_t kCacheMs = 86'400'000;  // 24 hours
  static constexpr int64_t kHourMs = 3'600'000;

  EndpointUpdateService(PreferencesService& prefs, qv::Clock& clock, UpdateCheckEnvironment env);
  ~EndpointUpdateService() override;

  QCoro::Task<UpdateCheckResult> checkForUpdates(bool force) override;
  bool shouldAutoPrompt() const override;
  void markPromptShown() override;

 private:
  QCoro::Task<std::optional<std::vector<DisplayDescriptor>>> readDisplays();

  PreferencesService& prefs_;
  qv::Clock& clock_;
  UpdateCheckEnvironment env_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::optional<UpdateCheckResult> held_;
};

}  // namespace quorvel
