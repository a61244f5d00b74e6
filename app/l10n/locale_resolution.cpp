/*
 * Works out which supported locale a window shows, and which languages the system asks for.
 * systemPreferredLocales() reads the platform locale and the environment and yields an ordered
 * list without duplicates. resolveWindowLocale() puts the user's choice ahead of such a list,
 * gives the Chinese hook the first say and then takes the first candidate that matches a supported
 * locale. Order carries the preference throughout, so entries must not be sorted.
 */
#include "app/l10n/locale_resolution.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <optional>

namespace quorvel {

namespace {

// Equality covers language, script and country, so a probe has to be built in exactly the form the
// supported list uses.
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
  // Must come before the language-only lookup below, which would lose the script. sr_Latn_RS is
  // probed as sr with Latn and no country.
  if (c.language == QLatin1String("sr") && c.script == QLatin1String("Latn")) {
    L10nLocale srLatn(QStringLiteral("sr"), {}, QStringLiteral("Latn"));
    if (contains(supported, srLatn)) return srLatn;
  }
  if (c.language == QLatin1String("zh") && c.country == QLatin1String("TW")) {
    L10nLocale zhTw(QStringLiteral("zh"), QStringLiteral("TW"));
    if (contains(supported, zhTw)) return zhTw;
  }
  // Country and script are dropped here, so pt_BR matches a supported "pt".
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
  // The hook runs ahead of match(), which would reduce zh_HK to plain "zh".
  if (!candidates.empty()) {
    if (auto hooked = resolveLocale(candidates.front(), supported)) return *hooked;
  }
  for (const auto& c : candidates) {
    if (auto m = match(c, supported)) return *m;
  }
  // A system language without a catalogue shows English.
  return L10nLocale(QStringLiteral("en"));
}

PosixLocaleEnvironment PosixLocaleEnvironment::fromProcess() {
  return {qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"), qEnvironmentVariable("LC_MESSAGES"),
          qEnvironmentVariable("LANG")};
}

namespace {

bool isAsciiLetters(const QString& s) {
  for (const QChar c : s)
    if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
      return false;
  return !s.isEmpty();
}

QString scriptOfModifier(const QString& modifier) {
  const QString m = modifier.toLower();
  if (m == QLatin1String("latin")) return QStringLiteral("Latn");
  if (m == QLatin1String("cyrillic")) return QStringLiteral("Cyrl");
  return {};
}

// A locale name as the platform writes it: POSIX "sr_RS.UTF-8@latin", BCP 47 "sr-Latn-RS", or the
// platform list's "sr-latin" (a POSIX modifier turned into a tag part). None for "C", "POSIX" and
// names without a language.
std::optional<L10nLocale> parsePlatformName(const QString& text) {
  QString base = text.trimmed();
  QString script;
  // The modifier is cut off first, and a codeset written after it is dropped too. An unrelated one
  // such as "@euro" gives no script, leaving it to be found below.
  if (const int at = base.indexOf(QLatin1Char('@')); at >= 0) {
    script = scriptOfModifier(base.mid(at + 1).section(QLatin1Char('.'), 0, 0));
    base = base.left(at);
  }
  base = base.section(QLatin1Char('.'), 0, 0);
  if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX")) return std::nullopt;
  const QStringList parts = QString(base).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'));
  if (!isAsciiLetters(parts[0])) return std::nullopt;
  L10nLocale l(parts[0].toLower());
  // The first script found wins, so a modifier after "@" outranks a tag part. "sr_RS.UTF-8@latin"
  // arrives here as "sr_RS" with Latn already set and gains RS. Two or three characters count as a
  // country, digits included, so "es-419" keeps 419; other parts are ignored.
  for (int i = 1; i < parts.size(); ++i) {
    const QString& p = parts[i];
    if (const QString fromModifier = scriptOfModifier(p); !fromModifier.isEmpty()) {
      if (script.isEmpty()) script = fromModifier;
    } else if (p.size() == 4 && isAsciiLetters(p)) {
      if (script.isEmpty()) script = p.left(1).toUpper() + p.mid(1).toLower();
    } else if (l.country.isEmpty() && (p.size() == 2 || p.size() == 3)) {
      l.country = p.toUpper();
    }
  }
  if (script.isEmpty()) {
    // The script the language is written in there, when the platform knows the language.
    const QLocale known(l.country.isEmpty() ? l.language : l.language + QLatin1Char('_') + l.country);
    // QLocale falls back to the C locale for a name it does not know, so its script counts only if
    // its language is the one asked for. The canonical code is compared because the name may carry
    // a deprecated one.
    if (QLocale::languageToCode(known.language()) == canonicalLanguageCode(l.language) &&
        known.script() != QLocale::AnyScript) {
      script = QLocale::scriptToCode(known.script());
    }
  }
  l.script = script;
  return l;
}

// A repeated locale keeps its earlier, more preferred place.
void appendUnique(std::vector<L10nLocale>& out, const L10nLocale& l) {
  for (const auto& e : out)
    if (e == l) return;
  out.push_back(l);
}

}  // namespace

std::vector<L10nLocale> preferredLocalesFrom(const QLocale& system, const PosixLocaleEnvironment& env) {
  std::vector<L10nLocale> out;
  for (const QString& entry : env.language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (auto l = parsePlatformName(entry)) appendUnique(out, *l);
  }
  for (const QString* messages : {&env.lcAll, &env.lcMessages, &env.lang}) {
    if (messages->isEmpty()) continue;
    if (auto l = parsePlatformName(*messages)) appendUnique(out, *l);
    // The first variable that is set decides, even when it yields no language: with LC_ALL=C, a
    // LANG of de_DE is not consulted here.
    break;
  }
  for (const QString& entry : system.uiLanguages()) {
    if (auto l = parsePlatformName(entry)) appendUnique(out, *l);
  }
  // The C locale stands for no language and adds no entry.
  if (system.language() != QLocale::C) appendUnique(out, L10nLocale::fromQLocale(system));
  return out;
}

std::vector<L10nLocale> systemPreferredLocales() {
  return preferredLocalesFrom(QLocale::system(), PosixLocaleEnvironment::fromProcess());
}

}  // namespace quorvel
