// The product's web addresses: its site, the documentation, the community forum and the
// onboarding pages opened after a first run or an update. The addresses are settings of the
// build (QV_PRODUCT_SITE, QV_PRODUCT_FORUM); the defaults are placeholders in the reserved
// ".example" domain until the product's own addresses are known.
#pragma once

#include <QtCore/QUrl>
#include <optional>
#include <string>

namespace quorvel {

QUrl productWebsite();
QUrl productDocumentation();
QUrl productForum();
// https://<site>/go/<page>/?utm_source=app&utm_medium=install|update[&instance_id=<id>]
QUrl buildOnboardingUri(const std::string& page, const std::optional<std::string>& instanceId);

}  // namespace quorvel
