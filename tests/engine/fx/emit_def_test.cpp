// Emitter definitions: defaults, the compile's hand-worked cases, its
// determinism, the life recompile, and two scene presets worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/fx/emit_def.h"
#include "engine/fx/fx_keys.h"
#include "engine/fx/fx_packets.h"

namespace {

constexpr f32 kInf = std::numeric_limits<f32>::infinity();
constexpr f32 kPiF = 3.14159265f;

EmitterDef defaults_def() {
  EmitterDef d{};
  emit_def_defaults(&d);
  return d;
}

// Runs one definition through the whole path: defaults, the case's edit, store, compile, load. The
// edit works on an unpacked copy, so the store has to come before the compile, and the second load
// is what brings the compiled fields back for the check.
EmitterFields compiled(const std::function<void(EmitterFields&)>& edit) {
  EmitterDef d = defaults_def();
  EmitterFields f = emit_def_load(&d);
  edit(f);
  emit_def_store(&d, f);
  emit_def_compile(&d);
  return emit_def_load(&d);
}

TEST(EmitDefDefaults, WriteTheInputHalfOnlyOverAFilledRecord) {
  EmitterDef d;
  // A pattern that differs from the defaults makes each byte the call leaves alone recognisable
  // afterwards.
  std::memset(d.bytes, 0xCD, sizeof d.bytes);
  EXPECT_EQ(emit_def_defaults(&d), &d);
  const EmitterFields f = emit_def_load(&d);
  EXPECT_EQ(f.render_state, 0u);
  EXPECT_EQ(f.texture_word, 0u);
  // The OR is zero only if each of the four fields is zero, so one comparison covers them.
  EXPECT_EQ(f.style_flags | f.packet_type | f.emission_mode | f.packet_blocks, 0);
  EXPECT_EQ(f.alpha_ref, -1);
  EXPECT_EQ(f.tile_columns, 1);
  EXPECT_EQ(f.tile_rows, 1);
  EXPECT_EQ(f.tile_fixed_column, 255);
  EXPECT_EQ(f.tile_fixed_row, 255);
  EXPECT_EQ(f.tile_frame_rate, 0.0f);
  EXPECT_EQ(f.emit_rate, 0.0f);
  EXPECT_EQ(f.emit_phase, 1.0f);
  EXPECT_EQ(f.fade_fraction, 1.0f);
  EXPECT_EQ(f.time_scale, 1.0f);
  EXPECT_EQ(f.particle_count, 131072u);
  EXPECT_EQ(f.osc_mode, 1);
  EXPECT_EQ(f.osc_off_mask | f.osc_absolute_mask, 0);
  EXPECT_EQ(f.osc_period, 0.0f);
  EXPECT_EQ(f.osc_min, 0.0f);
  EXPECT_EQ(f.osc_max, 1.0f);
  const f32 life[5] = {0, 0, 1, 0, 0};
  const f32 seven[7] = {0, 0, 1, 1, 1, 0, 0};
  const f32 speed[5] = {0, 0, 0, 0, 0};  // attenuation 0, not 1
  const f32 radius[5] = {0, 0, 1, 0, 0};
  // memcmp compares bit patterns, so a default of -0.0 would fail here although it equals 0.0.
  EXPECT_EQ(std::memcmp(f.life, life, sizeof life), 0);
  EXPECT_EQ(std::memcmp(f.size, seven, sizeof seven), 0);
  EXPECT_EQ(std::memcmp(f.speed, speed, sizeof speed), 0);
  EXPECT_EQ(std::memcmp(f.spin, seven, sizeof seven), 0);
  EXPECT_EQ(std::memcmp(f.stretch, seven, sizeof seven), 0);
  EXPECT_EQ(std::memcmp(f.radius, radius, sizeof radius), 0);
  EXPECT_EQ(f.rotation[0], 0.0f);
  EXPECT_EQ(f.rotation[1], 0.0f);
  for (const auto& box : f.boxes) {
    for (f32 v : box) EXPECT_EQ(v, 0.0f);
  }
  EXPECT_EQ(f.cone[0], -1.0f);
  EXPECT_EQ(f.cone[1], 1.0f);
  EXPECT_EQ(f.azimuth[0], -kPiF);
  EXPECT_EQ(f.azimuth[1], kPiF);
  for (const auto& key : f.colour_keys) {
    for (f32 v : key) EXPECT_EQ(v, 1.0f);
  }
  for (f32 v : f.colour_atten) EXPECT_EQ(v, 1.0f);
  for (const auto& o : f.colour_osc) {
    for (f32 v : o) EXPECT_EQ(v, 0.0f);
  }
  EXPECT_EQ(f.colour_angle, 0.0f);
  EXPECT_EQ(f.colour_saturation, 1.0f);
  for (f32 v : f.colour_gain) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(f.gamma, 1.0f);
  for (f32 v : f.dir_scale) EXPECT_EQ(v, 1.0f);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(f.acceleration[i], 0.0f);
    EXPECT_EQ(f.velocity_add[i], 0.0f);
    EXPECT_EQ(f.velocity_madd[i], 0.0f);
  }
  EXPECT_EQ(f.drag, 0.0f);
  EXPECT_EQ(f.perturb_bias, 0.0f);
  for (f32 v : f.bounds) EXPECT_EQ(v, 0.0f);
  // The unused bytes and the whole compiled half keep their contents.
  EXPECT_EQ(d.bytes[14], 0xCD);
  EXPECT_EQ(d.bytes[15], 0xCD);
  EXPECT_EQ(d.bytes[47], 0xCD);
  // ASSERT stops at the first overwritten byte instead of reporting the rest of the half one by
  // one.
  for (u32 i = kEmitInputBytes; i < kEmitDefBytes; ++i) ASSERT_EQ(d.bytes[i], 0xCD) << i;
}

TEST(EmitDefDefaults, ColourFillersWriteTheirPartOfTheBlock) {
  EmitterDef d = defaults_def();
  f32 all[20];
  for (u32 i = 0; i < 20; ++i) all[i] = 0.05f * static_cast<f32>(i);
  emit_colour_keys_all(&d, all);
  EXPECT_EQ(std::memcmp(d.bytes + kEmitColourKeys, all, sizeof all), 0);
  // The 20 floats are four colour keys of four and then four attenuations. This filler takes only
  // the first 16 and must set the attenuations back to 1, replacing the 0.8 to 0.95 left by the
  // call before.
  emit_colour_keys(&d, all);
  EXPECT_EQ(std::memcmp(d.bytes + kEmitColourKeys, all, 16 * sizeof(f32)), 0);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(emit_def_f32(&d, kEmitColourAtten + 4 * i), 1.0f);
  // Filled again so that the tail holds values other than 1; otherwise the range filler could skip
  // floats 8 to 19 and the last loop would still pass.
  emit_colour_keys_all(&d, all);
  emit_colour_range(&d, all);
  EXPECT_EQ(std::memcmp(d.bytes + kEmitColourKeys, all, 8 * sizeof(f32)), 0);
  for (u32 i = 8; i < 20; ++i) EXPECT_EQ(emit_def_f32(&d, kEmitColourKeys + 4 * i), 1.0f) << i;
}

// ---- The compile, hand-worked ----

struct CompileCase {
  const char* name;
  // Starts from a default definition, so a check may rely on the default of each field that the
  // edit does not touch.
  std::function<void(EmitterFields&)> edit;
  std::function<void(const EmitterFields&)> check;
};

TEST(EmitDefCompile, HandWorkedCases) {
  const CompileCase cases[] = {
      {"budget 131072", [](EmitterFields& f) { f.particle_count = 131072; },
       [](const EmitterFields& f) {
         EXPECT_EQ(f.budget, 131072.0f);
         // 131072 is 2^17, so its reciprocal is an exact float and the strict comparison holds.
         EXPECT_EQ(f.budget_recip, 1.0f / 131072.0f);
       }},
      {"budget 3", [](EmitterFields& f) { f.particle_count = 3; }, [](const EmitterFields& f) { EXPECT_EQ(f.budget, 4.0f); }},
      {"budget 1", [](EmitterFields& f) { f.particle_count = 1; }, [](const EmitterFields& f) { EXPECT_EQ(f.budget, 1.0f); }},
      {"budget 0", [](EmitterFields& f) { f.particle_count = 0; },
       [](const EmitterFields& f) {
         // The budget is a power of two, so 3 becomes 4, but 0 stays 0 and is not raised to 1. The
         // reciprocal is then infinity, and a reader of budget_recip has to expect that.
         EXPECT_EQ(f.budget, 0.0f);
         EXPECT_EQ(f.budget_recip, kInf);
       }},
      {"fade 1", [](EmitterFields& f) { f.fade_fraction = 1.0f; }, [](const EmitterFields& f) { EXPECT_EQ(f.rate[4], kInf); }},
      {"fade 0.75", [](EmitterFields& f) { f.fade_fraction = 0.75f; }, [](const EmitterFields& f) { EXPECT_EQ(f.rate[4], 4.0f); }},
      {"rate block", [](EmitterFields& f) {
         f.emit_rate = 40.0f;
         f.emit_phase = 0.5f;
         // Both ends of the range are equal, which makes the life a fixed 2. Twice the rate times
         // the life is 2 x 40 x 2 = 160, the number in the rounding below.
         f.life[0] = f.life[1] = 2.0f;
       },
       [](const EmitterFields& f) {
         // n = -(round(-0.5 - 160) >> 1) = 80 alive at once.
         EXPECT_EQ(f.rate[0], 40.0f);
         // The alive count over the rate: 80 / 40 = 2. rate[2] is the reciprocal of the rate, 1 /
         // 40, and rate[3] is minus the phase over the rate.
         EXPECT_EQ(f.rate[1], 2.0f);
         EXPECT_EQ(f.rate[2], 0.025f);
         EXPECT_EQ(f.rate[3], -0.5f / 40.0f);
       }},
      {"time scale 0: no rate", [](EmitterFields& f) {
         f.emit_rate = 40.0f;
         // The compiled rate is emit_rate over time_scale, so a scale of 0 would divide by zero;
         // the expected result is no emission instead of an infinite rate.
         f.time_scale = 0.0f;
       },
       [](const EmitterFields& f) {
         // rate[4] is not part of the loop because it follows the fade fraction: the fade cases
         // above run with an emit rate of 0 and still expect infinity or 4 there.
         for (u32 i = 0; i < 4; ++i) EXPECT_EQ(f.rate[i], 0.0f) << i;
       }},
      {"life not a number", [](EmitterFields& f) {
         f.emit_rate = 40.0f;
         f.life[0] = f.life[1] = std::numeric_limits<f32>::quiet_NaN();
       },
       [](const EmitterFields& f) {
         // The alive count of the lowest integer: -(INT32_MIN >> 1) = 2^30.
         EXPECT_EQ(f.rate[0], 40.0f);
         // 2^30 over 40 is about 26.8 million, a huge but finite number, so the bad life does not
         // turn the rate block into NaN.
         EXPECT_EQ(f.rate[1], 1073741824.0f / 40.0f);
       }},
      {"drag at the bound", [](EmitterFields& f) {
         f.acceleration[2] = -256.0f;
         // The bound is the size of the acceleration over 128. A drag equal to it still counts as
         // no drag, which is why the exponent and the reciprocal are 0 below; the comparison must
         // therefore be strict.
         f.drag = 2.0f;  // bound 256 / 128
       },
       [](const EmitterFields& f) {
         EXPECT_EQ(f.accel_drag[2], -128.0f);
         EXPECT_EQ(f.drag_exp, 0.0f);
         EXPECT_EQ(f.drag_recip, 0.0f);
         // Half the acceleration, -256 / 2. It does not depend on the drag, so the next case
         // expects the same value.
         EXPECT_EQ(f.accel_half[2], -128.0f);
       }},
      {"drag above the bound", [](EmitterFields& f) {
         f.acceleration[2] = -256.0f;
         f.drag = 4.0f;
       },
       [](const EmitterFields& f) {
         // The acceleration over the drag: -256 / 4 = -64.
         EXPECT_EQ(f.accel_drag[2], -64.0f);
         // 1.442695 is 1 / ln 2, which turns a decay of e^(-4t) into the power of two 2^(-1.442695
         // x 4t).
         EXPECT_EQ(f.drag_exp, -1.442695f * 4.0f);
         EXPECT_EQ(f.drag_recip, 0.25f);
         EXPECT_EQ(f.accel_half[2], -128.0f);
       }},
      {"osc_mode 0 with a period", [](EmitterFields& f) {
         // Mode 0 has to win over everything set below it. The next case keeps the default mode 1
         // with the same period, and there size[6] = 1 gives osc_scale[2] = 1 and the phase block
         // takes room in the packet.
         f.osc_mode = 0;
         f.osc_period = 0.5f;
         f.packet_blocks = kEmitBlockPhase;
         f.size[0] = f.size[1] = 1.0f;
         f.size[5] = 0.0f;
         f.size[6] = 1.0f;
       },
       [](const EmitterFields& f) {
         for (f32 v : f.osc_offset) EXPECT_EQ(v, 0.0f);
         for (f32 v : f.osc_scale) EXPECT_EQ(v, 0.0f);
         // An offset of 0 means that the block is absent, so the packet keeps its base size of 176
         // bytes.
         EXPECT_EQ(f.osc_at, 0);
         EXPECT_EQ(f.packet_size, 176);
       }},
      {"sine with a phase block", [](EmitterFields& f) {
         f.osc_period = 0.5f;
         f.packet_blocks = kEmitBlockPhase;
         f.size[0] = f.size[1] = 1.0f;
         f.size[6] = 1.0f;
       },
       [](const EmitterFields& f) {
         // The angular frequency: one full turn of 2 pi per period of 0.5, about 12.57 per time
         // unit.
         EXPECT_EQ(f.osc_args[0], 6.2831855f / 0.5f);
         EXPECT_EQ(f.osc_args[1], 0.5f);
         EXPECT_EQ(f.osc_args[2], 0.5f);
         EXPECT_EQ(f.osc_offset[2], 0.0f);
         EXPECT_EQ(f.osc_scale[2], 1.0f);
         // The phase block starts where the 176 base bytes end and takes 4 bytes, which gives 180.
         EXPECT_EQ(f.osc_at, 176);
         EXPECT_EQ(f.packet_size, 180);
       }},
      {"own boxes without a box", [](EmitterFields& f) { f.packet_blocks = kEmitBlockBoxes; },
       [](const EmitterFields& f) {
         // Asking for the block is not enough: with the default all-zero boxes none is counted, so
         // no room is reserved and the offset stays 0.
         EXPECT_EQ(f.box_count, 0);
         EXPECT_EQ(f.boxes_at, 0);
         EXPECT_EQ(f.packet_size, 176);
       }},
      {"own boxes with box 1 and a rate block", [](EmitterFields& f) {
         f.packet_blocks = kEmitBlockBoxes | kEmitBlockRate;
         // Box 0 stays zero, so only box 1 counts: a count of 1, and mask 2, which is 1 << 1.
         f.boxes[1][3] = 2.0f;
         f.boxes[1][1] = -1.0f;
       },
       [](const EmitterFields& f) {
         EXPECT_EQ(f.box_count, 1);
         EXPECT_EQ(f.box_mask, 2);
         EXPECT_EQ(f.box_ranges[0], 2.0f);
         EXPECT_EQ(f.box_ranges[1], 1.0f);
         EXPECT_EQ(f.box_ranges[5], -1.0f);
         // The optional blocks follow the 176 base bytes in a fixed order. The rate block takes 20
         // bytes, its five floats, so the boxes start at 196; they take 32 bytes and end the
         // packet at 228.
         EXPECT_EQ(f.rate_block_at, 176);
         EXPECT_EQ(f.boxes_at, 196);
         EXPECT_EQ(f.packet_size, 228);
       }},
      {"time scale 2", [](EmitterFields& f) {
         f.time_scale = 2.0f;
         f.life[0] = 1.0f;
         f.life[1] = 1.5f;
         f.emit_rate = 100.0f;
         f.speed[0] = f.speed[1] = 8.0f;
       },
       [](const EmitterFields& f) {
         // Life is multiplied by the time scale, 1.5 x 2 = 3, while rate and speed are divided by
         // it: 100 / 2 = 50 and 8 / 2 = 4.
         EXPECT_EQ(f.max_life, 3.0f);
         EXPECT_EQ(f.rate[0], 50.0f);
         EXPECT_EQ(f.attr_offset[1], 4.0f);
         // Taken from the low end of the life range: 1 / 1.0 x 1/2.
         EXPECT_EQ(f.attr_offset[0], 0.5f);  // the life's reciprocal, × 1/2
       }},
      {"fixed tile", [](EmitterFields& f) {
         f.tile_columns = 4;
         f.tile_rows = 2;
         f.tile_fixed_column = 1;
         f.tile_fixed_row = 1;
       },
       [](const EmitterFields& f) {
         // The tile index counts along the rows: row 1 x 4 columns + column 1 = 5. A scale of 0
         // leaves no random part, so it is the same for each particle.
         EXPECT_EQ(f.attr_offset[10], 5.0f);
         EXPECT_EQ(f.attr_scale[10], 0.0f);
         EXPECT_EQ(f.tile_args[6], 5.0f);
         // The size of one tile as a share of the texture: 1 / 4 across and 1 / 2 down.
         EXPECT_EQ(f.tile_args[7], 0.25f);
         EXPECT_EQ(f.tile_args[8], 0.5f);
       }},
      {"random start tile", [](EmitterFields& f) {
         f.tile_columns = 4;
         f.tile_rows = 2;
       },
       [](const EmitterFields& f) {
         EXPECT_EQ(f.attr_offset[10], 0.0f);
         // With column and row at their default of 255 no tile is fixed, and the start is spread
         // over all 4 x 2 = 8. The factor just below 1 keeps the product under 8, so even a random
         // number of 1 floors to tile 7 and never to a ninth tile.
         EXPECT_EQ(f.attr_scale[10], 8.0f * 0.99999988f);
         EXPECT_EQ(f.tile_args[6], 0.0f);
         EXPECT_EQ(f.tile_args[4], 8.0f);
       }},
      {"packet type 4 refused", [](EmitterFields& f) { f.packet_type = 4; },
       [](const EmitterFields& f) {
         // A refused type leaves a result that can be told apart: neither permutation is valid and
         // the packet size is 0.
         EXPECT_EQ(f.perm_full, kEmitNoPermutation);
         EXPECT_EQ(f.perm_base, kEmitNoPermutation);
         EXPECT_EQ(f.packet_size, 0);
       }},
      {"explicit bounds", [](EmitterFields& f) {
         f.bounds[1] = 2.0f;
         f.bounds[3] = 7.0f;
       },
       [](const EmitterFields& f) {
         // Bounds that are set pass through unchanged; the default of all zeros, as in the next
         // case, asks the compile to work them out.
         EXPECT_EQ(f.bounds_out[1], 2.0f);
         EXPECT_EQ(f.bounds_out[3], 7.0f);
       }},
      {"computed bounds", [](EmitterFields& f) {
         f.life[0] = f.life[1] = 2.0f;
         f.speed[0] = 1.0f;
         f.speed[1] = 3.0f;
         f.speed[2] = 1.0f;
         f.size[0] = f.size[1] = 0.5f;
         f.radius[1] = 1.0f;
       },
       [](const EmitterFields& f) {
         // R 1 + S 0.5 + speed 3 along (0, 1, 0) for 2 time units.
         EXPECT_EQ(f.bounds_out[3], 7.5f);
       }},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(compiled(c.edit));
  }
}

TEST(EmitDefCompile, RefusedPacketTypesAreCounted) {
  // The counters are global and earlier tests have already raised them, so only the difference is
  // compared.
  const u64 refused = g_emit_def_counts.refused_types;
  const u64 unpermuted = g_emit_def_counts.unpermuted;
  for (u8 type : {u8{4}, u8{9}}) compiled([type](EmitterFields& f) { f.packet_type = type; });
  EXPECT_EQ(g_emit_def_counts.refused_types, refused + 2);
  // Each refused type adds one to both counters, since it ends without a permutation as well.
  EXPECT_EQ(g_emit_def_counts.unpermuted, unpermuted + 2);
}

// A definition with something of everything.
EmitterDef busy_def() {
  EmitterDef d = defaults_def();
  EmitterFields f = emit_def_load(&d);
  f.texture_word = 0x14000000u | 219;
  f.emit_rate = 120.0f;
  f.time_scale = 1.5f;
  f.osc_period = 0.75f;
  f.packet_blocks = 7;
  f.life[0] = 0.5f;
  f.life[1] = 0.8f;
  f.life[2] = 1.5f;
  f.life[4] = 0.2f;
  f.size[0] = 1.0f;
  f.size[1] = 2.0f;
  f.size[3] = 0.5f;
  f.speed[0] = 3.0f;
  f.speed[1] = 6.0f;
  f.speed[2] = 1.0f;
  f.stretch[0] = 0.25f;
  f.radius[1] = 0.5f;
  // One box must be non-zero, or no room would be made for the boxes in the packet.
  f.boxes[0][3] = 1.0f;
  f.colour_keys[1][0] = 0.25f;
  f.colour_osc[1][2] = 0.5f;
  f.colour_angle = 0.7f;
  f.colour_saturation = 0.8f;
  f.acceleration[1] = -9.0f;
  f.drag = 2.0f;
  emit_def_store(&d, f);
  return d;
}

TEST(EmitDefCompile, CompilingTwiceGivesIdenticalBytes) {
  EmitterDef a = busy_def();
  emit_def_compile(&a);
  EmitterDef b = a;
  // b enters with its compiled half already filled. Equal bytes show that the result depends on
  // the input half alone and that the compile leaves that input as it was.
  emit_def_compile(&b);
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
  // The unused bytes of the compiled half are never written.
  EmitterDef c = busy_def();
  // Marked before the compile, so that a stray write into either gap shows up.
  std::memset(c.bytes + 516, 0x5A, 12);
  std::memset(c.bytes + 1128, 0x5A, 8);
  emit_def_compile(&c);
  for (u32 i = 516; i < 528; ++i) EXPECT_EQ(c.bytes[i], 0x5A) << i;
  for (u32 i = 1128; i < 1136; ++i) EXPECT_EQ(c.bytes[i], 0x5A) << i;
}

TEST(EmitDefCompile, LifeRecompileMatchesAFullCompileInItsFieldsAndKeepsTheRest) {
  EmitterDef before = busy_def();
  emit_def_compile(&before);
  EmitterDef changed = before;
  // A fixed life now (the key would lose its random-life bit) and new colours.
  emit_def_set_f32(&changed, kEmitLife, 0.9f);
  emit_def_set_f32(&changed, kEmitLife + 4, 0.9f);
  emit_def_set_f32(&changed, kEmitColourKeys, 0.4f);
  // Refreshes only the fields that follow life and colour; the key, permutations and packet layout
  // are left from the earlier full compile.
  emit_def_recompile_life(&changed);
  // Copied after the recompile, so both records have the same inputs and differ only in how they
  // were compiled.
  EmitterDef full = changed;
  emit_def_compile(&full);
  const EmitterFields r = emit_def_load(&changed);
  const EmitterFields c = emit_def_load(&full);
  const EmitterFields b = emit_def_load(&before);
  EXPECT_EQ(r.max_life, c.max_life);
  EXPECT_EQ(r.attr_offset[0], c.attr_offset[0]);
  EXPECT_EQ(r.attr_scale[0], c.attr_scale[0]);
  EXPECT_EQ(r.osc_offset[0], c.osc_offset[0]);
  EXPECT_EQ(r.osc_scale[0], c.osc_scale[0]);
  EXPECT_EQ(r.atten_minus_one[0], c.atten_minus_one[0]);
  EXPECT_EQ(std::memcmp(r.bounds_out, c.bounds_out, sizeof r.bounds_out), 0);
  EXPECT_EQ(std::memcmp(r.colour_offset, c.colour_offset, sizeof r.colour_offset), 0);
  EXPECT_EQ(std::memcmp(r.colour_scale_out, c.colour_scale_out, sizeof r.colour_scale_out), 0);
  EXPECT_EQ(std::memcmp(r.colour_osc_offset, c.colour_osc_offset, sizeof r.colour_osc_offset), 0);
  EXPECT_EQ(std::memcmp(r.colour_matrix, c.colour_matrix, sizeof r.colour_matrix), 0);
  // Key, permutations and layout are those of the first compile.
  EXPECT_EQ(r.perm_full, b.perm_full);
  EXPECT_EQ(r.perm_base, b.perm_base);
  EXPECT_EQ(r.packet_size, b.packet_size);
  EXPECT_EQ(r.rate_block_at, b.rate_block_at);
  EXPECT_EQ(r.boxes_at, b.boxes_at);
  EXPECT_EQ(r.osc_at, b.osc_at);
  // The rate block is derived from life too, through the alive count, yet it stays at its old
  // value. A caller that needs it to follow the new life has to run the full compile.
  EXPECT_EQ(std::memcmp(r.rate, b.rate, sizeof r.rate), 0);
}

// ---- Two scene presets, worked by hand ----

EmitterDef el93_a() {
  EmitterDef d = defaults_def();
  EmitterFields f = emit_def_load(&d);
  f.render_state = 0x24114;
  f.texture_word = 0x140000d4;
  f.emit_rate = 200;
  f.emit_phase = 0;
  f.time_scale = 5;
  f.life[0] = 0.14f;
  f.life[1] = 0.15f;
  f.size[0] = 0.75f;
  f.size[1] = 0.9f;
  f.size[2] = 0;
  f.speed[0] = 11;
  f.speed[1] = 22;
  f.speed[2] = 1;
  f.rotation[0] = -kPiF;
  f.rotation[1] = kPiF;
  f.cone[0] = f.cone[1] = 0;
  emit_def_store(&d, f);
  const f32 keys[16] = {0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  emit_colour_keys(&d, keys);
  // The colour filler wrote to the record and not to f, so f is loaded again; storing the old copy
  // would put the default colours back.
  f = emit_def_load(&d);
  f.acceleration[2] = -200;
  f.drag = 20;
  emit_def_store(&d, f);
  return d;
}

EmitterDef el145_a() {
  EmitterDef d = defaults_def();
  EmitterFields f = emit_def_load(&d);
  f.render_state = 0x24114;
  f.texture_word = 0x140000e3;
  f.style_flags = 2;
  f.emit_rate = 80;
  f.emit_phase = 0;
  f.fade_fraction = 0;
  f.life[0] = 0.4f;
  f.life[1] = 0.75f;
  const f32 size[7] = {0.25f, 0.48f, 1, 0.5f, 1, 0, 0};
  const f32 speed[5] = {5, 30, 0.5f, 0, 0};
  const f32 stretch[7] = {0.25f, 1, 1, 1, 1, 0, 0};
  const f32 radius[5] = {-0.25f, 0.25f, 1, 0, 0};
  std::memcpy(f.size, size, sizeof size);
  std::memcpy(f.speed, speed, sizeof speed);
  std::memcpy(f.stretch, stretch, sizeof stretch);
  std::memcpy(f.radius, radius, sizeof radius);
  f.cone[0] = 0;
  f.cone[1] = 1;
  emit_def_store(&d, f);
  const f32 keys[16] = {0.75f, 0.75f, 0.75f, 0.75f, 1, 1, 1, 1, 2, 2, 2, 1, 0, 0, 0, 0};
  emit_colour_keys(&d, keys);
  // Loaded again for the same reason: f still holds the default colour keys.
  f = emit_def_load(&d);
  f.velocity_madd[2] = 0.5f;
  emit_def_store(&d, f);
  return d;
}

TEST(EmitDefPresets, El93aWorkedByHand) {
  EmitterDef d = el93_a();
  emit_def_compile(&d);
  const EmitterFields f = emit_def_load(&d);
  // Drag (motion 3), cone (0, 0) flat; random life, size, speed, rotation;
  // size animation; random, animated colour; no attenuation bits.
  EmitKeyRecord rec{0xd4, nullptr};
  // The record's 0xd4 is the low byte of the texture word set in el93_a.
  EXPECT_EQ(emit_key_build(&rec, &d), fx_key64(0x44640030u, 0x01188000u));
  const i32 row = fx_key_lookup(0x44640030u, 0x01188000u);
  // Without a row in the key table the comparisons below would say nothing, so the test ends here.
  ASSERT_GE(row, 0);
  EXPECT_EQ(f.perm_base, row);
  // Both permutations land on the same row, so reducing the key costs this preset nothing.
  EXPECT_EQ(f.perm_full, row);
  EXPECT_EQ(f.packet_size, 176);
  // Written as a product so that it rounds as the compile does. rate[1] below is 30 / 40, which is
  // exactly 0.75 in a float.
  EXPECT_EQ(f.max_life, 0.15f * 5.0f);
  // r = 200 / 5 = 40; round(-0.5 - 60) = -60, so 30 alive at once.
  EXPECT_EQ(f.rate[0], 40.0f);
  EXPECT_EQ(f.rate[1], 0.75f);
  // The fade fraction is still at its default of 1, so nothing fades.
  EXPECT_EQ(f.rate[4], kInf);
  // a = (0, 0, -200) / 25; drag 20 above 8/128, d = 20 / 5.
  EXPECT_EQ(f.accel_half[2], -4.0f);
  EXPECT_EQ(f.accel_drag[2], -2.0f);
  EXPECT_EQ(f.drag_recip, 0.25f);
  // The time scale enters as a factor of 0.2, its reciprocal. The order of operations matters,
  // because the comparison is exact to the last bit.
  EXPECT_EQ(f.attr_offset[0], 0.2f / 0.14f);
  EXPECT_EQ(f.attr_offset[1], 11.0f * 0.2f);
  EXPECT_EQ(f.anim_pairs[0], 1.0f);
  EXPECT_EQ(f.anim_pairs[1], 0.0f);
  EXPECT_EQ(f.cone_args[1], 1.0f);
  EXPECT_EQ(f.texture_out, 0x140000d4u);
}

TEST(EmitDefPresets, El145aWorkedByHand) {
  EmitterDef d = el145_a();
  emit_def_compile(&d);
  const EmitterFields f = emit_def_load(&d);
  // Velocity-only motion with madd, cone (0, 1) random; fade; stretch (L2);
  // speed attenuation 0.5; random radius; luminance alpha with no variant.
  const u32 low = 0x0C648054u, high = 0x05198210u;
  // The callback stands for the variant lookup, and its -1 reports that there is none.
  EmitKeyRecord rec{0xe3, [](u16, u16, u8, u16*, u8*) { return -1; }};
  EXPECT_EQ(emit_key_build(&rec, &d), fx_key64(low, high));
  const i32 full = fx_key_lookup(low, high);
  // The base permutation is found with the full key after the reduce masks have cleared some of
  // its bits.
  const i32 base = fx_key_lookup(low & kKeyReduceLow, high & kKeyReduceHigh);
  ASSERT_GE(full, 0);
  ASSERT_GE(base, 0);
  // This preset uses features that the masks remove, unlike el93_a, so full and base are separate
  // rows.
  EXPECT_NE(full, base);
  EXPECT_EQ(f.perm_full, full);
  EXPECT_EQ(f.perm_base, base);
  EXPECT_EQ(f.packet_size, 176);
  EXPECT_EQ(f.max_life, 0.75f);
  // 2 x 80 x 0.75 = 120 and round(-0.5 - 120) is -120, half of which gives the 60; 60 / 80 = 0.75.
  EXPECT_EQ(f.rate[1], 0.75f);  // 60 alive at rate 80
  // The fade values in these tests fit 1 / (1 - fraction): 0 gives 1, 0.75 gives 4 and 1 gives
  // infinity.
  EXPECT_EQ(f.rate[4], 1.0f);   // fade from the start
  // A random range is kept as its low end and its width: -0.25 to 0.25 becomes -0.25 and 0.5.
  EXPECT_EQ(f.attr_offset[3], -0.25f);
  EXPECT_EQ(f.attr_scale[3], 0.5f);
  // Attenuations are stored less one: 0.5 - 1 = -0.5.
  EXPECT_EQ(f.atten_minus_one[1], -0.5f);
  EXPECT_EQ(f.needs_velocity, 1);
  EXPECT_EQ(f.alpha_luma, 1);
}

}  // namespace
