// Song play's shows queued for the renderer (see play_show.h).
#include "game/play/play_show.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_preset.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/radial.h"
#include "engine/render/render.h"
#include "engine/render/screen_effects.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"
#include "game/common/texture_slots.h"
#include "game/play/chart_shared.h"
#include "game/play/colour_sections.h"
#include "game/play/game_module.h"
#include "game/play/mesh_packet.h"
#include "game/play/play_visuals.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_world.h"
#include "game/ship/rewards.h"

// Tallies raised by the functions below and printed by play_show_line. Nothing here resets them,
// so they grow from frame to frame.
PlayShowCounts g_play_show = {};

// The lane beam's particle effect: a soft cone of sparks along the beam.
EmitterDef fxdef_lane_beam{};

// The arena bytes of the beam packets queued by play_show_beam, kept so that
// play_show_packet_drawn can recognise them.
PacketDrawRanges<kBeamPacketRanges> g_beam_packet_ranges = {};

namespace {

using F = FxField;

constexpr FxPresetRow kBeamPresetRows[] = {
    {"fxdef_lane_beam", &fxdef_lane_beam, 0x20984, 243, 0, 0, 40,
     {0.8f, 1.2f, 1, 0, 0}, {1.5f, 2.5f, 1, 0.5f, 1, 0, 0}, {2, 4, 1, 0, 0}, true,
     FxColourFill::range, {0.4f, 0.6f, 1, 0.6f, 0.7f, 0.9f, 1, 1},
     {{F::cone, {0.2f, 1}}}},
};
// Sized from the row table, so a new row gets its registration node without a second edit.
EffectRegistration g_beam_preset_nodes[std::size(kBeamPresetRows)];
// The call runs as this constant's initialiser, which registers the rows during static
// initialisation, with no explicit call from song play.
const bool g_beam_presets_registered = fx_register_rows<kBeamPresetRows>(g_beam_preset_nodes);

constexpr u8 kAlignCentre = 2;
// Centred both ways: the same alignment value sits in the low bits for the horizontal and is
// shifted up for the vertical.
constexpr u8 kTextCentred = static_cast<u8>(kAlignCentre | kAlignCentre << kTextAlignVShift);
constexpr f32 kCanvasWidth = 1280.0f;
constexpr f32 kCanvasHeight = 720.0f;
constexpr UiRect kCanvas = {0.0f, 0.0f, kCanvasWidth, kCanvasHeight, 0, 0};
// A popup's box: wide enough for "Le 65535×255" at the largest size.
constexpr f32 kPopupHalfWidth = 240.0f;
// The screen quads' state words: the UI family's textured screen quads
// over the soft glow texture, each with its vertex format (permutation 34
// on format 4: position and texture coordinates, 16 bytes; permutation 30
// on format 5: with a colour, 20 bytes).
constexpr u32 kQuadStateA = 0x914;
// The texture slot is OR-ed into the order word, so the two must not share bits.
constexpr u32 kBeamLayerStateB = ui_order_word(34, 4) | kGlowTextureSlot;
constexpr u32 kFlashStateB = ui_order_word(30, 5) | kGlowTextureSlot;
// The rings' beams: the glow sprites' world quads over the same texture.
constexpr u32 kRingStateA = 0x24114;
constexpr u32 kRingStateB = 0x41C8000 + kGlowTextureSlot;
constexpr u8 kRotatedUvOrder = 128;
constexpr u16 kScreenNodeFlags = kUiCallKind;
constexpr u8 kBeamQuadOrder = 0;

}  // namespace

// Projects a field point to normalised device coordinates. The point's w is taken as 1 whatever
// `p` holds, then x, y and z are divided by the clip w: a clip result of (2, 1, 3, 4) becomes
// (0.5, 0.25, 0.75).
bool play_show_field_point(Vec4 p, Vec4* ndc) {
  const Mat44& m = g_default_camera.view_projection;
  f32 clip[4];
  for (u32 k = 0; k < 4; ++k) clip[k] = m.r[k].x * p.x + m.r[k].y * p.y + m.r[k].z * p.z + m.r[k].w;
  // Rejects points level with or behind the camera, which would divide by zero or come out
  // mirrored. Written as a negated test so that a NaN w is rejected too.
  if (!(clip[3] > 0.0f)) return false;
  *ndc = Vec4{clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3], 1.0f};
  // The output is already written when this test fails, so a caller may use it only after a true
  // result.
  return std::isfinite(ndc->x) && std::isfinite(ndc->y);
}

namespace {

// Takes a string through token expansion, markup compilation, layout and emission, each stage
// reading what the one before returned. It gives the number of items emitted, or 0 when the text
// is empty, no layers are current or a stage yields nothing. A negative `forced_column` leaves the
// string column as it is.
u32 lay_out_and_emit(const char* text, u32 length, const UiRect& rect, const TextStyle& style, i32 forced_column) {
  if (text == nullptr || length == 0) return 0;
  DrawListLayer* list = g_renderer.current_layers != nullptr ? rend_layer(kShowTextLayer) : nullptr;
  if (list == nullptr) return 0;
  UpwardScope scope;
  if (forced_column >= 0) text_string_column_set(static_cast<u8>(forced_column));
  u32 expanded_length = 0;
  const char* expanded =
      text_expand_tokens(&g_text_context, &expanded_length, text, length, nullptr, 0, kTextExpandDepth);
  // The forced column applies to the expansion alone. It is put back before the null test below,
  // since returning first would leave it set for later text.
  if (forced_column >= 0) text_string_column_restore();
  if (expanded == nullptr) return 0;
  u32 bytes = 0;
  const u8* records = text_markup_compile(expanded, expanded_length, &bytes);
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, rect.x1 - rect.x0, style, &count,
                                      &height);
  if (lines == nullptr || count == 0) return 0;
  return text_emit(list, kShowTextOrder, lines, count, height, records, bytes, expanded, expanded_length, rect,
                   kCanvas, style, nullptr);
}

// The beam layer's item callback: the beam's shader constants for the
// quad the callback-quad draw writes next (its unit rectangle, which the
// item's matrix carries onto the beam).
void beam_layer_item(const ShaderPermutation*, const Mat34*, u32, u32, void* user) {
  // `user` is the copy play_show_beam placed in command memory, because the caller's `BeamDraw`
  // may be gone when this callback runs.
  const auto* item = static_cast<const BeamItem*>(user);
  if (item == nullptr) return;
  play_beam_item_draw(item);
  ++g_play_show.beam_layers_drawn;
}

}  // namespace

// The end points are copied into command memory because the draw function runs later. False means
// that there was no layer, no command memory or no room for the draw, and callers count that as a
// refusal.
bool game_queue_beam(u32 colour, Vec4 start, Vec4 end, f32 half_width, DrawListLayer* layer, u32 a, u32 b) {
  if (layer == nullptr) return false;
  auto* r = static_cast<BeamRecord*>(gfx_command_take(sizeof(BeamRecord), 4));
  if (r == nullptr) return false;
  *r = BeamRecord{{start.x, start.y, start.z}, {end.x, end.y, end.z}, half_width, colour};
  const f32 dx = end.x - start.x, dy = end.y - start.y, dz = end.z - start.z;
  // A sphere around the whole beam: centred on its midpoint, with a radius of half the length plus
  // the half width. From (0, 0, 0) to (6, 0, 8) with a half width of 1, the length is 10, the
  // centre (3, 0, 4) and the radius 6.
  const Vec4 sphere{0.5f * (start.x + end.x), 0.5f * (start.y + end.y), 0.5f * (start.z + end.z),
                    0.5f * std::sqrt(dx * dx + dy * dy + dz * dz) + half_width};
  return rend_push_draw_cmd(layer, sphere, 127, a, b, rend_beam_draw, r, kUnboundedBox) != nullptr;
}

// The rectangle is stored as given, and play_show_beam gives it in normalised device coordinates,
// not canvas pixels. The turn arrives as a ready cosine and sine.
bool game_queue_rotated_uv_rect(u32 colour, DrawListLayer* layer, f32 x, f32 y, f32 w, f32 h, f32 cosine, f32 sine) {
  if (layer == nullptr) return false;
  auto* r = static_cast<RotatedUvRecord*>(gfx_command_take(sizeof(RotatedUvRecord), 4));
  if (r == nullptr) return false;
  *r = RotatedUvRecord{x, y, w, h, colour, cosine, sine};
  return ui_draw_call_push(layer, kRotatedUvOrder, kScreenNodeFlags, kQuadStateA, kFlashStateB,
                           rend_ui_rotated_uv_quad_draw, r) != nullptr;
}

u32 play_show_text_colour(u32 argb) {
  // Swaps red and blue and leaves alpha and green in place: 0x80FF4010 becomes 0x801040FF.
  // Applying it twice gives the first value back.
  return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}

// Maps -1 to 1 onto the 1280 by 720 canvas, turning y over because the canvas counts downwards:
// (0.5, 0.5) lands at (960, 180).
void play_show_canvas_point(Vec4 ndc, f32* x, f32* y) {
  *x = (ndc.x + 1.0f) * 0.5f * kCanvasWidth;
  *y = (1.0f - ndc.y) * 0.5f * kCanvasHeight;
}

u32 play_show_text(const char* text, u32 length, Vec4 ndc, f32 size, u32 argb, i32 forced_column) {
  f32 x = 0.0f, y = 0.0f;
  play_show_canvas_point(ndc, &x, &y);
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = kTextCentred;
  style.size = UiLength{size, 0, 0};
  style.params.colour = play_show_text_colour(argb);
  // The shadow keeps its own colour but takes the text's alpha, so both fade together.
  style.params.shadow_colour = (style.params.shadow_colour & 0x00FFFFFFu) | (argb & 0xFF000000u);
  const UiRect rect{x - kPopupHalfWidth, y - size, x + kPopupHalfWidth, y + size, 0, 0};
  const u32 items = lay_out_and_emit(text, length, rect, style, forced_column);
  // Zero items counts as a refusal whatever the cause, empty text included.
  if (items == 0) ++g_play_show.texts_refused;
  return items;
}

void play_show_reward_text(const RewardTextDraw& d) {
  Vec4 ndc{};
  if (!play_show_field_point(d.anchor, &ndc)) {
    ++g_play_show.rewards_refused;
    return;
  }
  u32 length = 0;
  const char* text = text_string_get(d.text, &length);
  const f32 a = d.alpha < 0.0f ? 0.0f : (d.alpha > 1.0f ? 1.0f : d.alpha);
  // Adding a half rounds to the nearest step, so 0.5 gives 128. The clamp before it keeps the
  // result within 0 to 255, which the shift into the top byte relies on.
  const u32 alpha = static_cast<u32>(a * 255.0f + 0.5f);
  f32 x = 0.0f, y = 0.0f;
  play_show_canvas_point(ndc, &x, &y);
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = static_cast<u8>(kAlignCentre | 2u << kTextAlignVShift);
  style.params.colour = (style.params.colour & 0x00FFFFFFu) | alpha << 24;
  style.params.shadow_colour = (style.params.shadow_colour & 0x00FFFFFFu) | alpha << 24;
  // The box: left and right of the point, rising above it.
  const UiRect rect{x + d.box[0], y - d.box[2], x + d.box[1], y, 0, 0};
  // A nonzero language forces one fixed string column while tokens expand; -1 keeps the current
  // one.
  const i32 column = d.language != 0 ? static_cast<i32>(kStringLanguageColumns[1]) : -1;
  if (lay_out_and_emit(text, length, rect, style, column) > 0) {
    ++g_play_show.reward_texts;
  } else {
    ++g_play_show.rewards_refused;
  }
}

void play_show_beam(const BeamDraw& d) {
  // The layers and the packet stand on the field; the flash is a screen
  // rectangle already placed through the view camera.
  DrawListLayer* layer = g_renderer.current_layers != nullptr ? rend_layer(kShowWorldLayer) : nullptr;
  DrawListLayer* field = g_renderer.current_layers != nullptr ? rend_layer(kFieldLayer) : nullptr;
  // The layers, the flash and the particle packet are queued independently, so a refusal in one
  // does not hold back the others. Each layer is copied because its callback reads the item at
  // draw time.
  for (const BeamItem& source : d.layers) {
    auto* item = field != nullptr ? static_cast<BeamItem*>(gfx_command_take(sizeof(BeamItem), 16)) : nullptr;
    if (item == nullptr) {
      ++g_play_show.refused;
      continue;
    }
    *item = source;
    // The unit rectangle the item's matrix lays along the beam: x along its
    // length, y across its width.
    if (hud_draw_quad_callbacks_cmd(field, kBeamQuadOrder, kQuadStateA, kBeamLayerStateB, 0.0f, -0.5f, 1.0f, 1.0f, 0.0f,
                                    0.0f, 1.0f, 1.0f, GroupCallbacks{}, ItemCallbacks{item, beam_layer_item, nullptr})) {
      ++g_play_show.beam_layers;
    } else {
      ++g_play_show.refused;
    }
  }
  Vec4 at{};
  // A beam without a flash, or whose anchor does not project, is skipped without counting as
  // refused.
  if (d.flash != 0 && layer != nullptr && play_show_field_point(d.anchor, &at)) {
    // The flash's size in view units measured on the screen at the anchor.
    Vec4 edge{};
    const f32 half = 0.5f * d.flash_size;
    // Projects a second point half the flash's size along x and doubles the distance on the
    // screen: 0.10 and 0.15 give a width of 0.10.
    if (play_show_field_point(Vec4{d.anchor.x + half, d.anchor.y, d.anchor.z, 1.0f}, &edge)) {
      const f32 w = std::fabs(edge.x - at.x) * 2.0f;
      // Square on the screen: the projection's y scale over its x scale is
      // the aspect.
      const Mat44& pr = g_default_camera.projection;
      const f32 aspect = pr.r[0].x != 0.0f ? pr.r[1].y / pr.r[0].x : 1.0f;
      // Both axes run from -1 to 1 on a screen that is wider than it is high, so equal numbers
      // would look stretched. At 16:9 a width of 0.1 needs a height of about 0.178; on the canvas
      // each is then 64 units. An aspect that is not finite counts as 1.
      const f32 h = w * (std::isfinite(aspect) ? std::fabs(aspect) : 1.0f);
      // The flash turns once a second of the beam.
      const f32 turn = 6.2831853f * (d.t - std::floor(d.t));
      if (game_queue_rotated_uv_rect(d.flash_colour, layer, at.x - 0.5f * w, at.y - 0.5f * h, w, h, std::cos(turn),
                                     std::sin(turn))) {
        ++g_play_show.beam_flashes;
      } else {
        ++g_play_show.refused;
      }
    }
  }
  if (d.effect != 0 && field != nullptr) {
    // A negative end means the effect has no end, so a very large time takes its place.
    const f32 end = d.effect_end >= 0.0f ? d.effect_end : 1e30f;
    if (emit_packet_shows(&fxdef_lane_beam, d.effect_time, 0.0f, end)) {
      // The cursor is noted before the packet begins and read again after the submit, so the range
      // covers all the arena bytes taken in between.
      const u8* const from = g_command_arena.cursor;
      if (EmitPacket* p = emit_packet_begin(d.anchor, &fxdef_lane_beam, d.effect_seed, d.effect_time)) {
        p->window_start = 0.0f;
        p->window_end = end;
        emit_packet_submit(p, static_cast<i32>(kFieldLayer));
        // If the range is not kept, the packet is still queued and counted below; only its draw
        // goes unrecognised, and `refused` rises as well.
        if (!g_beam_packet_ranges.add(from, g_command_arena.cursor, g_frame.frame_counter)) ++g_play_show.refused;
        ++g_play_show.beam_packets;
      }
    }
  }
}

void play_show_packet_drawn(const EmitPacketNode* packet) {
  // Reports of other effects' packets match no range and are ignored.
  if (g_beam_packet_ranges.report(packet, g_frame.frame_counter)) ++g_play_show.beam_packets_drawn;
}

bool play_show_ring(Vec4 start, Vec4 end, u32 grey) {
  DrawListLayer* layer = g_renderer.current_layers != nullptr ? rend_layer(kFieldLayer) : nullptr;
  // The layer may be null here; game_queue_beam then returns false, and the ring counts as
  // refused.
  if (!game_queue_beam(grey, start, end, kRingShapeHalfWidth, layer, kRingStateA, kRingStateB)) {
    ++g_play_show.refused;
    return false;
  }
  ++g_play_show.ring_shapes;
  return true;
}

u32 play_show_line(char* out, u32 size) {
  const PlayShowCounts& c = g_play_show;
  const QuadDrawCounts& q = g_quad_draw_counts;
  // The drawn figures for flashes, rings and HUD quads come from the quad drawer's own counts, not
  // from `g_play_show`. The casts make the wide counters match `%llu`.
  const int n = std::snprintf(
      out, size,
      "zorvane: show: popups drawn %u (glyph items %u), reward texts %u (refused %u), texts refused %u, beam layers %u (drawn %u), "
      "flashes %u (drawn %u), beam packets %u (drawn %u), ring shapes %u (drawn %u), HUD quads drawn %u, refused %u; HUD packets "
      "%u (queued %u); special fade frames %u (duck changes %u); sign radials %u, radial passes %llu; mesh packets %llu "
      "(drawn %llu, refused %llu)",
      c.popups_drawn, c.popup_items, c.reward_texts, c.rewards_refused, c.texts_refused, c.beam_layers, c.beam_layers_drawn,
      c.beam_flashes, q.rotated_uv_rects, c.beam_packets, c.beam_packets_drawn, c.ring_shapes, q.beams, q.callback_quads, c.refused,
      g_hud_counts.packets, g_hud_counts.packets_queued, g_screen_ramp.duck_frames, g_screen_ramp.duck_changes,
      g_menu_sign_effects.radials, static_cast<unsigned long long>(g_radial_stats.passes),
      static_cast<unsigned long long>(g_mesh_packet_counts.queued),
      static_cast<unsigned long long>(g_mesh_packet_counts.drawn),
      static_cast<unsigned long long>(g_mesh_packet_counts.refused));
  // `snprintf` returns the length the full line needs, so the result can exceed `size` when the
  // text was cut short. An encoding error gives 0.
  return n > 0 ? static_cast<u32>(n) : 0u;
}
