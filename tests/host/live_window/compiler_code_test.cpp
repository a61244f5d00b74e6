// Which mappings of a process hold the shader compiler's code that an output window may unmap once
// it has built its drawing: the library's executable, read-only, private mappings, and none that
// holds a page of its own (unmapping would lose it).
#include "host/native_live_window/compiler_code.h"

#include <string>

#include "support/qv_test.h"

namespace {

using native_live_window::CodeMapping;
using native_live_window::CompilerCodeMappings;

// A mapping as /proc/<pid>/smaps lists it, with the fields that decide.
std::string Mapping(const std::string& range, const std::string& perms, const std::string& path, int rssKb,
                    int privateDirtyKb = 0, int anonymousKb = 0, int swapKb = 0) {
  // The header line holds range, permissions, offset, device, inode and path, and the field lines
  // follow. The fixed SwapPss of 99999 is a trap: a parser that took any line starting with Swap
  // would see swapped pages in every entry and reject the mappings that should be taken.
  return range + " " + perms + " 00000000 08:01 1234                       " + path + "\n" +
         "Size:              106992 kB\n"
         "KernelPageSize:        4 kB\n"
         "Rss:            " +
         std::to_string(rssKb) +
         " kB\n"
         "Pss:               20766 kB\n"
         "Shared_Clean:      35976 kB\n"
         "Private_Clean:     13528 kB\n"
         "Private_Dirty:  " +
         std::to_string(privateDirtyKb) +
         " kB\n"
         "Referenced:        49504 kB\n"
         "Anonymous:      " +
         std::to_string(anonymousKb) +
         " kB\n"
         "LazyFree:              0 kB\n"
         "Swap:           " +
         std::to_string(swapKb) +
         " kB\n"
         "SwapPss:           99999 kB\n"
         "Locked:                0 kB\n"
         "THPeligible:    0\n"
         "VmFlags: rd ex mr mw me sd \n";
}

TEST(CompilerCode, OnlyTheCompilerLibrarysUntouchedCodeMappingsAreTaken) {
  // Each smaps text holds a single mapping, so the result is either empty or exactly that one.
  struct Case {
    const char* what;
    std::string smaps;
    bool taken;
  };
  const std::string llvm = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1";
  // Taken entries are private, readable and executable, not writable, and have no dirty, anonymous
  // or swapped pages. The library is recognised by its file name, with any version and even when
  // marked as deleted; a folder of that name is not enough. The rejected rows each break one of
  // these rules, and the swapped page counts although its dirty and anonymous sizes are 0.
  const Case cases[] = {
      {"its code", Mapping("7fe16ce00000-7fe17357c000", "r-xp", llvm, 49504), true},
      {"another build's name", Mapping("7fe16ce00000-7fe17357c000", "r-xp", "/usr/lib64/libLLVM.so.17", 4), true},
      {"a file replaced by an upgrade", Mapping("7fe16ce00000-7fe17357c000", "r-xp", llvm + " (deleted)", 4), true},
      {"its relocated data", Mapping("7fe17357d000-7fe173d9b000", "r--p", llvm, 8292, 8292, 8292), false},
      {"its writable data", Mapping("7fe173d9b000-7fe173dab000", "rw-p", llvm, 64, 52, 52), false},
      {"its code shared writable", Mapping("7fe16ce00000-7fe17357c000", "r-xs", llvm, 4), false},
      {"a breakpoint's copied page", Mapping("7fe16ce00000-7fe17357c000", "r-xp", llvm, 49504, 4, 4), false},
      {"a copied page swapped out", Mapping("7fe16ce00000-7fe17357c000", "r-xp", llvm, 49504, 0, 0, 4), false},
      {"the driver's code", Mapping("7fe179e90000-7fe17aeda000", "r-xp", "/usr/lib/dri/swrast_dri.so", 5948), false},
      {"a folder named like it", Mapping("7fe179e90000-7fe17aeda000", "r-xp", "/opt/libLLVM/lib/libfoo.so", 10), false},
      {"anonymous code", Mapping("7fe179e90000-7fe17aeda000", "r-xp", "", 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CodeMapping> found = CompilerCodeMappings(c.smaps);
    // Must stop on a mismatch, because the lines below index the first element.
    ASSERT_EQ(found.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      // The accepted cases all use this same range, so one pair of constants fits them; the
      // hexadecimal text has to be read as a 64-bit value.
      EXPECT_EQ(found[0].start, 0x7fe16ce00000u);
      EXPECT_EQ(found[0].end, 0x7fe17357c000u);
    }
  }
}

// A whole listing: the code mappings among the others, each with its resident size, the last one
// without a final line break.
TEST(CompilerCode, AListingGivesEachCodeMappingWithItsResidentSize) {
  const std::string llvm = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1";
  // Of the five entries only the second and the last qualify. The program's own code has the right
  // permissions but the wrong file, and the last one shows that a longer file name starting with
  // libLLVM also counts.
  std::string smaps = Mapping("55d0c0a00000-55d0c0b00000", "r-xp", "/usr/bin/quorvel", 900) +
                      Mapping("7fe16ce00000-7fe17357c000", "r-xp", llvm, 49504) +
                      Mapping("7fe17357d000-7fe173d9b000", "r--p", llvm, 8292, 8292, 8292) +
                      Mapping("7fe180000000-7fe184000000", "rw-p", "", 65536, 65536, 65536) +
                      Mapping("7fe190000000-7fe190100000", "r-xp", "/usr/lib/libLLVMSPIRVLib.so.15", 120);
  // Drops the final line break, so the last entry has to be finished by the end of the text.
  smaps.pop_back();
  const std::vector<CodeMapping> found = CompilerCodeMappings(smaps);
  ASSERT_EQ(found.size(), 2u);
  // Results keep the order of the listing, and each size must come from its own entry: 49504 and
  // 120, not the 8292 or 65536 of the mappings between them.
  EXPECT_EQ(found[0].start, 0x7fe16ce00000u);
  EXPECT_EQ(found[0].residentKb, 49504u);
  EXPECT_EQ(found[1].start, 0x7fe190000000u);
  EXPECT_EQ(found[1].end, 0x7fe190100000u);
  EXPECT_EQ(found[1].residentKb, 120u);
  EXPECT_TRUE(CompilerCodeMappings("").empty());
  // The size line follows no mapping header, so there is nothing to attach it to and no result
  // comes out.
  EXPECT_TRUE(CompilerCodeMappings("not a listing\nRss: 12 kB\n").empty());
}

}  // namespace
