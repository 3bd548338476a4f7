// Screen effects: the cell-mask effect's grid pass, the screen-effect slots
// and the general screen-effect draw.
#include "engine/render/screen_effects.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"
#include "engine/render/colour_layers.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "engine/render/resample.h"
#include "platform/common/calllog.h"

// Redraws the scene target, either as grid cells picked by a bit mask or as one screen-covering
// triangle. The setters leave the mask pointer, cell layout and level in g_screen_effects.
// rend_mask_effect_pass turns that mask into merged rectangles, draws set cells with the effect
// permutation and clear cells with the plain one, then releases its source.
// rend_draw_screen_effect_slot instead copies a slot, opens a new scene target and draws the
// previous one into it under a feature word built from the copy. The mask is borrowed, so its
// bytes must stay valid until the pass has run.
ScreenEffects g_screen_effects;
ScreenEffectStats g_screen_effect_stats;

namespace {

constexpr u8 kEngineFading = 1u << 2;
// 2^-16, about 0.0000153: a level of 1.00001 still counts as one, 1.0001 does not.
constexpr f32 kLevelSlack = 1.0f / 65536.0f;
constexpr f32 kFadeFloor = 1.0f / 255.0f;

constexpr u32 kWordMaskEffect = 0xC;
constexpr u32 kWordPlainCells = 0x1;
constexpr u32 kWordColourCube = 0x12;
constexpr u32 kWordTransform = 0x800;
constexpr u32 kWordLevel = 0x1000;
constexpr u32 kWordType2 = 0x4000;
constexpr u32 kWordType3 = 0x5;

constexpr u32 kClampedPoint = rend_sampler_bits(3, 5);


bool level_is_one(f32 level) { return std::fabs(level - 1.0f) <= kLevelSlack; }

// Judges the finished matrix and not the single settings, so settings that cancel each other out
// count as neutral too.
bool transform_is_identity(const ColourCorrection& c) {
  Mat34 m;
  math_colour_correction_matrix_full(c, &m);
  return math_mat34_is_identity(m);
}

// (1/w, 1/h, 0.5/w, 0.5/h) of the top entry's colour target.
Vec4 pixel_to_uv() {
  // The destination must already be on top of the target stack. A missing colour target or a zero
  // size falls back to 1, which avoids dividing by zero. A 1280 by 720 target gives (1/1280,
  // 1/720, 1/2560, 1/1440).
  const RenderTargetEntry* top = gfx_target_top();
  const RenderTarget* t = top->colour_count > 0 ? top->colour[0] : nullptr;
  const f32 w = t != nullptr && t->width > 0 ? static_cast<f32>(t->width) : 1.0f;
  const f32 h = t != nullptr && t->height > 0 ? static_cast<f32>(t->height) : 1.0f;
  return Vec4{1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h};
}

// Bits count from the low end of each byte, so index 134 is byte 16, bit 6. The index is used as
// it comes, which relies on rend_set_effect_mask having turned away masks shorter than the grid.
bool cell_bit(const u8* mask, u32 columns, u32 column, u32 row) {
  const u32 b = rend_mask_bit_index(columns, column, row);
  return ((mask[b >> 3] >> (b & 7)) & 1) != 0;
}

// The device's depth test off and cull none for a screen draw; put back
// from the current pass-state entry afterwards.
struct ScreenDrawState {
  // Only the cull mode is carried across the draw. The depth function and write flag are reread
  // from the pass-state entry, so the same entry must be current at both ends.
  u32 cull;
};
ScreenDrawState screen_draw_begin() {
  PassState* p = gfx_current_pass();
  const ScreenDrawState saved{gfx_pass_cull(*p)};
  gfx_set_depth_state(D3DCMP_ALWAYS, false);
  gfx_pass_send_cull(p, D3DCULL_NONE);
  return saved;
}
void screen_draw_end(const ScreenDrawState& saved) {
  PassState* p = gfx_current_pass();
  gfx_set_depth_state(gfx_pass_depth_func(*p), (p->flags & kPassDepthWrite) != 0);
  gfx_pass_send_cull(p, saved.cull);
}

}  // namespace

// ---- Mask bits and setters --------------------------------------------------------------------------

u32 rend_mask_bytes_needed(u32 columns, u32 rows) { return ((columns + 7) / 8) * ((rows + 3) / 4) * 4; }

// Example with 20 columns, cell (10, 5): a block row has 3 blocks, so the block is 3 * 1 + 1 = 4.
// Inside it the cell is column 2, row 1, which gives 4 + 2 = 6, and the index is 4 * 32 + 6 = 134.
u32 rend_mask_bit_index(u32 columns, u32 j, u32 i) {
  const u32 block = ((columns + 7) / 8) * (i / 4) + j / 8;
  const u32 inner = (j & 1) | (i & 1) << 1 | ((j >> 1) & 1) << 2 | ((i >> 1) & 1) << 3 | ((j >> 2) & 1) << 4;
  return (block << 5) + inner;
}

// Stores the pointer and copies nothing. A 20 by 12 grid needs 3 * 3 blocks of 4 bytes, so 36
// bytes is the least accepted for it.
void rend_set_effect_mask(const u8* mask, u16 bytes, f32 cell_size, u8 columns, u8 rows) {
  ScreenEffects& e = g_screen_effects;
  e.cell_size = cell_size;
  e.columns = columns;
  e.rows = rows;
  // The pass reads every block of the grid: a shorter mask would be read
  // past its end, so it is taken as the all-zero mask it cannot be told
  // from.
  if (mask == nullptr || bytes < rend_mask_bytes_needed(columns, rows)) {
    if (mask != nullptr) ++g_screen_effect_stats.refused_masks;
    e.mask = nullptr;
    e.mask_bytes = 0;
    e.idle = static_cast<u8>(e.idle | kEffectMaskEmpty);
    return;
  }
  e.mask = mask;
  e.mask_bytes = bytes;
  bool zero = true;
  // The scan stops at the first non-zero byte. It looks at whole bytes, so a bit set in the
  // padding beyond the grid also makes the mask count as not empty.
  for (u32 k = 0; k < bytes && zero; ++k) zero = mask[k] == 0;
  e.idle = static_cast<u8>(zero ? (e.idle | kEffectMaskEmpty) : (e.idle & ~kEffectMaskEmpty));
}

void rend_set_fade_colour(Vec4 c) {
  ScreenEffects& e = g_screen_effects;
  // All four lanes must pass the floor although only x is kept: (0.5, 0.5, 0.5, 0) gives level 0
  // and marks the level idle.
  const bool on = (g_gfx.effective_flags & kEngineFading) != 0 && c.x > kFadeFloor && c.y > kFadeFloor && c.z > kFadeFloor &&
                  c.w > kFadeFloor;
  e.level = on ? c.x : 0.0f;
  e.idle = static_cast<u8>(on ? (e.idle & ~kEffectLevelIdle) : (e.idle | kEffectLevelIdle));
}

u8 rend_get_effect_slot(u32 index, ScreenEffectSlot* out) {
  // The record is left untouched on this return, so the callers here pass a zeroed one and find
  // type 0 in it.
  if (index >= 4 || g_capture.current_mode >= 0) return 0;
  *out = g_screen_effects.slots[index];
  // Only the copy becomes type 0. The stored slot keeps its type and draws again once its values
  // move off neutral.
  if (out->type == 1 && level_is_one(out->level) && transform_is_identity(out->correction)) out->type = 0;
  return out->type;
}

f32 rend_effect_level() {
  // Reads the stored slot directly, so a captured-frame mode does not change the answer here.
  const ScreenEffectSlot& s = g_screen_effects.slots[0];
  return s.type == 1 ? s.level : 1.0f;
}

// ---- Cells ------------------------------------------------------------------------------------------

Vec4 rend_mask_grid_transform(f32 s, f32 aspect, u32 columns, u32 rows) {
  // One cell is 2 / s of clip height, and y is negative so that row 0 is at the top. For s =
  // 11.25, aspect 16:9 and 20 by 12 cells, x has scale 0.1 and offset -1, spanning exactly -1 to
  // 1; y has scale -0.178 and offset 1.067, so the rows reach slightly past both screen edges.
  const f32 ys = -2.0f / s;
  const f32 xs = -ys / aspect;
  return Vec4{xs, ys, xs * static_cast<f32>(columns) * -0.5f, ys * static_cast<f32>(rows) * -0.5f};
}

u32 rend_mask_cells_to_rects(CellRect* out, const u8* mask, u32 columns, u32 rows, u32 polarity) {
  u32 n = 0;
  for (u32 i = 0; i < rows; ++i) {
    for (u32 j = 0; j < columns; ++j) {
      // Polarity 0 keeps the set cells and polarity 1 the clear ones, so two calls on one mask
      // split the grid without overlap. The u8 ends need a grid of at most 255 by 255.
      if ((cell_bit(mask, columns, j, i) ? 1u : 0u) == polarity) continue;
      out[n++] = CellRect{static_cast<u8>(j), static_cast<u8>(i), static_cast<u8>(j + 1), static_cast<u8>(i + 1)};
    }
  }
  if (n == 0) return 0;
  // The full grid is its own mirror image, so returning before the mirror step is correct.
  if (n == columns * rows) {
    out[0] = CellRect{0, 0, static_cast<u8>(columns), static_cast<u8>(rows)};
    return 1;
  }
  // Neighbours in a row.
  u32 m = 0;
  // Compacts in place: m never passes k, so no unread entry is overwritten. Cells 2, 3 and 4 of
  // row 1 become {2, 1, 5, 2}.
  for (u32 k = 0; k < n; ++k) {
    if (m > 0 && out[m - 1].y0 == out[k].y0 && out[m - 1].x1 == out[k].x0) {
      out[m - 1].x1 = out[k].x1;
    } else {
      out[m++] = out[k];
    }
  }
  n = m;
  // Stacked rectangles of the same x range; the list stays ordered by its
  // top row, so the scan stops at the first that starts below the end.
  u8* const mark = mem_up_mark(&g_arena);
  u8* absorbed = static_cast<u8*>(mem_up_try(&g_arena, n, 1));
  // Without scratch memory the stacking is skipped; the list still covers the same cells, only
  // with more rectangles.
  if (absorbed != nullptr) {
    std::memset(absorbed, 0, n);
    for (u32 k = 0; k < n; ++k) {
      if (absorbed[k] != 0) continue;
      CellRect& r = out[k];
      // r.y1 grows during the scan, so one pass takes a whole stack: {2,0,5,1}, {2,1,5,2} and
      // {2,2,5,3} end as {2,0,5,3}.
      for (u32 l = k + 1; l < n && out[l].y0 <= r.y1; ++l) {
        if (absorbed[l] == 0 && out[l].y0 == r.y1 && out[l].x0 == r.x0 && out[l].x1 == r.x1) {
          r.y1 = out[l].y1;
          absorbed[l] = 1;
        }
      }
    }
    m = 0;
    for (u32 k = 0; k < n; ++k) {
      if (absorbed[k] == 0) out[m++] = out[k];
    }
    n = m;
  }
  mem_up_restore(&g_arena, mark);
  // Mirroring comes last because the merges above rely on x rising along a row. The ends swap
  // roles: with 20 columns, 2 to 5 becomes 15 to 18.
  if (g_renderer.mirror != 0) {
    for (u32 k = 0; k < n; ++k) {
      const u8 x0 = out[k].x0;
      out[k].x0 = static_cast<u8>(columns - out[k].x1);
      out[k].x1 = static_cast<u8>(columns - x0);
    }
  }
  return n;
}

void rend_draw_cell_rects(Vec4 t, u32 count, const CellRect* rects) {
  if (count == 0) return;
  const u32 bytes = count * 6 * static_cast<u32>(sizeof(ScreenVertex));
  const RingRange r = gfx_dynvb_reserve(bytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr) return;
  void* data = nullptr;
  // D3DLOCK_NOOVERWRITE promises Direct3D that vertices still in use are not touched, so the write
  // must stay inside the range just reserved.
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return;
  ScreenVertex* v = static_cast<ScreenVertex*>(data);
  for (u32 k = 0; k < count; ++k) {
    const CellRect& c = rects[k];
    // Corners come from whole cell numbers through one transform, so rectangles sharing an edge
    // get identical coordinates and leave no gap.
    const f32 x0 = t.x * c.x0 + t.z;
    const f32 x1 = t.x * c.x1 + t.z;
    const f32 y0 = t.y * c.y0 + t.w;
    const f32 y1 = t.y * c.y1 + t.w;
    const ScreenVertex q[6] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    std::memcpy(v + 6 * k, q, sizeof(q));
  }
  vb->Unlock();
  gfx_bind_dynamic_vb(r.offset, sizeof(ScreenVertex));
  g_gfx_vertex_count_word = 6 * count;
  gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, 2 * count);
}

// ---- The grid pass ----------------------------------------------------------------------------------

void rend_mask_effect_pass(const RenderCamera* camera, RenderTarget* source) {
  plat::calllog_record("rend_mask_effect_pass");
  ScreenEffects& e = g_screen_effects;
  if (source == nullptr) return;
  const TextureEntry scene = rend_binding_with_sampler(source, kClampedBilinear);
  const TextureEntry mask_map = e.mask_target != nullptr ? rend_binding_with_sampler(e.mask_target, kClampedPoint) : TextureEntry{};

  MaskGrid& g = e.grid;
  const bool masked = e.mask != nullptr;
  if (masked) {
    g.columns = e.columns;
    g.rows = e.rows;
    g.cell_size = e.cell_size;
  } else {
    u32 columns = 0;
    u32 rows = 0;
    rend_aspect_widths(&columns, &rows, kDefaultCellSize);
    g.columns = static_cast<u8>(columns);
    g.rows = static_cast<u8>(rows);
    g.cell_size = kDefaultCellSize;
  }
  // The grid transform divides by the aspect, so a missing camera or a non-positive aspect becomes
  // 1.
  const f32 aspect = camera != nullptr && camera->params.aspect > 0.0f ? camera->params.aspect : 1.0f;
  g.transform = rend_mask_grid_transform(g.cell_size, aspect, g.columns, g.rows);

  ScreenEffectSlot slot{};
  const u8 slot_type = rend_get_effect_slot(1, &slot);
  u8* const mark = mem_up_mark(&g_arena);
  const u32 cells = static_cast<u32>(g.columns) * g.rows;
  // Sized for the worst case of one rectangle per cell: 240 entries, or 960 bytes, for a 20 by 12
  // grid.
  CellRect* rects = cells > 0 ? static_cast<CellRect*>(mem_up_try(&g_arena, cells * sizeof(CellRect), 4)) : nullptr;
  const CellRect all{0, 0, g.columns, g.rows};
  // Without the effect-mask target (the device refused it) or the effect's
  // permutation, every cell is copied plain, so the new scene target still
  // holds the scene.
  const bool effect = e.mask_target != nullptr && rend_set_resample_permutation(kWordMaskEffect);
  bool whole = false;
  if (effect) {
    gfx_bind_texture_stage(&scene, 0);
    gfx_bind_texture_stage(&mask_map, 1);
    rend_set_ps(2, pixel_to_uv());
    // 1020 is 4 * 255, so the second lane is minus the first divided by 255: level 1 gives 0.25
    // and about -0.00098.
    rend_set_ps(3, Vec4{e.level / 4.0f, -e.level / 1020.0f, 0.0f, 0.0f});
    if (slot_type == 1) {
      Mat34 m;
      math_colour_correction_matrix_full(slot.correction, &m);
      if (!math_mat34_is_identity(m)) {
        // Direct3D counts this length in four-float registers, so the three matrix rows fill
        // registers 10 to 12.
        if (IDirect3DDevice9* d = g_gfx.device) d->SetPixelShaderConstantF(10, &m.r[0].x, 3);
      }
      if (!level_is_one(slot.level)) rend_set_ps(8, Vec4{slot.level, slot.level, slot.level, slot.level});
    }
    gfx_apply_target_state();
    u32 count = 0;
    if (!masked) {
      rend_draw_cell_rects(g.transform, 1, &all);
    } else if (rects != nullptr) {
      count = rend_mask_cells_to_rects(rects, e.mask, g.columns, g.rows, 0);
      rend_draw_cell_rects(g.transform, count, rects);
    }
    // A count of 1 is not enough, since one merged block in a corner gives it too; the rectangle
    // must span the grid. This is worked out before the polarity 1 call below reuses rects.
    whole = !masked || (count == 1 && rects[0].x0 == 0 && rects[0].y0 == 0 && rects[0].x1 == g.columns &&
                        rects[0].y1 == g.rows);
  }
  if (!whole) {
    u32 clear = 0;
    const CellRect* plain = rects;
    if (!effect) {
      clear = cells > 0 ? 1 : 0;
      plain = &all;
    } else if (rects != nullptr) {
      clear = rend_mask_cells_to_rects(rects, e.mask, g.columns, g.rows, 1);
    }
    if (clear > 0 && rend_set_resample_permutation(kWordPlainCells)) {
      gfx_bind_texture_stage(&scene, 0);
      rend_set_ps(2, pixel_to_uv());
      gfx_apply_target_state();
      rend_draw_cell_rects(g.transform, clear, plain);
    }
  }
  mem_up_restore(&g_arena, mark);
  // The source leaves stage 0 before it is released, so the stage no longer refers to a target
  // that may be handed out again.
  gfx_unbind_texture_stage(0);
  gfx_target_release(source);
  gfx_unbind_texture_stage(1);
}

// ---- Slots and the general draw ---------------------------------------------------------------------

void rend_draw_screen_effect_slot(u32 k) {
  static const char* const kNames[4] = {"rend_draw_screen_effect_slot 0", "rend_draw_screen_effect_slot 1",
                                        "rend_draw_screen_effect_slot 2", "rend_draw_screen_effect_slot 3"};
  // The mask keeps the name lookup inside the table; an index of 4 or more then yields type 0 and
  // word 0 and returns below.
  plat::calllog_record(kNames[k & 3]);
  ScreenEffectSlot record{};
  rend_get_effect_slot(k, &record);
  u32 word = 0;
  const ScreenEffectHook* hook = g_screen_effects.hook;
  // A hook word alone is enough to make slot 0 draw, even when its record is type 0.
  if (k == 0 && g_capture.current_mode < 0 && hook != nullptr && hook->feature_word != nullptr) {
    word = hook->feature_word(hook);
  }
  if (record.type == 0 && word == 0) return;
  // Without a previous scene target there is nothing to draw from; the
  // view is put back either way.
  RenderTarget* previous = rend_target_new_scene(true);
  if (previous != nullptr) {
    gfx_apply_target_state();
    rend_draw_screen_effect(previous, &record, word);
  }
  gfx_target_set_view(rend_current_view_rect(), kStandardViewMin, kStandardViewMax);
  // The draw does not release its source, so this function does, after the last use.
  if (previous != nullptr) gfx_target_release(previous);
}

u32 rend_screen_effect_word(const ScreenEffectSlot& record, u32 hook_word) {
  u32 word = 0;
  switch (record.type) {
    case 1:
      // Both tests match those in rend_get_effect_slot, so a type 1 record from there sets at
      // least one bit. A changed colour transform with level 0.5 gives 0x1800.
      if (!transform_is_identity(record.correction)) word |= kWordTransform;
      if (!level_is_one(record.level)) word |= kWordLevel;
      break;
    case 2:
      word = kWordType2;
      break;
    case 3:
      word = kWordType3;
      break;
    case 4:
      word = kWordColourCube;
      break;
    default:
      break;
  }
  return word | hook_word;
}

void rend_draw_screen_effect(RenderTarget* source, const ScreenEffectSlot* record, u32 hook_word) {
  plat::calllog_record("rend_draw_screen_effect");
  if (source == nullptr || record == nullptr) return;
  // A word the family has no permutation for draws nothing (counted), and
  // the device's states are left as they were.
  if (!rend_set_resample_permutation(rend_screen_effect_word(*record, hook_word))) return;
  const ScreenDrawState saved = screen_draw_begin();
  const TextureEntry from = rend_binding_with_sampler(source, kClampedPoint);
  gfx_bind_texture_stage(&from, 0);
  // Type 4 needs a second texture, so this branch binds and later clears stage 1 as well.
  if (record->type == 4) {
    const TextureEntry cube = rend_cube_binding();
    gfx_bind_texture_stage(&cube, 1);
    gfx_apply_target_state();
    gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
    screen_draw_end(saved);
    gfx_unbind_texture_stage(0);
    gfx_unbind_texture_stage(1);
    return;
  }
  gfx_apply_target_state();
  gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
  gfx_unbind_texture_stage(0);
  screen_draw_end(saved);
}
