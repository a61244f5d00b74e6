/*
 * Makes a long copy of a clip by repeating its sample tables while the media data is stored once.
 * rewrite parses the file, derives a whole number of passes and makes its first checks before it
 * changes a table; then it rewrites the video, fits the other tracks to the video's end and sets
 * the movie's length. Chunk offsets are shifted last, for the new place of the media data.
 * checkLooped and checkLoopedMovie compare the timing that a movie states in its different tables,
 * and two further checks look at a source's layout and audio format.
 */
#include "app/core/services/loop/mov_extender.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/services/loop/mov_edit_lists.h"
#include "app/core/services/loop/mov_in_step.h"
#include "app/core/services/loop/mov_sample_tables.h"

namespace quorvel::loop {

using namespace detail;

// The order is part of the result: rewrite computes the chunk offsets for media data that follows
// ftyp directly, so moving moov forward would make them point to the wrong bytes.
void LoopedFile::writeTo(ByteSink& out) const {
  ftyp.writeTo(out);
  mdat.writeTo(out);
  moov.writeTo(out);
}

GenerateResult LoopedFile::written() const {
  if (isNotNeeded) return GenerateResult::notNeeded();
  GenerateResult result;
  result.bytes.reserve(size_t(size));
  BufferSink sink(result.bytes);
  writeTo(sink);
  result.originalDurationMs = originalDurationMs;
  return result;
}

std::optional<GenerateResult> MovExtender::generate(ByteView bytes, bool stripAudio, double targetSeconds) {
  std::optional<LoopedFile> file = rewrite(bytes, stripAudio, targetSeconds);
  if (!file) return std::nullopt;
  return file->written();
}

std::optional<LoopedFile> MovExtender::rewrite(ByteView bytes, bool stripAudio, double targetSeconds) {
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  Atom* ftyp = nullptr;
  Atom* mdat = nullptr;
  Atom* moov = nullptr;
  // A later atom of the same type replaces an earlier one. The pointers lead into top, which must
  // not be resized while they are in use.
  for (auto& a : top) {
    if (a.type == kFtyp)
      ftyp = &a;
    else if (a.type == kMdat)
      mdat = &a;
    else if (a.type == kMoov)
      moov = &a;
  }
  if (!ftyp || !mdat || !moov || !moov->container) return std::nullopt;
  // These two positions bound the media bytes in the source; the chunks of each track are checked
  // against them before the tables are repeated.
  const uint64_t mdatPayloadPos = mdat->sourceOffset + mdat->headerSize;
  const uint64_t mdatEnd = mdatPayloadPos + mdat->payload().size();

  auto findVideo = [&]() -> Atom* {
    for (auto& c : moov->children) {
      if (c.type == kTrak && trackHandler(c) == kVide) return &c;
    }
    return nullptr;
  };
  Atom* video = findVideo();
  if (!video) return std::nullopt;
  Atom* videoMdhd = video->findPath({kMdia, kMdhd});
  if (!videoMdhd) return std::nullopt;
  const MediaHeader vh = readMediaHeader(videoMdhd->payload());
  if (vh.timescale == 0 || vh.duration == 0) return std::nullopt;
  const double playSeconds = double(vh.duration) / double(vh.timescale);

  Atom* mvhd = moov->find(kMvhd);
  uint32_t movieScale = 0;
  if (mvhd) {
    MediaHeader mh = readMediaHeader(mvhd->payload());
    movieScale = mh.timescale;
    // The movie header is asked first, since another track can reach the target even when the
    // video is shorter. Without a usable header, the video's length alone decides.
    if (mh.timescale > 0 && mh.duration > 0 && double(mh.duration) / double(mh.timescale) >= targetSeconds) {
      return LoopedFile::notNeeded();
    }
  }
  // Only whole passes are made: a clip of 7 seconds and a target of 60 give ceil(8.57) = 9 passes,
  // or 63 seconds.
  const double repeat = std::ceil(targetSeconds / playSeconds);
  if (repeat <= 1.0) return LoopedFile::notNeeded();
  // The negated comparison also refuses NaN and infinity, which must not reach the integer cast
  // below.
  if (!(repeat <= double(kMaxRepeatCount))) throw LoopError("clip too short: the repeat count would be unbounded");
  const uint64_t n = uint64_t(repeat);
  // Every pass lasts what the repeat count was computed from: the video's media header length.
  const uint64_t passTicks = vh.duration;

  if (stripAudio) {
    std::erase_if(moov->children, [](const Atom& c) { return c.type == kTrak && trackHandler(c) == kSoun; });
    // Erasing moves later tracks down in the vector, so the old pointer may now lead to another
    // track.
    video = findVideo();
  }

  // Refuse what cannot be rewritten soundly before touching anything.
  uint64_t growth = 0;
  for (auto& c : moov->children) {
    if (c.type != kTrak) continue;
    const Atom* stbl = c.findPath({kMdia, kMinf, kStbl});
    if (!stbl) continue;
    if (stbl->find(kStz2) && !stbl->find(kStsz)) throw LoopError("compact sample sizes (stz2) are not supported");
    checkChunksInside(*stbl, mdatPayloadPos, mdatEnd);
    // Added up over the tracks before any table is repeated, so an oversized result is refused
    // before its memory is taken.
    growth += tableBytes(*stbl) * n;
  }
  if (growth > kMaxTableBytes) throw LoopError("the repeated sample tables would be too large");

  // The video first: the other tracks follow its passes and end where it ends. A video without
  // samples has no passes to follow.
  if (!video->findPath({kMdia, kMinf, kStbl})) throw LoopError("the video track has no sample table");
  rewriteVideo(*video, n, passTicks);
  uint64_t videoEnd = 0;
  if (movieScale > 0) {
    videoEnd = finishVideoEdits(*video, n, passTicks, vh.timescale, movieScale);
    // The track header takes the length of the finished edit list, both in movie ticks.
    if (Atom* tkhd = video->find(kTkhd)) writeDuration(*tkhd, DurationBox::Tkhd, videoEnd);
  } else {
    // Without a movie timescale, media ticks cannot be converted, so the stored durations are only
    // multiplied.
    if (Atom* tkhd = video->find(kTkhd)) multiplyDuration(*tkhd, n, DurationBox::Tkhd);
    if (Atom* edts = video->find(kEdts)) multiplyElst(*edts, n);
  }

  for (auto& c : moov->children) {
    if (c.type != kTrak || &c == video) continue;
    Atom* stbl = c.findPath({kMdia, kMinf, kStbl});
    if (!stbl) continue;
    StepPlan plan{n, passTicks, vh.timescale};
    const std::optional<EditList> edits = readEdits(c);
    if (edits) {
      need(edits->simple() && edits->edits.back().mediaTime >= 0, "a track other than the video has a cut list");
      // Media before this time is not presented, so the plan counts from here.
      plan.mediaStart = uint64_t(edits->edits.back().mediaTime);
    }
    const Atom* trackMdhd = c.findPath({kMdia, kMdhd});
    const uint32_t trackScale = trackMdhd ? readMediaHeader(trackMdhd->payload()).timescale : 0;
    const uint64_t empty = edits ? edits->emptyDuration() : 0;
    if (movieScale > 0 && trackScale > 0 && videoEnd > empty) {
      // The media position where the track has to stop. With videoEnd 12000 at movie scale 600, an
      // empty edit of 300 and a track scale of 48000, it lies 11700 * 48000 / 600 = 936000 ticks
      // after mediaStart.
      plan.mediaEnd = plan.mediaStart + rescale(videoEnd - empty, trackScale, movieScale);
    }
    uint64_t mediaTotal = 0;
    // Sound is first tried in whole frames, and the timeline form follows only if that returns
    // false, so a track is not rewritten twice. When neither applies, processTrack gets the bare
    // repeat count.
    const bool inStep = (trackHandler(c) == kSoun && rewriteFramesInStep(c, *stbl, plan, &mediaTotal)) ||
                        rewriteTimelineInStep(c, *stbl, plan, &mediaTotal);
    if (!inStep) {
      processTrack(c, n);
      continue;
    }
    const MediaHeader th = readMediaHeader(c.findPath({kMdia, kMdhd})->payload());
    if (movieScale > 0) {
      const uint64_t length = finishInStepEdits(c, videoEnd, mediaTotal, th.timescale, movieScale);
      if (Atom* tkhd = c.find(kTkhd)) writeDuration(*tkhd, DurationBox::Tkhd, length);
    } else {
      if (Atom* tkhd = c.find(kTkhd)) multiplyDuration(*tkhd, n, DurationBox::Tkhd);
      if (Atom* edts = c.find(kEdts)) multiplyElst(*edts, n);
    }
  }
  // The movie lasts as long as its longest track.
  if (mvhd && movieScale > 0) {
    uint64_t longest = 0;
    for (const auto& c : moov->children) {
      if (c.type != kTrak) continue;
      // The lengths are read back from the track headers, so tracks that were skipped or handled
      // by processTrack count as well.
      if (const Atom* tkhd = c.find(kTkhd); tkhd && !tkhd->container)
        longest = std::max(longest, readDuration(*tkhd, DurationBox::Tkhd));
    }
    writeDuration(*mvhd, DurationBox::Mvhd, longest);
  } else if (mvhd) {
    multiplyDuration(*mvhd, n, DurationBox::Mvhd);
  }

  const uint64_t ftypSize = ftyp->writtenSize();
  // Chunk offsets count from the start of the file. With an ftyp of 32 bytes the new payload
  // starts at 32 + 8 = 40; if it started at 1000 in the source, the shift is -960. One shift
  // serves all chunks because the payload is kept whole.
  const int64_t shift = int64_t(ftypSize + 8) - int64_t(mdatPayloadPos);
  if (shift != 0) {
    for (auto& c : moov->children) {
      if (c.type != kTrak) continue;
      if (Atom* stbl = c.findPath({kMdia, kMinf, kStbl})) adjustChunkOffsets(*stbl, shift);
    }
  }

  LoopedFile result;
  result.mdat.type = kMdat;
  result.mdat.setView(mdat->payload());
  // Measured after the tables have reached their final form and before moov is moved into the
  // result.
  result.size = ftypSize + result.mdat.writtenSize() + moov->writtenSize();
  result.ftyp = std::move(*ftyp);
  result.moov = std::move(*moov);
  result.originalDurationMs = std::llround(playSeconds * 1000.0);
  return result;
}

std::string MovExtender::checkLooped(ByteView bytes, double passSeconds) {
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  const Atom* moov = nullptr;
  for (const auto& a : top) {
    if (a.type == kMoov && a.container) moov = &a;
  }
  if (!moov) return "no movie atom";
  return checkLoopedMovie(*moov, passSeconds);
}

// Returns a text for the first mismatch found, or an empty string when there is none. Malformed
// tables can still throw from the readers, so a caller has to handle both.
std::string MovExtender::checkLoopedMovie(const Atom& movieAtom, double passSeconds) {
  const Atom* moov = &movieAtom;
  const Atom* mvhd = moov->find(kMvhd);
  if (!mvhd) return "no movie header";
  const MediaHeader movie = readMediaHeader(mvhd->payload());
  if (movie.timescale == 0) return "movie timescale 0";
  const double movieSeconds = double(movie.duration) / movie.timescale;
  auto text = [](double seconds) { return std::to_string(std::llround(seconds * 1000.0)) + " ms"; };
  int number = 0;
  for (const auto& trak : moov->children) {
    if (trak.type != kTrak) continue;
    // Counts the skipped tracks too, so the number in a message is the track's place among all
    // traks.
    ++number;
    const Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
    const Atom* mdhd = trak.findPath({kMdia, kMdhd});
    const Atom* stts = stbl ? stbl->find(kStts) : nullptr;
    if (!stbl || !mdhd || !stts) continue;  // not repeated
    const std::string name =
        "track " + std::to_string(number) + " (" + fourccText(trackHandler(trak).value_or(0)) + ")";
    const MediaHeader media = readMediaHeader(mdhd->payload());
    if (media.timescale == 0) return name + ": timescale 0";
    const std::vector<Run> runs = readRuns(stts->payload());
    uint64_t samples = 0, ticks = 0, largest = 0;
    std::map<uint32_t, uint64_t> histogram;
    for (const Run& r : runs) {
      samples += r.count;
      ticks += uint64_t(r.count) * r.value;
      // The longest sample duration serves as the tolerance below, and the histogram later yields
      // the usual frame length.
      largest = std::max<uint64_t>(largest, r.value);
      histogram[r.value] += r.count;
    }
    const double ts = media.timescale;
    // The smaller value is taken from the larger because both are unsigned. One sample of slack is
    // allowed: 480000 against 480900 passes when the longest sample lasts 1024.
    if ((ticks > media.duration ? ticks - media.duration : media.duration - ticks) > largest) {
      return name + ": its samples last " + text(ticks / ts) + ", its media header says " + text(media.duration / ts);
    }
    // Without an edit list the track starts at 0 and lasts as long as its media. With one, both
    // values come from the edits, which count in the movie timescale and not in the track's.
    double start = 0, end = double(media.duration) / ts;
    if (std::optional<EditList> edits = readEdits(trak)) {
      start = double(edits->emptyDuration()) / movie.timescale;
      end = double(edits->total()) / movie.timescale;
      for (const Edit& e : edits->edits) {
        if (e.mediaTime < 0) continue;
        const double seconds = double(e.duration) / movie.timescale;
        // The slack is one sample, plus one movie tick for rounding between the two timescales.
        if (seconds > double(media.duration + largest) / ts + 1.0 / movie.timescale) {
          return name + ": an edit of " + text(seconds) + " reaches beyond its " + text(media.duration / ts) +
                 " of media";
        }
      }
    }
    // A passSeconds of 0 turns this test off.
    if (passSeconds > 0 && start > passSeconds) {
      return name + ": starts at " + text(start) + ", after the first pass of " + text(passSeconds);
    }
    // The difference counts both ways, so a track that ends over half a second early is reported
    // too.
    if (std::abs(end - movieSeconds) > 0.5) {
      return name + ": ends at " + text(end) + ", the movie at " + text(movieSeconds);
    }
    // A decoder plays every codec frame whole: the frames must last what the table says.
    if (trackHandler(trak) == kSoun && samples > 0) {
      uint32_t frame = 0;
      uint64_t most = 0;
      for (const auto& [value, count] : histogram) {
        if (count > most) most = count, frame = value;
      }
      // Judges only tracks where one duration covers at least about nine tenths of the samples,
      // 900 of 1000 for example. With mixed durations there is no usual frame length to compare
      // with.
      if (most >= samples - samples / 10) {
        // If 950 of 1000 samples last 1024 ticks and 50 last 900, the frames play 1024000 ticks
        // and the table lists 1017800. The gap of 6200 is above 4 * 1024 = 4096 and is reported.
        const double played = double(samples) * frame, listed = double(ticks);
        if (std::abs(played - listed) > 4.0 * frame) {
          return name + ": its frames play " + text(played / ts) + ", its table says " + text(listed / ts);
        }
      }
    }
  }
  return {};
}

// Steps over the top-level atoms by their sizes alone, without building a tree, and stops at the
// first moof.
bool MovExtender::isFragmentedMp4(ByteView b) {
  size_t pos = 0;
  while (pos <= b.size() && b.size() - pos >= 8) {
    uint64_t size = readU32(b, pos);
    if (size == 1 && b.size() - pos >= 16) size = readU64(b, pos + 8);
    if (size < 8) return false;
    // The type is tested before the size is held against the end, so a moof cut off by the end of
    // the buffer still counts.
    if (readU32(b, pos + 4) == kMoof) return true;
    if (size > b.size() - pos) return false;
    pos += size_t(size);
  }
  return false;
}

// True when the first sample entry of a sound track has a code from kPcm, which lists ulaw and
// alaw beside the plain sample formats.
bool MovExtender::hasUncompressedAudio(ByteView bytes) {
  static constexpr uint32_t kPcm[] = {fourcc("sowt"), fourcc("twos"), fourcc("in24"), fourcc("in32"), fourcc("lpcm"),
                                      fourcc("raw "), fourcc("NONE"), fourcc("ulaw"), fourcc("alaw")};
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  const Atom* moov = nullptr;
  for (const auto& a : top) {
    if (a.type == kMoov) {
      moov = &a;
      break;
    }
  }
  if (!moov) return false;
  for (const auto& c : moov->children) {
    if (c.type != kTrak || trackHandler(c) != kSoun) continue;
    const Atom* stsd = c.findPath({kMdia, kMinf, kStbl, kStsd});
    if (!stsd || stsd->container || stsd->payload().size() < 16) continue;
    // Version and flags, the entry count and the first entry's size take 4 bytes each, so that
    // entry's format code is at 12. Further entries are not looked at.
    uint32_t code = readU32(stsd->payload(), 12);
    if (std::find(std::begin(kPcm), std::end(kPcm), code) != std::end(kPcm)) return true;
  }
  return false;
}

}  // namespace quorvel::loop
