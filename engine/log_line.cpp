/*
 * Escapes text in a single pass: printable ASCII is copied, control characters and malformed bytes
 * are written as escapes, and well-formed longer sequences are kept unless they encode a C1
 * control. The decoder checks each sequence and reports its length, which tells the loop how far
 * to advance.
 */
#include "engine/log_line.h"

namespace qv {

namespace {
// The length of the well-formed UTF-8 sequence at `i` (1..4) and its code point; 0 when the
// bytes there are not one.
int utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  int len = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  } else {
    return 0;
  }
  static constexpr char32_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // shorter forms are overlong
  // For C3 A9, 0xC3 & 0x1F gives 3, and (3 << 6) | 0x29 gives U+00E9.
  cp = lead & kLeadBits[len];
  const char32_t min = kSmallest[len];
  if (i + static_cast<size_t>(len) > s.size()) return 0;
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string logLineSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = utf8Sequence(text, i, cp);
    if (len == 0) {
      // Only one byte is consumed, so good text after a broken sequence survives: E2 41 becomes
      // "\xe2A".
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      ++i;
    } else if (cp <= 0x9F) {
      out += {'\\', 'u', '0', '0', kHex[cp >> 4], kHex[cp & 0xF]};
      i += static_cast<size_t>(len);
    } else {
      out.append(text.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

}  // namespace qv
