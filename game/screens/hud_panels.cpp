// The panel framework: start-up, the two passes, the occupied areas, the
// message setters and the image quad's constants.
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/hud_device_panel.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_board_panels.h"
#include "game/screens/hud_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/quads.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/input/input.h"
#include "engine/ui/menu_list.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

const TextStyle hud_text_style = {
    2,       // font slot
    0x20,    // left, top, word wrap
    4,       // tab size
    0,       // flags
    0x1491,  // draw-state word
    UiLength{0.0f, 0, 0},
    TextParams{kTextParamShadow, {0, 0, 0}, 1.0f, 0xFFFFAF64u, 0.0f, 0xFF000000u, 0.0f, 0xFFFFFFFFu, 1.0f, 0.075f,
               0.125f, 0x78000000u},
};

// The zero fill is not the empty form: an empty box needs left > right, and 0 > 0 is false.
// hud_panels_collect_areas therefore rewrites the boxes before it merges into them.
UiRect g_hud_areas[kHudAreaBoxes] = {};
HudPanels g_hud_panels = {};
HudPanelCounts g_hud_panel_counts = {};
HudPanelHost g_hud_panel_host = {};

namespace {

// Zero here means a pending withdraw, not kMessageNothing (255), so hud_panels_reset calls
// hud_message_slots_init before requests are taken.
MessageSlot g_panels_slots[kMessageLayers][kMessageSlots] = {};

void panels_rec(const char* name) { plat::calllog_record(name); }

// The pending body of a setter: the kind, the request, the body.
MessageBody* panels_pending(u32 layer, u32 slot) {
  MessageSlot* m = message_slot(layer, slot);
  return m != nullptr ? &m->pending : nullptr;
}

// Fills everything but the text value, which the caller writes next. Each slot holds one pending
// body, so a second request before the box takes the first replaces it.
void panels_request(MessageBody* b, u8 kind, const MessageRequest& r) {
  b->kind = kind;
  b->button = r.button;
  b->argument1 = r.argument1;
  b->argument2 = r.argument2;
  b->extra = r.extra;
}

// Setters clear the flag along with the new request; otherwise a requester polling
// hud_message_answered would read the answer to the previous message as its own.
void panels_answered_clear(u32 layer, u32 slot) {
  if (MessageSlot* m = message_slot(layer, slot)) m->answered = 0;
}

}  // namespace

// ---- Message slots ------------------------------------------------------------------------------

MessageSlot* message_slot(u32 layer, u32 slot) {
  // Both indices are unsigned, so a negative value passed in wraps to a large one and fails the
  // same test. Layer 2 or slot 2 already gives null.
  return layer < kMessageLayers && slot < kMessageSlots ? &g_panels_slots[layer][slot] : nullptr;
}

// Layer 1, slot 0 is fixed and inside the table, so the pending body cannot be null and needs no
// test here.
void hud_message_ask(const MessageRequest& request, const char* text, u32 length) {
  MessageBody* b = panels_pending(1, 0);
  panels_request(b, kMessageQuestion, request);
  hud_text_value_literal(&b->value, text, length);
  panels_answered_clear(1, 0);
}

void hud_message_ask_id(u32 layer, const MessageRequest& request, u32 row) {
  MessageBody* b = panels_pending(layer, 0);
  // A request outside the table is dropped without a sign to the caller; hud_message_answered for
  // the same place then stays false.
  if (b == nullptr) return;
  panels_request(b, kMessageQuestion, request);
  hud_text_value_row(&b->value, row);
  panels_answered_clear(layer, 0);
}

void hud_message_notice(u32 layer, u32 slot, const MessageRequest& request, const char* text, u32 length) {
  MessageBody* b = panels_pending(layer, slot);
  if (b == nullptr) return;
  panels_request(b, kMessageNotice, request);
  hud_text_value_literal(&b->value, text, length);
  panels_answered_clear(layer, slot);
}

void hud_message_player_notice_id(const MessageRequest& request, u32 row) {
  MessageBody* b = panels_pending(0, 0);
  if (b == nullptr) return;
  panels_request(b, kMessagePlayerNotice, request);
  hud_text_value_row(&b->value, row);
  panels_answered_clear(0, 0);
}

void hud_message_status(u32 slot, const char* text, u32 length) {
  MessageBody* b = panels_pending(1, slot);
  if (b == nullptr) return;
  // Bypasses panels_request on purpose of the slot's contract: extra, like the button and
  // arguments, stays as the last request left it.
  b->kind = kMessageStatus;
  hud_text_value_literal(&b->value, text, length);
  panels_answered_clear(1, slot);
}

void hud_message_withdraw(u32 layer, u32 slot) {
  // Only the kind changes. The answered flag is left alone, so a requester can still read the
  // answer after withdrawing.
  if (MessageBody* b = panels_pending(layer, slot)) b->kind = kMessageWithdraw;
}

bool hud_message_answered(u32 layer, u32 slot) {
  const MessageSlot* m = message_slot(layer, slot);
  return m != nullptr && m->answered != 0;
}

// ---- Least panels -------------------------------------------------------------------------------

namespace {

void panels_hidden(HudPanel* p) {
  *p = HudPanel{};
  // Inverted extremes leave a union's extent unchanged: min(x, 1e30) and max(x, -1e30) both give
  // x. The zeros from the line above would instead pull the area towards a point at 0.
  for (UiRect& r : p->rects) r = UiRect{1e30f, 1e30f, -1e30f, -1e30f, 0, 0};
}

// A panel of the later menus: its visibility, and its call recorded.
void panels_least_update(HudPanel* p, const char* name) {
  panels_rec(name);
  hud_panel_visibility_step(&p->header);
}

// What the screens read of panels that keep no record of their own.
void panels_least_answers() {
  HudPanels& p = g_hud_panels;
  // The viewer's panel shows while the viewer has a set or a request (the
  // viewer reads its own keys).
  p.picture_viewer.header.wanted = g_hud_viewer.set != nullptr || g_hud_viewer_request.set != nullptr ? 1 : 0;
  // The hand-over waits for the campaign panel to leave.
  g_panel_bytes.campaign_shown = p.campaign.header.shown;
  // Copied at the end of the menu pass, after the panels have been updated. While the menu bit is
  // clear the pass returns earlier and both bytes keep their last values.
  g_panel_bytes.campaign_wanted = p.campaign.header.wanted;
}

void picture_viewer_init() {
  panels_rec("picture_viewer_init");
  hud_viewer_init();
  HudPictureWidget& w = g_hud_panels.viewer_pictures;
  w.group = HudPictureGroup{255, 0, nullptr, 0};
  w.picture = HudPictureState{kHudPictureCountdown, 0, 1.0f};
}

}  // namespace

// The picture operations are installed before the reset, so they are already in place when the
// reset sets up the panels that show pictures.
void hud_panels_init() {
  panels_rec("hud_panels_init");
  ui_overlay_init();
  // The picture widget streams through the engine's image streamer.
  g_hud_picture_ops = &kHudStreamerPictureOps;
  hud_panels_reset();
}

void hud_panels_reset() {
  // 1 | 2 = 3, so both layers run until a bit is cleared.
  g_ui_layer_mask = kHudLayerPlay | kHudLayerMenu;
  hud_text_boxes_reset();
  HudPanels& p = g_hud_panels;
  hud_device_panel_reset();
  hud_message_slots_init();
  // The wipe comes before the modules' own resets, so whatever they write into these records
  // survives. A panel added to HudPanels must join this list, or it keeps its old header and
  // rectangles through a reset.
  for (HudPanel* h : {&p.campaign, &p.song_board, &p.campaign_board, &p.picture_viewer, &p.extras,
                      &p.challenge.panel, &p.credits.panel, &p.bindings, &p.display_modes, &p.tracks, &p.ships}) {
    panels_hidden(h);
  }
  hud_results_reset();
  hud_info_reset();
  hud_level_panel_reset();
  // This byte lies beside the embedded HudPanel, so the loop above does not reach it. Left set, it
  // would keep the credits out of the occupied areas.
  p.credits.static_mode = 0;
  hud_lists_reset();
  p.display_mode_selection = 0;
  picture_viewer_init();
}

void hud_panels_update() {
  panels_rec("hud_panels_update");
  ++g_hud_panel_counts.updates;
  HudPanels& p = g_hud_panels;
  if ((g_ui_layer_mask & kHudLayerPlay) != 0) {
    hud_text_box_update(0);
    hud_message_box_update(0);
    panels_rec("results_panel_update");
    hud_results_update();
  } else {
    // With the play layer off, its box is emptied at once rather than left to run out, so old text
    // does not reappear when the layer returns.
    TextBox& t = g_text_boxes[0];
    t.value.kind = 0;
    t.value.body.literal.length = 0;
    // -1 drops any waiting request, including one written earlier this frame; 0 would be a hide
    // request instead.
    t.requested.kind = -1;
    hud_message_box_reset();
    p.results.dismissed = 1;
    // 1 is the idle state. The results update does not run on this path, so the matching byte in
    // g_panel_bytes is written by hand below and has to agree with it.
    p.results.current = 1;
    hud_results_sound_stop();
    g_panel_bytes.results_state = 1;
  }
  if ((g_ui_layer_mask & kHudLayerMenu) == 0) return;
  hud_text_box_update(1);
  hud_message_box_update(1);
  hud_device_panel_update();
  hud_level_panel_update();
  hud_song_board_update();
  hud_total_board_update();
  // This step uses the wanted flag computed by panels_least_answers at the end of the previous
  // pass, so a new viewer set or request reaches the panel's visibility one update later.
  panels_least_update(&p.picture_viewer, "picture_viewer_update");
  hud_viewer_update();
  hud_extras_update();
  hud_info_update();
  hud_credits_update();
  hud_binds_update();
  hud_modes_update();
  hud_tracks_update();
  hud_ship_update();
  panels_least_answers();
}

void hud_panels_draw() {
  panels_rec("hud_panels_draw");
  if ((g_ui_layer_mask & kHudLayerPlay) != 0) {
    hud_text_box_draw(0);
    hud_message_box_draw(0);
    panels_rec("results_panel_draw");
    hud_results_draw();
  }
  if ((g_ui_layer_mask & kHudLayerMenu) == 0) return;
  // Runs before the first menu draw so that the whole menu layer sees one set of areas for this
  // frame. With the menu bit clear the boxes keep their previous contents.
  hud_panels_collect_areas();
  hud_text_box_draw(1);
  hud_message_box_draw(1);
  hud_device_panel_draw();
  hud_level_panel_draw();
  hud_song_board_draw();
  hud_total_board_draw();
  panels_rec("picture_viewer_draw");
  hud_viewer_draw();
  hud_extras_draw();
  hud_info_draw();
  hud_credits_draw();
  hud_binds_draw();
  hud_modes_draw();
  hud_tracks_draw();
  hud_ship_draw();
}

// ---- Occupied areas -----------------------------------------------------------------------------

namespace {

// The anchored union: both in canvas units, the box keeps the extremes and
// takes the merged rectangle's codes.
void areas_merge(u32 box, const UiRect& r) {
  UiRect& b = g_hud_areas[box];
  f32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Re-expresses the box's corners in the codes of r. Offsets taken from different anchors cannot
  // be compared, so the min and max below need this first.
  ui_rect_resolve(r.code0, &x0, &y0, &x1, &y1, b.x0, b.y0, b.code0, b.x1, b.y1, b.code1, r.code1);
  // An empty box has no extent to keep.
  if (b.x0 > b.x1) {
    // Restores the extremes, since resolving them may have shifted them. The first rectangle then
    // goes in as it is: min(1e30, r.x0) is r.x0 and max(-1e30, r.x1) is r.x1.
    x0 = y0 = 1e30f;
    x1 = y1 = -1e30f;
  }
  // With equal codes, a box from 10 to 50 merged with a rectangle from 30 to 90 spans 10 to 90.
  b = UiRect{std::min(x0, r.x0), std::min(y0, r.y0), std::max(x1, r.x1), std::max(y1, r.y1), r.code0, r.code1};
}

// Callers test shown first, so a 0 here means a panel still on screen but no longer wanted, which
// belongs to the leaving box.
u32 areas_by_wanted(const HudPanelHeader& h) { return h.wanted != 0 ? 1u : 0u; }

void areas_band(u32 box, f32 margin) {
  UiRect band{};
  hud_rect_centre_band(&band, margin, 130.0f, 680.0f);
  areas_merge(box, band);
}

// count must not exceed the three rectangles a HudPanel holds.
void areas_rects(const HudPanel& p, u32 count, u32 box) {
  for (u32 i = 0; i < count; ++i) areas_merge(box, p.rects[i]);
}

}  // namespace

void hud_panels_collect_areas() {
  ++g_hud_panel_counts.areas_collected;
  for (UiRect& b : g_hud_areas) b = UiRect{1e30f, 1e30f, -1e30f, -1e30f, 0, 0};
  const HudPanels& p = g_hud_panels;
  const DeviceDiagramPanel& d = g_device_panel;
  // A diagram that is still shown but has no target is on its way out and goes to box 0.
  if (d.shown[0] != kDiagramNone) areas_merge(d.target[0] != kDiagramNone ? 1 : 0, d.rect);
  if (p.campaign.header.shown != 0) areas_rects(p.campaign, 3, areas_by_wanted(p.campaign.header));
  // Tested by wanted rather than shown: the extras claim their band as soon as they are asked for
  // and give it up as soon as they are closed, without passing through box 0. The challenge panel
  // and the ships follow the same rule.
  if (p.extras.header.wanted != 0) areas_band(1, 40.0f);
  if (p.challenge.panel.header.wanted != 0) areas_rects(p.challenge.panel, 1, 1);
  if (p.song_board.header.shown != 0) areas_rects(p.song_board, 3, areas_by_wanted(p.song_board.header));
  if (p.campaign_board.header.shown != 0) areas_band(areas_by_wanted(p.campaign_board.header), 20.0f);
  if (p.credits.panel.header.shown != 0 && p.credits.static_mode == 0) {
    areas_band(areas_by_wanted(p.credits.panel.header), 20.0f);
  }
  if (p.display_modes.header.shown != 0) areas_rects(p.display_modes, 1, areas_by_wanted(p.display_modes.header));
  if (p.bindings.header.shown != 0) areas_rects(p.bindings, 1, areas_by_wanted(p.bindings.header));
  // The track list goes to box 2, on top of everything, while wanted, so the shared helper that
  // picks 0 or 1 does not fit.
  if (p.tracks.header.shown != 0) areas_rects(p.tracks, 1, p.tracks.header.wanted != 0 ? 2 : 0);
  const TextBox& t = g_text_boxes[1];
  // Text alone is not enough; the rectangle counts only once it has been marked valid.
  if (t.value.kind != 0 && t.rect_valid != 0) areas_merge(1, t.rect);
  if (g_message_boxes[1].shown_slot >= 0) areas_merge(2, g_message_rect);
  if (p.ships.header.wanted != 0) areas_rects(p.ships, 2, 1);
}

// ---- Image quads --------------------------------------------------------------------------------

HudImageConstants hud_image_constants(const HudImageRecord& rec, f32 k, f32 v) {
  HudImageConstants c{};
  c.ps2 = Vec4{rec.colour[0], rec.colour[1], rec.colour[2], rec.colour[3]};
  // Positions are fractions of the screen, and k * w turns the width into units of height so that
  // the radius is equal both ways. It is capped at half the shorter side: with k = 2, w = 0.5 and
  // h = 0.2, a radius of 0.3 becomes 0.1.
  const f32 left = rec.quad[0], top = rec.quad[1], w = rec.quad[2], h = rec.quad[3];
  // The radius divides below: a square corner (radius 0) is kept as a
  // tiny one, which draws the same.
  const f32 r = std::max(std::min(rec.corner_radius, 0.5f * std::min(k * w, h)), 1.0f / 1024.0f);
  // A scale in x and y and an offset in z and w, giving coordinates centred on the quad and
  // measured in radii. With k = 2, left = 0.25, w = 0.5 and r = 0.125, x scales by 16 and shifts
  // by -8, so the right edge at 0.75 lands on 4.
  c.vs32 = Vec4{k / r, 1.0f / r, -k * (left + w * 0.5f) / r, -(top + h * 0.5f) / r};
  // v * r is the radius in target pixels. The floor of 1 keeps a tiny radius from dimming the
  // colours multiplied by e below: at height 720 with edge scale 1, r = 1/1024 would give about
  // 0.7.
  const f32 e = std::max(1.0f, v * rec.edge_scale * r);
  // Half extents in radii, less the one radius taken by the corner: k * w = 1 with r = 0.125 gives
  // 3. The cap on r keeps them from going negative, except on a quad thinner than 2/1024, where
  // the lower bound on r wins.
  const f32 hx = k * w / (2.0f * r) - 1.0f, hy = h / (2.0f * r) - 1.0f;
  c.ps15 = Vec4{hx, hy, hx, hy};
  // Difference and base carry the same factor, so base + t * difference equals e times the blend
  // from colour_a to colour_b.
  c.ps16 = Vec4{(rec.colour_b[0] - rec.colour_a[0]) * e, (rec.colour_b[1] - rec.colour_a[1]) * e,
                (rec.colour_b[2] - rec.colour_a[2]) * e, (rec.colour_b[3] - rec.colour_a[3]) * e};
  c.ps17 = Vec4{rec.colour_a[0] * e, rec.colour_a[1] * e, rec.colour_a[2] * e, rec.colour_a[3] * e};
  return c;
}

HudImageRecord* hud_image_record_new() {
  auto* r = static_cast<HudImageRecord*>(gfx_command_take(sizeof(HudImageRecord), 16));
  // The caller has to handle null. A record that is returned still has a zero quad, which the
  // caller must fill before it is drawn.
  if (r == nullptr) return nullptr;
  *r = HudImageRecord{};
  for (f32& c : r->colour) c = 1.0f;
  return r;
}

namespace {
constexpr u32 kHudNoiseSlot = 210;  // the level's noise texture
}  // namespace

UiQuadRecord hud_picture_quad(const HudPictureCall& call) {
  return UiQuadRecord{call.x, call.y, call.w, call.h, call.colour, call.uv[0], call.uv[1], call.uv[2], call.uv[3]};
}

void hud_image_draw_callback(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                             u32 b, void* user) {
  // Counted before the early return, so the gap between this and picture_quads is the number of
  // calls that drew nothing.
  ++g_hud_panel_counts.image_callbacks;
  const auto* call = static_cast<const HudPictureCall*>(user);
  IDirect3DDevice9* d = gfx_dev();
  if (call == nullptr || d == nullptr) return;
  // A picture's constants; a plain quad (no image record) keeps the pass's.
  if (call->image != nullptr) {
    const RenderTarget& t = g_back_buffer_target;
    // A target without height gives aspect 1 instead of a division by zero.
    const f32 k = t.height != 0 ? static_cast<f32>(t.width) / static_cast<f32>(t.height) : 1.0f;
    const HudImageConstants c = hud_image_constants(*call->image, k, static_cast<f32>(t.height));
    d->SetPixelShaderConstantF(2, &c.ps2.x, 1);
    d->SetVertexShaderConstantF(32, &c.vs32.x, 1);
    d->SetPixelShaderConstantF(15, &c.ps15.x, 1);
    d->SetPixelShaderConstantF(16, &c.ps16.x, 1);
    d->SetPixelShaderConstantF(17, &c.ps17.x, 1);
  }
  // The picture shader declares the noise map on stage 1, which its pair
  // does not bind: the level's noise texture, white before the level has
  // made it (a draw never samples an empty stage).
  const TextureEntry* noise = tex_slot_entry(kHudNoiseSlot);
  // The slot's entry can exist before its texture does, so both are tested.
  gfx_bind_texture_stage(noise != nullptr && gfx_entry_texture(*noise) != nullptr ? noise : &g_builtin_white_entry, 1);
  // The quad itself: six screen vertices with the call's colour and
  // texture coordinates.
  UiQuadRecord quad = hud_picture_quad(*call);
  rend_ui_quad_draw(permutation, declaration, a, b, &quad);
  ++g_hud_panel_counts.picture_quads;
}

void hud_cue_from_table(u32 row, const CueParams& params) {
  // The row is noted before the cue is played, so last_cue names the latest row asked for even if
  // nothing sounds.
  g_hud_panel_counts.last_cue = row;
  screen_play_ui_cue(row, params);
}

u32 hud_cue_from_table(u32 row, const PlayParams& play) {
  g_hud_panel_counts.last_cue = row;
  // The row indexes the bindings directly below, so a table not yet loaded or a row past its end
  // must stop here; 0 is the refused handle.
  if (g_cues.bindings == nullptr || row >= kCueBindingRows) return 0;
  return cue_play(CueParams{0, 255, 0.0f, 0}, g_cues.bindings[row].cue, &play);
}

// The angle is in radians. At 0 the result is the identity; a quarter turn gives first row (0, 0,
// 1) and third row (-1, 0, 0). The fourth column stays 0.
Mat34 hud_rotation_y(f32 angle) {
  const f32 c = std::cos(angle), s = std::sin(angle);
  return Mat34{{{c, 0.0f, s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-s, 0.0f, c, 0.0f}}};
}

void hud_panels_print_summary() {
  const HudPanelCounts& c = g_hud_panel_counts;
  std::fprintf(stderr,
               "zorvane: panels: layer mask %u, text boxes shown %u, messages shown %u (answered %u), areas collected "
               "%u, picture groups %u, message draws %u, picture quads %u\n",
               static_cast<u32>(g_ui_layer_mask), c.text_boxes_shown, c.messages_shown, c.answered,
               c.areas_collected, g_hud_picture_counts.groups_started, c.message_draws, c.picture_quads);
  hud_viewer_print_summary();
  loading_overlay_print_summary();
  hud_lists_print_summary();
  hud_level_panels_print_summary();
  hud_boards_print_summary();
}

void hud_panels_release_pictures() {
  hud_picture_group_release(&g_level_panel.group);
  // Cleared with the release so that the panel does not go on naming a picture of a group it no
  // longer holds.
  g_level_panel.group_picture = 0;
  hud_picture_group_release(&g_song_board.pictures.group);
  g_song_board.group_picture = 0;
  hud_picture_group_release(&g_extras_panel.pictures.group);
  hud_results_release_pictures();
}
