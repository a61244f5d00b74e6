/*
 * Parses smaps text line by line to find the mappings that hold the compiler library's code, then
 * asks the kernel to drop their pages. A header line opens a mapping; the detail lines after it
 * give its resident size and can rule it out, so a mapping is accepted only when the next header
 * or the end of the text is reached. ReleaseCompilerCode feeds the parser this process's own smaps
 * and adds up the sizes.
 */
#include "host/native_live_window/compiler_code.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace native_live_window {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next space-separated field of `s`, taken off its front.
std::string_view Field(std::string_view& s) {
  s = Trim(s);
  const size_t end = s.find(' ');
  const std::string_view f = s.substr(0, end);
  s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  return f;
}

bool Hex(std::string_view s, uintptr_t* out) {
  // from_chars stops at the first character that is not a hex digit and still succeeds, so only
  // the leading digits have to be valid; a number too large for uintptr_t fails.
  return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), *out, 16).ec == std::errc();
}

// "start-end perms offset dev inode [path]": the header line of a mapping.
bool MappingHeader(std::string_view line, uintptr_t* start, uintptr_t* end, std::string_view* perms,
                   std::string_view* path) {
  std::string_view rest = line;
  const std::string_view range = Field(rest);
  const size_t dash = range.find('-');
  // Detail lines are turned away here: the first field of "Rss:   123 kB" is "Rss:", which has no
  // dash.
  if (dash == std::string_view::npos || !Hex(range.substr(0, dash), start) || !Hex(range.substr(dash + 1), end))
    return false;
  *perms = Field(rest);
  if (perms->size() != 4) return false;
  Field(rest);  // offset
  Field(rest);  // device
  Field(rest);  // inode
  *path = Trim(rest);
  return true;
}

// The KB of a "Name:   123 kB" line when it is that field.
bool KbField(std::string_view line, std::string_view name, size_t* kb) {
  // The colon must follow the name directly, so "Swap" does not match a "SwapPss:" line.
  if (line.substr(0, name.size()) != name || line.size() <= name.size() || line[name.size()] != ':') return false;
  std::string_view rest = line.substr(name.size() + 1);
  const std::string_view number = Field(rest);
  return std::from_chars(number.data(), number.data() + number.size(), *kb).ec == std::errc();
}

bool IsCompilerLibrary(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return file.substr(0, 7) == "libLLVM";
}

}  // namespace

std::vector<CodeMapping> CompilerCodeMappings(std::string_view smaps) {
  std::vector<CodeMapping> out;
  bool current = false;  // the mapping being read is compiler code
  bool ownPages = false;
  CodeMapping mapping;
  auto finish = [&] {
    if (current && !ownPages) out.push_back(mapping);
    current = false;
  };
  while (!smaps.empty()) {
    const size_t eol = smaps.find('\n');
    const std::string_view line = smaps.substr(0, eol);
    smaps = eol == std::string_view::npos ? std::string_view() : smaps.substr(eol + 1);
    uintptr_t start = 0, end = 0;
    std::string_view perms, path;
    if (MappingHeader(line, &start, &end, &perms, &path)) {
      finish();
      current = perms == "r-xp" && IsCompilerLibrary(path) && end > start;
      ownPages = false;
      mapping = CodeMapping{start, end, 0};
      continue;
    }
    if (!current) continue;
    size_t kb = 0;
    if (KbField(line, "Rss", &kb)) mapping.residentKb = kb;
    // One non-zero count among the three rules the mapping out until the next header resets the
    // flag; a line reading 0 kB changes nothing.
    if ((KbField(line, "Private_Dirty", &kb) || KbField(line, "Anonymous", &kb) || KbField(line, "Swap", &kb)) &&
        kb > 0)
      ownPages = true;
  }
  // No header follows the last mapping, so it is closed here.
  finish();
  return out;
}

size_t ReleaseCompilerCode() {
#if defined(__linux__)
  std::ifstream file("/proc/self/smaps");
  if (!file) return 0;
  std::stringstream text;
  text << file.rdbuf();
  size_t released = 0;
  for (const CodeMapping& m : CompilerCodeMappings(text.str())) {
    if (m.residentKb == 0) continue;
    // The size comes from the snapshot read above and counts only when the kernel accepted the
    // call.
    if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) released += m.residentKb;
  }
  return released;
#else
  return 0;
#endif
}

}  // namespace native_live_window
