// Message catalogue generator: validates every locale's data file against the schema and
// emits the catalogue sources (accessors, per-locale string tables, the locale registry).
//
//   qv_l10n_gen --schema <schema.json> --locales <dir> [--out <dir>] [--report]
//
// Without --out it only validates. Any fault in a data file ends the run with exit code 1
// and one readable line per fault ("<file>: <key>: <what is wrong>"), so a broken data file
// fails the build instead of shipping a catalogue that breaks at run time.
//
// Text notation of the data files: a message is a string in which {name} stands for a
// placeholder of the schema. A counted message is an object of its plural forms
// ("zero", "one", "two", "few", "many", "other"), each such a string; when only one part of
// the text depends on the count, "text" holds the rest with {#} where the chosen form goes.
// A language with only the "other" category may write a counted message as a plain string.
//
// A locale file may hold "@keptEnglish": a list of message keys whose text is the same as the
// English one by nature (a product or format name such as "MIDI"). The coverage report counts
// those as deliberate and names every other text that still equals English.

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

const char* const kForms[6] = {"zero", "one", "two", "few", "many", "other"};
constexpr int kOther = 5;

struct Param {
  std::string name;
  bool isInt = false;
};

struct Message {
  std::string key;
  std::vector<Param> params;
  int pluralParam = -1;  // index into params of the count, or -1
  int pluralIndex = -1;  // index among counted messages
  int index = 0;
};

struct Twin {
  std::string key;
  std::string sameAs;
};

struct LocaleInfo {
  std::string tag;
  std::string cls;
  std::string base;  // tag of the base locale class, or empty
  bool rtl = false;
};

// One piece of a compiled text: literal text or a placeholder (argument index).
struct Piece {
  std::string literal;
  int arg = -1;
  bool slot = false;  // {#}: where the chosen plural form goes
};

struct CompiledMessage {
  bool present = false;
  std::vector<Piece> text;  // fixed text, pattern, or the text around the form
  bool hasForms = false;
  bool wholeForm = false;  // the chosen form is the whole text
  std::optional<std::vector<Piece>> forms[6];
  bool sameAsEnglish = false;
};

struct Errors {
  std::vector<std::string> lines;
  void add(const std::string& file, const std::string& key, const std::string& what) {
    lines.push_back(file + ": " + (key.empty() ? "" : key + ": ") + what);
  }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeIfChanged(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && readFile(p) == content) return true;
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out) return false;
  }
  fs::rename(tmp, p);
  return true;
}

// Decodes UTF-8 into code points; returns false on malformed input.
bool decodeUtf8(const std::string& s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else
      return false;
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return true;
}

// Parses "{name}" placeholders. Reports stray braces and unknown names.
bool parsePieces(const std::string& text, const Message& m, bool allowSlot, std::vector<Piece>& out, std::string& err) {
  out.clear();
  std::u32string cps;
  if (!decodeUtf8(text, cps)) {
    err = "text is not valid UTF-8";
    return false;
  }
  for (char32_t cp : cps) {
    if ((cp < 0x20 && cp != '\n') || cp == 0x7F) {
      err = "text holds a control character (only line breaks are allowed)";
      return false;
    }
  }
  std::string lit;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '}') {
      err = "stray '}' in \"" + text + "\"";
      return false;
    }
    if (c != '{') {
      lit.push_back(c);
      ++i;
      continue;
    }
    size_t close = text.find('}', i);
    if (close == std::string::npos) {
      err = "unclosed '{' in \"" + text + "\"";
      return false;
    }
    std::string name = text.substr(i + 1, close - i - 1);
    if (!lit.empty()) {
      out.push_back(Piece{lit});
      lit.clear();
    }
    if (name == "#") {
      if (!allowSlot) {
        err = "{#} is only allowed in the \"text\" of a counted message";
        return false;
      }
      Piece p;
      p.slot = true;
      out.push_back(p);
    } else {
      auto it = std::find_if(m.params.begin(), m.params.end(), [&](const Param& p) { return p.name == name; });
      if (it == m.params.end()) {
        err = "unknown placeholder {" + name + "}";
        return false;
      }
      Piece p;
      p.arg = static_cast<int>(it - m.params.begin());
      out.push_back(p);
    }
    i = close + 1;
  }
  if (!lit.empty()) out.push_back(Piece{lit});
  return true;
}

int countArg(const std::vector<Piece>& pieces, int arg) {
  return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.arg == arg; }));
}

int countSlots(const std::vector<Piece>& pieces) {
  return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.slot; }));
}

// ---- plural rules ----

struct PluralInfo {
  std::unique_ptr<icu::PluralRules> rules;
  std::vector<int64_t> samples;
  std::vector<int> categoryOf;  // per sample
  std::set<int> reachable;
};

int formIndex(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kForms[i]) return i;
  return -1;
}

std::vector<int64_t> sampleCounts() {
  std::vector<int64_t> s;
  for (int64_t n = 0; n <= 2000; ++n) s.push_back(n);
  for (int64_t n : {10000, 100000, 100001, 1000000, 1000001, 2000000, 10000000, 1000000000}) s.push_back(n);
  return s;
}

std::optional<PluralInfo> pluralInfo(const std::string& tag, std::string& err) {
  UErrorCode status = U_ZERO_ERROR;
  PluralInfo info;
  info.rules.reset(icu::PluralRules::forLocale(icu::Locale(tag.c_str()), status));
  if (U_FAILURE(status) || !info.rules) {
    err = std::string("no plural rules for this locale: ") + u_errorName(status);
    return std::nullopt;
  }
  info.samples = sampleCounts();
  for (int64_t n : info.samples) {
    icu::UnicodeString kw = info.rules->select(static_cast<double>(n));
    std::string k;
    kw.toUTF8String(k);
    int idx = formIndex(k);
    if (idx < 0) idx = kOther;
    info.categoryOf.push_back(idx);
    // Required forms are those of everyday counts; a category that only whole millions reach
    // (French, Spanish, Italian, Portuguese "many") may fall back to "other".
    if (n < 10000) info.reachable.insert(idx);
  }
  return info;
}

// The runtime choice: exact 0, 1, 2 first, then the locale's category with two -> few -> other.
int chooseForm(int category, int64_t n, const bool supplied[6]) {
  if (n == 0 && supplied[0]) return 0;
  if (n == 1 && supplied[1]) return 1;
  if (n == 2 && supplied[2]) return 2;
  if (supplied[category]) return category;
  if (category == 2 && supplied[3]) return 3;
  return kOther;
}

// ---- loading ----

bool loadSchema(const fs::path& path, std::vector<LocaleInfo>& locales, std::vector<Message>& messages,
                std::vector<Twin>& twins, Errors& errors) {
  std::string file = path.string();
  json j;
  try {
    j = json::parse(readFile(path));
  } catch (const std::exception& e) {
    errors.add(file, "", std::string("not valid JSON: ") + e.what());
    return false;
  }
  std::set<std::string> keys;
  int pluralCount = 0;
  for (const auto& l : j.value("locales", json::array())) {
    LocaleInfo li;
    li.tag = l.value("tag", "");
    li.cls = l.value("class", "");
    li.base = l.value("base", "");
    li.rtl = l.value("rtl", false);
    if (li.tag.empty() || li.cls.empty()) errors.add(file, "", "a locale needs \"tag\" and \"class\"");
    locales.push_back(li);
  }
  for (const auto& mj : j.value("messages", json::array())) {
    Message m;
    m.key = mj.value("key", "");
    if (m.key.empty() || !keys.insert(m.key).second) {
      errors.add(file, m.key, "missing or repeated message key");
      continue;
    }
    for (const auto& pj : mj.value("params", json::array())) {
      Param p{pj.value("name", ""), pj.value("type", "") == "int"};
      std::string type = pj.value("type", "");
      if (p.name.empty() || (type != "int" && type != "text")) {
        errors.add(file, m.key, "a placeholder needs a name and the type \"int\" or \"text\"");
      }
      for (const auto& q : m.params)
        if (q.name == p.name) errors.add(file, m.key, "placeholder {" + p.name + "} declared twice");
      m.params.push_back(p);
    }
    if (mj.contains("plural")) {
      std::string count = mj["plural"].get<std::string>();
      for (size_t i = 0; i < m.params.size(); ++i)
        if (m.params[i].name == count) m.pluralParam = static_cast<int>(i);
      if (m.pluralParam < 0 || !m.params[m.pluralParam].isInt)
        errors.add(file, m.key, "the count \"" + count + "\" must be one of its integer placeholders");
      m.pluralIndex = pluralCount++;
    }
    m.index = static_cast<int>(messages.size());
    messages.push_back(m);
  }
  for (const auto& tj : j.value("twins", json::array())) {
    Twin t{tj.value("key", ""), tj.value("sameAs", "")};
    if (!keys.count(t.sameAs)) errors.add(file, t.key, "twin of an unknown message \"" + t.sameAs + "\"");
    if (!keys.insert(t.key).second) errors.add(file, t.key, "twin key repeats a message key");
    twins.push_back(t);
  }
  if (messages.empty()) errors.add(file, "", "no messages");
  return errors.lines.empty();
}

// Compiles and checks one message of one locale.
void compileMessage(const std::string& file, const Message& m, const json& v, CompiledMessage& out, Errors& errors) {
  out.present = true;
  std::string err;
  auto fail = [&](const std::string& what) { errors.add(file, m.key, what); };

  if (m.pluralParam < 0) {
    if (!v.is_string()) return fail("must be a text");
    if (!parsePieces(v.get<std::string>(), m, false, out.text, err)) return fail(err);
    for (size_t a = 0; a < m.params.size(); ++a) {
      int c = countArg(out.text, static_cast<int>(a));
      if (c == 0) fail("placeholder {" + m.params[a].name + "} is missing");
      if (c > 1) fail("placeholder {" + m.params[a].name + "} appears more than once");
    }
    return;
  }

  // Counted message.
  out.hasForms = true;
  json forms = v;
  if (v.is_string()) {
    forms = json::object();
    forms["other"] = v;
  }
  if (!forms.is_object()) return fail("a counted message must be a text or an object of plural forms");
  std::vector<Piece> around;
  out.wholeForm = true;
  for (auto it = forms.begin(); it != forms.end(); ++it) {
    if (!it.value().is_string()) return fail("\"" + it.key() + "\" must be a text");
    if (it.key() == "text") {
      if (!parsePieces(it.value().get<std::string>(), m, true, around, err)) return fail(err);
      if (countSlots(around) != 1) return fail("\"text\" must hold {#} exactly once");
      out.wholeForm = false;
      continue;
    }
    int f = formIndex(it.key());
    if (f < 0) return fail("unknown plural form \"" + it.key() + "\"");
    std::vector<Piece> pieces;
    if (!parsePieces(it.value().get<std::string>(), m, false, pieces, err)) return fail(it.key() + ": " + err);
    out.forms[f] = pieces;
  }
  if (out.wholeForm) {
    Piece slot;
    slot.slot = true;
    around = {slot};
  }
  out.text = around;
  if (!out.forms[kOther]) return fail("the plural form \"other\" is missing");

  // Placeholders: every one exactly once in the text with the chosen form; the count may be
  // left out of a form (checkCountShown decides which forms must show it).
  for (int f = 0; f < 6; ++f) {
    if (!out.forms[f]) continue;
    const auto& form = *out.forms[f];
    for (size_t a = 0; a < m.params.size(); ++a) {
      int c = countArg(form, static_cast<int>(a)) + countArg(around, static_cast<int>(a));
      bool isCount = static_cast<int>(a) == m.pluralParam;
      if (c > 1) fail(std::string(kForms[f]) + ": placeholder {" + m.params[a].name + "} appears more than once");
      if (c == 0 && !isCount) fail(std::string(kForms[f]) + ": placeholder {" + m.params[a].name + "} is missing");
    }
  }
}

// A form that several counts reach must show the count (only a form for one single count may
// spell it as a word or leave it out).
void checkCountShown(const std::string& file, const Message& m, const CompiledMessage& c, const PluralInfo& plural,
                     Errors& errors) {
  bool supplied[6];
  for (int f = 0; f < 6; ++f) supplied[f] = c.forms[f].has_value();
  std::map<int, std::set<int64_t>> reachedBy;
  for (size_t i = 0; i < plural.samples.size(); ++i) {
    int f = chooseForm(plural.categoryOf[i], plural.samples[i], supplied);
    auto& s = reachedBy[f];
    if (s.size() < 2) s.insert(plural.samples[i]);
  }
  for (int f = 0; f < 6; ++f) {
    if (!c.forms[f] || reachedBy[f].size() < 2) continue;
    if (countArg(*c.forms[f], m.pluralParam) + countArg(c.text, m.pluralParam) > 0) continue;
    errors.add(file, m.key,
               std::string("the \"") + kForms[f] + "\" form serves several counts (" +
                   std::to_string(*reachedBy[f].begin()) + ", " + std::to_string(*std::next(reachedBy[f].begin())) +
                   ", ...) but does not show {" + m.params[m.pluralParam].name + "}");
  }
}

std::string formsSignature(const CompiledMessage& c) {
  std::string s;
  auto add = [&](const std::vector<Piece>& ps) {
    for (const auto& p : ps) s += p.slot ? "\x02" : p.arg >= 0 ? std::string("\x01") + char('0' + p.arg) : p.literal;
    s += '\x03';
  };
  add(c.text);
  for (int f = 0; f < 6; ++f) {
    s += '\x04';
    if (c.forms[f]) add(*c.forms[f]);
  }
  return s;
}

// Checks that a translated counted message supplies the forms its language reaches.
void checkReachable(const std::string& file, const Message& m, const CompiledMessage& c, const PluralInfo& plural,
                    Errors& errors) {
  for (int f : plural.reachable) {
    if (!c.forms[f]) {
      errors.add(file, m.key,
                 std::string("the plural form \"") + kForms[f] + "\" is missing; this language's rules reach it");
    }
  }
}

// ---- texts every locale states alike ----

// Messages that name the product: every locale writes "Quorvel" in Latin letters.
const char* const kProductKeys[] = {"menu_aboutQuorvel",
                                    "menu_quorvelDocumentation",
                                    "menu_quorvelOnReddit",
                                    "menu_quorvelWebsite",
                                    "dialog_bugReportIntro",
                                    "dialog_insufficientDiskSpaceBody",
                                    "dialog_unexpectedShutdownIntro",
                                    "prefs_languageDescription",
                                    "prefs_launchAtLogin",
                                    "prefs_resetApp",
                                    "prefs_resetConfirmBody",
                                    "prefs_resetConfirmTitle",
                                    "status_clickToDownloadUpdate",
                                    "status_serverIncompatibleVersion",
                                    "status_upToDate"};

// Names written in Latin letters in every locale wherever the English text has them.
const char* const kKeptNames[] = {"Quorvel", "FFmpeg", "LGPLv2.1", "MIDI", "LED",   "PNG",   "JPG",
                                  "GIF",     "MP4",    "MOV",      "HTML", "HTTPS", "Reddit"};

// Messages that state numbers of the program's behaviour (a refresh interval, a size limit, a
// countdown...): a translation must state the same numbers, in ASCII or its own script's digits.
const char* const kNumberKeys[] = {"content_refreshEvery15Minutes", "content_refreshEvery30Minutes",
                                   "dialog_attachmentSizeLimit",    "error_fileTooLarge",
                                   "dialog_demoModeDescription",    "prefs_autoGoLiveFullscreenInfo",
                                   "schedule_errorHourRange",       "schedule_errorMinuteRange",
                                   "schedule_errorMaxTime",         "status_frameEquivAbout1",
                                   "status_frameEquivAbout2",       "status_frameEquivLessThanHalf",
                                   "status_frameEquivSubFrame",     "status_frameEquivAboutN",
                                   "status_timeLessThanOneMinute"};

// Every literal of a compiled message (text and forms) joined, placeholders left out.
std::string literalsOf(const CompiledMessage& c) {
  std::string s;
  auto add = [&](const std::vector<Piece>& ps) {
    for (const auto& p : ps)
      if (!p.slot && p.arg < 0) s += p.literal;
    s += '\n';
  };
  add(c.text);
  for (const auto& f : c.forms)
    if (f) add(*f);
  return s;
}

// The runs of decimal digits of a text, any script's digits read as their values.
std::multiset<std::string> numbersIn(const std::string& utf8) {
  std::u32string cps;
  decodeUtf8(utf8, cps);
  std::multiset<std::string> out;
  std::string run;
  for (char32_t cp : cps) {
    int32_t v = u_charDigitValue(static_cast<UChar32>(cp));
    if (v >= 0 && u_isdigit(static_cast<UChar32>(cp))) {
      run += static_cast<char>('0' + v);
    } else if (!run.empty()) {
      out.insert(run);
      run.clear();
    }
  }
  if (!run.empty()) out.insert(run);
  return out;
}

size_t lineBreaks(const std::vector<Piece>& ps) {
  size_t n = 0;
  for (const auto& p : ps) n += static_cast<size_t>(std::count(p.literal.begin(), p.literal.end(), '\n'));
  return n;
}

// Checks a translated message against what every locale must state alike with English.
void checkStatedAlike(const std::string& file, const Message& m, const CompiledMessage& eng, const CompiledMessage& c,
                      Errors& errors) {
  const std::string engText = literalsOf(eng);
  const std::string text = literalsOf(c);
  for (const char* k : kProductKeys)
    if (m.key == k && text.find("Quorvel") == std::string::npos)
      errors.add(file, m.key, "must write the product name \"Quorvel\"");
  for (const char* name : kKeptNames)
    if (engText.find(name) != std::string::npos && text.find(name) == std::string::npos)
      errors.add(file, m.key, std::string("must keep \"") + name + "\" as written");
  for (const char* k : kNumberKeys) {
    if (m.key != k) continue;
    auto have = numbersIn(text);
    for (const auto& n : numbersIn(engText))
      if (!have.count(n)) errors.add(file, m.key, "must state the number " + n + " as English does");
  }
  if (m.key == "hud_jitter") {
    // σ in brackets: ASCII ones, or the full-width ones of the scripts that write those.
    std::string t = text.substr(0, text.size() - 1);  // literalsOf ends each part with a line break
    auto endsWith = [&](const std::string& tail) {
      return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (!endsWith("(\xCF\x83)") && !endsWith("\xEF\xBC\x88\xCF\x83\xEF\xBC\x89"))
      errors.add(file, m.key, "must end with the sign \"(σ)\"");
  }
  // Line breaks belong to the layout: as many as English, in the text and in each form.
  if (lineBreaks(eng.text) != lineBreaks(c.text) && !c.hasForms)
    errors.add(file, m.key, "must have as many line breaks as the English text");
  for (int f = 0; f < 6; ++f) {
    if (!c.forms[f] || !eng.forms[kOther]) continue;
    if (lineBreaks(*c.forms[f]) + lineBreaks(c.text) != lineBreaks(*eng.forms[kOther]) + lineBreaks(eng.text))
      errors.add(file, m.key, std::string(kForms[f]) + ": must have as many line breaks as the English text");
  }
}

// ---- emitting ----

std::string cppU16Literal(const std::string& utf8) {
  std::u32string cps;
  decodeUtf8(utf8, cps);
  std::string out = "u\"";
  char buf[16];
  for (char32_t cp : cps) {
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F && cp != '?') {
      out += static_cast<char>(cp);
    } else if (cp < 0x100 && (cp < 0x20 || cp == 0x7F || cp == '?')) {
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0xA0) {
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += "\"";
  return out;
}

size_t utf16Length(const std::string& utf8) {
  std::u32string cps;
  decodeUtf8(utf8, cps);
  size_t n = 0;
  for (char32_t cp : cps) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

// Encodes pieces for the runtime: U+0001 + ('0' + argument) for a placeholder, U+0002 for
// the slot of the chosen plural form.
std::string encodePieces(const std::vector<Piece>& pieces) {
  std::string s;
  for (const auto& p : pieces) {
    if (p.slot)
      s += '\x02';
    else if (p.arg >= 0) {
      s += '\x01';
      s += static_cast<char>('0' + p.arg);
    } else
      s += p.literal;
  }
  return s;
}

std::string textEntry(const std::string& encoded) {
  return "{" + cppU16Literal(encoded) + ", " + std::to_string(utf16Length(encoded)) + "}";
}

std::string paramList(const Message& m) {
  std::string s;
  for (size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += m.params[i].isInt ? "qint64 " : "const QString& ";
    s += m.params[i].name;
  }
  return s;
}

std::string argList(const Message& m) {
  std::string s;
  for (size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += "l10ndata::Arg(" + m.params[i].name + ")";
  }
  return s;
}

const char* kBanner =
    "// Generated by qv_l10n_gen from app/l10n/schema.json and app/l10n/locales/*.json. Do not edit.\n";

std::string emitAccessorDecls(const std::vector<Message>& messages, const std::vector<Twin>& twins) {
  std::string s = kBanner;
  s += "// Accessor declarations, included inside class AppLocalizations.\n";
  for (const auto& m : messages) s += "QString " + m.key + "(" + paramList(m) + ") const;\n";
  for (const auto& t : twins) {
    const Message* m = nullptr;
    for (const auto& mm : messages)
      if (mm.key == t.sameAs) m = &mm;
    s += "QString " + t.key + "(" + paramList(*m) + ") const;  // same text as " + t.sameAs + "\n";
  }
  return s;
}

std::string emitAccessorDefs(const std::vector<Message>& messages, const std::vector<Twin>& twins) {
  std::string s = kBanner;
  s += "#include \"app/l10n/app_localizations.h\"\n\nnamespace quorvel {\n\n";
  s += "const int l10ndata::kMessageCount = " + std::to_string(messages.size()) + ";\n";
  int plurals = 0;
  for (const auto& m : messages) plurals += m.pluralIndex >= 0;
  s += "const int l10ndata::kPluralMessageCount = " + std::to_string(plurals) + ";\n\n";
  auto body = [&](const Message& m) {
    if (m.params.empty()) return "return fixedText(" + std::to_string(m.index) + ");";
    if (m.pluralIndex >= 0)
      return "return formatPlural(" + std::to_string(m.index) + ", " + std::to_string(m.pluralIndex) + ", " +
             std::to_string(m.pluralParam) + ", {" + argList(m) + "});";
    return "return format(" + std::to_string(m.index) + ", {" + argList(m) + "});";
  };
  for (const auto& m : messages)
    s += "QString AppLocalizations::" + m.key + "(" + paramList(m) + ") const { " + body(m) + " }\n";
  for (const auto& t : twins) {
    for (const auto& m : messages) {
      if (m.key != t.sameAs) continue;
      std::string call = m.key + "(";
      for (size_t i = 0; i < m.params.size(); ++i) call += (i ? ", " : "") + m.params[i].name;
      s += "QString AppLocalizations::" + t.key + "(" + paramList(m) + ") const { return " + call + "); }\n";
    }
  }
  // What the schema says of each message, for generic access in tests and diagnostics.
  s += "\nconst l10ndata::MessageInfo l10ndata::kMessageInfo[] = {\n";
  for (const auto& m : messages) {
    std::string types;
    for (const auto& p : m.params) types += p.isInt ? 'i' : 't';
    s += "    {\"" + m.key + "\", \"" + types + "\", " + std::to_string(m.pluralIndex) + ", " +
         std::to_string(m.pluralParam) + "},\n";
  }
  s += "};\n\n}  // namespace quorvel\n";
  return s;
}

std::string emitLocaleTable(const LocaleInfo& li, const std::vector<Message>& messages,
                            const std::vector<CompiledMessage>& compiled) {
  std::string s = kBanner;
  s += "#include \"app/l10n/l10n_table.h\"\n\n";
  s += "namespace quorvel::l10ndata {\n\nextern const LocaleTable table_" + li.tag + ";\n\nnamespace {\n\n";
  s += "constexpr Text kTexts[] = {\n";
  for (size_t i = 0; i < messages.size(); ++i)
    s += "    " + textEntry(encodePieces(compiled[i].text)) + ",  // " + messages[i].key + "\n";
  s += "};\n\n";
  bool anyPlural = false;
  for (const auto& m : messages) anyPlural |= m.pluralIndex >= 0;
  if (anyPlural) {
    s += "constexpr PluralForms kPlurals[] = {\n";
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].pluralIndex < 0) continue;
      s += "    {{";
      for (int f = 0; f < 6; ++f) {
        if (f) s += ", ";
        s += compiled[i].forms[f] ? textEntry(encodePieces(*compiled[i].forms[f])) : std::string("{nullptr, -1}");
      }
      s += std::string("}, ") + (compiled[i].sameAsEnglish && li.tag != "en" ? "true" : "false") + "},  // " +
           messages[i].key + "\n";
    }
    s += "};\n\n";
  } else {
    s += "constexpr const PluralForms* kPlurals = nullptr;\n\n";
  }
  s += "}  // namespace\n\n";
  s += "const LocaleTable table_" + li.tag + " = {\"" + li.tag + "\", " + (li.rtl ? "true" : "false") +
       ", kTexts, kPlurals};\n\n}  // namespace quorvel::l10ndata\n";
  return s;
}

std::string emitLocalesHeader(const std::vector<LocaleInfo>& locales) {
  std::string s = kBanner;
  s += "#pragma once\n\n#include \"app/l10n/app_localizations.h\"\n\nnamespace quorvel {\n\n";
  s += "namespace l10ndata {\n";
  for (const auto& li : locales) s += "extern const LocaleTable table_" + li.tag + ";\n";
  s += "}  // namespace l10ndata\n\n";
  for (const auto& li : locales) {
    std::string base = "AppLocalizations";
    for (const auto& b : locales)
      if (b.tag == li.base) base = b.cls;
    s += "class " + li.cls + " : public " + base + " {\n public:\n  " + li.cls + "();\n\n protected:\n  " + li.cls +
         "(const char* tag, const l10ndata::LocaleTable& table);\n};\n\n";
  }
  s += "}  // namespace quorvel\n";
  return s;
}

std::string emitRegistry(const std::vector<LocaleInfo>& locales) {
  std::string s = kBanner;
  s += "#include \"app/l10n/app_localizations.h\"\n#include \"l10n_gen/app_localizations_locales.h\"\n\n";
  s += "namespace quorvel {\n\n";
  for (const auto& li : locales) {
    std::string base = "AppLocalizations";
    for (const auto& b : locales)
      if (b.tag == li.base) base = b.cls;
    s += li.cls + "::" + li.cls + "() : " + li.cls + "(\"" + li.tag + "\", l10ndata::table_" + li.tag + ") {}\n";
    s += li.cls + "::" + li.cls + "(const char* tag, const l10ndata::LocaleTable& table) : " + base +
         "(tag, table) {}\n";
  }
  s += "\n}  // namespace quorvel\n\n";
  s += "namespace quorvel::l10ndata {\n\n";
  s += "namespace {\n";
  for (const auto& li : locales)
    s += "std::unique_ptr<AppLocalizations> make_" + li.tag + "() { return std::make_unique<" + li.cls + ">(); }\n";
  s += "}  // namespace\n\n";
  s += "const LocaleEntry kLocales[] = {\n";
  for (const auto& li : locales)
    s += "    {\"" + li.tag + "\", \"" + li.cls + "\", &table_" + li.tag + ", &make_" + li.tag + "},\n";
  s += "};\nconst int kLocaleCount = " + std::to_string(locales.size()) + ";\n\n}  // namespace quorvel::l10ndata\n";
  return s;
}

int usage() {
  std::cerr << "usage: qv_l10n_gen --schema <schema.json> --locales <dir> [--out <dir>] [--report]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path schemaPath, localesDir, outDir;
  bool report = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--schema" && i + 1 < argc)
      schemaPath = argv[++i];
    else if (a == "--locales" && i + 1 < argc)
      localesDir = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      outDir = argv[++i];
    else if (a == "--report")
      report = true;
    else
      return usage();
  }
  if (schemaPath.empty() || localesDir.empty()) return usage();

  Errors errors;
  std::vector<LocaleInfo> locales;
  std::vector<Message> messages;
  std::vector<Twin> twins;
  auto finish = [&]() {
    for (const auto& l : errors.lines) std::cerr << "error: " << l << "\n";
    std::cerr << "qv_l10n_gen: " << errors.lines.size() << " fault(s) in the message catalogue data\n";
    return 1;
  };
  if (!loadSchema(schemaPath, locales, messages, twins, errors)) return finish();

  const LocaleInfo* en = nullptr;
  for (const auto& li : locales)
    if (li.tag == "en") en = &li;
  if (!en) {
    errors.add(schemaPath.string(), "", "the schema lists no \"en\" locale (the template locale)");
    return finish();
  }

  // English first: the other locales are compared with it for the coverage report.
  std::vector<const LocaleInfo*> order{en};
  for (const auto& li : locales)
    if (&li != en) order.push_back(&li);

  std::map<std::string, std::vector<CompiledMessage>> compiled;
  std::map<std::string, int> sameAsEnglish;
  std::map<std::string, int> keptEnglish;
  std::map<std::string, std::vector<std::string>> unintendedEnglish;
  const std::string kKeptMember = "@keptEnglish";
  for (const LocaleInfo* li : order) {
    fs::path file = localesDir / (li->tag + ".json");
    std::string fname = file.string();
    std::string raw = readFile(file);
    json data;
    if (raw.empty()) {
      errors.add(fname, "", "missing or empty data file");
      continue;
    }
    try {
      data = json::parse(raw);
    } catch (const std::exception& e) {
      errors.add(fname, "", std::string("not valid JSON: ") + e.what());
      continue;
    }
    if (!data.is_object()) {
      errors.add(fname, "", "must be a JSON object of messages");
      continue;
    }
    std::string perr;
    auto plural = pluralInfo(li->tag, perr);
    if (!plural) errors.add(fname, "", perr);

    auto& out = compiled[li->tag];
    out.resize(messages.size());
    std::set<std::string> known;
    const auto* english = li == en ? nullptr : &compiled["en"];
    int same = 0;
    std::set<std::string> kept;
    if (data.contains(kKeptMember)) {
      const json& k = data[kKeptMember];
      if (li == en)
        errors.add(fname, kKeptMember, "the English data file keeps no list of texts kept in English");
      else if (!k.is_array())
        errors.add(fname, kKeptMember, "must be a list of message keys");
      else
        for (const auto& key : k) {
          if (!key.is_string())
            errors.add(fname, kKeptMember, "must be a list of message keys");
          else if (!kept.insert(key.get<std::string>()).second)
            errors.add(fname, kKeptMember, "\"" + key.get<std::string>() + "\" is listed twice");
        }
    }
    for (const auto& m : messages) {
      known.insert(m.key);
      if (!data.contains(m.key)) {
        errors.add(fname, m.key, "missing message");
        continue;
      }
      const CompiledMessage* engMsg = english && !english->empty() ? &(*english)[m.index] : nullptr;
      size_t before = errors.lines.size();
      compileMessage(fname, m, data[m.key], out[m.index], errors);
      if (errors.lines.size() != before) continue;
      bool isEnglish = engMsg && engMsg->present && formsSignature(*engMsg) == formsSignature(out[m.index]);
      out[m.index].sameAsEnglish = isEnglish;
      if (isEnglish) {
        ++same;
        if (kept.count(m.key))
          ++keptEnglish[li->tag];
        else
          unintendedEnglish[li->tag].push_back(m.key);
      } else if (kept.count(m.key)) {
        errors.add(fname, m.key, "listed in " + kKeptMember + " but its text differs from English");
      }
      // A counted message that still carries the English forms keeps the English plural rules
      // at run time (so French 0 never reads "1 display"); it is checked as English was. A
      // translated one must supply every form its language reaches and show the count.
      if (engMsg && engMsg->present && !isEnglish) checkStatedAlike(fname, m, *engMsg, out[m.index], errors);
      if (m.pluralIndex >= 0 && plural && !isEnglish) {
        checkReachable(fname, m, out[m.index], *plural, errors);
        checkCountShown(fname, m, out[m.index], *plural, errors);
      }
    }
    for (auto it = data.begin(); it != data.end(); ++it) {
      if (it.key() != kKeptMember && !known.count(it.key())) errors.add(fname, it.key(), "not a message of the schema");
    }
    for (const auto& key : kept)
      if (!known.count(key)) errors.add(fname, kKeptMember, "\"" + key + "\" is not a message of the schema");
    sameAsEnglish[li->tag] = same;
  }
  if (!errors.lines.empty()) return finish();

  if (report) {
    std::cout << "qv_l10n_gen: " << messages.size() << " messages (+" << twins.size()
              << " twins), texts still equal to English per locale (kept deliberately / unintended):\n";
    for (const LocaleInfo* li : order) {
      if (li == en) continue;
      const auto& unintended = unintendedEnglish[li->tag];
      std::cout << "  " << li->tag << ": " << sameAsEnglish[li->tag] << "/" << messages.size() << " ("
                << keptEnglish[li->tag] << " kept, " << unintended.size() << " unintended)";
      if (!unintended.empty() && unintended.size() <= 20) {
        std::cout << ":";
        for (const auto& k : unintended) std::cout << " " << k;
      }
      std::cout << "\n";
    }
  }

  if (outDir.empty()) return 0;
  fs::path gen = outDir / "l10n_gen";
  bool ok = writeIfChanged(gen / "app_localizations_accessors.inc", emitAccessorDecls(messages, twins));
  ok &= writeIfChanged(gen / "app_localizations_accessors.cpp", emitAccessorDefs(messages, twins));
  ok &= writeIfChanged(gen / "app_localizations_locales.h", emitLocalesHeader(locales));
  ok &= writeIfChanged(gen / "app_localizations_registry.cpp", emitRegistry(locales));
  for (const auto& li : locales) {
    std::string src = emitLocaleTable(li, messages, compiled[li.tag]);
    ok &= writeIfChanged(gen / ("app_localizations_" + li.tag + ".cpp"), src);
  }
  if (!ok) {
    std::cerr << "qv_l10n_gen: could not write the generated sources to " << gen << "\n";
    return 1;
  }
  return 0;
}
