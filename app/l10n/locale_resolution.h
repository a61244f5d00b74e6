// Choosing a window's locale among the 50 supported ones.
#pragma once

#include <optional>
#include <vector>

#include "app/l10n/l10n_locale.h"

namespace quorvel {

// The resolution hook of a root view: Chinese of Hong Kong, Macao or in traditional script
// becomes Chinese (Taiwan) when that is supported; every other locale is left to the standard
// matching (none).
std::optional<L10nLocale> resolveLocale(const std::optional<L10nLocale>& preferred,
                                        const std::vector<L10nLocale>& supported);

// The supported locale a window shows: the user's choice when it has a catalogue, else the
// first of the system's preferred languages that has one, else English. Serbian in Latin
// script keeps its script, "nb" and "nn" reach Norwegian ("no").
L10nLocale resolveWindowLocale(const std::optional<L10nLocale>& choice, const std::vector<L10nLocale>& systemPreferred,
                               const std::vector<L10nLocale>& supported);

// The POSIX locale settings a process starts with: LANGUAGE (a colon-separated list of
// preferences), LC_ALL, LC_MESSAGES and LANG.
struct PosixLocaleEnvironment {
  QString language = {};
  QString lcAll = {};
  QString lcMessages = {};
  QString lang = {};

  static PosixLocaleEnvironment fromProcess();
};

// The system's preferred UI languages, most preferred first: the LANGUAGE entries, the messages
// locale (LC_ALL, else LC_MESSAGES, else LANG), then the platform locale's own list and the
// platform locale. Each keeps its script: one it names ("sr-Latn"), the POSIX modifier
// ("sr_RS@latin", "sr@cyrillic"), which the platform locale drops, or else the script its
// language and country are written in ("sr_ME" is Latin, "sr_RS" Cyrillic).
std::vector<L10nLocale> preferredLocalesFrom(const QLocale& system, const PosixLocaleEnvironment& env);

// preferredLocalesFrom the process's platform locale and environment.
std::vector<L10nLocale> systemPreferredLocales();

}  // namespace quorvel
