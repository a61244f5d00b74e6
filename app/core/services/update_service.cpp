/*
 * Asks the support endpoint which version is current and decides whether an update should be
 * offered or required. checkForUpdates builds the address with facts about the installation,
 * fetches the reply, has UpdateInfo::fromJson check it and passes it to evaluate, which compares
 * the versions. The outcome is kept in held_, which answers later checks for a while and is what
 * shouldAutoPrompt judges. A failed request or unreadable reply comes back as a failed result with
 * its kind of failure. Whoever shows the prompt has to call markPromptShown, because the interval
 * between prompts counts from there.
 */
#include "app/core/services/update_service.h"

#include <QtCore/QStringList>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkRequest>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/support_endpoint.h"
#include "app/core/utils/bounded_json.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/error_text.h"
#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// The three number types share one word, since the messages are about JSON, which knows just one
// kind of number.
const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

// Gives messages such as "'downloadUrl.windows' must be a string, not number". As it does not
// return, callers can use the value right after their check.
[[noreturn]] void wrongType(const std::string& key, const char* expected, const Json& found) {
  throw std::runtime_error("Invalid update reply: '" + key + "' must be " + expected + ", not " + typeName(found));
}

// The member, or null when it is missing or null.
const Json* member(const Json& object, const char* key) {
  // The pointer refers into the given object and is valid as long as that object is.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The key finds the member, while path is the full name for the error message; they differ for
// nested members.
std::optional<std::string> optionalString(const Json& object, const char* key, const std::string& path) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(path, "a string", *v);
  return v->get<std::string>();
}

// A decimal integer with an optional sign and nothing else; none when it does not read.
std::optional<int64_t> readDecimal(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects both a number outside the 64-bit range and trailing text, so "12x" does not read as
  // 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// ---- reply ----

int UpdateInfo::_parsePromptIntervalHours(const Json* value) {
  // Results lie between 6 and 720 hours: 2 becomes 6, 12.9 becomes 12, " 48 " becomes 48 and
  // "1000" becomes 720. Text that is not a whole number, such as "12.5", gives 72.
  constexpr int kDefault = 72, kMin = 6, kMax = 720;
  std::optional<double> hours;
  if (value && (value->is_number_integer() || value->is_number_unsigned())) {
    // Unsigned values are read as such, because one above the signed range would turn negative and
    // end up at the minimum.
    hours = value->is_number_unsigned() ? static_cast<double>(value->get<uint64_t>())
                                        : static_cast<double>(value->get<int64_t>());
  } else if (value && value->is_number_float()) {
    hours = std::trunc(value->get<double>());
  } else {
    const std::string text = !value ? std::string() : value->is_string() ? value->get<std::string>() : value->dump();
    if (auto read = readDecimal(trimmed(text))) hours = static_cast<double>(*read);
  }
  // NaN would pass through clamp unchanged, and converting it to int is undefined.
  if (!hours || std::isnan(*hours)) return kDefault;
  // Clamping happens on the double, so even a huge value fits an int when it is converted.
  return static_cast<int>(std::clamp(*hours, double(kMin), double(kMax)));
}

// Missing or null members leave the defaults of UpdateInfo in place; a wrong type throws, which
// checkForUpdates reports as a bad answer.
UpdateInfo UpdateInfo::fromJson(const Json& json) {
  if (!json.is_object())
    throw std::runtime_error(std::string("Invalid update reply: expected an object, not ") + typeName(json));
  UpdateInfo info;
  if (auto v = optionalString(json, "current", "current")) info.current = *v;
  if (auto v = optionalString(json, "minimum", "minimum")) info.minimum = *v;
  if (const Json* v = member(json, "required")) {
    if (!v->is_boolean()) wrongType("required", "a boolean", *v);
    info.required = v->get<bool>();
  }
  if (auto v = optionalString(json, "releaseNotes", "releaseNotes")) info.releaseNotes = *v;
  if (const Json* urls = member(json, "downloadUrl")) {
    if (!urls->is_object()) wrongType("downloadUrl", "an object", *urls);
    // Every platform's address is checked; this program keeps its own.
    optionalString(*urls, "windows", "downloadUrl.windows");
    optionalString(*urls, "macos", "downloadUrl.macos");
    info.downloadUrl = optionalString(*urls, kPlatformWord, std::string("downloadUrl.") + kPlatformWord);
  }
  const Json* interval = member(json, "promptIntervalHours");
  // Just the type is an error here. An unusable number in text falls back to the default in the
  // next step.
  if (interval && !interval->is_number() && !interval->is_string())
    wrongType("promptIntervalHours", "a number or a numeric string", *interval);
  info.promptIntervalHours = _parsePromptIntervalHours(interval);
  return info;
}

// ---- rules ----

std::vector<int64_t> UpdateService::_parseVersion(const std::string& text) {
  // "1.4.0+7" gives {1, 4, 0}: each piece between points is cut at "-" or "+", and what does not
  // read as a number counts as 0. Empty text gives {0}, so the list has at least one entry.
  std::vector<int64_t> out;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    piece = piece.substr(0, piece.find('-'));
    piece = piece.substr(0, piece.find('+'));
    out.push_back(readDecimal(piece).value_or(0));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

int UpdateService::_compareVersions(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = i < a.size() ? a[i] : 0;
    const int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Running 1.2.0 with current 1.4.0 and minimum 1.3.0 gives an update that is available and
// required.
UpdateCheckResult UpdateService::evaluate(const std::string& currentVersion, const UpdateInfo& info) {
  const std::vector<int64_t> running = _parseVersion(currentVersion);
  const bool newer = _compareVersions(_parseVersion(info.current), running) > 0;
  const bool belowMinimum = _compareVersions(_parseVersion(info.minimum), running) > 0;
  UpdateCheckResult r;
  r.updateAvailable = newer;
  // Without a newer version nothing is required, even if the reply says so or the minimum is
  // higher, because there would be nothing to install.
  r.updateRequired = newer && (info.required || belowMinimum);
  r.currentVersion = currentVersion;
  // updateInfo is set just when there is something to offer; shouldAutoPrompt tests for it.
  if (newer) r.updateInfo = info;
  return r;
}

// Two screens give "1920x1080;2560x1440", in the order of the list; an empty list gives an empty
// text.
std::string UpdateService::formatScreenResolutions(const std::vector<QSize>& sizes) {
  std::string out;
  for (const QSize& s : sizes) {
    if (!out.empty()) out += ';';
    out += std::to_string(s.width()) + "x" + std::to_string(s.height());
  }
  return out;
}

// ---- the real check ----

EndpointUpdateService::EndpointUpdateService(PreferencesService& prefs, qv::Clock& clock, UpdateCheckEnvironment env)
    : prefs_(prefs), clock_(clock), env_(std::move(env)), network_(std::make_unique<QNetworkAccessManager>()) {}

// Defined where QNetworkAccessManager is a complete type, which unique_ptr needs in order to
// delete it.
EndpointUpdateService::~EndpointUpdateService() = default;

QCoro::Task<std::optional<std::vector<DisplayDescriptor>>> EndpointUpdateService::readDisplays() {
  // The list races a limit: a display query that does not answer in time counts as empty; none
  // means that reading the list failed.
  using Answer = std::optional<std::vector<DisplayDescriptor>>;
  // The timer and the query each hold a copy of this one-shot, and both copies complete the same
  // outcome; the await below returns whichever answer comes first.
  qv::OneShot<Answer> outcome;
  qv::Timer limit = clock_.singleShot(env_.displayLimitMs,
                                      [outcome]() mutable { outcome.complete(std::vector<DisplayDescriptor>{}); });
  // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in the
  // coroutine's frame, whereas captures would vanish with the lambda while the detached query is
  // still running.
  auto ask = [](std::function<QCoro::Task<std::vector<DisplayDescriptor>>()> displays,
                qv::OneShot<Answer> out) -> QCoro::Task<void> {
    try {
      std::vector<DisplayDescriptor> list = co_await displays();
      out.complete(std::move(list));
    } catch (const std::exception& e) {
      qv::Log::console(std::string("Quorvel: Could not read displays for telemetry: ") + e.what());
      out.complete(std::nullopt);
    }
  };
  // When the limit wins, the query runs on by itself and only completes a spent one-shot.
  spawnDetached(ask(env_.displays, outcome), "update check display list");
  Answer answer = co_await outcome;
  limit.cancel();
  co_return answer;
}

QCoro::Task<UpdateCheckResult> EndpointUpdateService::checkForUpdates(bool force) {
  // 1. The result of this run while the last successful check is less than a day old.
  if (!force && held_) {
    // The time is read from the preferences but the result exists just in this object, so the
    // first check after a start goes to the network however recent the last one was.
    std::optional<int64_t> last = prefs_.getInt(prefkeys::kLastUpdateCheckTime);
    if (last && clock_.wallNowMs() - *last < kCacheMs) {
      qv::Log::console("Quorvel: Using cached update check result");
      UpdateCheckResult cached = *held_;
      co_return cached;
    }
  }

  // 2. The running version.
  std::string version = plainAppVersion(env_.appVersion);
  if (version.empty()) {
    qv::Log::console("Quorvel: Could not get package info: no version text");
    // This compares as {0, 0, 0}, so any published version above zero counts as newer.
    version = "0.0.0";
  }

  // 3. The request address with the installation's facts.
  QUrl url;
  try {
    url = supportEndpointUrl(prefs_, QStringLiteral("/version"));
  } catch (const std::exception& e) {
    qv::Log::console(std::string("Quorvel: Update check failed: ") + e.what());
    // An endpoint that is not set up is kept apart from other errors, so that the caller can tell
    // the two cases apart.
    const bool unset = dynamic_cast<const SupportEndpointNotConfigured*>(&e) != nullptr;
    held_ = UpdateCheckResult::failed(version, e.what(),
                                      unset ? UpdateCheckFailure::notConfigured : UpdateCheckFailure::unexpected);
    UpdateCheckResult failed = *held_;
    co_return failed;
  }
  try {
    // Every reserved character of a value is percent-encoded, so a "+" or "&" in the OS text
    // stays part of the value.
    QStringList items;
    // A value "a+b&c" is sent as "a%2Bb%26c". The keys are fixed plain words and need no encoding.
    auto add = [&items](const char* key, const std::string& value) {
      items << QString::fromLatin1(key) + "=" +
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value)));
    };
    add("instance_id", env_.instanceId());
    add("app_version", version);
    add("platform", kPlatformWord);
    add("os_version", env_.osVersion());
    const std::string locale = env_.localeName();
    // "de_DE.UTF-8" is sent as "de_DE"; a name without a point stays whole.
    add("language", locale.substr(0, locale.find('.')));
    std::optional<std::vector<DisplayDescriptor>> displays = co_await readDisplays();
    // A failed query and an empty or late one are treated alike: both screen fields are left out.
    if (displays && !displays->empty()) {
      std::vector<QSize> sizes;
      for (const DisplayDescriptor& d : *displays) sizes.emplace_back(d.width(), d.height());
      add("screen_count", std::to_string(displays->size()));
      add("screen_resolutions", formatScreenResolutions(sizes));
    }
    // The items are percent-encoded already, and strict mode takes them as they stand instead of
    // trying to repair them.
    url.setQuery(items.join('&'), QUrl::StrictMode);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("Quorvel: Could not build tracking params: ") + e.what());
    // These facts are optional. If one cannot be read the check still goes ahead, without a query.
    url.setQuery(QString());
  }

  // 4.–7. The request and its reply. What fails once a reply with status 200 is in is the reply.
  UpdateCheckResult result;
  // Holds the kind of failure to report if the next step throws. It is moved on before each stage,
  // so the single catch block at the end needs no knowledge of where the error arose.
  UpdateCheckFailure failure = UpdateCheckFailure::unexpected;
  int httpStatus = 0;
  try {
    qv::Log::console("Quorvel: Checking for updates at " + url.toString(QUrl::FullyEncoded).toStdString());
    QNetworkRequest request(url);
    HttpReply reply;
    try {
      reply = co_await httpGet(*network_, clock_, request, env_.requestLimitMs);
    } catch (const HttpFailure& e) {
      failure = e.timedOut() ? UpdateCheckFailure::timedOut : UpdateCheckFailure::unreachable;
      // Rethrown to the outer catch, which turns it into the failed result.
      throw;
    }
    if (reply.status != 200) {
      failure = UpdateCheckFailure::serverStatus;
      httpStatus = reply.status;
      throw std::runtime_error("HTTP " + std::to_string(reply.status));
    }
    // From here on, errors in decoding, parsing or checking the reply count as a bad answer.
    failure = UpdateCheckFailure::badAnswer;
    const std::string body = decodeHttpBody(reply);
    const UpdateInfo info = UpdateInfo::fromJson(parseBoundedJson(body));
    result = evaluate(version, info);
    failure = UpdateCheckFailure::unexpected;
    held_ = result;
    // The time is stored just after a usable reply, so a failed check does not restart the one-day
    // period.
    prefs_.setInt(prefkeys::kLastUpdateCheckTime, clock_.wallNowMs());
    if (result.updateAvailable) {
      qv::Log::console("Quorvel: Update available: " + info.current + " (current: " + version + ")");
    } else {
      qv::Log::console("Quorvel: App is up to date (" + version + ")");
    }
  } catch (...) {
    // Catches everything, including exceptions not derived from std::exception, so an error during
    // the request or reply reaches the caller as a result.
    const std::string why = errorText(std::current_exception());
    qv::Log::console("Quorvel: Update check failed: " + why);
    result = UpdateCheckResult::failed(version, why, failure, httpStatus);
    held_ = result;
  }
  co_return result;
}

bool EndpointUpdateService::shouldAutoPrompt() const {
  if (!held_ || !held_->updateAvailable || !held_->updateInfo) return false;
  // A required update ignores the interval and prompts each time this is asked.
  if (held_->updateRequired) return true;
  std::optional<int64_t> shown = prefs_.getInt(prefkeys::kLastUpdatePromptShownTime);
  if (!shown) return true;
  // With an interval of 72 hours, a prompt shown 71 hours ago gives false and one shown exactly 72
  // hours ago gives true. The cast matters because 720 hours are 2,592,000,000 ms, more than a
  // 32-bit int can hold.
  return clock_.wallNowMs() - *shown >= int64_t(held_->updateInfo->promptIntervalHours) * kHourMs;
}

// Stored in the preferences as wall-clock time, so the interval carries on across restarts. Until
// this is called, shouldAutoPrompt keeps its answer for the update it holds.
void EndpointUpdateService::markPromptShown() {
  prefs_.setInt(prefkeys::kLastUpdatePromptShownTime, clock_.wallNowMs());
}

}  // namespace quorvel
