/*
 * Reads a track's elst into an EditList, changes it in memory and writes it back whole, so callers
 * need not deal with its two entry widths. finishVideoEdits goes first and returns the video's
 * presentation length, which finishInStepEdits then takes as the end of a track that follows the
 * video. Both return a length even for a track without a list. multiplyElst is the plainer form,
 * which scales the durations without needing a timescale.
 */
#include "app/core/services/loop/mov_edit_lists.h"

#include <limits>

namespace quorvel::loop {

namespace detail {

std::optional<EditList> readEdits(const Atom& trak) {
  const Atom* elst = trak.findPath({kEdts, kElst});
  if (!elst || elst->container) return std::nullopt;
  ByteView p = elst->payload();
  EditList list;
  list.versionFlags = readU32(p, 0);
  const bool v0 = readU8(p, 0) == 0;
  const uint32_t count = readU32(p, 4);
  const size_t entry = v0 ? 12 : 20;
  // The count is checked against the table before the reserve below, so a count far beyond the
  // payload does not become a huge allocation.
  ByteView body = slice(p, 8, uint64_t(count) * entry, "entry count larger than its table");
  list.edits.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t o = size_t(i) * entry;
    Edit e;
    if (v0) {
      e.duration = readU32(body, o);
      // The cast through int32_t keeps the sign: a stored 0xffffffff becomes -1, the empty edit.
      e.mediaTime = int32_t(readU32(body, o + 4));
      e.rate = readU32(body, o + 8);
    } else {
      e.duration = readU64(body, o);
      e.mediaTime = int64_t(readU64(body, o + 8));
      e.rate = readU32(body, o + 16);
    }
    list.edits.push_back(e);
  }
  return list;
}

void writeEdits(Atom& trak, const EditList& list) {
  Atom* elst = trak.findPath({kEdts, kElst});
  if (!elst || elst->container) return;
  // A version 1 list stays in version 1. Otherwise a single value that is too large widens every
  // entry, since the version holds for the whole list.
  bool wide = (list.versionFlags >> 24) != 0;
  for (const Edit& e : list.edits) {
    if (e.duration > kU32Max || e.mediaTime < std::numeric_limits<int32_t>::min() ||
        e.mediaTime > std::numeric_limits<int32_t>::max())
      wide = true;
  }
  need(list.edits.size() <= kU32Max, "edit list too long");
  Bytes out;
  out.reserve(8 + list.edits.size() * (wide ? 20 : 12));
  writeU32(out, (uint32_t(wide ? 1 : 0) << 24) | (list.versionFlags & 0xffffffu));
  writeU32(out, uint32_t(list.edits.size()));
  for (const Edit& e : list.edits) {
    if (wide) {
      writeU64(out, e.duration);
      writeU64(out, uint64_t(e.mediaTime));
    } else {
      writeU32(out, uint32_t(e.duration));
      writeU32(out, uint32_t(int32_t(e.mediaTime)));
    }
    writeU32(out, e.rate);
  }
  elst->setPayload(std::move(out));
}

uint64_t finishVideoEdits(Atom& trak, uint64_t n, uint64_t passTicks, uint32_t timescale, uint32_t movieScale) {
  const uint64_t perPass = rescale(passTicks, movieScale, timescale);
  unsigned __int128 mediaTotal = (unsigned __int128)passTicks * n;
  need(mediaTotal <= std::numeric_limits<uint64_t>::max(), "duration no longer fits");
  const uint64_t total = rescale(uint64_t(mediaTotal), movieScale, timescale);
  std::optional<EditList> edits = readEdits(trak);
  if (!edits) return total;
  const size_t lead = edits->leadingEmpty();
  EditList out;
  out.versionFlags = edits->versionFlags;
  out.edits.assign(edits->edits.begin(), edits->edits.begin() + ptrdiff_t(lead));
  const std::vector<Edit> rest(edits->edits.begin() + ptrdiff_t(lead), edits->edits.end());
  if (rest.size() == 1 && rest[0].mediaTime >= 0) {
    Edit e = rest[0];
    // The edit keeps the difference it had from one pass. With a pass of 3000 movie ticks, an edit
    // of 2980 and n = 4, the new length is 12000 + 2980 - 3000 = 11980. The sum is signed because
    // that difference can be negative, and a result below 0 becomes 0.
    const __int128 length = (__int128)total + (__int128)e.duration - (__int128)perPass;
    need(length <= (__int128)std::numeric_limits<int64_t>::max(), "edit duration out of range");
    e.duration = length > 0 ? uint64_t(length) : 0;
    out.edits.push_back(e);
  } else if (!rest.empty()) {
    need(rest.size() * n <= kMaxRepeatCount, "the edit list would be too long");
    for (uint64_t k = 0; k < n; ++k) {
      for (Edit e : rest) {
        if (e.mediaTime >= 0) {
          // Copy k reads k passes further on: with a pass of 9000 ticks, an edit at 1500 starts at
          // 19500 in the third copy (k = 2). An empty edit between the cuts has no media position,
          // so it is repeated as it is.
          const __int128 shifted = (__int128)e.mediaTime + (__int128)k * passTicks;
          need(shifted <= std::numeric_limits<int64_t>::max(), "edit media time no longer fits");
          e.mediaTime = int64_t(shifted);
        }
        out.edits.push_back(e);
      }
    }
  }
  writeEdits(trak, out);
  return out.total();
}

uint64_t finishInStepEdits(Atom& trak, uint64_t videoEnd, uint64_t mediaTotal, uint32_t timescale,
                           uint32_t movieScale) {
  std::optional<EditList> edits = readEdits(trak);
  if (!edits) return rescale(mediaTotal, movieScale, timescale);
  need(edits->simple() && edits->edits.back().mediaTime >= 0, "a track other than the video has a cut list");
  EditList out = *edits;
  const uint64_t empty = out.emptyDuration();
  // With the video's end at 12000 and an empty edit of 500, the media edit lasts 11500. An offset
  // at or past the end gives 0 instead of wrapping around.
  out.edits.back().duration = videoEnd > empty ? videoEnd - empty : 0;
  writeEdits(trak, out);
  return out.total();
}

}  // namespace detail

using namespace detail;

// Media edits last n times as long; an empty edit (where the track starts in the presentation)
// is kept once, or the track would start n times late. Values that no longer fit version 0
// widen the list to version 1.
void MovExtender::multiplyElst(Atom& edts, uint64_t n) {
  Atom* elst = edts.find(kElst);
  if (!elst || elst->container) return;
  // readEdits and writeEdits search from a trak, so a copy of edts is placed in a temporary one
  // and moved back at the end. If a step throws, edts keeps its old content.
  Atom trak;
  trak.type = kTrak;
  trak.container = true;
  trak.children.push_back(edts);
  std::optional<EditList> list = readEdits(trak);
  if (!list) return;
  for (Edit& e : list->edits) {
    if (e.mediaTime == -1) continue;
    need(n == 0 || e.duration <= std::numeric_limits<uint64_t>::max() / n, "edit duration no longer fits");
    e.duration *= n;
  }
  writeEdits(trak, *list);
  edts = std::move(trak.children.front());
}

}  // namespace quorvel::loop
