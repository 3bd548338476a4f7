/*
 * Builds the LedShade family's key and hash tables at compile time, loads the family into its slot
 * and marks which permutations may be drawn. Registration comes first: it hands the loader the
 * bind callback and the hashes, then writes the tag bytes that the availability test reads. The
 * callback filters against the constant key table and ignores the family it is passed, so the rows
 * have to stand in the order of the loaded permutations.
 */
#include "game/play/shader_family7.h"

#include "engine/batches/perm.h"
#include "platform/common/calllog.h"
#include "shaders/sets.h"

ShaderFamily7Counts g_shader_family7_counts = {};

namespace {

constexpr PermutationSwitch family7_switch(const char* name, u8 shift, u8 bits) {
  return PermutationSwitch{perm_name_hash(name), shift, bits, 0};
}

// The key's fields from bit 0, as the manifest names them.
constexpr PermutationSwitch kFamily7Switches[] = {
    family7_switch("blendMode", 0, 2),    family7_switch("pass", 2, 4),     family7_switch("drawable", 6, 1),
    family7_switch("unusedL", 7, 25),     family7_switch("textureSlot", 32, 11), family7_switch("unusedH", 43, 7),
    family7_switch("variant", 50, 3),     family7_switch("unusedT", 53, 11),
};
constexpr u32 kFamily7SwitchCount = sizeof(kFamily7Switches) / sizeof(kFamily7Switches[0]);

struct Family7Tables {
  u64 keys[kLedShadePermutations];
  u32 hashes[kLedShadePermutations];
};

// Keys and hashes share the row index i. Row 1, variant 1 with blend mode 1, has the key
// 0x0004000000000065: 1 << 50, plus 0x40, 9 << 2 = 0x24 and 1.
constexpr Family7Tables family7_tables() {
  Family7Tables t{};
  for (u32 i = 0; i < kLedShadePermutations; ++i) {
    t.keys[i] = kLedShadeRows[i].key;
    t.hashes[i] = perm_key_name_hash("LedShade", kLedShadeRows[i].key);
  }
  return t;
}
constexpr Family7Tables kFamily7Tables = family7_tables();

// Each switch has to start where the one before it ended: 0, 2, 6, 7, 32, 43, 50, 53, and the last
// ends at 64. A changed width therefore moves every later shift.
constexpr bool family7_switches_tile() {
  u32 next = 0;
  for (const PermutationSwitch& s : kFamily7Switches) {
    if (s.shift != next) return false;
    next += s.bits;
  }
  return next == 64;
}
static_assert(family7_switches_tile(), "the switches tile the key from bit 0 without gaps");

}  // namespace

ShaderFamily* game_shader_family7_register() {
  plat::calllog_record("game_shader_family7_register");
  if (gfx_family(kLedShadeSlot) != nullptr) {
    ++g_shader_family7_counts.skipped;
    return nullptr;
  }
  // Both permutation bytes 255 until the keys are read.
  const ShaderFamilyDesc desc{game_shader_family7_bind,
                              perm_name_hash("LedShade"),
                              kShaderSetLedShade,
                              0xFFFF,
                              static_cast<u8>(kFamily7SwitchCount),
                              static_cast<u8>(kLedShadePermutations),
                              kFamily7Switches,
                              kFamily7Tables.hashes};
  ShaderFamily* family = gfx_load_shader_family(kLedShadeSlot, &desc);
  if (family == nullptr) {
    ++g_shader_family7_counts.skipped;
    return nullptr;
  }
  ++g_shader_family7_counts.registered;
  // Marking needs the loaded family, as the tags live in its permutations. The present rows all
  // carry 0x40 through led_shade_key, so this adds 0.
  g_shader_family7_counts.unavailable += game_shader_family7_mark(family, kFamily7Tables.keys, kLedShadePermutations);
  return family;
}

u32 game_shader_family7_bind(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags2(list, count, kFamily7Tables.keys, kLedShadePermutations, filter);
}

u32 game_shader_family7_mark(ShaderFamily* family, const u64* keys, u32 count) {
  if (family == nullptr) return 0;
  u32 marked = 0;
  const u32 n = count < family->permutation_count ? count : family->permutation_count;
  for (u32 i = 0; i < n; ++i) {
    u16& tag = family->permutations[i].tag;
    const bool drawable = (keys[i] & kLedShadeDrawable) != 0;
    // Only the low byte is replaced: a tag of 0x12FF becomes 0x1200 when drawable.
    tag = static_cast<u16>((tag & 0xFF00u) | (drawable ? 0u : kLedShadeUnavailable));
    if (!drawable) ++marked;
  }
  return marked;
}

bool game_shader_family7_available(const ShaderPermutation* permutation) {
  return permutation != nullptr && (permutation->tag & 0xFFu) != kLedShadeUnavailable;
}
