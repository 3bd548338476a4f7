/*
 * Ties the types found in a level database to handler records and runs those records through
 * start, load, update, draw and shutdown. Binding clears the records and the node pool, looks each
 * name hash up and builds a list in ascending type order, which the later walks follow. A load
 * pass gives a handler its type table and keeps the instance it returns; update and draw then go
 * through that instance. Some handlers live here too: the placed-model sets, which put nodes into
 * a shared pool, and the sound cues, which are bound to fixed rows by key. The pool's matrix
 * blocks must be set up after binding and before a load that places models.
 */
#include "game/play/type_handlers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/font_fixed.h"
#include "engine/assets/handles.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/refusals.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/sort.h"
#include "engine/core/arena.h"
#include "engine/input/input.h"
#include "game/common/common_counts.h"
#include "game/environments/scene_bodies.h"
#include "game/play/game_marks.h"
#include "platform/common/calllog.h"

TypeHandler g_type_handlers[kTypeCount] = {};
TypeBoundList g_type_bound = {};
GameNodePool g_game_node_pool = {};
// Shifts the type-33 sets as a whole: draw33 reads it at each draw, and load33 puts it back to
// zero.
Vec4 g_placed_translation = {0.0f, 0.0f, 0.0f, 0.0f};
PlacedModelCounts g_placed_counts = {};
SoundCuesBindCounts g_sound_cues_counts = {};

namespace {

constexpr u16 kTypeModel = 15;
constexpr u16 kTypeCueDefinition = 29;

// ---- Placed-model sets ----

// The item's 8-byte key in column 0, or false.
bool item_key(TypeTable* table, u32 item, u64* key) {
  RecordRef r;
  // A record shorter than the 8 key bytes counts as having no key.
  if (!dtype_record(table, 0, item, &r) || !r.has(0, 8)) return false;
  *key = r.get<u64>(0);
  return true;
}

const ModelAsset* linked_model(u64 key) {
  const ItemHandle h = asset_find_linked_type15(key);
  const TypeTable* t = h != 0 ? asset_handle_type_table(&g_level_scope, h) : nullptr;
  RecordRef r;
  // The type and the record's length are checked before its bytes are read as a ModelAsset; a link
  // that fails either gives null, and the entry simply has no model.
  if (t == nullptr || t->type_id != kTypeModel || !dtype_handle_record(&g_level_scope, h, 0, &r) ||
      !r.has(0, sizeof(ModelAsset))) {
    return nullptr;
  }
  // The draw reads the record as the model's structure, whose bounding
  // sphere is a 16-byte vector: a record the level placed off that
  // boundary is not a model.
  if (reinterpret_cast<uintptr_t>(r.data) % alignof(ModelAsset) != 0) return nullptr;
  return reinterpret_cast<const ModelAsset*>(r.data);
}

const u8* linked_shape(u64 key) {
  const ItemHandle h = asset_find_linked_type23(key);
  // These are the item's bytes in place. A pool node keeps the pointer and copies nothing, so the
  // level data has to outlive the node.
  return h != 0 ? asset_handle_item(h, 0, &g_level_scope) : nullptr;
}

void draw33(TypeInstanceHead* head) {
  // The instance pointer is the address of the set's head, so the head must stay the first member
  // for this cast to hold.
  auto* set = reinterpret_cast<PlacedModelSet33*>(head);
  Mat34 root = math_mat34_identity();
  root.r[0].w = g_placed_translation.x;
  root.r[1].w = g_placed_translation.y;
  root.r[2].w = g_placed_translation.z;
  // The entries share one root, and those without a model are passed over.
  for (u32 i = 0; i < set->count; ++i) {
    if (set->entries[i].model == nullptr) continue;
    gfx_model_draw_at(nullptr, set->entries[i].model, 0, root, 0, 0, 255);
    ++g_placed_counts.draws;
  }
}

// A placed entry whose model link reaches no model draws nothing: named.
void name_modelless(u32 type, u64 key) {
  std::fprintf(stderr, "zorvane: game: placed model entry %016llx (type %u) reaches no model; it draws nothing\n",
               static_cast<unsigned long long>(key), type);
}

TypeInstanceHead* load33(TypeHandler* handler, TypeTable* table, const TypeLinkContext*) {
  auto* set = static_cast<PlacedModelSet33*>(mem_up_try(&g_arena, sizeof(PlacedModelSet33), alignof(PlacedModelSet33)));
  auto* entries = set != nullptr ? static_cast<PlacedModelEntry*>(mem_up_try(
                                       &g_arena, sizeof(PlacedModelEntry) * u64{table->item_count}, alignof(PlacedModelEntry)))
                                 : nullptr;
  // With no instance the type is left out of update and draw; the level goes on without the set.
  if (entries == nullptr) return nullptr;
  *set = PlacedModelSet33{};
  set->head.handler = handler;
  set->head.draw = draw33;
  set->entries = entries;
  set->count = table->item_count;
  g_placed_translation = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < table->item_count; ++i) {
    PlacedModelEntry& e = entries[i];
    e = PlacedModelEntry{};
    u64 key = 0;
    // An item without a key keeps its cleared entry, so entries[i] still belongs to item i.
    if (!item_key(table, i, &key)) continue;
    // The model through the key's type-44 link once aliases are followed;
    // the shape through the item's own type-40 link.
    e.model = linked_model(key);
    if (const u8* shape = linked_shape(key)) {
      // A null here means the pool had no free node; the entry then keeps its model and lacks the
      // shape.
      e.second = game_node_pool_take_item(&g_game_node_pool, shape, math_mat34_identity());
      if (e.second != nullptr) ++g_placed_counts.nodes;
    }
    ++g_placed_counts.entries;
    if (e.model != nullptr) ++g_placed_counts.models;
    if (e.model == nullptr) name_modelless(33, key);
  }
  ++g_placed_counts.sets33;
  return &set->head;
}

// A named entry's node matrix from the arrays the load pass built.
bool named_matrix(const TypeLinkContext* ctx, u32 entry, u32 number, Mat34* out) {
  // The matrices are null when the load pass found no room for them. An entry with three matrices
  // accepts the numbers 0 to 2.
  if (ctx == nullptr || ctx->matrices == nullptr || ctx->matrix_counts == nullptr || entry >= ctx->named_count ||
      number >= ctx->matrix_counts[entry]) {
    return false;
  }
  *out = ctx->matrices[entry][number];
  return true;
}

TypeInstanceHead* load36(TypeHandler* handler, TypeTable* table, const TypeLinkContext* ctx) {
  auto* set = static_cast<PlacedModelSet36*>(mem_up_try(&g_arena, sizeof(PlacedModelSet36), alignof(PlacedModelSet36)));
  auto* entries = set != nullptr ? static_cast<PlacedModelEntry*>(mem_up_try(
                                       &g_arena, sizeof(PlacedModelEntry) * u64{table->item_count}, alignof(PlacedModelEntry)))
                                 : nullptr;
  if (entries == nullptr) return nullptr;
  *set = PlacedModelSet36{};
  // No draw function is set, unlike type 33: these models are nodes on the pool's active list and
  // game_node_pool_draw draws them.
  set->head.handler = handler;
  set->entries = entries;
  set->item_count = static_cast<u16>(table->item_count);
  set->entry_count = table->item_count;
  // Two arrays parallel to the items: named[i] picks the named entry whose matrices apply and
  // aux[i] the matrix within it.
  const u16* named = table->named_index.none() ? nullptr : table->named_index.get(table->item_count);
  const u16* aux = table->aux.none() ? nullptr : table->aux.get(table->item_count);
  for (u32 i = 0; i < table->item_count; ++i) {
    PlacedModelEntry& e = entries[i];
    e = PlacedModelEntry{};
    u64 key = 0;
    if (!item_key(table, i, &key)) continue;
    ++g_placed_counts.entries;
    e.model = linked_model(key);
    if (e.model != nullptr) ++g_placed_counts.models;
    if (e.model == nullptr) name_modelless(36, key);
    Mat34 transform;
    // Without a matrix the entry has no place in the scene, so it gets neither node and is counted
    // once as null.
    if (named == nullptr || aux == nullptr || !named_matrix(ctx, named[i], aux[i], &transform)) {
      ++g_placed_counts.null_nodes;
      continue;
    }
    if (e.model != nullptr) {
      // The pool writes the node into e.first itself and sets it to null on a refusal. An entry
      // can own two nodes, this one for the model and e.second for the shape.
      if (game_node_pool_alloc(&g_game_node_pool, &e.first, e.model, transform) == nullptr) {
        ++g_placed_counts.null_nodes;
      } else {
        ++g_placed_counts.nodes;
      }
    }
    if (const u8* shape = linked_shape(key)) {
      e.second = game_node_pool_take_item(&g_game_node_pool, shape, transform);
      if (e.second == nullptr) {
        ++g_placed_counts.null_nodes;
      } else {
        ++g_placed_counts.nodes;
      }
    }
  }
  ++g_placed_counts.sets36;
  return &set->head;
}

// ---- Fonts, sound cues, type 38 ----

TypeInstanceHead* load26(TypeHandler*, TypeTable* table, const TypeLinkContext*) {
  font_fixed_load(table, &g_level_scope);
  // The font loader keeps its own results, so there is no instance and update and draw pass this
  // type by.
  return nullptr;
}

TypeInstanceHead* load46(TypeHandler*, TypeTable* table, const TypeLinkContext*) {
  game_sound_cues_bind(table, &g_level_scope);
  return nullptr;
}

void set_type38_flag(u8 value) {
  // Does nothing while the button map is not there.
  if (u8* map = input_button_map_get(1)) map[kButtonMapFlag] = value;
}
void start38(TypeHandler*, u32 flag) {
  // Just the low byte of the presence flag counts, so 0x100 would leave the button flag as it was.
  // shutdown38 clears it in either case.
  if ((flag & 0xFF) != 0) set_type38_flag(1);
}
void shutdown38(TypeHandler*) { set_type38_flag(0); }
void swap_end38(TypeHandler*, u32) {}

// ---- Initialisers ----

void init33(TypeHandler* h) {
  // Replaces the pass 1 that the binder writes before it calls the initialiser.
  h->load_pass = 0;
  h->load = load33;
}
void init36(TypeHandler* h) {
  h->load_pass = 0;
  h->load = load36;
}
void init26(TypeHandler* h) {
  h->load_pass = 0;
  h->load = load26;
}
void init46(TypeHandler* h) {
  h->load_pass = 0;
  h->load = load46;
}
void init38(TypeHandler* h) {
  // Has no effect while load is null, because loads_in_pass checks the function first. This type
  // works through start and shutdown alone.
  h->load_pass = 0;
  h->start = start38;
  h->shutdown = shutdown38;
  h->swap_end = swap_end38;
}

u32 present_flag(const TypeHandler& h) { return h.type_id < kTypeCount ? g_type_links[h.type_id].present : 0; }

TypeTable* table_of_type(u16 type_id) {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_type_table_map == nullptr || type_id >= kTypeCount) return nullptr;
  // 255 marks a type with no table in this database. The index is also held against the table
  // count before it is used.
  const u32 t = g_type_table_map[type_id];
  TypeTable* tables = db->tables.get(db->table_count);
  return t != 255 && tables != nullptr && t < db->table_count ? &tables[t] : nullptr;
}

}  // namespace

// Type-name hashes of the registry's names. The building, holo panel and
// lit kinds attach their behaviour when their owners do.
const TypePair g_type_pairs[kTypePairs] = {
    {0x525A2DB9u, init33},   // 33 placed-model sets
    {0x043D5381u, init36},   // 36 placed-model sets with transforms
    {0x3948FB8Eu, init26},   // 26 fonts
    {0x3B2658ADu, init46},   // 46 named sound-cue references
    {0x77DC9801u, init38},   // 38 LED images
    {0xC45244D8u, scene91_bind},   // 91 level scene types
    {0x08C50ACCu, scene96_bind},   // 96
    {0x7A27CD5Bu, scene163_bind},  // 163
    {0x6978177Fu, scene131_bind},  // 131
    {0x15883A09u, scene120_bind},  // 120
    {0xEF34F66Bu, scene115_bind},  // 115
    {0xC0CA9157u, scene132_bind},  // 132
    {0xDCDBBB96u, batch_k47_bind},   // 47 material batch kinds
    {0x52B04ABDu, batch_k50_bind},   // 50
    {0x99CE3994u, batch_k164_bind},  // 164
    {0xF679ADA7u, batch_k160_bind},  // 160
    {0x75D74C8Eu, batch_building_bind},  // 158 building batch
    {0x148C5612u, batch_holo_bind},  // 161 holo panel batch
    {0x1A3A1BF0u, batch_k165_bind},  // 165 lit kinds
    {0xD589AD8Fu, batch_k166_bind},  // 166
    {0x12ACFBB1u, batch_k167_bind},  // 167
};

void game_type_handlers_bind_rows(const TypePair* rows, u32 count) {
  // Everything bound before is dropped, instances and placed nodes included, so a fresh load has
  // to follow.
  for (TypeHandler& h : g_type_handlers) h = TypeHandler{};
  g_type_bound = TypeBoundList{};
  game_node_pool_reset(&g_game_node_pool);
  for (u32 i = 0; i < count; ++i) {
    if (rows[i].init == nullptr) continue;
    const u16 type = dtype_find(rows[i].name_hash);
    // A hash that dtype_find does not know gives type 0. Such a row is counted and the rest are
    // still bound.
    if (type == 0 || type >= kTypeCount) {
      ++g_type_bound.unknown;
      continue;
    }
    TypeHandler& h = g_type_handlers[type];
    // Two rows naming the same type leave the later one's record alone in force, and the list
    // holds it once.
    h = TypeHandler{};
    h.name_hash = rows[i].name_hash;
    h.type_id = type;
    // Set before the initialiser runs so that the initialiser can choose another pass.
    h.load_pass = 1;
    rows[i].init(&h);
  }
  // Walking the records by index gives the list its ascending order.
  for (TypeHandler& h : g_type_handlers) {
    // A non-zero name hash marks a bound record; game_type_handler_of uses the same test.
    if (h.name_hash != 0 && g_type_bound.count < kTypePairs) g_type_bound.records[g_type_bound.count++] = &h;
  }
}

void game_type_handlers_bind() { game_type_handlers_bind_rows(g_type_pairs, kTypePairs); }

void game_type_handlers_start() {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    // Called for absent types as well: the handler gets the presence flag and decides for itself.
    if (h.start != nullptr) h.start(&h, present_flag(h));
  }
}

namespace {

bool loads_in_pass(const TypeHandler& h, u8 pass) {
  // A handler loads when it has a load function, belongs to this pass, and its type is present
  // with at least one item. Load and unload share this test so that they pick the same handlers.
  if (h.load == nullptr || h.load_pass != pass || present_flag(h) == 0) return false;
  const TypeTable* table = table_of_type(h.type_id);
  return table != nullptr && table->item_count != 0;
}

// Each named entry's data, up to where the next named entry's data begins
// (or the end of the database's data), read as whole 3x4 matrices and
// copied into a 16-aligned array on the downward cursor. False when the
// cursor has no room.
bool build_node_matrices(TypeLinkContext* ctx) {
  const u32 n = ctx->named_count;
  // One element more than needed, so that a database with no named entries still asks for a
  // non-empty block and is not taken for a refusal.
  auto* arrays = static_cast<const Mat34**>(mem_scratch_try(&g_arena, sizeof(Mat34*) * (u64{n} + 1), alignof(Mat34*)));
  auto* counts = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * (u64{n} + 1), alignof(u32)));
  if (arrays == nullptr || counts == nullptr) return false;
  for (u32 e = 0; e < n; ++e) {
    arrays[e] = nullptr;
    counts[e] = 0;
    const u32 start = ctx->named[e].data.offset;
    u32 end = ctx->data.end;
    // The entries need not be in offset order, so the nearest larger offset is searched for each.
    // With data from 1000 to 1300 and entries at 1000 and 1096, the first spans 96 bytes, two
    // matrices of 48; the second spans 204, four matrices with 12 bytes left over. Entries at the
    // same offset get the same matrices.
    for (u32 k = 0; k < n; ++k) {
      const u32 other = ctx->named[k].data.offset;
      if (other > start && other < end) end = other;
    }
    // An entry whose data lies outside the database's span keeps a null array and a count of 0,
    // which named_matrix turns down.
    if (start < ctx->data.begin || start >= end) continue;
    const u32 count = (end - start) / sizeof(Mat34);
    if (count == 0) continue;
    auto* m = static_cast<Mat34*>(mem_scratch_try(&g_arena, sizeof(Mat34) * u64{count}, 16));
    if (m == nullptr) return false;
    // The offsets count from the arena's base, not from the start of the database.
    std::memcpy(static_cast<void*>(m), g_arena.base + start, sizeof(Mat34) * u64{count});
    arrays[e] = m;
    counts[e] = count;
  }
  // Handed over once each entry is done, so a refusal half way leaves no partly filled arrays for
  // the loads to read.
  ctx->matrices = arrays;
  ctx->matrix_counts = counts;
  return true;
}

}  // namespace

GameLoadPassCounts g_load_pass_counts = {};

void game_type_handlers_load(u8 pass) {
  bool any = false;
  // Looks for work first: a pass with nothing to load builds no matrices.
  for (u32 i = 0; i < g_type_bound.count && !any; ++i) any = loads_in_pass(*g_type_bound.records[i], pass);
  if (!any) return;
  const AdbHeader* db = g_level_database;
  TypeLinkContext ctx{db, nullptr, 0, g_adb_blob_span, nullptr, nullptr};
  if (db != nullptr) {
    ctx.named = db->named.get(db->named_count);
    ctx.named_count = ctx.named != nullptr ? db->named_count : 0;
  }
  // The arrays live on the downward cursor only while the loads run.
  ScratchScope scratch;
  if (build_node_matrices(&ctx)) {
    ++g_load_pass_counts.matrix_builds;
  } else {
    // The loads still run. Type 36 then finds no transforms, places no nodes and counts the
    // entries as null.
    ctx.matrices = nullptr;
    ctx.matrix_counts = nullptr;
  }
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (!loads_in_pass(h, pass)) continue;
    h.instance = h.load(&h, table_of_type(h.type_id), &ctx);
    ++g_load_pass_counts.loads[pass & 1];
    // Runs straight after this handler's own load, before the types with higher ids have loaded,
    // so it cannot count on their instances from this pass.
    if (pass == 1 && h.instance != nullptr && h.instance->after_swap_load != nullptr) {
      h.instance->after_swap_load(h.instance);
    }
  }
}

void game_type_handlers_unload(u8 pass) {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    // The test reads the level database and the type links, so unload must come while those of the
    // load are still in place; otherwise an instance stays behind. The pointer is dropped and no
    // memory is given back here.
    if (loads_in_pass(h, pass)) h.instance = nullptr;
  }
}

void game_type_handlers_link_end() {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (h.link_end != nullptr) h.link_end(&h, present_flag(h));
  }
}

void game_type_handlers_swap_end() {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (h.swap_end != nullptr) h.swap_end(&h, present_flag(h));
  }
}

void game_type_handlers_shutdown() {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (h.shutdown != nullptr) h.shutdown(&h);
  }
}

void game_type_handlers_update(u32 pass) {
  // There are three update passes, 0 to 2, and the pass is the index into the instance's function
  // array.
  if (pass > 2) return;
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (h.instance != nullptr && h.instance->update[pass] != nullptr) h.instance->update[pass](h.instance, pass);
  }
}

void game_type_handlers_draw() {
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    TypeHandler& h = *g_type_bound.records[i];
    if (h.instance != nullptr && h.instance->draw != nullptr) h.instance->draw(h.instance);
  }
}

TypeHandler* game_type_handler_of(u16 type_id) {
  // Type 0 is the answer for an unknown name and never belongs to a handler.
  if (type_id == 0 || type_id >= kTypeCount) return nullptr;
  TypeHandler& h = g_type_handlers[type_id];
  return h.name_hash != 0 ? &h : nullptr;
}

// ---- Node pool ----

void game_node_pool_reset(GameNodePool* pool) {
  std::memset(static_cast<void*>(pool->nodes), 0, sizeof(pool->nodes));
  // Chains the nodes in array order. The last one's next stays null from the clear above and ends
  // the free list.
  for (u32 i = 0; i + 1 < kGameNodes; ++i) pool->nodes[i].next = &pool->nodes[i + 1];
  pool->free = &pool->nodes[0];
  pool->active = nullptr;
  pool->refused = 0;
  pool->draws = 0;
  // The matrix blocks are forgotten, not returned to the arena, so game_node_pool_init must run
  // again before models can be placed.
  for (NodeBlockPool& b : pool->blocks) b = NodeBlockPool{nullptr, 0, 0, kNoNodeBlock, {}, 0};
}

bool game_node_pool_init(GameNodePool* pool) {
  static_assert(kNodeBlockCounts[0] <= kNodeBlocksMax && kNodeBlockCounts[1] <= kNodeBlocksMax &&
                kNodeBlockCounts[2] <= kNodeBlocksMax && kNodeBlockCounts[3] <= kNodeBlocksMax);
  plat::calllog_record("game_node_pool_init");
  bool all = true;
  for (u32 p = 0; p < kNodeBlockPools; ++p) {
    NodeBlockPool& b = pool->blocks[p];
    // A size that already has its memory is left alone, so a second call fills in just those that
    // were refused before.
    if (b.base != nullptr) continue;
    const u32 size = kNodeBlockSizes[p];
    const u32 count = kNodeBlockCounts[p];
    // Twice the size because a node keeps each of its matrices as a pair: 10 blocks of size 4 take
    // 80 matrices.
    b.base = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * 2 * size * count, alignof(Mat34)));
    // The sizes after this one are still tried. One without memory keeps a null base and is
    // skipped when a node looks for a block.
    if (b.base == nullptr) {
      all = false;
      continue;
    }
    b.size = size;
    b.count = count;
    b.used = 0;
    // The free list runs through indices: each block names the next one and the last holds
    // kNoNodeBlock.
    for (u32 i = 0; i < count; ++i) b.next[i] = static_cast<u16>(i + 1 < count ? i + 1 : kNoNodeBlock);
    b.free = 0;
  }
  return all;
}

namespace {
// Pops a free node and clears it. It is then on neither list until the caller links it into the
// active one.
GameNode* take(GameNodePool* pool) {
  GameNode* n = pool->free;
  if (n == nullptr) {
    ++pool->refused;
    return nullptr;
  }
  pool->free = n->next;
  *n = GameNode{};
  return n;
}
}  // namespace

GameNode* game_node_pool_alloc(GameNodePool* pool, GameNode** out, const ModelAsset* model, const Mat34& matrix) {
  if (out != nullptr) *out = nullptr;
  // Checked before a block is looked for, so that take below cannot fail and leave a block without
  // an owner.
  if (pool->free == nullptr) {
    ++pool->refused;
    return nullptr;
  }
  const u32 need = gfx_model_matrix_stride(model);
  NodeBlockPool* from = nullptr;
  // Takes the first size in order that is large enough and has a free block, so a full size passes
  // its requests on to a later one that fits. The spare matrices of a larger block stay unused.
  for (NodeBlockPool& b : pool->blocks) {
    if (b.base != nullptr && b.size >= need && b.free != kNoNodeBlock) {
      from = &b;
      break;
    }
  }
  if (from == nullptr) {
    ++g_game_common_counts.node_blocks_refused;
    return nullptr;
  }
  GameNode* n = take(pool);
  const u16 index = from->free;
  from->free = from->next[index];
  ++from->used;
  n->block = from->base + static_cast<size_t>(index) * 2 * from->size;
  n->count = need;
  // Matrix i lives at 2i and 2i + 1, and both start out equal: a model with three matrices fills
  // slots 0 to 5.
  for (u32 i = 0; i < need; ++i) n->block[2 * i] = n->block[2 * i + 1] = matrix;
  n->matrix = matrix;
  n->model = model;
  n->prev = nullptr;
  // New nodes go to the front, so the active list runs from newest to oldest.
  n->next = pool->active;
  if (pool->active != nullptr) pool->active->prev = n;
  pool->active = n;
  if (out != nullptr) *out = n;
  return n;
}

// The node must be active in this pool. Freeing it twice would link it into the free list again
// and damage the chain. Null is ignored.
void game_node_pool_free(GameNodePool* pool, GameNode* n) {
  if (n == nullptr) return;
  if (n->block != nullptr) {
    for (NodeBlockPool& b : pool->blocks) {
      // The block's address tells which size it came from, as the node does not record it.
      if (b.base == nullptr || n->block < b.base || n->block >= b.base + 2 * b.size * b.count) continue;
      // Blocks lie 2 x size matrices apart: with size 4, a block 24 matrices past the base has
      // index 3.
      const auto index = static_cast<u16>((n->block - b.base) / (2 * b.size));
      b.next[index] = b.free;
      b.free = index;
      --b.used;
      break;
    }
  }
  // Unlinked first, because the clear below wipes prev and next.
  if (n->prev != nullptr) n->prev->next = n->next;
  if (pool->active == n) pool->active = n->next;
  if (n->next != nullptr) n->next->prev = n->prev;
  *n = GameNode{};
  n->next = pool->free;
  pool->free = n;
}

u32 game_node_pool_draw(GameNodePool* pool) {
  u32 drawn = 0;
  for (const GameNode* n = pool->active; n != nullptr; n = n->next) {
    // Shape nodes share the active list but have neither a model nor a block, so they are passed
    // over.
    if (n->model == nullptr || n->block == nullptr) continue;
    // The draw takes its root from the block and not from the node's matrix field, so moving a
    // placed model means writing block[0].
    gfx_model_draw_at(nullptr, n->model, 0, n->block[0], 0, 0, 255);
    ++drawn;
  }
  pool->draws += drawn;
  return drawn;
}

GameNode* game_node_pool_take_item(GameNodePool* pool, const u8* item, const Mat34& matrix) {
  GameNode* n = take(pool);
  if (n == nullptr) return nullptr;
  n->matrix = matrix;
  n->item = item;
  // The one matrix is held in the node itself. No block is taken, and game_node_pool_free has none
  // to return.
  n->count = 1;
  n->next = pool->active;
  n->prev = nullptr;
  if (pool->active != nullptr) pool->active->prev = n;
  pool->active = n;
  return n;
}

// ---- Sound cues ----

namespace {

// Pairs a key with its row number, so the row is still known once the pairs are sorted by key.
struct CueRowIndex {
  u64 key;
  u32 row;
};

int compare_cue_rows(const void* a, const void* b, void*) {
  const u64 x = static_cast<const CueRowIndex*>(a)->key;
  const u64 y = static_cast<const CueRowIndex*>(b)->key;
  // Compared rather than subtracted, since the difference of two 64-bit keys does not fit an int.
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

namespace {

// The most a reference's rate or volume may be: 16 times the sound's own.
constexpr f32 kCueReferenceMost = 16.0f;

void refuse_cue_key(CueBinding* row, u64 key, const char* reason) {
  // The mark stays on the row until the next bind or setup and is what game_cue_row_refused
  // reports.
  row->extra[0] |= kCueRowRefused;
  char name[48];
  std::snprintf(name, sizeof(name), "cue reference %016llx", static_cast<unsigned long long>(key));
  audio_refusal_note(AudioRefusalKind::CueKey, name, reason);
}

}  // namespace

void game_sound_cues_bind(TypeTable* table, AssetScope* scope) {
  ++g_sound_cues_counts.loads;
  // Each load binds the table afresh: what it refuses is counted afresh.
  audio_refusals_reset_kind(AudioRefusalKind::CueKey);
  CueBinding* bindings = g_cues.bindings;
  // The load has been counted by now, and the rows stay untouched.
  if (bindings == nullptr || table == nullptr || scope == nullptr) return;
  const GameCueRow* rows = game_cue_rows();
  // Unbinds the rows and clears their refusal marks before anything below can give up, so no row
  // keeps a cue from an earlier level.
  for (u32 r = 0; r < kGameCueRows; ++r) bindings[r] = CueBinding{-1, {0, {0, 0, 0}, 1.0f, 1.0f}, {0, 0}};
  UpwardScope scratch;
  auto* index = static_cast<CueRowIndex*>(mem_up_try(&g_arena, sizeof(CueRowIndex) * kGameCueRows, alignof(CueRowIndex)));
  if (index == nullptr) return;
  u32 count = 0;
  for (u32 r = 0; r < kGameCueRows; ++r) {
    // A key of 0 means the row refers to no cue, so it must not match an item's key.
    if (rows[r].key != 0) index[count++] = CueRowIndex{rows[r].key, r};
  }
  sort_with_compare(nullptr, compare_cue_rows, sizeof(CueRowIndex), index, index + count);
  const u32* keys = table->keys.none() ? nullptr : table->keys.get(2 * table->item_count);
  for (u32 i = 0; keys != nullptr && i < table->item_count; ++i) {
    // The table stores a key as two words, low one first: {0x1, 0x2} is 0x0000000200000001.
    const u64 key = (u64{keys[2 * i + 1]} << 32) | keys[2 * i];
    u32 lo = 0;
    u32 hi = count;
    // Ends at the first index entry whose key is not below the one sought. For 20 among 10, 20 and
    // 30, mid = 1 sets hi to 1, mid = 0 sets lo to 1, and the search stops there. A key above them
    // all ends at count, which the next test must catch before reading.
    while (lo < hi) {
      const u32 mid = lo + (hi - lo) / 2;
      if (index[mid].key < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    RecordRef ref;
    if (lo == count || index[lo].key != key) {
      ++g_sound_cues_counts.unknown;
      continue;
    }
    if (!dtype_record(table, 0, i, &ref) || !ref.has(0, sizeof(SoundCueReference))) {
      ++g_sound_cues_counts.unknown;
      // The key is known here, so besides being counted the row is marked and the reason noted.
      refuse_cue_key(&bindings[index[lo].row], key, "record shorter than 24 bytes");
      continue;
    }
    const GameCueRow& row = rows[index[lo].row];
    const f32 rate = ref.get<f32>(offsetof(SoundCueReference, rate));
    const f32 volume = ref.get<f32>(offsetof(SoundCueReference, volume));
    // A rate or volume no voice can play would leave the row's sound ending
    // at once or never: the row stays unbound.
    if (!(rate > 0.0f && rate <= kCueReferenceMost) || !(volume >= 0.0f && volume <= kCueReferenceMost)) {
      char reason[64];
      std::snprintf(reason, sizeof(reason), "rate %g, volume %g out of range", static_cast<double>(rate),
                    static_cast<double>(volume));
      refuse_cue_key(&bindings[index[lo].row], key, reason);
      continue;
    }
    const u64 target = ref.get<u64>(0);
    const ItemHandle h = asset_find_handle(scope, static_cast<u32>(target), static_cast<u32>(target >> 32), kTypeCueDefinition);
    RecordRef def;
    if (h == 0 || !dtype_handle_record(scope, h, 0, &def) || def.data == nullptr) {
      ++g_sound_cues_counts.other_type;
      // Named, though the row stays as it is: a song that needs it says
      // its music is missing, and this line says which key.
      char name[48];
      char reason[64];
      std::snprintf(name, sizeof(name), "cue reference %016llx", static_cast<unsigned long long>(key));
      std::snprintf(reason, sizeof(reason), "names no cue definition (%016llx)",
                    static_cast<unsigned long long>(target));
      audio_refusal_note(AudioRefusalKind::CueKey, name, reason);
      continue;
    }
    const i32 cue = cue_find_or_register(def.data, def.bytes, static_cast<u8>(row.instance_limit), row.voice_limit);
    // A negative cue means the pool could not take the definition; the row keeps its -1.
    if (cue < 0) {
      ++g_sound_cues_counts.refused;
      refuse_cue_key(&bindings[index[lo].row], key, "no room in the cue pool");
      continue;
    }
    CueBinding& b = bindings[index[lo].row];
    b.cue = cue;
    // The group comes from the game's own row, while volume and rate come from the level's
    // reference.
    b.params = PlayParams{row.group, {0, 0, 0}, volume, rate};
    ++g_sound_cues_counts.bound;
  }
}

bool game_cue_row_refused(u32 row) {
  return g_cues.bindings != nullptr && row < kCueBindingRows && (g_cues.bindings[row].extra[0] & kCueRowRefused) != 0;
}

void game_cue_slots_setup() {
  CueBinding* bindings = g_cues.bindings;
  if (bindings == nullptr) return;
  const GameCueRow* rows = game_cue_rows();
  // Gives each row its group and no sound. Run after game_sound_cues_bind, it would undo the
  // bindings.
  for (u32 r = 0; r < kGameCueRows; ++r) bindings[r] = CueBinding{-1, {rows[r].group, {0, 0, 0}, 1.0f, 1.0f}, {0, 0}};
}

void game_mark_cue_rows(GroupLayoutMasks* masks) {
  if (g_level_database == nullptr || masks == nullptr) return;
  const GameCueRow* rows = game_cue_rows();
  ItemHandle found[kGameCueRows];
  // Rows below kCueRowsEveryGroup mark what they reach with bits 0 to 26, the later rows with bits
  // 1 to 10. The marks are or-ed in, so an item reached from both sets keeps the wider one.
  for (u32 pass = 0; pass < 2; ++pass) {
    const u32 first = pass == 0 ? 0 : kCueRowsEveryGroup;
    const u32 end = pass == 0 ? kCueRowsEveryGroup : kGameCueRows;
    u32 n = 0;
    for (u32 r = first; r < end; ++r) {
      if (rows[r].key == 0) continue;
      const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(rows[r].key),
                                             static_cast<u32>(rows[r].key >> 32), kTypeCueNames);
      // Keys this level does not have are left out, which keeps the handle array dense and n its
      // true length.
      if (h != 0) found[n++] = h;
    }
    game_or_mask_closure(found, n, pass == 0 ? 0x7FFFFFFu : 0x7FEu, masks);
  }
}
