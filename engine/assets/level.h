#pragma once
// The level link and its game attachment: the AppPhase byte, the game's
// AppOps hook table, the handler registration table and the named-handler
// stack through which the game's level handler is found, started and
// removed, the link driver, level shut-down, and the level-streaming state
// the link hands over.
//
// The engine never calls the game by name: the game registers its level
// handler (tag "lvlp", kind 1) before the entry runs, and the handler fills
// and installs the AppOps table when the database holds the game's root
// type.
#include <cstddef>

#include "engine/assets/stream.h"
#include "engine/core/types.h"

struct FileRequest;

// AppPhase values.
constexpr u8 kAppPhaseBeforeMount = 0;
constexpr u8 kAppPhaseNoArchive = 1;
constexpr u8 kAppPhaseMounting = 2;
constexpr u8 kAppPhaseLinked = 3;
constexpr u8 kAppPhaseGroupIn = 4;

extern u8 g_app_phase;
// Level-streaming flags: bit 0 hold (set by the game), bit 1 streamed
// groups complete.
constexpr u8 kStreamHold = 0x1;
constexpr u8 kStreamComplete = 0x2;
extern u8 g_level_stream_flags;

// What the instance-layout hook receives: per table one mask per item, and
// one mask per "/rfr" resource, all 0 on entry. The hook writes the set of
// level groups that need each.
struct GroupLayoutMasks {
  u32** table_masks;
  u32* resource_masks;
};

// The game's hook table: twelve hooks in slot order, then the version word.
// An empty slot is skipped.
struct AppOps {
  void (*link_begin)();                          // 0
  void (*tables_built)();                        // 1
  void (*types_instantiated)();                  // 2
  void (*instance_layout)(GroupLayoutMasks*);    // 3
  u32 (*groups_to_stream)();                     // 4
  void (*link_end)();                            // 5
  void (*swap_begin)();                          // 6
  void (*swap_instantiated)();                   // 7
  void (*swap_end)();                            // 8
  void (*frame_update)();                        // 9
  void (*frame_draw)();                          // 10
  void (*shutdown)();                            // 11
  u32 version;                                   // 10
};

static_assert(offsetof(AppOps, version) == 12 * sizeof(void*));

constexpr u32 kAppOpsVersion = 10;

// The installed table, null while no game is attached.
extern const AppOps* g_app_ops;

// ---- Level handler -----------------------------------------------------------------------------

struct LevelHandler;

// The level handler's operations in slot order.
struct LevelHandlerOps {
  void (*destroy)(LevelHandler* handler, u32 flags);  // 0: deleting destructor (not called by the engine)
  void (*start)(LevelHandler* handler, u8* arg);      // 1: once when pushed
  void (*stop)(LevelHandler* handler);                // 2: at level shut-down
  void* (*data)(LevelHandler* handler);               // 3: the game's data block (not called by the engine)
  void (*install)(LevelHandler* handler);             // 4: fill and install AppOps
};
static_assert(sizeof(LevelHandlerOps) == 5 * sizeof(void*));

struct LevelHandler {
  const LevelHandlerOps* ops;
};

struct HandlerRegistration {
  const char* tag;  // four characters
  u32 kind;
  LevelHandler* handler;
};

constexpr char kLevelHandlerTag[] = "lvlp";
constexpr u32 kLevelHandlerKind = 1;
constexpr char kLevelHandlerName[] = "zorva_level";

// Registration table, filled before the entry runs.
constexpr u32 kHandlerRegistrations = 8;
extern const HandlerRegistration* g_handler_registrations[kHandlerRegistrations];
// Adds a record; false when the table is full.
bool asset_handler_register(const HandlerRegistration* record);
void asset_handler_registrations_clear();
// The handler of the first record tagged "lvlp" with kind 1, or null when
// none is registered (the engine then runs without a game).
LevelHandler* asset_find_registered_handler();

// Named-handler stack.
struct NamedHandler {
  const char* name;
  LevelHandler* handler;
};
constexpr u32 kNamedHandlers = 2;
struct NamedHandlerStack {
  NamedHandler entries[kNamedHandlers];
  u32 count;
};
extern NamedHandlerStack g_named_handlers;
// The handler pushed by the last load, or null.
extern LevelHandler* g_level_handler;

// The first entry named "zorva_level", or null.
NamedHandler* asset_find_named_handler();
// Pushes an entry; false when the stack is full.
bool asset_named_handler_push(const char* name, LevelHandler* handler);
// Empties the stack (systems layer of start-up).
void asset_handler_stack_clear();
// Inside the database load: pushes the registered level handler as
// "zorva_level", starts it and remembers it. Nothing when none is
// registered or the stack is full.
void asset_level_handler_push();

// ---- Level streaming ----------------------------------------------------------------------------
// Groups, layout, streaming and the swap-in: engine/assets/stream.h.

// ---- Link and shut-down --------------------------------------------------------------------------

enum class LinkOutcome : u8 { NotRun, NoArchive, PreloadFailed, Refused, Linked };

struct LinkReport {
  LinkOutcome outcome;
  bool game_attached;
  u32 hooks_called;  // bit n: hook n was called during the link
};
extern LinkReport g_link_report;
// The link prints its outcome unless this is cleared (tools that link many
// databases in a row).
extern bool g_link_print;
// What a subsystem above the database adds to the line of a linked level
// (what the level's items became): writes at most capacity bytes with the
// terminator into out; an empty text adds nothing.
using LinkReportPart = void (*)(char* out, u32 capacity);
constexpr u32 kLinkReportParts = 8;
// Adds a part to the link line, after those added before it. A part added
// again keeps its place (installers may run more than once); false when the
// list is full.
bool level_link_report_add(LinkReportPart part);
// Empties the list of parts.
void level_link_report_clear();
// The parts' texts in order, each after "; " (empty ones left out).
void level_link_report_text(char* out, u32 capacity);

// The level link (start-up, after the systems layer). Prints its outcome
// on one line to standard error.
void asset_link_level();
// The link's item hash: every item of the loaded database under its key in
// `g_level_scope`, its nodes and buckets from the upward cursor.
void asset_level_scope_build();
// Level shut-down: hook 11 unless the archive was unusable, then the level
// handler is stopped and removed (nothing when it was never pushed).
void asset_level_shutdown();
void dtype_registry_build();
// Resets the slot-name list of the named-slot callbacks to one entry of 0.
void asset_slot_names_reset();
