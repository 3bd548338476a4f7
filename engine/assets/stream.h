#pragma once
// Level-group streaming: archive entries cut into pieces are not preloaded.
// At link the game gives every item and "/rfr" resource a group mask; items
// with equal masks form a level group, whose pieces are merged into runs
// (contiguous archive reads) and laid out in memory. Streaming reads the
// runs of the chosen groups straight into their memory (crunch textures
// through a staging ring and the "CrnDec" decoder), and the swap-in points
// the items at their data and lets the data types take them up.
//
// Every read is checked when it completes: a run that fails fails its
// group, which still completes but is skipped by the apply (its items stay
// unavailable) and is counted and reported.
//
// All streaming bookkeeping lives on the arena's upward cursor right after
// the data block and is given back at the swap by one cursor reset:
// nothing that outlives the swap may be taken from the upward cursor while
// a group streams.
#include "engine/assets/adb_format.h"
#include "engine/core/arena_ref.h"
#include "engine/core/types.h"

struct FileRequest;
struct CrnJob;

// Piece kinds: bit 0 from the entry's second kind byte, bit 1 crunch
// textures, 4 a "/rfr" resource.
constexpr u8 kPieceKindBit0 = 0x1;
constexpr u8 kPieceCrunch = 0x2;
constexpr u8 kPieceResource = 0x4;

// One piece of a run; a run has piece count + 1, the last one holding the
// run's end.
struct PieceLayout {
  u32 archive_offset;
  u32 memory;  // offset inside the run; an arena offset once the run is placed
  u32 handle;  // the item's ItemHandle, or the "/rfr" record index
};
static_assert(sizeof(PieceLayout) == 12);

struct GroupRun {
  u8 kind;
  u16 piece_count;
  u32 archive_offset;
  u32 archive_length;
  u32 memory_size;
  u16 align;
  PieceLayout* pieces;
};

struct LevelGroup {
  u32 mask;
  u16 run_count;
  u16 align;  // largest alignment of its pieces, at least 1
  GroupRun* runs;
  u32 archive_bytes;
  u64 memory_bytes;  // runs placed one after another, each aligned
  u32 piece_count;
  u32 items;      // items whose data is not resident
  u32 resources;  // "/rfr" resources
  const char* failure;  // why its last stream failed (a run's read or decoding); null when it did not
};

// One run being streamed.
struct StreamRecord {
  u8 kind;
  u8 failed;  // a read or the decoding of the run went wrong
  u16 piece_count;
  u32 archive_offset;
  u32 archive_length;
  u32 memory_size;
  u32 memory;  // arena offset
  PieceLayout* pieces;
  u16 align;
  u16 next_piece;  // crunch runs: the next piece to decode
  u32 completed;   // bytes read
  u32 requested;
  u32 staging;     // crunch runs: where the run starts in the staging ring
  u32 group;       // index into the group table
};

// Sizes of a set of groups.
struct GroupTotals {
  u32 align;
  u64 memory_bytes;
  u32 runs;
  u32 pieces;
};

// Where asset_group_layout and asset_group_move write.
struct GroupPlacement {
  u32 memory;  // arena offset of the block (move: the cursor, advanced)
  StreamRecord* records;
  PieceLayout* pieces;
};

constexpr u32 kStreamReadQueue = 4;
constexpr u32 kStreamJobQueue = 16;
constexpr u32 kStreamJobsInFlight = 3;
constexpr u32 kStagingSize = 2 * 1024 * 1024;
constexpr u32 kStagingAlign = 64 * 1024;
constexpr u32 kStagingFeedStep = 16;

struct StreamRead {
  u16 record;
  u32 reported;
  u32 length;
  u32 bytes_done;  // filled by the file device
  u32 sequence;    // the request's completion count at which it is done
};

struct StreamJob {
  u16 record;
  u16 piece;
  u32 size;    // the piece's bytes in the archive
  u32 fed;
  CrnJob* job;  // null until submitted
};

// Streaming states.
constexpr u8 kStreamIdle = 0;
constexpr u8 kStreamReading = 1;
constexpr u8 kStreamIssued = 3;
constexpr u8 kStreamReadsDone = 4;
constexpr u8 kStreamDone = 5;
constexpr u8 kStreamStopped = 7;

struct AssetStreamState {
  u8 state;
  u8 stop_request;
  u16 record_count;
  u32 next_sequence;
  FileRequest* request;  // the archive request, handed over by the link
  StreamRecord* records;
  StreamRead reads[kStreamReadQueue];
  u16 read_head;
  u16 read_count;
  u8* staging;  // kStagingSize bytes, kStagingAlign-aligned
  u32 written;
  u32 consumed;
  u32 staged;
  StreamJob jobs[kStreamJobQueue];
  u16 job_head;
  u16 job_count;
  u16 jobs_in_flight;
  u8* work_area;  // the decoder's
  // The level's groups (ascending masks) and what the link chose.
  LevelGroup* groups;
  u32 group_count;
  u32 link_mask;  // hook 4's mask (all ones without hook 4)
  u32 selected;   // groups laid out at link
  u8* records_mark;  // upward cursor at the stream records: the swap gives back everything above
  ArenaSpan data;    // the streamed groups' memory
  // What happened, for the game and the run's report.
  u32 failed_groups;   // groups of the last stream that failed
  u32 failed_runs;
  u32 refused_pieces;  // pieces the layout could not place (column-1 data not resident)
  u32 refused_blocks;  // groups not streamed: their block does not fit the arena
  u32 textures;        // crunch textures decoded
  u32 feeds;           // ranges handed to the decoder
  u64 bytes_read;
  u32 swaps;
  // Since start-up, for the run's report: streams begun with runs, their
  // runs, groups streamed, bytes read, textures decoded, failed groups,
  // and the applies that took data up.
  struct {
    u32 streams, runs, groups, textures, failed_groups, applied;
    u64 bytes;
  } totals;
};
extern AssetStreamState g_asset_stream;

// Services of the subsystems above the database, filled at start-up: the
// audio layer's voice-slot arrays (given out after a swap's instantiate
// pass). Null: skipped.
struct StreamServices {
  void (*voice_slots)();
};
extern StreamServices g_stream_services;

// ---- Layout ---------------------------------------------------------------------------------

// The group partition and piece lists of the linked level; calls hook 3.
void asset_group_layout_build();
void asset_group_sizes(const LevelGroup* groups, u32 group_count, GroupTotals* totals, u32 mask);
void asset_group_layout(u32 group_count, const LevelGroup* groups, GroupTotals* totals, const GroupPlacement& at,
                        u32 mask);
// Copies each record's memory to the next position of dest's cursor
// aligned to its alignment, rebases its piece addresses and writes the
// new records at dest.records (dest.memory advances).
void asset_group_move(GroupPlacement* dest, u32 record_count, const StreamRecord* records);

// ---- Streaming ----------------------------------------------------------------------------------

// Start-up: carves the decoder's work area and the staging block and starts
// the decoder.
void asset_stream_reset();
// Opens the path and starts streaming the records.
bool asset_stream_begin(const char* path, StreamRecord* records, u32 record_count);
// Starts streaming on an open request (the link's archive request).
void asset_stream_start(FileRequest* request, StreamRecord* records, u32 record_count);
bool asset_stream_step();
// Why "/rfr" resource `id` has no data in memory: null when it has (or the
// id names no resource), else a text naming its streamed group and why
// (written into out).
const char* asset_resource_absence(i32 id, char* out, u32 capacity);
void asset_stream_update();
void asset_stream_stop();
void asset_stream_wait();
// Teardown: stops and waits for streaming, then ends the decoder thread;
// prints the run's streaming line when anything was streamed.
void asset_stream_shutdown();

// ---- Swap-in --------------------------------------------------------------------------------------

// An arriving item or resource: its handle (resource: record index), the
// arena offset of its data and the data's bytes.
struct ApplyPair {
  u32 handle;
  u32 address;
  u32 size;
};

struct ApplyTable {
  u32 table;  // index in the database
  u32 count;
  ApplyPair* pairs;
  u32* skip;  // every bit set but the arriving items'
};

struct ApplyTables {
  u32 table_count;
  ApplyTable* tables;
  u32 resource_count;
  ApplyPair* resources;
};

// Sizes and builds (on the downward cursor, inside the caller's scratch
// scope) the apply tables of the records that did not fail.
u64 asset_group_apply_size(const StreamRecord* records, u32 record_count);
bool asset_group_apply_build(ApplyTables* out, const StreamRecord* records, u32 record_count);
// The same tables built into a block the caller keeps until the group is
// released: the bytes used, 0 when they do not fit (nothing is built).
u64 asset_group_apply_build_in(ApplyTables* out, u8* block, u64 size, const StreamRecord* records,
                               u32 record_count);
void asset_group_apply(const ApplyTables& tables);
void asset_group_release(const ApplyTables& tables);
// The engine's own swap-in (hooks 6 to 8).
void asset_stream_swap_in();

// The span of applied streamed data holding [address, address + bytes), or
// an empty span.
ArenaSpan asset_stream_span_of(u64 address, u64 bytes);
void asset_stream_spans_clear();
// Bit i set: item i's column-0 word holds the address of streamed data.
const u32* asset_stream_arrived_bits(u16 type_id);
