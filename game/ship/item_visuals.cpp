// The timed items' and event targets' visuals: built at every level-group
// swap from fixed templates, read by their draws.
#include <cmath>

#include "engine/assets/handles.h"
#include "game/common/colours.h"
#include "game/ship/event_targets.h"
#include "game/ship/stdmode_presets.h"
#include "game/ship/timed_items.h"

ItemVisuals g_item_visuals{};
const i32 kItemHueOffsets[kItemLanes] = {-170, -30, -75, 90, -50};

namespace {

constexpr f32 kItemVisualsDegree = 0.017453292f;
// The head's least look-ahead, in view units, and the trail extents
// (half-width + length) of the three trails the draw lays.
constexpr f32 kItemVisualsLeastLook = 5.333333f;
constexpr f32 kItemVisualsTrailExtents[3] = {10.666667f, 13.763333f, 12.43f};
constexpr f32 kItemVisualsSpecialRate = 30.0f;

// The lane palette before its hue shift: head glow, the two turning
// squares, three spare tints, the beam and the reached ring.
constexpr ItemPaletteEntry kItemPaletteTemplate[8] = {
    {200, 0.9f, 1.0f, 0}, {200, 1.0f, 0.9f, 0}, {220, 0.8f, 0.7f, 0}, {180, 0.6f, 0.5f, 0},
    {240, 0.5f, 0.5f, 0}, {160, 0.7f, 0.6f, 0}, {200, 1.0f, 0.8f, 0}, {210, 1.0f, 1.0f, 0},
};


}  // namespace

void stdmode_items_visuals_init() {
  fx_presets_init();
  ItemVisuals& v = g_item_visuals;
  for (u32 lane = 0; lane < kItemLanes; ++lane) {
    ItemLaneVisuals& l = v.lanes[lane];
    const i32 offset = kItemHueOffsets[lane];
    for (u32 e = 0; e < 8; ++e) {
      ItemPaletteEntry p = kItemPaletteTemplate[e];
      p.hue = (p.hue + offset + 360) % 360;
      p.colour = game_palette_colour(p.hue, static_cast<u8>(p.alpha * 255.0f), p.amount);
      l.palette[e] = p;
    }
    const f32 turn = static_cast<f32>(offset) * kItemVisualsDegree;
    fx_copy_turned(&l.stream, fxdef_std_lane_a, turn);
    fx_copy(&l.special_stream, l.stream);
    emit_def_set_f32(&l.special_stream, kEmitRate, kItemVisualsSpecialRate);
    for (u32 c = 0; c < 4; ++c) emit_def_set_f32(&l.special_stream, kEmitColourAtten + 4 * c, 0.0f);
    emit_def_compile(&l.special_stream);
    fx_copy_turned(&l.burst, fxdef_std_lane_b, turn);
    fx_copy_turned(&l.strike_a, fxdef_std_lane_c, turn);
    fx_copy_turned(&l.strike_b, fxdef_std_lane_d, turn);
    stdmode_turned_copy(&l.turned, lane);
  }
  f32 look = kItemVisualsLeastLook;
  for (f32 e : kItemVisualsTrailExtents) look = std::fmax(look, e);
  v.look_ahead = std::fmax(look, emit_def_bound(&v.lanes[0].stream));
  v.ready = 1;
}

// ---- Event targets --------------------------------------------------------------------------

namespace {
// The lane descriptors' colour template: eight words whose low 24 bits the
// lane's colour replaces.
constexpr u32 kTargetTrailAlphas[8] = {0xff000000u, 0xe0000000u, 0xc0000000u, 0xa0000000u,
                                       0x80000000u, 0x60000000u, 0x40000000u, 0x20000000u};
constexpr i32 kTargetLaneHues[kTargetLanes] = {30, 150, 210, 270, 330};
}  // namespace

void stdmode_targets_visuals_init() {
  fx_presets_init();
  TargetVisuals& v = g_target_visuals;
  for (u32 lane = 0; lane < kTargetLanes; ++lane) {
    for (u32 d = 0; d < 2; ++d) {
      const u32 rgb = game_palette_colour(kTargetLaneHues[lane], 255, d == 0 ? 1.0f : 0.6f) & 0x00ffffffu;
      for (u32 w = 0; w < 8; ++w) v.trail_colours[lane][d][w] = kTargetTrailAlphas[w] | rgb;
    }
  }
  v.model = asset_find_linked_type15(kTargetModelKey);
  v.ready = 1;
}
