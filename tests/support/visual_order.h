// Where the characters of a line of text land when it is drawn as a widget draws it: laid out in
// the widget's direction with the bidirectional algorithm. Tests read from it whether a run (a
// path, a key combination) keeps its reading order inside a line of the other direction.
#pragma once

#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QGlyphRun>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <algorithm>
#include <optional>
#include <vector>

namespace qvtest {

// A glyph as drawn: which glyph of its font, and where.
struct DrawnGlyph {
  quint32 index = 0;
  QPointF at;
  bool operator==(const DrawnGlyph&) const = default;
};

// The glyphs drawn for each character of `text` (none for a character that draws nothing, such as
// a direction mark), on one line in `direction`. Characters the font draws as one glyph (a
// ligature such as "fi", a letter with its mark) each list that glyph.
inline std::vector<std::vector<DrawnGlyph>> glyphsOfCharacters(const QString& text, const QFont& font,
                                                               Qt::LayoutDirection direction) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  std::vector<std::vector<DrawnGlyph>> glyphs(static_cast<size_t>(text.size()));
  for (int i = 0; i < text.size(); ++i) {
    for (const QGlyphRun& run : layout.glyphRuns(i, 1)) {
      const QList<quint32> indexes = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype g = 0; g < std::min(indexes.size(), positions.size()); ++g)
        glyphs[static_cast<size_t>(i)].push_back({indexes[g], positions[g]});
    }
  }
  return glyphs;
}

// The left edge of the glyph drawn for each character of `text` (none for a character that
// draws nothing, such as a direction mark), on one line in `direction`.
inline std::vector<std::optional<double>> glyphLeftEdges(const QString& text, const QFont& font,
                                                         Qt::LayoutDirection direction) {
  std::vector<std::optional<double>> edges;
  for (const auto& glyphs : glyphsOfCharacters(text, font, direction)) {
    std::optional<double> left;
    for (const DrawnGlyph& g : glyphs) left = std::min(left.value_or(g.at.x()), g.at.x());
    edges.push_back(left);
  }
  return edges;
}

// Whether the characters of `part` (found in `text`) are drawn left to right in their order.
// Characters that share a glyph with the character before (a ligature such as "fi" or "ffi", a
// letter and its mark) are one cluster, drawn where the cluster is: the clusters' left edges must
// rise, whatever the font joins.
inline bool readsLeftToRight(const QString& text, const QString& part, const QFont& font,
                             Qt::LayoutDirection direction) {
  const qsizetype at = text.indexOf(part);
  if (at < 0) return false;
  const auto glyphs = glyphsOfCharacters(text, font, direction);
  std::vector<double> clusterLefts;
  const std::vector<DrawnGlyph>* previous = nullptr;
  for (qsizetype i = at; i < at + part.size(); ++i) {
    const std::vector<DrawnGlyph>& drawn = glyphs[static_cast<size_t>(i)];
    if (drawn.empty()) continue;
    double left = drawn.front().at.x();
    for (const DrawnGlyph& g : drawn) left = std::min(left, g.at.x());
    const bool shared = previous && std::any_of(drawn.begin(), drawn.end(), [&](const DrawnGlyph& g) {
                          return std::find(previous->begin(), previous->end(), g) != previous->end();
                        });
    if (shared) {
      clusterLefts.back() = std::min(clusterLefts.back(), left);
    } else {
      clusterLefts.push_back(left);
    }
    previous = &drawn;
  }
  if (clusterLefts.empty()) return false;
  for (size_t c = 1; c < clusterLefts.size(); ++c)
    if (clusterLefts[c] <= clusterLefts[c - 1]) return false;
  return true;
}

// The paragraphs of `text` (one per line) that would not be laid out in `direction`, read both
// ways Qt reads a paragraph's direction: a plain label by the first strong letter of its text
// outside isolates, a text document (a selectable label, a message box whose text can be copied)
// block by block, by the first strong letter anywhere.
inline QStringList paragraphsAgainst(const QString& text, Qt::LayoutDirection direction) {
  QStringList wrong;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    if (paragraph.isEmpty()) continue;
    if (paragraph.isRightToLeft() != (direction == Qt::RightToLeft)) wrong << paragraph;
  }
  QTextDocument document;
  document.setPlainText(text);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.text().isEmpty() || block.textDirection() == direction) continue;
    if (!wrong.contains(block.text())) wrong << block.text();
  }
  return wrong;
}

}  // namespace qvtest
