// Symbol names for the frames of a crash record. Everything here is safe to call from a fatal
// signal handler: no allocation, no locks of our own, no stdio; files are read with open/pread
// and names are demangled by the compiler runtime's callback demangler, which works on the
// stack. A frame is written as "#3 quorvel::Foo::bar(int)+0x1c (app.so)" when the binary has a
// symbol for it (its dynamic symbols, else its full symbol table), "#3 app.so+0x4f21c" when it
// has none, and "#3 0x7f..." when not even the module is known.
#pragma once

#include <cstddef>

namespace quorvel::crash {

// Writes frame `index` (the return address `address`) into buf (NUL-terminated, cut at cap);
// answers the length written without the NUL. Frames after the first are looked up one byte
// before their return address, so a call that never returns is named after its caller.
size_t describeFrame(int index, void* address, char* buf, size_t cap);

// Fills `frames` with the current call stack (at most `max`); answers how many.
int captureFrames(void** frames, int max);

}  // namespace quorvel::crash
