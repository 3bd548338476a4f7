// The board layer: board numbering and names, ranks as text, the own
// entry's uploads, the six-request queue, the page cache and the range
// planning of the leaderboard panels' windows.
#include "game/progress/boards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/core/frame_globals.h"
#include "fuzz/boards/boards_replay.h"
#include "game/progress/storefront.h"

// The test program's heap calls (heap_count.cpp): the board layer must
// make none.
u32 boards_test_heap_calls();
bool boards_test_heap_counted();

namespace {

constexpr u64 kBoardsTestSelf = 7777;

class BoardsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_arena_create(&arena_, 4u << 20));
    ASSERT_TRUE(board_init_in(&arena_));
    g_frame.frame_counter = 100;
    g_steam.user_id = kBoardsTestSelf;
  }
  void TearDown() override {
    mem_arena_release(&arena_);
    g_boards.pages = nullptr;
    g_boards.free_pages = nullptr;
    g_steam.user_id = 0;
    g_board_row_text = nullptr;
    g_frame.frame_counter = 0;
  }
  static const BoardQueue& queue() { return g_boards.queue; }
  static Leaderboard& board(u32 category, u32 number) { return g_boards.boards[board_index(category, number)]; }
  // A global page of `count` rows from `first` on the board's category 0.
  static void rows(u32 number, i32 first, u32 count, i32 total, u64 own_at_rank = 0) {
    static BoardDownloadRow buffer[kBoardPageRows];
    for (u32 i = 0; i < count; ++i) {
      const i32 rank = first + static_cast<i32>(i);
      buffer[i] = BoardDownloadRow{1000 + rank, rank, static_cast<u64>(rank) == own_at_rank ? kBoardsTestSelf : 50u + i};
    }
    board_apply_range(board_index(0, number), kBoardViewGlobal, first, buffer, nullptr, count, total);
  }
  MemoryArena arena_ = {};
};

// The inputs the boards' fuzz target found, replayed: stored rows whose
// ranks lie at the top of the rank field (a page there, the ranges planned
// about it, a queued range's end, the window 20 ranks on) are refused or
// held within the field; in the sanitizer build an overflow ends the test.
TEST_F(BoardsTest, TheFuzzTargetsInputsReplayWithinTheRankField) {
  const std::filesystem::path folder = std::filesystem::path(ZORVANE_FIXTURES) / "fuzz" / "boards";
  u32 replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<u8> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(input.empty());
    EXPECT_TRUE(boards_replay(input.data(), input.size()));
    ++replayed;
  }
  EXPECT_EQ(replayed, 5u);
  // A page that would start past the ranks kept is refused; one at the
  // last rank kept holds its rows and plans the ranges about it within the
  // field.
  board_records_reset();
  static BoardDownloadRow top[kBoardPageRows];
  for (u32 i = 0; i < kBoardPageRows; ++i) {
    top[i] = BoardDownloadRow{static_cast<i32>(i), kBoardRankMost + static_cast<i32>(i), 50u + i};
  }
  board_apply_range(board_index(0, 0), kBoardViewGlobal, kBoardRankMost + 1, top + 1, nullptr, 3, 0x7FFFFFFF);
  EXPECT_EQ(board(0, 0).pages, nullptr);
  board_apply_range(board_index(0, 0), kBoardViewGlobal, kBoardRankMost, top, nullptr, 1, 0x7FFFFFFF);
  ASSERT_NE(board(0, 0).pages, nullptr);
  EXPECT_EQ(board(0, 0).pages->count, 1u) << "the rows past the ranks kept are left out";
  BoardWindow w{};
  board_entries_get(0, &w, 0, 0x7FFFFFF0, 0x7FFFFFFF, 0.0f);
  EXPECT_EQ(w.first_rank, kBoardRankMost);
  EXPECT_EQ(w.last_rank, kBoardRankMost);
  for (u32 i = 0; i < queue().count; ++i) {
    EXPECT_GE(queue().requests[i].first, 1);
    EXPECT_LE(i64{queue().requests[i].first} + kBoardRangeSpan - 1, i64{0x7FFFFFFF});
  }
}

TEST_F(BoardsTest, IndicesNamesAndOrdinals) {
  EXPECT_EQ(board_index(2, 37), 157u);
  EXPECT_EQ(board_index(1, 61), 184u);
  EXPECT_EQ(board_index(3, 5), 5u);
  EXPECT_EQ(board_index(0, 60), 180u);
  EXPECT_EQ(board_index(3, 61), 183u);

  struct Name {
    u32 index;
    const char* name;
    u8 ascending;
  };
  const Name names[] = {{0, "Beginner: Signal Fire - Overall", 1},
                        {157, "Casual: Static Bloom - Rhythm", 1},
                        {59, "X-TREME: Last Light - Overall", 1},
                        {180, "Campaign - Overall", 0},
                        {185, "Challenge - Rhythm", 0}};
  for (const Name& n : names) {
    EXPECT_STREQ(g_board_descriptors[n.index].name, n.name);
    EXPECT_EQ(g_board_descriptors[n.index].ascending, n.ascending);
    EXPECT_EQ(g_board_descriptors[n.index].display_type, 1);
  }
  EXPECT_TRUE(board_lower_is_better(179));
  EXPECT_FALSE(board_lower_is_better(180));

  struct Ordinal {
    u32 rank;
    const char* text;
  };
  const Ordinal ordinals[] = {{1, "1st"},    {2, "2nd"},     {3, "3rd"},     {4, "4th"},      {11, "11th"},
                              {12, "12th"},  {13, "13th"},   {21, "21st"},   {103, "103rd"},  {112, "112th"},
                              {111, "111th"}, {4294967295u, "4294967295th"}};
  for (const Ordinal& o : ordinals) {
    char out[kBoardOrdinalBytes];
    board_ordinal(o.rank, out);
    EXPECT_STREQ(out, o.text) << o.rank;
  }
  char line[kBoardRankTextBytes];
  board_rank_text(22, line);
  EXPECT_STREQ(line, "22nd");
  g_board_row_text = [](u32 row) { return row == 419 ? "You placed %s." : ""; };
  board_rank_text(22, line);
  EXPECT_STREQ(line, "You placed 22nd.");
  // A row whose conversions are not one text is shown as it stands.
  g_board_row_text = [](u32) { return "Rank %d"; };
  board_rank_text(3, line);
  EXPECT_STREQ(line, "Rank %d");
}

// A name too long for its 128 bytes is cut at 127 characters.
TEST(BoardNames, ALongNameIsCut) {
  char long_title[300];
  std::memset(long_title, 'x', sizeof(long_title) - 1);
  long_title[sizeof(long_title) - 1] = '\0';
  const char* titles[kBoardSongTitles];
  for (u32 t = 0; t < kBoardSongTitles; ++t) titles[t] = kBoardSongTitleNames[t];
  titles[0] = long_title;
  board_names_build_from(titles);
  EXPECT_EQ(std::strlen(g_board_descriptors[0].name), 127u);
  EXPECT_EQ(std::strncmp(g_board_descriptors[0].name, "Beginner: xxx", 13), 0);
  EXPECT_STREQ(g_board_descriptors[6].name, "Beginner: Backwash - Overall");
  board_names_build();
  EXPECT_STREQ(g_board_descriptors[0].name, "Beginner: Signal Fire - Overall");
}

TEST_F(BoardsTest, SubmitKeepsTheBestScore) {
  Leaderboard& b = board(0, 3);
  b.own_state = kBoardOwnKnown;
  b.current = BoardOwnEntry{500, 10, 4};
  rows(3, 1, 5, 10);
  ASSERT_NE(b.pages, nullptr);
  // Worse (higher on a song board): nothing queued, the entry stays.
  EXPECT_EQ(board_submit(0, 3, 600, 0, 1, false), 0);
  EXPECT_EQ(queue().count, 0u);
  EXPECT_EQ(b.current.score, 500);
  // Worse with force: the entry is forgotten.
  EXPECT_EQ(board_submit(0, 3, 600, 0, 1, true), -1);
  EXPECT_EQ(b.own_state, kBoardOwnNone);
  EXPECT_EQ(b.current.score, -1);
  EXPECT_EQ(queue().count, 0u);
  // Better: an upload, pending, the cached rows dropped.
  b.own_state = kBoardOwnKnown;
  b.current = BoardOwnEntry{500, 10, 4};
  EXPECT_EQ(board_submit(0, 3, 400, 0, 1, false), 1);
  EXPECT_EQ(b.own_state, kBoardOwnUploading);
  EXPECT_EQ(b.current.score, 400);
  EXPECT_EQ(b.pages, nullptr);
  ASSERT_EQ(queue().count, 1u);
  EXPECT_EQ(queue().requests[0].kind, kBoardRequestUpload);
  EXPECT_EQ(queue().requests[0].stamp, kBoardStampUpload);
  // While it is pending a worse score is dropped even with force.
  EXPECT_EQ(board_submit(0, 3, 450, 0, 1, true), 0);
  // The campaign board ranks higher totals first; the high word counts.
  Leaderboard& c = board(0, kBoardCampaign);
  c.own_state = kBoardOwnKnown;
  c.current = BoardOwnEntry{i64{1} << 32, 3, 2};
  EXPECT_EQ(board_submit(0, kBoardCampaign, 5, 0, 0, false), 0);
  EXPECT_EQ(board_submit(0, kBoardCampaign, 0, 1, 0, false), 0);
  EXPECT_EQ(board_submit(0, kBoardCampaign, 1, 1, 0, false), 1);
}

TEST_F(BoardsTest, TotalsGoToTheirCategoriesWithTheirDetails) {
  struct Case {
    i64 totals[3];  // overall, shooter, rhythm
    u32 style;
    u8 overall_detail;
    u32 second_index;
    i32 second_score;
    u8 second_detail;
  };
  const Case cases[] = {{{90, 90, 40}, 1, 0, 181, 90, 0},
                        {{90, 40, 90}, 2, 1, 182, 90, 1},
                        {{90, 40, 50}, 2, 2, 182, 50, 1},
                        {{90, 90, 90}, 1, 1, 181, 90, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(board_init_in(&arena_));
    board_submit_totals(0, c.totals, c.style);
    ASSERT_EQ(queue().count, 2u);
    EXPECT_EQ(queue().requests[0].board, 180);
    EXPECT_EQ(queue().requests[0].first, c.totals[0]);
    EXPECT_EQ(queue().requests[0].third, c.overall_detail);
    EXPECT_EQ(queue().requests[1].board, c.second_index);
    EXPECT_EQ(queue().requests[1].first, c.second_score);
    EXPECT_EQ(queue().requests[1].third, c.second_detail);
  }
  board_submit_totals(1, cases[0].totals, 1);
  EXPECT_EQ(queue().requests[2].board, 183);
  EXPECT_EQ(queue().requests[3].board, 184);
}

TEST_F(BoardsTest, TheQueueKeepsSixAndNeverDisplacesAnUpload) {
  auto range = [](u8 index, i32 start, u32 stamp) {
    return LeaderboardRequest{start, start, kBoardViewGlobal, stamp, index, kBoardRequestRange};
  };
  auto upload = [](u8 index, i32 score) {
    return LeaderboardRequest{score, 0, 1, kBoardStampUpload, index, kBoardRequestUpload};
  };
  // A duplicate raises its stamp and takes the new requested rank.
  ASSERT_TRUE(board_request_queue(range(4, 1, 10)));
  LeaderboardRequest again = range(4, 1, 20);
  again.second = -3;
  ASSERT_TRUE(board_request_queue(again));
  ASSERT_EQ(queue().count, 1u);
  EXPECT_EQ(queue().requests[0].stamp, 20u);
  EXPECT_EQ(queue().requests[0].second, -3);
  // A better upload overwrites the board's queued one; a worse one queues
  // beside it.
  ASSERT_TRUE(board_request_queue(upload(9, 500)));
  ASSERT_TRUE(board_request_queue(upload(9, 400)));
  ASSERT_EQ(queue().count, 2u);
  EXPECT_EQ(queue().requests[1].first, 400);
  ASSERT_TRUE(board_request_queue(upload(9, 450)));
  EXPECT_EQ(queue().count, 3u);
  // Full: the seventh download takes the oldest download not in flight.
  ASSERT_TRUE(board_request_queue(range(5, 1, 5)));
  ASSERT_TRUE(board_request_queue(range(6, 1, 3)));
  ASSERT_TRUE(board_request_queue(range(7, 1, 30)));
  ASSERT_EQ(queue().count, kBoardQueue);
  g_boards.queue.in_flight = 4;  // board 6's, the oldest
  ASSERT_TRUE(board_request_queue(range(8, 1, 40)));
  EXPECT_EQ(queue().requests[4].board, 6);
  EXPECT_EQ(queue().requests[3].board, 8);  // board 5's at stamp 5 gave way
  // An upload displaces a download, never an upload.
  ASSERT_TRUE(board_request_queue(upload(10, 1)));
  EXPECT_EQ(queue().requests[0].board, 10);
  g_boards.queue.in_flight = -1;
  ASSERT_TRUE(board_request_queue(upload(11, 1)));
  ASSERT_TRUE(board_request_queue(upload(12, 1)));
  ASSERT_TRUE(board_request_queue(upload(13, 1)));
  for (u32 i = 0; i < kBoardQueue; ++i) ASSERT_EQ(queue().requests[i].kind, kBoardRequestUpload);
  EXPECT_FALSE(board_request_queue(upload(14, 1)));
  EXPECT_FALSE(board_request_queue(range(15, 1, 99)));
  EXPECT_EQ(g_boards.counts.refused, 1u);
  // Through board_submit the refused upload leaves the own entry alone.
  EXPECT_EQ(board_submit(0, 14, 1, 0, 0, false), 0);
  EXPECT_EQ(board(0, 14).own_state, kBoardOwnNone);
}

TEST_F(BoardsTest, QueriesAskForWhatIsMissing) {
  i32 out = -5;
  EXPECT_EQ(board_query(1, 2, &out, false), kBoardPending);
  ASSERT_EQ(queue().count, 1u);
  EXPECT_EQ(queue().requests[0].kind, kBoardRequestOwn);
  EXPECT_EQ(queue().requests[0].board, board_index(1, 2));
  EXPECT_EQ(board_query(1, 2, &out, false), kBoardPending);
  EXPECT_EQ(queue().count, 1u);
  EXPECT_EQ(board_query(2, 2, &out, true), kBoardPending);
  ASSERT_EQ(queue().count, 2u);
  EXPECT_EQ(queue().requests[1].kind, kBoardRequestRange);
  EXPECT_EQ(queue().requests[1].third, kBoardViewAround);
  board(0, 2).own_state = kBoardOwnKnown;
  board(0, 2).current.rank = 17;
  EXPECT_EQ(board_query(0, 2, &out, false), kBoardReady);
  EXPECT_EQ(out, 17);
  board(0, 2).own_state = kBoardOwnAbsent;
  EXPECT_EQ(board_query(0, 2, &out, false), kBoardUnavailable);
  // Friends: a download of view 1 from rank 1, then the position.
  EXPECT_EQ(board_query(3, 2, &out, false), kBoardPending);
  ASSERT_EQ(queue().count, 3u);
  EXPECT_EQ(queue().requests[2].third, kBoardViewFriends);
  EXPECT_EQ(queue().requests[2].first, 1);
  BoardDownloadRow friends[250];
  for (u32 i = 0; i < 250; ++i) friends[i] = BoardDownloadRow{static_cast<i32>(i), static_cast<i32>(i + 1), i == 120 ? kBoardsTestSelf : 9u};
  board_apply_range(board_index(0, 2), kBoardViewFriends, 1, friends, nullptr, 250, 250);
  EXPECT_EQ(board_query(3, 2, &out, false), kBoardReady);
  EXPECT_EQ(out, 121);
  EXPECT_EQ(board(0, 2).friends_count, 250);
  EXPECT_EQ(board_free_pages(), kBoardPages - 3);
  EXPECT_EQ(board(0, 2).friends->next->first_rank, 102);
  EXPECT_EQ(board(0, 2).friends->next->next->count, 48);
  // No friends at all: unavailable, nothing queued.
  board_apply_range(board_index(0, 4), kBoardViewFriends, 1, friends, nullptr, 0, 0);
  EXPECT_EQ(board_query(3, 4, &out, false), kBoardUnavailable);
  EXPECT_EQ(queue().count, 3u);
}

TEST_F(BoardsTest, WindowsPlanTheMissingRanks) {
  BoardWindow w{};
  // No rows and 120 entries: 150-160 starts at 106 and is queued...
  board(0, 1).total = 120;
  board_entries_get(1, &w, 0, 150, 160, kBoardAnyAge);
  EXPECT_EQ(w.first, nullptr);
  ASSERT_EQ(queue().count, 1u);
  EXPECT_EQ(queue().requests[0].first, 106);
  // ... 200-210 would start at 156, beyond the total: nothing.
  board(0, 5).total = 120;
  board_entries_get(5, &w, 0, 200, 210, kBoardAnyAge);
  EXPECT_EQ(queue().count, 1u);
  // An unknown total plans all the same; a low window starts at 1.
  board_entries_get(6, &w, 0, 10, 20, kBoardAnyAge);
  ASSERT_EQ(queue().count, 2u);
  EXPECT_EQ(queue().requests[1].first, 1);
  // Asked again a frame later: re-stamped, not queued twice.
  g_frame.frame_counter = 101;
  board_entries_get(6, &w, 0, 10, 20, kBoardAnyAge);
  EXPECT_EQ(queue().count, 2u);
  EXPECT_EQ(queue().requests[1].stamp, 101u);
  // Trims: a window reaching past a queued range's end queues from there;
  // one reaching below a queued range's start queues the 100 ending there.
  board_entries_get(6, &w, 0, 50, 180, kBoardAnyAge);
  ASSERT_EQ(queue().count, 3u);
  EXPECT_EQ(queue().requests[2].first, 101);
  board(0, 7).total = 1000;
  board_request_queue(LeaderboardRequest{300, 300, kBoardViewGlobal, 100, static_cast<u8>(board_index(0, 7)), 0});
  board_entries_get(7, &w, 0, 250, 320, kBoardAnyAge);
  ASSERT_EQ(queue().count, 5u);
  EXPECT_EQ(queue().requests[4].first, 200);
}

TEST_F(BoardsTest, PagesServeWindowsAndAreEvictedLeastRecentFirst) {
  BoardWindow w{};
  rows(2, 1, 100, 1000, 42);
  rows(2, 301, 100, 1000);
  EXPECT_EQ(board(0, 2).own_state, kBoardOwnKnown);
  EXPECT_EQ(board(0, 2).current.rank, 42);
  EXPECT_EQ(board(0, 2).pages->rows[41].own, 1);
  // Inside one page: no download.
  board_entries_get(2, &w, 0, 10, 20, kBoardAnyAge);
  EXPECT_EQ(w.first_rank, 1);
  EXPECT_EQ(w.last_rank, 100);
  EXPECT_EQ(w.second, nullptr);
  EXPECT_EQ(queue().count, 0u);
  // Across a gap: the page covering more of the window stays, the gap is
  // asked for.
  board_entries_get(2, &w, 0, 90, 320, kBoardAnyAge);
  ASSERT_NE(w.first, nullptr);
  EXPECT_EQ(w.first_rank, 301);
  EXPECT_EQ(w.second, nullptr);
  ASSERT_EQ(queue().count, 1u);
  EXPECT_EQ(queue().requests[0].first, 201);
  // Two contiguous pages make one window.
  rows(2, 101, 100, 1000);
  board_entries_get(2, &w, 0, 90, 120, kBoardAnyAge);
  ASSERT_NE(w.second, nullptr);
  EXPECT_EQ(w.first_rank, 1);
  EXPECT_EQ(w.last_rank, 200);
  // Friends pages of an older stamp go whole when a page is needed.
  g_frame.frame_counter = 150;
  board_entries_get(2, &w, 0, 1, 200, kBoardAnyAge);
  BoardDownloadRow friends[150];
  for (u32 i = 0; i < 150; ++i) friends[i] = BoardDownloadRow{1, static_cast<i32>(i + 1), 3};
  g_frame.frame_counter = 50;
  board_apply_range(board_index(0, 9), kBoardViewFriends, 1, friends, nullptr, 150, 150);
  g_frame.frame_counter = 200;
  for (u32 n = 0; n < 5; ++n) rows(20 + n, 1, 10, 10);
  EXPECT_EQ(board_free_pages(), 0u);
  rows(30, 1, 10, 10);
  EXPECT_EQ(board(0, 9).friends, nullptr);
  EXPECT_EQ(board(0, 9).friends_count, -1);
  EXPECT_EQ(board_free_pages(), 1u);
  // Then the least recently used global page: board 2's 301 page.
  rows(31, 1, 10, 10);
  rows(32, 1, 10, 10);
  EXPECT_EQ(board(0, 2).pages->next->next, nullptr);
  EXPECT_EQ(board(0, 2).pages->first_rank, 1);
  // A window over the board and the rows' outside data: ranks <= 0 dropped,
  // details cut to 255.
  BoardDownloadRow odd[3] = {{1, 0, 1}, {2, 5, 1}, {3, -2, 1}};
  const u32 details[3] = {1, 999, 2};
  board_apply_range(board_index(1, 40), kBoardViewGlobal, 5, odd, details, 3, 9);
  ASSERT_NE(board(1, 40).pages, nullptr);
  EXPECT_EQ(board(1, 40).pages->count, 1);
  EXPECT_EQ(board(1, 40).pages->rows[0].detail, 255);
}

TEST_F(BoardsTest, AWindowMakesNoHeapCall) {
  if (!boards_test_heap_counted()) GTEST_SKIP() << "the heap calls are not counted in this build";
  rows(2, 1, 100, 1000);
  BoardWindow w{};
  const u32 before = boards_test_heap_calls();
  for (i32 r = 1; r < 2000; r += 37) board_entries_get(2, &w, r % 4, r, r + 20, 180.0f);
  board_frame();
  EXPECT_EQ(boards_test_heap_calls(), before);
}

}  // namespace
