/*
 * Builds endpoint addresses under the stored base, runs single HTTP exchanges as coroutines,
 * decodes reply bodies and words the version and platform texts. Both request functions hand a
 * fresh reply to awaitReply, which owns it from then on, races it against a timer on the given
 * clock, and either returns a copied HttpReply or throws HttpFailure. A status such as 404 counts
 * as a reply and is returned, so callers must look at the status themselves. The clock is held by
 * reference across the wait and has to outlive it.
 */
#include "app/core/services/support_endpoint.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QStringDecoder>
#include <QtCore/QSysInfo>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <cstdlib>
#include <memory>

#include "app/core/constants/source_revision.h"
#include "app/core/preferences/preferences_service.h"
#include "engine/clock.h"
#include "engine/one_shot.h"

namespace quorvel {

QUrl supportEndpointUrl(const PreferencesService& prefs, const QString& path) {
  // A value of the wrong kind reads as unset: not configured either.
  std::optional<std::string> stored = prefs.getString(prefkeys::kSupportEndpointBase);
  if (!stored) throw SupportEndpointNotConfigured();
  QUrl base(QString::fromStdString(*stored).trimmed(), QUrl::StrictMode);
  const QString scheme = base.scheme().toLower();
  // A base typed without its scheme, such as "service.example/api", has neither scheme nor host
  // and ends here, as does an empty one.
  if (!base.isValid() || base.host().isEmpty() || (scheme != "https" && scheme != "http"))
    throw SupportEndpointNotConfigured();
  // Trailing slashes go because `path` brings its own: "/api/" becomes "/api", and "/version" then
  // gives "/api/version" instead of "/api//version". A bare "/" becomes empty.
  QString basePath = base.path();
  while (basePath.endsWith('/')) basePath.chop(1);
  base.setPath(basePath + path);
  // A query or fragment in the stored base would otherwise be carried over to every endpoint.
  base.setQuery(QString());
  base.setFragment(QString());
  return base;
}

std::optional<std::string> bugReportApiKey(const PreferencesService& prefs) {
  std::optional<std::string> key = prefs.getString(prefkeys::kBugReportApiKey);
  if (key && !key->empty()) return key;
  return std::nullopt;
}

namespace {

// The owner may go out of scope in code run from one of the reply's own signals, where a direct
// delete would destroy the sender; deleteLater leaves that to the event loop.
struct DeleteLater {
  void operator()(QNetworkReply* r) const {
    if (r) r->deleteLater();
  }
};

// One exchange in flight: the limit that ends it, and whether that happened.
struct Exchange {
  bool timedOut = false;
  qv::Timer limit;
};

void armLimit(const std::shared_ptr<Exchange>& exchange, qv::Clock& clock, QPointer<QNetworkReply> reply,
              int64_t limitMs) {
  // The exchange holds the timer and the timer holds this callback, so a shared pointer here would
  // form a cycle. The weak one also makes a callback that outlives the exchange do nothing.
  std::weak_ptr<Exchange> weak = exchange;
  exchange->limit = clock.singleShot(limitMs, [weak, reply]() {
    auto e = weak.lock();
    if (!e) return;
    // Set before abort(), because abort() makes the reply emit finished, and awaitReply reads the
    // flag to tell a timeout from another failure.
    e->timedOut = true;
    if (reply) reply->abort();
  });
}

// Waits for the reply to finish. With `bodyMayFollowSlowly` the limit covers the wait for the
// headers and then every pause in the body; otherwise the whole exchange.
QCoro::Task<HttpReply> awaitReply(QNetworkReply* raw, qv::Clock& clock, int64_t limitMs, bool bodyMayFollowSlowly) {
  std::unique_ptr<QNetworkReply, DeleteLater> owner(raw);
  QPointer<QNetworkReply> reply(raw);
  auto exchange = std::make_shared<Exchange>();
  qv::OneShot<void> finished;
  QObject::connect(raw, &QNetworkReply::finished, raw, [finished]() mutable { finished.complete(); });
  armLimit(exchange, clock, reply, limitMs);
  // With a limit of 30000, headers at 25 s and a chunk at 50 s each start a new 30 s wait, so the
  // exchange may last longer than the limit in total. Upload progress does not restart it.
  if (bodyMayFollowSlowly) {
    auto rearm = [exchange, &clock, reply, limitMs]() {
      // Signals that still arrive after the timeout must not arm a new limit.
      if (!exchange->timedOut) armLimit(exchange, clock, reply, limitMs);
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, rearm);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, rearm);
  }
  // A reply that finished before the connection above was made will not signal again, and the wait
  // below would not end.
  if (raw->isFinished()) finished.complete();
  co_await finished;
  // The rearm connections keep the exchange, and so its timer, alive until the reply is really
  // deleted; the limit is therefore cancelled by hand.
  exchange->limit.cancel();
  // Tested before the status: a reply aborted in mid-body already has one and would pass for a
  // complete answer.
  if (exchange->timedOut) throw HttpFailure("Request timed out", true);
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    const QString why = raw->errorString();
    throw HttpFailure(why.isEmpty() ? std::string("No reply from the server") : why.toStdString());
  }
  HttpReply out;
  out.status = status.toInt();
  out.body = raw->readAll();
  out.contentType = raw->rawHeader("Content-Type");
  co_return out;
}

}  // namespace

QCoro::Task<HttpReply> httpGet(QNetworkAccessManager& network, qv::Clock& clock, QNetworkRequest request,
                               int64_t limitMs) {
  QNetworkReply* reply = network.get(request);
  HttpReply out = co_await awaitReply(reply, clock, limitMs, false);
  co_return out;
}

QCoro::Task<HttpReply> httpPostMultipart(QNetworkAccessManager& network, qv::Clock& clock, QNetworkRequest request,
                                         QHttpMultiPart* parts, int64_t limitMs) {
  QNetworkReply* reply = network.post(request, parts);
  // The parts are read while the request is being sent, so they have to live as long as the reply.
  parts->setParent(reply);
  HttpReply out = co_await awaitReply(reply, clock, limitMs, true);
  co_return out;
}

std::string decodeHttpBody(const HttpReply& reply) {
  // Content-Type: type/subtype; param=value; charset="x"
  const QList<QByteArray> pieces = reply.contentType.split(';');
  const QByteArray mediaType = pieces.isEmpty() ? QByteArray() : pieces.front().trimmed().toLower();
  QByteArray charset;
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QByteArray p = pieces[i].trimmed();
    const qsizetype eq = p.indexOf('=');
    // Parameter names match in any case: for `text/html; Charset="UTF-8"` the name compares as
    // "charset" and the value loses its quotes below. If several are given, the last one wins.
    if (eq < 0 || p.left(eq).trimmed().toLower() != "charset") continue;
    charset = p.mid(eq + 1).trimmed();
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
      charset = charset.mid(1, charset.size() - 2);
  }
  if (charset.isEmpty()) {
    // The suffix test covers types such as "application/problem+json".
    const bool json = mediaType == "application/json" || mediaType.endsWith("+json");
    if (!json) return QString::fromLatin1(reply.body).toStdString();
    charset = "utf-8";
  }
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) throw std::runtime_error("Unsupported charset: " + charset.toStdString());
  const QString text = decoder.decode(reply.body);
  return text.toStdString();
}

std::string platformOsVersion() {
  return (QSysInfo::prettyProductName() + " (" + QSysInfo::kernelType() + " " + QSysInfo::kernelVersion() + ")")
      .toStdString();
}

std::string platformLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next one is tried.
    if (v && *v) return v;
  }
  return QLocale::system().name().toStdString();
}

// Without a "+", find gives npos and substr returns the whole text.
std::string plainAppVersion(const std::string& versionText) { return versionText.substr(0, versionText.find('+')); }

std::string buildVersionText(const std::string& versionText) {
  const size_t plus = versionText.find('+');
  // "0.5.0+12" gives "12"; "0.5.0" and "0.5.0+" both give "0".
  const std::string number =
      plus == std::string::npos || plus + 1 >= versionText.size() ? "0" : versionText.substr(plus + 1);
  return plainAppVersion(versionText) + " (" + number + "-" + sourceRevision() + ")";
}

}  // namespace quorvel
