// Symbol names for the frames of a crash record. Everything here is safe to call from a fatal
// signal handler: no allocation, no locks of our own, no stdio; files are read with open/pread
// and names are demangled by the compiler runtime's callback demangler, which works on the
// stack. A frame is written as "#3 quorvel::Foo::bar(int)+0x1c (app.so)" when the binary has a
// symbol for it (its dynamic symbols, else its full symbol table), "#3 app.so+0x4f21c" when it
// has none, and "#3 0x7f..." when not even the module is known.
#pragma once

#include <cstddef>

namespace quorvel::crash {

// Writes frame `index` at `address` into buf (NUL-terminated, cut at cap); answers the length
// written without the NUL. A return address points after its call, which may be the first byte
// of the next function (a call that never returns ends its caller), so it is looked up one byte
// before; the address of an instruction a signal interrupted is looked up as it is.
size_t describeFrame(int index, void* address, bool returnAddress, char* buf, size_t cap);

// Fills `frames` with the current call stack (at most `max`); answers how many.
int captureFrames(void** frames, int max);

// The address of the instruction a signal interrupted, from the context its handler was given
// (null where the machine is not known here).
void* interruptedAddress(const void* signalContext);

// Where the interrupted code starts in a stack captured inside a signal handler: the index of
// `interrupted` in `frames`, or -1 when the unwinder did not reach it. The frames before it are
// the handler's own and the signal trampoline.
int interruptedFrame(void* const* frames, int count, void* interrupted);

}  // namespace quorvel::crash
