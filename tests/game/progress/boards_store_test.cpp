// The leaderboards over the storefront stand-in: the storefront layer's
// ring, result slots and timers, board_frame's issuing, completing and
// retries, and the local store's board files across two processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "game/progress/board_ring.h"
#include "game/progress/boards.h"
#include "game/progress/storefront.h"
#include "platform/store/harness.h"
#include "platform/store/internal.h"
#include "platform/store/store_files.h"
#include "tests/game/progress/store_home.h"
#include "tests/support/child.h"

u32 boards_test_heap_calls();

namespace {

namespace sf = plat::storefiles;

constexpr f32 kBoardsStoreFrame = 1.0f / 60.0f;

std::string boards_store_root(const std::string& home) { return sf::store_root(home); }

// A board's file as the store writes it: `players` rows of scores from
// `first` in steps of `step` (user ids 5000 + i), plus the rows given.
void boards_seed(const std::string& home, u32 index, u32 players, i32 first, i32 step,
                 const std::vector<sf::BoardRowRecord>& extra = {}) {
  sf::BoardFile f;
  f.name = g_board_descriptors[index].name;
  f.sort = g_board_descriptors[index].ascending != 0 ? 1 : 2;
  for (u32 i = 0; i < players; ++i) {
    f.rows.push_back(sf::BoardRowRecord{5000 + i, first + static_cast<i32>(i) * step, 1, f.next_order++,
                                        "player " + std::to_string(i)});
  }
  for (sf::BoardRowRecord r : extra) {
    r.order = f.next_order++;
    f.rows.push_back(r);
  }
  std::string why;
  ASSERT_TRUE(sf::make_folders(boards_store_root(home) + "/boards"));
  ASSERT_TRUE(sf::write_atomic(boards_store_root(home) + "/boards/" + sf::board_file_name(f.name), sf::board_text(f),
                               &why))
      << why;
}

sf::BoardFile boards_read(u32 index) {
  sf::BoardFile f;
  std::string text;
  EXPECT_TRUE(sf::read_whole(plat::harness::store_board_path(g_board_descriptors[index].name), &text));
  EXPECT_TRUE(sf::board_parse(text, &f));
  return f;
}

// The storefront, the board layer and the ring over a fresh store.
bool boards_store_start(MemoryArena* arena) {
  plat::harness::store_reset();
  if (!steam_startup()) return false;
  steam_overlay_register();
  g_frame.frame_time = kBoardsStoreFrame;
  return board_init_in(arena) && steam_board_ring_init_in(arena);
}

// One frame in the frame loop's order: pump, timers, callbacks, then the
// game's update hook.
void boards_store_frame(bool hook = true) {
  steam_board_pump();
  steam_board_tick_timers();
  steam_frame();
  if (hook) board_frame();
  ++g_frame.frame_counter;
}

// Frames until nothing is queued or in flight; the frames run.
u32 boards_store_settle(u32 limit = 4000) {
  u32 n = 0;
  while (n < limit && (g_boards.queue.count > 0 || g_boards.queue.handle != 0)) {
    boards_store_frame();
    ++n;
  }
  return n;
}

class BoardsStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = storetest::fresh_home("boards");
    ASSERT_TRUE(mem_arena_create(&arena_, 8u << 20));
    g_frame.frame_counter = 100;
    ASSERT_TRUE(boards_store_start(&arena_));
    self_ = g_steam.user_id;
  }
  void TearDown() override {
    steam_board_ring_release();
    SteamAPI_Shutdown();
    plat::harness::store_reset();
    mem_arena_release(&arena_);
    g_boards.pages = nullptr;
    g_boards.free_pages = nullptr;
    g_board_ring.friend_rows = nullptr;
    g_board_ring.friend_details = nullptr;
    g_steam = SteamState{};
    g_frame.frame_counter = 0;
    storetest::drop_home(home_);
  }
  static Leaderboard& board(u32 category, u32 number) { return g_boards.boards[board_index(category, number)]; }
  std::string home_;
  MemoryArena arena_ = {};
  u64 self_ = 0;
};

// An upload's rank and total come back; the file holds the row; a
// failing upload goes twice, 0.5 s apart, then the confirmed copy stays.
TEST_F(BoardsStoreTest, UploadsAreRankedAndAFailingOneFallsBackToTheConfirmedCopy) {
  boards_seed(home_, board_index(0, 3), 5, 100, 200);  // 100, 300, ..., 900
  ASSERT_EQ(board_submit(0, 3, 450, 0, 1, false), 1);
  boards_store_settle();
  Leaderboard& b = board(0, 3);
  EXPECT_EQ(b.own_state, kBoardOwnKnown);
  EXPECT_EQ(b.current.rank, 3);
  EXPECT_EQ(b.current.total, 6);
  EXPECT_EQ(b.confirmed.rank, 3);
  EXPECT_EQ(b.total, 6);
  const sf::BoardFile file = boards_read(board_index(0, 3));
  ASSERT_EQ(file.rows.size(), 6u);
  EXPECT_EQ(file.rows[2].user, self_);
  EXPECT_EQ(file.rows[2].score, 450);
  EXPECT_EQ(file.rows[2].detail, 1);
  EXPECT_EQ(g_board_ring.counts.finds, 1u);

  // Two failing uploads: issued twice, 30-31 frames apart.
  plat::harness::StoreBoardFaults faults;
  faults.fail_uploads = 2;
  plat::harness::store_board_faults(faults);
  ASSERT_EQ(board_submit(0, 3, 200, 0, 1, false), 1);
  std::vector<u32> issued_at;
  u64 uploads = plat::harness::store_board_counts().uploads;
  for (u32 f = 0; f < 200 && (g_boards.queue.count > 0 || g_boards.queue.handle != 0); ++f) {
    boards_store_frame();
    if (plat::harness::store_board_counts().uploads != uploads) {
      uploads = plat::harness::store_board_counts().uploads;
      issued_at.push_back(f);
    }
  }
  ASSERT_EQ(issued_at.size(), 2u);
  const f32 apart = static_cast<f32>(issued_at[1] - issued_at[0]) * kBoardsStoreFrame;
  EXPECT_GE(apart, 0.5f);
  EXPECT_LE(apart, 0.6f);
  EXPECT_EQ(g_boards.counts.retries, 1u);
  EXPECT_EQ(b.own_state, kBoardOwnKnown);
  EXPECT_EQ(b.current.score, 450);
  EXPECT_EQ(b.current.rank, 3);
  EXPECT_EQ(boards_read(board_index(0, 3)).rows[2].score, 450);
}

// Own-entry queries: not on the board, then around the player.
TEST_F(BoardsStoreTest, OwnEntryAndTheViewAroundThePlayer) {
  boards_seed(home_, board_index(1, 7), 40, 10, 10);
  i32 rank = -1;
  EXPECT_EQ(board_query(1, 7, &rank, false), kBoardPending);
  boards_store_settle();
  EXPECT_EQ(board(1, 7).own_state, kBoardOwnAbsent);
  EXPECT_EQ(board_query(1, 7, &rank, false), kBoardUnavailable);

  // 300 players, the player's row at rank 150: rows 100-200 around it.
  boards_seed(home_, board_index(2, 8), 299, 1000, 5, {sf::BoardRowRecord{self_, 1742, 1, 0, "me"}});
  EXPECT_EQ(board_query(2, 8, &rank, true), kBoardPending);
  boards_store_settle();
  Leaderboard& b = board(2, 8);
  EXPECT_EQ(b.own_state, kBoardOwnKnown);
  EXPECT_EQ(b.current.rank, 150);
  ASSERT_NE(b.pages, nullptr);
  EXPECT_EQ(b.pages->first_rank, 100);
  EXPECT_EQ(b.pages->count, 101);
  EXPECT_EQ(b.pages->rows[50].own, 1);
  EXPECT_EQ(b.pages->rows[50].user_id, self_);
  EXPECT_EQ(b.total, 300);
  EXPECT_EQ(board_query(2, 8, &rank, false), kBoardReady);
  EXPECT_EQ(rank, 150);
  // The window asks for the ranks after the page.
  BoardWindow w{};
  board_entries_get(8, &w, 2, 190, 230, kBoardAnyAge);
  boards_store_settle();
  board_entries_get(8, &w, 2, 190, 230, kBoardAnyAge);
  ASSERT_NE(w.second, nullptr);
  EXPECT_EQ(w.first_rank, 100);
  EXPECT_EQ(w.last_rank, 300);
}

// 250 friends (read once at start-up) come back in three pages.
TEST_F(BoardsStoreTest, TwoHundredFiftyFriendsFillThreePages) {
  std::vector<sf::FriendRecord> friends;
  std::vector<sf::BoardRowRecord> rows;
  for (u32 i = 0; i < 250; ++i) {
    friends.push_back(sf::FriendRecord{9000 + i, "friend " + std::to_string(i)});
    rows.push_back(sf::BoardRowRecord{9000 + i, static_cast<i32>(100 + i * 2), 0, 0, "friend"});
  }
  rows.push_back(sf::BoardRowRecord{self_, 299, 2, 0, "me"});  // after 100 friends and 20 others
  std::string why;
  ASSERT_TRUE(sf::write_atomic(boards_store_root(home_) + "/friends", sf::friends_text(friends), &why)) << why;
  boards_seed(home_, board_index(0, 9), 20, 1, 1, rows);
  ASSERT_TRUE(steam_board_ring_init_in(&arena_));
  EXPECT_EQ(g_board_ring.friend_count, 250);
  i32 position = 0;
  EXPECT_EQ(board_query(3, 9, &position, false), kBoardPending);
  boards_store_settle();
  Leaderboard& b = board(0, 9);
  EXPECT_EQ(b.friends_count, 251);
  ASSERT_NE(b.friends, nullptr);
  ASSERT_NE(b.friends->next, nullptr);
  ASSERT_NE(b.friends->next->next, nullptr);
  EXPECT_EQ(b.friends->next->next->first_rank, 203);
  EXPECT_EQ(b.friends->next->next->count, 49);
  EXPECT_EQ(board_query(3, 9, &position, false), kBoardReady);
  EXPECT_EQ(position, 101);
  EXPECT_STREQ(g_steam_interfaces.friends->GetFriendPersonaName(9003), "friend 3");

  // A negative count from the storefront reserves 300 rows.
  plat::harness::StoreBoardFaults faults;
  faults.negative_friends = true;
  plat::harness::store_board_faults(faults);
  ASSERT_TRUE(steam_board_ring_init_in(&arena_));
  EXPECT_EQ(g_board_ring.friend_count, kBoardFriendsFallback);
}

// A failed find fails the operation behind it, here twice, so the upload
// fails and the own entry, never confirmed, goes back to none.
TEST_F(BoardsStoreTest, AFailedFindFailsTheNextOperation) {
  plat::harness::StoreBoardFaults faults;
  faults.fail_finds = 2;
  plat::harness::store_board_faults(faults);
  ASSERT_EQ(board_submit(0, kBoardCampaign, 70, 0, 0, false), 1);
  boards_store_settle();
  EXPECT_EQ(plat::harness::store_board_counts().finds, 2u);
  EXPECT_EQ(plat::harness::store_board_counts().uploads, 0u);
  EXPECT_EQ(g_boards.counts.retries, 1u);
  EXPECT_EQ(board(0, kBoardCampaign).own_state, kBoardOwnNone);
  EXPECT_EQ(board(0, kBoardCampaign).current.score, -1);
  EXPECT_EQ(g_board_ring.count, 0u);
  EXPECT_EQ(g_board_ring.busy, 0);
  // The next submission finds the board and lands.
  ASSERT_EQ(board_submit(0, kBoardCampaign, 70, 0, 0, false), 1);
  boards_store_settle();
  EXPECT_EQ(board(0, kBoardCampaign).current.rank, 1);

  // A damaged board file fails that board's calls and stays as it is.
  const std::string damaged = plat::harness::store_board_path(g_board_descriptors[board_index(0, kBoardChallenge)].name);
  {
    std::string why;
    ASSERT_TRUE(sf::write_atomic(damaged, "board 1\nname Challenge - Overall\nrow x\n", &why)) << why;
  }
  ASSERT_EQ(board_submit(0, kBoardChallenge, 5, 0, 0, false), 1);
  boards_store_settle();
  EXPECT_EQ(board(0, kBoardChallenge).own_state, kBoardOwnNone);
  std::string text;
  ASSERT_TRUE(sf::read_whole(damaged, &text));
  EXPECT_EQ(text, "board 1\nname Challenge - Overall\nrow x\n");
}

// Slots and ring refuse when full; a slot not re-armed is freed on the
// third tick; a result for a stale serial is not stored.
TEST_F(BoardsStoreTest, SlotsRingKeepAliveAndStaleSerials) {
  BoardOperation own{};
  for (u32 i = 0; i < 8; ++i) g_board_handles[i].found = 1;
  u32 handles[kBoardSlots];
  for (u32 i = 0; i < kBoardSlots; ++i) {
    handles[i] = steam_board_op_submit(i, kBoardOpOwn, own);
    ASSERT_NE(handles[i], 0u);
    EXPECT_EQ(handles[i] & 0xFFFFu, i);
  }
  EXPECT_EQ(steam_board_op_submit(5, kBoardOpOwn, own), 0u) << "no free slot";
  // Keep-alive: re-armed slots stay, the others go on the third tick.
  for (u32 t = 0; t < 3; ++t) {
    steam_board_slot(handles[0])->keep_alive = kBoardKeepAlive;
    steam_board_tick_timers();
    EXPECT_EQ(g_board_ring.slots[1].state, t < 2 ? kBoardSlotPending : kBoardSlotFree) << t;
  }
  EXPECT_EQ(g_board_ring.slots[0].state, kBoardSlotPending);
  // Ring: four operations queued, four more fit, then it refuses (a find
  // for a board not found counts too).
  for (u32 i = 1; i < kBoardSlots; ++i) ASSERT_NE(steam_board_op_submit(6, kBoardOpOwn, own), 0u);
  EXPECT_EQ(g_board_ring.count, 7u);
  steam_board_slot(handles[0])->state = kBoardSlotFree;
  EXPECT_EQ(steam_board_op_submit(100, kBoardOpOwn, own), 0u) << "the find takes the last place";
  EXPECT_EQ(g_board_ring.count, 8u);

  // Stale serial: the head's call is issued, its slot lapses and is taken
  // again; the late result leaves the new owner pending.
  steam_board_ring_release();
  ASSERT_TRUE(steam_board_ring_init_in(&arena_));
  boards_seed(home_, board_index(0, 1), 3, 10, 10);
  g_board_handles[1].found = 0;
  own.own.board = 1;
  const u32 first = steam_board_op_submit(1, kBoardOpOwn, own);
  ASSERT_NE(first, 0u);
  // A result arrives in the second callback run after its call.
  auto deliver = [] {
    steam_frame();
    steam_frame();
  };
  steam_board_pump();  // the find
  deliver();
  ASSERT_EQ(g_board_handles[1].found, 1);
  steam_board_pump();  // the own-entry download
  ASSERT_EQ(g_board_ring.busy, 1);
  for (u32 t = 0; t < 3; ++t) steam_board_tick_timers();
  ASSERT_EQ(g_board_ring.slots[0].state, kBoardSlotFree);
  const u32 second = steam_board_op_submit(1, kBoardOpOwn, own);
  ASSERT_EQ(second & 0xFFFFu, 0u);
  ASSERT_NE(second, first);
  deliver();  // the first download's result
  EXPECT_EQ(g_board_ring.busy, 0);
  EXPECT_EQ(steam_board_slot(first), nullptr);
  EXPECT_EQ(steam_board_slot(second)->state, kBoardSlotPending);
  steam_board_pump();
  deliver();
  EXPECT_EQ(steam_board_slot(second)->state, kBoardSlotNoEntry);
  EXPECT_EQ(plat::harness::store_call_results_registered(), 2);
}

// A lost result counts as an I/O failure 30 s after its issue and is sent
// again; so is one whose slot lapsed while the update hook did not run.
TEST_F(BoardsStoreTest, LostResultsAreRetried) {
  plat::harness::StoreBoardFaults faults;
  faults.lose = 1;  // the find's first answer
  plat::harness::store_board_faults(faults);
  ASSERT_EQ(board_submit(0, 4, 900, 0, 0, false), 1);
  const u32 frames = boards_store_settle();
  EXPECT_GE(frames, 1800u);
  EXPECT_LE(frames, 1900u);
  EXPECT_EQ(g_boards.counts.lost, 1u);
  EXPECT_EQ(g_boards.counts.retries, 1u);
  EXPECT_EQ(board(0, 4).own_state, kBoardOwnKnown);
  EXPECT_EQ(board(0, 4).current.rank, 1);

  // The hook skips frames while the result is delayed: the slot lapses.
  plat::harness::store_board_delay(6);
  ASSERT_EQ(board_submit(0, 4, 800, 0, 0, false), 1);
  boards_store_frame();  // issued
  ASSERT_NE(g_boards.queue.handle, 0u);
  for (u32 f = 0; f < 4; ++f) boards_store_frame(false);
  boards_store_settle();
  EXPECT_EQ(g_boards.counts.lost, 2u);
  EXPECT_EQ(g_boards.counts.retries, 2u);
  EXPECT_EQ(board(0, 4).current.score, 800);
  EXPECT_EQ(board(0, 4).own_state, kBoardOwnKnown);
  EXPECT_EQ(boards_read(board_index(0, 4)).rows[0].score, 800);
}

// Logged off, requests wait; the layer makes no heap call while it issues,
// completes and serves windows.
TEST_F(BoardsStoreTest, LoggedOffWaitsAndTheLayerMakesNoHeapCall) {
  boards_seed(home_, board_index(0, 2), 150, 100, 1);
  plat::store_logged_on_set(false);
  ASSERT_EQ(board_submit(0, 2, 50, 0, 0, false), 1);
  for (u32 f = 0; f < 10; ++f) boards_store_frame();
  EXPECT_EQ(g_boards.counts.issued, 0u);
  plat::store_logged_on_set(true);
  BoardWindow w{};
  u32 heap = 0;
  for (u32 f = 0; f < 60; ++f) {
    steam_board_pump();
    steam_board_tick_timers();
    steam_frame();
    const u32 before = boards_test_heap_calls();
    board_frame();
    board_entries_get(2, &w, 0, 100, 140, 180.0f);
    heap += boards_test_heap_calls() - before;
    ++g_frame.frame_counter;
  }
  EXPECT_EQ(heap, 0u);
  EXPECT_EQ(board(0, 2).current.rank, 1);
  EXPECT_NE(w.first, nullptr);
}

// Two games on one data home, one after the other: the first writes its
// row; the second reads the rank back and KeepBest keeps the better score.
TEST(BoardsStoreProcesses, ASecondGameReadsTheRankBack) {
  const std::string home = storetest::fresh_home("boards2");
  board_names_build();
  boards_seed(home, board_index(0, 11), 4, 100, 100);  // 100 .. 400
  auto game = [](i32 score, bool force) {
    return zvtest::run_in_child([score, force] {
      MemoryArena arena = {};
      if (!mem_arena_create(&arena, 8u << 20) || !boards_store_start(&arena)) return 90;
      i32 rank = 0;
      board_query(0, 11, &rank, false);
      boards_store_settle();
      const bool known = board_query(0, 11, &rank, false) == kBoardReady;
      std::fprintf(stderr, "known %d rank %d\n", known ? 1 : 0, rank);
      if (force) board_submit(0, 11, score, 0, 0, true);  // forgets the better entry
      const i32 queued = board_submit(0, 11, score, 0, 0, false);
      boards_store_settle();
      std::fprintf(stderr, "queued %d rank %d\n", queued, g_boards.boards[board_index(0, 11)].current.rank);
      SteamAPI_Shutdown();
      return 0;
    });
  };
  const auto first = game(250, false);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("queued 1 rank 3"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("known 0"), std::string::npos) << first.err;
  const auto second = game(350, true);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("known 1 rank 3"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("queued 1 rank 3"), std::string::npos) << "KeepBest keeps 250: " << second.err;
  sf::BoardFile file;
  std::string text;
  ASSERT_TRUE(sf::read_whole(sf::store_root(home) + "/boards/" + sf::board_file_name(g_board_descriptors[11].name),
                             &text));
  ASSERT_TRUE(sf::board_parse(text, &file));
  ASSERT_EQ(file.rows.size(), 5u);
  EXPECT_EQ(file.rows[2].score, 250);
  storetest::drop_home(home);
}

}  // namespace
