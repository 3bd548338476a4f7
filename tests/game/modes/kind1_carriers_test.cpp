// Level mode 1's carriers: the lane scheduling over hand-built lane lists
// with the keys each case must give, the move-key rule and the mover
// choices.
#include "game/modes/kind1_carriers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/arena.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

// Times are in seconds. As the cases below use it, type 0 is a shot that brings a new mover into
// play at its end, 1 an item, 2 a span and 3 a passing shot; only spans give an index.
struct PlanEvent {
  u32 lane;
  u8 type;
  f32 start;
  f32 end;
  u16 index = kKind1NoIndex;
};

// A plan over hand-built lane lists, with room for every key.
struct Plan {
  // The lane lists link these nodes by address and the scheduler works on this object's own
  // arrays, so a Plan must not be copied or its vectors resized once it is built.
  std::vector<Kind1LaneNode> nodes;
  Kind1LaneList lists[kKind1Lanes] = {};
  std::vector<Kind1KeyNode> keys = std::vector<Kind1KeyNode>(256);
  std::vector<Kind1SpanNode> spans = std::vector<Kind1SpanNode>(16);
  Kind1Scheduler s{};

  Plan(u32 lanes, const std::vector<PlanEvent>& events) {
    // Sized before the first insert: growing the vector later would move nodes that are already
    // linked.
    nodes.resize(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      const PlanEvent& e = events[i];
      nodes[i].event = Kind1LaneEvent{e.index, e.type, e.start, e.end};
      kind1_lane_list_insert(&lists[e.lane], &nodes[i]);
    }
    kind1_scheduler_init(&s, lists, lanes, keys.data(), static_cast<u32>(keys.size()), spans.data(),
                         static_cast<u32>(spans.size()));
  }
  // The movers' lists share one key store and are linked by index, so a list's keys need not lie
  // side by side; this gathers them in list order.
  std::vector<Curve16Key> list(const Kind1KeyList& l) const {
    std::vector<Curve16Key> out;
    for (u32 i = 0; i < l.count; ++i) out.push_back(*kind1_key_at(&s, &l, i));
    return out;
  }
};

void expect_keys(const std::vector<Curve16Key>& got, const std::vector<Curve16Key>& want, const std::string& what) {
  // A failed ASSERT leaves only this helper: it keeps the loop from reading past the shorter list,
  // and the caller goes on to its next list.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].start, want[i].start, 1e-5f) << what << " key " << i;
    EXPECT_NEAR(got[i].end, want[i].end, 1e-5f) << what << " key " << i;
    EXPECT_NEAR(got[i].from, want[i].from, 1e-5f) << what << " key " << i;
    EXPECT_NEAR(got[i].to, want[i].to, 1e-5f) << what << " key " << i;
  }
}

TEST(Kind1LaneList, EqualStartsKeepInsertionOrder) {
  Kind1LaneNode n[5] = {};
  // Two pairs of equal starts: 1.0 at indices 1 and 4, 2.0 at 0 and 2. Sorted with ties in order
  // of insertion, that is 3, 1, 4, 0, 2, and the tail is node 2.
  const f32 starts[5] = {2.0f, 1.0f, 2.0f, 0.5f, 1.0f};
  Kind1LaneList list{};
  for (u16 i = 0; i < 5; ++i) {
    n[i].event = Kind1LaneEvent{i, 1, starts[i], starts[i]};
    kind1_lane_list_insert(&list, &n[i]);
  }
  std::vector<u16> order;
  for (const Kind1LaneNode* at = list.head; at != nullptr; at = at->next) order.push_back(at->event.index);
  EXPECT_EQ(order, (std::vector<u16>{3, 1, 4, 0, 2}));
  EXPECT_EQ(list.count, 5u);
  EXPECT_EQ(list.tail, &n[2]);
}

// The edge cases of the scheduler, each with the keys it must give.
TEST(Kind1Schedule, HandBuiltLaneLists) {
  // Each key reads start, end, from, to. Lateral values are lanes, yaw is in radians. A key whose
  // start equals its end, such as {1, 1, 2, 2}, only sets the value a mover enters with.
  struct MoverKeys {
    std::vector<Curve16Key> lateral, yaw, height;
  };
  struct Case {
    const char* name;
    u32 lanes;
    std::vector<PlanEvent> events;
    std::vector<MoverKeys> movers;
  };
  // Movers are listed in the order they enter. A move ends 0.1 s before its event: two lanes over
  // for an event at 5.0 runs from 3.9 to 4.9, the turn from 4.4 to 4.9, and one lane over for 4.0
  // from 3.4 to 3.9. In the split case the second shot starts at 1.5, so the first carrier's way
  // down would run from 0.9 to 1.4, but its key at 1.0 holds the start back to 1.0.
  const std::vector<Case> cases = {
      {"equal times go edge lanes first: 0, 4, 1, 3, 2",
       5,
       {{0, 0, 9.5f, 10.0f}, {1, 0, 9.5f, 10.0f}, {2, 0, 9.5f, 10.0f}, {3, 0, 9.5f, 10.0f}, {4, 0, 9.5f, 10.0f}},
       {{{{10, 10, 0, 0}}, {{10, 10, 0, 0}}, {{10, 10, 0, 0}}},
        {{{10, 10, 4, 4}}, {{10, 10, 0, 0}}, {{10, 10, 0, 0}}},
        {{{10, 10, 1, 1}}, {{10, 10, 0, 0}}, {{10, 10, 0, 0}}},
        {{{10, 10, 3, 3}}, {{10, 10, 0, 0}}, {{10, 10, 0, 0}}},
        {{{10, 10, 2, 2}}, {{10, 10, 0, 0}}, {{10, 10, 0, 0}}}}},
      {"a mover already in the lane gets no lateral key",
       3,
       {{1, 0, 0.5f, 1.0f}, {1, 1, 3.0f, 3.0f}},
       {{{{1, 1, 1, 1}}, {{1, 1, 0, 0}, {2.4f, 2.9f, 0, kPi}}, {{1, 1, 0, 0}}}}},
      {"two lanes away: lead 1.0, minimum 0.5",
       3,
       {{0, 0, 0.5f, 1.0f}, {2, 1, 5.0f, 5.0f}},
       {{{{1, 1, 0, 0}, {3.9f, 4.9f, 0, 2}}, {{1, 1, 0, 0}, {4.4f, 4.9f, 0, kPi}}, {{1, 1, 0, 0}}}}},
      // The move would start at 0.55, before the previous key's end (1.0):
      // it starts there and keeps its minimum of 0.5 by ending later than
      // t - 0.1.
      {"a shortened key keeps its minimum duration",
       3,
       {{0, 0, 0.5f, 1.0f}, {2, 1, 1.55f, 1.55f}},
       {{{{1, 1, 0, 0}, {1.0f, 1.5f, 0, 2}}, {{1, 1, 0, 0}, {1.0f, 1.45f, 0, kPi}}, {{1, 1, 0, 0}}}}},
      // The second shot in lane 1 sends the first carrier down; a passing
      // shot then splits the two: the first to -3, the second up to +3.
      {"two carriers in a lane split up and down under a shot",
       3,
       {{1, 0, 0.5f, 1.0f}, {1, 0, 1.5f, 2.0f}, {1, 3, 4.9f, 5.1f}},
       {{{{1, 1, 1, 1}}, {{1, 1, 0, 0}}, {{1, 1, 0, 0}, {1.0f, 1.4f, 0, -6}, {4.3f, 4.8f, -6, -3}}},
        {{{2, 2, 1, 1}}, {{2, 2, 0, 0}}, {{2, 2, 0, 0}, {4.3f, 4.8f, 0, 3}}}}},
      // A span goes to the nearest free mover and turns it to the lane's
      // span angle (0 here); it is carried.
      {"a span takes the nearest mover",
       3,
       {{0, 0, 0.5f, 1.0f}, {2, 0, 0.5f, 1.0f}, {1, 2, 4.0f, 6.0f, 0}},
       {{{{1, 1, 0, 0}, {3.4f, 3.9f, 0, 1}}, {{1, 1, 0, 0}}, {{1, 1, 0, 0}}},
        {{{1, 1, 2, 2}}, {{1, 1, 0, 0}}, {{1, 1, 0, 0}}}}},
  };
  for (const Case& c : cases) {
    Plan p(c.lanes, c.events);
    kind1_schedule_lanes(&p.s);
    // Has to stop the test on a mismatch, since the loop below reads a mover for each expected
    // entry.
    ASSERT_EQ(p.s.mover_count, c.movers.size()) << c.name;
    for (size_t m = 0; m < c.movers.size(); ++m) {
      const std::string what = std::string(c.name) + ", mover " + std::to_string(m);
      expect_keys(p.list(p.s.movers[m].lateral), c.movers[m].lateral, what + " lateral");
      expect_keys(p.list(p.s.movers[m].yaw), c.movers[m].yaw, what + " yaw");
      expect_keys(p.list(p.s.movers[m].height), c.movers[m].height, what + " height");
    }
    EXPECT_EQ(p.s.counts.refused_movers, 0u) << c.name;
  }
}

TEST(Kind1Schedule, SpansAreCarriedAndStrandedEventsCounted) {
  // Nothing to carry before the first special shot; a tenth shot is refused.
  std::vector<PlanEvent> events = {{0, 1, 0.2f, 0.2f}, {1, 2, 0.3f, 2.0f, 0}};
  // Ten shots a second apart, going round the three lanes, ask for one mover more than there are.
  // The item at 0.2 and the span at 0.3 come before the first of them and so find no mover.
  for (u32 i = 0; i < 10; ++i) events.push_back({i % 3, 0, 1.0f + i, 1.5f + i});
  events.push_back({1, 2, 20.0f, 22.0f, 1});
  Plan p(3, events);
  kind1_schedule_lanes(&p.s);
  EXPECT_EQ(p.s.mover_count, kKind1Movers);
  EXPECT_EQ(p.s.counts.refused_movers, 1u);
  EXPECT_EQ(p.s.counts.uncarried_items, 1u);
  EXPECT_EQ(p.s.counts.uncarried_spans, 1u);
  u32 carried = 0;
  for (u32 m = 0; m < p.s.mover_count; ++m) {
    // The head of an empty span list is no valid index, so movers without spans are passed over
    // before it is read.
    if (p.s.movers[m].span_count == 0) continue;
    carried += p.s.movers[m].span_count;
    const Kind1CarriedSpan& cs = p.s.spans[p.s.movers[m].spans_head].span;
    EXPECT_EQ(cs.span, 1u);
    EXPECT_FLOAT_EQ(cs.start, 20.0f);
    EXPECT_FLOAT_EQ(cs.end, 22.0f);
  }
  // With a total of one, looking at the head of each list above has covered every carried span.
  EXPECT_EQ(carried, 1u);

  // Carriers beyond the movers get no keys and never come into play.
  u8* mark = mem_up_mark(&g_arena);
  Kind1Carrier carriers[2] = {};
  // One shot gives one mover for two carriers, so the second carrier stays empty. The shot ends at
  // 1.0 s, which at 8 steps a second is step 8.
  Plan one(3, {{1, 0, 0.5f, 1.0f}});
  kind1_schedule_lanes(&one.s);
  ASSERT_TRUE(kind1_carriers_from_movers(&one.s, carriers, 2, 8.0f));
  EXPECT_EQ(carriers[0].lateral.count, 1u);
  EXPECT_FLOAT_EQ(carriers[0].first_seconds, 1.0f);
  EXPECT_FLOAT_EQ(carriers[0].first_steps, 8.0f);
  EXPECT_FLOAT_EQ(carriers[0].stack.duration, 2.0f);
  EXPECT_EQ(carriers[1].lateral.count, 0u);
  // A first time this large is never reached by a song, which is what keeps the empty carrier out
  // of play.
  EXPECT_GE(carriers[1].first_seconds, 1e30f);
  EXPECT_EQ(one.s.counts.empty_carriers, 1u);
  mem_up_restore(&g_arena, mark);
}

TEST(Kind1Schedule, AddMoveKeyRule) {
  struct Case {
    const char* name;
    // The time until which the list is taken; -1e30 means it has never been busy.
    f32 busy;
    std::vector<Curve16Key> before;  // keys already in the list
    f32 target;                      // the list's target before
    // `lead` is the length the move would like, `min` the length to keep when room is short.
    f32 t, v, lead, min;
    bool added;
    Curve16Key key;
  };
  // With busy 5.0 and t 5.3 the room is 0.3. Taking 0.1 off each side leaves 5.1 to 5.2, enough
  // for a minimum of 0. A minimum of 0.25 leaves 0.05 to share, so 5.025 to 5.275; 0.35 does not
  // fit at all and gets the whole room, 5.0 to 5.3. The minimum never lengthens a move that has
  // room: lead 0.1 with minimum 1.0 still gives 1.8 to 1.9.
  const std::vector<Case> cases = {
      {"equal target within 2^-16: no key", -1e30f, {}, 2.0f, 5.0f, 2.0f + 1.0f / 131072.0f, 0.5f, 0.1f, false, {}},
      {"room before t: lead and gap", -1e30f, {{0, 0.5f, 0, 1}}, 1.0f, 2.0f, 3.0f, 0.1f, 1.0f, true,
       {1.8f, 1.9f, 1, 3}},
      {"busy floor pads the start", 5.0f, {}, 0.0f, 5.3f, 1.0f, 0.5f, 0.0f, true, {5.1f, 5.2f, 0, 1}},
      {"overlap starts at the last key's end", -1e30f, {{1, 2, 0, 1}}, 1.0f, 2.5f, 3.0f, 1.0f, 0.2f, true,
       {2.0f, 2.4f, 1, 3}},
      {"w below the minimum takes pad and gap", 5.0f, {}, 0.0f, 5.3f, 1.0f, 0.5f, 0.35f, true, {5.0f, 5.3f, 0, 1}},
      {"the f split keeps the minimum", 5.0f, {}, 0.0f, 5.3f, 1.0f, 0.5f, 0.25f, true, {5.025f, 5.275f, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Kind1KeyNode> store(8);
    Kind1Scheduler s{};
    kind1_scheduler_init(&s, nullptr, 0, store.data(), 8, nullptr, 0);
    Kind1KeyList l{-1, -1, 0, c.busy, c.target};
    // Links the earlier keys by hand and advances key_count with them, so that the added key takes
    // a fresh node. The old tail must be linked before the tail index moves on.
    for (const Curve16Key& k : c.before) {
      store[s.key_count] = Kind1KeyNode{k, -1};
      if (l.tail >= 0) store[l.tail].next = static_cast<i32>(s.key_count);
      if (l.head < 0) l.head = static_cast<i32>(s.key_count);
      l.tail = static_cast<i32>(s.key_count++);
      ++l.count;
    }
    const u32 before = l.count;
    EXPECT_EQ(kind1_curve_add_move(&s, &l, c.t, c.v, c.lead, c.min, 7.0f), c.added) << c.name;
    // The list becomes busy until the given time even when the target is already met and no key is
    // added.
    EXPECT_EQ(l.busy, 7.0f) << c.name;
    if (!c.added) {
      EXPECT_EQ(l.count, before) << c.name;
      continue;
    }
    ASSERT_EQ(l.count, before + 1) << c.name;
    expect_keys({*kind1_key_at(&s, &l, before)}, {c.key}, c.name);
    EXPECT_FLOAT_EQ(l.target, c.v) << c.name;
  }
}

// A mover standing in `lane` with the given targets and busy times.
Kind1Mover* put_mover(Kind1Scheduler* s, f32 lane, f32 yaw, f32 height, f32 lateral_busy, f32 yaw_busy = -1e30f) {
  Kind1Mover* m = &s->movers[s->mover_count++];
  *m = Kind1Mover{};
  m->lateral = Kind1KeyList{-1, -1, 0, lateral_busy, lane};
  m->yaw = Kind1KeyList{-1, -1, 0, yaw_busy, yaw};
  m->height = Kind1KeyList{-1, -1, 0, -1e30f, height};
  // -1 marks an empty list, because 0 is the index of a real node.
  m->spans_head = m->spans_tail = -1;
  return m;
}

TEST(Kind1Schedule, MoverChoices) {
  struct MoverSpec {
    f32 lane, yaw, height, lateral_busy, yaw_busy;
  };
  struct Case {
    const char* name;
    bool item;  // else a span
    u32 lane;
    f32 t;
    std::vector<MoverSpec> movers;
    i32 chosen;  // -1 none
  };
  const f32 never = -1e30f;
  // For a span, a mover already in the lane comes first, then the nearer one, then the one free
  // since the earlier time: busy until 1 beats busy until 5. Free means busy until before t, so 10
  // at t = 10 is out. For an item in the lane the height nearest 0 counts, and of -3 and 3 the
  // larger wins. A lone mover in the lane is taken even when it faces 0 at height -6.
  const std::vector<Case> cases = {
      {"span: in the lane, one sent down beats one at height 0", false, 2, 10.0f,
       {{2, 0, 0, 1, never}, {2, 0, -6, 5, never}}, 1},
      {"span: in the lane, two at height 0 keep the first", false, 2, 10.0f,
       {{2, 0, 0, 1, never}, {2, 0, 0, 0, never}}, 0},
      {"span: in the lane, both sent away, the one free longer", false, 2, 10.0f,
       {{2, 0, 3, 5, never}, {2, 0, -3, 1, never}}, 1},
      {"span: equal distance, free longer wins", false, 2, 10.0f, {{0, 0, 0, 5, never}, {4, 0, 0, 1, never}}, 1},
      {"span: equal distance and free time, the earlier", false, 2, 10.0f,
       {{0, 0, 0, 3, never}, {4, 0, 0, 3, never}}, 0},
      {"span: nearer beats free longer", false, 2, 10.0f, {{0, 0, 0, 0, never}, {3, 0, 0, 9, never}}, 1},
      {"span: busy until t is not free", false, 2, 10.0f, {{2, 0, 0, 10, never}}, -1},
      {"span: turned elsewhere until after t is not a candidate", false, 2, 10.0f, {{2, kPi, 0, 0, 11}}, -1},
      {"item: the first at height 0 in the lane", true, 1, 10.0f,
       {{1, kPi, 3, 0, never}, {1, kPi, 0, 0, never}, {1, kPi, 0, 0, never}}, 1},
      {"item: the smallest height, ties to the larger", true, 1, 10.0f,
       {{1, kPi, -6, 0, never}, {1, kPi, -3, 0, never}, {1, kPi, 3, 0, never}}, 2},
      {"item: a lone mover in the lane", true, 1, 10.0f, {{1, 0, -6, 0, never}, {0, kPi, 0, 0, never}}, 0},
      {"item: none in the lane falls back to the nearest facing pi", true, 1, 10.0f,
       {{4, kPi, 0, 0, never}, {0, kPi, 0, 0, never}}, 1},
  };
  for (const Case& c : cases) {
    Kind1Scheduler s{};
    // No key store is given, so the choice has to come from the targets and busy times alone.
    kind1_scheduler_init(&s, nullptr, 5, nullptr, 0, nullptr, 0);
    for (const MoverSpec& m : c.movers) put_mover(&s, m.lane, m.yaw, m.height, m.lateral_busy, m.yaw_busy);
    const Kind1Mover* got =
        c.item ? kind1_pick_mover_for_item(&s, c.lane, c.t) : kind1_pick_mover_for_span(&s, c.lane, c.t);
    // The answer points into the scheduler's own array, so its distance from the start is the
    // mover's index.
    const i32 index = got != nullptr ? static_cast<i32>(got - s.movers) : -1;
    EXPECT_EQ(index, c.chosen) << c.name;
  }
}

TEST(Kind1Schedule, ClearLaneSidesAndSparedMover) {
  struct Case {
    const char* name;
    std::vector<f32> heights;  // movers in lane 1
    i32 spare;                 // -1 none
    std::vector<f32> after;
  };
  // Cleared movers end at 6 or -6. One alone goes down unless it is above 0; of two at 0 the first
  // goes up and the second down. A spared mover keeps its height, 4 here, and the other takes the
  // opposite side.
  const std::vector<Case> cases = {
      {"one at 0 goes down", {0}, -1, {-6}},
      {"one above keeps its side", {2}, -1, {6}},
      {"one sent the other way from a spared mover above", {0, 4}, 1, {-6, 4}},
      {"two at 0 split", {0, 0}, -1, {6, -6}},
      {"two below stay below", {-1, -2}, -1, {-6, -6}},
      {"a third is left alone", {0, 0, 0}, -1, {6, -6, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Kind1KeyNode> store(16);
    Kind1Scheduler s{};
    kind1_scheduler_init(&s, nullptr, 3, store.data(), 16, nullptr, 0);
    // Added in order, so movers[i] is heights[i], and the extra mover in lane 2 lands at index
    // heights.size(), where the last check reads it.
    for (f32 h : c.heights) put_mover(&s, 1, 0, h, -1e30f);
    put_mover(&s, 2, 0, 0, -1e30f);  // another lane is never touched
    kind1_clear_lane(&s, 1, 4.0f, 6.0f, c.spare >= 0 ? &s.movers[c.spare] : nullptr);
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_FLOAT_EQ(s.movers[i].height.target, c.after[i]) << c.name << " " << i;
    EXPECT_FLOAT_EQ(s.movers[c.heights.size()].height.target, 0.0f) << c.name;
  }
}

}  // namespace
