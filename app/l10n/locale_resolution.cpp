#include "app/l10n/locale_resolution.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>

namespace quorvel {

namespace {

bool contains(const std::vector<L10nLocale>& supported, const L10nLocale& l) {
  for (const auto& s : supported)
    if (s == l) return true;
  return false;
}

// The standard matching of one preferred locale against the supported ones.
std::optional<L10nLocale> match(const L10nLocale& preferred, const std::vector<L10nLocale>& supported) {
  L10nLocale c = canonicalLocale(preferred);
  // Norwegian Bokmål and Nynorsk share the one Norwegian catalogue.
  if (c.language == QLatin1String("nb") || c.language == QLatin1String("nn")) c.language = QStringLiteral("no");
  if (c.language == QLatin1String("sr") && c.script == QLatin1String("Latn")) {
    L10nLocale srLatn(QStringLiteral("sr"), {}, QStringLiteral("Latn"));
    if (contains(supported, srLatn)) return srLatn;
  }
  if (c.language == QLatin1String("zh") && c.country == QLatin1String("TW")) {
    L10nLocale zhTw(QStringLiteral("zh"), QStringLiteral("TW"));
    if (contains(supported, zhTw)) return zhTw;
  }
  L10nLocale lang(c.language);
  if (contains(supported, lang)) return lang;
  return std::nullopt;
}

}  // namespace

std::optional<L10nLocale> resolveLocale(const std::optional<L10nLocale>& preferred,
                                        const std::vector<L10nLocale>& supported) {
  if (!preferred) return std::nullopt;
  const L10nLocale c = canonicalLocale(*preferred);
  const L10nLocale zhTw(QStringLiteral("zh"), QStringLiteral("TW"));
  if (c.language == QLatin1String("zh") && contains(supported, zhTw)) {
    if (c.country == QLatin1String("HK") || c.country == QLatin1String("MO") || c.script == QLatin1String("Hant"))
      return zhTw;
  }
  return std::nullopt;
}

L10nLocale resolveWindowLocale(const std::optional<L10nLocale>& choice, const std::vector<L10nLocale>& systemPreferred,
                               const std::vector<L10nLocale>& supported) {
  std::vector<L10nLocale> candidates;
  if (choice) candidates.push_back(*choice);
  candidates.insert(candidates.end(), systemPreferred.begin(), systemPreferred.end());
  if (!candidates.empty()) {
    if (auto hooked = resolveLocale(candidates.front(), supported)) return *hooked;
  }
  for (const auto& c : candidates) {
    if (auto m = match(c, supported)) return *m;
  }
  // A system language without a catalogue shows English.
  return L10nLocale(QStringLiteral("en"));
}

std::vector<L10nLocale> systemPreferredLocales() {
  std::vector<L10nLocale> out;
  const QStringList langs = QLocale::system().uiLanguages();
  for (const QString& l : langs) out.push_back(L10nLocale::parse(l));
  if (out.empty()) out.push_back(L10nLocale::fromQLocale(QLocale::system()));
  return out;
}

}  // namespace quorvel
