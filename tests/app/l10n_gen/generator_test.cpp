// The catalogue generator refuses broken data files with a readable message naming the file,
// the message and the fault. Each case runs the generator on a tiny schema (en, cs, fr).
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "support/qv_test.h"

namespace {

// Runs the qv_l10n_gen executable as a child process on throwaway catalogue directories and judges
// it by exit code, report, error text and written sources. One helper writes three tiny catalogues
// with per-test overrides; the other copies the program's real catalogues and edits one locale.
// Both pack the outcome into the same result struct, and each run gets its own temporary
// directory, so cases share no state. The constants below are also the raw material of the broken
// rows, which are made by string replacement: rewording one can leave a replacement matching
// nothing, and that row then feeds valid data.
const char* kEn = R"({
 "a_title": "Title",
 "a_hello": "Hello {name}",
 "a_files": {"one": "1 file", "other": "{count} files"},
 "a_summary": {"text": "{#} in {where}", "one": "1 scene", "other": "{count} scenes"}
})";

// A complete Czech catalogue: one, few and other, as the Czech rules reach them.
const char* kCs = R"({
 "a_title": "Titul",
 "a_hello": "Ahoj {name}",
 "a_files": {"one": "1 soubor", "few": "{count} soubory", "other": "{count} souborů"},
 "a_summary": {"text": "{#} v {where}", "one": "1 scéna", "few": "{count} scény", "other": "{count} scén"}
})";

// French that still carries the English texts: valid until its translation lands.
const char* kFr = R"({
 "a_title": "Title",
 "a_hello": "Hello {name}",
 "a_files": {"one": "1 file", "other": "{count} files"},
 "a_summary": {"text": "{#} in {where}", "one": "1 scene", "other": "{count} scenes"}
})";

// An exitCode of -1 means the process crashed, which keeps a crash apart from an orderly refusal
// (1) and from success (0).
struct GenRun {
  int exitCode;
  QString out;
  QString err;
};

// Overrides are keyed by locale tag and replace that locale's whole file, while the other locales
// keep their valid text. With an empty outDir no --out is passed.
GenRun runGenerator(const std::map<QString, QString>& files, const QString& outDir = {}) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/locales");
  std::map<QString, QString> all = {{"en", kEn}, {"cs", kCs}, {"fr", kFr}};
  for (const auto& [tag, text] : files) all[tag] = text;
  for (const auto& [tag, text] : all) {
    // The override has already put the null in place of the built-in text, so no file is made for
    // that tag. An empty but non-null string would still create an empty file.
    if (text.isNull()) continue;  // a null text leaves the file out
    // Scoped to the loop body so that its destructor flushes and closes each file before the
    // generator starts reading.
    QFile f(dir.path() + "/locales/" + tag + ".json");
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
  }
  QProcess p;
  QStringList args = {"--schema", QString(QV_SOURCE_DIR) + "/tests/app/l10n_gen/fixtures/schema.json", "--locales",
                      dir.path() + "/locales", "--report"};
  if (!outDir.isEmpty()) args << "--out" << outDir;
  p.start(QString(QV_BUILD_OUT_DIR) + "/qv_l10n_gen", args);
  p.waitForFinished(30000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(Generator, AcceptsCompleteDataAndWritesSources) {
  QTemporaryDir out;
  GenRun r = runGenerator({}, out.path());
  // Fatal, because the checks below read files that only a successful run can be expected to
  // write.
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The coverage report counts the texts that still equal English.
  EXPECT_TRUE(r.out.contains("cs: 0/4")) << r.out.toStdString();
  // All four French messages repeat the English ones, hence 4/4; all four Czech ones differ, hence
  // 0/4.
  EXPECT_TRUE(r.out.contains("fr: 4/4")) << r.out.toStdString();
  // The sources land in an l10n_gen subdirectory of the --out directory: shared files plus one
  // .cpp per locale.
  for (const char* f : {"app_localizations_accessors.inc", "app_localizations_accessors.cpp",
                        "app_localizations_locales.h", "app_localizations_registry.cpp", "app_localizations_en.cpp",
                        "app_localizations_cs.cpp", "app_localizations_fr.cpp"})
    EXPECT_TRUE(QFile::exists(out.path() + "/l10n_gen/" + f)) << f;
  QFile decls(out.path() + "/l10n_gen/app_localizations_accessors.inc");
  decls.open(QIODevice::ReadOnly);
  const QString text = QString::fromUtf8(decls.readAll());
  // A message with plural forms takes its count first, as qint64, then its named placeholders as
  // strings. The {#} marker only says where the chosen form goes and adds no parameter.
  EXPECT_TRUE(text.contains("QString a_summary(qint64 count, const QString& where) const;"));
  EXPECT_TRUE(text.contains("QString b_title() const;"));
}

// One broken data file per row: the run fails and names file, key and fault.
TEST(Generator, RefusesBrokenDataFiles) {
  struct Row {
    const char* what;
    QString tag;
    QString data;
    const char* expected;
  };
  // Most rows derive from a valid catalogue by one replacement, so the named fault is the one
  // introduced. The first is written by hand and also flattens a_files to a plain string; that is
  // tolerated because only the expected fragment is looked for. The French plural row has to
  // change the words: "1 file" without {count} passes while the forms equal the English, but "un
  // fichier" would also be shown for 0.
  const std::vector<Row> rows = {
      {"missing key", "cs", R"({"a_title": "T", "a_hello": "Ahoj {name}", "a_files": "x {count}"})",
       "cs.json: a_summary: missing message"},
      {"extra key", "fr", QString(kFr).replace("\"a_title\"", "\"a_extra\": \"x\",\n \"a_title\""),
       "fr.json: a_extra: not a message of the schema"},
      {"unknown placeholder", "fr", QString(kFr).replace("Hello {name}", "Hello {nom}"),
       "fr.json: a_hello: unknown placeholder {nom}"},
      {"missing placeholder", "fr", QString(kFr).replace("Hello {name}", "Bonjour"),
       "fr.json: a_hello: placeholder {name} is missing"},
      {"duplicated placeholder", "fr", QString(kFr).replace("Hello {name}", "{name} Bonjour {name}"),
       "fr.json: a_hello: placeholder {name} appears more than once"},
      {"placeholder in a fixed text", "fr", QString(kFr).replace("\"Title\"", "\"Titre {name}\""),
       "fr.json: a_title: unknown placeholder {name}"},
      {"missing placeholder in one form", "cs", QString(kCs).replace("{#} v {where}", "{#} tam"),
       "cs.json: a_summary: one: placeholder {where} is missing"},
      {"no other form", "cs", QString(kCs).replace(", \"other\": \"{count} souborů\"", ""),
       "cs.json: a_files: the plural form \"other\" is missing"},
      {"reachable form missing", "cs", QString(kCs).replace("\"few\": \"{count} soubory\", ", ""),
       "cs.json: a_files: the plural form \"few\" is missing; this language's rules reach it"},
      {"form for several counts hides the count", "fr",
       QString(kFr).replace(R"({"one": "1 file", "other": "{count} files"})",
                            R"({"one": "un fichier", "other": "{count} fichiers"})"),
       "fr.json: a_files: the \"one\" form serves several counts (0, 1, ...) but does not show {count}"},
      {"unknown plural form", "cs",
       QString(kCs).replace("\"few\": \"{count} soubory\"", "\"fev\": \"{count} soubory\""),
       "cs.json: a_files: unknown plural form \"fev\""},
      {"text without the form's place", "cs", QString(kCs).replace("{#} v {where}", "v {where}"),
       "cs.json: a_summary: \"text\" must hold {#} exactly once"},
      {"stray brace", "fr", QString(kFr).replace("\"Title\"", "\"Ti}tle\""), "fr.json: a_title: stray '}'"},
      {"not JSON", "fr", "{\"a_title\": ", "fr.json: not valid JSON"},
      {"missing file", "fr", QString(), "fr.json: missing or empty data file"},
  };
  for (const auto& r : rows) {
    GenRun run = runGenerator({{r.tag, r.data}});
    // Exactly 1, so that a crash, reported as -1, does not pass for a refusal.
    EXPECT_EQ(run.exitCode, 1) << r.what;
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(r.expected))) << r.what << "\n" << run.err.toStdString();
  }
}

namespace {

// Runs the generator over a copy of the program's own catalogue data with one locale's texts
// replaced, so the checks are tried against the real keys they name.
GenRun runOnRealData(const QString& tag, const std::map<QString, QString>& texts, const QStringList& keptEnglish = {}) {
  QTemporaryDir dir;
  const QString src = QString(QV_SOURCE_DIR) + "/app/l10n/locales";
  // The copies go straight into the temporary directory, which is itself passed as --locales, so
  // the source tree is never written to.
  for (const QString& name : QDir(src).entryList({"*.json"}, QDir::Files)) {
    QFile::copy(src + "/" + name, dir.path() + "/" + name);
  }
  const QString path = dir.path() + "/" + tag + ".json";
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
  f.close();
  // Assigning a string replaces the whole value of the key, plural forms included, and adds the
  // key if it was absent.
  for (const auto& [key, text] : texts) obj[key] = text;
  // A given list replaces the locale's own one entirely; an empty argument leaves the list in the
  // file as it is.
  if (!keptEnglish.isEmpty()) obj["@keptEnglish"] = QJsonArray::fromStringList(keptEnglish);
  QFile w(path);
  w.open(QIODevice::WriteOnly | QIODevice::Truncate);
  w.write(QJsonDocument(obj).toJson());
  w.close();
  QProcess p;
  p.start(QString(QV_BUILD_OUT_DIR) + "/qv_l10n_gen",
          {"--schema", QString(QV_SOURCE_DIR) + "/app/l10n/schema.json", "--locales", dir.path(), "--report"});
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

// A translation must keep what every locale states alike with English.
TEST(Generator, RefusesTranslationsThatDropWhatEveryLocaleStates) {
  struct Row {
    const char* key;
    const char* text;
    const char* expected;
  };
  // Each text drops one thing. "1920×1200" still has the 1920, so the complaint names 1080;
  // "fünfzehn" spells the number out and leaves no digits to match 15.
  const std::vector<Row> rows = {
      {"prefs_resetApp", "Zurücksetzen", "must write the product name \"Quorvel\""},
      {"about_ffmpegNotice", "Nutzt Bibliotheken von FFmpeg (ffmpeg.org) unter der LGPL",
       "must keep \"LGPLv2.1\" as written"},
      {"content_refreshEvery15Minutes", "Alle fünfzehn Minuten", "must state the number 15 as English does"},
      {"dialog_demoModeDescription", "Jede Anzeige hat 1920×1200.", "must state the number 1080 as English does"},
      {"hud_jitter", "Jitter", "must end with the sign \"(σ)\""},
      {"display_localDisplays", "Lokale Anzeigen", "must have as many line breaks as the English text"},
  };
  for (const auto& r : rows) {
    GenRun run = runOnRealData("de", {{r.key, QString::fromUtf8(r.text)}});
    EXPECT_EQ(run.exitCode, 1) << r.key;
    EXPECT_TRUE(run.err.contains(QString("de.json: ") + r.key + ": " + QString::fromUtf8(r.expected)))
        << r.key << "\n"
        << run.err.toStdString();
  }
  // Digits of the locale's own script state the same number.
  GenRun ok = runOnRealData("fa", {{"content_refreshEvery15Minutes", QString::fromUtf8("هر ۱۵ دقیقه")}});
  // Looks only for the key in the error text and does not check the exit code.
  EXPECT_FALSE(ok.err.contains("content_refreshEvery15Minutes")) << ok.err.toStdString();
}

// Texts that stay English by nature are listed by the locale and reported apart; a listed text
// that is translated is a fault in the list.
TEST(Generator, TellsDeliberateEnglishFromUnintended) {
  // The text is set explicitly, so the result does not hang on what the German file holds. The
  // one-entry list replaces the file's own, which is why exactly "1 kept," is expected below.
  GenRun listed = runOnRealData("de", {{"about_reddit", "Reddit"}}, {"about_reddit"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
  // Takes what follows the "de" label up to the end of that line. If the label is missing the
  // result is empty, and the next check fails.
  const QString deLine = listed.out.section("\n  de: ", 1, 1).section('\n', 0, 0);
  EXPECT_TRUE(deLine.contains("1 kept,")) << listed.out.toStdString();
  // A text listed as deliberate must be counted but not named among the German line's keys.
  EXPECT_FALSE(deLine.contains(" about_reddit")) << deLine.toStdString();

  // The reverse case: the key is listed as kept English, yet its text is German.
  GenRun wrong = runOnRealData("de", {{"about_documentation", "Dokumentation"}}, {"about_documentation"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(
      wrong.err.contains("de.json: about_documentation: listed in @keptEnglish but its text differs from English"))
      << wrong.err.toStdString();
}
