#include "vorlan/enginecaptions/dtvcc_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vorlan/enginecaptions/cdp_rewriter.h"

namespace {

using namespace vorlan::enginecaptions;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kBudget2997 = 36;

// A character command record of service s for block b.
CaptionCommand characterRecord(uint8_t service, char16_t c, uint32_t block) {
  CaptionCommand command;
  command.setStandard(1);
  command.setChannel(service);
  command.setBlockIndex(block);
  command.setType(kCharacters);
  command.setU16(18, c);
  return command;
}

// A planned character command of service s for block b.
PlannedCommand character(uint8_t service, char16_t c, uint32_t block = 0) {
  return planCommand(characterRecord(service, c, block));
}

// A command of n bytes: P16 characters (3), pen colour (4), window
// attributes (5), define window (7), or n characters.
std::vector<PlannedCommand> bytesOf(uint8_t service, int32_t n, uint32_t block = 0) {
  CaptionCommand c = characterRecord(service, u'x', block);
  const std::pair<int32_t, uint32_t> sized[] = {{3, kCharacters}, {4, kSetPenColor}, {5, kSetWindowAttributes},
                                                {7, kDefineWindow}};
  for (auto [size, type] : sized) {
    if (size == n) {
      c.setType(type);
      if (type == kCharacters) c.setU16(18, u'\u4E2D');
      if (type == kDefineWindow) c.setU8(22, 1), c.setU8(23, 1);
      return {planCommand(c)};
    }
  }
  return std::vector<PlannedCommand>(static_cast<size_t>(n), planCommand(c));
}

void assign(FrameCommands::List& list, const std::vector<PlannedCommand>& commands) {
  list.assign(commands.begin(), commands.end());
}

void addTimed(CaptionPlan& plan, uint32_t frame, const std::vector<PlannedCommand>& commands) {
  FrameCommands& f = plan[frame];
  for (const PlannedCommand& c : commands) {
    f.timedCommands.push_back(c);
    f.services.insert(c.service);
  }
}

TEST(DtvccSchedule, CountsEachServicesPacketAndBlockHeaderInPairs) {
  // Service 1 holds 20 bytes (counted 22).
  CaptionPlan plan;
  addTimed(plan, 5, bytesOf(1, 20));
  DtvccScheduler scheduler(kBudget2997, 100);
  CaptionErrorReport report;
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  EXPECT_TRUE(scheduler.fitsInFrame(7, 2, 5));   // 22 + 9
  EXPECT_FALSE(scheduler.fitsInFrame(13, 2, 5));  // 22 + 15
  EXPECT_TRUE(scheduler.fitsInFrame(12, 5, 5));   // 22 + 12 + 2
  EXPECT_FALSE(scheduler.fitsInFrame(12, 6, 5));  // one more for the extended header
  addTimed(plan, 5, bytesOf(2, 7));
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  EXPECT_TRUE(scheduler.fitsInFrame(4, 2, 5));   // 22 + 10 + 4
  EXPECT_FALSE(scheduler.fitsInFrame(5, 2, 5));
  // A service block holds 31 bytes at most, whatever the budget.
  DtvccScheduler wide(1000, 100);
  CaptionPlan full;
  addTimed(full, 0, bytesOf(1, 31));
  ASSERT_TRUE(wide.schedule(full, {}, report));
  EXPECT_FALSE(wide.fitsInFrame(1, 1, 0));
  EXPECT_TRUE(wide.fitsInFrame(31, 2, 0));
  EXPECT_TRUE(wide.fitsInFrame(31, 3, 1));
}

TEST(DtvccSchedule, AnEmptyPlanGivesAnEmptySchedule) {
  DtvccScheduler scheduler(kBudget2997, 100);
  CaptionErrorReport report;
  EXPECT_TRUE(scheduler.schedule({}, {}, report));
  EXPECT_TRUE(scheduler.result().empty());
  EXPECT_EQ(report.code(), 0u);
}

// Frames far apart (in other pages of the frame index) keep their bytes,
// and the frames come out in order with their services in order.
TEST(DtvccSchedule, FramesFarApartComeOutInOrder) {
  CaptionPlan plan;
  const uint32_t frames[] = {100000, 5, 4096, 4095, 70000};
  for (uint32_t f : frames) {
    addTimed(plan, f, bytesOf(2, 2));
    addTimed(plan, f, bytesOf(1, 1));
  }
  DtvccScheduler scheduler(kBudget2997, 200000);
  CaptionErrorReport report;
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;
  scheduler.forEachFrame([&](uint32_t frame, const ServiceFrameBytes* services, size_t count) {
    std::vector<uint8_t> order;
    for (size_t i = 0; i < count; ++i) order.push_back(services[i].service);
    seen.emplace_back(frame, order);
  });
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
      {5, {1, 2}}, {4095, {1, 2}}, {4096, {1, 2}}, {70000, {1, 2}}, {100000, {1, 2}}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(scheduler.result().size(), 5u);
  EXPECT_EQ(scheduler.result().at(70000).at(2), Bytes(2, 'x'));
  EXPECT_TRUE(scheduler.fitsInFrame(7, 3, 4097));
  EXPECT_EQ(scheduler.result().count(4097), 0u);
}

TEST(DtvccSchedule, LeadAndTrailCommandsMoveOutOfAFullFrameInTheirOrder) {
  // Frame 10: 20 timed bytes "T...", 20 lead bytes a..t, 20 trail bytes A..T.
  CaptionPlan plan;
  FrameCommands& f = plan[10];
  f.services.insert(1);
  for (int i = 0; i < 20; ++i) {
    f.timedCommands.push_back(character(1, u'*'));
    f.leadCommands.push_back(character(1, static_cast<char16_t>(u'a' + i)));
    f.trailCommands.push_back(character(1, static_cast<char16_t>(u'A' + i)));
  }
  addTimed(plan, 12, {character(1, u'#')});
  DtvccScheduler scheduler(kBudget2997, 100);
  CaptionErrorReport report;
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  auto text = [&](uint32_t frame) {
    auto it = scheduler.result().find(frame);
    if (it == scheduler.result().end()) return std::string();
    const Bytes& b = it->second.at(1);
    return std::string(b.begin(), b.end());
  };
  // Trail commands are placed before lead ones; a service block holds 31
  // bytes at most.
  EXPECT_EQ(text(10), "********************ABCDEFGHIJK");
  EXPECT_EQ(text(11), "LMNOPQRST");
  EXPECT_EQ(text(9), "abcdefghijklmnopqrst");
  EXPECT_EQ(text(12), "#");
}

// Lead commands of two services, one without bytes among them: each
// service's commands go last first into the nearest frame with room for
// them, the other service's bytes counted.
TEST(DtvccSchedule, LeadCommandsOfTwoServicesShareFramesInTheirOrder) {
  CaptionPlan plan;
  FrameCommands& f = plan[10];
  f.services.insert(1);
  f.services.insert(2);
  auto add = [&](uint8_t service, char16_t from, char16_t to) {
    for (char16_t c = from; c <= to; ++c) f.leadCommands.push_back(character(service, c));
  };
  add(1, u'a', u'e');
  CaptionCommand none = characterRecord(2, u'x', 0);
  none.setType(kNoCommand);
  f.leadCommands.push_back(planCommand(none));
  add(2, u'A', u'Z');
  add(1, u'f', u'j');
  DtvccScheduler scheduler(kBudget2997, 100);
  CaptionErrorReport report;
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  auto text = [&](uint32_t frame, uint8_t service) {
    const Bytes& b = scheduler.result().at(frame).at(service);
    return std::string(b.begin(), b.end());
  };
  // Frame 10: service 1's 5 bytes (8 counted), then 25 of service 2 (28).
  EXPECT_EQ(text(10, 1), "fghij");
  EXPECT_EQ(text(10, 2), "BCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(text(9, 2), "A");
  EXPECT_EQ(text(9, 1), "abcde");
  EXPECT_EQ(scheduler.result().size(), 2u);
}

TEST(DtvccSchedule, TrailCommandsGoAheadOfALaterFramesOwnBytes) {
  CaptionPlan plan;
  FrameCommands& f = plan[10];
  f.services.insert(1);
  for (int i = 0; i < 40; ++i) f.trailCommands.push_back(character(1, static_cast<char16_t>(u'0' + i % 10)));
  addTimed(plan, 11, {character(1, u'#')});
  DtvccScheduler scheduler(kBudget2997, 100);
  CaptionErrorReport report;
  // 31 bytes in frame 10, the 9 left before frame 11's own.
  ASSERT_TRUE(scheduler.schedule(plan, {}, report));
  const Bytes& eleven = scheduler.result().at(11).at(1);
  EXPECT_EQ(std::string(eleven.begin(), eleven.end()), "123456789#");
}

// A service's commands leave in the order the plan gives them, frame after
// frame (lead, timed, trail): a window command sets the current window for
// the text after it, so bytes of one frame's commands placed among those of
// another's go into the wrong window. When they cannot be placed so, the
// schedule fails.
TEST(DtvccSchedule, AServicesCommandsLeaveInTheirFramesOrder) {
  struct Case {
    const char* what;
    CaptionPlan plan;
    bool scheduled;
  };
  auto run = [](uint32_t frame, FrameCommands::List FrameCommands::*list, char16_t from, int count,
                CaptionPlan& plan) {
    FrameCommands& f = plan[frame];
    f.services.insert(1);
    for (int i = 0; i < count; ++i) (f.*list).push_back(character(1, static_cast<char16_t>(from + i)));
  };
  std::vector<Case> cases;
  {  // A later frame's lead commands reach a frame holding an earlier one's.
    CaptionPlan plan;
    run(10, &FrameCommands::leadCommands, u'0', 20, plan);
    run(11, &FrameCommands::leadCommands, u'A', 40, plan);
    cases.push_back({"lead behind lead", std::move(plan), true});
  }
  {  // ... and would have to pass it for room.
    CaptionPlan plan;
    run(10, &FrameCommands::leadCommands, u'0', 40, plan);
    run(12, &FrameCommands::leadCommands, u'!', 70, plan);
    cases.push_back({"lead past lead", std::move(plan), false});
  }
  {  // A frame's lead commands in a frame an earlier frame's trail reached.
    CaptionPlan plan;
    run(10, &FrameCommands::trailCommands, u'0', 40, plan);
    run(11, &FrameCommands::leadCommands, u'a', 5, plan);
    run(11, &FrameCommands::timedCommands, u'#', 1, plan);
    cases.push_back({"lead behind trail", std::move(plan), true});
  }
  {  // ... and too many of them for what is left of it.
    CaptionPlan plan;
    run(10, &FrameCommands::trailCommands, u'0', 40, plan);
    run(11, &FrameCommands::leadCommands, u'a', 30, plan);
    cases.push_back({"lead past trail", std::move(plan), false});
  }
  for (Case& c : cases) {
    std::u16string expected;
    for (const auto& [frame, f] : c.plan)
      for (const FrameCommands::List* list : {&f.leadCommands, &f.timedCommands, &f.trailCommands})
        for (const PlannedCommand& command : *list) expected += static_cast<char16_t>(command.bytes[0]);
    DtvccScheduler scheduler(kBudget2997, 100);
    CaptionErrorReport report;
    const bool scheduled = scheduler.schedule(c.plan, {}, report);
    EXPECT_EQ(scheduled, c.scheduled) << c.what;
    if (!scheduled) {
      EXPECT_EQ(report.code(), 4u) << c.what;
      continue;
    }
    std::u16string sent;
    scheduler.forEachFrame([&](uint32_t, const ServiceFrameBytes* services, size_t count) {
      for (size_t i = 0; i < count; ++i) sent.append(services[i].bytes, services[i].bytes + services[i].size);
    });
    EXPECT_EQ(sent, expected) << c.what;
  }
}

// Fails the placement and answers the report's frame, edge flag and
// conflicting block indices.
struct Failure {
  uint32_t block, frame;
  uint8_t edge;
  std::vector<uint32_t> conflicts;
};
Failure failure(const CaptionErrorReport& report) {
  const uint8_t* r = report.bytes().data();
  Failure f{loadField<uint32_t>(r, 4), loadField<uint32_t>(r, 8123), r[56845], {}};
  for (uint32_t i = 0; i < loadField<uint32_t>(r, 8127); ++i) f.conflicts.push_back(loadField<uint32_t>(r, 8131 + 4 * i));
  return f;
}

TEST(DtvccSchedule, ACommandNoFrameCanTakeFillsTheReport) {
  CEA708BlockLists blocks;
  for (uint8_t s : {1, 2}) {
    for (uint32_t i = 0; i < 10; ++i) {
      CaptionBlock b;
      b.setChannel(s);
      b.setStartFrame(i);
      blocks[s].push_back(b);
    }
  }
  struct Case {
    const char* what;
    CaptionPlan plan;
    uint32_t frameCount;
    Failure expected;
  };
  std::vector<Case> cases;
  {  // Timed bytes beyond the frame: other blocks of both services listed.
    CaptionPlan plan;
    addTimed(plan, 3, bytesOf(1, 10, 4));
    addTimed(plan, 3, bytesOf(1, 5, 5));
    addTimed(plan, 3, bytesOf(2, 10, 6));
    addTimed(plan, 3, bytesOf(2, 7, 7));
    cases.push_back({"timed", plan, 100, {7, 3, 0, {4, 5, 6}}});
  }
  {  // Lead bytes that cannot fit at frame 0.
    CaptionPlan plan;
    FrameCommands& f = plan[0];
    f.services.insert(1);
    assign(f.leadCommands, bytesOf(1, 32, 2));
    cases.push_back({"lead past frame 0", plan, 100, {2, 0, 1, {}}});
  }
  {  // Trail bytes that run past the last frame.
    CaptionPlan plan;
    FrameCommands& f = plan[98];
    f.services.insert(1);
    assign(f.trailCommands, bytesOf(1, 63, 3));
    cases.push_back({"trail past the last frame", plan, 100, {3, 99, 1, {}}});
  }
  {  // Trail bytes that reach a full frame with commands of its own.
    CaptionPlan plan;
    FrameCommands& f = plan[10];
    f.services.insert(1);
    assign(f.trailCommands, bytesOf(1, 40, 1));
    addTimed(plan, 11, bytesOf(1, 30, 8));
    cases.push_back({"trail into a busy frame", plan, 100, {1, 11, 0, {8}}});
  }
  {  // Lead bytes that reach a full busy frame.
    CaptionPlan plan;
    FrameCommands& f = plan[10];
    f.services.insert(1);
    assign(f.leadCommands, bytesOf(1, 40, 1));
    addTimed(plan, 9, bytesOf(1, 30, 9));
    cases.push_back({"lead into a busy frame", plan, 100, {1, 9, 0, {9}}});
  }
  for (const Case& c : cases) {
    DtvccScheduler scheduler(kBudget2997, c.frameCount);
    CaptionErrorReport report;
    ASSERT_FALSE(scheduler.schedule(c.plan, blocks, report)) << c.what;
    EXPECT_EQ(report.code(), 4u) << c.what;
    const Failure f = failure(report);
    EXPECT_EQ(f.block, c.expected.block) << c.what;
    EXPECT_EQ(f.frame, c.expected.frame) << c.what;
    EXPECT_EQ(f.edge, c.expected.edge) << c.what;
    EXPECT_EQ(f.conflicts, c.expected.conflicts) << c.what;
    const uint8_t* r = report.bytes().data();
    EXPECT_EQ(loadField<uint32_t>(r + 8 + CaptionBlock::kStartFrame, 0), c.expected.block) << "the failing block";
    for (size_t i = 0; i < f.conflicts.size(); ++i)
      EXPECT_EQ(loadField<uint32_t>(r + 8155 + CaptionBlock::kSize * i + CaptionBlock::kStartFrame, 0), f.conflicts[i]);
  }
}

}  // namespace
