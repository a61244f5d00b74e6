// The features of app/features use one another in one direction only: the composer uses the
// dialogs, the dialogs use MIDI's device list, and no feature includes one that (through any
// other) includes it back. What two features share lives below them, in app/core (shared widgets
// in app/core/widgets).
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <functional>
#include <map>
#include <set>

#include "support/qv_test.h"

namespace {

struct IncludeEdge {
  QString file;  // the including file, relative to the source folder
  QString header;
};

// For each feature, the other features it includes, each with one file that shows it.
std::map<QString, std::map<QString, IncludeEdge>> featureIncludes() {
  const QString root = QString(QV_SOURCE_DIR);
  const QString features = root + "/app/features";
  const QRegularExpression include(R"re(^\s*#\s*include\s+"app/features/([a-z_]+)/([^"]+)")re");
  std::map<QString, std::map<QString, IncludeEdge>> graph;
  for (const QString& feature : QDir(features).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    graph[feature];
    QDirIterator files(features + "/" + feature, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = include.match(QString::fromUtf8(line));
        if (!m.hasMatch() || m.captured(1) == feature) continue;
        graph[feature].try_emplace(m.captured(1), IncludeEdge{QDir(root).relativeFilePath(path),
                                                              "app/features/" + m.captured(1) + "/" + m.captured(2)});
      }
    }
  }
  return graph;
}

TEST(FeatureIncludes, NoFeatureIncludesOneThatIncludesItBack) {
  const auto graph = featureIncludes();
  ASSERT_GE(graph.size(), 5u) << "the features were not found under " << QV_SOURCE_DIR;
  ASSERT_TRUE(graph.count("midi") && graph.count("dialogs"));

  // A depth-first walk: a feature met again while it is still on the path closes a cycle.
  std::vector<QString> path;
  std::set<QString> done;
  std::vector<QString> cycles;
  std::function<void(const QString&)> visit = [&](const QString& feature) {
    path.push_back(feature);
    for (const auto& [next, edge] : graph.at(feature)) {
      const auto on = std::find(path.begin(), path.end(), next);
      if (on != path.end()) {
        QStringList steps;
        for (auto it = on; it != path.end(); ++it) {
          const auto& [_, e] = *graph.at(*it).find(it + 1 == path.end() ? next : *(it + 1));
          steps << *it + " (" + e.file + " includes " + e.header + ")";
        }
        cycles.push_back(steps.join(" -> ") + " -> " + next);
      } else if (!done.count(next)) {
        visit(next);
      }
    }
    path.pop_back();
    done.insert(feature);
  };
  for (const auto& [feature, _] : graph)
    if (!done.count(feature)) visit(feature);
  EXPECT_TRUE(cycles.empty()) << QStringList(cycles.begin(), cycles.end()).join("\n").toStdString();
}

}  // namespace
