// The font that shows a locale's texts whole. Qt takes a fallback font character by character,
// so a word whose letters are not all in the default font is drawn from two fonts: Urdu and
// Pashto letters then lose their joins, and Chinese text takes Japanese character shapes. The
// system's font configuration knows which fonts cover a language; its choice leads and the
// default families follow for whatever it lacks.
#pragma once

#include <QtGui/QFont>

#include "app/l10n/l10n_locale.h"

namespace quorvel {

// The font configuration's language tag for a catalogue locale: "ur", "zh-tw", "zh-cn", "ps-af".
QString fontLanguageTag(const L10nLocale& locale);

// `base` led by the sans-serif family that the font configuration prefers for the locale's
// language; `base` unchanged when it names none.
QFont localeFont(const L10nLocale& locale, const QFont& base);

// Makes the locale's font (over the application's font as it was before any locale) the
// application's font. Dialogs and menus are windows of their own and take the application's
// font rather than their parent's; a process shows one language at a time.
void applyLocaleFont(const L10nLocale& locale);

}  // namespace quorvel
