/*
 * Keeps a local copy of the storefront's leaderboards (own entries, totals, pages of rows), filled
 * through a queue of requests with one in flight at a time. Reads such as board_entries_get and
 * board_query answer from the copy and queue what is absent; submits queue uploads. board_frame
 * hands a request to the ring of board_ring.cpp, and on a later frame boards_complete takes the
 * answer and boards_apply writes it back. The pages come from one pool shared by all boards, so a
 * download can push out another board's rows. board_init_in has to run before the rest.
 */
#include "game/progress/boards.h"

#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/text/row_format.h"
#include "game/progress/board_ring.h"
#include "game/progress/storefront.h"
#include "platform/common/calllog.h"
#include "platform/kernel/kernel.h"

// The -1 is the queue's in_flight: 0 would name the first request as already issued.
BoardState g_boards = {{}, nullptr, nullptr, {{}, 0, 0, -1, 0, 0.0f, 0.0f}, {}};
BoardDescriptor g_board_descriptors[kBoardCount] = {};
BoardRowText g_board_row_text = nullptr;

// These titles become part of the board names, and the find creates a board whose name is unknown.
// A changed spelling therefore leads to a different, empty board, and a changed order moves titles
// to other indices.
const char* const kBoardSongTitleNames[kBoardSongTitles] = {
    "Signal Fire", "Backwash",   "Tidal Clock", "Glass Harbour", "Reverse Orbit",
    "Night Ferry", "Static Bloom", "Low Sun",   "Undertow",      "Last Light"};

namespace {

constexpr const char* kBoardDifficultyNames[6] = {"Beginner", "Casual", "Mediumcore", "Pro", "Tough", "X-TREME"};
constexpr const char* kBoardCategoryNames[kBoardCategories] = {"Overall", "Shooter", "Rhythm"};
constexpr TextRowId kBoardRankRow = {419, "s"};

// A rank the cache keeps: from 1 to kBoardRankMost.
bool boards_rank_kept(i32 rank) { return rank > 0 && rank <= kBoardRankMost; }

// The low word goes through u32 so that its sign does not spread over the high one: low -1 with
// high 0 gives 4294967295, not -1.
i64 boards_score(i32 low, i32 high) {
  return static_cast<i64>((static_cast<u64>(static_cast<u32>(high)) << 32) | static_cast<u32>(low));
}

// Rank 0 is what marks the entry as unknown; boards_upload_failed and boards_copy_row test for a
// rank above 0.
constexpr BoardOwnEntry kBoardNoEntry = {-1, 0, 0};

// Overwrites page->next, so the caller must have unlinked the page and saved its successor.
void boards_page_release(BoardPage* page) {
  page->next = g_boards.free_pages;
  g_boards.free_pages = page;
}

// Leaves friends_count and friends_position as they were; the callers set them to match the
// emptied list.
void boards_friends_drop(Leaderboard& b) {
  while (b.friends != nullptr) {
    BoardPage* next = b.friends->next;
    boards_page_release(b.friends);
    b.friends = next;
  }
}

// A free page, else the least recently used one of any board: a friends
// page takes its whole list with it, a global page leaves its list alone.
BoardPage* boards_page_take() {
  // Null comes back only when no board holds a page either, as after a failed allocation in
  // board_init_in.
  if (g_boards.free_pages == nullptr) {
    Leaderboard* owner = nullptr;
    BoardPage* oldest = nullptr;
    bool friends = false;
    for (Leaderboard& b : g_boards.boards) {
      for (u32 list = 0; list < 2; ++list) {
        for (BoardPage* p = list == 0 ? b.pages : b.friends; p != nullptr; p = p->next) {
          if (oldest == nullptr || p->stamp < oldest->stamp) {
            oldest = p;
            owner = &b;
            friends = list == 1;
          }
        }
      }
    }
    if (oldest == nullptr) return nullptr;
    ++g_boards.counts.evicted;
    if (friends) {
      boards_friends_drop(*owner);
      // -1 means unknown, so the next friends query downloads the list again; 0 would say that it
      // is empty.
      owner->friends_count = -1;
      owner->friends_position = 0;
    } else {
      BoardPage** link = &owner->pages;
      while (*link != oldest) link = &(*link)->next;
      *link = oldest->next;
      boards_page_release(oldest);
    }
  }
  BoardPage* page = g_boards.free_pages;
  g_boards.free_pages = page->next;
  page->next = nullptr;
  page->stamp = g_frame.frame_counter;
  page->first_rank = 0;
  page->count = 0;
  return page;
}

void boards_note_download(Leaderboard& b) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  b.last_download = static_cast<u64>(now.QuadPart);
}

// A range is the same request when start and view match, whatever its second value. Own requests
// need just the same board, while uploads must match in score and detail.
bool boards_request_equal(const LeaderboardRequest& a, const LeaderboardRequest& b) {
  if (a.kind != b.kind || a.board != b.board) return false;
  if (a.kind == kBoardRequestRange) return a.first == b.first && a.third == b.third;
  if (a.kind == kBoardRequestUpload) return a.first == b.first && a.second == b.second && a.third == b.third;
  return true;
}

// The detail is capped to fit a byte, so 300 is stored as 255. An own_rank of 0 marks no row as
// the player's.
void boards_copy_row(BoardRow& to, const BoardDownloadRow& from, const u32* details, u32 at, i32 own_rank) {
  to = BoardRow{};
  to.score = from.score;
  to.user_id = from.user_id;
  const u32 detail = details != nullptr ? details[at] : 0u;
  to.detail = static_cast<u8>(detail > 255u ? 255u : detail);
  to.own = own_rank > 0 && from.rank == own_rank ? 1 : 0;
}

// Plans the ranks x..y: trimmed by the board's queued global downloads
// (each re-stamped), then one request of 100 ranks.
void boards_plan(u32 index, i32 x, i32 y) {
  BoardQueue& q = g_boards.queue;
  bool start_trimmed = false;
  bool end_trimmed = false;
  // Repeated until nothing changes, because a trim can bring the window's edge into a queued range
  // passed earlier in the scan. Each trim narrows x..y, so the loop ends. A range lying strictly
  // inside the window trims nothing.
  for (bool changed = true; changed && x <= y;) {
    changed = false;
    for (u32 i = 0; i < q.count; ++i) {
      LeaderboardRequest& r = q.requests[i];
      if (r.kind != kBoardRequestRange || r.board != index || r.third != kBoardViewGlobal) continue;
      const i32 s = r.first;
      const i32 e = r.first + kBoardRangeSpan - 1;
      if (e < x || s > y) continue;
      // A newer stamp moves the download forward, since boards_next_request picks the newest, and
      // protects it from being replaced in a full queue.
      r.stamp = g_frame.frame_counter;
      if (s <= x && e >= x) {
        x = e + 1;
        start_trimmed = changed = true;
      } else if (s <= y && e >= y) {
        y = s - 1;
        end_trimmed = changed = true;
      }
      if (x > y) break;
    }
  }
  if (x > y) return;
  // Wide: x + y of two ranks near the top of the field passes it.
  i64 start = 0;
  // The request starts or ends where a queued one leaves off. With 1..100 queued, 50..150 becomes
  // 101..150 and asks from 101; with 201..300 queued, 150..250 becomes 150..200 and asks from 200
  // - 99 = 101. Trimmed at neither end or at both, it is centred: 150..250 asks from 200 - 49 =
  // 151.
  if (end_trimmed && !start_trimmed) {
    start = i64{y} - (kBoardRangeSpan - 1);
  } else if (start_trimmed && !end_trimmed) {
    start = x;
  } else {
    start = i64{x} + y > 101 ? (i64{x} + y) / 2 - 49 : 1;
  }
  const i32 asked = static_cast<i32>(start);
  if (start < 1) start = 1;
  const Leaderboard& b = g_boards.boards[index];
  // An unknown total (-1) plans the range all the same.
  if (b.total >= 0 && start > b.total) return;
  board_request_queue(LeaderboardRequest{static_cast<i32>(start), asked, kBoardViewGlobal, g_frame.frame_counter,
                                         static_cast<u8>(index), kBoardRequestRange});
}

i32 boards_page_last(const BoardPage* p) { return p->first_rank + static_cast<i32>(p->count) - 1; }

// Up to two pages of the list overlapping from..to, stamped; two pages
// that leave a gap keep the one covering more of the window.
void boards_window(BoardPage* list, i32 from, i32 to, BoardWindow* out) {
  // Relies on the list being in rising rank order, so that held[0] comes before held[1]. Every
  // overlapping page is stamped, also a third one that is not returned, which keeps it from being
  // the next evicted.
  BoardPage* held[2] = {};
  u32 n = 0;
  for (BoardPage* p = list; p != nullptr; p = p->next) {
    if (p->count == 0 || p->first_rank > to || boards_page_last(p) < from) continue;
    p->stamp = g_frame.frame_counter;
    if (n < 2) held[n++] = p;
  }
  // Pages 1..100 and 101..200 join up; 1..100 and 102..200 leave a gap. For the window 30..90,
  // pages 1..40 and 61..100 keep the second, which covers more of it. A tie keeps the first.
  if (n == 2 && held[1]->first_rank > boards_page_last(held[0]) + 1) {
    auto covered = [from, to](const BoardPage* p) {
      const i32 a = p->first_rank > from ? p->first_rank : from;
      const i32 b = boards_page_last(p) < to ? boards_page_last(p) : to;
      return b - a;
    };
    if (covered(held[1]) > covered(held[0])) held[0] = held[1];
    held[1] = nullptr;
    n = 1;
  }
  out->first = held[0];
  out->second = n == 2 ? held[1] : nullptr;
  out->first_rank = n > 0 ? held[0]->first_rank : 0;
  out->last_rank = n > 0 ? boards_page_last(held[n - 1]) : 0;
}

}  // namespace

// Song boards lie category by category, the boards after them three to a board number. A category
// past the last uses Overall's boards, which is where the friends lists are kept. The board number
// is not checked, so callers compare the result with kBoardCount.
u32 board_index(u32 category, u32 board) {
  const u32 c = category >= kBoardCategories ? 0u : category;
  return board < kBoardSongBoards ? c * kBoardSongBoards + board : c + kBoardCategories * board;
}

// Must agree with the ascending flag set in board_names_build_from, or the game and the storefront
// would disagree about which score is better.
bool board_lower_is_better(u32 index) { return index < kBoardCategories * kBoardSongBoards; }

bool board_score_better(u32 index, i64 a, i64 b) { return board_lower_is_better(index) ? a < b : a > b; }

void board_names_build() { board_names_build_from(kBoardSongTitleNames); }

// Reads kBoardSongTitles entries from titles. Category 1, title 2 and difficulty 3 of the built-in
// titles give "Pro: Tidal Clock - Shooter". The find sends these names, so they must be built
// before the first one.
void board_names_build_from(const char* const* titles) {
  for (u32 c = 0; c < kBoardCategories; ++c) {
    for (u32 t = 0; t < kBoardSongTitles; ++t) {
      for (u32 d = 0; d < 6; ++d) {
        BoardDescriptor& e = g_board_descriptors[c * kBoardSongBoards + t * 6 + d];
        std::snprintf(e.name, sizeof(e.name), "%s: %s - %s", kBoardDifficultyNames[d], titles[t],
                      kBoardCategoryNames[c]);
        e.ascending = 1;
        e.display_type = 1;
      }
    }
    BoardDescriptor& campaign = g_board_descriptors[board_index(c, kBoardCampaign)];
    std::snprintf(campaign.name, sizeof(campaign.name), "Campaign - %s", kBoardCategoryNames[c]);
    campaign.ascending = 0;
    campaign.display_type = 1;
    BoardDescriptor& challenge = g_board_descriptors[board_index(c, kBoardChallenge)];
    std::snprintf(challenge.name, sizeof(challenge.name), "Challenge - %s", kBoardCategoryNames[c]);
    challenge.ascending = 0;
    challenge.display_type = 1;
  }
}

// 11 to 13 keep "th" in every hundred: 112 gives "112th", but 122 gives "122nd". The length
// returned is what fits the buffer, not what the full text would need.
u32 board_ordinal(u32 rank, char* out) {
  const u32 tens = rank % 100;
  const u32 last = rank % 10;
  const char* format = "%uth";
  if (tens < 11 || tens > 13) {
    if (last == 1) format = "%ust";
    if (last == 2) format = "%und";
    if (last == 3) format = "%urd";
  }
  const int n = std::snprintf(out, kBoardOrdinalBytes, format, rank);
  return n < 0 ? 0u : static_cast<u32>(n) < kBoardOrdinalBytes ? static_cast<u32>(n) : kBoardOrdinalBytes - 1;
}

// Without a row lookup, or with an empty row, the bare ordinal is the text.
void board_rank_text(u32 rank, char* out) {
  char ordinal[kBoardOrdinalBytes];
  board_ordinal(rank, ordinal);
  const char* row = g_board_row_text != nullptr ? g_board_row_text(kBoardRankRow.row) : nullptr;
  if (row == nullptr || row[0] == '\0') {
    std::snprintf(out, kBoardRankTextBytes, "%s", ordinal);
    return;
  }
  const TextRowArg arg = text_arg_text(ordinal);
  text_format_row(out, kBoardRankTextBytes, kBoardRankRow, row, &arg, 1);
}

// The pages are taken before board_records_reset, which strings them into the free list. If the
// arena cannot hold them the records are still set up, but downloaded rows find no page to go to.
bool board_init_in(MemoryArena* arena) {
  plat::calllog_record("board_init");
  board_names_build();
  steam_board_table_init();
  BoardState& s = g_boards;
  s.pages = static_cast<BoardPage*>(mem_up_try(arena, sizeof(BoardPage) * kBoardPages, alignof(BoardPage)));
  board_records_reset();
  return s.pages != nullptr;
}

// The lists are not released one by one: every page is put back on the free list below, whoever
// held it. The handle in the queue is forgotten too, and its slot runs out in the ring because
// nothing re-arms it.
void board_records_reset() {
  BoardState& s = g_boards;
  for (u32 i = 0; i < kBoardCount; ++i) {
    Leaderboard& b = s.boards[i];
    b = Leaderboard{};
    b.current = kBoardNoEntry;
    b.confirmed = kBoardNoEntry;
    b.own_state = kBoardOwnNone;
    b.total = -1;
    // The reverse of board_index: index 75 gives board 15, and index 184 gives kBoardCampaign + 1.
    b.board = static_cast<i32>(i < kBoardCategories * kBoardSongBoards ? i % kBoardSongBoards
                                                                       : kBoardCampaign + (i - 180) / kBoardCategories);
    b.friends_count = -1;
  }
  s.queue = BoardQueue{};
  s.queue.in_flight = -1;
  s.counts = BoardCounts{};
  s.free_pages = nullptr;
  if (s.pages == nullptr) return;
  // Counts down so that page 0 ends up at the front of the free list.
  for (u32 i = kBoardPages; i-- > 0;) {
    s.pages[i] = BoardPage{};
    boards_page_release(&s.pages[i]);
  }
}

void board_init() { board_init_in(&g_arena); }

// True means that the request is in the queue, either as a new entry or merged into an equal one.
// Callers may therefore ask again each frame: a repeat just refreshes the stamp.
bool board_request_queue(const LeaderboardRequest& request) {
  BoardQueue& q = g_boards.queue;
  const bool upload = request.kind == kBoardRequestUpload;
  for (u32 i = 0; i < q.count; ++i) {
    LeaderboardRequest& r = q.requests[i];
    if (boards_request_equal(r, request)) {
      if (request.stamp > r.stamp) r.stamp = request.stamp;
      if (r.kind == kBoardRequestRange) r.second = request.second;
      return true;
    }
    // A better score takes over the place of an upload still waiting. The one in flight is left
    // alone, because its score has already been handed on.
    if (upload && r.kind == kBoardRequestUpload && r.board == request.board && q.in_flight != static_cast<i32>(i) &&
        board_score_better(request.board, boards_score(request.first, request.second), boards_score(r.first, r.second))) {
      r = request;
      return true;
    }
  }
  if (q.count < kBoardQueue) {
    q.requests[q.count++] = request;
    ++g_boards.counts.queued;
    return true;
  }
  // In a full queue the oldest request that is not an upload gives way. The new one takes over its
  // place, so no other entry moves and in_flight stays right.
  i32 victim = -1;
  for (u32 i = 0; i < q.count; ++i) {
    if (q.in_flight == static_cast<i32>(i)) continue;
    const LeaderboardRequest& r = q.requests[i];
    if (victim < 0) {
      victim = static_cast<i32>(i);
      continue;
    }
    const LeaderboardRequest& v = q.requests[victim];
    const bool r_upload = r.kind == kBoardRequestUpload;
    const bool v_upload = v.kind == kBoardRequestUpload;
    if ((v_upload && !r_upload) || (v_upload == r_upload && r.stamp < v.stamp)) victim = static_cast<i32>(i);
  }
  // Scores are not thrown out to make room: when all that could go are uploads, the new request is
  // turned down.
  if (victim < 0 || q.requests[victim].kind == kBoardRequestUpload) {
    if (upload) ++g_boards.counts.refused;
    return false;
  }
  q.requests[victim] = request;
  ++g_boards.counts.queued;
  return true;
}

// Drops the global pages alone; the friends list, the own entry and the total stay.
void board_pages_drop(u32 index) {
  Leaderboard& b = g_boards.boards[index];
  while (b.pages != nullptr) {
    BoardPage* next = b.pages->next;
    boards_page_release(b.pages);
    b.pages = next;
  }
}

u32 board_free_pages() {
  u32 n = 0;
  for (const BoardPage* p = g_boards.free_pages; p != nullptr; p = p->next) ++n;
  return n;
}

// Returns 1 when the upload is queued, 0 when nothing is sent, and -1 when force made the board
// forget its own entry, so that the next board_query fetches it again.
i32 board_submit(u32 category, u32 board, i32 low, i32 high, u8 detail, bool force) {
  plat::calllog_record("board_submit");
  const u32 index = board_index(category, board);
  if (index >= kBoardCount) return 0;
  Leaderboard& b = g_boards.boards[index];
  const i64 score = boards_score(low, high);
  // An equal score is not better and is not sent. While the own entry is unknown or absent there
  // is nothing to compare with, so any score is queued.
  if ((b.own_state == kBoardOwnKnown || b.own_state == kBoardOwnUploading) &&
      !board_score_better(index, score, b.current.score)) {
    if (!force || b.own_state == kBoardOwnUploading) return 0;
    b.current = kBoardNoEntry;
    b.own_state = kBoardOwnNone;
    return -1;
  }
  board_pages_drop(index);
  if (!board_request_queue(
          LeaderboardRequest{low, high, detail, kBoardStampUpload, static_cast<u8>(index), kBoardRequestUpload})) {
    return 0;
  }
  // The score counts at once for later comparisons, but the rank is still the old one; the
  // uploading state makes board_query answer pending. The confirmed entry is untouched, for
  // boards_upload_failed to return to.
  b.current.score = score;
  b.detail = detail;
  b.own_state = kBoardOwnUploading;
  return 1;
}

void board_submit_totals(u32 which, const i64* totals, u32 style) {
  const u32 board = kBoardCampaign + (which != 0 ? 1u : 0u);
  const i64 overall = totals[0];
  // Tells which total the overall one equals: {500, 300, 500} gives 1, {500, 500, 300} gives 0 and
  // {800, 500, 300} gives 2. When both match, the result is 1.
  const u8 detail = overall == totals[2] ? 1 : overall == totals[1] ? 0 : 2;
  // The halves are cut as unsigned bits, so boards_score restores the same value: 4294967301
  // splits into low 5 and high 1.
  auto low = [](i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v))); };
  auto high = [](i64 v) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(v) >> 32)); };
  board_submit(0, board, low(overall), high(overall), detail, false);
  if (style == 1) {
    board_submit(1, board, low(totals[1]), high(totals[1]), 0, false);
  } else {
    board_submit(2, board, low(totals[2]), high(totals[2]), 1, false);
  }
}

// A board whose total is known to be 0 is not asked for friends.
void board_request_friends(u32 board) {
  const u32 index = board_index(0, board);
  if (index >= kBoardCount || g_boards.boards[index].total == 0) return;
  board_request_queue(
      LeaderboardRequest{1, 1, kBoardViewFriends, g_frame.frame_counter, static_cast<u8>(index), kBoardRequestRange});
}

// A pending answer leaves out unwritten and has queued a request or is waiting for an upload, so
// the caller simply asks again later.
i32 board_query(u32 category, u32 board, i32* out, bool around) {
  plat::calllog_record("board_query");
  const u32 index = board_index(category, board);
  if (index >= kBoardCount) return kBoardUnavailable;
  Leaderboard& b = g_boards.boards[index];
  if (category >= kBoardCategoryFriends) {
    // A list without the player has position 0 and is unavailable. With no list, a count of 0
    // means it was downloaded and came back empty, so it is not requested again.
    if (b.friends != nullptr) {
      *out = b.friends_position;
      return b.friends_position == 0 ? kBoardUnavailable : kBoardReady;
    }
    if (b.friends_count == 0) return kBoardUnavailable;
    board_request_friends(board);
    return kBoardPending;
  }
  switch (b.own_state) {
    case kBoardOwnNone:
      // The around request brings the neighbouring rows along with the own entry; the other brings
      // the entry alone.
      if (around) {
        board_request_queue(LeaderboardRequest{1, 1, kBoardViewAround, g_frame.frame_counter, static_cast<u8>(index),
                                               kBoardRequestRange});
      } else {
        board_request_queue(
            LeaderboardRequest{0, 0, 0, g_frame.frame_counter, static_cast<u8>(index), kBoardRequestOwn});
      }
      return kBoardPending;
    case kBoardOwnKnown:
      *out = b.current.rank;
      return kBoardReady;
    case kBoardOwnUploading:
      return kBoardPending;
    default:
      return kBoardUnavailable;
  }
}

void board_entries_get(u32 board, BoardWindow* out, u32 category, i32 from, i32 to, f32 max_age) {
  *out = BoardWindow{};
  const u32 index = board_index(category, board);
  if (index >= kBoardCount) return;
  Leaderboard& b = g_boards.boards[index];
  if (from < 1) from = 1;
  if (from > kBoardRankMost) from = kBoardRankMost;
  if (to > kBoardRankMost) to = kBoardRankMost;
  if (to < from) to = from;
  // An age limit of 0 or less, or a board never downloaded, skips the check. Dropping the pages
  // here empties the window below, which in turn plans a new download.
  if (max_age > 0.0f && b.last_download != 0) {
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const f64 age = frequency.QuadPart > 0
                        ? static_cast<f64>(static_cast<u64>(now.QuadPart) - b.last_download) /
                              static_cast<f64>(frequency.QuadPart)
                        : 0.0;
    if (age > static_cast<f64>(max_age)) board_pages_drop(index);
  }
  if (category >= kBoardCategoryFriends) {
    boards_window(b.friends, from, to, out);
    out->total = b.friends_count;
    // Not downloaded yet: the total is -1 to tell waiting from an empty list, which has 0.
    if (b.friends == nullptr && b.friends_count != 0) {
      board_request_friends(board);
      out->total = -1;
    }
    return;
  }
  boards_window(b.pages, from, to, out);
  out->total = b.total;
  if (out->first == nullptr) {
    boards_plan(index, from, to);
    return;
  }
  // Asks for the ranks just ahead of the held rows: a window from 150 with rows from 201 plans
  // 101..200.
  if (out->first_rank > from) {
    const i32 start = out->first_rank - kBoardRangeSpan;
    boards_plan(index, start > 1 ? start : 1, out->first_rank - 1);
  }
  // boards_plan drops what lies past the end: with 150 entries held and known, 151..250 starts at
  // 151 and is not queued.
  if (out->last_rank < to) boards_plan(index, out->last_rank + 1, out->last_rank + kBoardRangeSpan);
}

// For the friends categories this is the total kept with the own entry, otherwise the address of
// the first global page, so 0 there means that none is held.
u64 board_status_word(u32 board, u32 category) {
  const u32 index = board_index(category, board);
  if (index >= kBoardCount) return 0;
  const Leaderboard& b = g_boards.boards[index];
  if (category >= kBoardCategoryFriends) return static_cast<u64>(static_cast<i64>(b.current.total));
  return static_cast<u64>(reinterpret_cast<uintptr_t>(b.pages));
}

void board_apply_range(u32 index, u8 view, i32 requested_rank, const BoardDownloadRow* rows, const u32* details,
                       u32 count, i32 total) {
  if (index >= kBoardCount) return;
  Leaderboard& b = g_boards.boards[index];
  boards_note_download(b);
  const u64 self = g_steam.user_id;
  if (view == kBoardViewFriends) {
    // The old list goes first, so its pages can serve the new one.
    boards_friends_drop(b);
    b.friends_position = 0;
    u32 kept = 0;
    BoardPage* tail = nullptr;
    for (u32 i = 0; i < count; ++i) {
      if (!boards_rank_kept(rows[i].rank)) continue;
      if (tail == nullptr || tail->count == kBoardPageRows) {
        BoardPage* page = boards_page_take();
        if (page == nullptr) break;
        // Friends pages count places within the list, not global ranks: the first row kept is 1,
        // and a new page goes on from the rows kept so far.
        page->first_rank = static_cast<i32>(kept) + 1;
        if (tail == nullptr) {
          b.friends = page;
        } else {
          tail->next = page;
        }
        tail = page;
      }
      if (rows[i].user_id == self) b.friends_position = static_cast<i32>(kept) + 1;
      boards_copy_row(tail->rows[tail->count++], rows[i], details, i, 0);
      // Set by user id, because boards_copy_row was given rank 0 and marked nothing.
      tail->rows[tail->count - 1].own = rows[i].user_id == self ? 1 : 0;
      ++kept;
    }
    b.friends_count = static_cast<i32>(kept);
    return;
  }
  if (view == kBoardViewAround) {
    board_pages_drop(index);
    // Stands unless the player's own row turns up among the rows below.
    b.own_state = kBoardOwnAbsent;
  }
  // A changed total means that ranks may have moved, so the old pages are not mixed with the new
  // rows.
  if (total != b.total || total == 0) {
    board_pages_drop(index);
    b.total = total;
  }
  if (total == 0) {
    b.friends_count = 0;
    return;
  }
  u32 first = 0;
  while (first < count && !boards_rank_kept(rows[first].rank)) ++first;
  if (first == count) return;
  // The request's start of 1 is no rank in this view; the page begins at the first row received.
  if (view == kBoardViewAround) requested_rank = rows[first].rank;
  for (u32 i = first; i < count; ++i) {
    if (!boards_rank_kept(rows[i].rank) || rows[i].user_id != self) continue;
    b.current = BoardOwnEntry{rows[i].score, total, rows[i].rank};
    b.own_state = kBoardOwnKnown;
    BoardQueue& q = g_boards.queue;
    // The own entry is now known, so own requests still waiting are taken out. The last request
    // fills the hole, and in_flight follows if that was the one moved. The changed order does no
    // harm, as requests are picked by stamp.
    for (u32 k = 0; k < q.count;) {
      if (q.requests[k].kind == kBoardRequestOwn && q.requests[k].board == index && q.in_flight != static_cast<i32>(k)) {
        q.requests[k] = q.requests[--q.count];
        if (q.in_flight == static_cast<i32>(q.count)) q.in_flight = static_cast<i32>(k);
      } else {
        ++k;
      }
    }
    break;
  }
  // A page starts at a rank the cache keeps, with room for its rows.
  if (!boards_rank_kept(requested_rank)) return;
  BoardPage* page = boards_page_take();
  if (page == nullptr) return;
  page->first_rank = requested_rank;
  // Rows past the page's room are left out. Readers take row n as rank first_rank + n, which is
  // how boards_page_last finds the end.
  for (u32 i = first; i < count && page->count < kBoardPageRows; ++i) {
    if (!boards_rank_kept(rows[i].rank)) continue;
    boards_copy_row(page->rows[page->count++], rows[i], details, i, b.current.rank);
  }
  // Keeps the list in rising order of first_rank, as boards_window needs; a page with an equal
  // first rank goes in front of the older one.
  BoardPage** link = &b.pages;
  while (*link != nullptr && (*link)->first_rank < page->first_rank) link = &(*link)->next;
  page->next = *link;
  *link = page;
}

namespace {

// Removes a queued request, keeping the order and the in-flight index.
void boards_request_remove(u32 at) {
  BoardQueue& q = g_boards.queue;
  for (u32 k = at; k + 1 < q.count; ++k) q.requests[k] = q.requests[k + 1];
  --q.count;
  if (q.in_flight == static_cast<i32>(at)) {
    q.in_flight = -1;
  } else if (q.in_flight > static_cast<i32>(at)) {
    --q.in_flight;
  }
}

// Goes back to the last entry the storefront confirmed. Without one the state is unknown, not
// absent, so the next query asks again.
void boards_upload_failed(Leaderboard& b) {
  if (b.confirmed.rank > 0) {
    b.current = b.confirmed;
    b.own_state = kBoardOwnKnown;
  } else {
    b.current = kBoardNoEntry;
    b.own_state = kBoardOwnNone;
  }
}

void boards_own_failed(Leaderboard& b) {
  // An upload begun meanwhile keeps its state, and its own answer settles the entry.
  if (b.own_state != kBoardOwnUploading) b.own_state = kBoardOwnAbsent;
}

// A finished request's result, by kind and view.
void boards_apply(const LeaderboardRequest& r, u8 state, const BoardResultSlot& slot) {
  const u32 index = r.board;
  if (index >= kBoardCount) return;
  Leaderboard& b = g_boards.boards[index];
  const bool done = state == kBoardSlotDone;
  // Having no entry is a valid answer and does not count as a failure.
  if (!done && state != kBoardSlotNoEntry) ++g_boards.counts.failed;
  switch (r.kind) {
    case kBoardRequestUpload:
      if (!done) {
        boards_upload_failed(b);
        return;
      }
      board_pages_drop(index);
      // The slot carries just rank and total, so the score is rebuilt from the request.
      b.current = BoardOwnEntry{boards_score(r.first, r.second), slot.upload.total, slot.upload.rank};
      b.confirmed = b.current;
      b.detail = r.third;
      b.own_state = kBoardOwnKnown;
      b.total = slot.upload.total;
      return;
    case kBoardRequestOwn:
      if (!done) {
        boards_own_failed(b);
        return;
      }
      if (slot.own.rank <= 0) {
        b.own_state = kBoardOwnAbsent;
        return;
      }
      b.current = BoardOwnEntry{slot.own.score, slot.own.total, slot.own.rank};
      b.confirmed = b.current;
      b.own_state = kBoardOwnKnown;
      if (slot.own.total != b.total) {
        board_pages_drop(index);
        b.total = slot.own.total;
      }
      return;
    default:
      // A failed range changes nothing; the next board_entries_get that misses the rows plans it
      // again.
      if (!done) return;
      board_apply_range(index, slot.range.view, r.first, slot.range.rows, slot.range.details, slot.range.count,
                        slot.range.total);
      return;
  }
}

// The operation in flight: re-armed while pending; a failure retried once.
void boards_complete() {
  BoardQueue& q = g_boards.queue;
  BoardResultSlot* slot = steam_board_slot(q.handle);
  bool lost = slot == nullptr || slot->state == kBoardSlotFree;
  if (!lost) {
    // Must be renewed each frame, or steam_board_tick_timers frees the slot before the answer is
    // read.
    slot->keep_alive = kBoardKeepAlive;
    if (slot->state == kBoardSlotPending) {
      q.waited += g_frame.frame_time;
      if (q.waited < kBoardLostAfter) return;
      lost = true;
    }
  }
  BoardResultSlot result = {};
  u8 state = kBoardSlotFailed;
  if (lost) {
    ++g_boards.counts.lost;
    // Takes the operation out of the ring, which otherwise would stay blocked behind a call that
    // gives no answer. The state remains failed, so a lost request is retried like any other
    // failure.
    steam_board_op_abandon(q.handle);
  } else {
    result = *slot;
    state = slot->state;
  }
  if (q.in_flight < 0 || q.in_flight >= static_cast<i32>(q.count)) {
    q.handle = 0;
    q.in_flight = -1;
    return;
  }
  // attempts is 1 after the first issue, so the first failure is retried and the second is
  // applied. in_flight stays set, which makes boards_next_request return the same request and
  // keeps it from being replaced.
  if (state == kBoardSlotFailed && q.attempts < 2) {
    // Forgotten; the request stays queued and goes again first.
    q.handle = 0;
    q.retry_delay = kBoardRetryDelay;
    ++g_boards.counts.retries;
    return;
  }
  // Copied and removed before it is applied, because removal shifts the array and
  // board_apply_range may change the queue itself.
  const LeaderboardRequest r = q.requests[q.in_flight];
  boards_request_remove(static_cast<u32>(q.in_flight));
  q.handle = 0;
  q.attempts = 0;
  q.retry_delay = 0.0f;
  boards_apply(r, state, result);
}

// A request waiting for its retry comes first, then the newest stamp, so what was asked for last
// is fetched first. Equal stamps go to the lower index.
i32 boards_next_request() {
  const BoardQueue& q = g_boards.queue;
  if (q.in_flight >= 0 && q.in_flight < static_cast<i32>(q.count)) return q.in_flight;
  i32 pick = -1;
  for (u32 i = 0; i < q.count; ++i) {
    if (pick < 0 || q.requests[i].stamp > q.requests[pick].stamp) pick = static_cast<i32>(i);
  }
  return pick;
}

void boards_issue() {
  BoardQueue& q = g_boards.queue;
  // While logged off the requests wait in the queue, and the retry delay does not run down.
  if (q.count == 0 || g_steam.logged_on == 0) return;
  // The delay holds back the whole queue, and the frame that uses it up still issues nothing.
  if (q.retry_delay > 0.0f) {
    q.retry_delay -= g_frame.frame_time;
    return;
  }
  // Each refused submit removes its request, so the loop ends with one issued or with the queue
  // empty.
  while (q.count > 0) {
    const i32 pick = boards_next_request();
    if (pick != q.in_flight) q.attempts = 0;
    const LeaderboardRequest& r = q.requests[pick];
    BoardOperation op{};
    u32 kind = kBoardOpOwn;
    if (r.kind == kBoardRequestRange) {
      kind = kBoardOpRange;
      const u8 view = r.third <= kBoardViewAround ? r.third : u8{kBoardViewGlobal};
      // All ranges share the ring's one pair of tables. That works because the rows are copied
      // into pages before the next request is issued.
      op.range = BoardOpRange{g_board_ring.rows, g_board_ring.details, r.first, r.board, kBoardViewCapacity[view], view};
    } else if (r.kind == kBoardRequestUpload) {
      kind = kBoardOpUpload;
      op.upload = BoardOpUpload{r.first, r.second, r.board, r.third};
    } else {
      op.own = BoardOpOwn{r.board};
    }
    const u32 handle = steam_board_op_submit(r.board, kind, op);
    if (handle == 0) {
      // Ring full or no free slot: uploads and own entries fail, ranges go.
      Leaderboard& b = g_boards.boards[r.board < kBoardCount ? r.board : 0];
      if (r.kind == kBoardRequestUpload) boards_upload_failed(b);
      if (r.kind == kBoardRequestOwn) boards_own_failed(b);
      ++g_boards.counts.failed;
      boards_request_remove(static_cast<u32>(pick));
      q.attempts = 0;
      continue;
    }
    q.handle = handle;
    q.in_flight = pick;
    q.waited = 0.0f;
    ++q.attempts;
    ++g_boards.counts.issued;
    return;
  }
}

}  // namespace

// Completing comes first, so a finished request makes room for the next in the same frame. The
// operation issued here reaches the storefront once steam_board_pump runs.
void board_frame() {
  plat::calllog_record("board_frame");
  if (g_boards.queue.handle != 0) boards_complete();
  if (g_boards.queue.handle == 0) boards_issue();
}

void board_line(char* out, u32 capacity) {
  const BoardQueue& q = g_boards.queue;
  const BoardCounts& c = g_boards.counts;
  const BoardRingCounts& rc = g_board_ring.counts;
  u32 uploads = 0;
  for (u32 i = 0; i < q.count; ++i) uploads += q.requests[i].kind == kBoardRequestUpload ? 1u : 0u;
  // The own ranks known: their count, then the first four as board:rank.
  u32 known = 0;
  char ranks[64] = "";
  u32 used = 0;
  for (u32 i = 0; i < kBoardCount; ++i) {
    const Leaderboard& b = g_boards.boards[i];
    if (b.own_state != kBoardOwnKnown || b.current.rank <= 0) continue;
    // snprintf returns the length it wanted, so used can pass the buffer's end; the test stops
    // further writes before sizeof(ranks) - used would wrap.
    if (known < 4 && used < sizeof(ranks)) {
      const int n = std::snprintf(ranks + used, sizeof(ranks) - used, "%s%u:%d", known == 0 ? "" : " ", i,
                                  b.current.rank);
      if (n > 0) used += static_cast<u32>(n);
    }
    ++known;
  }
  if (used > sizeof(ranks) - 1) used = sizeof(ranks) - 1;
  std::snprintf(out, capacity,
                "zorvane: boards: %u named, finds %u, uploads %u, downloads %u, failures %u, retries %u, lost %u, "
                "own ranks %u (%s), queued %u, waiting %u (uploads %u), refused %u, pages free %u of %u, evicted %u",
                kBoardCount, rc.finds, rc.uploads, rc.downloads, rc.failures, c.retries, c.lost, known, ranks,
                c.queued, q.count, uploads, c.refused, board_free_pages(), kBoardPages, c.evicted);
}
