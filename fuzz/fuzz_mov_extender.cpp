// libFuzzer entry for the MP4/MOV atom parser and the loop rewrite. Built only with clang when
// QV_FUZZ is on (cmake/parts/fuzz.cmake). Any input must end as a result, "cannot extend" or a
// LoopError, never a crash, a sanitizer report or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "app/core/services/loop/mov_extender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::loop;
  ByteView bytes(data, size);
  try {
    MovExtender::isFragmentedMp4(bytes);
  } catch (const LoopError&) {
  }
  try {
    MovExtender::hasUncompressedAudio(bytes);
  } catch (const LoopError&) {
  }
  try {
    MovExtender::checkLooped(bytes, 1.0);
  } catch (const LoopError&) {
  }
  for (bool strip : {false, true}) {
    try {
      // A short target keeps the repeat count, and so each run, small.
      auto r = MovExtender::generate(bytes, strip, 60.0);
      if (r && !r->isNotNeeded) {
        // The output must parse back to exactly three atoms: ftyp, mdat, moov.
        auto top = parseAtoms(ByteView(r->bytes.data(), r->bytes.size()), 0, r->bytes.size());
        if (top.size() != 3) __builtin_trap();
        // The check of a looped file reads whatever the rewrite wrote.
        MovExtender::checkLooped(ByteView(r->bytes.data(), r->bytes.size()), 1.0);
      }
    } catch (const LoopError&) {
    }
  }
  return 0;
}
