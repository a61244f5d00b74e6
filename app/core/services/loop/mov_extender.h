// Seamless loop extension of MP4 and MOV files by rewriting their sample tables.
//
// A short clip is turned into a long one (six hours by default) that loops inside itself: every
// track's sample tables are repeated N times so that all N passes point at the one copy of the
// media data; durations and edit lists are multiplied; the media data atom is placed directly
// behind the file-type atom and the chunk offsets are corrected. The media data is never decoded,
// re-encoded or duplicated.
//
// Pure functions over byte buffers, free of Qt so the parser can be fuzzed on its own. Every read
// is checked against the buffer and the atom it belongs to; a bad read throws LoopError, which the
// worker entries (loop_worker.h) turn into "cannot extend".
//
// The parts: mov_atoms (byte access, the atom tree, time headers), mov_sample_tables (a track's
// tables and their plain repetition), mov_in_step (tracks kept in step with the video),
// mov_edit_lists (edit lists); mov_internal.h holds the checked helpers they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/services/loop/mov_atoms.h"

namespace quorvel::loop {

struct GenerateResult {
  Bytes bytes;
  int64_t originalDurationMs = 0;
  bool isNotNeeded = false;
  static GenerateResult notNeeded() { return {{}, 0, true}; }
};

// A rewritten file before it is written: the file type, the media data (the source's, a view of
// it) and the movie, in that order, `size` bytes in all. It points into the source's bytes, which
// must outlive it.
struct LoopedFile {
  Atom ftyp;
  Atom mdat;
  Atom moov;
  uint64_t size = 0;
  int64_t originalDurationMs = 0;
  bool isNotNeeded = false;
  void writeTo(ByteSink& out) const;
  // Written into a buffer.
  GenerateResult written() const;
  static LoopedFile notNeeded() {
    LoopedFile file;
    file.isNotNeeded = true;
    return file;
  }
};

inline constexpr double kTargetSeconds = 21600.0;
// Upper bounds against tiny source durations: beyond these the sample tables would grow
// without limit, so the file is refused (the caller falls back to standard looping).
inline constexpr uint64_t kMaxRepeatCount = 2'000'000;
inline constexpr uint64_t kMaxTableBytes = 256ull * 1024 * 1024;

class MovExtender {
 public:
  // The long file, notNeeded() when the source already plays long enough, or none when the file
  // cannot be extended. Throws LoopError for truncated or malformed input and for files whose
  // rewritten values would not fit their fields.
  static std::optional<GenerateResult> generate(ByteView bytes, bool stripAudio, double targetSeconds = kTargetSeconds);
  // The same rewrite, not yet written (nothing is copied that the file does not change).
  static std::optional<LoopedFile> rewrite(ByteView bytes, bool stripAudio, double targetSeconds = kTargetSeconds);
  static bool isFragmentedMp4(ByteView bytes);
  static bool hasUncompressedAudio(ByteView bytes);

  // Checks a looped file's declared lengths against its tracks: each track's samples last as
  // long as its media header says, no edit reaches beyond its media, every track starts within
  // the first pass and ends with the movie, and a sound track of codec frames plays (whole
  // frames) as long as its table says. `moov` holds the movie atom (header included);
  // `passSeconds` is the length of one pass. Answers what is wrong, or an empty text.
  static std::string checkLooped(ByteView moov, double passSeconds);
  // The same check on a movie atom already parsed (or rewritten and not yet written).
  static std::string checkLoopedMovie(const Atom& moov, double passSeconds);

  // Table rewriters, each replacing the payload of the atom given (exposed for tests).
  static void multiplyStts(Atom& atom, uint64_t n);  // stts, ctts, co64 (8-byte entries)
  static void multiplyStsc(Atom& atom, uint64_t n, uint32_t chunkCount);
  static void multiplyStsz(Atom& atom, uint64_t n);
  static void multiplyStco(Atom& atom, uint64_t n);
  static void multiplyStss(Atom& atom, uint64_t n, uint32_t sampleCount);
  static void multiplyElst(Atom& edts, uint64_t n);
  enum class DurationBox { Mvhd, Tkhd, Mdhd };
  static void multiplyDuration(Atom& atom, uint64_t n, DurationBox box);
  static void adjustChunkOffsets(Atom& stbl, int64_t shift);
};

}  // namespace quorvel::loop
