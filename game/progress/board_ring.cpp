/*
 * Feeds queued leaderboard operations to the storefront one call at a time and parks the answer in
 * a result slot for its owner. A submit takes a slot, puts a find ahead when the board has no
 * handle yet, and returns a handle. The pump issues the head; the handler for its kind of result
 * fills the slot, pops the head and clears busy. All of it shares g_board_ring, and the head stays
 * in the ring while its call is in flight, because the handlers look there to learn what was
 * asked. Init comes before any submit; pump and timers then run once a frame.
 */
#include "game/progress/board_ring.h"

#include <cstring>

#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

// Kept apart from the ring: steam_board_ring_init_in leaves the table alone, so a found board
// needs no second find until steam_board_table_init clears it.
BoardHandle g_board_handles[kBoardCount] = {};
BoardRing g_board_ring = {};

namespace {

void ring_on_find(StoreCallResult* self, const void* payload, bool io_failure);
void ring_on_upload(StoreCallResult* self, const void* payload, bool io_failure);
void ring_on_download(StoreCallResult* self, const void* payload, bool io_failure);

StoreCallResult g_ring_find_result = {ring_on_find, kCallbackLeaderboardFindResult, 0, 0};
StoreCallResult g_ring_upload_result = {ring_on_upload, kCallbackLeaderboardScoreUploaded, 0, 0};
StoreCallResult g_ring_download_result = {ring_on_download, kCallbackLeaderboardScoresDownloaded, 0, 0};

BoardOperation& ring_head() { return g_board_ring.ops[g_board_ring.head]; }

void ring_pop() {
  BoardRing& r = g_board_ring;
  if (r.count == 0) return;
  r.head = (r.head + 1) & kBoardRingMask;
  --r.count;
}

// The slot waiting for this handle's result, else null: a result is never
// stored under a stale serial or into a slot that stopped waiting.
BoardResultSlot* ring_waiting_slot(u32 handle) {
  BoardResultSlot* slot = steam_board_slot(handle);
  return slot != nullptr && slot->state == kBoardSlotPending ? slot : nullptr;
}

// A handle whose slot was freed or given out again is ignored, so a late failure cannot mark
// another operation's slot.
void ring_fail(u32 handle) {
  if (BoardResultSlot* slot = ring_waiting_slot(handle)) slot->state = kBoardSlotFailed;
}

u16 ring_board(const BoardOperation& op) {
  switch (op.kind) {
    case kBoardOpUpload:
      return op.upload.board;
    case kBoardOpOwn:
      return op.own.board;
    case kBoardOpRange:
      return op.range.board;
    default:
      return static_cast<u16>(op.find.board);
  }
}

StoreCallResult* ring_result_object(u32 kind) {
  if (kind == kBoardOpFind) return &g_ring_find_result;
  if (kind == kBoardOpUpload) return &g_ring_upload_result;
  return &g_ring_download_result;
}

void ring_unbind(StoreCallResult* object) {
  if (object->registered != 0) SteamAPI_UnregisterCallResult(object, object->call);
}

// A finished call: the head operation leaves and the next may be issued.
void ring_call_done() {
  ring_pop();
  g_board_ring.busy = 0;
}

// A failed find leaves, and the operation that needed the board fails.
void ring_find_failed() {
  ++g_board_ring.counts.failures;
  ring_pop();
  if (g_board_ring.count > 0 && ring_head().kind != kBoardOpFind) {
    ring_fail(ring_head().result_handle);
    ring_pop();
  }
  g_board_ring.busy = 0;
}

// The head operation is the call in flight when the result is its kind's.
bool ring_head_is(u32 kind) {
  // Turns away an answer that no longer matches the ring, such as one arriving after busy was
  // cleared. Own entries come back as downloads too, so a range result also accepts an own head.
  return g_board_ring.busy != 0 && g_board_ring.count > 0 &&
         (ring_head().kind == kind || (kind == kBoardOpRange && ring_head().kind == kBoardOpOwn));
}

void ring_on_find(StoreCallResult*, const void* payload, bool io_failure) {
  if (!ring_head_is(kBoardOpFind)) return;
  const auto* r = static_cast<const LeaderboardFindResult*>(payload);
  const u32 board = ring_head().find.board;
  // io_failure is tested first, so the payload is not read when the call itself broke down.
  if (io_failure || r->found == 0 || board >= kBoardCount) {
    ring_find_failed();
    return;
  }
  g_board_handles[board] = BoardHandle{r->board, 1};
  ring_call_done();
}

void ring_on_upload(StoreCallResult*, const void* payload, bool io_failure) {
  if (!ring_head_is(kBoardOpUpload)) return;
  const auto* r = static_cast<const LeaderboardScoreUploaded*>(payload);
  // With no waiting slot the answer is dropped, but the operation must still be popped below or
  // the ring would stay busy.
  if (BoardResultSlot* slot = ring_waiting_slot(ring_head().result_handle)) {
    if (io_failure || r->success == 0) {
      slot->state = kBoardSlotFailed;
      ++g_board_ring.counts.failures;
    } else {
      slot->upload = BoardResultUpload{r->rank_new, g_steam_interfaces.user_stats->GetLeaderboardEntryCount(r->board)};
      slot->state = kBoardSlotDone;
    }
  }
  ring_call_done();
}

void ring_on_download(StoreCallResult*, const void* payload, bool io_failure) {
  if (!ring_head_is(kBoardOpRange)) return;
  const auto* r = static_cast<const LeaderboardScoresDownloaded*>(payload);
  const BoardOperation& op = ring_head();
  BoardResultSlot* slot = ring_waiting_slot(op.result_handle);
  ISteamUserStats* stats = g_steam_interfaces.user_stats;
  if (slot != nullptr && io_failure) {
    slot->state = kBoardSlotFailed;
    ++g_board_ring.counts.failures;
  } else if (slot != nullptr && op.kind == kBoardOpOwn) {
    LeaderboardEntry e{};
    i32 detail = 0;
    // The request for 0..0 around the player asks for the player's own row alone, so an empty
    // answer means no entry and is not counted as a failure.
    if (r->count <= 0 || !stats->GetDownloadedLeaderboardEntry(r->entries, 0, &e, &detail, 1)) {
      slot->state = kBoardSlotNoEntry;
    } else {
      slot->own = BoardResultOwn{e.score, e.global_rank, stats->GetLeaderboardEntryCount(r->board)};
      slot->state = kBoardSlotDone;
    }
  } else if (slot != nullptr) {
    BoardRing& ring = g_board_ring;
    // Outside data: never more rows than the table holds.
    BoardDownloadRow* rows = op.range.rows;
    u32* details = op.range.details;
    u32 capacity = op.range.capacity;
    const u32 asked = r->count > 0 ? static_cast<u32>(r->count) : 0u;
    // An answer longer than the operation's own table goes to the friends tables when they exist:
    // 250 rows against a capacity of 101, with 300 friends, fit whole into 301 rows.
    if (asked > capacity && ring.friend_rows != nullptr) {
      rows = ring.friend_rows;
      details = ring.friend_details;
      capacity = static_cast<u32>(ring.friend_count) + 1;
    }
    if (rows == ring.rows && capacity > kBoardPageRows) capacity = kBoardPageRows;
    const u32 count = asked < capacity ? asked : capacity;
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
      LeaderboardEntry e{};
      i32 detail = 0;
      // An unreadable entry is skipped and the next one takes its place, so kept, not count, says
      // how many rows are valid.
      if (!stats->GetDownloadedLeaderboardEntry(r->entries, static_cast<int>(i), &e, &detail, 1)) continue;
      rows[kept] = BoardDownloadRow{e.score, e.global_rank, e.user};
      details[kept] = static_cast<u32>(detail);
      ++kept;
    }
    // The slot points at shared tables and holds no rows itself, so the owner must copy them
    // before another range result is written there.
    slot->range = BoardResultRange{rows, details, kept, stats->GetLeaderboardEntryCount(r->board), op.range.view};
    slot->state = kBoardSlotDone;
  }
  ring_call_done();
}

// Issues the head operation; false when it cannot be issued (handled).
bool ring_issue(const BoardOperation& op) {
  BoardRing& ring = g_board_ring;
  ISteamUserStats* stats = g_steam_interfaces.user_stats;
  const u32 board = ring_board(op);
  SteamAPICall call = 0;
  if (stats != nullptr && board < kBoardCount) {
    const u64 handle = g_board_handles[board].handle;
    switch (op.kind) {
      case kBoardOpFind: {
        const BoardDescriptor& d = g_board_descriptors[board];
        call = stats->FindOrCreateLeaderboard(
            d.name, d.ascending != 0 ? kLeaderboardSortAscending : kLeaderboardSortDescending, d.display_type);
        ++ring.counts.finds;
        break;
      }
      case kBoardOpUpload: {
        const i32 detail = static_cast<i32>(op.upload.detail);
        call = stats->UploadLeaderboardScore(handle, kLeaderboardUploadKeepBest, op.upload.score, &detail, 1);
        ++ring.counts.uploads;
        break;
      }
      case kBoardOpOwn:
        call = stats->DownloadLeaderboardEntries(handle, kLeaderboardRequestAroundUser, 0, 0);
        ++ring.counts.downloads;
        break;
      default: {
        const i32 capacity = op.range.capacity;
        const u8 view = op.range.view;
        // Around the player the range is relative: capacity 101 gives start -50 and end 101 - 50 -
        // 1 = 50. A global request counts ranks: start 201 with capacity 100 ends at 300.
        const i32 start = view == kBoardViewAround ? -(capacity / 2) : op.range.start;
        const int request = view == kBoardViewAround    ? kLeaderboardRequestAroundUser
                            : view == kBoardViewFriends ? kLeaderboardRequestFriends
                                                        : kLeaderboardRequestGlobal;
        call = stats->DownloadLeaderboardEntries(handle, request, start, capacity + start - 1);
        ++ring.counts.downloads;
        break;
      }
    }
  }
  // A call of 0 means none was started, also when the interface is null or the board out of range.
  // No result will follow, so the operation is failed and popped here.
  if (call == 0) {
    ++ring.counts.refused;
    if (op.kind == kBoardOpFind) {
      ring_find_failed();
    } else {
      ring_fail(op.result_handle);
      ring_pop();
    }
    return false;
  }
  // A result object is bound to one call at a time.
  StoreCallResult* object = ring_result_object(op.kind);
  ring_unbind(object);
  SteamAPI_RegisterCallResult(object, call);
  ring.busy = 1;
  return true;
}

}  // namespace

void steam_board_table_init() {
  for (BoardHandle& h : g_board_handles) h = BoardHandle{0, 0};
}

// Releases first, so that no answer to an earlier call reaches the emptied ring. The serials start
// again from 0, so handles from before must be thrown away: a new one can have the same value.
bool steam_board_ring_init_in(MemoryArena* arena) {
  plat::calllog_record("steam_board_ring_init");
  BoardRing& r = g_board_ring;
  steam_board_ring_release();
  r.head = 0;
  r.count = 0;
  r.busy = 0;
  for (BoardResultSlot& s : r.slots) s = BoardResultSlot{};
  r.counts = BoardRingCounts{};
  ISteamFriends* friends = g_steam_interfaces.friends;
  const i32 count = friends != nullptr ? friends->GetFriendCount(kFriendFlagAll) : 0;
  r.friend_count = count < 0 ? kBoardFriendsFallback : count;
  const size_t rows = static_cast<size_t>(r.friend_count) + 1;
  r.friend_rows = static_cast<BoardDownloadRow*>(mem_up_try(arena, sizeof(BoardDownloadRow) * rows, 8));
  r.friend_details = static_cast<u32*>(mem_up_try(arena, sizeof(u32) * rows, 4));
  if (r.friend_rows == nullptr || r.friend_details == nullptr) {
    r.friend_rows = nullptr;
    r.friend_details = nullptr;
    return false;
  }
  return true;
}

void steam_board_ring_init() { steam_board_ring_init_in(&g_arena); }

// True means found or queued, not yet usable. The same board can be queued twice; the pump
// discards the second find once the first has succeeded. A find keeps result_handle 0, so no slot
// waits for it.
bool steam_board_ensure_found(u32 board) {
  if (board >= kBoardCount) return false;
  if (g_board_handles[board].found != 0) return true;
  BoardRing& r = g_board_ring;
  if (r.count >= kBoardRing) return false;
  BoardOperation& op = r.ops[(r.head + r.count) & kBoardRingMask];
  op = BoardOperation{};
  op.kind = kBoardOpFind;
  op.find.board = board;
  ++r.count;
  return true;
}

// A board not yet found needs two free entries. With 7 of 8 taken, its find fills the last one and
// the submit returns 0; the find stays queued and the slot stays free.
u32 steam_board_op_submit(u32 board, u32 kind, const BoardOperation& payload) {
  if (!steam_board_ensure_found(board)) return 0;
  BoardRing& r = g_board_ring;
  u32 index = kBoardSlots;
  for (u32 i = 0; i < kBoardSlots && index == kBoardSlots; ++i) {
    if (r.slots[i].state == kBoardSlotFree) index = i;
  }
  if (index == kBoardSlots) return 0;
  BoardResultSlot& slot = r.slots[index];
  // Moving the serial on makes older handles of this slot stale. Serial 3 in slot 2 gives the
  // handle 0x30002.
  if (++slot.serial == 0) slot.serial = 1;  // handle 0 means none
  if (r.count >= kBoardRing) return 0;
  const u32 handle = (static_cast<u32>(slot.serial) << 16) | index;
  BoardOperation& op = r.ops[(r.head + r.count) & kBoardRingMask];
  op = payload;
  op.kind = kind;
  op.result_handle = handle;
  ++r.count;
  slot.state = kBoardSlotPending;
  // Lasts through two ticks; the third frees the slot unless the owner has set this again.
  slot.keep_alive = kBoardKeepAlive;
  slot.kind = static_cast<u8>(kind);
  return handle;
}

// Each pass pops something or sets busy, so the loop ends. Refused and outdated operations are
// cleared in one call, until an operation is in flight or the ring is empty.
void steam_board_pump() {
  BoardRing& r = g_board_ring;
  while (r.busy == 0 && r.count > 0) {
    const BoardOperation op = ring_head();
    if (op.kind == kBoardOpFind && op.find.board < kBoardCount && g_board_handles[op.find.board].found != 0) {
      ring_pop();
      continue;
    }
    if (op.kind != kBoardOpFind && (ring_board(op) >= kBoardCount || g_board_handles[ring_board(op)].found == 0)) {
      // Its find failed before it: the board has no handle.
      ring_fail(op.result_handle);
      ring_pop();
      continue;
    }
    ring_issue(op);
  }
}

// Frees a slot whatever its state, even a pending one. Its operation stays in the ring, and the
// answer is dropped later for want of a waiting slot.
void steam_board_tick_timers() {
  for (BoardResultSlot& s : g_board_ring.slots) {
    if (s.state == kBoardSlotFree) continue;
    if (s.keep_alive == 0) {
      s.state = kBoardSlotFree;
    } else {
      --s.keep_alive;
    }
  }
}

// A freed slot is still returned until a submit gives it a new serial, so callers have to test
// state as well.
BoardResultSlot* steam_board_slot(u32 handle) {
  const u32 index = handle & 0xFFFFu;
  if (handle == 0 || index >= kBoardSlots) return nullptr;
  BoardResultSlot& slot = g_board_ring.slots[index];
  return slot.serial == (handle >> 16) ? &slot : nullptr;
}

void steam_board_op_abandon(u32 handle) {
  BoardRing& r = g_board_ring;
  for (u32 i = 0; i < r.count; ++i) {
    const u32 at = (r.head + i) & kBoardRingMask;
    if (r.ops[at].result_handle != handle || r.ops[at].kind == kBoardOpFind) continue;
    // A find in flight before it waits for the same lost answer.
    const bool behind_find = i > 0 && r.busy != 0 && ring_head().kind == kBoardOpFind;
    // Unbinding keeps a late answer from being taken for that of the operation that becomes the
    // head next.
    if (i == 0 && r.busy != 0) {
      ring_unbind(ring_result_object(r.ops[at].kind));
      r.busy = 0;
    }
    // Closes the gap in ring order: with head 6, count 4 and i 1, entry 0 moves to 7 and entry 1
    // to 0.
    for (u32 k = i; k + 1 < r.count; ++k) {
      r.ops[(r.head + k) & kBoardRingMask] = r.ops[(r.head + k + 1) & kBoardRingMask];
    }
    --r.count;
    if (behind_find) {
      ring_unbind(&g_ring_find_result);
      ring_pop();
      r.busy = 0;
    }
    break;
  }
  if (BoardResultSlot* slot = steam_board_slot(handle)) slot->state = kBoardSlotFree;
}

// Queued operations stay in the ring; with busy cleared, a later pump issues the head again.
void steam_board_ring_release() {
  for (StoreCallResult* object : {&g_ring_find_result, &g_ring_upload_result, &g_ring_download_result}) {
    ring_unbind(object);
  }
  g_board_ring.busy = 0;
}
