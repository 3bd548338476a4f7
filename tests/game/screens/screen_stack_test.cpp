// The screen stack over recording screens: the calls each opening and
// closing makes and what each screen sees of the stack while it runs, the
// refused calls, and the preparation's scratch block and init order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "game/screens/screen_stack.h"

namespace {

// A recording screen: its id is in its record; every operation appends
// "<op> <id> <arg>" and, for enter and leave, whether it saw itself on top.
struct RecScreen {
  // The base comes first because the stack's `ScreenClass*` and the test's `RecScreen*` are cast
  // into each other; a field placed before it would shift every operation's view of the record.
  ScreenClass base;
  i32 id;
  u32 scratch;
  u32 align;
  bool pop_in_update;
};
// Points at the running test's `calls_` from SetUp to TearDown. `rec` writes through it unchecked,
// so operations may run only between the two.
std::vector<std::string>* g_rec = nullptr;
i32 g_rec_next_id = 0;

void rec(const char* op, ScreenClass* self, i32 arg) {
  const auto* s = reinterpret_cast<RecScreen*>(self);
  std::string line = std::string(op) + " " + std::to_string(s->id);
  // 99 marks an operation that has no argument to record. A real argument of 99 would vanish from
  // the line, so test ids stay well below it.
  if (arg != 99) {
    line += ' ';
    line += std::to_string(arg);
  }
  if (std::string(op) == "enter" || std::string(op) == "leave") {
    // The top is read during the call, so the word shows whether the order list had already
    // changed when the operation ran.
    line += screen_stack_top(self->owner) == s->id ? " top" : " below";
  }
  g_rec->push_back(line);
}
i32 rec_enter(ScreenClass* self, i32 previous) {
  rec("enter", self, previous);
  // Offsetting by 100 keeps enter's result apart from the bare id a pop returns and from the -1 of
  // a refused call: entering 2 gives 102.
  return 100 + reinterpret_cast<RecScreen*>(self)->id;
}
void rec_init(ScreenClass* self) { rec("init", self, 99); }
void rec_update(ScreenClass* self) {
  rec("update", self, 99);
  // Runs after the update is recorded, so the leave and enter it causes follow that line.
  if (reinterpret_cast<RecScreen*>(self)->pop_in_update) screen_stack_pop(self->owner);
}
void rec_draw(ScreenClass* self, void*) { rec("draw", self, 99); }
void rec_leave(ScreenClass* self, i32 next) { rec("leave", self, next); }
u32 rec_scratch(ScreenClass* self, u32* align) {
  const auto* s = reinterpret_cast<RecScreen*>(self);
  *align = s->align;
  return s->scratch;
}
// Registration asks the id before the record's fields are set: the next
// id to hand out is the test's.
i32 rec_id(ScreenClass*) { return g_rec_next_id; }
constexpr ScreenOps kRecOps = {rec_enter, rec_init, rec_update, rec_draw, rec_leave, rec_scratch, rec_id};

class ScreenStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &calls_;
    mark_ = mem_up_mark(&g_arena);
    // The global count carries over from test to test, so tests compare against this starting
    // value rather than 0.
    refusals_ = g_screen_refusals;
  }
  void TearDown() override {
    mem_up_restore(&g_arena, mark_);
    g_rec = nullptr;
  }
  // A stack of n recording screens, sizes {scratch, align} per id.
  void make(u32 n, const std::vector<std::pair<u32, u32>>& sizes = {}) {
    screen_stack_init(&stack_, n);
    for (u32 i = 0; i < n; ++i) {
      g_rec_next_id = static_cast<i32>(i);
      auto* s = reinterpret_cast<RecScreen*>(screen_stack_register(&stack_, &kRecOps, sizeof(RecScreen)));
      ASSERT_NE(s, nullptr);
      s->id = static_cast<i32>(i);
      // Ids past the end of `sizes` ask for 0 bytes at alignment 1. These fields are filled after
      // registration, so `rec_scratch` gives meaningful answers only once `make` has finished.
      s->scratch = i < sizes.size() ? sizes[i].first : 0;
      s->align = i < sizes.size() ? sizes[i].second : 1;
      s->pop_in_update = false;
    }
  }
  RecScreen* screen(i32 id) { return reinterpret_cast<RecScreen*>(stack_.screens[id]); }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // Swapping empties `calls_` but leaves the vector itself in place, so `g_rec` stays valid and
    // the next `take` returns only newer calls.
    out.swap(calls_);
    return out;
  }
  // Only the first `depth` entries are copied; a shrunken stack may still hold old ids beyond
  // them.
  std::vector<i32> order() const { return std::vector<i32>(stack_.order, stack_.order + stack_.depth); }

  ScreenStack stack_{};
  std::vector<std::string> calls_;
  u8* mark_ = nullptr;
  u32 refusals_ = 0;
};

TEST_F(ScreenStackTest, OpeningAndClosingCallLeaveThenEnterAroundTheChange) {
  make(4);
  struct Step {
    const char* name;
    std::vector<i32> before;  // the order list the step starts from
    char op;                  // 'u' push, 'r' replace, 'o' pop, 'c' clear
    i32 id;
    std::vector<std::string> calls;
    std::vector<i32> after;
    i32 result;
  };
  // In the calls, -1 stands for no other screen. Pushing 3 over {1} leaves 1 while it is still on
  // top, then enters 3 once it is, and returns enter's 103. Popping {1, 3} returns the closed id
  // 3, not the 101 that entering 1 gives.
  const Step steps[] = {
      {"push on empty", {}, 'u', 2, {"enter 2 -1 top"}, {2}, 102},
      {"push over one", {1}, 'u', 3, {"leave 1 3 top", "enter 3 1 top"}, {1, 3}, 103},
      {"pop of the last", {2}, 'o', 0, {"leave 2 -1 top"}, {}, 2},
      {"pop with one below", {1, 3}, 'o', 0, {"leave 3 1 top", "enter 1 3 top"}, {1}, 3},
      {"replace keeps the depth", {0, 1}, 'r', 2, {"leave 1 2 top", "enter 2 1 top"}, {0, 2}, 102},
      {"clear calls only the top's leave", {0, 1, 2}, 'c', 0, {"leave 2 -1 top"}, {}, 0},
      {"clear on empty calls nothing", {}, 'c', 0, {}, {}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    stack_.depth = 0;
    // The starting order is written directly, so no enter or leave runs while a step is set up.
    for (i32 id : s.before) stack_.order[stack_.depth++] = id;
    take();
    // Stays 0 for a clear, whose rows expect 0.
    i32 result = 0;
    switch (s.op) {
      case 'u': result = screen_stack_push(&stack_, s.id); break;
      case 'r': result = screen_stack_replace(&stack_, s.id); break;
      case 'o': result = screen_stack_pop(&stack_); break;
      default: screen_stack_clear(&stack_); break;
    }
    EXPECT_EQ(take(), s.calls);
    EXPECT_EQ(order(), s.after);
    EXPECT_EQ(result, s.result);
  }
  EXPECT_EQ(g_screen_refusals, refusals_);
}

TEST_F(ScreenStackTest, AScreenPopsItselfInItsUpdate) {
  make(3);
  screen_stack_push(&stack_, 0);
  screen_stack_push(&stack_, 1);
  screen(1)->pop_in_update = true;
  take();
  // Fetched before the update because the screen is no longer on top when the update returns.
  ScreenClass* top = screen_stack_top_screen(&stack_);
  top->ops->update(top);
  EXPECT_EQ(take(), (std::vector<std::string>{"update 1", "leave 1 0 top", "enter 0 1 top"}));
  EXPECT_EQ(screen_stack_top(&stack_), 0);
}

TEST_F(ScreenStackTest, CallsTheStackCannotHonourAreRefusedAndCounted) {
  make(3);
  struct Case {
    const char* name;
    std::vector<i32> before;
    char op;
    i32 id;
  };
  // With three screens the valid ids are 0 to 2. The empty-stack replace and the push at depth 10
  // use valid ids, so only the stack's state can refuse them.
  const Case cases[] = {
      {"push of an id below 0", {0}, 'u', -1},    {"push of id n", {0}, 'u', 3},
      {"replace of id n", {0}, 'r', 3},           {"replace on empty", {}, 'r', 1},
      {"pop on empty", {}, 'o', 0},               {"push at depth 10", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 'u', 2},
  };
  u32 refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack_.depth = 0;
    for (i32 id : c.before) stack_.order[stack_.depth++] = id;
    take();
    const i32 result = c.op == 'u' ? screen_stack_push(&stack_, c.id)
                       : c.op == 'r' ? screen_stack_replace(&stack_, c.id)
                                     : screen_stack_pop(&stack_);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(take().empty()) << "no operation runs";
    EXPECT_EQ(order(), c.before) << "the stack is unchanged";
    // `refused` runs on across the cases, since only `depth` is reset: each case must add exactly
    // one.
    EXPECT_EQ(stack_.refused, ++refused);
  }
  EXPECT_EQ(g_screen_refusals - refusals_, refused);
}

TEST_F(ScreenStackTest, PreparationSizesOneSharedScratchBlockAndInitsInIdOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, u32>> sizes;  // {bytes, alignment} per id
    u32 bytes;
    u32 align;
  };
  // The second row wants 40 bytes, the largest request, not the sum of 60: the screens share one
  // block.
  const Case cases[] = {
      {"all sizes 0", {{0, 1}, {0, 1}, {0, 1}}, 0, 1},
      {"the largest size at the largest alignment", {{12, 4}, {40, 16}, {8, 8}}, 40, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(static_cast<u32>(c.sizes.size()), c.sizes);
    take();
    // The mark is used here only to read where the arena's free space begins; nothing is restored
    // to it.
    u8* const before = mem_up_mark(&g_arena);
    screen_stack_prepare(&stack_);
    EXPECT_EQ(take(), (std::vector<std::string>{"init 0", "init 1", "init 2"}));
    if (c.bytes == 0) {
      EXPECT_EQ(stack_.scratch, nullptr);
      EXPECT_EQ(mem_up_mark(&g_arena), before);
      continue;
    }
    ASSERT_NE(stack_.scratch, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack_.scratch) % c.align, 0u);
    // The block may start past the old mark, because aligning to 16 can skip up to 15 bytes.
    EXPECT_GE(stack_.scratch, before);
    // Padding goes only in front: the arena ends exactly 40 bytes after the block's start.
    EXPECT_EQ(mem_up_mark(&g_arena), stack_.scratch + c.bytes);
    // A second preparation runs every init again and carves again.
    u8* const first = stack_.scratch;
    screen_stack_prepare(&stack_);
    EXPECT_EQ(take().size(), 3u);
    EXPECT_GE(stack_.scratch, first + c.bytes);
    // Opening and closing screens carve nothing.
    u8* const prepared = mem_up_mark(&g_arena);
    // Goes through each kind of change: {0}, {0, 1}, {0, 2}, {0}, then empty.
    screen_stack_push(&stack_, 0);
    screen_stack_push(&stack_, 1);
    screen_stack_replace(&stack_, 2);
    screen_stack_pop(&stack_);
    screen_stack_clear(&stack_);
    EXPECT_EQ(mem_up_mark(&g_arena), prepared);
  }
}

}  // namespace
