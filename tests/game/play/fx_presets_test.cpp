// The effect library: every preset's field set, the presets given in full,
// the library's counts, the start-up order and the template copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/emit_def_fields.h"
#include "engine/fx/fx_glare_presets.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "engine/fx/fx_preset.h"
#include "engine/fx/fx_system.h"
#include "engine/ui/sign_presets.h"
#include "engine/ui/ui_presets.h"
#include "game/environments/env_presets.h"
#include "game/modes/mode_presets.h"
#include "game/play/field_presets.h"
#include "game/screens/credits_presets.h"
#include "game/screens/hud_presets.h"
#include "game/screens/map_presets.h"
#include "game/ship/object_presets.h"
#include "game/ship/object_visuals.h"
#include "game/ship/ship_presets.h"
#include "game/ship/stdmode_presets.h"
#include "game/ship/lane_spans.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_render.h"
#include "tests/engine/render/render_fixture.h"
#include "tools/fx/fx_keylist.h"
#include "tools/fx/fx_library.h"

namespace {

// Every preset with the further fields its maker sets.
struct Expected {
  // Used for trace and failure messages alone; the checks go through the pointer beside it, so a
  // misspelt name would mislead a reader without failing a test.
  const char* name;
  const EmitterDef* def;
  // Field names separated by spaces. The list is binding both ways: a listed field left at its
  // default fails, and so does a changed field that neither this list nor the test's common set
  // covers. Speed, style_flags, packet_type and rotation are left out because the test admits them
  // from their values.
  const char* further;
};
// Adding a preset takes a row here, and the 119 in the size check and in the tool-table count has
// to grow with it. The totals in TheLibrarysCountsHold move too, since they are taken over these
// same rows: for instance the four rows that list packet_blocks are the four it counts.
const Expected kExpected[] = {
    {"fxdef_ship_s0_jet", &fxdef_ship_s0_jet, "radius cone colour_angle acceleration drag"},
    {"fxdef_ship_s0_haze", &fxdef_ship_s0_haze, "emit_phase radius acceleration drag"},
    {"fxdef_ship_s0_streaks", &fxdef_ship_s0_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s1_jet", &fxdef_ship_s1_jet, "radius cone colour_angle acceleration drag"},
    {"fxdef_ship_s1_haze", &fxdef_ship_s1_haze, "emit_phase radius acceleration drag"},
    {"fxdef_ship_s1_streaks", &fxdef_ship_s1_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s2_haze", &fxdef_ship_s2_haze, "emit_phase radius acceleration drag"},
    {"fxdef_ship_s2_streaks", &fxdef_ship_s2_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s3_tiles", &fxdef_ship_s3_tiles, "box0 alpha_ref tile_columns tile_rows time_scale cone drag"},
    {"fxdef_ship_s3_streaks", &fxdef_ship_s3_streaks, "alpha_ref stretch radius cone azimuth dir_scale velocity_madd"},
    {"fxdef_ship_s4_tiles", &fxdef_ship_s4_tiles,
     "box0 alpha_ref tile_columns tile_rows time_scale cone acceleration drag"},
    {"fxdef_ship_s4_tiles_osc", &fxdef_ship_s4_tiles_osc,
     "box0 alpha_ref tile_columns tile_rows osc_absolute_mask osc_period cone colour_osc acceleration drag"},
    {"fxdef_ship_s5_jet", &fxdef_ship_s5_jet, "radius cone colour_angle acceleration drag"},
    {"fxdef_ship_s5_haze", &fxdef_ship_s5_haze, "emit_phase time_scale colour_angle acceleration drag"},
    {"fxdef_ship_s5_streaks", &fxdef_ship_s5_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s6_haze", &fxdef_ship_s6_haze, "emit_phase time_scale colour_angle acceleration drag"},
    {"fxdef_ship_s6_streaks", &fxdef_ship_s6_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s7_jet", &fxdef_ship_s7_jet, "radius cone colour_angle acceleration drag"},
    {"fxdef_ship_s7_haze", &fxdef_ship_s7_haze, "emit_phase time_scale colour_angle acceleration drag"},
    {"fxdef_ship_s7_streaks", &fxdef_ship_s7_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s8_haze", &fxdef_ship_s8_haze, "emit_phase time_scale acceleration drag"},
    {"fxdef_ship_s8_streaks", &fxdef_ship_s8_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_s9_tiles", &fxdef_ship_s9_tiles,
     "box0 alpha_ref tile_columns tile_rows time_scale cone acceleration drag"},
    {"fxdef_ship_s9_tiles_osc", &fxdef_ship_s9_tiles_osc,
     "box0 alpha_ref tile_columns tile_rows osc_absolute_mask osc_period cone colour_osc acceleration drag"},
    {"fxdef_ship_s10_haze", &fxdef_ship_s10_haze, "emit_phase time_scale colour_angle acceleration drag"},
    {"fxdef_ship_s10_streaks", &fxdef_ship_s10_streaks, "stretch radius cone dir_scale velocity_madd"},
    {"fxdef_ship_pose_a", &fxdef_ship_pose_a, "time_scale spin cone azimuth acceleration drag"},
    {"fxdef_ship_pose_b", &fxdef_ship_pose_b, "time_scale osc_period spin cone colour_angle acceleration drag"},
    {"fxdef_ship_pose_c", &fxdef_ship_pose_c, "time_scale cone acceleration velocity_add drag"},
    {"fxdef_ship_draw_a", &fxdef_ship_draw_a, "spin cone azimuth"},
    {"fxdef_ship_draw_b", &fxdef_ship_draw_b, "cone"},
    {"fxdef_ship_draw_c", &fxdef_ship_draw_c, "spin radius cone colour_angle"},
    {"fxdef_std_lane_a", &fxdef_std_lane_a, "radius colour_angle acceleration drag"},
    {"fxdef_std_lane_b", &fxdef_std_lane_b, "stretch radius colour_atten"},
    {"fxdef_std_items", &fxdef_std_items, "cone colour_atten"},
    {"fxdef_std_lane_c", &fxdef_std_lane_c, "spin"},
    {"fxdef_std_lane_d", &fxdef_std_lane_d, ""},
    {"fxdef_std_table0", &fxdef_std_table0, "spin cone"},
    {"fxdef_std_table1", &fxdef_std_table1, "spin cone"},
    {"fxdef_std_table2", &fxdef_std_table2, "cone"},
    {"fxdef_std_table3", &fxdef_std_table3, "stretch cone"},
    {"fxdef_std_turned", &fxdef_std_turned, "box0 spin radius"},
    {"fxdef_chart_template", &fxdef_chart_template, "spin"},
    {"fxdef_chart_obj0", &fxdef_chart_obj0, "radius cone perturb_bias"},
    {"fxdef_chart_obj1", &fxdef_chart_obj1, "spin"},
    {"fxdef_chart_obj2", &fxdef_chart_obj2, "stretch radius cone"},
    {"fxdef_chart_obj3", &fxdef_chart_obj3, "radius cone perturb_bias"},
    {"fxdef_chart_obj4", &fxdef_chart_obj4, "spin"},
    {"fxdef_chart_obj5", &fxdef_chart_obj5, "stretch radius cone"},
    {"fxdef_lane_obj", &fxdef_lane_obj, "box0 cone"},
    {"fxdef_lane_obj0", &fxdef_lane_obj0, "box0 spin cone"},
    {"fxdef_lane_obj1", &fxdef_lane_obj1, "spin cone"},
    {"fxdef_lane_obj2", &fxdef_lane_obj2, "box0 spin cone"},
    {"fxdef_lane_obj3", &fxdef_lane_obj3, "box0 spin cone"},
    {"fxdef_mode_list0", &fxdef_mode_list0, "box0 spin cone acceleration"},
    {"fxdef_mode_list1", &fxdef_mode_list1, "box0 time_scale stretch radius cone acceleration"},
    {"fxdef_mode_list2", &fxdef_mode_list2, "stretch radius cone"},
    {"fxdef_mode_list3", &fxdef_mode_list3, "cone acceleration"},
    {"fxdef_k23_list0_0", &fxdef_k23_list0_0, "tile_columns tile_rows spin cone drag"},
    {"fxdef_k23_list0_1", &fxdef_k23_list0_1, "spin cone acceleration"},
    {"fxdef_k23_list0_2", &fxdef_k23_list0_2, "spin radius cone drag"},
    {"fxdef_k23_list0_3", &fxdef_k23_list0_3, "radius cone drag"},
    {"fxdef_k23_list1_0", &fxdef_k23_list1_0, "tile_columns tile_rows spin radius cone drag"},
    {"fxdef_k23_list1_1", &fxdef_k23_list1_1, "spin radius cone acceleration"},
    {"fxdef_k23_list1_2", &fxdef_k23_list1_2, "spin radius cone drag"},
    {"fxdef_k23_list1_3", &fxdef_k23_list1_3, "radius cone drag"},
    {"fxdef_k23_list1_4", &fxdef_k23_list1_4, "stretch radius cone"},
    {"fxdef_kind2_body", &fxdef_kind2_body, "spin cone drag perturb_bias"},
    {"fxdef_kind2_pair_a", &fxdef_kind2_pair_a, "spin cone"},
    {"fxdef_kind2_pair_b", &fxdef_kind2_pair_b, "spin cone"},
    {"fxdef_kind2_trio_a", &fxdef_kind2_trio_a, "spin cone drag"},
    {"fxdef_kind2_trio_b", &fxdef_kind2_trio_b, "spin cone"},
    {"fxdef_kind2_trio_c", &fxdef_kind2_trio_c, "spin radius cone drag"},
    {"fxdef_field_glow", &fxdef_field_glow, "cone"},
    {"fxdef_event_target", &fxdef_event_target, "spin cone drag perturb_bias"},
    {"fxdef_map_marker", &fxdef_map_marker, "cone drag"},
    {"fxdef_hud_sparks_k0", &fxdef_hud_sparks_k0, "stretch cone colour_atten acceleration drag"},
    {"fxdef_hud_sparks_k1", &fxdef_hud_sparks_k1, "stretch cone colour_atten acceleration drag"},
    {"fxdef_hud_panel_k0", &fxdef_hud_panel_k0, "box0 stretch cone"},
    {"fxdef_hud_panel_k1", &fxdef_hud_panel_k1, "box0 stretch cone"},
    {"fxdef_hud_jet_k0", &fxdef_hud_jet_k0, "cone drag"},
    {"fxdef_hud_jet_k1", &fxdef_hud_jet_k1, "cone dir_scale drag"},
    {"fxdef_hud_arc_small_a", &fxdef_hud_arc_small_a, "radius cone azimuth dir_scale drag"},
    {"fxdef_hud_arc_small_b", &fxdef_hud_arc_small_b, "radius cone"},
    {"fxdef_hud_arc_large_a", &fxdef_hud_arc_large_a, "radius cone azimuth dir_scale drag"},
    {"fxdef_hud_arc_large_b", &fxdef_hud_arc_large_b, "radius cone azimuth"},
    {"fxdef_hud_line_burst", &fxdef_hud_line_burst, "box0 packet_blocks"},
    {"fxdef_sign_anchor_a", &fxdef_sign_anchor_a, "cone acceleration drag"},
    {"fxdef_sign_anchor_b", &fxdef_sign_anchor_b, "emit_phase cone"},
    {"fxdef_sign_sparks_k0", &fxdef_sign_sparks_k0, "fade_fraction stretch cone colour_atten acceleration drag"},
    {"fxdef_sign_sparks_k1", &fxdef_sign_sparks_k1, "stretch cone colour_atten acceleration drag"},
    {"fxdef_sign_sparks_k2", &fxdef_sign_sparks_k2, "stretch cone colour_atten acceleration drag"},
    {"fxdef_sign_sparks_k3", &fxdef_sign_sparks_k3, "stretch cone colour_atten acceleration drag"},
    {"fxdef_sign_panel_k0", &fxdef_sign_panel_k0, "box0 stretch cone"},
    {"fxdef_sign_panel_k13", &fxdef_sign_panel_k13, "box0 stretch cone"},
    {"fxdef_sign_panel_k2", &fxdef_sign_panel_k2, "box0 stretch cone"},
    {"fxdef_ui_glitter_line", &fxdef_ui_glitter_line, "box0 packet_blocks time_scale azimuth acceleration"},
    {"fxdef_ui_glitter_dots", &fxdef_ui_glitter_dots, "time_scale"},
    {"fxdef_ui_glitter_streaks", &fxdef_ui_glitter_streaks, "stretch cone azimuth"},
    {"fxdef_credits_layer1", &fxdef_credits_layer1, "stretch radius cone"},
    {"fxdef_credits_layer2", &fxdef_credits_layer2, "spin radius perturb_bias"},
    {"fxdef_credits_layer3", &fxdef_credits_layer3, "spin radius colour_angle perturb_bias"},
    {"fxdef_credits_layer4", &fxdef_credits_layer4, "spin colour_angle perturb_bias"},
    {"fxdef_credits_layer5", &fxdef_credits_layer5, "spin cone"},
    {"fxdef_credits_layer6", &fxdef_credits_layer6, "spin cone drag"},
    {"fxdef_credits_layer7", &fxdef_credits_layer7, "spin cone drag perturb_bias"},
    {"fxdef_credits_layer8", &fxdef_credits_layer8, "fade_fraction spin cone acceleration drag"},
    {"fxdef_credits_streaks_a", &fxdef_credits_streaks_a, "stretch cone"},
    {"fxdef_credits_streaks_b", &fxdef_credits_streaks_b, "box0 box1 stretch cone"},
    {"fxdef_scene_glare_a", &fxdef_scene_glare_a, "box0 box1 packet_blocks stretch cone"},
    {"fxdef_scene_glare_b", &fxdef_scene_glare_b, "box0 box1 packet_blocks stretch cone"},
    {"fxdef_env132_emitter_a", &fxdef_env132_emitter_a, "cone drag"},
    {"fxdef_env132_emitter_b", &fxdef_env132_emitter_b, "radius colour_angle"},
    {"fxdef_env132_layer0_a", &fxdef_env132_layer0_a, "spin cone"},
    {"fxdef_env132_layer0_b", &fxdef_env132_layer0_b, "tile_columns tile_rows spin cone"},
    {"fxdef_env132_layer1_a", &fxdef_env132_layer1_a, "spin cone"},
    {"fxdef_env132_layer1_b", &fxdef_env132_layer1_b, "tile_columns tile_rows spin cone"},
    {"fxdef_env96_drift", &fxdef_env96_drift, "radius colour_atten colour_angle acceleration"},
    {"fxdef_env91_drift", &fxdef_env91_drift, "radius colour_atten colour_angle acceleration"},
};

// The input fields by name, each its bytes in the input half.
using testfx::changed_fields;
using testfx::defaults_record;
using testfx::words;

// The tests share one set of global preset records, built once for the suite, so a test that
// altered a record would be seen by the tests after it. Tests therefore work on copies, or, like
// the registration order test, rebuild the records to the same bytes.
class FxPresets : public ::testing::Test {
 protected:
  // Has to run before any test body, since the bodies read permutations and other compiled values
  // straight from the library records.
  static void SetUpTestSuite() { fx_presets_init(); }
};

// Compares two sets of names for each preset: the fields that differ from the defaults record, and
// the fields the row permits. Going through both directions catches an accidental extra field as
// well as a listed field that was never set.
TEST_F(FxPresets, EachPresetChangesExactlyItsFields) {
  ASSERT_EQ(std::size(kExpected), 119u);
  // Collects the addresses checked here, so that the walk over the tools' tables at the end can
  // tell whether both name the same records.
  std::set<const EmitterDef*> seen;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    seen.insert(e.def);
    const EmitterFields f = emit_def_load(e.def);
    // These six need no mention in a row. Five of them are also required to differ from the
    // default further down; colour_keys is merely permitted.
    std::set<std::string> allowed = {"render_state", "texture_word", "emit_rate", "life", "size", "colour_keys"};
    // Admitted by value, not by name: a preset that changed some other element of speed while both
    // of these stayed 0 would still be reported as setting an unlisted field. Rotation works the
    // same way.
    if (f.speed[0] != 0.0f || f.speed[1] != 0.0f) allowed.insert("speed");
    if (f.style_flags != 0) allowed.insert("style_flags");
    if (f.packet_type != 0) allowed.insert("packet_type");
    if (f.rotation[0] != 0.0f || f.rotation[1] != 0.0f) allowed.insert("rotation");
    const std::set<std::string> further = words(e.further);
    allowed.insert(further.begin(), further.end());
    const std::set<std::string> changed = changed_fields(*e.def);
    // First direction: nothing is changed beyond what is permitted. The loop after it takes the
    // second direction, that nothing listed was left alone.
    for (const std::string& c : changed) EXPECT_TRUE(allowed.count(c)) << "sets " << c;
    for (const std::string& n : further) EXPECT_TRUE(changed.count(n)) << "leaves " << n << " at its default";
    for (const char* n : {"render_state", "texture_word", "emit_rate", "life", "size"})
      EXPECT_TRUE(changed.count(n)) << n;
    // Shared by the whole library.
    EXPECT_EQ(f.emission_mode, 0);
    EXPECT_EQ(f.osc_mode, 1);
    EXPECT_EQ(f.particle_count, 131072u);
    // The low eleven bits hold the texture slot and vary by preset, so they are masked off.
    // 0x14000102 has slot 0x102, which is 258, and leaves 0x14000000.
    EXPECT_EQ(f.texture_word & ~0x7ffu, 0x14000000u);
    EXPECT_EQ(f.tile_fixed_column, 255);
    EXPECT_EQ(f.gamma, 1.0f);
    EXPECT_EQ(f.bounds[3], 0.0f);
    // Compiled with a permutation.
    EXPECT_NE(f.perm_full, kEmitNoPermutation);
    EXPECT_NE(f.perm_base, kEmitNoPermutation);
  }
  // The tables the tools walk hold the same 119 records.
  u32 listed = 0;
  // Finding each listed record in the set shows that the tables name nothing unknown, but not that
  // they are complete. The total of 119 after the loop covers presets missing from them.
  const FxLibrary& lib = fx_library();
  for (u32 t = 0; t < lib.preset_tables; ++t) {
    for (u32 i = 0; i < lib.presets[t]->count; ++i) {
      EXPECT_TRUE(seen.count(lib.presets[t]->rows[i].def)) << lib.presets[t]->rows[i].name;
      ++listed;
    }
  }
  EXPECT_EQ(listed, 119u);
}

// ---- The six given in full ----

constexpr f32 kPresetsPi = 3.14159265f;
// Writes from element 0 on and leaves the elements past the end of the list as they were, so a
// short list keeps the remaining defaults. N comes from the array itself; the list must not hold
// more than N values, as nothing checks it.
template <size_t N>
void put(f32 (&out)[N], std::initializer_list<f32> values) {
  size_t i = 0;
  for (f32 v : values) out[i++] = v;
}
// The same for one row of the boxes array, with box 0 or 1 as its index. The callers here give six
// values for a box.
void put_box(EmitterFields& f, u32 box, std::initializer_list<f32> values) {
  u32 i = 0;
  for (f32 v : values) f.boxes[box][i++] = v;
}

// Writes no speed, rotation or cone, so these stay as the defaults record has them. That agrees
// with the preset's row above, which names just box0 and packet_blocks as further fields.
void fill_hud_line_burst(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x14000102;
  f.style_flags = 2;
  f.packet_blocks = 3;
  f.emit_rate = 1;
  put(f.life, {0.3f, 0.325f, 1, 0, 0});
  put(f.size, {0.0245f, 0.224f, 1, 0, 1, 0, 0});
  put_box(f, 0, {-1, 0, 1, 1, 0, 1});
  put(f.colour_keys[0], {0.5f, 0.3f, 1, 0.75f});
  put(f.colour_keys[1], {1, 1, 1, 2});
  put(f.colour_keys[2], {0, 0, 0, 0});
  put(f.colour_keys[3], {1, 1.5f, 1.5f, 2});
}

// Colour key 1 is not written and keeps its default. The env91 drift preset is held to the same
// bytes by a later test, so a change to these values concerns both presets.
void fill_env96_drift(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000db;
  f.style_flags = 2;
  f.packet_type = 1;
  f.emit_rate = 300;
  put(f.life, {0.2f, 0.4f, 1, 0, 0});
  put(f.size, {0.5f, 2, 1, 0, 0.5f, 0, 0});
  // The first end is the greater of the two. The order has to stay, because the result is compared
  // byte for byte.
  put(f.speed, {-1, -2, 1, 0, 0});
  put(f.rotation, {-kPresetsPi, kPresetsPi});
  put(f.radius, {0.1f, 0.5f, 1, 0, 0});
  put(f.colour_keys[0], {0.8f, 0.8f, 0.8f, 0.8f});
  put(f.colour_keys[2], {0, 1, 1, 1});
  put(f.colour_keys[3], {1, 0, 1, 1});
  put(f.colour_atten, {1, 0, 1, 1});
  // Radians, as are all colour angles here: this one is -80 degrees.
  f.colour_angle = -1.396263f;
  put(f.acceleration, {-7.5f, 0, 0});
}

// The one among the six that fills both boxes. It sets no style_flags, packet_type or rotation,
// and colour keys 2 and 3 keep their defaults.
void fill_credits_streaks_b(EmitterFields& f) {
  f.render_state = 0x24914;
  f.texture_word = 0x140000d7;
  f.emit_rate = 30;
  put(f.life, {1.5f, 1.5f, 1, 0, 0});
  put(f.size, {0.055f, 0.15f, 1, 1, 1, 0, 0});
  put(f.speed, {60, 90, 1, 0, 0});
  put(f.stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0});
  put_box(f, 0, {0, 0, 0, -1, 0, 0});
  put_box(f, 1, {0, -30, 0, 0, 30, 0});
  put(f.cone, {-1, -1});
  put(f.colour_keys[0], {0.2f, 0.2f, 0.2f, 0.15f});
  put(f.colour_keys[1], {0.35f, 0.35f, 0.35f, 0.3f});
}

void fill_ship_s0_jet(EmitterFields& f) {
  f.render_state = 0x20984;
  f.texture_word = 0x140000d4;
  f.emit_rate = 50;
  put(f.life, {0.2f, 0.25f, 1, 0, 0});
  put(f.size, {1.5f, 2, 1, 0.5f, 1, 0, 0});
  put(f.speed, {14, 18, 1, 0, 0});
  put(f.rotation, {-kPresetsPi, kPresetsPi});
  put(f.radius, {0, 0.5f, 1, 0, 0});
  put(f.cone, {0.95f, 1});
  put(f.colour_keys[0], {0.75f, 0.75f, 0.75f, 0.25f});
  put(f.colour_keys[1], {1, 1, 1, 0.6f});
  put(f.colour_keys[3], {0.5f, 0.5f, 1, 0});
  // -115 degrees in radians. The digits matter as written, since a value rounded differently would
  // change the stored bytes.
  f.colour_angle = -2.007129f;
  put(f.acceleration, {0, 0, 200});
  f.drag = 10;
}

// With two columns and two rows this is one of the nine atlases the count test finds, and its
// nonzero osc_period makes it one of the three oscillators. It sets no rotation, so it is not
// among the 59 counted there.
void fill_ship_s4_tiles_osc(EmitterFields& f) {
  f.render_state = 0x38014;
  f.texture_word = 0x1400011d;
  f.alpha_ref = 15;
  f.tile_columns = 2;
  f.tile_rows = 2;
  f.emit_rate = 40;
  f.osc_absolute_mask = 128;
  f.osc_period = 0.5f;
  put(f.life, {0.5f, 0.7f, 1, 0, 0});
  put(f.size, {1.5f, 3, 0.5f, 2.5f, 1, 0, 0});
  put(f.speed, {14, 20, 1, 0, 0});
  put_box(f, 0, {-0.3f, -0.3f, 0, 0.3f, 0.3f, 0});
  put(f.cone, {0.98f, 1});
  put(f.colour_keys[0], {0, 0, 0, 0.25f});
  put(f.colour_keys[3], {0.35f, 0.35f, 0.35f, 0});
  put(f.colour_osc[0], {1, 1, 1, 0});
  put(f.colour_osc[1], {1, 1, 1, -1});
  put(f.acceleration, {0, 50, 35});
  f.drag = 3;
}

// The one among the six that sets time_scale. It sets osc_period without an osc_absolute_mask, and
// only colour key 1 is written, so the other three keys keep their defaults.
void fill_ship_pose_b(EmitterFields& f) {
  f.render_state = 0x24114;
  f.texture_word = 0x140000e2;
  f.style_flags = 2;
  f.emit_rate = 200;
  f.time_scale = 4;
  f.osc_period = 1;
  put(f.life, {0.45f, 0.5f, 1, 0, 0});
  put(f.size, {1.5f, 2.5f, 1, 0, 1, 0, 0});
  // The last two of the five values are in use here, whereas the other presets spelled out in full
  // leave them at 0 or do not write speed at all.
  put(f.speed, {62, 74, 1, -50, -80});
  put(f.rotation, {-kPresetsPi, kPresetsPi});
  put(f.spin, {52.35988f, 104.7198f, 1, 1, 1, 0, 0});
  put(f.cone, {0.97f, 1});
  put(f.colour_keys[1], {0.5f, 0.5f, 0.5f, 0.5f});
  f.colour_angle = -1.22173f;
  put(f.acceleration, {0, -500, 0});
  f.drag = 5;
}

// Rebuilds each record from the defaults by unpacking it, letting the fill function overwrite the
// named values and packing it again. A field that a fill function forgets therefore shows up as a
// byte difference, just as a wrong value does.
TEST_F(FxPresets, TheSixGivenInFullMatchByteForByte) {
  const struct {
    const EmitterDef* def;
    void (*fill)(EmitterFields&);
  } rows[] = {{&fxdef_hud_line_burst, fill_hud_line_burst},       {&fxdef_env96_drift, fill_env96_drift},
              {&fxdef_credits_streaks_b, fill_credits_streaks_b}, {&fxdef_ship_s0_jet, fill_ship_s0_jet},
              {&fxdef_ship_s4_tiles_osc, fill_ship_s4_tiles_osc}, {&fxdef_ship_pose_b, fill_ship_pose_b}};
  for (const auto& r : rows) {
    // Made anew for every row, so that no value from the previous fill function carries over.
    EmitterDef want = defaults_record();
    EmitterFields f = emit_def_load(&want);
    r.fill(f);
    emit_def_store(&want, f);
    // Only the input bytes are compared: the library record has been compiled, while the rebuilt
    // one has had no compile call.
    EXPECT_EQ(std::memcmp(want.bytes, r.def->bytes, kEmitInputBytes), 0) << (r.def - &fxdef_ship_s0_jet);
  }
}

// Totals over the whole library catch a slip in presets whose values are not spelled out in full,
// as one altered value moves a count.
TEST_F(FxPresets, TheLibrarysCountsHold) {
  std::map<u32, u32> states;
  u32 rotations = 0, oscillators = 0, atlases = 0, blocks = 0, time_scales = 0, alpha_refs = 0;
  for (const Expected& e : kExpected) {
    const EmitterFields f = emit_def_load(e.def);
    ++states[f.render_state];
    // The comparison yields 0 or 1 and is summed. It is exact on purpose: a preset whose limits
    // lie merely near plus or minus pi is not counted.
    rotations += f.rotation[0] == -kPresetsPi && f.rotation[1] == kPresetsPi;
    oscillators += f.osc_period != 0.0f;
    // A preset counts only if it has the two by two grid and also the column value 255 and a frame
    // rate of 0. The nine found are the nine rows that list tile_columns and tile_rows.
    atlases += f.tile_columns == 2 && f.tile_rows == 2 && f.tile_fixed_column == 255 && f.tile_frame_rate == 0.0f;
    blocks += f.packet_blocks != 0;
    time_scales += f.time_scale != 1.0f;
    alpha_refs += f.alpha_ref == 15;
  }
  // Keeps the size of each group and drops the state value itself. The eight sizes expected below
  // add up to 119, so every preset falls into one of eight render states.
  std::vector<u32> counts;
  for (const auto& [state, n] : states) counts.push_back(n);
  // Sorting through reverse iterators puts the largest group first, which makes the result
  // independent of the order of the state values in the map.
  std::sort(counts.rbegin(), counts.rend());
  EXPECT_EQ(counts, (std::vector<u32>{71, 19, 13, 6, 5, 2, 2, 1}));
  // Indexing a map inserts a zero entry for an absent key, so these lookups come after the group
  // sizes have been copied out. Done earlier, a missing state would add a group of size 0.
  EXPECT_EQ(states[0x38014], 6u);
  EXPECT_EQ(states[0x20184], 1u);
  EXPECT_EQ(alpha_refs, 6u);
  EXPECT_EQ(rotations, 59u);
  EXPECT_EQ(oscillators, 3u);
  EXPECT_EQ(atlases, 9u);
  EXPECT_EQ(blocks, 4u);
  EXPECT_EQ(time_scales, 14u);
  // A minimum above the maximum is kept as stored.
  EXPECT_EQ(emit_def_load(&fxdef_ship_s5_haze).speed[0], 8.0f);
  EXPECT_EQ(emit_def_load(&fxdef_ship_s5_haze).speed[1], 6.0f);
  EXPECT_EQ(emit_def_load(&fxdef_ui_glitter_line).speed[0], 0.08f);
  // The identical pairs compile to identical bytes.
  EXPECT_EQ(std::memcmp(&fxdef_ship_s5_jet, &fxdef_ship_s7_jet, sizeof(EmitterDef)), 0);
  EXPECT_EQ(std::memcmp(&fxdef_env96_drift, &fxdef_env91_drift, sizeof(EmitterDef)), 0);
}

// Runs every preset node of the list in `order` over zeroed records.
void run_presets(const std::vector<RegistrationNode*>& order) {
  // All records are cleared before the first one is initialised. If an initialiser read another
  // preset's record, it would find zeros or finished values depending on the order, and the
  // snapshots would then differ.
  for (RegistrationNode* n : order) std::memset(fx_registration_of(n)->object, 0, sizeof(EmitterDef));
  for (RegistrationNode* n : order) n->init(n);
}

// The registrations form a linked list whose order is not something a preset may rely on. The test
// reruns the initialisers in reverse and in a shuffled order and expects the same bytes each time.
TEST_F(FxPresets, AnyRegistrationOrderGivesTheSameRecords) {
  std::vector<RegistrationNode*> nodes;
  for (RegistrationNode* n = g_effect_registrations; n != nullptr; n = n->next) {
    // The test reads and clears sizeof(EmitterDef) bytes at the object of every node it keeps, so
    // the list is narrowed to the nodes with this initialiser.
    if (n->init == fx_registration_call) nodes.push_back(n);
  }
  ASSERT_GE(nodes.size(), 119u);
  // Walks the nodes in their list order whatever order they were last run in, so that two
  // snapshots line up byte by byte.
  auto snapshot = [&] {
    std::vector<u8> bytes;
    for (RegistrationNode* n : nodes) {
      const auto* d = static_cast<const u8*>(fx_registration_of(n)->object);
      bytes.insert(bytes.end(), d, d + sizeof(EmitterDef));
    }
    return bytes;
  };
  // The reference is the state the suite's own set-up left behind, taken before anything is
  // cleared.
  const std::vector<u8> first = snapshot();
  std::vector<RegistrationNode*> order = nodes;
  std::reverse(order.begin(), order.end());
  run_presets(order);
  EXPECT_EQ(snapshot(), first);
  // A fixed seed keeps the order the same from run to run, so a failure can be repeated. The
  // shuffle starts from the reversed order.
  std::mt19937 shuffle(7);
  std::shuffle(order.begin(), order.end(), shuffle);
  run_presets(order);
  EXPECT_EQ(snapshot(), first);
}

// ---- Template copies ----

TEST_F(FxPresets, ALevelsSetUpLeavesTheLibraryUntouched) {
  // Full copies by value, taken before the set-up calls. Holding pointers would compare each
  // record with itself.
  std::vector<EmitterDef> before;
  for (const Expected& e : kExpected) before.push_back(*e.def);
  // These calls derive the lanes' own definitions from the library records. Any of them that
  // modified its template in place instead of a copy would be caught by the comparison below.
  stdmode_items_visuals_init();
  stdmode_objects_visuals_init();
  stdmode_beat_visuals_init();
  for (size_t i = 0; i < std::size(kExpected); ++i)
    EXPECT_EQ(std::memcmp(&before[i], kExpected[i].def, sizeof(EmitterDef)), 0) << kExpected[i].name;
  // The lanes' copies are compiled and differ from their templates by hue.
  EXPECT_NE(emit_def_load(&g_item_visuals.lanes[0].stream).perm_full, kEmitNoPermutation);
  EXPECT_NE(emit_def_f32(&g_item_visuals.lanes[0].stream, kEmitColourAngle),
            emit_def_f32(&fxdef_std_lane_a, kEmitColourAngle));
}

// Each section starts with a new copy, changes one thing and checks both the change and what had
// to stay. Reusing one variable is fine because the copy overwrites what the section before left,
// which the byte loop below confirms.
TEST_F(FxPresets, CopiesTurnRescaleAndSwapOnlyWhatTheySay) {
  alignas(16) EmitterDef copy;
  // A whole turn comes back to the template.
  fx_copy(&copy, fxdef_std_lane_b);
  // A tolerance is needed afterwards, because adding a full turn in single precision and wrapping
  // it back can round the last digits.
  fx_copy_turn(&copy, 2.0f * kPresetsPi);
  fx_copy_compile(&copy);
  EXPECT_NEAR(emit_def_f32(&copy, kEmitColourAngle), emit_def_f32(&fxdef_std_lane_b, kEmitColourAngle), 1e-6f);
  alignas(16) EmitterDef zero_turn;
  // Here the whole record has to match, compiled values included, so a turn by zero must not
  // disturb anything.
  fx_copy_turned(&zero_turn, fxdef_std_lane_b, 0.0f);
  EXPECT_EQ(std::memcmp(&zero_turn, &fxdef_std_lane_b, sizeof(EmitterDef)), 0);
  // Angles wrap into [-pi, pi].
  fx_copy(&copy, fxdef_std_lane_a);
  fx_copy_set_angle(&copy, 3.0f);
  // 3 + 1 = 4 lies above pi, so a full turn is taken off: 4 - 6.2832 gives about -2.2832.
  fx_copy_turn(&copy, 1.0f);
  EXPECT_NEAR(emit_def_f32(&copy, kEmitColourAngle), 4.0f - 2.0f * kPresetsPi, 1e-6f);
  // The texture swap changes bits 0-10 only.
  fx_copy(&copy, fxdef_chart_template);
  // Setting all eleven bits makes the expected value simple: the template's word with those bits
  // ORed in. A bit changed above them would show as a difference.
  fx_copy_set_slot(&copy, 0x7ff);
  EXPECT_EQ(emit_def_u32(&copy, kEmitTextureWord), emit_def_u32(&fxdef_chart_template, kEmitTextureWord) | 0x7ffu);
  // Following 0x7ff with a smaller slot shows that old bits are cleared and not merely added to.
  // 249 has fewer bits set, so an OR would leave 0x7ff in place.
  fx_copy_set_slot(&copy, 249);
  // The exclusive or leaves just the bits that changed. The template's slot is 270 (0x10e) and the
  // new one 249 (0x0f9), so the difference has to be 0x1f7 with nothing in the upper bits.
  EXPECT_EQ(emit_def_u32(&copy, kEmitTextureWord) ^ emit_def_u32(&fxdef_chart_template, kEmitTextureWord),
            (249u ^ 270u));
  for (u32 i = 0; i < sizeof(EmitterDef); ++i) {
    // Bits 0 to 10 lie in the first two bytes of the little-endian word, so these two are skipped.
    // Bits 11 to 15 share the second byte and are covered by the exclusive or above.
    if (i < kEmitTextureWord || i >= kEmitTextureWord + 2) {
      EXPECT_EQ(copy.bytes[i], fxdef_chart_template.bytes[i]) << i;
    }
  }
  // The key scale touches the random keys only.
  fx_copy(&copy, fxdef_lane_obj3);
  // One factor per channel, each different, so that a mix-up of channels would show. All are
  // powers of two, which scale a float without rounding here.
  const f32 factors[4] = {0.5f, 2.0f, 1.0f, 0.25f};
  fx_copy_scale_keys(&copy, factors);
  const EmitterFields a = emit_def_load(&fxdef_lane_obj3), b = emit_def_load(&copy);
  for (u32 k = 0; k < 2; ++k)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(b.colour_keys[k][c], a.colour_keys[k][c] * factors[c]);
  // 32 bytes are two keys of four floats, so this one comparison covers keys 2 and 3.
  EXPECT_EQ(std::memcmp(&a.colour_keys[2], &b.colour_keys[2], 32), 0);
}

// The standard mode's effect table: each record's five copies take their
// colour angle and scale their random keys; the lane spans' colour records
// are those copies (the lead pair from records 0 and 1, the beam pair from
// 2 and 3), and the turn template's five copies are turned by the lanes'
// offsets. The library records stay as they were.
TEST_F(FxPresets, TheEffectTableAndTurnTemplateMakeTheModesCopies) {
  // Holds the table's presets in table order with the turn template last, which is why the checks
  // at the end use the index for the former and back() for the latter.
  std::vector<EmitterDef> before;
  for (const StdEffectTableRecord& r : kStdEffectTable) before.push_back(*r.preset);
  before.push_back(fxdef_std_turned);
  const EmitterDef* presets[kStdEffectRecords] = {&fxdef_std_table0, &fxdef_std_table1, &fxdef_std_table2,
                                                  &fxdef_std_table3};
  // The host hooks are global. They are replaced by an empty set for the two build calls only and
  // put back before the first check, so a failing check cannot leave them empty for later tests.
  const ShipHostOps saved = g_ship_host;
  g_ship_host = ShipHostOps{};
  LaneSpanPool pool{};
  stdmode_spans_effects_build(&pool);
  stdmode_items_visuals_init();
  g_ship_host = saved;
  for (u32 k = 0; k < kStdEffectRecords; ++k) {
    const StdEffectTableRecord& r = kStdEffectTable[k];
    EXPECT_EQ(r.preset, presets[k]) << k;
    const EmitterFields from = emit_def_load(r.preset);
    for (u32 c = 0; c < kStdEffectCopies; ++c) {
      SCOPED_TRACE(testing::Message() << "record " << k << " copy " << c);
      alignas(16) EmitterDef copy;
      // Makes the expected copy directly from the table record. Comparing it with the one stored
      // by the mode's build shows that the build applies the same angle and factors.
      stdmode_effect_copy(&copy, r, c);
      const EmitterFields f = emit_def_load(&copy);
      // The table's angle replaces the preset's own and is not added to it, so the two are
      // compared exactly and without wrapping.
      EXPECT_EQ(emit_def_f32(&copy, kEmitColourAngle), r.copies[c].angle);
      for (u32 key = 0; key < 2; ++key)
        for (u32 ch = 0; ch < 4; ++ch)
          EXPECT_EQ(f.colour_keys[key][ch], from.colour_keys[key][ch] * r.copies[c].factors[ch]);
      EXPECT_NE(f.perm_full, kEmitNoPermutation);
      const SpanEffectRecord& span = g_span_effects.records[c];
      // Table records 0 and 1 map to lead[0] and lead[1], records 2 and 3 to beam[0] and beam[1].
      // The copy number picks the span record, so each span record gathers one copy from every
      // table record.
      const EmitterDef& used = k < 2 ? span.lead[k] : span.beam[k - 2];
      EXPECT_EQ(std::memcmp(&used, &copy, sizeof(EmitterDef)), 0);
    }
  }
  // The lead pair's copies differ by lane colour.
  EXPECT_NE(emit_def_f32(&g_span_effects.records[1].lead[0], kEmitColourAngle),
            emit_def_f32(&g_span_effects.records[2].lead[0], kEmitColourAngle));
  EXPECT_GT(g_span_effects.records[0].beam_life, 0.0f);
  for (u32 lane = 0; lane < kStdTurnedCopies; ++lane) {
    alignas(16) EmitterDef turned;
    // The offsets are in degrees and the factor is pi / 180, so an offset of 90 would become a
    // turn of about 1.5708.
    fx_copy_turned(&turned, fxdef_std_turned, static_cast<f32>(kItemHueOffsets[lane]) * 0.017453292f);
    EXPECT_EQ(std::memcmp(&turned, &g_item_visuals.lanes[lane].turned, sizeof(EmitterDef)), 0) << lane;
    EXPECT_NE(emit_def_load(&turned).perm_full, kEmitNoPermutation);
  }
  // The lanes must really differ: had every turn been dropped, lanes 0 and 3 would both still
  // carry the template's angle.
  EXPECT_NE(emit_def_f32(&g_item_visuals.lanes[0].turned, kEmitColourAngle),
            emit_def_f32(&g_item_visuals.lanes[3].turned, kEmitColourAngle));
  for (u32 k = 0; k < kStdEffectRecords; ++k)
    EXPECT_EQ(std::memcmp(&before[k], kStdEffectTable[k].preset, sizeof(EmitterDef)), 0) << k;
  EXPECT_EQ(std::memcmp(&before.back(), &fxdef_std_turned, sizeof(EmitterDef)), 0);
}

// Turning gives a colour angle even to presets whose row lists none, so the copy carries an input
// its template leaves at the default. Every preset therefore has to find a permutation again after
// the turn. One turn goes each way, and the negative one also wraps: -2.0071 - 2.5 becomes about
// 1.7761 for the first ship jet.
TEST_F(FxPresets, TurnedCopiesOfEveryPresetKeepAPermutation) {
  for (const Expected& e : kExpected) {
    for (f32 turn : {1.0f, -2.5f}) {
      alignas(16) EmitterDef copy;
      fx_copy_turned(&copy, *e.def, turn);
      EXPECT_NE(emit_def_load(&copy).perm_full, kEmitNoPermutation) << e.name << " " << turn;
    }
  }
}

// Every definition the game draws, copies and composite members among
// them, blends as its state word says: a blend value of 0 (source ZERO,
// destination ZERO) would black its particles out whatever their colour.
TEST_F(FxPresets, EveryDefinitionTheGameDrawsHasABlendOtherThanZeroAndZero) {
  const std::vector<fxkeys::NamedDef> defs = fxkeys::listed_definitions();
  // The list must be longer than the preset library alone, otherwise the copies and composite
  // members would have dropped out unnoticed.
  ASSERT_GT(defs.size(), 119u);
  u32 drawn = 0;
  for (const fxkeys::NamedDef& d : defs) {
    const EmitterFields f = emit_def_load(&d.def);
    // A composite's unused member (all zero) lets no particle live.
    if (!(f.max_life > 0.0f)) continue;
    // Counted after the skip, so the check below the loop fails if most definitions were passed
    // over and the blend check had hardly run.
    ++drawn;
    EXPECT_NE(f.state_word & kWordBlendMask, 0u) << d.name << ": state word 0x" << std::hex << f.state_word;
  }
  EXPECT_GT(drawn, 119u);
}

// ---- Composites ----

bool all_finite(const u8* bytes, u32 count) {
  // The count is in floats, not bytes, and a count of 0 passes. Each value is copied out with
  // memcpy, so the byte pointer needs no particular alignment.
  for (u32 i = 0; i < count; ++i) {
    f32 v;
    std::memcpy(&v, bytes + 4 * i, 4);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Looks at every member of every composite, used or not: an unused unit also has to carry a
// permutation and a packet size, since no member is skipped here.
TEST_F(FxPresets, EveryCompositeCompilesFiniteWithPermutations) {
  const FxLibrary& lib = fx_library();
  u32 composites = 0;
  for (u32 t = 0; t < lib.composite_tables; ++t) {
    for (u32 i = 0; i < lib.composites[t]->count; ++i) {
      const FxCompositeEntry& e = lib.composites[t]->entries[i];
      SCOPED_TRACE(e.name);
      ++composites;
      const CompositeEffectDef& c = *e.composite;
      EXPECT_TRUE(std::isfinite(c.duration));
      EXPECT_GE(c.duration, 0.0f);
      // Reads the light curve as eight consecutive floats, which is 32 bytes from its start.
      EXPECT_TRUE(all_finite(reinterpret_cast<const u8*>(&c.light_curve), 8));
      // Gathers the final definition and all origin and trail units into one list, so that the
      // same checks apply to each.
      std::vector<const EmitterDef*> members = {&c.final_def};
      for (const FxTimedUnit& u : c.origin_units) members.push_back(&u.def);
      for (const FxTimedUnit& u : c.trail_units) members.push_back(&u.def);
      for (const EmitterDef* m : members) {
        const EmitterFields f = emit_def_load(m);
        EXPECT_NE(f.perm_full, kEmitNoPermutation);
        EXPECT_NE(f.packet_size, 0);
        // A member's compiled registers hold no NaN or infinity that a
        // draw would turn into an integer.
        EXPECT_TRUE(all_finite(m->bytes + offsetof(EmitterFields, rate), 3));
        // The offsets come from EmitterFields but are applied to the record's bytes, so both must
        // share one layout. The lengths are counted in floats from the named field; moving or
        // inserting a field near it means the count has to be looked at again.
        EXPECT_TRUE(all_finite(m->bytes + offsetof(EmitterFields, tile_args), 13));
        EXPECT_TRUE(all_finite(m->bytes + offsetof(EmitterFields, bounds_out), 4));
        EXPECT_TRUE(std::isfinite(f.max_life));
      }
    }
  }
  EXPECT_EQ(composites, 14u);
  // The credits' first is registered and compiled although nothing names it.
  bool registered = false;
  for (RegistrationNode* n = g_effect_registrations; n != nullptr; n = n->next) {
    // Being in the list is not enough: the node's owner_word must also be nonzero. A composite
    // without a node leaves the flag false.
    if (fx_registration_of(n)->object == &fxcomp_credits_0) registered = n->owner_word != 0;
  }
  EXPECT_TRUE(registered);
  EXPECT_TRUE(std::isfinite(fxcomp_credits_0.duration));
  EXPECT_NE(emit_def_load(&fxcomp_credits_0.origin_units[0].def).perm_full, kEmitNoPermutation);
  // The library's indices answer the composites.
  EXPECT_EQ(fx_composite_preset(kFxCompStdPool), &fxcomp_std_pool);
  EXPECT_EQ(fx_composite_preset(kFxCompKind3Table), &fxcomp_kind3_table);
  EXPECT_EQ(fx_composite_preset(kFxCompCredits5), &fxcomp_credits_5);
}

// One pool draw of each composite: its origin units open packets of
// compiled, permuted members, and nothing is refused.
TEST_F(FxPresets, OnePoolDrawOfEachCompositeOpensItsUnits) {
  // Memory taken from the arena by this test is given back at the end by restoring this mark, so
  // it has to be taken before the command arena is set up.
  u8* mark = mem_up_mark(&g_arena);
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  // No renderer frame is running here, so the draw lists are supplied by hand. The pointer goes
  // back to null at the end.
  g_renderer.current_layers = set;
  // The point lights are redirected to a local vector. The saved value has to be put back before
  // the test returns, or the global would point into freed memory.
  const LightSubmissions lights_saved = g_light_submissions;
  std::vector<PointLightSubmission> points(kPointLightCapacity);
  g_light_submissions = LightSubmissions{};
  g_light_submissions.points = points.data();
  g_light_submissions.point_capacity = kPointLightCapacity;
  g_light_submissions.view_row = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // The counter is a running total that other tests may have raised, so the check compares with
  // this value and not with 0.
  const u64 refused = g_emit_packet_counts.refused;
  const FxLibrary& lib = fx_library();
  for (u32 t = 0; t < lib.composite_tables; ++t) {
    for (u32 i = 0; i < lib.composites[t]->count; ++i) {
      const FxCompositeEntry& e = lib.composites[t]->entries[i];
      SCOPED_TRACE(e.name);
      EffectPool pool{};
      fx_pool_init(nullptr, 1, &pool, e.composite, 11);
      // A spawn returns 0 when it fails. The draw that follows would then have nothing to show,
      // hence the assertion.
      ASSERT_NE(fx_pool_spawn_at(&pool, math_mat34_from_translation(Vec4{0, 0, 0, 1}), 0.1f, 0.1f, 7), 0u);
      // Emptied for each composite, so that origin entries of the one before are not counted for
      // this one.
      fx_pool_draw_log_clear();
      fx_pool_draw(&pool, nullptr);
      u32 origins = 0;
      // The log's count can exceed the number of entries it keeps, so the loop stops at the
      // smaller of the two.
      for (u32 r = 0; r < std::min(g_fx_pool_draw_log.count, kFxPoolDrawLog); ++r)
        origins += g_fx_pool_draw_log.recent[r].kind == kFxDrawOrigin;
      EXPECT_GE(origins, 1u);
    }
  }
  EXPECT_EQ(g_emit_packet_counts.refused, refused);
  g_light_submissions = lights_saved;
  gfx_layer_bins_clear(set);
  gfx_command_arena_reset();
  g_renderer.current_layers = nullptr;
  mem_up_restore(&g_arena, mark);
}

// ---- Composites on the device ----

// Every composite drawn in a renderer frame over the stand-in device, as the
// program starts it with the particle system: each pool draw's packets go
// through the particle renderer, and every draw passes the stand-in's
// validation (shaders, declaration, streams, samplers, constants).
class FxCompositeDraws : public rendertest::RendererTest {
 protected:
  // The order matters: the base fixture comes first, then the renderer, then the particle system,
  // and only then the texture, which is created on the running renderer. This class does not
  // derive from FxPresets, so the library is brought up by the particle system's own start.
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    fx_system_init();
    texture_ = tex_create_from_rows(TextureDescription{4, 4, 1, 16, D3DFMT_A8R8G8B8}, texels_);
    ASSERT_NE(texture_, nullptr);
    entry_ = TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>::of(&texture_->head),
                          SamplerWord{kDefaultSamplerWord, 0, 4, 4, 1, 0}};
    // The slots the library draws with hold a texture, as the demo
    // content's names bind them.
    for (u16 slot = kFxCompositeSlotFirst; slot <= kFxCompositeSlotLast; ++slot) tex_slot_bind(slot, &entry_, 0, 0);
    lights_saved_ = g_light_submissions;
    // Sized once before its data pointer is handed to the light submissions. Resizing it later
    // could move the storage and leave that pointer stale.
    points_.assign(kPointLightCapacity, PointLightSubmission{});
    g_light_submissions = LightSubmissions{};
    g_light_submissions.points = points_.data();
    g_light_submissions.point_capacity = kPointLightCapacity;
    g_light_submissions.view_row = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  }
  // The slots are unbound first, since they refer to an entry that is a member of this fixture and
  // ends with it. The base class shuts down last.
  void TearDown() override {
    for (u16 slot = kFxCompositeSlotFirst; slot <= kFxCompositeSlotLast; ++slot) tex_slot_bind(slot, nullptr, 0, 0);
    g_light_submissions = lights_saved_;
    RendererTest::TearDown();
  }
  // Both ends are included, so 82 slots are bound. The presets spelled out above fall within them,
  // such as 212 (0xd4) for the first ship jet and 285 (0x11d) for the oscillating tiles. A
  // composite using a slot outside the range needs it widened.
  static constexpr u16 kFxCompositeSlotFirst = 208;
  static constexpr u16 kFxCompositeSlotLast = 289;
  GpuTexture* texture_ = nullptr;
  TextureEntry entry_{};
  // Sixteen texels for the 4 by 4 texture, all opaque white.
  u32 texels_[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  LightSubmissions lights_saved_{};
  std::vector<PointLightSubmission> points_;
};

TEST_F(FxCompositeDraws, EveryCompositeDrawsThroughTheDevicesValidation) {
  const FxLibrary& lib = fx_library();
  u32 composites = 0;
  for (u32 t = 0; t < lib.composite_tables; ++t) {
    for (u32 i = 0; i < lib.composites[t]->count; ++i) {
      const FxCompositeEntry& e = lib.composites[t]->entries[i];
      SCOPED_TRACE(e.name);
      ++composites;
      // Both counters are running totals, sampled before each composite so that the checks see
      // what this one alone added.
      const u32 made = plat::harness::gfx_draws().made;
      const u64 calls = g_fx_render_counts.calls;
      // The pool's slots come from the arena before the frame, as a level's
      // set-up carves them.
      u8* mark = mem_up_mark(&g_arena);
      EffectPool pool{};
      fx_pool_init(nullptr, 1, &pool, e.composite, 11);
      ASSERT_NE(fx_pool_spawn_at(&pool, math_mat34_from_translation(Vec4{0, 0, 10, 1}), 0.1f, 0.1f, 7), 0u);
      // The draw has to happen inside the frame callback, so that the packets it opens are
      // rendered before the call returns and the counters can be read afterwards.
      frame([&] { fx_pool_draw(&pool, nullptr); });
      // Given back only once the frame is over, because the draw reads the pool's slots from this
      // memory. The pool must not be touched after this.
      mem_up_restore(&g_arena, mark);
      // Two separate stages are checked: the particle renderer took up the packets, and draws then
      // reached the device. The second could not show by itself which renderer made them.
      EXPECT_GT(g_fx_render_counts.calls, calls) << "the particle renderer drew the pool's packets";
      EXPECT_GT(plat::harness::gfx_draws().made, made);
      const std::vector<std::string> undeclared = plat::harness::undeclared_violations();
      // The message is evaluated only when the expectation fails, and then the list has at least
      // one entry, so reading the first one is within bounds.
      EXPECT_TRUE(undeclared.empty()) << undeclared[0];
    }
  }
  EXPECT_EQ(composites, 14u);
  // Checked once for all composites: a single draw turned away by the device anywhere in the loop
  // makes this nonzero.
  EXPECT_EQ(plat::harness::gfx_draws().refused, 0u);
}

}  // namespace
