// The constant string tables of the catalogue, one per locale, generated from the data files.
// Plain data without Qt, so the 50 generated table sources compile in a blink.
#pragma once

namespace quorvel::l10ndata {

// One text of a locale table: UTF-16 code units, or n < 0 when the plural form is absent.
// In patterns U+0001 followed by ('0' + i) stands for argument i, and U+0002 for the place of
// the chosen plural form inside a longer text.
struct Text {
  const char16_t* s;
  int n;
};

// The six plural forms of one counted message: zero, one, two, few, many, other.
// `englishRules`: the message still carries the English forms until its translation lands,
// so it chooses among them by the English rules (French 0 must not read "1 display").
struct PluralForms {
  Text form[6];
  bool englishRules;
};

struct LocaleTable {
  const char* tag;
  bool rightToLeft;
  const Text* texts;           // one per message
  const PluralForms* plurals;  // one per counted message
};

}  // namespace quorvel::l10ndata
