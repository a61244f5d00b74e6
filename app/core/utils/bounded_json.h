// JSON that comes from outside the program (the stored schedule and settings, configuration
// files, network messages) is read through here, so that its nesting is bounded before anything
// walks it: the library parses iteratively, but copying, writing or converting a document
// recurses once per level, and a small file nested 100,000 levels deep would overflow the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace quorvel {

// Deeper than anything this program writes (a configuration file is about a dozen levels deep)
// and far below what the recursive operations can take.
inline constexpr int kMaxJsonNesting = 128;

// A document nested deeper than the bound.
class JsonNestingError : public std::runtime_error {
 public:
  explicit JsonNestingError(int maxDepth);
};

// Parses JSON text after checking that its arrays and objects nest at most `maxDepth` levels.
// Throws JsonNestingError for a deeper document and the library's parse_error for malformed text.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonNesting);

// Whether an in-memory document nests at most `maxDepth` levels (measured without recursion).
bool jsonNestingWithin(const nlohmann::ordered_json& doc, int maxDepth = kMaxJsonNesting);

}  // namespace quorvel
