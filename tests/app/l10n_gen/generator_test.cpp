// The catalogue generator refuses broken data files with a readable message naming the file,
// the message and the fault. Each case runs the generator on a tiny schema (en, cs, fr).
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "support/qv_test.h"

namespace {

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

struct GenRun {
  int exitCode;
  QString out;
  QString err;
};

GenRun runGenerator(const std::map<QString, QString>& files, const QString& outDir = {}) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/locales");
  std::map<QString, QString> all = {{"en", kEn}, {"cs", kCs}, {"fr", kFr}};
  for (const auto& [tag, text] : files) all[tag] = text;
  for (const auto& [tag, text] : all) {
    if (text.isNull()) continue;  // a null text leaves the file out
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
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The coverage report counts the texts that still equal English.
  EXPECT_TRUE(r.out.contains("cs: 0/4")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("fr: 4/4")) << r.out.toStdString();
  for (const char* f : {"app_localizations_accessors.inc", "app_localizations_accessors.cpp",
                        "app_localizations_locales.h", "app_localizations_registry.cpp", "app_localizations_en.cpp",
                        "app_localizations_cs.cpp", "app_localizations_fr.cpp"})
    EXPECT_TRUE(QFile::exists(out.path() + "/l10n_gen/" + f)) << f;
  QFile decls(out.path() + "/l10n_gen/app_localizations_accessors.inc");
  decls.open(QIODevice::ReadOnly);
  const QString text = QString::fromUtf8(decls.readAll());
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
      {"unknown plural form", "cs", QString(kCs).replace("\"few\": \"{count} soubory\"", "\"fev\": \"{count} soubory\""),
       "cs.json: a_files: unknown plural form \"fev\""},
      {"text without the form's place", "cs", QString(kCs).replace("{#} v {where}", "v {where}"),
       "cs.json: a_summary: \"text\" must hold {#} exactly once"},
      {"stray brace", "fr", QString(kFr).replace("\"Title\"", "\"Ti}tle\""), "fr.json: a_title: stray '}'"},
      {"not JSON", "fr", "{\"a_title\": ", "fr.json: not valid JSON"},
      {"missing file", "fr", QString(), "fr.json: missing or empty data file"},
  };
  for (const auto& r : rows) {
    GenRun run = runGenerator({{r.tag, r.data}});
    EXPECT_EQ(run.exitCode, 1) << r.what;
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(r.expected))) << r.what << "\n" << run.err.toStdString();
  }
}
