/*
 * Brings a level up from the archive and takes it down again, and keeps the handler lists and
 * counters this needs. A registered handler is found by tag, pushed on the named stack and
 * started; asset_link_level then waits for the preload, loads the database, lets the handler
 * install itself, builds the scope, binds and instantiates types, lays out the level groups and
 * hands the archive request to streaming. The game's hooks run between these steps through
 * g_app_ops. Each way out of the link sets g_link_report's outcome and ends in report.
 */
#include "engine/assets/level.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/vfs.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "platform/common/calllog.h"
#include "platform/common/run_outcome.h"

u8 g_app_phase = kAppPhaseBeforeMount;
u8 g_level_stream_flags = 0;
const AppOps* g_app_ops = nullptr;

const HandlerRegistration* g_handler_registrations[kHandlerRegistrations] = {};
NamedHandlerStack g_named_handlers = {};
LevelHandler* g_level_handler = nullptr;
LinkReport g_link_report = {};
// When false, report does nothing at all: it prints no lines and makes no run_failed call.
bool g_link_print = true;
namespace {

LinkReportPart g_link_report_parts[kLinkReportParts] = {};
u32 g_link_report_part_count = 0;

constexpr u32 kSlotNameCapacity = 16;
u32 g_slot_names[kSlotNameCapacity];
u32 g_slot_name_count = 0;
// The names field is not kept up to date here; asset_slot_name_counts fills it in the copy it
// returns.
SlotNameCounts g_slot_name_counts = {};

}  // namespace

// Adding a part twice succeeds without a second entry, so its text appears once. False means a
// null part or a full list.
bool level_link_report_add(LinkReportPart part) {
  if (part == nullptr) return false;
  for (u32 i = 0; i < g_link_report_part_count; ++i) {
    if (g_link_report_parts[i] == part) return true;
  }
  if (g_link_report_part_count >= kLinkReportParts) return false;
  g_link_report_parts[g_link_report_part_count++] = part;
  return true;
}

void level_link_report_clear() { g_link_report_part_count = 0; }

// Each part writes its text behind a "; " and must end it within the capacity it is given. Parts
// giving "3 fonts", nothing and "2 maps" make "; 3 fonts; 2 maps". The loop condition leaves a
// part room for at least one character and the terminator.
void level_link_report_text(char* out, u32 capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  u32 at = 0;
  for (u32 i = 0; i < g_link_report_part_count && at + 3 < capacity; ++i) {
    out[at] = ';';
    out[at + 1] = ' ';
    out[at + 2] = '\0';
    g_link_report_parts[i](out + at + 2, capacity - at - 2);
    // A part with nothing to say loses its separator: the text is cut back to at, and the next
    // part writes over the same place.
    if (out[at + 2] == '\0') {
      out[at] = '\0';
      continue;
    }
    at += 2 + static_cast<u32>(std::strlen(out + at + 2));
  }
}

// ---- Handlers ------------------------------------------------------------------------------------

bool asset_handler_register(const HandlerRegistration* record) {
  for (const HandlerRegistration*& slot : g_handler_registrations) {
    if (slot == nullptr) {
      slot = record;
      return true;
    }
  }
  return false;
}

void asset_handler_registrations_clear() {
  for (const HandlerRegistration*& slot : g_handler_registrations) slot = nullptr;
}

LevelHandler* asset_find_registered_handler() {
  for (const HandlerRegistration* r : g_handler_registrations) {
    // Five bytes compared: the tag and its terminator.
    if (r != nullptr && r->tag != nullptr && std::strncmp(r->tag, kLevelHandlerTag, 5) == 0 &&
        r->kind == kLevelHandlerKind) {
      return r->handler;
    }
  }
  return nullptr;
}

// The result points into g_named_handlers, so it holds only until the stack changes. Equal
// pointers settle the match before any string compare.
NamedHandler* asset_find_named_handler() {
  NamedHandlerStack& s = g_named_handlers;
  for (u32 i = 0; i < s.count; ++i) {
    const char* name = s.entries[i].name;
    if (name == kLevelHandlerName || (name != nullptr && std::strcmp(name, kLevelHandlerName) == 0)) {
      return &s.entries[i];
    }
  }
  return nullptr;
}

bool asset_named_handler_push(const char* name, LevelHandler* handler) {
  NamedHandlerStack& s = g_named_handlers;
  if (s.count >= kNamedHandlers) return false;
  s.entries[s.count++] = NamedHandler{name, handler};
  return true;
}

// Drops the entries without calling their stop; asset_level_shutdown is the path that does.
void asset_handler_stack_clear() {
  plat::calllog_record("asset_handler_stack_clear");
  g_named_handlers = NamedHandlerStack{};
  g_level_handler = nullptr;
}

// With no registered handler or a full stack, nothing is started. g_level_handler is set only
// after start returns, so start does not yet see the new value there.
void asset_level_handler_push() {
  LevelHandler* h = asset_find_registered_handler();
  if (h == nullptr || !asset_named_handler_push(kLevelHandlerName, h)) return;
  u8 arg = 0;
  if (h->ops->start != nullptr) h->ops->start(h, &arg);
  g_level_handler = h;
}

// ---- Link ------------------------------------------------------------------------------------------

namespace {

void report() {
  const LinkReport& r = g_link_report;
  if (!g_link_print) return;
  switch (r.outcome) {
    case LinkOutcome::NotRun:
      return;
    // Without game data the bare engine runs on, but the run has not done
    // what it was started for: it fails.
    case LinkOutcome::NoArchive:
      if (g_wad.check == WadCheck::Ok || g_wad.check == WadCheck::Missing) {
        std::fprintf(stderr, "zorvane: link: no archive; running without a game\n");
        plat::run_failed("no archive (zorva.wad beside the program); ran without a game");
      } else {
        std::fprintf(stderr, "zorvane: link: archive refused (%s); running without a game\n",
                     wad_check_text(g_wad.check));
        plat::run_failed("the archive was refused (%s); ran without a game", wad_check_text(g_wad.check));
      }
      return;
    case LinkOutcome::PreloadFailed:
      std::fprintf(stderr, "zorvane: link: archive preload failed; nothing linked, running without a game\n");
      plat::run_failed("the archive's preload failed; ran without a game");
      return;
    case LinkOutcome::Refused:
      std::fprintf(stderr, "zorvane: link: database refused (%s); running without a game\n",
                   adb_check_text(g_adb_check));
      plat::run_failed("the database was refused (%s); ran without a game", adb_check_text(g_adb_check));
      return;
    case LinkOutcome::Linked:
      break;
  }
  const AdbSummary s = adb_summary();
  char game[96];
  if (!r.game_attached) {
    std::snprintf(game, sizeof(game), "%s", g_level_handler == nullptr ? "no game registered"
                                                                       : "no game attached (no root items)");
  } else {
    char hooks[40] = "";
    u32 at = 0;
    for (u32 h = 0; h < 6; ++h) {
      // Lists the set bits: hooks_called 0x13 has bits 0, 1 and 4 and gives " 0 1 4". Six hooks of
      // two characters each fit the buffer easily.
      if (r.hooks_called & (1u << h)) at += static_cast<u32>(std::snprintf(hooks + at, sizeof(hooks) - at, " %u", h));
    }
    std::snprintf(game, sizeof(game), "game attached, hooks%s called", at == 0 ? " none" : hooks);
  }
  char made[512] = "";
  level_link_report_text(made, sizeof(made));
  std::fprintf(stderr,
               "zorvane: link: database linked: %u tables, %u items, %u named entries, %u imports (%u unresolved), "
               "%u resources, %u level groups (%u laid out at link)%s; %s\n",
               s.tables, s.items, s.named, s.imports, s.unresolved_imports, g_resource_table.count,
               g_asset_stream.group_count, g_asset_stream.selected, made, game);
  // Nothing adds a name to the list after start-up: it holds name 0 alone.
  const SlotNameCounts names = asset_slot_name_counts();
  std::fprintf(stderr, "zorvane: link: slot names: %u in the list, %u looked up by named-slot tables (%u found)\n",
               names.names, names.looked_up, names.found);
}

// Link step 15: the selected groups' memory block, aligned to the largest
// alignment any piece needs, then their stream records and piece layouts,
// all on the upward cursor. A block that does not fit is not streamed.
void lay_out_selected() {
  AssetStreamState& st = g_asset_stream;
  // Cleared first, so that each early return below leaves streaming with no records and an empty
  // data span.
  st.records = nullptr;
  st.record_count = 0;
  st.records_mark = mem_up_mark(&g_arena);
  st.data = ArenaSpan{0, 0};
  GroupTotals totals{};
  asset_group_sizes(st.groups, st.group_count, &totals, st.link_mask);
  if (totals.runs == 0) return;
  const u64 free = mem_arena_free_bytes(&g_arena);
  // Room for the records and layouts that follow the block. The layouts number one per piece plus
  // one more per run.
  const u64 book = sizeof(StreamRecord) * u64{totals.runs} + sizeof(PieceLayout) * (u64{totals.pieces} + totals.runs);
  u8* block = nullptr;
  // Everything is checked before anything is taken. The extra 64 bytes cover the padding in front
  // of the records (at most 7) and the layouts (at most 3), and the run limit exists because
  // record_count is a u16.
  if (totals.runs <= 0xFFFF && totals.memory_bytes + totals.align + book + 64 <= free) {
    block = static_cast<u8*>(mem_up_try(&g_arena, totals.memory_bytes, totals.align < 4 ? 4 : totals.align));
  }
  if (block == nullptr) {
    ++st.refused_blocks;
    std::fprintf(stderr, "zorvane: streaming: the level groups' %llu bytes do not fit the arena; nothing streamed\n",
                 static_cast<unsigned long long>(totals.memory_bytes));
    return;
  }
  // Moves the mark past the data block, so that it now stands where the records and layouts begin.
  st.records_mark = mem_up_mark(&g_arena);
  auto* records = static_cast<StreamRecord*>(mem_up_take(&g_arena, sizeof(StreamRecord) * totals.runs, 8));
  auto* layouts = static_cast<PieceLayout*>(
      mem_up_take(&g_arena, sizeof(PieceLayout) * (u64{totals.pieces} + totals.runs), 4));
  asset_group_layout(st.group_count, st.groups, &totals, GroupPlacement{arena_offset_of(block), records, layouts},
                     st.link_mask);
  st.records = records;
  st.record_count = static_cast<u16>(totals.runs);
  st.data = arena_span_of(block, totals.memory_bytes);
}

// Sets the hook's bit for the report. Callers test the hook's pointer first and call this last in
// the condition, so a bit stands only for a hook that really runs.
bool hook(u32 slot) {
  const bool present = g_app_ops != nullptr;
  if (present) g_link_report.hooks_called |= 1u << slot;
  return present;
}

}  // namespace

void asset_level_scope_build() {
  // A database without items takes one bucket.
  const AdbSummary s = adb_summary();
  // Ends as the smallest power of two not below the item count: 5 items take 8 buckets, 8 items
  // also take 8.
  u32 buckets = 1;
  while (buckets < s.items) buckets *= 2;
  // The one extra node keeps the request above zero bytes for an empty database; the pool is still
  // told s.items.
  auto* nodes = static_cast<AssetHashNode*>(
      mem_up_take(&g_arena, sizeof(AssetHashNode) * (u64{s.items} + 1), alignof(AssetHashNode)));
  auto** heads = static_cast<AssetHashNode**>(
      mem_up_take(&g_arena, sizeof(AssetHashNode*) * buckets, alignof(AssetHashNode*)));
  asset_scope_init(&g_level_scope, heads, nodes, s.items, buckets);
  asset_scope_add_set(g_level_database, &g_level_scope);
}

// The steps depend on their order, and an early return leaves the later ones undone, including the
// hooks and the start of streaming.
void asset_link_level() {
  plat::calllog_record("asset_link_level");
  // Starts from an empty report, so hook bits of an earlier link do not carry over.
  g_link_report = LinkReport{};
  adb_reset();
  if (g_app_phase == kAppPhaseNoArchive) {
    g_link_report.outcome = LinkOutcome::NoArchive;
    report();
    return;
  }
  const WadCheck preload = wad_preload_wait(&g_wad);
  if (preload == WadCheck::PreloadFailed) {
    g_link_report.outcome = LinkOutcome::PreloadFailed;
    report();
    return;
  }
  if (preload != WadCheck::Ok) {
    // Data that came back short is no archive at all.
    g_app_phase = kAppPhaseNoArchive;
    g_link_report.outcome = LinkOutcome::NoArchive;
    report();
    return;
  }
  if (!adb_load(nullptr)) {
    g_link_report.outcome = LinkOutcome::Refused;
    report();
    return;
  }
  g_link_report.outcome = LinkOutcome::Linked;
  // install runs before g_app_ops is looked at, so a table that it sets is in place for
  // game_attached and for hook 0.
  if (g_level_handler != nullptr && g_level_handler->ops->install != nullptr) {
    g_level_handler->ops->install(g_level_handler);
  }
  g_link_report.game_attached = g_app_ops != nullptr;
  if (g_app_ops != nullptr && g_app_ops->link_begin != nullptr && hook(0)) g_app_ops->link_begin();

  // From here on items can be found by key, so hook 1 and the binding steps run with the level
  // scope filled.
  asset_level_scope_build();

  if (g_app_ops != nullptr && g_app_ops->tables_built != nullptr && hook(1)) g_app_ops->tables_built();
  asset_link_bind_tables();
  for (u32 pass = 0; pass < 3; ++pass) asset_link_type_pass(pass);
  asset_link_instantiate_types(0);
  if (g_app_ops != nullptr && g_app_ops->types_instantiated != nullptr && hook(2)) g_app_ops->types_instantiated();
  // (Shader-family lookup entries registered by instantiation are sorted
  // here once the shader families register any.)
  asset_group_layout_build();
  AssetStreamState& st = g_asset_stream;
  // Selects every group with a non-zero mask unless hook 4 narrows it. A group counts when it
  // shares any bit: mask 6 with link_mask 4 is selected, with link_mask 1 it is not.
  st.link_mask = 0xFFFFFFFFu;
  if (g_app_ops != nullptr && g_app_ops->groups_to_stream != nullptr && hook(4)) {
    st.link_mask = g_app_ops->groups_to_stream();
  }
  st.selected = 0;
  for (u32 g = 0; g < st.group_count; ++g) st.selected += (st.groups[g].mask & st.link_mask) != 0 ? 1 : 0;
  lay_out_selected();
  // Streaming takes the archive request over.
  FileRequest* request = g_wad.request;
  g_wad.request = nullptr;
  asset_stream_start(request, st.records, st.record_count);
  // Set before hook 5, so the game's link_end already sees the linked phase.
  g_app_phase = kAppPhaseLinked;
  if (g_app_ops != nullptr && g_app_ops->link_end != nullptr && hook(5)) g_app_ops->link_end();
  asset_stream_step();
  // Comes last because the line includes the hooks called and the text of the report parts.
  report();
}

void asset_level_shutdown() {
  plat::calllog_record("asset_level_shutdown");
  // Without an archive, neither the game's shutdown nor the handler's stop is called.
  if (g_app_phase == kAppPhaseNoArchive) return;
  if (g_app_ops != nullptr && g_app_ops->shutdown != nullptr) g_app_ops->shutdown();
  // After a link that stopped early the handler was never pushed.
  NamedHandler* entry = asset_find_named_handler();
  if (entry == nullptr) return;
  LevelHandler* h = entry->handler;
  // stop runs while the handler is still on the stack; the entry is removed afterwards.
  if (h->ops->stop != nullptr) h->ops->stop(h);
  // Removal moves the last entry into the gap and clears the place it left, so order is not kept:
  // taking entry 0 of three puts entry 2 first and leaves two.
  NamedHandlerStack& s = g_named_handlers;
  *entry = s.entries[--s.count];
  s.entries[s.count] = NamedHandler{};
}

// Leaves name 0 as the only name. Before this has run the list is empty and asset_slot_of_name
// finds nothing, not even name 0.
void asset_slot_names_reset() {
  g_slot_names[0] = 0;
  g_slot_name_count = 1;
}

// Slots for names start at 62, so name 0, first in the list, gives 62. A miss gives 0, which no
// hit can return. Both outcomes are counted for the report.
u32 asset_slot_of_name(u32 name) {
  ++g_slot_name_counts.looked_up;
  for (u32 i = 0; i < g_slot_name_count; ++i) {
    if (g_slot_names[i] == name) {
      ++g_slot_name_counts.found;
      return 62 + i;
    }
  }
  return 0;
}

SlotNameCounts asset_slot_name_counts() {
  SlotNameCounts c = g_slot_name_counts;
  c.names = g_slot_name_count;
  return c;
}
