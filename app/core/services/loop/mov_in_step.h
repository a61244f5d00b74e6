// Keeping a track other than the video in step with it: a sound track of codec frames frame by
// frame, any other track by its timeline, so that every pass of the track starts with the
// video's and the track ends with it.
#pragma once

#include <cstdint>

#include "app/core/services/loop/mov_internal.h"

namespace quorvel::loop::detail {

// How a track other than the video follows it: n passes of the video's pass, starting its
// content where its edit says, and reaching far enough to end with the video.
struct StepPlan {
  uint64_t passes = 0;
  uint64_t refPassTicks = 0;  // the video pass, in the video's ticks
  uint32_t refTimescale = 0;
  uint64_t mediaStart = 0;  // media time of the track's edit (a sound track's priming)
  uint64_t mediaEnd = 0;    // the media time the track must reach; 0: the end of the last pass
};

// Rewrites a sound track whose samples are codec frames of one length F (AAC, for instance) in
// step with the video. A decoder plays every frame whole and back to back, so a pass sounds for
// its number of frames times F, whatever the table says of them; repeated as written, the
// encoder's priming (the frames before the edit's start) and a last frame the table shortens
// would play in every pass, and the sound would run slow against the picture. So:
//  - the priming frames play once, at the start; later passes start on the first frame of the
//    content, which the decoder takes on from the end of the previous pass;
//  - each pass keeps as many whole frames as bring the track nearest to where the next pass of
//    the video starts (the content then starts each pass where it starts the first one against
//    the picture) and leaves out the frames beyond; the last pass runs to the end of the video;
//  - a pass longer than the content is made up with the priming frames, which decode to near
//    silence and lead into the next pass as they lead into the content in the source; sound
//    shorter than the picture by more than that cannot be kept in step without a gap the
//    decoder would not play, and the file is refused;
//  - every frame of the content lasts F in the table, so the table and the sound agree.
// Returns false when the track is not such a run of frames (the caller then keeps it in step by
// its timeline). `mediaTotal` receives the track's new length in its own ticks.
bool rewriteFramesInStep(Atom& trak, Atom& stbl, const StepPlan& plan, uint64_t* mediaTotal);

// Rewrites a track whose samples are not played as one continuous stream (subtitles, timecode,
// and sound tracks that are not a run of equal codec frames) so that every pass lasts exactly as
// long as the video's pass (rounded per pass, so the error never accumulates): samples that start
// after the end of the video pass are left out of that pass, and the last kept sample is
// shortened or lengthened to meet it. Returns false when the tables are not consistent enough to
// do this; the caller then repeats the track as it is. `mediaTotal` receives the track's new
// length in its own ticks.
bool rewriteTimelineInStep(Atom& trak, Atom& stbl, const StepPlan& plan, uint64_t* mediaTotal);

}  // namespace quorvel::loop::detail
