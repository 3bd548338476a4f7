#pragma once
// Shader families: sets of precompiled vertex and pixel shaders held in the
// program's data as `FSFG` blobs, one per family. Registering a family
// creates every shader of its set on the device (through the shader-record
// pools, so they follow the device) and builds one permutation record per
// permutation the family uses, each naming its vertex and pixel shader.
// Per vertex format and family a slot array, made on first use, records the
// declaration each permutation draws with; a non-empty slot marks the
// permutation as used with that format.
//
// The loader checks a set before it creates anything: a set whose tables or
// bytecode do not fit, whose rows name shaders it does not hold, or that
// lacks a key the owner lists, is refused with a message on standard error
// and the slot stays empty.
//
// Main thread only; everything is taken from the arena at start-up.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "platform/gfx/d3d9.h"

constexpr u32 kFamilySlots = 32;

// ---- `FSFG` shader sets (little-endian, offsets from the start of the set) --------------------

struct FsfgHeader {
  char magic[4];  // "FSFG"
  u16 version;    // 4
  u16 keys;       // K
  u16 rows;       // R
  u16 parameters; // P
  u16 names;      // N
  u16 vertex_shaders;  // V
  u16 pixel_shaders;   // S
  u16 values;     // L
  u32 size;       // of the whole set in bytes
};
static_assert(sizeof(FsfgHeader) == 24);

struct FsfgKey {
  u32 key;  // name hash of the permutation
  u32 row;
};
static_assert(sizeof(FsfgKey) == 8);

struct FsfgParameter {
  u32 name_hash;
  u32 kind;  // 1
  u32 first;  // index of its first value
  u32 count;
};
static_assert(sizeof(FsfgParameter) == 16);

struct FsfgShader {
  u32 offset;  // of the bytecode
  u32 size;
  u32 size_again;
};
static_assert(sizeof(FsfgShader) == 12);

constexpr u16 kFsfgVersion = 4;

// The tables of a set, located from its header.
struct FsfgView {
  FsfgHeader header;
  const FsfgKey* keys;
  const u32* rows;  // R rows of 1 + P words: vertex-shader index | pixel-shader index << 16, then the values
  const FsfgParameter* parameters;
  const u32* names;  // N pairs {name hash, 0}
  const u32* values;
  const FsfgShader* vertex_shaders;
  const FsfgShader* pixel_shaders;
  u32 tables_end;  // where the bytecode may start
};

// Locates and checks a set: null when it may be loaded, else why not. The
// keys are checked by the loader against the permutations it loads.
const char* gfx_fsfg_locate(const u8* set, FsfgView* view);

// ---- Families ------------------------------------------------------------------------------------

struct ShaderFamily;

// A `permutation filter`: a permutation with key K passes when (K & a) == b
// and (K & c) != d.
struct PermutationFilter {
  u64 a;
  u64 b;
  u64 c;
  u64 d;
};
// Shortens a list of permutation numbers in place (order kept); returns the
// new length.
using PermFilterFn = u32 (*)(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);

// One switch of a family's permutation key.
struct PermutationSwitch {
  u32 name_hash;
  u8 shift;
  u8 bits;
  u16 zero;
};
static_assert(sizeof(PermutationSwitch) == 8);

// What the owner of a family hands to the loader.
struct ShaderFamilyDesc {
  PermFilterFn filter;  // may be null
  u32 name_hash;
  const u8* set;
  u16 tag;  // copied into every permutation (two bytes its drawing code reads)
  u8 parameter_count;
  u8 permutation_count;
  const PermutationSwitch* parameters;
  const u32* keys;  // name hash of each permutation to load, in the family's order
};

struct ShaderPermutation {
  ShaderFamily* family;
  ShaderUser shaders;  // the two shaders and the links of both shaders' user chains
  u16 tag;
  u32 size_word;  // pixel-shader bytes << 16 | vertex-shader bytes, each at most 0xFFFF
};

struct ShaderFamily {
  PermFilterFn filter;
  u8 permutation_count;
  u8 slot;
  u8 parameter_count;
  const PermutationSwitch* parameters;
  ShaderPermutation* permutations;  // right after the record
};

struct FamilyListEntry {
  u32 name_hash;
  u32 slot;
};

struct FamilyTables {
  ShaderFamily* slots[kFamilySlots];
  FamilyListEntry list[kFamilySlots];  // in registration order
  u32 list_count;
  u32 refused;  // sets refused by the loader
};

extern FamilyTables g_families;

// Renderer start-up: every slot empty, the list count 0.
void gfx_families_clear();
// Registers a family: checks the set, creates its shaders, builds the
// records and fills the slot. Null (nothing made) when the slot is taken or
// the set is refused.
ShaderFamily* gfx_load_shader_family(u32 slot, const ShaderFamilyDesc* desc);
// The family in a slot, or null.
ShaderFamily* gfx_family(u32 slot);
// The permutation's number in its family.
u32 gfx_permutation_index(const ShaderPermutation* permutation);

// Arena bytes a family of that many permutations takes, alignment included.
constexpr u64 gfx_family_arena_bytes(u32 permutations) {
  return sizeof(ShaderFamily) + u64{permutations} * sizeof(ShaderPermutation) + alignof(ShaderFamily) - 1;
}
constexpr u64 gfx_perm_slot_array_bytes(u32 permutations) {
  return u64{permutations} * sizeof(void*) + alignof(void*) - 1;
}

// ---- Slot arrays ---------------------------------------------------------------------------------

// The slot array of a vertex format and a family, made (zeroed) on first
// use, on the heap (it may be made while a level group streams, and must
// outlive the swap-in's cursor reset); null for a format id past the table
// or when the heap is full.
IDirect3DVertexDeclaration9** gfx_perm_slot_array(u32 format, const ShaderFamily* family);
// The permutation's slot for the format, first filled with the format's
// declaration when empty.
IDirect3DVertexDeclaration9** gfx_perm_slot_get(const ShaderPermutation* permutation, u32 format);
// The same slot, left as it is.
IDirect3DVertexDeclaration9** gfx_perm_slot_of(const ShaderPermutation* permutation, u32 format);
// The permutation's slot for the format, filled with the format's
// declaration when empty, as draws look it up: null when the family has no
// slot array for the format or the format has no declaration (nothing is
// made, so a draw never takes arena memory).
IDirect3DVertexDeclaration9** gfx_perm_declaration(const ShaderPermutation* permutation, u32 format);
// Marks every permutation of the family, or those listed, as used with the
// format; the family's filter callback (when it has one) shortens the list
// first.
void gfx_perm_ensure_range(ShaderFamily* family, u32 format, const PermutationFilter* filter);
void gfx_perm_ensure_list(ShaderFamily* family, u32 count, u32 format, const u8* list,
                          const PermutationFilter* filter);
// Gives every slot array back (vertex-format start-up).
void gfx_perm_slot_arrays_clear();
// Writes the declaration into every non-empty slot of the format.
void gfx_perm_slots_rewrite(u32 format, IDirect3DVertexDeclaration9* declaration);

// Sets the permutation's two shaders on the device.
void gfx_bind_shader_pair(const ShaderPermutation* permutation);

// The permutation of family 0 ("Resample") that a screen pass names by its
// feature word, or -1.
int gfx_resample_feature_index(u32 word);

// ---- Registration table --------------------------------------------------------------------------

// The family registrations that renderer start-up runs, filled by the
// owners of the families (they sit above the device layer).
using FamilyRegisterFn = void (*)();
struct FamilyRegistrations {
  const FamilyRegisterFn* entries;
  u32 count;
  u64 arena_bytes;  // what the entries take from the arena at most
};
// Set before start-up; null runs nothing.
void gfx_set_family_registrations(const FamilyRegistrations* table);
const FamilyRegistrations* gfx_family_registrations();
void gfx_run_family_registrations();
