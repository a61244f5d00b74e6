/*
 * Joins the build's site and forum settings with fixed paths to form the product's web addresses.
 */
#include "app/core/constants/product_links.h"

#include <QtCore/QUrlQuery>

#ifndef QV_PRODUCT_SITE
// Must be a quoted literal without a trailing slash, because paths such as "/docs" are joined to
// it at compile time.
#define QV_PRODUCT_SITE "https://quorvel.example"
#endif
#ifndef QV_PRODUCT_FORUM
#define QV_PRODUCT_FORUM QV_PRODUCT_SITE "/community"
#endif

namespace quorvel {

QUrl productWebsite() { return QUrl(QStringLiteral(QV_PRODUCT_SITE "/")); }
QUrl productDocumentation() { return QUrl(QStringLiteral(QV_PRODUCT_SITE "/docs")); }
QUrl productForum() { return QUrl(QStringLiteral(QV_PRODUCT_FORUM)); }

QUrl buildOnboardingUri(const std::string& page, const std::optional<std::string>& instanceId) {
  QUrl url(QStringLiteral(QV_PRODUCT_SITE));
  url.setPath("/go/" + QString::fromStdString(page) + "/");
  QUrlQuery query;
  query.addQueryItem("utm_source", "app");
  // Any page other than "welcome" counts as an update.
  query.addQueryItem("utm_medium", page == "welcome" ? "install" : "update");
  // An empty id is treated like a missing one.
  if (instanceId && !instanceId->empty()) query.addQueryItem("instance_id", QString::fromStdString(*instanceId));
  url.setQuery(query);
  return url;
}

}  // namespace quorvel
