// Particle permutation keys: the key builder field by field, texture
// variants, the exact and widened lookups, the key table's rules and the
// family's bind filter.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/batches/perm.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_keys.h"

namespace {

// Finds nothing whatever it is asked: -1 is the answer for no variant, and both outputs stay
// unwritten.
i32 no_variant(u16, u16, u8, u16*, u8*) { return -1; }

// Builds the key of a definition that differs from the defaults only by the edit. The edited
// fields are stored back first, because the builder reads the definition and not the loaded copy.
// The builder can replace the record's texture slot, so slot_out receives the slot as it stands
// afterwards.
u64 key_of(const std::function<void(EmitterFields&)>& edit, EmitVariantFn find = no_variant, u16* slot_out = nullptr) {
  EmitterDef d{};
  emit_def_defaults(&d);
  EmitterFields f = emit_def_load(&d);
  edit(f);
  emit_def_store(&d, f);
  // Slot 40 is the one slot for which variants_of_40 has an answer.
  EmitKeyRecord rec{40, find};
  const u64 k = emit_key_build(&rec, &d);
  if (slot_out != nullptr) *slot_out = rec.texture_slot;
  return k;
}

// The defaults stream with an emission phase: L14 only.
constexpr u64 kBase = 0x4000;

// The key is the whole expected key and not just the added bits, so a bit that appears or vanishes
// unasked fails the case too.
struct KeyCase {
  const char* name;
  std::function<void(EmitterFields&)> edit;
  u64 key;
};

TEST(ParticleKeys, OneFieldChangesSetExactlyTheirBits) {
  // Multiplying by 2^32 moves a high-word constant into the upper half of the key: 0x8 * kH is bit
  // 35.
  constexpr u64 kH = 1ull << 32;
  constexpr u64 kDirCone = (0x01000000ull | 0x18000ull) * kH;  // direction from the cone, random cone
  const KeyCase cases[] = {
      {"defaults", [](EmitterFields&) {}, kBase},
      {"own vertices", [](EmitterFields& f) { f.packet_type = 3; }, kBase | 0x300},
      {"mode 27", [](EmitterFields& f) { f.emission_mode = 27; }, 0x300},
      {"mode 28", [](EmitterFields& f) { f.emission_mode = 28; }, 0x700},
      {"mode 5", [](EmitterFields& f) { f.emission_mode = 5; }, 0},
      {"drag", [](EmitterFields& f) { f.drag = 1.0f; }, kBase | 0x30 | kDirCone},
      {"acceleration", [](EmitterFields& f) { f.acceleration[1] = -1.0f; }, kBase | 0x20 | kDirCone},
      {"fixed speed", [](EmitterFields& f) { f.speed[0] = f.speed[1] = 1.0f; },
       kBase | 0x10 | 0x02000000 | 0x08000000 | kDirCone},
      {"speed along the axis", [](EmitterFields& f) {
         f.speed[0] = f.speed[1] = 1.0f;
         // The third value of 1 keeps out 0x08000000, which the fixed speed case above has.
         f.speed[2] = 1.0f;
         // With both cone values at 1 there is no cone to pick from: the direction becomes
         // 0x00800000 and the cone bits go.
         f.cone[0] = f.cone[1] = 1.0f;
       },
       kBase | 0x10 | 0x02000000 | 0x00800000ull * kH},
      {"speed scaled per axis", [](EmitterFields& f) {
         f.speed[0] = f.speed[1] = 1.0f;
         f.speed[2] = 1.0f;
         // Scaling one axis differently from the others sets both direction bits, 0x01800000, and
         // keeps the random cone.
         f.dir_scale[1] = 2.0f;
       },
       kBase | 0x10 | 0x02000000 | (0x01800000ull | 0x18000ull) * kH},
      {"speed without a direction", [](EmitterFields& f) {
         f.speed[0] = f.speed[1] = 1.0f;
         f.speed[2] = 1.0f;
         // A zero scale on all three axes removes the direction, and with it 0x10 and the cone
         // bits; the speed bit alone remains.
         f.dir_scale[0] = f.dir_scale[1] = f.dir_scale[2] = 0.0f;
       },
       kBase | 0x02000000},
      {"velocity add", [](EmitterFields& f) { f.velocity_add[0] = 1.0f; }, kBase | 0x10 | kDirCone | 0x02000000ull * kH},
      {"velocity madd alone", [](EmitterFields& f) { f.velocity_madd[0] = 1.0f; }, kBase | 0x04000000ull * kH},
      {"random start tile", [](EmitterFields& f) { f.tile_columns = 2; }, kBase | 0x1000},
      {"fixed tile", [](EmitterFields& f) {
         // A chosen tile replaces the random start, 0x800 instead of 0x1000, even though its
         // column is 0.
         f.tile_rows = 2;
         f.tile_fixed_column = 0;
         f.tile_fixed_row = 1;
       },
       kBase | 0x800},
      {"flip-book", [](EmitterFields& f) {
         f.tile_columns = 2;
         // The frame rate adds 0x2000 to the random start's 0x1000. The next case shows that it
         // counts for nothing with a single tile.
         f.tile_frame_rate = 4.0f;
       },
       kBase | 0x3000},
      {"flip-book of one tile", [](EmitterFields& f) { f.tile_frame_rate = 4.0f; }, kBase},
      {"no phase", [](EmitterFields& f) { f.emit_phase = 0.0f; }, 0},
      {"fade", [](EmitterFields& f) { f.fade_fraction = 0.5f; }, kBase | 0x8000},
      {"perturbation", [](EmitterFields& f) { f.perturb_bias = 0.1f; }, kBase | 0x80},
      {"random life", [](EmitterFields& f) { f.life[1] = 1.0f; }, kBase | 0x40000},
      {"life end", [](EmitterFields& f) {
         // Equal values keep the random life bit 0x40000 clear, so that life[2] shows its own bit
         // alone.
         f.life[0] = f.life[1] = 1.0f;
         f.life[2] = 2.0f;
       },
       kBase | 0x80000},
      {"random size", [](EmitterFields& f) { f.size[1] = 1.0f; }, kBase | 0x200000},
      {"size animation", [](EmitterFields& f) {
         f.size[0] = f.size[1] = 1.0f;
         f.size[3] = 2.0f;
       },
       kBase | 0x400000},
      {"size attenuation", [](EmitterFields& f) {
         f.size[0] = f.size[1] = 1.0f;
         f.size[4] = 2.0f;
       },
       kBase | 0x800000},
      {"size oscillates", [](EmitterFields& f) {
         f.osc_period = 1.0f;
         f.size[0] = f.size[1] = 1.0f;
         // The base sizes are equal, yet 0x200000 is expected: a range in the oscillation counts
         // as a random size too.
         f.size[6] = 1.0f;
       },
       kBase | 0x10000 | 0x200000 | 0x1000000},
      {"size oscillates, linear", [](EmitterFields& f) {
         f.osc_mode = 2;
         f.osc_period = 1.0f;
         f.size[0] = f.size[1] = 1.0f;
         // Equal oscillation values leave no range, so 0x200000 goes. Mode 2 takes 0x20000 in
         // place of 0x10000.
         f.size[5] = f.size[6] = 1.0f;
       },
       kBase | 0x20000 | 0x1000000},
      {"size oscillation switched off", [](EmitterFields& f) {
         f.osc_period = 1.0f;
         // The mask removes every trace of the size oscillation: its mode bit, its size bit and
         // the random bit its range would bring.
         f.osc_off_mask = kEmitAttrSize;
         f.size[0] = f.size[1] = 1.0f;
         f.size[6] = 1.0f;
       },
       kBase},
      {"absolute oscillation equal to the base", [](EmitterFields& f) {
         f.osc_period = 1.0f;
         // Taken as absolute sizes, the oscillation's 1 to 2 is the same range as the base's, so
         // only the random size bit is left.
         f.osc_absolute_mask = kEmitAttrSize;
         f.size[0] = f.size[5] = 1.0f;
         f.size[1] = f.size[6] = 2.0f;
       },
       kBase | 0x200000},
      {"fixed stretch", [](EmitterFields& f) { f.stretch[0] = f.stretch[1] = 1.0f; }, kBase | 0x4 | 0x8 * kH},
      {"random stretch", [](EmitterFields& f) { f.stretch[1] = 1.0f; }, kBase | 0x4 | 0x10 * kH},
      {"fixed rotation", [](EmitterFields& f) { f.rotation[0] = f.rotation[1] = 1.0f; }, kBase | 0x20000000},
      {"random rotation", [](EmitterFields& f) { f.rotation[1] = 1.0f; }, kBase | 0x40000000},
      {"random spin", [](EmitterFields& f) {
         // Spin needs the random rotation under it: the next case sets spin[1] alone and still
         // gets the default key.
         f.rotation[1] = 1.0f;
         f.spin[1] = 2.0f;
         f.spin[3] = 2.0f;
         f.spin[4] = 0.5f;
       },
       kBase | 0x40000000 | 0x80000000 | 0x3 * kH},
      {"spin without a random rotation", [](EmitterFields& f) { f.spin[1] = 2.0f; }, kBase},
      {"fixed radius", [](EmitterFields& f) { f.radius[0] = f.radius[1] = 1.0f; }, kBase | (0x100 | 0x18000) * kH},
      {"random radius", [](EmitterFields& f) { f.radius[1] = 1.0f; }, kBase | (0x200 | 0x18000) * kH},
      {"squared radius", [](EmitterFields& f) {
         f.radius[1] = 1.0f;
         f.style_flags = kEmitStyleRadiusSquared;
       },
       kBase | (0x300 | 0x18000) * kH},
      {"cubed radius", [](EmitterFields& f) {
         f.radius[1] = 1.0f;
         // The radius is a numbered field and not a set of flags: 0x100 fixed, 0x200 random, 0x300
         // squared, 0x400 cubed. With both styles set, cubed wins.
         f.style_flags = kEmitStyleRadiusSquared | kEmitStyleRadiusCubed;
       },
       kBase | (0x400 | 0x18000) * kH},
      {"radius with a flat cone", [](EmitterFields& f) {
         f.radius[1] = 1.0f;
         // The cone is a two-bit field: 0x8000 when both values are 0, 0x10000 for a fixed 0.5,
         // and 0x18000 for a random cone.
         f.cone[0] = f.cone[1] = 0.0f;
       },
       kBase | (0x200 | 0x8000) * kH},
      {"radius with a fixed cone", [](EmitterFields& f) {
         f.radius[1] = 1.0f;
         f.cone[0] = f.cone[1] = 0.5f;
       },
       kBase | (0x200 | 0x10000) * kH},
      {"radius attenuation", [](EmitterFields& f) {
         f.radius[0] = f.radius[1] = 1.0f;
         f.radius[2] = 0.5f;
       },
       kBase | (0x100 | 0x800 | 0x18000) * kH},
      {"two boxes", [](EmitterFields& f) {
         f.boxes[0][0] = 1.0f;
         f.boxes[2][5] = 1.0f;
       },
       kBase | 0x4000 * kH},
      {"random colour", [](EmitterFields& f) { f.colour_keys[0][0] = 0.5f; }, kBase | 0x80000 * kH},
      {"fixed colour", [](EmitterFields& f) {
         // A fixed colour needs all four channels equal in the first two keys. The case above
         // changes one channel and gets the random bit 0x80000.
         for (u32 i = 0; i < 4; ++i) f.colour_keys[0][i] = f.colour_keys[1][i] = 0.5f;
       },
       kBase | 0x40000 * kH},
      {"colour animation", [](EmitterFields& f) { f.colour_keys[3][3] = 0.0f; }, kBase | (0x40000 | 0x100000) * kH},
      {"colour attenuation", [](EmitterFields& f) { f.colour_atten[0] = 0.5f; }, kBase | (0x40000 | 0x200000) * kH},
      {"colour oscillates", [](EmitterFields& f) {
         f.osc_period = 1.0f;
         // A range in one channel's oscillation makes the whole colour random, as it does for the
         // size.
         f.colour_osc[1][3] = 1.0f;
       },
       kBase | 0x10000 | (0x80000 | 0x400000) * kH},
      {"distance fog", [](EmitterFields& f) { f.style_flags = kEmitStyleFogDistance; }, kBase | 0x08000000ull * kH},
      {"screen-effect gamma", [](EmitterFields& f) { f.style_flags = kEmitStyleGammaEffect; }, kBase | 0x40000000ull * kH},
      {"gamma", [](EmitterFields& f) { f.gamma = 2.0f; }, kBase | 0x40000000ull * kH},
      {"velocity style", [](EmitterFields& f) { f.style_flags = kEmitStyleVelocityB; }, kBase | 0x4},
      {"velocity style of a cloud", [](EmitterFields& f) {
         f.style_flags = kEmitStyleVelocityA;
         // Mode 27 overrides the style: 0x4 is absent and the key is that of the mode alone.
         f.emission_mode = 27;
       },
       0x300},
      {"luminance alpha", [](EmitterFields& f) { f.style_flags = kEmitStyleAlphaLuma; }, kBase | 0x40},
      {"saturation", [](EmitterFields& f) { f.colour_saturation = 0.5f; }, kBase | 0x10000000ull * kH},
      {"hue", [](EmitterFields& f) { f.colour_angle = 1.0f; }, kBase | 0x10000000ull * kH},
      {"hue of a full turn", [](EmitterFields& f) { f.colour_angle = 6.2831855f; }, kBase},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(key_of(c.edit), c.key) << c.name << std::hex << " got " << key_of(c.edit);
  }
}

// A variant finder whose slot 40 has a hue-57 variant (slot 300) and a
// luminance variant (slot 301).
i32 variants_of_40(u16 slot, u16 hue, u8 luma, u16* hue_out, u8* luma_out) {
  if (slot != 40) return -1;
  // Hue is tried first, so a request for hue 57 and luminance gets slot 300 with luminance
  // reported as not covered. The outputs say which part the texture already holds, and only that
  // part leaves the key.
  if (hue == 57) {
    *hue_out = 57;
    *luma_out = 0;
    return 300;
  }
  if (luma != 0) {
    *hue_out = 0;
    *luma_out = 1;
    return 301;
  }
  return -1;
}

TEST(ParticleKeys, TextureVariantsTakeOverWhatTheyMatch) {
  // The high-word bit that a hue or a saturation sets.
  constexpr u64 kMatrix = 0x10000000ull << 32;
  u16 slot = 0;
  // 1 radian rounds to 57 degrees: the variant holds the hue.
  EXPECT_EQ(key_of([](EmitterFields& f) { f.colour_angle = 1.0f; }, variants_of_40, &slot), kBase);
  EXPECT_EQ(slot, 300);
  // A saturation keeps the matrix: the hue is not asked for.
  EXPECT_EQ(key_of([](EmitterFields& f) {
              f.colour_angle = 1.0f;
              // The finder then sees neither hue 57 nor luminance and answers -1, so the slot
              // stays 40.
              f.colour_saturation = 0.5f;
            },
                   variants_of_40, &slot),
            kBase | kMatrix);
  EXPECT_EQ(slot, 40);
  // A luminance-only variant clears the luminance alpha alone.
  EXPECT_EQ(key_of([](EmitterFields& f) {
              // 2 radians is about 115 degrees, which misses the hue variant and falls through to
              // luminance. That variant reports hue 0, so the matrix bit has to stay.
              f.colour_angle = 2.0f;
              f.style_flags = kEmitStyleAlphaLuma;
            },
                   variants_of_40, &slot),
            kBase | kMatrix);
  EXPECT_EQ(slot, 301);
  // No variant: both stay.
  EXPECT_EQ(key_of([](EmitterFields& f) {
              f.colour_angle = 2.0f;
              f.style_flags = kEmitStyleAlphaLuma;
            },
                   no_variant, &slot),
            kBase | 0x40 | kMatrix);
  EXPECT_EQ(slot, 40);
}

// The exact lookup answers as a scan of the key table would, for every
// row's key and every key one or two bits away from one (most of them
// held by no row, some by a neighbouring row).
TEST(ParticleKeys, ExactLookupAgreesWithAScanOfTheTable) {
  // The plain reference: the first row with the key, or -1, which is also the lookup's answer for
  // a miss.
  const auto scan = [](u64 k) {
    for (u32 i = 0; i < kParticlePermutations; ++i) {
      if (kParticleKeys64[i] == k) return static_cast<i32>(i);
    }
    return -1;
  };
  u32 hits = 0, misses = 0;
  for (u32 i = 0; i < kParticlePermutations; ++i) {
    // The value 64 stands for no flip, so a = b = 64 tests the row's own key. Equal a and b below
    // 64 flip one bit; the step of 7 samples the pairs to keep the number of scans down.
    for (u32 a = 0; a <= 64; ++a) {
      for (u32 b = a; b <= 64; b += 7) {
        u64 k = kParticleKeys64[i];
        // The guards keep the shift below 64, where it is defined, and stop the second flip from
        // undoing the first when a equals b.
        if (a < 64) k ^= u64{1} << a;
        if (b < 64 && b != a) k ^= u64{1} << b;
        const i32 want = scan(k);
        ASSERT_EQ(fx_key_lookup(static_cast<u32>(k), static_cast<u32>(k >> 32)), want) << std::hex << k;
        ++(want >= 0 ? hits : misses);
      }
    }
  }
  // A row's own key comes up once and always hits, so a larger count means that some flipped keys
  // landed on other rows.
  EXPECT_GT(hits, kParticlePermutations);  // neighbouring rows were met too
  EXPECT_GT(misses, 0u);
}

TEST(ParticleKeys, FixedTilesAndLinearOscillationAlwaysTakeTheFallback) {
  // The fixed tile bit, then linear oscillation with the size oscillation bit. Neither asks for
  // own vertices, so the fallback must be one of rows 1 to 6.
  for (u32 low : {0x800u, 0x20000u | 0x1000000u}) {
    EXPECT_EQ(fx_key_lookup(low, 0), -1) << low;
    const i32 row = fx_key_lookup_widened(low, 0);
    EXPECT_GE(row, 1) << low;
    EXPECT_LE(row, 6) << low;
  }
  // Compiled: a fixed tile draws with a fallback row.
  EmitterDef d{};
  emit_def_defaults(&d);
  EmitterFields f = emit_def_load(&d);
  f.tile_columns = 4;
  f.tile_fixed_column = 2;
  f.tile_fixed_row = 0;
  emit_def_store(&d, f);
  emit_def_compile(&d);
  const EmitterFields c = emit_def_load(&d);
  // Compiling must store the widened row, since the exact lookup has none for a fixed tile.
  EXPECT_GE(c.perm_full, 1);
  EXPECT_LE(c.perm_full, 6);
}

TEST(ParticleKeys, DefinitionsDifferingOnlyInAttenuationShareTheirBase) {
  auto compile = [](f32 atten) {
    EmitterDef d{};
    emit_def_defaults(&d);
    EmitterFields f = emit_def_load(&d);
    f.size[0] = 1.0f;
    f.size[1] = 2.0f;
    // The size and the speed take the same attenuation, the one input in which the two definitions
    // differ.
    f.size[4] = atten;
    f.speed[0] = f.speed[1] = 3.0f;
    f.speed[2] = atten;
    emit_def_store(&d, f);
    emit_def_compile(&d);
    return emit_def_load(&d);
  };
  const EmitterFields a = compile(1.0f);
  const EmitterFields b = compile(0.5f);
  EXPECT_EQ(a.perm_base, b.perm_base);
  // Without this check, two definitions that both failed to find a base would pass as equal.
  EXPECT_NE(a.perm_base, kEmitNoPermutation);
}

// The key is given as its two words; row is the expected index, or -1 where no row can serve.
struct WidenCase {
  const char* name;
  u32 low, high;
  i32 row;
};

TEST(ParticleKeys, WidenedLookupLandsOnTheFallbackRows) {
  // The expected rows follow from the words listed in RowsKeepTheirRules. With 0x8800, the bit
  // 0x8000 is absent from row 1 (0xD57572F8) but present in row 2 (0xDDFDF2F8), so row 2 is due.
  // Fixed tile bit 0x800 is in neither and is ignored. Drag on own vertices needs 0x30, which
  // neither row 7 nor row 8 holds in full, hence -1.
  const WidenCase cases[] = {
      {"plain", 0x800, 0, 1},
      {"plain, attenuation", 0x800 | 0x8000, 0, 2},
      {"plain, spin attenuation", 0x800, 0x2, 2},
      {"velocity", 0x804, 0, 3},
      {"velocity, attenuation", 0x804 | 0x80000, 0, 4},
      {"stretch", 0x804, 0x8, 5},
      {"stretch, attenuation", 0x804, 0x8 | 0x200000, 6},
      {"own vertices", 0x300 | 0x800, 0, 7},
      {"own vertices, broad", 0x300 | 0x40000, 0, 8},
      {"cloud", 0x700 | 0x800, 0, 8},
      {"own vertices with drag", 0x300 | 0x30 | 0x800, 0, -1},
      {"own vertices with velocity", 0x304 | 0x800, 0, -1},
      {"row 9 exactly", 0xC0604084u, 0, 9},
      {"row 10 exactly", 0x00400380u, 0x00140000u, 10},
      {"zero", 0, 0, 0},
  };
  for (const WidenCase& c : cases) EXPECT_EQ(fx_key_lookup_widened(c.low, c.high), c.row) << c.name;
}

TEST(ParticleKeyTable, RowsKeepTheirRules) {
  const ParticleKeyTable& t = kParticleKeyTable;
  EXPECT_EQ(t.rows[0].low, 0u);
  EXPECT_EQ(t.rows[0].high, 0u);
  // The first eleven rows are pinned by value because the widened lookup's expectations name them
  // by index; moving one would change which shader a fallback draws with.
  const ParticleKeyRow given[] = {{0, 0},
                                  {0xD57572F8u, 0x5FDBF285u},
                                  {0xDDFDF2F8u, 0x5FFBFA87u},
                                  {0xD57572FCu, 0x5FDBF285u},
                                  {0xDDFDF2FCu, 0x5FFBFA87u},
                                  {0xD57572FCu, 0x5FDBF2B5u},
                                  {0xDDFDF2FCu, 0x5FFBFAF7u},
                                  {0x204033C8u, 0x5F940001u},
                                  {0xC46437E8u, 0x5F99E201u},
                                  {0xC0604084u, 0x00000000u},
                                  {0x00400380u, 0x00140000u}};
  for (u32 i = 0; i < 11; ++i) {
    EXPECT_EQ(t.rows[i].low, given[i].low) << i;
    EXPECT_EQ(t.rows[i].high, given[i].high) << i;
  }
  // Keys must be unique: a first-match search would never reach the second of two equal rows.
  std::set<u64> seen;
  for (u32 i = 0; i < kParticlePermutations; ++i) {
    EXPECT_EQ(t.rows[i].low & kKeyNeverLow, 0u) << i;
    EXPECT_EQ(t.rows[i].high & kKeyNeverHigh, 0u) << i;
    // The 64-bit table must stay in step with the two-word rows, the high word in the upper half.
    EXPECT_EQ(kParticleKeys64[i], fx_key64(t.rows[i].low, t.rows[i].high)) << i;
    EXPECT_TRUE(seen.insert(kParticleKeys64[i]).second) << "row " << i << " repeats a key";
    EXPECT_EQ(fx_key_lookup(t.rows[i].low, t.rows[i].high), static_cast<i32>(i));
  }
}

TEST(ParticleFamily, BindKeepsTheRowsThatPassTheFilter) {
  u8 list[kParticlePermutations];
  // Starts from the full list in ascending order, which the last check relies on.
  for (u32 i = 0; i < kParticlePermutations; ++i) list[i] = static_cast<u8>(i);
  // Quads: velocity (L2) set, own-vertex layout bits clear.
  const PermutationFilter quads{0x304, 0x4, 0, 1};
  const u32 kept = fx_family_bind(list, kParticlePermutations, nullptr, &quads);
  u32 expected = 0;
  // Counts the passing rows straight from the key table, independently of the bind.
  for (u32 i = 0; i < kParticlePermutations; ++i) expected += (kParticleKeys64[i] & 0x304) == 0x4 ? 1u : 0u;
  EXPECT_EQ(kept, expected);
  // With nothing kept, the two loops below would check nothing and still pass.
  EXPECT_GT(kept, 0u);
  for (u32 i = 0; i < kept; ++i) EXPECT_EQ(kParticleKeys64[list[i]] & 0x304, 0x4u);
  // The list is compacted in place with its order kept; strictly rising entries also rule out
  // duplicates.
  for (u32 i = 1; i < kept; ++i) EXPECT_LT(list[i - 1], list[i]);
}

}  // namespace
