// The libmpv player's seek bookkeeping (MpvSeeks) against a scripted core: a seek asked while the
// file loads waits for it, a playback restart counts for a seek only once the core took it, and
// every completion runs once. The real core's side is in video_gui (a seek while the file loads).
#include "host/video/mpv_seeks.h"

#include <string>
#include <vector>

#include "host/video/media_player.h"
#include "support/qv_test.h"

using namespace video;

namespace {

struct Core {
  std::vector<std::string> sent;  // "<seconds> <reply>"
  uint64_t lastReply = 0;
  bool accepts = true;
  MpvSeeks::Send send() {
    return [this](double seconds, int, uint64_t reply) {
      sent.push_back(std::to_string(static_cast<int>(seconds * 1000)) + " " +
                     std::to_string(reply & ~MpvSeeks::kReplyTag));
      lastReply = reply;
      return accepts;
    };
  }
};

TEST(MpvSeeksTest, ASeekWaitsForTheFileAndCompletesOnlyOnARestartAfterTheCoreTookIt) {
  MpvSeeks seeks;
  Core core;
  std::vector<int64_t> results;
  auto done = [&](int64_t r) { results.push_back(r); };
  auto at = [](int64_t p) { return [p] { return p; }; };

  seeks.Loading();
  seeks.Ask(2.6, 0x502, done, core.send());
  EXPECT_TRUE(core.sent.empty()) << "the core would ignore it before the file is loaded";
  seeks.Loaded(core.send());
  EXPECT_EQ(core.sent, (std::vector<std::string>{"2600 1"}));
  seeks.Restarted(at(0));  // the file's own start, before the core took the seek
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(seeks.Waiting());
  seeks.Replied(core.lastReply, 0);
  seeks.Restarted(at(2600));
  EXPECT_EQ(results, (std::vector<int64_t>{2600}));
  EXPECT_FALSE(seeks.Waiting());

  // A newer seek skips the one waiting; the older seek's reply counts for nothing.
  results.clear();
  seeks.Ask(1.0, 0x502, done, core.send());
  const uint64_t older = core.lastReply;
  seeks.Ask(2.0, 0x502, done, core.send());
  EXPECT_EQ(results, (std::vector<int64_t>{kSeekSkipped}));
  seeks.Replied(older, 0);
  seeks.Restarted(at(1000));
  EXPECT_EQ(results.size(), 1u);
  // The core refuses the newer one: it completes at once, without a landing.
  seeks.Replied(core.lastReply, -4);
  EXPECT_EQ(results, (std::vector<int64_t>{kSeekSkipped, -1}));

  // One that cannot be sent completes at once; the player going completes what waits.
  core.accepts = false;
  seeks.Ask(3.0, 0x502, done, core.send());
  EXPECT_EQ(results.back(), -1);
  core.accepts = true;
  seeks.Ask(4.0, 0x502, done, core.send());
  seeks.CompleteWaiting(-1);
  EXPECT_EQ(results, (std::vector<int64_t>{kSeekSkipped, -1, -1, -1}));
  seeks.Replied(core.lastReply, 0);
  seeks.Restarted(at(4000));
  EXPECT_EQ(results.size(), 4u) << "each completion runs once";
}

}  // namespace
