/*
 * Streams level and ship groups from the archive into fixed arena slots and links them into the
 * running game. A read sizes the group by its mask, checks it against the slot, lays it out and
 * starts the engine's stream; once that is done, take_engine_read frees the channel and link_slot
 * applies the data. A staging slot takes the next group while the current one stays linked, and
 * its runs are then moved into the resident slot, where linking happens. Level and ship control
 * share the one channel and the counters, so a read starts only on a resting channel. Both init
 * functions must run before their controls can do any work.
 */
#include "game/play/group_control.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/level.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "game/play/ship_catalogue.h"
#include "game/play/type_handlers.h"
#include "game/ship/ship_model.h"
#include "game/progress/play_progress.h"
#include "platform/common/calllog.h"

// The init functions copy these into the slots and size the link scratch from them, so a changed
// capacity must be in place before they run.
GroupCapacity g_level_slot_capacity = kLevelSlotCapacity;
GroupCapacity g_ship_slot_capacity = kShipSlotCapacity;
// Zeroed state 0 means not set up, and game_level_group_update returns at once on it. The zero in
// current would name group 0, so the init sets the group fields to kNoGroup.
LevelGroupControl g_level_groups = {};
ShipGroupControl g_ship_groups = {};
GroupControlCounts g_group_counts = {};

namespace {

constexpr u32 kLevelMaskShift = 1;
constexpr u32 kShipMaskShift = 11;

AssetStreamState& engine() { return g_asset_stream; }

// The engine's state as the controls read it.
u8 engine_state() { return engine().stop_request != 0 ? kStreamStopPending : engine().state; }

// Group 0 gives 0x2 and group 9 gives 0x400. Callers check the range first.
u32 level_mask(i8 group) { return 1u << (static_cast<u32>(group) + kLevelMaskShift); }
// Model 0 gives 0x800, just above the level bits. Model -1 would wrap to bit 10, which belongs to
// level group 9, so ship_read tests the range before it asks for a mask.
u32 ship_mask(i8 model) { return 1u << (static_cast<u32>(model) + kShipMaskShift); }

// Clears the whole slot, pointers included, so it must come before game_group_slot_alloc and never
// on a slot whose memory is still needed.
void slot_capacity(GroupSlot* slot, const GroupCapacity& c) {
  *slot = GroupSlot{};
  slot->cap_align = c.align;
  slot->cap_size = c.size;
  slot->cap_sections = c.sections;
  slot->cap_entries = c.entries;
}

// Piece layouts a slot holds: its entries and one closing layout per run.
u64 layout_room(const GroupSlot& slot) { return u64{slot.cap_entries} + slot.cap_sections; }

// The group's sizes under a mask.
GroupTotals sizes(u32 mask) {
  GroupTotals t{};
  asset_group_sizes(engine().groups, engine().group_count, &t, mask);
  return t;
}

bool fits(const GroupTotals& t, const GroupSlot& slot) {
  // All four limits must hold, since the layout writes section and entry records as well as data.
  // A slot alignment of 0 counts as 1.
  return t.memory_bytes <= slot.cap_size && t.align <= (slot.cap_align < 1 ? 1 : slot.cap_align) &&
         t.runs <= slot.cap_sections && t.pieces <= slot.cap_entries;
}

void print_refused(const char* kind, i32 id, const GroupTotals& t, const GroupSlot& slot, const char* why) {
  std::fprintf(stderr,
               "zorvane: game: %s %d refused (%s): %llu bytes, alignment %u, %u runs, %u pieces; the slot holds %u "
               "bytes, alignment %u, %u runs, %u pieces\n",
               kind, id, why, static_cast<unsigned long long>(t.memory_bytes), t.align, t.runs, t.pieces,
               slot.cap_size, slot.cap_align, slot.cap_sections, slot.cap_entries);
}

// Lays the group out into the slot and begins the read of its runs.
bool begin_read(GroupSlot* slot, u32 mask) {
  GroupTotals t{};
  // Placement is by arena offset, not pointer. A slot without data has capacity 0, so fits lets
  // only groups of zero bytes get here with offset 0.
  const u32 at = slot->data != nullptr ? arena_offset_of(slot->data) : 0;
  asset_group_layout(engine().group_count, engine().groups, &t, GroupPlacement{at, slot->sections, slot->entries},
                     mask);
  slot->used_align = t.align;
  // The narrowing loses nothing, because fits has already held memory_bytes to the 32-bit
  // cap_size.
  slot->used_size = static_cast<u32>(t.memory_bytes);
  slot->used_sections = t.runs;
  slot->used_entries = t.pieces;
  return g_wad.path != nullptr && asset_stream_begin(g_wad.path, slot->sections, t.runs);
}

// The engine's completed or stopped read taken: state 0, its bytes counted.
void take_engine_read() {
  // The bytes are counted before the channel is released. Without the return to idle no preload or
  // ship read could start, and clear_channel would go on seeing a busy channel.
  g_group_counts.bytes += engine().bytes_read;
  engine().state = kStreamIdle;
}

bool slot_failed(const GroupSlot& slot) {
  // Only the used sections belong to the group now in the slot; records beyond them are spare
  // capacity.
  for (u32 i = 0; i < slot.used_sections; ++i) {
    if (slot.sections[i].failed != 0) return true;
  }
  return false;
}

// Builds the slot's apply tables into the scratch, applies them and runs
// the instantiate pass. False, with nothing applied, when the tables do
// not fit the scratch.
bool link_slot(ApplyTables* link, u8* linked, u8* scratch, u32 scratch_size, const GroupSlot& slot) {
  // The tables stay in the scratch for as long as the group is linked, since unlink needs them for
  // the release. Call unlink before linking another group with the same scratch.
  if (asset_group_apply_build_in(link, scratch, scratch_size, slot.sections, slot.used_sections) == 0) return false;
  asset_group_apply(*link);
  asset_link_instantiate_types(1);
  *linked = 1;
  return true;
}

void unlink(ApplyTables* link, u8* linked) {
  // The flag makes a second call harmless to the tables: a control that never linked, or whose
  // link failed, has nothing to release.
  if (*linked == 0) return;
  asset_group_release(*link);
  asset_link_uninstantiate_pass();
  *link = ApplyTables{};
  *linked = 0;
}

// ---- Level control --------------------------------------------------------------------------

void restore_staging() {
  LevelGroupControl& c = g_level_groups;
  // A null mark means no staging slot is held, so callers may run this on every path, also after a
  // read into the resident slot.
  if (c.saved_down == nullptr) return;
  mem_scratch_restore(&g_arena, c.saved_down);
  c.saved_down = nullptr;
  c.staging.data = nullptr;
  c.staging.sections = nullptr;
  c.staging.entries = nullptr;
}

// The staging slot below the downward cursor: data, then the section and
// entry records under it; the cursor is saved first.
bool carve_staging() {
  LevelGroupControl& c = g_level_groups;
  GroupSlot& s = c.staging;
  const GroupSlot& r = c.resident;
  s = GroupSlot{};
  s.cap_align = r.cap_align;
  s.cap_size = r.cap_size;
  s.cap_sections = r.cap_sections;
  s.cap_entries = r.cap_entries;
  // Marked before the first piece is carved, so that one restore gives back whatever part of the
  // slot was obtained when a later piece does not fit.
  c.saved_down = mem_scratch_mark(&g_arena);
  if (s.cap_size != 0) {
    s.data = static_cast<u8*>(mem_scratch_try(&g_arena, s.cap_size, s.cap_align < 4 ? 4 : s.cap_align));
  }
  // The count is widened to 64 bits before the multiplication, so a large capacity cannot wrap to
  // a small request.
  s.sections = static_cast<StreamRecord*>(
      mem_scratch_try(&g_arena, sizeof(StreamRecord) * (u64{s.cap_sections} + 1), alignof(StreamRecord)));
  // With the default level capacity this asks for 1344 + 96 + 1 = 1441 layouts.
  s.entries = static_cast<PieceLayout*>(mem_scratch_try(&g_arena, sizeof(PieceLayout) * (layout_room(s) + 1), 4));
  // A null data pointer is a failure only when data was asked for; a capacity of 0 leaves it null
  // on purpose.
  if ((s.cap_size != 0 && s.data == nullptr) || s.sections == nullptr || s.entries == nullptr) {
    restore_staging();
    return false;
  }
  return true;
}

// Stops whatever the engine's channel reads for the other control or for
// a preload no longer wanted, and waits until it rests. False while the
// link's own read is in flight: that one is the engine's.
bool clear_channel() {
  LevelGroupControl& c = g_level_groups;
  ShipGroupControl& s = g_ship_groups;
  const bool busy = engine().state != kStreamIdle || engine().stop_request != 0;
  if (!busy) return true;
  // The channel is busy but neither control has a read of its own, so the read is not theirs to
  // stop.
  if (c.loading == kNoGroup && s.loading == kNoGroup) return false;
  // The stop is only a request. The wait must follow before the read is taken, or the stream could
  // still be writing into a slot that is about to be reused.
  asset_stream_stop();
  asset_stream_wait();
  take_engine_read();
  // Clearing the loading fields is enough for the ship control: its next update on a resting
  // channel chooses again which model to read.
  if (s.loading != kNoGroup) {
    s.loading = kNoGroup;
    s.loading_slot = kNoGroupSlot;
    ++g_group_counts.cancelled;
  }
  if (c.loading != kNoGroup) {
    // Only a preload or its cancel reach here; its data is incomplete.
    c.loading = kNoGroup;
    c.loading_slot = kNoGroupSlot;
    c.preload_delay = 0;
    c.state = kLevelIdle;
    ++g_group_counts.cancelled;
  }
  return true;
}

// Starts reading group g into a slot; false (counted, one line) when the
// group does not fit or nothing can read it.
bool start_level_read(i8 g, bool staging) {
  LevelGroupControl& c = g_level_groups;
  const GroupTotals t = sizes(level_mask(g));
  // The resident capacity is the measure for staging reads too, because carve_staging copies its
  // limits and the group ends up in the resident slot anyway.
  if (!fits(t, c.resident)) {
    print_refused("level group", g, t, c.resident, "it does not fit a level slot");
    ++g_group_counts.refused;
    // One bit per group, so group 3 sets 0x8. A request refused here also keeps the idle state
    // from preloading that group later.
    c.failed_preloads = static_cast<u16>(c.failed_preloads | (1u << (static_cast<u32>(g) & 15)));
    return false;
  }
  // No failure bit is set here: the group itself fits, and the room between the cursors can differ
  // at another time.
  if (staging && !carve_staging()) {
    print_refused("level group", g, t, c.resident, "no room for a staging slot between the cursors");
    ++g_group_counts.refused;
    return false;
  }
  GroupSlot* slot = staging ? &c.staging : &c.resident;
  // The read overwrites the resident slot, so a group preloaded there must stop counting as
  // complete before the read begins.
  if (!staging) c.preloaded = kNoGroup;
  if (!begin_read(slot, level_mask(g))) {
    std::fprintf(stderr, "zorvane: game: level group %d refused (the archive cannot be opened)\n", g);
    restore_staging();
    ++g_group_counts.refused;
    return false;
  }
  // The loading fields are set only once the read has begun, so a refusal leaves no owner recorded
  // for the channel.
  c.loading_slot = staging ? kSlotStaging : kSlotResident;
  c.loading = g;
  return true;
}

}  // namespace

bool game_group_slot_alloc(GroupSlot* slot) {
  // Everything carved below is given back through this one mark, so a failure leaves the upward
  // cursor where it was.
  u8* mark = mem_up_mark(&g_arena);
  slot->data = nullptr;
  if (slot->cap_size != 0) {
    slot->data = static_cast<u8*>(mem_up_try(&g_arena, slot->cap_size, slot->cap_align < 4 ? 4 : slot->cap_align));
  }
  slot->sections = static_cast<StreamRecord*>(
      mem_up_try(&g_arena, sizeof(StreamRecord) * (u64{slot->cap_sections} + 1), alignof(StreamRecord)));
  // The entries are carved last, so their end is the slot's end. game_ship_group_free_staging
  // relies on this order when it compares that end with the cursor.
  slot->entries = static_cast<PieceLayout*>(mem_up_try(&g_arena, sizeof(PieceLayout) * (layout_room(*slot) + 1), 4));
  if ((slot->cap_size != 0 && slot->data == nullptr) || slot->sections == nullptr || slot->entries == nullptr) {
    mem_up_restore(&g_arena, mark);
    slot->data = nullptr;
    slot->sections = nullptr;
    slot->entries = nullptr;
    return false;
  }
  return true;
}

u32 game_group_scratch_size(const GroupCapacity& capacity) {
  // The table count comes from the loaded database, so load it before the init functions run; a
  // null database sizes the scratch for no tables at all.
  const AdbHeader* db = g_level_database;
  const u64 tables = db != nullptr ? db->table_count : 0;
  // The engine's own sizing of every table's skip set, one pair per piece
  // and per closing layout, and each array's alignment and spare element.
  const u64 bytes = asset_group_apply_size(nullptr, 0) +
                    sizeof(ApplyPair) * (u64{capacity.entries} + capacity.sections) + 16 * (tables + 1) + 64;
  // Rounds up to a multiple of 8, the alignment the scratch is carved with: 100 becomes 104, and
  // 104 stays 104.
  return static_cast<u32>((bytes + 7) & ~u64{7});
}

void game_level_group_init() {
  LevelGroupControl& c = g_level_groups;
  c = LevelGroupControl{};
  c.state = kLevelIdle;
  c.current = c.wanted = c.preloaded = c.loading = kNoGroup;
  c.loading_slot = kNoGroupSlot;
  slot_capacity(&c.resident, g_level_slot_capacity);
  // On failure the state stays kLevelIdle and refused_slot blocks both preloads and requests, so
  // the rest of the control needs no separate check for missing memory.
  if (!game_group_slot_alloc(&c.resident)) {
    c.refused_slot = 1;
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: the level-group slot (%u bytes) cannot be carved; every level request is "
                 "refused\n", c.resident.cap_size);
    return;
  }
  c.scratch_size = game_group_scratch_size(g_level_slot_capacity);
  c.scratch = static_cast<u8*>(mem_up_try(&g_arena, c.scratch_size, 8));
  if (c.scratch == nullptr) {
    c.refused_slot = 1;
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: the level-group link scratch (%u bytes) cannot be carved; every level "
                 "request is refused\n", c.scratch_size);
  }
}

bool game_level_group_update() {
  plat::calllog_record("game_level_group_update");
  LevelGroupControl& c = g_level_groups;
  if (c.state == 0) return false;  // not set up: no level linked through hook 4
  // Sampled once, before the step at the end of the function, so a read that completes in that
  // step is acted on in the next frame.
  const u8 e = engine_state();
  switch (c.state) {
    case kLevelIdle:
      // A preload goes into the resident slot, so it is allowed only while no level is linked
      // there. The other tests keep out a group already preloaded, one that failed before and a
      // channel in use.
      if (c.current == kNoGroup && c.wanted >= 0 && c.wanted < kLevelGroupCount && c.wanted != c.preloaded &&
          e == kStreamIdle &&
          c.refused_slot == 0 && (c.failed_preloads & (1u << (static_cast<u32>(c.wanted) & 15))) == 0) {
        // Counts the frames on which all the tests above hold; from 0, the read starts on the
        // fourth, so a highlight that only passes by need not cost a read.
        if (++c.preload_delay >= kGroupDelayFrames) {
          if (start_level_read(c.wanted, false)) {
            c.state = kLevelPreloading;
            c.cancel_delay = 0;
          } else {
            // Covers an archive that cannot be opened as well; start_level_read marks only a group
            // that does not fit. Without the bit the attempt would repeat every few frames.
            c.failed_preloads = static_cast<u16>(c.failed_preloads | (1u << (static_cast<u32>(c.wanted) & 15)));
            c.preload_delay = 0;
          }
        }
      }
      break;
    case kLevelPreloading:
      // Completion is tested before the highlight, so a group that finishes after the player has
      // moved on is still kept as preloaded.
      if (e == kStreamDone) {
        take_engine_read();
        if (slot_failed(c.resident)) {
          // Its items would stay unavailable: kept out of the slot, not
          // tried again.
          c.failed_preloads = static_cast<u16>(c.failed_preloads | (1u << (static_cast<u32>(c.loading) & 15)));
          ++g_group_counts.failed;
        } else {
          c.preloaded = c.loading;
          ++g_group_counts.preloaded;
        }
        c.loading = kNoGroup;
        c.loading_slot = kNoGroupSlot;
        c.preload_delay = 0;
        c.state = kLevelIdle;
      } else if (c.wanted != c.loading) {
        // Counts frames on which the highlight differs from the group being read; the fourth since
        // the preload began sends the stop.
        if (++c.cancel_delay >= kGroupDelayFrames) {
          asset_stream_stop();
          c.state = kLevelCancelling;
        }
      }
      break;
    case kLevelCancelling:
      // The slot and the channel stay reserved until the stream reports that it has stopped. Going
      // idle earlier would let a new preload start over the old one.
      if (e == kStreamStopped) {
        take_engine_read();
        c.loading = kNoGroup;
        c.loading_slot = kNoGroupSlot;
        c.preload_delay = 0;
        c.state = kLevelIdle;
        ++g_group_counts.cancelled;
      }
      break;
    default:
      break;
  }
  // Steps requested reads as well as preloads: kLevelReading has no case above, but its stream
  // still needs a step each frame.
  if (c.loading != kNoGroup) return asset_stream_step();
  return false;
}

bool game_level_group_request(i8 g, bool staging) {
  LevelGroupControl& c = g_level_groups;
  // Bits 1 to 10 of a mask are the ten levels' groups; the ships' follow.
  if (c.state == kLevelReading || c.state == kLevelStopping || g < 0 || g >= kLevelGroupCount ||
      c.refused_slot != 0) {
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: level group %d refused (%s)\n", g,
                 g < 0 || g >= kLevelGroupCount ? "no such level group"
                 : c.refused_slot != 0          ? "the level slot could not be carved"
                                                : "another read is being finished");
    return false;
  }
  // Nothing is read here. The data already lies in the resident slot, and kLevelReady tells the
  // finish to link it without waiting.
  if (g == c.preloaded && (c.state == kLevelIdle || c.state == kLevelReady || c.state == kLevelDropped)) {
    c.state = kLevelReady;
    ++g_group_counts.taken_preloaded;
    return true;
  }
  // The preload in flight lands in the resident slot, which no level holds
  // while one runs.
  if (c.state == kLevelPreloading && c.loading == g) {
    // The state change alone hands the read over. The update no longer cancels it when the
    // highlight moves nor takes it when done; the finish does that. loading_slot stays resident
    // even if staging was asked for.
    c.state = kLevelReading;
    ++g_group_counts.adopted;
    return true;
  }
  // A resident read while a level is linked would overwrite its data.
  if (!staging && c.current != kNoGroup) {
    std::fprintf(stderr, "zorvane: game: level group %d refused (level group %d is linked in the resident slot)\n", g,
                 c.current);
    ++g_group_counts.refused;
    return false;
  }
  // The channel is shared: another preload, its cancel or a ship read is
  // stopped and waited for first.
  if (!clear_channel()) {
    std::fprintf(stderr, "zorvane: game: level group %d refused (the link's own read is in flight)\n", g);
    ++g_group_counts.refused;
    return false;
  }
  if (!start_level_read(g, staging)) {
    // Also leaves kLevelReady or kLevelDropped behind, so a refused request cannot be finished as
    // if it were the earlier one.
    c.state = kLevelIdle;
    return false;
  }
  ++g_group_counts.read;
  c.state = kLevelReading;
  return true;
}

u8 game_level_group_finish_switch(i8 g) {
  LevelGroupControl& c = g_level_groups;
  const bool ready = c.state == kLevelReady;
  // The group named must match the one that is ready or loading; a mismatch leaves the control's
  // state and the linked level untouched.
  if ((c.state != kLevelReading && !ready) || (ready && g != c.preloaded) || (!ready && g != c.loading)) {
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: switch to level group %d refused (no read of it is ready or in flight)\n", g);
    return 255;
  }
  if (!ready) {
    // Blocks until the read ends, so the call is valid in the middle of a read but stalls for what
    // is left of it.
    asset_stream_wait();
    take_engine_read();
  }
  // Worked out before loading_slot is reset below. A ready group was preloaded into the resident
  // slot and needs no move.
  const bool from_staging = !ready && c.loading_slot == kSlotStaging;
  // A staging finish replaces the linked level: it is dropped first.
  if (c.current != kNoGroup) game_level_group_drop();
  if (from_staging) {
    GroupPlacement dest{c.resident.data != nullptr ? arena_offset_of(c.resident.data) : 0, c.resident.sections,
                        c.resident.entries};
    // Runs after the drop, because it overwrites the resident data that the old level's release
    // still needs, and before restore_staging gives up the source memory.
    asset_group_move(&dest, c.staging.used_sections, c.staging.sections);
    c.resident.used_align = c.staging.used_align;
    c.resident.used_size = c.staging.used_size;
    c.resident.used_sections = c.staging.used_sections;
    c.resident.used_entries = c.staging.used_entries;
    ++g_group_counts.staging_switches;
  }
  restore_staging();
  const bool failed = slot_failed(c.resident);
  c.preloaded = c.loading = kNoGroup;
  c.loading_slot = kNoGroupSlot;
  c.state = kLevelIdle;
  // On failure current stays kNoGroup, so no level is linked, yet the return value is 255 as on
  // success. A caller has to look at current to tell them apart.
  if (!link_slot(&c.link, &c.linked, c.scratch, c.scratch_size, c.resident)) {
    std::fprintf(stderr, "zorvane: game: level group %d refused (its apply tables do not fit the %u-byte link "
                 "scratch)\n", g, c.scratch_size);
    ++g_group_counts.refused;
    return 255;
  }
  // A group with a failed run is linked and made current all the same; the failure shows only in
  // the count.
  if (failed) ++g_group_counts.failed;
  c.current = g;
  return 255;
}

// Call this only once game_level_group_read_stopped is true: it frees the staging memory, and a
// read still running would write into it. A preloaded group stays recorded and can still be
// requested.
void game_level_group_abandon() {
  LevelGroupControl& c = g_level_groups;
  take_engine_read();
  restore_staging();
  if (c.loading != kNoGroup) ++g_group_counts.cancelled;
  c.loading = kNoGroup;
  c.loading_slot = kNoGroupSlot;
  c.state = kLevelIdle;
}

bool game_level_group_read_complete(i8 g) {
  const LevelGroupControl& c = g_level_groups;
  if (c.state == kLevelReady) return c.preloaded == g;
  // Only a query: the finished read is left in the engine for game_level_group_finish_switch to
  // take.
  return c.state == kLevelReading && c.loading == g && engine_state() == kStreamDone;
}

void game_level_group_stop_read() {
  // A read that is already done gets no stop, since its data is complete and can still be finished
  // or abandoned.
  if (g_level_groups.state == kLevelReading && engine_state() != kStreamDone) asset_stream_stop();
}

bool game_level_group_read_stopped() {
  const u8 e = engine_state();
  // While the stop flag is set engine_state gives kStreamStopPending, which is not in this list,
  // so the answer stays false until the stop has taken effect.
  return e == kStreamIdle || e == kStreamDone || e == kStreamStopped;
}

void game_level_group_drop() {
  LevelGroupControl& c = g_level_groups;
  if (c.current == kNoGroup) return;
  // The tables are released while the level's data still lies in the resident slot; moving or
  // reading another group there has to wait until after this.
  unlink(&c.link, &c.linked);
  // The pass-1 handler instances lived in the level's memory.
  game_type_handlers_unload(1);
  // With no current group, the update may preload into the resident slot again and overwrite this
  // level's data.
  c.current = kNoGroup;
  ++g_group_counts.dropped;
}

void game_level_group_shutdown_stop() {
  plat::calllog_record("game_level_group_shutdown_stop");
  const LevelGroupControl& c = g_level_groups;
  if (c.state == kLevelReading || c.state == kLevelPreloading) {
    asset_stream_stop();
    asset_stream_wait();
    take_engine_read();
  } else if (c.state == kLevelStopping || c.state == kLevelCancelling) {
    // A stop has already been sent in these states, so only the wait is left.
    asset_stream_wait();
    take_engine_read();
  }
}

// ---- Ship control ---------------------------------------------------------------------------

namespace {

i8 saved_ship() { return static_cast<i8>(save_ship_variant()); }

bool ship_read(i8 m, u8 slot_kind) {
  ShipGroupControl& s = g_ship_groups;
  GroupSlot* slot = slot_kind == kSlotResident ? &s.resident : &s.staging;
  const bool known = m >= 0 && m < kShipModelCount;
  // An unknown model gets empty totals and so takes the no-runs branch below, without its number
  // ever becoming a mask.
  const GroupTotals t = known ? sizes(ship_mask(m)) : GroupTotals{};
  if (t.runs == 0) {
    // The update asks again on each frame that nothing is loading, so the flag keeps this to one
    // line and one count. It is shared by all models and by the misfit below until the next init.
    if (s.absent_counted == 0) {
      s.absent_counted = 1;
      // An archive that streams no ship model at all keeps every ship's
      // data resident from the link: there is nothing to read, and nothing
      // is refused. A model without a group beside others that have one is,
      // as is one the archive holds no ship for.
      const u32 all_ships = ((1u << kShipModelCount) - 1u) << kShipMaskShift;
      const ShipCatalogue& ships = g_ship_catalogue;
      // The mask of all eight models is 0xFF << 11 = 0x7F800; no runs under it means the archive
      // streams no ship group.
      const bool streamed = known && sizes(all_ships).runs != 0;
      const bool held = known && ships.records != nullptr && static_cast<u32>(m) < ships.count &&
                        ships.records[m].model != nullptr;
      if (known && !streamed && held) {
        std::fprintf(stderr, "zorvane: game: ship model %d is resident (the archive streams no ship model)\n", m);
      } else {
        ++g_group_counts.refused;
        std::fprintf(stderr, "zorvane: game: ship model %d refused (%s); nothing read\n", m,
                     !known     ? "no such ship model"
                     : streamed ? "the archive streams no group for it"
                                : "the archive holds no such ship");
      }
    }
    return false;
  }
  if (!fits(t, *slot)) {
    if (s.absent_counted == 0) {
      s.absent_counted = 1;
      print_refused("ship model", m, t, *slot, "it does not fit a ship slot");
      ++g_group_counts.refused;
    }
    return false;
  }
  // A read that cannot begin leaves loading at kNoGroup, so a later update tries again.
  if (!begin_read(slot, ship_mask(m))) return false;
  s.loading = m;
  s.loading_slot = slot_kind;
  return true;
}

}  // namespace

void game_ship_group_init() {
  ShipGroupControl& s = g_ship_groups;
  s = ShipGroupControl{};
  s.current = s.shown = s.staged = s.loading = kNoGroup;
  s.loading_slot = kNoGroupSlot;
  slot_capacity(&s.resident, g_ship_slot_capacity);
  // Only the limits are set here; game_ship_group_alloc_staging carves the staging memory when it
  // is needed.
  slot_capacity(&s.staging, g_ship_slot_capacity);
  s.scratch_size = game_group_scratch_size(g_ship_slot_capacity);
  u8* room = nullptr;
  // The tests stop at the first failure, so room is still null if any of the three pieces cannot
  // be carved, and the catalogue is then given a size of 0.
  if (!game_group_slot_alloc(&s.resident) ||
      (s.scratch = static_cast<u8*>(mem_up_try(&g_arena, s.scratch_size, 8))) == nullptr ||
      (room = static_cast<u8*>(mem_up_try(&g_arena, kShipRecordRoomBytes, 16))) == nullptr) {
    s.refused_slot = 1;
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: the ship-model slot cannot be carved; no ship model streams\n");
  }
  game_ship_catalogue_room(room, room != nullptr ? kShipRecordRoomBytes : 0);
  // Set even after a failure, where refused_slot keeps the update from working. kShipEnabled is
  // not set here, and the update does nothing without it.
  s.flags = kShipSetUp;
}

void game_ship_group_update() {
  plat::calllog_record("game_ship_group_update");
  ShipGroupControl& s = g_ship_groups;
  if ((s.flags & (kShipSetUp | kShipEnabled)) != (kShipSetUp | kShipEnabled) || s.refused_slot != 0) return;
  const i8 w = saved_ship();
  // 1: a read starts only on a resting channel.
  if (s.loading == kNoGroup && engine_state() == kStreamIdle && g_level_groups.loading == kNoGroup) {
    if (s.current == kNoGroup) {
      ship_read(w, kSlotResident);
    } else if ((s.flags & kShipStagingHeld) != 0) {
      i8 m = kNoGroup;
      // With the saved model linked, the one on show is staged; otherwise the saved model takes
      // priority. With current and saved 2 and shown 5, model 5 is staged, and once 5 is saved the
      // swap below finds it waiting.
      if (s.current == w) {
        if (s.shown != kNoGroup && s.shown != s.staged && s.shown != s.current) m = s.shown;
      } else if (w != s.staged) {
        m = w;
      }
      if (m != kNoGroup) {
        // Cleared before the read overwrites the staging slot, so the swap below cannot take a
        // half-read group for the old one.
        s.staged = kNoGroup;
        ship_read(m, kSlotStaging);
      }
    }
  }
  // 2.
  if (s.loading != kNoGroup) {
    asset_stream_step();
    if (engine().stop_request == 0 && engine().state == kStreamDone) {
      take_engine_read();
      if (s.loading_slot == kSlotResident) {
        if (link_slot(&s.link, &s.linked, s.scratch, s.scratch_size, s.resident)) {
          s.current = s.loading;
          ++g_group_counts.ship_linked;
          // Rebuilt only after the link, since the model's record points into the group's data.
          game_ship_catalogue_rebuild(static_cast<u32>(s.current));
        } else {
          ++g_group_counts.refused;
          std::fprintf(stderr, "zorvane: game: ship model %d refused (its group read but did not link)\n", s.loading);
        }
      } else {
        s.staged = s.loading;
        ++g_group_counts.ship_staged;
      }
      s.loading = kNoGroup;
      s.loading_slot = kNoGroupSlot;
    }
  }
  // 3: the saved model waits staged: swapped in at once.
  if (w != s.current && w == s.staged && s.staged != kNoGroup && s.loading == kNoGroup &&
      (s.flags & kShipStagingHeld) != 0 && s.staging.data != nullptr) {
    // The leaving model's record points into the group about to go.
    if (s.current != kNoGroup) game_ship_catalogue_clear(static_cast<u32>(s.current));
    // Released before the move, which overwrites the data the old tables were applied from.
    unlink(&s.link, &s.linked);
    GroupPlacement dest{s.resident.data != nullptr ? arena_offset_of(s.resident.data) : 0, s.resident.sections,
                        s.resident.entries};
    asset_group_move(&dest, s.staging.used_sections, s.staging.sections);
    s.resident.used_align = s.staging.used_align;
    s.resident.used_size = s.staging.used_size;
    s.resident.used_sections = s.staging.used_sections;
    s.resident.used_entries = s.staging.used_entries;
    if (link_slot(&s.link, &s.linked, s.scratch, s.scratch_size, s.resident)) {
      s.current = w;
      ++g_group_counts.ship_swaps;
      game_ship_catalogue_rebuild(static_cast<u32>(s.current));
    } else {
      // With no current model, the next update on a resting channel reads the saved one from the
      // archive into the resident slot.
      s.current = kNoGroup;
      ++g_group_counts.refused;
      std::fprintf(stderr, "zorvane: game: ship model %d refused (the swapped-in group did not link)\n", w);
    }
  }
}

void game_ship_group_alloc_staging() {
  ShipGroupControl& s = g_ship_groups;
  if ((s.flags & kShipStagingHeld) != 0 || s.refused_slot != 0) return;
  // Marked before carving, so game_ship_group_free_staging can later return the whole slot in one
  // step.
  s.staging_mark = mem_up_mark(&g_arena);
  // Sets the limits again, because freeing the slot clears them along with the pointers.
  slot_capacity(&s.staging, g_ship_slot_capacity);
  if (!game_group_slot_alloc(&s.staging)) {
    s.staging_mark = nullptr;
    ++g_group_counts.refused;
    std::fprintf(stderr, "zorvane: game: the ship staging slot cannot be carved\n");
    return;
  }
  s.flags |= kShipStagingHeld;
}

bool game_ship_group_free_staging() {
  ShipGroupControl& s = g_ship_groups;
  if ((s.flags & kShipStagingHeld) == 0) return false;
  // The slot is kept while a read goes into it, while a swap to the saved model is still due, or
  // while another model is on show.
  if (s.loading_slot == kSlotStaging || s.current != saved_ship() || (s.shown != kNoGroup && s.shown != s.current)) {
    return false;
  }
  // Given back only when it is the last thing on the upward cursor.
  const u8* end = reinterpret_cast<const u8*>(s.staging.entries + layout_room(s.staging) + 1);
  // If something was carved later, restoring the mark would free that too, so the slot is kept and
  // a later call can try again.
  if (mem_up_mark(&g_arena) != end) return false;
  mem_up_restore(&g_arena, s.staging_mark);
  s.staging = GroupSlot{};
  s.staging_mark = nullptr;
  // The staged data went with the slot, so the update must not find a model to swap in.
  s.staged = kNoGroup;
  s.flags = static_cast<u8>(s.flags & ~kShipStagingHeld);
  s.shown = kNoGroup;
  return true;
}

void game_group_line(char* out, u32 size) {
  const GroupControlCounts& n = g_group_counts;
  // Output longer than size is cut short and still terminated, provided size is not 0. The
  // arguments must keep the order and types of the format; only bytes is 64 bits wide.
  std::snprintf(out, size,
                "zorvane: game: level groups: %u preloaded, %u cancelled, %u read, %u adopted, %u taken preloaded, %u "
                "staging switches, %u dropped, %llu bytes, %u refused, %u failed; ship models: %u linked, %u staged, "
                "%u swaps, %u records rebuilt",
                n.preloaded, n.cancelled, n.read, n.adopted, n.taken_preloaded, n.staging_switches, n.dropped,
                static_cast<unsigned long long>(n.bytes), n.refused, n.failed, n.ship_linked, n.ship_staged,
                n.ship_swaps, g_ship_catalogue.rebuilt);
}
