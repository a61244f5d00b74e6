// The shader compiler's own code, given back once the output windows have built what they draw.
//
// A software rasteriser (llvmpipe), and some GPU drivers, compile their drawing code with LLVM,
// whose library is large; a compile runs through much of it, and the code it ran stays mapped in
// the process afterwards. Once an output window has built its fades' drawing (the primer in
// quick_output_surface.cpp) nothing runs that code until something new is drawn for the first
// time, yet it stayed resident: 40-50 MB with one 1080p output on llvmpipe, 13 MB of it read in by
// the primer's compiles alone. What was compiled stays where the driver keeps it; only the
// compiler's own code pages are unmapped. They are the library file's pages: the page cache keeps
// them, and a later compile maps them again at its first touch of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace native_live_window {

struct CodeMapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  size_t residentKb = 0;
};

// The mappings listed in a /proc/<pid>/smaps text that hold the compiler library's code (a file
// whose name begins with "libLLVM", mapped executable, not writable, private) and hold no page of
// their own: a page a write copied (a debugger's breakpoint) would be lost by unmapping, so such a
// mapping is left alone.
std::vector<CodeMapping> CompilerCodeMappings(std::string_view smaps);

// Unmaps the resident pages of this process's compiler code (madvise MADV_DONTNEED on the
// mappings above) and answers how many KB they held. Linux only (0 elsewhere). Reads the process's
// smaps, which walks its page tables: call it off the GUI and render threads.
size_t ReleaseCompilerCode();

}  // namespace native_live_window
