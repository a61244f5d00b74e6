// Which display is primary: the display shared content follows always exists while any display is
// connected; the display the system marks exists only when one carries the mark.
#include "app/core/services/primary_display.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

DisplayInfo display(const std::string& id, bool primary = false) {
  DisplayInfo d;
  d.id = id;
  d.isPrimary = primary;
  return d;
}

struct PrimaryCase {
  const char* name;
  std::vector<DisplayInfo> displays;
  std::string followed;  // primaryOrFirstDisplay ("" for none)
  int position;
  std::string marked;  // markedPrimaryDisplay ("" for none)
};

class PrimaryDisplay : public ::testing::TestWithParam<PrimaryCase> {};

TEST_P(PrimaryDisplay, SharedContentFollowsThePrimaryOrTheFirstAndOnlyAMarkedDisplayCountsAsMarked) {
  const PrimaryCase& c = GetParam();
  const DisplayInfo* followed = primaryOrFirstDisplay(c.displays);
  EXPECT_EQ(followed ? followed->id : "", c.followed);
  EXPECT_EQ(primaryOrFirstPosition(c.displays), c.position);
  const DisplayInfo* marked = markedPrimaryDisplay(c.displays);
  EXPECT_EQ(marked ? marked->id : "", c.marked);
}

// The start-up reads the plug-in's descriptors before the display service exists (the scale that
// converts the canvas margins): the same answers.
TEST_P(PrimaryDisplay, ThePluginsDescriptorsGiveTheSameAnswers) {
  const PrimaryCase& c = GetParam();
  std::vector<DisplayDescriptor> descriptors;
  for (const DisplayInfo& d : c.displays) {
    DisplayDescriptor x;
    x.id = d.id;
    x.isPrimary = d.isPrimary;
    descriptors.push_back(x);
  }
  const DisplayDescriptor* followed = primaryOrFirstDisplay(descriptors);
  EXPECT_EQ(followed ? followed->id : "", c.followed);
  EXPECT_EQ(primaryOrFirstPosition(descriptors), c.position);
  const DisplayDescriptor* marked = markedPrimaryDisplay(descriptors);
  EXPECT_EQ(marked ? marked->id : "", c.marked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimaryDisplay,
    ::testing::Values(PrimaryCase{"NoDisplays", {}, "", 0, ""},
                      PrimaryCase{"NoneMarked", {display("a"), display("b")}, "a", 0, ""},
                      PrimaryCase{"SecondMarked", {display("a"), display("b", true), display("c")}, "b", 1, "b"},
                      PrimaryCase{"TwoMarked", {display("a"), display("b", true), display("c", true)}, "b", 1, "b"}),
    [](const ::testing::TestParamInfo<PrimaryCase>& info) { return std::string(info.param.name); });

}  // namespace
