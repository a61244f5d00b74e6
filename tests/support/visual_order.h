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
#include <limits>
#include <optional>
#include <vector>

namespace qvtest {

// The left edge of the glyph drawn for each character of `text` (none for a character that
// draws nothing, such as a direction mark), on one line in `direction`.
inline std::vector<std::optional<double>> glyphLeftEdges(const QString& text, const QFont& font,
                                                         Qt::LayoutDirection direction) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  std::vector<std::optional<double>> edges(static_cast<size_t>(text.size()));
  for (int i = 0; i < text.size(); ++i) {
    double left = std::numeric_limits<double>::max();
    for (const QGlyphRun& run : layout.glyphRuns(i, 1))
      for (const QPointF& p : run.positions()) left = std::min(left, p.x());
    if (left != std::numeric_limits<double>::max()) edges[static_cast<size_t>(i)] = left;
  }
  return edges;
}

// Whether the characters of `part` (found in `text`) are drawn left to right in their order.
inline bool readsLeftToRight(const QString& text, const QString& part, const QFont& font,
                             Qt::LayoutDirection direction) {
  const qsizetype at = text.indexOf(part);
  if (at < 0) return false;
  const auto edges = glyphLeftEdges(text, font, direction);
  std::optional<double> previous;
  for (qsizetype i = at; i < at + part.size(); ++i) {
    const std::optional<double>& x = edges[static_cast<size_t>(i)];
    if (!x) continue;
    if (previous && *x <= *previous) return false;
    previous = x;
  }
  return previous.has_value();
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
