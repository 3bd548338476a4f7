// The ship's and the timed items' preset packets as song play follows
// them: each queued packet's bytes kept by user, and the particle draw's
// reports counted as drawn once each, in their own frame only.
#include <gtest/gtest.h>

#include "engine/core/frame_globals.h"
#include "game/play/play_ship_host.h"
#include "game/ship/ship_draw.h"

namespace {

class ShipPackets : public testing::Test {
 protected:
  void SetUp() override {
    g_ship_draw_counts = ShipDrawCounts{};
    saved_frame_ = g_frame.frame_counter;
    // A frame of its own for each test: the tables live on between tests
    // and start afresh at a frame's first packet.
    static u32 next = 1000;
    next += 10;
    frame_ = next;
    g_frame.frame_counter = frame_;
  }
  void TearDown() override {
    g_frame.frame_counter = saved_frame_;
    g_ship_draw_counts = ShipDrawCounts{};
  }
  const EmitPacketNode* at(u32 offset) const { return reinterpret_cast<const EmitPacketNode*>(bytes_ + offset); }
  alignas(16) u8 bytes_[4096] = {};
  u32 saved_frame_ = 0;
  u32 frame_ = 0;
};

TEST_F(ShipPackets, EachQueuedPacketCountsDrawnOnceForItsOwnUser) {
  // One frame's packets in the order their draws queued them.
  struct Queued {
    u32 user;
    u32 from, to;
  };
  const Queued queued[] = {
      {kShipUserPose, 0, 96},     {kShipUserStyles, 96, 192},  {kShipUserStyles, 192, 288},
      {kShipUserDraw, 288, 416},  {kShipUserTurned, 512, 608},
  };
  for (const Queued& q : queued) play_ship_packet_queued(q.user, bytes_ + q.from, bytes_ + q.to);
  struct Report {
    const char* name;
    u32 offset;
    u32 frame;  // after the test's own
    u32 user;       // the user whose count is checked
    u32 drawn;      // its count after the report
  };
  const Report reports[] = {
      {"a style packet", 100, 0, kShipUserStyles, 1},
      {"the same packet again", 100, 0, kShipUserStyles, 1},
      {"the next style packet", 192, 0, kShipUserStyles, 2},
      {"a packet of the frame that no ship draw queued", 450, 0, kShipUserDraw, 0},
      {"the trail's packet", 300, 0, kShipUserDraw, 1},
      {"the pose packet in the next frame", 0, 1, kShipUserPose, 0},
      {"the pose packet in its frame", 0, 0, kShipUserPose, 1},
      {"the turn packet", 600, 0, kShipUserTurned, 1},
      {"just past the turn packet", 608, 0, kShipUserTurned, 1},
  };
  for (const Report& r : reports) {
    g_frame.frame_counter = frame_ + r.frame;
    play_ship_packet_drawn(at(r.offset));
    EXPECT_EQ(g_ship_draw_counts.drawn[r.user], r.drawn) << r.name;
  }
  EXPECT_EQ(g_ship_draw_counts.untracked, 0u);
}

TEST_F(ShipPackets, AFullFrameAndAnUnknownUserAreCountedAsUntracked) {
  for (u32 i = 0; i < kShipPacketRanges; ++i) play_ship_packet_queued(kShipUserStyles, bytes_ + 16 * i, bytes_ + 16 * i + 16);
  EXPECT_EQ(g_ship_draw_counts.untracked, 0u);
  play_ship_packet_queued(kShipUserStyles, bytes_ + 2048, bytes_ + 2064);
  play_ship_packet_queued(kShipPresetUsers, bytes_ + 2064, bytes_ + 2080);
  EXPECT_EQ(g_ship_draw_counts.untracked, 2u);
  play_ship_packet_drawn(at(2048));
  EXPECT_EQ(g_ship_draw_counts.drawn[kShipUserStyles], 0u) << "the refused packet is not followed";
  // The next frame starts the table afresh.
  g_frame.frame_counter = frame_ + 1;
  play_ship_packet_queued(kShipUserStyles, bytes_ + 2048, bytes_ + 2064);
  play_ship_packet_drawn(at(2050));
  EXPECT_EQ(g_ship_draw_counts.drawn[kShipUserStyles], 1u);
}

}  // namespace
