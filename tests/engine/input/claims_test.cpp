// Claims, reader records and receivers: who gets an input code, from when,
// and for how long; where key events go first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;
namespace h = plat::harness;

const u32 kCodeK = input_code_key('K');

using ClaimTest = InputTest;

TEST_F(ClaimTest, ACodeIsReadableFromTheFrameAfterItWasFirstAskedFor) {
  // The first frame creates the root, game and menu claims, which the reads below depend on.
  frame();
  key_down('K');
  u32 reader = 0;
  std::vector<const InputSnapshot*> got;
  // The first request only creates the reader record and returns null. The code is handed out at
  // the start of the next frame, so the second and third reads succeed.
  frames(3, [&] { got.push_back(input_read_code(g_input_game_claim, &reader, kCodeK, 0)); });
  EXPECT_EQ(got[0], nullptr);
  ASSERT_NE(got[1], nullptr);
  EXPECT_TRUE(input_key_held(got[1]->keys_current, 'K'));
  EXPECT_NE(got[2], nullptr);
  EXPECT_NE(reader, 0u);
  // Between the frame's release and the next hand-out nothing is readable.
  EXPECT_EQ(input_read_code(g_input_game_claim, &reader, kCodeK, 0), nullptr);
}

TEST_F(ClaimTest, TheMenuClaimTakesAButtonFromTheGameAndHandsItBackAFrameAfterItStops) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  frame();
  const u32 code = input_code_button(0, kPadA);
  u32 menu_reader = 0;
  u32 game_reader = 0;
  bool menu_reads = true;
  struct Seen {
    bool menu;
    bool game;
  };
  std::vector<Seen> seen;
  auto reads = [&] {
    Seen s{false, false};
    // When menu_reads is false the menu does not ask at all, so its reader record is not renewed
    // in that frame.
    if (menu_reads) s.menu = input_read_code(g_input_menu_claim, &menu_reader, code, 0) != nullptr;
    s.game = input_read_code(g_input_game_claim, &game_reader, code, 0) != nullptr;
    seen.push_back(s);
  };
  frames(3, reads);
  menu_reads = false;
  frames(2, reads);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[0].menu);
  EXPECT_FALSE(seen[0].game);
  for (int f = 1; f < 3; ++f) {
    EXPECT_TRUE(seen[f].menu) << f;
    EXPECT_FALSE(seen[f].game) << f;
  }
  // Codes are handed out before the frame's reads, from the records left by the frame before. In
  // frame 3 the menu's record still holds the button; it is released when that frame ends, and
  // frame 4 gives the button to the game.
  EXPECT_FALSE(seen[3].game) << "the menu's claim on it ends with the frame it stopped in";
  EXPECT_TRUE(seen[4].game);
}

TEST_F(ClaimTest, AChildOutranksItsParentsReadersByItsValue) {
  frame();
  key_down('K');
  struct Case {
    i8 child_value;
    i8 parent_reader_value;
    bool child_wins;
  };
  // The child's own value competes with the value of the parent's reader: 5 beats 3, 2 loses to 3,
  // and 3 against 3 goes to the parent. The child's reader asks with 0 in every case, which plays
  // no part here.
  const Case cases[] = {{5, 3, true}, {2, 3, false}, {3, 3, false} /* codes before children on a tie */};
  for (const Case& c : cases) {
    u32 child = 0;
    u32 parent_reader = 0;
    u32 child_reader = 0;
    bool parent_got = false;
    bool child_got = false;
    // The first frame makes the requests and the second shows who got the code; the flags keep the
    // result of the last frame.
    frames(2, [&] {
      // Zero creates a new claim, and passing the claim's own id renews it. It has to be called
      // every frame, or the claim ends with the frame.
      child = input_claim(child, g_input_game_claim, c.child_value);
      parent_got = input_read_code(g_input_game_claim, &parent_reader, kCodeK, c.parent_reader_value) != nullptr;
      child_got = input_read_code(child, &child_reader, kCodeK, 0) != nullptr;
    });
    EXPECT_EQ(child_got, c.child_wins) << int{c.child_value};
    EXPECT_EQ(parent_got, !c.child_wins) << int{c.child_value};
    frames(1);  // nobody renews: the child and both readers go
    EXPECT_FALSE(input_claim_live(child));
  }
}

TEST_F(ClaimTest, TiesGoToTheChainsFirstEntryAndToTheFirstChild) {
  frame();
  key_down('K');
  // Two readers of one claim with equal values: the later asker was linked
  // at the head of the chain, so it comes first.
  u32 early = 0;
  u32 late = 0;
  bool early_got = false;
  bool late_got = false;
  // Gives early a record one frame before late has one, which fixes their order in the chain.
  frame([&] { input_read_code(g_input_game_claim, &early, kCodeK, 4); });
  frames(2, [&] {
    early_got = input_read_code(g_input_game_claim, &early, kCodeK, 4) != nullptr;
    late_got = input_read_code(g_input_game_claim, &late, kCodeK, 4) != nullptr;
  });
  EXPECT_TRUE(late_got);
  EXPECT_FALSE(early_got);
  // A higher value wins whatever the order.
  frames(2, [&] {
    early_got = input_read_code(g_input_game_claim, &early, kCodeK, 5) != nullptr;
    late_got = input_read_code(g_input_game_claim, &late, kCodeK, 4) != nullptr;
  });
  EXPECT_TRUE(early_got);
  EXPECT_FALSE(late_got);
  // Neither reader asks in this frame, so both records are gone before the children compete for
  // the same code.
  frames(1);
  // Two children with equal values: the first in the parent's child list.
  u32 first = 0;
  u32 second = 0;
  u32 first_reader = 0;
  u32 second_reader = 0;
  bool first_got = false;
  bool second_got = false;
  frames(3, [&] {
    first = input_claim(first, g_input_game_claim, 2);
    second = input_claim(second, g_input_game_claim, 2);
    // The second child asks before the first one does, so the result follows the order of the
    // claims and not the order of the reads.
    second_got = input_read_code(second, &second_reader, kCodeK, 0) != nullptr;
    first_got = input_read_code(first, &first_reader, kCodeK, 0) != nullptr;
  });
  EXPECT_TRUE(first_got);
  EXPECT_FALSE(second_got);
}

TEST_F(ClaimTest, UnrenewedClaimsAndReadersAreReleasedAtTheEndOfTheFrame) {
  frame();
  key_down('K');
  u32 child = 0;
  u32 reader = 0;
  frames(2, [&] {
    child = input_claim(child, g_input_game_claim, 0);
    input_read_code(child, &reader, kCodeK, 0);
  });
  ASSERT_TRUE(input_claim_live(child));
  // Kept aside because the read with the stale claim below sets reader to zero.
  const u32 old_reader = reader;
  frame();  // neither is renewed
  EXPECT_FALSE(input_claim_live(child));
  // A stale claim reads nothing and clears the reader variable.
  EXPECT_EQ(input_read_code(child, &reader, kCodeK, 0), nullptr);
  EXPECT_EQ(reader, 0u);
  // A stale reader variable is filled again; the code is readable a frame later.
  u32 stale = old_reader;
  const InputSnapshot* a = nullptr;
  const InputSnapshot* b = nullptr;
  // The old id matches no live record, so a new one is made and its id is stored in the variable.
  // As with any first request, the code itself comes a frame later.
  frame([&] { a = input_read_code(g_input_game_claim, &stale, kCodeK, 0); });
  EXPECT_EQ(a, nullptr);
  EXPECT_NE(stale, 0u);
  frame([&] { b = input_read_code(g_input_game_claim, &stale, kCodeK, 0); });
  EXPECT_NE(b, nullptr);
}

TEST_F(ClaimTest, FullPoolsRefuseAndStaleParentsGetNothing) {
  frame();  // root, game and menu: three of eight claims
  std::vector<u32> children(6, 0);
  frame([&] {
    // Three claims exist already, so five of these fit into the pool of eight and the sixth gets
    // 0.
    for (u32& c : children) c = input_claim(0, g_input_menu_claim, 0);
  });
  for (int i = 0; i < 5; ++i) EXPECT_NE(children[i], 0u) << i;
  EXPECT_EQ(children[5], 0u) << "the ninth claim";
  EXPECT_EQ(input_claim(0, 0x80010077u, 0), 0u) << "a parent that is no claim";
  frames(1);  // the children go
  std::vector<u32> readers(17, 0);
  frame([&] {
    // Each variable starts at zero and so asks for its own record; the pool holds sixteen.
    for (u32& r : readers) input_read_code(g_input_game_claim, &r, kCodeK, 0);
  });
  for (int i = 0; i < 16; ++i) EXPECT_NE(readers[i], 0u) << i;
  EXPECT_EQ(readers[16], 0u) << "the seventeenth reader record";
  InputReceiver extra[8] = {};
  int added = 0;
  // One of the eight places belongs to the engine's own receiver, so the eighth of these is
  // refused.
  for (InputReceiver& r : extra) added += input_receiver_add(&r, g_input_game_claim, 1) ? 1 : 0;
  EXPECT_EQ(added, 7) << "the engine's receiver and seven more";
  EXPECT_EQ(input_receiver_count(), 8u);
}

// ---- Receivers ----------------------------------------------------------------------------------

std::vector<std::string> g_calls;

// base must stay the first member, because named_key_down casts the InputReceiver pointer back to
// this type.
struct NamedReceiver {
  InputReceiver base;
  const char* name;
  bool consume;
  bool remove_self;
};

bool named_key_down(InputReceiver* self, u32, u32, u32) {
  auto* r = reinterpret_cast<NamedReceiver*>(self);
  g_calls.push_back(r->name);
  // The name is logged before the removal, and the return value still decides whether the walk
  // goes on.
  if (r->remove_self) input_receiver_remove(self);
  return r->consume;
}

NamedReceiver make(const char* name, bool consume = false, bool remove_self = false) {
  // Only the second slot of the receiver, the key down handler, is filled.
  return NamedReceiver{{nullptr, named_key_down, nullptr, 0}, name, consume, remove_self};
}

using ReceiverTest = InputTest;

TEST_F(ReceiverTest, ReceiversAreRankedByTheirClaimsInPostOrder) {
  frame();
  u32 child = 0;
  NamedReceiver on_child = make("child");
  NamedReceiver on_game = make("game");
  NamedReceiver on_menu = make("menu");
  NamedReceiver stale = make("stale");
  frame([&] { child = input_claim(child, g_input_menu_claim, 3); });
  input_receiver_add(&on_game.base, g_input_game_claim, 50);
  input_receiver_add(&on_menu.base, g_input_menu_claim, 50);
  input_receiver_add(&on_child.base, child, 10);
  // Adding succeeds although this id names no live claim; the sort is what pushes the entry to the
  // end.
  input_receiver_add(&stale.base, 0x80070001u, 90);
  // Renews the child once more, otherwise its claim would be gone and its receiver would rank as
  // stale.
  frame([&] { child = input_claim(child, g_input_menu_claim, 3); });
  // The next frame's sort, before its key events: the tree is root { menu
  // (1) { child }, game (0) }, so the ranks are child 0, menu 1, game 2,
  // root 3.
  input_receivers_sort();
  ASSERT_EQ(input_receiver_count(), 5u);
  // The list holds the caller's own object, not a copy, so a receiver has to outlive its
  // registration.
  EXPECT_EQ(input_receiver_at(0), &on_child.base);
  // The rank fills the upper half and 0x8000 minus the value the lower, and keys sort upwards. A
  // higher value therefore comes first within a claim, but rank decides before it: the child's 10
  // precedes the menu's 50.
  EXPECT_EQ(input_receiver_order_key(0), (0u << 16) | (0x8000 - 10));
  EXPECT_EQ(input_receiver_at(1), &on_menu.base);
  EXPECT_EQ(input_receiver_at(2), &on_game.base);
  EXPECT_EQ(input_receiver_at(3), &g_input_engine_receiver);
  EXPECT_EQ(input_receiver_order_key(3) >> 16, 3u);
  EXPECT_EQ(input_receiver_at(4), &stale.base);
  EXPECT_EQ(input_receiver_order_key(4) >> 16, 0x7FFFu);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(input_receiver_at(i)->index, i);
  g_calls.clear();
  // False means that nobody consumed the key. The engine's receiver is offered it too but writes
  // nothing to g_calls.
  EXPECT_FALSE(input_dispatch_key_down(0, 'Q', 'q'));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"child", "menu", "game"})) << "the stale one is skipped";
}

TEST_F(ReceiverTest, TheFirstReceiverThatConsumesEndsTheWalk) {
  frame();
  NamedReceiver first = make("first", true);
  NamedReceiver second = make("second");
  // The menu's claim ranks before the game's, so this receiver is asked first and its answer keeps
  // the key from the second.
  input_receiver_add(&first.base, g_input_menu_claim, 10);
  input_receiver_add(&second.base, g_input_game_claim, 10);
  frame();
  g_calls.clear();
  EXPECT_TRUE(input_dispatch_key_down(0, 'Q', 'q'));
  EXPECT_EQ(g_calls, std::vector<std::string>{"first"});
}

TEST_F(ReceiverTest, AReceiverMayRemoveItselfWhileItIsCalled) {
  frame();
  NamedReceiver a = make("a", false, true);
  NamedReceiver b = make("b");
  NamedReceiver c = make("c");
  input_receiver_add(&a.base, g_input_menu_claim, 30);
  input_receiver_add(&b.base, g_input_menu_claim, 20);
  input_receiver_add(&c.base, g_input_game_claim, 10);
  // Sorts the list into a, b, c and the engine's receiver, the order the removal below starts
  // from.
  frame();
  g_calls.clear();
  input_dispatch_key_down(0, 'Q', 'q');
  // a's entry takes the last one (the engine's), which is still offered the
  // key, then c; b was never skipped.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(input_receiver_count(), 3u);
  // The entry moved into the gap must have its stored index updated, since each receiver's index
  // has to match its place.
  for (u32 i = 0; i < input_receiver_count(); ++i) EXPECT_EQ(input_receiver_at(i)->index, i);
  g_calls.clear();
  // The next frame sorts again, which puts the engine's receiver back behind b and c.
  frame();
  input_dispatch_key_down(0, 'Q', 'q');
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
