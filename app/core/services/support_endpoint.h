// What the update check and the bug report share: where the maker's web service is (a setting of
// the store; no address is built in), one HTTP exchange bounded by a time limit on the injected
// clock, and the facts about the installation that both send.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkRequest;

namespace qv {
class Clock;
}

namespace quorvel {

class PreferencesService;

namespace prefkeys {
// The maker's web service: the address its endpoints live under (http or https, e.g.
// "https://service.example/api") and the access key of its bug endpoint. Nothing is built in:
// without them update checks fail as "not configured" and bug reports are saved locally.
inline constexpr const char* kSupportEndpointBase = "support_endpoint_base";
inline constexpr const char* kBugReportApiKey = "bug_report_api_key";
}  // namespace prefkeys

// The endpoint base is missing, empty or not an http(s) address (or another setting is missing).
class SupportEndpointNotConfigured : public std::runtime_error {
 public:
  SupportEndpointNotConfigured() : std::runtime_error("The support service address is not configured") {}
  // Another setting the service needs is missing (the bug endpoint's access key).
  explicit SupportEndpointNotConfigured(const std::string& what) : std::runtime_error(what) {}
};

// The address of `path` ("/version", "/bugs") under the stored base: a base with a path of its
// own keeps it ("https://host/api" gives "https://host/api/version"). Throws
// SupportEndpointNotConfigured.
QUrl supportEndpointUrl(const PreferencesService& prefs, const QString& path);
// The stored access key of the bug endpoint; none when missing or empty.
std::optional<std::string> bugReportApiKey(const PreferencesService& prefs);

// A reply that arrived: its status, body and declared content type.
struct HttpReply {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
};

// No reply: the time limit passed ("Request timed out"), the connection failed, or TLS failed.
class HttpFailure : public std::runtime_error {
 public:
  explicit HttpFailure(const std::string& what, bool timedOut = false)
      : std::runtime_error(what), timedOut_(timedOut) {}
  // Whether the time limit passed (otherwise the connection or TLS failed).
  bool timedOut() const { return timedOut_; }

 private:
  bool timedOut_ = false;
};

// GET with one limit on the whole exchange.
QCoro::Task<HttpReply> httpGet(QNetworkAccessManager& network, qv::Clock& clock, QNetworkRequest request,
                               int64_t limitMs);
// POST of a multipart body (the reply takes ownership of `parts`). The status line and headers
// must arrive within `limitMs` of sending; after that the body must keep coming: a pause of
// `limitMs` without a byte ends the exchange as a failure too, so a stalled server cannot hold a
// report (and the dialog that waits on it) for ever.
QCoro::Task<HttpReply> httpPostMultipart(QNetworkAccessManager& network, qv::Clock& clock, QNetworkRequest request,
                                         QHttpMultiPart* parts, int64_t limitMs);

// The body as text by the charset the reply declares; without one, UTF-8 for a JSON content type
// and ISO-8859-1 for any other. Throws std::runtime_error for a charset this program cannot read.
std::string decodeHttpBody(const HttpReply& reply);

// The operating system's version text (distribution and kernel).
std::string platformOsVersion();
// The platform's locale name as the environment gives it ("de_DE.UTF-8"): LC_ALL, else
// LC_MESSAGES, else LANG, else the system locale's name.
std::string platformLocaleName();
// "0.5.0" of "0.5.0+1"; empty when the text has no version before the build number.
std::string plainAppVersion(const std::string& versionText);
// The version as fixed at build time: "0.5.0 (1-abc1234)" — the version, and in parentheses the
// build number (after "+", else 0) and the short source revision.
std::string buildVersionText(const std::string& versionText);

}  // namespace quorvel
