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
L10nLocale resolveWindowLocale(const std::optional<L10nLocale>& choice,
                               const std::vector<L10nLocale>& systemPreferred,
                               const std::vector<L10nLocale>& supported);

// The system's preferred UI languages, most preferred first.
std::vector<L10nLocale> systemPreferredLocales();

}  // namespace quorvel
