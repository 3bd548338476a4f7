#pragma once
// The leaderboards' board layer: 186 storefront boards, the player's own
// entry per board, a page cache of downloaded rows shared by every board,
// and a queue of at most six requests that the storefront layer issues one
// at a time.
//
// A board is addressed by (category, board number): categories 0 overall,
// 1 shooter (keyboard or pad), 2 rhythm (guitar), 3 in queries the own
// entry and friends, kept with category 0; board numbers 0-59 are the
// songs' (level x 6 + difficulty), 60 the campaign, 61 the challenges.
// Song boards rank lower scores first, 60 and 61 higher totals first.
// Everything is carved at start-up: no call here reaches the heap.
#include "engine/core/arena.h"
#include "engine/core/types.h"

constexpr u32 kBoardCount = 186;
constexpr u32 kBoardSongBoards = 60;
constexpr u32 kBoardCampaign = 60;
constexpr u32 kBoardChallenge = 61;
constexpr u32 kBoardCategories = 3;
constexpr u32 kBoardCategoryFriends = 3;
constexpr u32 kBoardSongTitles = 10;

// 0-185: c x 60 + b for b < 60, else c + 3b (180-182 campaign, 183-185
// challenge); category 3 counts as 0.
u32 board_index(u32 category, u32 board);
// True when lower scores are better (the song boards).
bool board_lower_is_better(u32 index);
// True when `a` beats `b` on the board.
bool board_score_better(u32 index, i64 a, i64 b);

// ---- Names --------------------------------------------------------------------------------

constexpr u32 kBoardNameBytes = 128;
struct BoardDescriptor {
  char name[kBoardNameBytes];  // cut at 127 characters
  u8 ascending;                // 1: the storefront sorts ascending
  u8 display_type;             // 1 numeric
};
static_assert(sizeof(BoardDescriptor) == 130);

// The songs' titles in the boards' names: fixed English text, so that a
// board's name (its key on the storefront) never follows the language.
extern const char* const kBoardSongTitleNames[kBoardSongTitles];
extern BoardDescriptor g_board_descriptors[kBoardCount];
void board_names_build();
// The same with other titles (ten).
void board_names_build_from(const char* const* titles);

// ---- Ranks as text ----------------------------------------------------------------------------

constexpr u32 kBoardOrdinalBytes = 15;
constexpr u32 kBoardRankTextBytes = 256;
// "1st", "2nd", "3rd", "4th", ... with 11-13 "th" (English rule), into
// 15 bytes; the length.
u32 board_ordinal(u32 rank, char* out);
// The localized "placed" row's text (a row number gives its text); set by
// the game, null leaves the ordinal alone.
using BoardRowText = const char* (*)(u32 row);
extern BoardRowText g_board_row_text;
// The rank as an ordinal inside the "placed" row, into 256 bytes.
void board_rank_text(u32 rank, char* out);

// ---- Records ------------------------------------------------------------------------------

constexpr u32 kBoardPageRows = 101;
constexpr u32 kBoardPages = 10;
constexpr u32 kBoardPersonaBytes = 17;

struct BoardRow {
  i32 score;
  u64 user_id;
  char name[kBoardPersonaBytes];  // the panel fills it
  u8 detail;
  u8 own;  // the row's rank is the own entry's
};
// 40 bytes: the user id keeps its 8-byte alignment.
static_assert(sizeof(BoardRow) == 40);

struct BoardPage {
  BoardPage* next;
  u32 stamp;  // frame counter of the last use
  i32 first_rank;
  u16 count;
  BoardRow rows[kBoardPageRows];
};
// The native pointer and the rows' 8-byte alignment set the size.
static_assert(sizeof(BoardPage) == 24 + kBoardPageRows * 40);

struct BoardOwnEntry {
  i64 score;  // -1 none
  i32 total;
  i32 rank;   // 0 none
};

enum BoardOwnState : i32 { kBoardOwnNone = 0, kBoardOwnKnown = 1, kBoardOwnUploading = 2, kBoardOwnAbsent = 3 };

struct Leaderboard {
  BoardPage* pages;  // global rows, sorted by first rank
  BoardOwnEntry current;
  BoardOwnEntry confirmed;  // as the storefront last confirmed it
  u8 detail;
  i32 own_state;
  i32 total;  // entries as last downloaded, -1 none yet
  i32 board;
  BoardPage* friends;
  i32 friends_position;  // the player's row number among the friends, 0 none
  i32 friends_count;     // -1 none yet
  u64 last_download;     // performance counter
};
static_assert(sizeof(Leaderboard) == 80);

// ---- Requests --------------------------------------------------------------------------------

enum BoardRequestKind : u8 { kBoardRequestRange = 0, kBoardRequestUpload = 1, kBoardRequestOwn = 2 };
enum BoardView : u8 { kBoardViewGlobal = 0, kBoardViewFriends = 1, kBoardViewAround = 2 };
constexpr u32 kBoardQueue = 6;
constexpr u32 kBoardStampUpload = 0xFFFFFFFFu;
// A queued range covers its start and the 99 ranks after it.
constexpr i32 kBoardRangeSpan = 100;
// The highest rank the cache keeps: a page, a window and the ranges
// planned about it (a page's rows, a range before and after) stay within
// the i32 rank field. A row or a page of a higher rank from the storefront
// is refused like a row without a rank.
constexpr i32 kBoardRankMost = 0x7FFFFFFF - 4 * kBoardRangeSpan;

struct LeaderboardRequest {
  i32 first;   // range: start rank (>= 1); upload: score low word
  i32 second;  // range: the rank asked before clamping; upload: high word
  u8 third;    // range: view; upload: detail
  u32 stamp;   // frame counter when queued or last wanted; uploads all ones
  u8 board;    // board index
  u8 kind;
};
static_assert(sizeof(LeaderboardRequest) == 20);

struct BoardQueue {
  LeaderboardRequest requests[kBoardQueue];
  u32 count;
  u32 handle;     // the operation in flight, 0 none
  i32 in_flight;  // its request, -1 none
  u32 attempts;
  f32 retry_delay;  // seconds
  f32 waited;       // seconds since the operation in flight was issued
};
// An operation with no result this long after its issue counts as an I/O
// failure (the storefront lost it), as does a handle whose slot stopped
// waiting for it.
constexpr f32 kBoardLostAfter = 30.0f;
constexpr f32 kBoardRetryDelay = 0.5f;

struct BoardCounts {
  u32 queued;
  u32 refused;  // uploads refused by a queue full of uploads
  u32 evicted;  // pages taken from another use
  u32 issued;   // operations issued, retries included
  u32 retries;  // failed operations issued again
  u32 lost;     // operations whose result never came or whose slot went
  u32 failed;   // requests finished as failures
};

struct BoardState {
  Leaderboard boards[kBoardCount];
  BoardPage* pages;  // the 10 pages, carved at start-up
  BoardPage* free_pages;
  BoardQueue queue;
  BoardCounts counts;
};
extern BoardState g_boards;

// ---- Interfaces ------------------------------------------------------------------------------

// Game start: names, handle table, pages from the arena's upward cursor,
// records and an empty queue. False when the arena cannot hold the pages.
bool board_init_in(MemoryArena* arena);
// The same over the engine's arena.
void board_init();
// Every record back to none, the queue empty and every page free.
void board_records_reset();

// The queue's rules: a request equal to a queued one raises its stamp; a
// better upload overwrites a queued upload of the board that is not in
// flight; else appended; with six, the oldest request not in flight gives
// way, downloads before uploads, and an upload is never displaced. False
// when refused.
bool board_request_queue(const LeaderboardRequest& request);

// An upload when the score beats the own entry: 1 queued, 0 not; -1 when
// force only forgot an own entry that the score does not beat.
i32 board_submit(u32 category, u32 board, i32 low, i32 high, u8 detail, bool force);
// The campaign (0) or challenge (1) totals {overall, shooter, rhythm}: the
// overall to category 0, then the shooter total (style 1) or the rhythm
// total to its category.
void board_submit_totals(u32 which, const i64* totals, u32 style);

enum BoardQueryResult : i32 { kBoardPending = 1, kBoardReady = 3, kBoardUnavailable = 4 };
// The own rank (categories 0-2) or the position among the friends (3).
i32 board_query(u32 category, u32 board, i32* out, bool around);

struct BoardWindow {
  BoardPage* first;
  BoardPage* second;  // null when one page holds the window
  i32 first_rank;     // first and last ranks available, 0 none
  i32 last_rank;
  i32 total;
};
// No age limit for board_entries_get.
constexpr f32 kBoardAnyAge = 0.0f;
// The cached rows for ranks from..to, queuing downloads for what is
// missing; pages older than max_age seconds (when above 0) are dropped.
void board_entries_get(u32 board, BoardWindow* out, u32 category, i32 from, i32 to, f32 max_age);
void board_request_friends(u32 board);
// Categories 0-2: non-zero while rows are cached; 3: the own total.
u64 board_status_word(u32 board, u32 category);

// A range download's rows as the storefront gives them.
struct BoardDownloadRow {
  i32 score;
  i32 rank;
  u64 user_id;
};
static_assert(sizeof(BoardDownloadRow) == 16);
// Folds a finished range download into the board (global, friends or
// around the player): rows with a rank <= 0 are dropped, details above 255
// kept as 255.
void board_apply_range(u32 index, u8 view, i32 requested_rank, const BoardDownloadRow* rows, const u32* details,
                       u32 count, i32 total);
// The board's global pages back to the free list.
void board_pages_drop(u32 index);
u32 board_free_pages();

// Once a frame from the game's update hook: completes the operation in
// flight (re-arming its slot; one retry 0.5 s after a failure), then, when
// logged on and none is in flight, issues the queued request with the
// largest stamp.
void board_frame();
// The exit line.
void board_line(char* out, u32 capacity);
