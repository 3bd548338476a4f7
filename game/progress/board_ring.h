#pragma once
// The leaderboards' storefront layer: the board handle table, a ring of 8
// operations that the pump turns into storefront calls one at a time, and
// 4 result slots where the call results wait for the board layer
// (boards.h). A slot's handle is (serial << 16) | slot; a result lands only
// while its slot still holds that serial and waits for it.
#include "engine/core/arena.h"
#include "engine/core/types.h"
#include "game/progress/boards.h"
#include "platform/store/store.h"

struct BoardHandle {
  u64 handle;  // the storefront's board handle
  u8 found;
};
extern BoardHandle g_board_handles[kBoardCount];
// Every board not found.
void steam_board_table_init();

enum BoardOpKind : u32 { kBoardOpUpload = 0, kBoardOpOwn = 1, kBoardOpRange = 2, kBoardOpFind = 3 };

struct BoardOpUpload {
  i32 score;  // low word
  i32 high;
  u16 board;
  u32 detail;
};
struct BoardOpOwn {
  u16 board;
};
struct BoardOpRange {
  BoardDownloadRow* rows;
  u32* details;
  i32 start;
  u16 board;
  u8 capacity;
  u8 view;
};
struct BoardOpFind {
  u32 board;
};
struct BoardOperation {
  u32 result_handle;
  u32 kind;
  union {
    BoardOpUpload upload;
    BoardOpOwn own;
    BoardOpRange range;
    BoardOpFind find;
  };
};
// The range payload's two native pointers set the size.
static_assert(sizeof(BoardOpUpload) == 16 && sizeof(BoardOpRange) == 24);
static_assert(sizeof(BoardOperation) == 32);

enum BoardSlotState : u8 {
  kBoardSlotFree = 0,
  kBoardSlotPending = 1,
  kBoardSlotDone = 2,
  kBoardSlotFailed = 3,
  kBoardSlotNoEntry = 5
};

struct BoardResultUpload {
  i32 rank;   // the new global rank
  i32 total;  // entries on the board
};
struct BoardResultOwn {
  i64 score;
  i32 rank;
  i32 total;
};
struct BoardResultRange {
  BoardDownloadRow* rows;
  u32* details;
  u32 count;
  i32 total;
  u8 view;
};
struct BoardResultSlot {
  union {
    BoardResultUpload upload;
    BoardResultOwn own;
    BoardResultRange range;
  };
  u16 serial;
  u16 keep_alive;
  u8 state;
  u8 kind;
};
static_assert(sizeof(BoardResultRange) == 32);
static_assert(sizeof(BoardResultSlot) == 40);

constexpr u32 kBoardRing = 8;
constexpr u32 kBoardRingMask = 7;
constexpr u32 kBoardSlots = 4;
constexpr u16 kBoardKeepAlive = 2;
// Rows per view: global, friends, around the player.
constexpr u8 kBoardViewCapacity[3] = {100, 101, 101};
// The friend count when the storefront reports a negative one.
constexpr i32 kBoardFriendsFallback = 300;

struct BoardRingCounts {
  u32 finds;
  u32 uploads;
  u32 downloads;
  u32 failures;  // calls answered failed, no entry aside
  u32 refused;   // a call the storefront refused at once
};

struct BoardRing {
  BoardOperation ops[kBoardRing];
  u32 head;
  u32 count;
  u8 busy;  // a storefront call in flight
  BoardResultSlot slots[kBoardSlots];
  i32 friend_count;  // read once at start-up
  BoardDownloadRow* friend_rows;  // friend_count + 1 rows
  u32* friend_details;
  BoardDownloadRow rows[kBoardPageRows];
  u32 details[kBoardPageRows];
  BoardRingCounts counts;
};
extern BoardRing g_board_ring;

// Start-up's systems layer: the ring and slots empty, the friend count and
// the friends tables from the arena (false when it cannot hold them).
bool steam_board_ring_init_in(MemoryArena* arena);
void steam_board_ring_init();
// Queues a find first when the board is not found; a slot and an operation:
// the result handle, 0 when the ring is full or no slot is free.
u32 steam_board_op_submit(u32 board, u32 kind, const BoardOperation& payload);
// Queues a find for the board unless it is found; false when the ring is
// full.
bool steam_board_ensure_found(u32 board);
// Once a frame: the head operation becomes a storefront call when none is
// in flight.
void steam_board_pump();
// Once a frame: slots not re-armed are freed.
void steam_board_tick_timers();
// The slot of a handle while it still holds the handle's serial, else null.
BoardResultSlot* steam_board_slot(u32 handle);
// The operation of a handle leaves the ring (its call, when in flight, is
// forgotten) and its slot is freed: for a result that will not come.
void steam_board_op_abandon(u32 handle);
// Call results are unregistered (teardown, tests).
void steam_board_ring_release();
