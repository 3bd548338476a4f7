#pragma once
// Level-group and ship-model streaming control: which streamed group the
// engine's one channel reads, into which slot, and when it is linked.
//
// Level data not every level needs lies in streamed groups: bit g + 1 of a
// resource's mask marks level g's group, bit m + 11 ship model m's. The
// level control preloads the group the front end highlights while no level
// is linked, and switches groups when a level starts or the next one
// follows, through a resident slot carved once and a staging slot carved
// from the arena's downward cursor for one switch. The ship control keeps
// the saved ship model linked and stages the one the ship screen shows.
//
// A group that does not fit its slot (bytes, alignment, runs, pieces) is
// never read: the request refuses it, and a preload of it is not tried
// again. What a finish makes lives until the level is dropped: the caller
// takes an arena mark before the finish and restores it after the drop.
#include "engine/assets/stream.h"
#include "engine/core/types.h"

// The memory of one group. Its section records are the engine's stream
// records (one per run); its entry records the runs' piece layouts (one
// per piece and one closing each run).
struct GroupSlot {
  u32 used_align;
  u32 used_size;
  u32 used_sections;
  u32 used_entries;
  u32 cap_align;
  u32 cap_size;
  u32 cap_sections;
  u32 cap_entries;
  u8* data;  // null when the capacity size is 0
  StreamRecord* sections;
  PieceLayout* entries;
};

struct GroupCapacity {
  u32 align;
  u32 size;
  u32 sections;
  u32 entries;
};
constexpr GroupCapacity kLevelSlotCapacity = {16, 68681728, 96, 1344};
constexpr GroupCapacity kShipSlotCapacity = {4, 4128768, 64, 162};
// What hook 4 carves with (the fixed capacities; tests lower them).
extern GroupCapacity g_level_slot_capacity;
extern GroupCapacity g_ship_slot_capacity;

constexpr i8 kNoGroup = -1;
constexpr u8 kNoGroupSlot = 255;
constexpr u8 kSlotResident = 0;
constexpr u8 kSlotStaging = 1;
constexpr u8 kGroupDelayFrames = 4;
constexpr i8 kLevelGroupCount = 10;
constexpr i8 kShipModelCount = 8;

// Level-control states.
constexpr u8 kLevelIdle = 1;
constexpr u8 kLevelReading = 2;     // a requested read is in flight
constexpr u8 kLevelStopping = 3;    // the transition stops a requested read
constexpr u8 kLevelPreloading = 4;  // the wanted group is read into the resident slot
constexpr u8 kLevelCancelling = 5;  // a preload is being stopped
constexpr u8 kLevelReady = 6;       // the requested group was preloaded: nothing to read
constexpr u8 kLevelDropped = 7;     // the transition dropped a ready switch
// The engine state the controls see while its stop flag is set.
constexpr u8 kStreamStopPending = 6;

struct LevelGroupControl {
  u8 state;
  i8 current;    // linked now
  i8 wanted;     // the front end's highlighted level's group; written by the screens
  i8 preloaded;  // complete in the resident slot, not linked
  i8 loading;
  u8 loading_slot;
  u8 preload_delay;
  u8 cancel_delay;
  ApplyTables link;  // the linked group's tables, in the link scratch until its release
  u8 linked;
  u8 refused_slot;      // the resident slot or the scratch could not be carved: every request is refused
  u16 failed_preloads;  // per group: refused or failed, never preloaded again
  u8* scratch;
  u32 scratch_size;
  u8* saved_down;  // the downward cursor before the staging slot; null when none is held
  GroupSlot resident;
  GroupSlot staging;
};
extern LevelGroupControl g_level_groups;

// Ship-control flags.
constexpr u8 kShipSetUp = 0x1;
constexpr u8 kShipEnabled = 0x2;  // the save record is known
constexpr u8 kShipStagingHeld = 0x4;

struct ShipGroupControl {
  u8 flags;
  i8 current;
  i8 shown;  // written by the ship screen
  i8 staged;
  i8 loading;
  u8 loading_slot;
  ApplyTables link;
  u8 linked;
  u8 refused_slot;
  u8 absent_counted;  // a saved model without a group, counted once
  u8* scratch;
  u32 scratch_size;
  u8* staging_mark;  // the upward cursor before the staging slot
  GroupSlot resident;
  GroupSlot staging;
};
extern ShipGroupControl g_ship_groups;

// What the controls did since start-up, for the exit line.
struct GroupControlCounts {
  u32 preloaded;          // preloads completed
  u32 cancelled;          // reads stopped before their end
  u32 read;               // requested reads begun
  u32 adopted;            // requests that took over the preload in flight
  u32 taken_preloaded;    // requests of the preloaded group (nothing read)
  u32 staging_switches;   // finishes that moved a staged group in
  u32 dropped;            // levels dropped
  u64 bytes;              // bytes the controls' reads brought
  u32 refused;            // requests, finishes and slots refused
  u32 failed;             // groups finished or preloaded with a failed read
  u32 ship_linked;
  u32 ship_staged;
  u32 ship_swaps;
};
extern GroupControlCounts g_group_counts;

// Carves a slot's data block, section and entry records from the upward
// cursor (the refusing form); false, with nothing carved, when they do not
// fit.
bool game_group_slot_alloc(GroupSlot* slot);
// The link scratch a full slot of the linked level needs for its apply
// tables (every table's skip set and one pair per piece).
u32 game_group_scratch_size(const GroupCapacity& capacity);

void game_level_group_init();
// One frame of the level control (start of hook 9): the engine step's
// result while one of its reads is in flight, else false.
bool game_level_group_update();
// Reads group g (the staging slot when asked), adopts the preload in
// flight, or takes the preloaded group. False when refused.
bool game_level_group_request(i8 group, bool staging);
// Links the read group and makes it current; 255 always. Callers wait for
// the read first unless the state is 6.
u8 game_level_group_finish_switch(i8 group);
void game_level_group_abandon();
// Attract play's staging read of the next entry's group: complete (or the
// group was ready preloaded); the engine's stream stop sent to a read in
// flight; and whether that read has stopped (nothing left in flight), so
// that the abandon may follow.
bool game_level_group_read_complete(i8 group);
void game_level_group_stop_read();
bool game_level_group_read_stopped();
// The current level's group unlinked: release, uninstantiate pass, current
// none.
void game_level_group_drop();
void game_level_group_shutdown_stop();

void game_ship_group_init();
void game_ship_group_update();
void game_ship_group_alloc_staging();
// The ship screen's close: gives the staging slot back when no read is in
// flight into it, the current, saved and shown models agree and nothing
// lies above it on the upward cursor. False when kept.
bool game_ship_group_free_staging();

// The exit line's counts, written to out.
void game_group_line(char* out, u32 size);
