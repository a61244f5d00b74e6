/*
 * Two guards against deep nesting: one scans raw text before the parser builds a document from it,
 * the other walks a document already in memory. Both count a top-level array or object as level 1,
 * so a bare number has depth 0 and [[1]] has depth 2.
 */
#include "app/core/utils/bounded_json.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvel {

JsonNestingError::JsonNestingError(int maxDepth)
    : std::runtime_error("JSON nested deeper than " + std::to_string(maxDepth) + " levels") {}

namespace {

// Counts brackets outside strings. Malformed text may be miscounted here; the parser that runs
// next refuses it anyway.
void checkTextNesting(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // With maxDepth 2, the text [[[ throws at its third bracket, before the parser sees any of
        // it.
        if (++depth > maxDepth) throw JsonNestingError(maxDepth);
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the count below zero, or the openers after it
        // would be undercounted.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

}  // namespace

nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth) {
  checkTextNesting(text, maxDepth);
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

bool jsonNestingWithin(const nlohmann::ordered_json& doc, int maxDepth) {
  // An explicit stack on the heap replaces recursion, which could itself overflow on the documents
  // this is meant to detect. Its pointers lead into doc.
  std::vector<std::pair<const nlohmann::ordered_json*, int>> pending{{&doc, doc.is_structured() ? 1 : 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > maxDepth) return false;
    if (!node->is_structured()) continue;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

}  // namespace quorvel
