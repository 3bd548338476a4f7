#pragma once
// The game archive ("/host/zorva.wad"): one read-only file whose header
// block holds the directory of nodes and the table of file entries. At
// mount the header block is read into the arena, validated as a whole, its
// offsets are made arena-relative (ArenaRef), and every entry not marked
// for streaming is read into the arena.
//
// Archive integers are little-endian; offsets count from the file's first
// byte, which is also the header block's first byte.
#include "engine/core/arena_ref.h"
#include "engine/assets/vfs.h"
#include "engine/core/types.h"

// "ZWAD" with its first character in the most significant byte: the file
// begins with the characters D, A, W, Z.
constexpr u32 kWadMagic = 0x5A574144u;
constexpr u8 kWadVersion = 1;
constexpr u32 kWadMaxNodes = 1024;
constexpr u32 kWadTextAllowance = 0x16000;
// The largest header block any valid archive can have.
constexpr u32 kWadMaxBlock = kWadMaxNodes * 28 + kWadTextAllowance;

struct WadNode;
struct WadFileEntry;

struct WadHeader {
  u32 magic;
  u8 version;
  char tag[3];  // "WPC"
  u32 block_size;
  ArenaRef<WadNode> node_table;
  u32 node_count;
  ArenaRef<WadFileEntry> file_table;
  i32 file_count;
};
static_assert(sizeof(WadHeader) == 28);

constexpr u8 kWadKindFile = 0;
constexpr u8 kWadKindDir = 1;
constexpr u8 kWadNodeLastChild = 0x1;

struct WadNode {
  ArenaRef<char> name;      // 0: none
  ArenaRef<WadNode> parent;  // 0 for the root
  u8 kind;                   // kWadKind*
  u8 flags;                  // kWadNodeLastChild
  u16 unused;
  u32 data;                  // directory: 0 without children; file: data offset inside its entry
  ArenaRef<WadNode> next_sibling;  // directory: the node after its subtree, 0 when none
  u32 tail;                  // directory: ArenaRef of its subtree's end; file: u16 entry index, u16 piece alignment

  u16 file_index() const { return static_cast<u16>(tail & 0xFFFF); }
  u16 piece_align() const { return static_cast<u16>(tail >> 16); }
  ArenaRef<WadNode> subtree_end() const { return ArenaRef<WadNode>{tail}; }
};
static_assert(sizeof(WadNode) == 24);

// Entry flags.
constexpr u8 kWadEntryPieces = 0x1;      // cut into level-group pieces
constexpr u8 kWadEntryStreamable = 0x2;  // reachable by streaming
constexpr u8 kWadEntryNotPreloaded = kWadEntryPieces | kWadEntryStreamable;

struct WadFileEntry {
  ArenaRef<char> first_ref;   // into the header block; kept, not otherwise read
  ArenaRef<char> second_ref;  // into the header block or 0; kept
  u32 data_offset;            // in the archive
  u32 stored_length;          // bytes read from the archive
  u32 memory_size;            // bytes reserved in memory
  u8 crunch_kind;
  u8 kind2;
  u8 flags;                   // kWadEntry*
  u8 unused[3];
  u16 align;                  // power of two; below 4 counts as 4

  u32 memory_align() const { return align < 4 ? 4u : align; }
};
static_assert(sizeof(WadFileEntry) == 28);

// What validation found; Ok or the first rule broken.
enum class WadCheck : u8 {
  Ok,
  Missing,            // the file cannot be opened
  ShortRead,          // a header read brought fewer bytes than asked, or failed
  Magic,
  Version,
  Tag,
  BlockSize,          // below 28, above the largest valid block, or beyond the file
  NodeCount,          // not 1 to 1024
  FileCount,          // negative or not below the node count
  BlockTooSmall,      // below node count x 24 + file count x 28 + 28
  BlockTooLarge,      // above node count x 28 + 0x16000
  TableRange,         // a table misaligned, outside the block, or overlapping the header or the other table
  NameRange,          // a name outside the text area or without its terminator
  NodeKind,
  RootNode,           // node 0 is not a directory without a parent
  ParentLink,         // parent is not an earlier directory holding the node in its subtree
  SubtreeEnd,         // subtree end not a node boundary after the node, or children flag disagrees
  SiblingLink,        // sibling not the subtree end, or the children chain is broken
  FileIndex,          // file-entry index not below the file count
  NodeData,           // a file node's data offset beyond its entry's memory size
  PieceAlign,         // piece alignment neither 0 nor a power of two
  EntryRef,           // an entry's header-block references outside the block
  EntryRange,         // data offset + stored length beyond the file
  StoredLength,       // stored length above the memory size
  Alignment,          // memory alignment of 4 or more and not a power of two
  PreloadSize,        // the preload does not fit in the room the arena has left
  PreloadFailed,      // a preload read failed (found when the link waits for them)
  PreloadShort,       // a preload read brought fewer bytes than its entry stores
};
// A short text of why, for the link's report.
const char* wad_check_text(WadCheck check);

// Validates a header block whose offsets still count from the file's start.
// free_bytes is the room the arena has left for the preload tables and data.
WadCheck wad_validate(const u8* block, u32 block_size, i64 file_size, u64 free_bytes);
// Makes every offset of a validated block arena-relative.
void wad_relocate(u8* block);

struct WadArchive {
  const char* path;
  FileRequest* request;  // open until the level link takes it
  WadHeader* header;     // the header block in the arena; null when no archive
  ArenaSpan span;        // the header block
  u8** preload;          // one address per file entry; null when not preloaded
  WadCheck check;        // why the last mount failed, or Ok
  u32* preload_bytes;    // per file entry: the bytes its preload read brought
};

extern WadArchive g_wad;

// The node table and file table of a mounted archive (null when none).
WadNode* wad_nodes(const WadArchive* archive);
WadFileEntry* wad_files(const WadArchive* archive);
u32 wad_node_index(const WadArchive* archive, const WadNode* node);
// The node's name, "" when it has none.
const char* wad_node_name(const WadArchive* archive, const WadNode* node);

// Resolves a path: "/..." from the root, anything else from the start
// node; components separated by "/", an empty one ends the walk; names
// compare byte by byte, case-sensitively. Length 0 gives the start node.
const WadNode* wad_find_node(const WadArchive* archive, const WadNode* start, const char* path, u32 length);
// The directory or the file at a path from the root, or null.
const WadNode* wad_find_dir(const WadArchive* archive, const char* path);
const WadNode* wad_find_file(const WadArchive* archive, const char* path);

// Index of the first node after a directory's subtree (node count when
// the subtree runs to the end); 0 for anything that is not a directory.
u32 wad_subtree_end(const WadArchive* archive, const WadNode* dir);
// For every node (out holds node count words): a file node's data extent,
// from its data offset to the next greater data offset of a file node of
// the same entry, else to the end of the entry's memory; 0 for folders.
void wad_node_extents(const WadArchive* archive, u32* out);
// Arena offset of a file node's preloaded data, 0 when its entry is not
// preloaded.
u32 wad_node_data(const WadArchive* archive, const WadNode* node);

// Room the engine still needs in the arena after the mount; set before
// wad_mount. The mount refuses a preload that would leave less than this
// (0 until set).
void wad_set_reserve(u64 bytes);

// Mounts an archive at the given path into the archive state (wad_mount
// uses "/host/zorva.wad" and g_wad).
bool wad_mount_path(WadArchive* archive, const char* path);
// Waits for the preload reads of a mounted archive (Ok at once when it has
// no request). PreloadFailed when a read failed: the archive stays and the
// caller links nothing. PreloadShort when a read brought fewer bytes than
// its entry stores: the archive is dropped as a mount that failed
// validation (request closed, header and preload forgotten, check set),
// except that its memory stays in the arena, which start-up has carved
// beyond since.
WadCheck wad_preload_wait(WadArchive* archive);
// Waits for the archive request's commands and closes it.
void wad_close(WadArchive* archive);
// The same for a request the archive handed on (to level streaming).
void wad_close_request(FileRequest* request);
