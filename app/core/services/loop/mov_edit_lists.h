// Edit lists (edts/elst): where a track starts in the presentation and which part of its media
// plays. The video's list is stretched over all passes; a track kept in step with the video ends
// with it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/services/loop/mov_internal.h"

namespace quorvel::loop::detail {

struct Edit {
  uint64_t duration = 0;  // movie timescale
  int64_t mediaTime = 0;  // track timescale; -1 for an empty edit
  uint32_t rate = 0x00010000;
};

struct EditList {
  uint32_t versionFlags = 0;
  std::vector<Edit> edits;
  // Empty edits before the first media edit: where the track starts in the presentation.
  size_t leadingEmpty() const {
    size_t i = 0;
    while (i < edits.size() && edits[i].mediaTime == -1) ++i;
    return i;
  }
  uint64_t emptyDuration() const {
    uint64_t d = 0;
    for (size_t i = 0; i < leadingEmpty(); ++i) d += edits[i].duration;
    return d;
  }
  // An optional start offset followed by exactly one media edit.
  bool simple() const { return edits.size() == leadingEmpty() + 1; }
  uint64_t total() const {
    uint64_t d = 0;
    for (const Edit& e : edits) {
      need(d + e.duration >= d, "edit list too long");
      d += e.duration;
    }
    return d;
  }
};

// The track's edit list; none when it has no edts/elst.
std::optional<EditList> readEdits(const Atom& trak);
// Writes the list back into the track's elst, in version 0 unless a value needs version 1.
void writeEdits(Atom& trak, const EditList& list);

// The video's edit list for n passes of `passTicks`, and its presentation length in movie ticks.
// An empty edit (where the video starts) is kept once. The media edit becomes one edit over all
// passes, so that each pass plays its whole length; its length is computed from the total
// (rounding the pass into movie ticks and multiplying that would put the end off by as much as n
// ticks), and what it differs from the pass by is applied once, at the end. A cut list (several
// media edits) is given to every pass, each copy on its own pass's media.
uint64_t finishVideoEdits(Atom& trak, uint64_t n, uint64_t passTicks, uint32_t timescale, uint32_t movieScale);

// A track kept in step with the video ends with it: its empty edit (its start) is kept once and
// its media edit lasts to the video's end. Only that form is understood; a track that cuts into
// its own media cannot be kept in step, and the file is refused.
uint64_t finishInStepEdits(Atom& trak, uint64_t videoEnd, uint64_t mediaTotal, uint32_t timescale, uint32_t movieScale);

}  // namespace quorvel::loop::detail
