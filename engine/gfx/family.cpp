// Shader families: the set reader, registration, slot arrays and the
// feature table of family 0.
#include "engine/gfx/family.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/sort.h"
#include "engine/gfx/device.h"
#include "engine/gfx/vertex_format.h"

// Loads precompiled shader sets into family slots and hands out, for each pair of vertex format
// and permutation, the address of a cached vertex declaration. A load runs gfx_fsfg_locate over
// the set, then makes the shaders and one permutation record for each key the family lists, and
// stores the family in g_families. The declaration cache, g_slot_arrays, is separate from the
// families: an array is made on first request, sized by the family then in the slot, and filled
// from g_vertex_formats, so a family must be loaded before its arrays are requested. The last part
// maps feature words to indices through a sorted compile-time table and runs a list of
// registration functions.
FamilyTables g_families;

namespace {

// Per vertex format and family slot: the slot array, null until first used.
IDirect3DVertexDeclaration9** g_slot_arrays[kVertexFormatIds][kFamilySlots];

// Borrowed, not copied: the table given to gfx_set_family_registrations has to stay alive for as
// long as it is set here.
const FamilyRegistrations* g_registrations = nullptr;

constexpr u32 kVersionVertex = 0xFFFEu;  // high half of a vertex shader's version token
constexpr u32 kVersionPixel = 0xFFFFu;
constexpr u32 kEndToken = 0x0000FFFFu;

u32 load_u32(const u8* p) { return core_load<u32>(p); }

// A shader's bytecode lies inside the set after the tables, and its tokens
// (the version of its stage, comments, the end token as its last word)
// stay inside its range, so the device never reads past it.
const char* check_shader(const u8* set, const FsfgShader& s, u32 size, u32 tables_end, bool pixel) {
  // Null means the shader passed, otherwise the result is the reason for refusal. The later steps
  // depend on the order of these tests: the minimum of 8 bytes gives at least two words, so words
  // - 1 is at least 1 and the version token can be read.
  if (s.size != s.size_again) return "a shader's two sizes differ";
  if (s.offset % 4 != 0 || s.size % 4 != 0 || s.size < 8) return "a shader's bytecode is misaligned or too short";
  // The offset is compared with the set's size before the subtraction, which would otherwise wrap
  // to a huge unsigned value and let a range past the end through.
  if (s.offset < tables_end || s.offset > size || s.size > size - s.offset) {
    return "a shader's bytecode lies outside the set";
  }
  const u8* code = set + s.offset;
  const u32 words = s.size / 4;
  if ((load_u32(code) >> 16) != (pixel ? kVersionPixel : kVersionVertex)) {
    return "a shader's version token is not of its stage";
  }
  // The walk starts after the version token and stops at the last word, which is left for the end
  // token.
  u32 at = 1;
  while (at < words - 1) {
    const u32 token = load_u32(code + at * 4);
    if ((token & 0xFFFFu) != 0xFFFEu || (token & 0x80000000u) != 0) return "a shader holds a token other than a comment";
    // A comment's length in words sits in bits 16 to 30, so the step is the token itself plus that
    // length. With 5 words and a comment of length 2 at word 1, the next position is 4, the last
    // word. A longer comment overshoots, and the test after the loop catches it before anything is
    // read there.
    at += 1 + ((token >> 16) & 0x7FFFu);
  }
  if (at != words - 1 || load_u32(code + at * 4) != kEndToken) return "a shader's tokens do not end at its end";
  return nullptr;
}

// The binary search of step 5: the entry with the key in the sorted keys.
const FsfgKey* find_key(const FsfgKey* sorted, u32 count, u32 key) {
  // The range still in question is lo up to but not including hi. The keys must be sorted and
  // distinct, which gfx_load_shader_family makes sure of before its first search. A count of 0
  // gives null at once.
  u32 lo = 0;
  u32 hi = count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (sorted[mid].key == key) return &sorted[mid];
    if (sorted[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// Counts and prints the refusal but leaves the slot alone, so a later load may still fill it.
void refuse(u32 slot, const ShaderFamilyDesc* desc, const char* why) {
  ++g_families.refused;
  std::fprintf(stderr, "zorvane: shaders: the set of family %08x (slot %u) is refused: %s; the slot stays empty\n",
               desc->name_hash, slot, why);
}

}  // namespace

// Returns null when the set is good and a reason otherwise. The view's pointers lead into the set
// itself, so the set must outlive the view, and after a failure the view may be only partly
// filled. The header is copied before its size field can be checked, so the caller must supply at
// least a whole header.
const char* gfx_fsfg_locate(const u8* set, FsfgView* view) {
  if (set == nullptr) return "no set";
  if (reinterpret_cast<uintptr_t>(set) % 4 != 0) return "the set is not aligned to 4 bytes";
  FsfgHeader& h = view->header;
  std::memcpy(&h, set, sizeof(h));
  if (std::memcmp(h.magic, "FSFG", 4) != 0) return "not an FSFG set";
  if (h.version != kFsfgVersion) return "not version 4";
  if (h.size % 4 != 0) return "its size is not a multiple of 4";
  // The tables follow the header without gaps, each starting where the one before ends. The sums
  // are done in 64 bits so that large counts don't wrap in 32 bits and appear to fit h.size.
  const u64 keys = sizeof(FsfgHeader);
  const u64 rows = keys + 8ull * h.keys;
  const u64 parameters = rows + 4ull * h.rows * (h.parameters + 1ull);
  const u64 names = parameters + 16ull * h.parameters;
  const u64 values = names + 8ull * h.names;
  const u64 vertex = values + 4ull * h.values;
  const u64 pixel = vertex + 12ull * h.vertex_shaders;
  const u64 end = pixel + 12ull * h.pixel_shaders;
  if (h.size < end) return "its tables do not fit its size";
  view->keys = reinterpret_cast<const FsfgKey*>(set + keys);
  view->rows = reinterpret_cast<const u32*>(set + rows);
  view->parameters = reinterpret_cast<const FsfgParameter*>(set + parameters);
  view->names = reinterpret_cast<const u32*>(set + names);
  view->values = reinterpret_cast<const u32*>(set + values);
  view->vertex_shaders = reinterpret_cast<const FsfgShader*>(set + vertex);
  view->pixel_shaders = reinterpret_cast<const FsfgShader*>(set + pixel);
  // The narrowing loses nothing, because end was just found to be no larger than h.size.
  view->tables_end = static_cast<u32>(end);

  // The loader indexes the row table with these numbers without testing them again, so a bad one
  // has to be stopped here.
  for (u32 i = 0; i < h.keys; ++i) {
    if (view->keys[i].row >= h.rows) return "a key names a row past the table";
  }
  // A row is one word naming the shader pair, then one word per parameter. With 3 parameters a row
  // takes 4 words and row 2 starts at word 8.
  const u32 row_words = h.parameters + 1u;
  for (u32 r = 0; r < h.rows; ++r) {
    // The low half is the vertex shader's index and the high half the pixel shader's: 0x00020005
    // names vertex shader 5 and pixel shader 2.
    const u32 pair = view->rows[r * row_words];
    if ((pair & 0xFFFFu) >= h.vertex_shaders || (pair >> 16) >= h.pixel_shaders) {
      return "a row names a shader past its table";
    }
  }
  for (u32 p = 0; p < h.parameters; ++p) {
    const FsfgParameter& q = view->parameters[p];
    // Comparing count with what remains after first avoids an overflowing sum. With 10 values and
    // first at 8, a count of 2 passes and 3 is refused.
    if (q.kind != 1 || q.first > h.values || q.count > h.values - q.first) {
      return "a parameter's values lie outside the value table";
    }
  }
  for (u32 i = 0; i < h.vertex_shaders; ++i) {
    if (const char* why = check_shader(set, view->vertex_shaders[i], h.size, view->tables_end, false)) return why;
  }
  for (u32 i = 0; i < h.pixel_shaders; ++i) {
    if (const char* why = check_shader(set, view->pixel_shaders[i], h.size, view->tables_end, true)) return why;
  }
  return nullptr;
}

// Forgets the families but does not touch g_slot_arrays. Those arrays keep the length of the
// family they were made for, so gfx_perm_slot_arrays_clear has to run too before a larger family
// takes the same slot.
void gfx_families_clear() {
  std::memset(&g_families, 0, sizeof(g_families));
}

ShaderFamily* gfx_family(u32 slot) { return slot < kFamilySlots ? g_families.slots[slot] : nullptr; }

// The permutation must be an element of its own family's array, since the index is a pointer
// difference.
u32 gfx_permutation_index(const ShaderPermutation* permutation) {
  return static_cast<u32>(permutation - permutation->family->permutations);
}

// A slot out of range, a missing description or an occupied slot gives null without a message or a
// count. A set that fails its checks goes through refuse. Both happen before any shader is made,
// so a failed load has nothing to undo.
ShaderFamily* gfx_load_shader_family(u32 slot, const ShaderFamilyDesc* desc) {
  if (slot >= kFamilySlots || desc == nullptr || g_families.slots[slot] != nullptr) return nullptr;
  const u32 count = desc->permutation_count;

  // 1. The tables of the set.
  FsfgView v{};
  if (const char* why = gfx_fsfg_locate(desc->set, &v)) {
    refuse(slot, desc, why);
    return nullptr;
  }
  if (count > v.header.keys) {
    refuse(slot, desc, "it holds fewer keys than the family loads");
    return nullptr;
  }

  // 2. The first `count` key entries, sorted by key.
  ScratchScope scope;
  // The extra element keeps the request above zero bytes when count is 0.
  auto* sorted = static_cast<FsfgKey*>(mem_scratch_take(&g_arena, sizeof(FsfgKey) * (count + 1), 8));
  std::memcpy(sorted, v.keys, sizeof(FsfgKey) * count);
  sort_u32_link(sorted + count, sorted, sizeof(FsfgKey), 0);
  // After sorting, equal keys are neighbours, so comparing each with the one before finds any
  // duplicate. With a duplicate, the search could return either entry's row.
  for (u32 i = 1; i < count; ++i) {
    if (sorted[i].key == sorted[i - 1].key) {
      refuse(slot, desc, "two of its keys are equal");
      return nullptr;
    }
  }
  // Every key the owner lists must be there before anything is made.
  for (u32 i = 0; i < count; ++i) {
    if (find_key(sorted, count, desc->keys[i]) == nullptr) {
      refuse(slot, desc, "it lacks a permutation the family loads");
      return nullptr;
    }
  }

  // 3. Every shader of the set. A pool that is empty, or a shader the
  // device refuses, leaves that shader null.
  const u32 nv = v.header.vertex_shaders;
  const u32 np = v.header.pixel_shaders;
  // One block holds both lists: vertex shaders from 0 to nv - 1, pixel shaders from nv on.
  auto* vs = static_cast<GpuShader**>(mem_scratch_take(&g_arena, sizeof(GpuShader*) * (nv + np + 1), 8));
  GpuShader** ps = vs + nv;
  for (u32 i = 0; i < nv; ++i) {
    vs[i] = gfx_vs_create(reinterpret_cast<const DWORD*>(desc->set + v.vertex_shaders[i].offset), true);
  }
  for (u32 i = 0; i < np; ++i) {
    ps[i] = gfx_ps_create(reinterpret_cast<const DWORD*>(desc->set + v.pixel_shaders[i].offset), true);
  }

  // 4. The family record and its permutation records.
  const size_t bytes = sizeof(ShaderFamily) + sizeof(ShaderPermutation) * count;
  // The family and its permutations share one block, with the permutations directly after the
  // record. Clearing it leaves shader pointers and chain links null for shaders that could not be
  // made.
  auto* family = static_cast<ShaderFamily*>(mem_up_take(&g_arena, bytes, alignof(ShaderFamily)));
  std::memset(static_cast<void*>(family), 0, bytes);
  family->permutations = reinterpret_cast<ShaderPermutation*>(family + 1);

  // 5. Each permutation from its row, at the head of both shaders' chains.
  const u32 row_words = v.header.parameters + 1u;
  for (u32 i = 0; i < count; ++i) {
    const FsfgKey* key = find_key(sorted, count, desc->keys[i]);
    const u32 pair = v.rows[key->row * row_words];
    const u32 vi = pair & 0xFFFFu;
    const u32 pi = pair >> 16;
    ShaderPermutation& p = family->permutations[i];
    p.family = family;
    p.tag = desc->tag;
    const u32 vbytes = v.vertex_shaders[vi].size_again;
    const u32 pbytes = v.pixel_shaders[pi].size_again;
    // Pixel size in the high half, vertex size in the low half, each capped at 0xFFFF so that
    // neither spills into the other. Sizes of 0x80 and 0x120 bytes give 0x00800120.
    p.size_word = (pbytes < 0xFFFFu ? pbytes : 0xFFFFu) << 16 | (vbytes < 0xFFFFu ? vbytes : 0xFFFFu);
    // Pushing at the head makes the chain run from the last permutation to the first. If
    // permutations 0 and 3 share this shader, its users lead to 3 and then to 0.
    if (GpuShader* s = vs[vi]) {
      p.shaders.vs = s->vs;
      p.shaders.next_vs_user = s->users;
      s->users = &p.shaders;
    }
    if (GpuShader* s = ps[pi]) {
      p.shaders.ps = s->ps;
      p.shaders.next_ps_user = s->users;
      s->users = &p.shaders;
    }
  }

  // 6. The slot and the list.
  family->filter = desc->filter;
  family->permutation_count = static_cast<u8>(count);
  family->slot = static_cast<u8>(slot);
  family->parameter_count = desc->parameter_count;
  family->parameters = desc->parameters;
  // The slot is set once the record is complete, so gfx_family does not hand out a half-built
  // family.
  g_families.slots[slot] = family;
  if (g_families.list_count < kFamilySlots) {
    g_families.list[g_families.list_count++] = FamilyListEntry{desc->name_hash, slot};
  }
  return family;
}

// ---- Slot arrays ----

IDirect3DVertexDeclaration9** gfx_perm_slot_array(u32 format, const ShaderFamily* family) {
  if (format >= kVertexFormatIds || family == nullptr) return nullptr;
  // A reference to the table's own pointer, so the assignment below stores the new array for later
  // calls. If the allocation fails it stays null and the next call tries again.
  IDirect3DVertexDeclaration9**& array = g_slot_arrays[format][family->slot];
  if (array == nullptr) {
    // Made at any time, also while a level group streams, when the upward
    // cursor stands above the stream's bookkeeping that the swap-in gives
    // back: so the arrays live on the heap, until the vertex formats start
    // again.
    const size_t bytes = sizeof(IDirect3DVertexDeclaration9*) * (family->permutation_count + 1u);
    array = static_cast<IDirect3DVertexDeclaration9**>(mem_heap_alloc(bytes));
    if (array != nullptr) std::memset(static_cast<void*>(array), 0, bytes);
  }
  return array;
}

// Makes the array if needed but leaves the entry as it is, possibly null. The permutation must not
// be null.
IDirect3DVertexDeclaration9** gfx_perm_slot_of(const ShaderPermutation* permutation, u32 format) {
  IDirect3DVertexDeclaration9** array = gfx_perm_slot_array(format, permutation->family);
  return array == nullptr ? nullptr : &array[gfx_permutation_index(permutation)];
}

IDirect3DVertexDeclaration9** gfx_perm_slot_get(const ShaderPermutation* permutation, u32 format) {
  IDirect3DVertexDeclaration9** slot = gfx_perm_slot_of(permutation, format);
  // The result can be an address whose entry is still null, when the format has no declaration
  // yet. A later call then tries to fill it again.
  if (slot != nullptr && *slot == nullptr) *slot = g_vertex_formats.formats[format].declaration;
  return slot;
}

// Unlike gfx_perm_slot_get, this never allocates: without an array for the format and family it
// returns null. It still fills an empty entry, and a non-null result points to a non-null
// declaration.
IDirect3DVertexDeclaration9** gfx_perm_declaration(const ShaderPermutation* permutation, u32 format) {
  if (permutation == nullptr || permutation->family == nullptr || format >= kVertexFormatIds) return nullptr;
  IDirect3DVertexDeclaration9** array = g_slot_arrays[format][permutation->family->slot];
  if (array == nullptr) return nullptr;
  IDirect3DVertexDeclaration9** slot = &array[gfx_permutation_index(permutation)];
  if (*slot == nullptr) *slot = g_vertex_formats.formats[format].declaration;
  return *slot != nullptr ? slot : nullptr;
}

void gfx_perm_ensure_list(ShaderFamily* family, u32 count, u32 format, const u8* list,
                          const PermutationFilter* filter) {
  if (family == nullptr) return;
  // The filter gets a private copy it may rewrite, since the caller's list is const. The count is
  // capped first so that the copy fits.
  u8 kept[256];
  if (count > sizeof(kept)) count = sizeof(kept);
  std::memcpy(kept, list, count);
  if (family->filter != nullptr) count = family->filter(kept, count, family, filter);
  for (u32 i = 0; i < count; ++i) {
    // Indices past the family's permutations are skipped, as they would address memory beyond its
    // records.
    if (kept[i] < family->permutation_count) gfx_perm_slot_get(&family->permutations[kept[i]], format);
  }
}

void gfx_perm_ensure_range(ShaderFamily* family, u32 format, const PermutationFilter* filter) {
  if (family == nullptr) return;
  // The family stores its permutation count from a byte, so at most 255 entries are used here.
  u8 all[256];
  for (u32 i = 0; i < family->permutation_count; ++i) all[i] = static_cast<u8>(i);
  gfx_perm_ensure_list(family, family->permutation_count, format, all, filter);
}

// Addresses handed out earlier by the slot functions point into these arrays and must not be used
// afterwards.
void gfx_perm_slot_arrays_clear() {
  for (auto& per_format : g_slot_arrays) {
    for (IDirect3DVertexDeclaration9**& array : per_format) {
      mem_heap_free(array);
      array = nullptr;
    }
  }
}

void gfx_perm_slots_rewrite(u32 format, IDirect3DVertexDeclaration9* declaration) {
  if (format >= kVertexFormatIds) return;
  for (u32 slot = 0; slot < kFamilySlots; ++slot) {
    IDirect3DVertexDeclaration9** array = g_slot_arrays[format][slot];
    const ShaderFamily* family = g_families.slots[slot];
    // Without the family, the array's length is unknown, so the array is left alone.
    if (array == nullptr || family == nullptr) continue;
    for (u32 i = 0; i < family->permutation_count; ++i) {
      // Entries still null are left so: they take the format's current declaration when first
      // asked for. Passing a null declaration returns the used entries to that state.
      if (array[i] != nullptr) array[i] = declaration;
    }
  }
}

void gfx_bind_shader_pair(const ShaderPermutation* permutation) {
  IDirect3DDevice9* device = g_gfx.device;
  if (device == nullptr) return;
  // A shader that could not be made is null here, and Direct3D 9 then has no programmable shader
  // set for that stage.
  device->SetVertexShader(permutation->shaders.vs);
  device->SetPixelShader(permutation->shaders.ps);
}

// ---- The feature table of family 0 ----

namespace {

struct FeatureEntry {
  u32 word;
  u8 index;
};

constexpr u32 kFeatureCount = 64;

// Word = index, sorted by word for the search.
struct FeatureTable {
  FeatureEntry entries[kFeatureCount];
  u32 count;
};

constexpr FeatureTable make_feature_table() {
  FeatureTable t{};
  const u32 fixed[][2] = {{0, 0},         {1, 1},        {2, 2},         {0x200, 3},     {0x400, 4},
                          {0x402, 5},     {0x600, 6},    {0x200402, 7},  {0x10000, 8},   {0x10400, 9},
                          {0x400001, 10}, {0x400002, 11}, {0x20, 12},    {0x40, 13},     {0x60, 14},
                          {0xC0002, 15},  {0x800003, 16}, {0x800004, 17}, {0x103000, 18}, {0x8000, 19},
                          {6, 20},        {7, 21},       {0xC, 22},      {0xB, 23},      {0xA, 24},
                          {0x12, 63}};
  u32 n = 0;
  for (const auto& f : fixed) t.entries[n++] = FeatureEntry{f[0], static_cast<u8>(f[1])};
  // The light passes: k x 0x4000000 + 0xA for k = 1-31, and + 0xB for k a
  // multiple of 4, in the order 25-62 (the 0xB form first in each group).
  u32 index = 25;
  // The 31 values of k give 31 words, and the multiples of 4 from 4 to 28 give 7 more: 38 entries
  // for indices 25 to 62. So k = 3 takes 27, then k = 4 takes 28 for 0x1000000B and 29 for
  // 0x1000000A. With the 26 fixed entries that makes 64.
  for (u32 k = 1; k < 32; ++k) {
    if (k % 4 == 0) t.entries[n++] = FeatureEntry{k * 0x4000000u + 0xB, static_cast<u8>(index++)};
    t.entries[n++] = FeatureEntry{k * 0x4000000u + 0xA, static_cast<u8>(index++)};
  }
  // An insertion sort on the words, run at compile time. The index travels with its word, so
  // sorting does not change the mapping.
  for (u32 i = 1; i < n; ++i) {
    for (u32 j = i; j > 0 && t.entries[j - 1].word > t.entries[j].word; --j) {
      const FeatureEntry e = t.entries[j];
      t.entries[j] = t.entries[j - 1];
      t.entries[j - 1] = e;
    }
  }
  t.count = n;
  return t;
}

constexpr FeatureTable kFeatures = make_feature_table();
// The search runs over kFeatureCount entries, so a shorter table would end in zeroed entries that
// break the sorted order.
static_assert(kFeatures.count == kFeatureCount);

}  // namespace

// Gives -1 for a word not in the table, so test for it before using the result as an index. For
// example 0x402 gives 5, while 3 gives -1.
int gfx_resample_feature_index(u32 word) {
  u32 lo = 0;
  u32 hi = kFeatureCount;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    const FeatureEntry& e = kFeatures.entries[mid];
    if (e.word == word) return e.index;
    if (e.word < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

// ---- Registration table ----

void gfx_set_family_registrations(const FamilyRegistrations* table) { g_registrations = table; }

const FamilyRegistrations* gfx_family_registrations() { return g_registrations; }

// Calls the functions in table order and skips null entries. With no table set it does nothing.
void gfx_run_family_registrations() {
  if (g_registrations == nullptr) return;
  for (u32 i = 0; i < g_registrations->count; ++i) {
    if (g_registrations->entries[i] != nullptr) g_registrations->entries[i]();
  }
}
