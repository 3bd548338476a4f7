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

u8 g_app_phase = kAppPhaseBeforeMount;
u8 g_level_stream_flags = 0;
const AppOps* g_app_ops = nullptr;

const HandlerRegistration* g_handler_registrations[kHandlerRegistrations] = {};
NamedHandlerStack g_named_handlers = {};
LevelHandler* g_level_handler = nullptr;
AssetStreamState g_asset_stream = {};
LinkReport g_link_report = {};
bool g_link_print = true;
LinkReportPart g_link_report_part = nullptr;

namespace {

constexpr u32 kSlotNameCapacity = 16;
u32 g_slot_names[kSlotNameCapacity];
u32 g_slot_name_count = 0;

}  // namespace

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

void asset_handler_stack_clear() {
  plat::calllog_record("asset_handler_stack_clear");
  g_named_handlers = NamedHandlerStack{};
  g_level_handler = nullptr;
}

void asset_level_handler_push() {
  LevelHandler* h = asset_find_registered_handler();
  if (h == nullptr || !asset_named_handler_push(kLevelHandlerName, h)) return;
  u8 arg = 0;
  if (h->ops->start != nullptr) h->ops->start(h, &arg);
  g_level_handler = h;
}

// ---- Streaming (the link's side) --------------------------------------------------------------------

void asset_stream_reset() {
  plat::calllog_record("asset_stream_reset");
  g_asset_stream = AssetStreamState{};
}

void asset_stream_update() { plat::calllog_record("asset_stream_update"); }

bool asset_stream_step() { return false; }

namespace {

bool column0_strided(TypeTable* table) {
  const TypeColumn* cols = table->columns.get(table->column_count);
  return cols != nullptr && table->column_count > 0 && (cols[0].flags & kColumnStrided);
}

// Items of a table whose data is not resident: what streaming would bring.
bool item_unavailable(const TypeLinkRecord& link, u32 i) {
  if (link.available == 0) return true;
  return link.available_bits != nullptr && i < link.available_capacity &&
         !((link.available_bits[i / 32] >> (i % 32)) & 1);
}

}  // namespace

void asset_group_layout_build() {
  AssetStreamState& st = g_asset_stream;
  st.groups = nullptr;
  st.group_count = 0;
  AdbHeader* db = g_level_database;
  TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr) return;
  const u32 table_count = db->table_count;
  const u32 resources = g_resource_table.count;

  ScratchScope scratch;
  auto take = [](u64 words) {
    auto* p = static_cast<u32*>(mem_scratch_take(&g_arena, sizeof(u32) * (words + 1), alignof(u32)));
    std::memset(p, 0, sizeof(u32) * (words + 1));
    return p;
  };
  auto** per_table = static_cast<u32**>(mem_scratch_take(&g_arena, sizeof(u32*) * (table_count + 1), alignof(u32*)));
  u64 total = resources;
  for (u32 t = 0; t < table_count; ++t) {
    per_table[t] = take(tables[t].item_count);
    total += tables[t].item_count;
  }
  u32* resource_masks = take(resources);
  GroupLayoutMasks masks{per_table, resource_masks};
  if (g_app_ops != nullptr && g_app_ops->instance_layout != nullptr) {
    g_link_report.hooks_called |= 1u << 3;
    g_app_ops->instance_layout(&masks);
  } else {
    for (u32 t = 0; t < table_count; ++t) {
      for (u32 i = 0; i < tables[t].item_count; ++i) per_table[t][i] = 1;
    }
    for (u32 r = 0; r < resources; ++r) resource_masks[r] = 1;
  }

  // The distinct masks, ascending.
  u32* distinct = take(total);
  u32 n = 0;
  auto gather = [&](u32 m) {
    if (n == 0 || distinct[n - 1] != m) distinct[n++] = m;
  };
  for (u32 t = 0; t < table_count; ++t) {
    for (u32 i = 0; i < tables[t].item_count; ++i) gather(per_table[t][i]);
  }
  for (u32 r = 0; r < resources; ++r) gather(resource_masks[r]);
  sort_u32_layout(distinct + n, distinct);
  u32 unique = 0;
  for (u32 i = 0; i < n; ++i) {
    if (unique == 0 || distinct[unique - 1] != distinct[i]) distinct[unique++] = distinct[i];
  }
  // Per mask: the items that are not resident and the resources. A mask
  // with neither makes no group.
  u32* items = take(unique);
  u32* res = take(unique);
  auto group_of = [&](u32 m) {
    return static_cast<u32>(asset_sorted_find_u32(distinct, distinct + unique, m) - distinct);
  };
  for (u32 t = 0; t < table_count; ++t) {
    const TypeLinkRecord* link = tables[t].type_id < kTypeCount && g_type_table_map != nullptr &&
                                         g_type_table_map[tables[t].type_id] == t
                                     ? &g_type_links[tables[t].type_id]
                                     : nullptr;
    if (link == nullptr || column0_strided(&tables[t])) continue;
    for (u32 i = 0; i < tables[t].item_count; ++i) {
      if (item_unavailable(*link, i)) ++items[group_of(per_table[t][i])];
    }
  }
  for (u32 r = 0; r < resources; ++r) ++res[group_of(resource_masks[r])];
  u32 groups = 0;
  for (u32 g = 0; g < unique; ++g) groups += (items[g] != 0 || res[g] != 0) ? 1 : 0;
  if (groups == 0) return;
  st.groups = static_cast<LevelGroup*>(mem_up_take(&g_arena, sizeof(LevelGroup) * groups, alignof(LevelGroup)));
  for (u32 g = 0; g < unique; ++g) {
    if (items[g] != 0 || res[g] != 0) st.groups[st.group_count++] = LevelGroup{distinct[g], items[g], res[g]};
  }
}

// ---- Link ------------------------------------------------------------------------------------------

namespace {

void report() {
  const LinkReport& r = g_link_report;
  if (!g_link_print) return;
  switch (r.outcome) {
    case LinkOutcome::NotRun:
      return;
    case LinkOutcome::NoArchive:
      // A missing archive is no news; a refused one says why.
      if (g_wad.check == WadCheck::Ok || g_wad.check == WadCheck::Missing) {
        std::fprintf(stderr, "zorvane: link: no archive; running without a game\n");
      } else {
        std::fprintf(stderr, "zorvane: link: archive refused (%s); running without a game\n",
                     wad_check_text(g_wad.check));
      }
      return;
    case LinkOutcome::PreloadFailed:
      std::fprintf(stderr, "zorvane: link: archive preload failed; nothing linked, running without a game\n");
      return;
    case LinkOutcome::Refused:
      std::fprintf(stderr, "zorvane: link: database refused (%s); running without a game\n",
                   adb_check_text(g_adb_check));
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
      if (r.hooks_called & (1u << h)) at += static_cast<u32>(std::snprintf(hooks + at, sizeof(hooks) - at, " %u", h));
    }
    std::snprintf(game, sizeof(game), "game attached, hooks%s called", at == 0 ? " none" : hooks);
  }
  char made[256] = "";
  if (g_link_report_part != nullptr) {
    made[0] = ';';
    made[1] = ' ';
    g_link_report_part(made + 2, sizeof(made) - 2);
    if (made[2] == '\0') made[0] = '\0';
  }
  std::fprintf(stderr,
               "zorvane: link: database linked: %u tables, %u items, %u named entries, %u imports (%u unresolved), "
               "%u resources, %u level groups (%u laid out at link)%s; %s\n",
               s.tables, s.items, s.named, s.imports, s.unresolved_imports, g_resource_table.count,
               g_asset_stream.group_count, g_asset_stream.selected, made, game);
}

bool hook(u32 slot) {
  const bool present = g_app_ops != nullptr;
  if (present) g_link_report.hooks_called |= 1u << slot;
  return present;
}

}  // namespace

void asset_link_level() {
  plat::calllog_record("asset_link_level");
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
  if (g_level_handler != nullptr && g_level_handler->ops->install != nullptr) {
    g_level_handler->ops->install(g_level_handler);
  }
  g_link_report.game_attached = g_app_ops != nullptr;
  if (g_app_ops != nullptr && g_app_ops->link_begin != nullptr && hook(0)) g_app_ops->link_begin();

  // Item hash: every item under its key. A database without items takes
  // one bucket.
  const AdbSummary s = adb_summary();
  u32 buckets = 1;
  while (buckets < s.items) buckets *= 2;
  auto* nodes = static_cast<AssetHashNode*>(
      mem_up_take(&g_arena, sizeof(AssetHashNode) * (u64{s.items} + 1), alignof(AssetHashNode)));
  auto** heads = static_cast<AssetHashNode**>(
      mem_up_take(&g_arena, sizeof(AssetHashNode*) * buckets, alignof(AssetHashNode*)));
  asset_scope_init(&g_level_scope, heads, nodes, s.items, buckets);
  asset_scope_add_set(g_level_database, &g_level_scope);

  if (g_app_ops != nullptr && g_app_ops->tables_built != nullptr && hook(1)) g_app_ops->tables_built();
  asset_link_bind_tables();
  for (u32 pass = 0; pass < 3; ++pass) asset_link_type_pass(pass);
  asset_link_instantiate_types(0);
  if (g_app_ops != nullptr && g_app_ops->types_instantiated != nullptr && hook(2)) g_app_ops->types_instantiated();
  // (Shader-family lookup entries registered by instantiation are sorted
  // here once the shader families register any.)
  asset_group_layout_build();
  AssetStreamState& st = g_asset_stream;
  st.link_mask = 0xFFFFFFFFu;
  if (g_app_ops != nullptr && g_app_ops->groups_to_stream != nullptr && hook(4)) {
    st.link_mask = g_app_ops->groups_to_stream();
  }
  st.selected = 0;
  for (u32 g = 0; g < st.group_count; ++g) st.selected += (st.groups[g].mask & st.link_mask) != 0 ? 1 : 0;
  // Streaming takes the archive request over.
  st.request = g_wad.request;
  g_wad.request = nullptr;
  st.state = 1;
  st.stop_request = 0;
  g_app_phase = kAppPhaseLinked;
  if (g_app_ops != nullptr && g_app_ops->link_end != nullptr && hook(5)) g_app_ops->link_end();
  asset_stream_step();
  report();
}

void asset_level_shutdown() {
  plat::calllog_record("asset_level_shutdown");
  if (g_app_phase == kAppPhaseNoArchive) return;
  if (g_app_ops != nullptr && g_app_ops->shutdown != nullptr) g_app_ops->shutdown();
  // After a link that stopped early the handler was never pushed.
  NamedHandler* entry = asset_find_named_handler();
  if (entry == nullptr) return;
  LevelHandler* h = entry->handler;
  if (h->ops->stop != nullptr) h->ops->stop(h);
  NamedHandlerStack& s = g_named_handlers;
  *entry = s.entries[--s.count];
  s.entries[s.count] = NamedHandler{};
}

void asset_slot_names_reset() {
  g_slot_names[0] = 0;
  g_slot_name_count = 1;
}

u32 asset_slot_of_name(u32 name) {
  for (u32 i = 0; i < g_slot_name_count; ++i) {
    if (g_slot_names[i] == name) return 62 + i;
  }
  return 0;
}
