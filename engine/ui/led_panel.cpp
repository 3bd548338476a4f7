/*
 * Simulates grids of coloured cells, each with a place, a velocity and byte countdowns. Panels lie
 * packed in a pool and are reached by slot-and-generation handles; their cell arrays come from a
 * separate block pool. A panel must be created and then laid out before the writers (text, images,
 * bars) and the seeded random effects have cells to change. The pool update then drops panels not
 * kept alive, springs held cells home and lets the others drift. Colour steers motion too: it
 * decides whether a cell counts as lit in the update and in the random fields.
 */
#include "engine/ui/led_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/random.h"
#include "engine/ui/led_pass.h"
#include "engine/ui/text_glyph.h"
#include "engine/text/fonts.h"
#include "engine/text/text.h"

LedPanelCounts g_led_panel_counts = {};

// Ten heights in the form led_panel_level_bar takes: one per group of four columns, in rows
// counted up from the bottom. led_bar_pick's highest answer, 9, matches the last entry.
const u8 kLedBarHeights[10] = {2, 2, 3, 3, 4, 4, 5, 6, 7, 8};

namespace {

// The largest words round up to 2^32 when converted to f32, so a fraction can be exactly 1 and the
// range is closed at both ends.
constexpr f32 kLedFraction = 1.0f / 4294967296.0f;  // 2^-32
// A motion ramp narrower than this is switched off rather than divided by.
constexpr f32 kLedRampMin = 1.0f / 1024.0f;
// Serves twice in the update: as the least pull worth applying and as the least distance to the
// attractor.
constexpr f32 kLedAttractMin = 1.0f / 1024.0f;
constexpr f32 kLedDragMin = 1.0f / 1048576.0f;  // 2^-20: below it the drift takes its limit form
constexpr f32 kLedBigBounds = 1e30f;

Mat34 led_identity() {
  Mat34 m{};
  m.r[0] = Vec4{1, 0, 0, 0};
  m.r[1] = Vec4{0, 1, 0, 0};
  m.r[2] = Vec4{0, 0, 1, 0};
  return m;
}

// ---- The seeded stream ----

struct LedStream {
  // Each draw advances this state, so the order of the draws is part of an effect's result: adding
  // or moving one changes what a given seed produces.
  RandState state;
  u32 word() { return rand_next_u32(&state); }
  f32 fraction() { return static_cast<f32>(word()) * kLedFraction; }
  f32 between(f32 a, f32 b) { return a + (b - a) * fraction(); }
};
LedStream led_stream(u32 seed) {
  LedStream s{};
  rand_state_from_seed(&s.state, seed);
  return s;
}

f32 led_comp(const Vec4& v, u32 a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

u32 led_cells_count(const LedPanel& p) { return u32{p.grid->columns} * p.grid->rows; }

const u8* led_default_resolve(u32 ref, u64* bytes) {
  *bytes = 0;
  // A reference that cannot be resolved gives null with a byte count of 0.
  if (ref == 0 || !dtype_in_level_data(ref, 1)) return nullptr;
  // The bytes left in the import that holds the reference.
  u64 n = 1;
  // Finds the largest length that still fits by halving steps, which relies on a shorter range
  // fitting wherever a longer one does. With 11 bytes left, n goes from 1 to 9 (step 8), refuses
  // 13, takes 11 and refuses 12. The steps add up to at most 2^21 bytes, so a longer remainder is
  // reported as that.
  for (u64 step = 1u << 20; step != 0; step >>= 1) {
    if (dtype_in_level_data(ref, n + step)) n += step;
  }
  *bytes = n;
  return dtype_at(ref);
}
// Not null at any time: led_glyph_resolver_set turns a null argument back into the default, so
// callers use it unchecked.
LedRefResolve g_led_resolve = led_default_resolve;

// Null for an unknown selector; led_panel_field_pattern relies on that to reject bad selectors
// before it touches a cell.
u8* led_cell_byte(LedCell& cell, i32 n) {
  switch (n) {
    case kLedByteHold: return &cell.hold;
    case kLedByteBright: return &cell.bright;
    case kLedByteTwinkle: return &cell.twinkle;
    case kLedByteLife: return &cell.life;
    default: return nullptr;
  }
}

u8 led_clamp_byte(f32 v) {
  // Written as a negated comparison so that a NaN also becomes 0 and does not reach the integer
  // conversion.
  if (!(v > 0.0f)) return 0;
  // Computed values stop at 254, so a field cannot produce 255. Below that the fraction is
  // dropped: 3.9 gives 3.
  if (v >= 254.0f) return 254;
  return static_cast<u8>(v);
}

// The blit of one 1-bit rectangle: source (sx, sy) of the image to cells
// (dx, dy), w x h, clipped to the grid; set bits write `on`, clear bits
// `off`. The cells written.
u32 led_blit(LedPanel& p, const LedImageView& image, i32 sx, i32 sy, i32 dx, i32 dy, i32 w, i32 h, u32 on, u32 off) {
  const i32 columns = p.grid->columns, rows = p.grid->rows;
  const u32 stride = led_image_row_bytes(image.width, image.bits_per_pixel);
  const u32 bpp = image.bits_per_pixel;
  u32 written = 0;
  for (i32 y = 0; y < h; ++y) {
    const i32 cy = dy + y, iy = sy + y;
    // Both the cell and the pixel are tested, so rectangles may hang over any edge of the grid or
    // the image and the overhanging part is simply left out.
    if (cy < 0 || cy >= rows || iy < 0 || iy >= image.height) continue;
    for (i32 x = 0; x < w; ++x) {
      const i32 cx = dx + x, ix = sx + x;
      if (cx < 0 || cx >= columns || ix < 0 || ix >= image.width) continue;
      // The pixel's first bit, counted from bit 7 of its byte.
      const u64 bit = u64{static_cast<u32>(ix)} * bpp;
      const u8 byte = image.bits[u64{stride} * static_cast<u32>(iy) + bit / 8];
      // Pixels are packed from the high bit down, and only the first bit of each decides. At 1 bit
      // per pixel, ix = 10 reads byte 1 with mask 0x20; at 4 bits, ix = 3 starts at bit 12, which
      // is byte 1 with mask 0x08.
      const bool set = (byte & (0x80u >> (bit % 8))) != 0;
      p.cells[cy * columns + cx].colour = set ? on : off;
      ++written;
    }
  }
  return written;
}

// Scales each byte of a 0xAARRGGBB colour by its own factor, clamped to 0..1 first. Rounding is to
// nearest, ties to even in the default mode: 255 x 0.5 = 127.5 gives 128.
u32 led_mul_colour(u32 c, Vec4 k) {
  const f32 f[4] = {k.z, k.y, k.x, k.w};  // b, g, r, a
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    const f32 v = std::nearbyint(static_cast<f32>((c >> (8 * i)) & 0xFFu) * std::clamp(f[i], 0.0f, 1.0f));
    out |= static_cast<u32>(std::clamp(v, 0.0f, 255.0f)) << (8 * i);
  }
  return out;
}

u32 led_pack_colour(Vec4 k) {
  const f32 f[4] = {k.z, k.y, k.x, k.w};
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    const f32 v = std::nearbyint(std::clamp(f[i], 0.0f, 1.0f) * 255.0f);
    out |= static_cast<u32>(v) << (8 * i);
  }
  return out;
}

// The colours of set and clear bits: with flags bit 1 the colour itself
// and 0, else the palette's two colours times the colour; the alpha byte
// replaced.
void led_bit_colours(const LedImageView& image, Vec4 colour, u8 alpha, u32* on, u32* off) {
  // Palette entry 0 belongs to clear bits and entry 1 to set bits. An entry the palette does not
  // have counts as 0, so with a single colour the set bits come out black with the given alpha.
  if ((image.flags & 2u) != 0) {
    *on = led_pack_colour(colour);
    *off = 0;
  } else {
    *off = led_mul_colour(image.palette_count > 0 ? image.palette[0] : 0, colour);
    *on = led_mul_colour(image.palette_count > 1 ? image.palette[1] : 0, colour);
  }
  *on = (*on & 0xFFFFFFu) | u32{alpha} << 24;
  *off = (*off & 0xFFFFFFu) | u32{alpha} << 24;
}

// Field terms of one cell position, shared by the kick and value fields.
struct LedTerms {
  f32 one_minus_sq, sq, s, r;  // (1 - u^2), u^2, (1 - u)/2, (1 + u)/2 (or the v forms)
};
// For t from -1 to 1 the first pair weighs middle against edges and the second pair one end
// against the other; each pair sums to 1. t = 0.5 gives 0.75, 0.25, 0.25, 0.75.
LedTerms led_terms(f32 t) {
  return LedTerms{1.0f - t * t, t * t, (1.0f - t) * 0.5f, (1.0f + t) * 0.5f};
}

// lo/hi of one component: column term V, row term W, the cell's own
// coefficients and the lit choice, with the offset.
template <class C>
f32 led_field_value(const C& c, f32 vcol, f32 wrow, const LedTerms& u, const LedTerms& v, bool lit, f32 offset,
                    f32 q) {
  // Coefficients come in pairs, the low bound at the even index and the high bound at the odd one;
  // h picks the bound. The cell's own part uses indices 18 to 39, where 36/37 apply to unlit cells
  // and 38/39 to lit ones.
  auto side = [&](u32 h) {
    auto k = [&](u32 i) { return c(i + h); };
    return vcol + u.one_minus_sq * k(20) + u.sq * k(22) + u.s * k(24) + u.r * k(26) + wrow + v.one_minus_sq * k(28) +
           v.sq * k(30) + v.s * k(32) + v.r * k(34) + k(18) + (lit ? k(38) : k(36)) + offset;
  };
  const f32 lo = side(0), hi = side(1);
  // One q places the whole sum between its two bounds; the terms do not vary independently. vcol,
  // wrow and the offset are in both sides, so they pass through unchanged.
  return lo + q * (hi - lo);
}

// The part of a field that a whole column shares, from pairs 0 to 9. The caller draws q once per
// column, so the randomness shows as vertical streaks.
template <class C>
f32 led_column_term(const C& c, const LedTerms& u, f32 q) {
  const f32 lo = c(0) + u.one_minus_sq * c(2) + u.sq * c(4) + u.s * c(6) + u.r * c(8);
  const f32 hi = c(1) + u.one_minus_sq * c(3) + u.sq * c(5) + u.s * c(7) + u.r * c(9);
  return lo + q * (hi - lo);
}
// The row counterpart, from pairs 10 to 17. The constant pair 0/1 is used here as well as in the
// column term, so a cell receives it twice, each time with its own q.
template <class C>
f32 led_row_term(const C& c, const LedTerms& v, f32 q) {
  // Y = (1 - v) / 2 and Z = (1 + v) / 2: the terms' s and r.
  const f32 lo = c(0) + v.one_minus_sq * c(10) + v.sq * c(12) + v.s * c(14) + v.r * c(16);
  const f32 hi = c(1) + v.one_minus_sq * c(11) + v.sq * c(13) + v.s * c(15) + v.r * c(17);
  return lo + q * (hi - lo);
}

}  // namespace

// ---- Cell blocks -------------------------------------------------------------------------------------

void led_cell_blocks_init(LedCellBlockPool* pool, void* memory, u32 block_bytes, u32 count) {
  *pool = LedCellBlockPool{block_bytes, count, static_cast<u8*>(memory), nullptr, 0};
  // A free block stores the link to the next one in its own first bytes, so it must at least hold
  // a pointer. A pool that fails the test stays empty, and each take from it returns null.
  if (memory == nullptr || block_bytes < 16) {
    pool->block_count = 0;
    return;
  }
  // Blocks go in from last to first because the list is last in, first out; the first take then
  // returns the block at the start of the memory. The range fields must already be set, since
  // led_cell_block_give checks against them.
  for (u32 i = count; i-- > 0;) led_cell_block_give(pool, pool->first + u64{i} * block_bytes);
}

// The block comes back with stale contents, its first bytes being the old link;
// led_panel_layout_cells overwrites the cells it uses.
void* led_cell_block_take(LedCellBlockPool* pool) {
  if (pool == nullptr || pool->free_head == nullptr) return nullptr;
  u8* block = pool->free_head;
  u8* next = nullptr;
  // Copied bytewise, so reading the link does not depend on the block's type or alignment.
  std::memcpy(&next, block, sizeof next);
  pool->free_head = next;
  --pool->free_count;
  return block;
}

// Ignores null, pointers outside the pool and pointers that are not at a block's start. The list
// is not searched for duplicates, so a block is to be given once per take.
void led_cell_block_give(LedCellBlockPool* pool, void* block) {
  auto* b = static_cast<u8*>(block);
  if (pool == nullptr || b == nullptr || b < pool->first ||
      b >= pool->first + u64{pool->block_count} * pool->block_bytes ||
      (b - pool->first) % pool->block_bytes != 0) {
    return;
  }
  std::memcpy(b, &pool->free_head, sizeof pool->free_head);
  pool->free_head = b;
  ++pool->free_count;
}

// ---- Pools and handles -------------------------------------------------------------------------------

void led_panel_pool_init(LedPanelPool* pool, const LedPanelDesc* desc, LedPanel* panels, LedHandleEntry* handles,
                         u32 capacity) {
  // Slot numbers and the live count are stored in u8, which sets this ceiling.
  capacity = std::min<u32>(capacity, 255);
  if (panels == nullptr || handles == nullptr) capacity = 0;
  *pool = LedPanelPool{0, static_cast<u8>(capacity), panels, desc, 0, 0, handles};
  for (u32 i = 0; i < capacity; ++i) {
    // While a slot is free its index field links to the next free slot; with capacity 3 the chain
    // is 0, 1, 2, end. Once the slot is in use the same field holds the panel's place in the
    // packed array.
    handles[i] = LedHandleEntry{static_cast<u16>(i + 1 < capacity ? i + 1 : kLedNone), kLedNone};
  }
  pool->head = capacity > 0 ? 0 : kLedNone;
  pool->tail = capacity > 0 ? static_cast<u16>(capacity - 1) : kLedNone;
}

LedPanel* led_panel_lookup(LedPanelPool* pool, u32 handle) {
  if (pool == nullptr) return nullptr;
  // A handle is the slot in the high 16 bits and the generation in the low 16.
  const u32 slot = handle >> 16;
  if (slot >= pool->capacity) return nullptr;
  const LedHandleEntry& e = pool->handles[slot];
  // A free slot's index field names the next free slot: the panel found
  // must also name this slot back.
  if (e.generation != (handle & 0xFFFFu) || e.index == kLedNone || e.index >= pool->live) return nullptr;
  // The pointer holds only until the next release, which may move another panel into this place.
  // Keep handles across calls, not pointers.
  LedPanel* p = &pool->panels[e.index];
  return p->slot == slot ? p : nullptr;
}

namespace {

void led_slot_free(LedPanelPool* pool, u32 slot) {
  LedHandleEntry& e = pool->handles[slot];
  e.index = kLedNone;
  // Changing the generation makes the handles given out earlier fail the lookup. It counts down
  // and skips 0, so a handle of 0, which led_panel_create returns on refusal, does not name a
  // panel.
  e.generation = e.generation == 1 ? kLedNone : static_cast<u16>(e.generation - 1);
  // Freed slots join at the tail while creation takes from the head, so a slot rests as long as
  // possible before its generation is used up further. An empty list needs its head set too.
  if (pool->tail == kLedNone) {
    pool->head = static_cast<u16>(slot);
  } else {
    pool->handles[pool->tail].index = static_cast<u16>(slot);
  }
  pool->tail = static_cast<u16>(slot);
}

// Releases the panel at a packed index; the last panel moves into its place.
void led_release_at(LedPanelPool* pool, u32 index) {
  LedPanel& p = pool->panels[index];
  if (p.cells != nullptr) led_cell_block_give(p.blocks, p.cells);
  // Must come before the move below, because p is a reference to the array place and will name the
  // moved panel's slot afterwards.
  led_slot_free(pool, p.slot);
  const u32 last = pool->live - 1u;
  if (index != last) {
    // Copying the panel carries its cell block along, so ownership moves with it and the old place
    // must not give the block back. Releasing index 0 of 3 live panels copies panel 2 to place 0
    // and points its slot there; its handle stays valid.
    p = pool->panels[last];
    pool->handles[p.slot].index = static_cast<u16>(index);
  }
  pool->live = static_cast<u8>(last);
  ++g_led_panel_counts.released;
}

}  // namespace

u32 led_panel_create(LedPanelPool* pool, LedCellBlockPool* blocks, u32 creation, f32 scale, const LedGridSize* grid) {
  // Grids need at least two columns and two rows because the update and the sparkle divide by
  // columns - 1 and rows - 1. The size test lets led_panel_layout_cells fill a block without
  // checking again.
  if (pool == nullptr || pool->desc == nullptr || grid == nullptr || blocks == nullptr || pool->live >= pool->capacity ||
      pool->head == kLedNone || grid->columns < 2 || grid->rows < 2 ||
      u64{grid->columns} * grid->rows * sizeof(LedCell) > blocks->block_bytes) {
    ++g_led_panel_counts.refused;
    return 0;
  }
  const u32 slot = pool->head;
  LedHandleEntry& e = pool->handles[slot];
  // The next free slot has to be read before the index field is reused for the packed place.
  pool->head = e.index;
  if (pool->head == kLedNone) pool->tail = kLedNone;
  const u32 index = pool->live++;
  e.index = static_cast<u16>(index);
  LedPanel& p = pool->panels[index];
  p = LedPanel{};
  p.slot = static_cast<u8>(slot);
  // Enough for one update: that one lowers it to 0, and the next releases the panel unless the
  // count has been raised again.
  p.keep_alive = 1;
  p.creation = creation;
  p.blocks = blocks;
  p.grid = grid;
  p.cell_size = pool->desc->cell_size * scale;
  p.transform = led_identity();
  p.second = led_identity();
  // Placeholder bounds that stay huge until an update finds a living cell to measure.
  p.bounds_half = Vec4{kLedBigBounds, kLedBigBounds, kLedBigBounds, 0.0f};
  // No drift, and a drag of 1/60 per step: a free cell keeps exp(-1/60), about 0.983, of its
  // velocity each step.
  p.drift = Vec4{0.0f, 0.0f, 0.0f, 1.0f / 60.0f};
  for (f32& f : p.mode_factor) f = 1.0f;
  p.orb_matrix = led_identity();
  if (const LedReflection* r = pool->desc->reflection) {
    if (const LedOrbParams* o = r->orbs) {
      p.reflect_uv = Vec4{o->uv[0], o->uv[1], o->uv[2], o->uv[3]};
      p.orb_matrix = math_colour_hue_sat_tint(std::sin(o->hue), std::cos(o->hue), o->saturation,
                                              Vec4{o->gains[0], o->gains[1], o->gains[2], 1.0f});
    }
    if (r->balls != nullptr) p.light_count = 0;
  }
  ++g_led_panel_counts.created;
  ++g_text_led_counts.panels;
  return slot << 16 | e.generation;
}

void led_panel_release(LedPanelPool* pool, u32 handle) {
  LedPanel* p = led_panel_lookup(pool, handle);
  // The lookup yields a pointer, and its distance from the array's start is the packed index. A
  // stale handle does nothing.
  if (p != nullptr) led_release_at(pool, static_cast<u32>(p - pool->panels));
}

bool led_panel_layout_cells(LedPanel* panel) {
  if (panel == nullptr || panel->grid == nullptr) return false;
  // The block is taken on the first layout only and reused by later ones; the release gives it
  // back. Without a free block the panel stays without cells, and the writers skip it.
  if (panel->cells == nullptr) panel->cells = static_cast<LedCell*>(led_cell_block_take(panel->blocks));
  if (panel->cells == nullptr) return false;
  const u32 columns = panel->grid->columns, rows = panel->grid->rows;
  for (u32 r = 0; r < rows; ++r) {
    const f32 v = led_cell_v(r, rows);
    for (u32 c = 0; c < columns; ++c) {
      // The rest place comes from the panel's current transform, so set the transform before
      // laying out, or the cells start elsewhere and spring across.
      const Vec4 rest = math_mat34_transform_point(panel->transform, Vec4{led_cell_u(c, columns), v, 0.0f, 1.0f});
      panel->cells[r * columns + c] =
          LedCell{rest.x, rest.y, rest.z, 0, 0, 0, kLedUnlitColour, kLedForever, kLedForever, 0, kLedForever};
    }
  }
  panel->active = columns * rows;
  panel->laid_out = 1;
  return true;
}

void led_panel_fill_colour(LedPanelPool* pool, u32 handle, u32 colour) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr) return;
  for (u32 i = 0, n = led_cells_count(*p); i < n; ++i) p->cells[i].colour = colour;
}

// Recolours the cells whose bright countdown has run out and returns how many there are, including
// those that already had the unlit colour.
u32 led_panel_clear_unlit(LedPanelPool* pool, u32 handle) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr) return 0;
  u32 n = 0;
  for (u32 i = 0, end = led_cells_count(*p); i < end; ++i) {
    if (p->cells[i].bright == 0) {
      p->cells[i].colour = kLedUnlitColour;
      ++n;
    }
  }
  return n;
}

void led_panel_set_bright(LedPanelPool* pool, u32 handle) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr) return;
  for (u32 i = 0, n = led_cells_count(*p); i < n; ++i) p->cells[i].bright = kLedForever;
}

namespace {
void led_arm(LedPanelPool* pool, u32 handle, bool bright) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr) return;
  const u32 n = led_cells_count(*p);
  // The update passes over a panel whose active count is 0, so without this a panel whose cells
  // had all died would stay frozen. Places and velocities are left alone: revived cells travel
  // home from where they stopped.
  p->active = n;
  for (u32 i = 0; i < n; ++i) {
    p->cells[i].hold = kLedForever;
    p->cells[i].life = kLedForever;
    if (bright) p->cells[i].bright = kLedForever;
  }
}
}  // namespace

void led_panel_arm_cells(LedPanelPool* pool, u32 handle) { led_arm(pool, handle, false); }
void led_panel_arm_cells_lit(LedPanelPool* pool, u32 handle) { led_arm(pool, handle, true); }

u32 led_panel_active_count(u32 handle, LedPanelPool* pool) {
  const LedPanel* p = led_panel_lookup(pool, handle);
  return p != nullptr ? p->active : 0;
}

// ---- Writers -------------------------------------------------------------------------------------------

u32 led_image_row_bytes(u32 width, u32 bits) { return ((width * bits + 7u) / 8u + 3u) & ~3u; }

// Reads a 16-byte header: four single-byte fields, two palette colours at 4, width at 12 and
// height at 14. The view is filled in even when the answer is false, so callers must go by the
// result.
bool led_image_view(const u8* header, const u8* bits, u64 bits_bytes, LedImageView* out) {
  *out = LedImageView{};
  if (header == nullptr) return false;
  out->format = header[0];
  out->bits_per_pixel = header[1];
  out->flags = header[2];
  out->palette_count = header[3];
  std::memcpy(out->palette, header + 4, 8);
  std::memcpy(&out->width, header + 12, 2);
  std::memcpy(&out->height, header + 14, 2);
  out->bits = bits;
  out->bits_bytes = bits_bytes;
  // Rows are padded to 4 bytes: 33 pixels at 1 bit take 5 bytes, padded to 8, so 10 rows need 80.
  // The 64-bit product keeps large sizes from wrapping past the check.
  const u64 need = u64{led_image_row_bytes(out->width, out->bits_per_pixel)} * out->height;
  return out->format == 0 && out->bits_per_pixel != 0 && out->bits_per_pixel <= 32 && bits != nullptr &&
         need <= bits_bytes;
}

void led_glyph_resolver_set(LedRefResolve resolve) {
  g_led_resolve = resolve != nullptr ? resolve : led_default_resolve;
}

u32 led_panel_text(u32 handle, u32 slot, u32 step, LedPanelPool* pool, const char* text, u32 length, i32 x, i32 y,
                   i32 margin, u32 alignment, Vec4 colour, u8 alpha) {
  // Treats the font step's first page as a 1-bit image and copies each character rectangle onto
  // the cells. Clear bits are written too, so a character's box replaces what was beneath it. The
  // result counts writes, so overlapping boxes count a cell twice; 0 also stands for failure.
  LedPanel* p = led_panel_lookup(pool, handle);
  const FontSlot* s = text_font_slot_loaded(slot);
  if (p == nullptr || p->cells == nullptr || s == nullptr || text == nullptr || step >= s->step_count ||
      s->step_records[step] == nullptr) {
    return 0;
  }
  // The step's page: two references, header and bits.
  u32 refs[2];
  std::memcpy(refs, s->steps[step].pages[0].bytes, sizeof refs);
  u64 header_bytes = 0, bits_bytes = 0;
  const u8* header = g_led_resolve(refs[0], &header_bytes);
  const u8* bits = g_led_resolve(refs[1], &bits_bytes);
  LedImageView image;
  if (header == nullptr || header_bytes < kLedImageHeaderBytes || !led_image_view(header, bits, bits_bytes, &image)) {
    return 0;
  }
  const i32 columns = p->grid->columns, rows = p->grid->rows;
  f32 nominal = 0.0f, descent = 0.0f;
  std::memcpy(&nominal, s->step_records[step] + 4, 4);
  std::memcpy(&descent, s->step_records[step] + 8, 4);
  // Centres the text vertically, with y as a shift: 16 rows, nominal 10 and descent 2 give 8 + 4 =
  // 12.
  const i32 baseline = static_cast<i32>(
      std::nearbyint(static_cast<f32>(rows) * 0.5f + (nominal - descent) * 0.5f + static_cast<f32>(y)));
  // The anchor for left (0), right (1) and centred (other values) text. With x = 0, 64 columns and
  // a margin of 2 these are 2, 62 and 32; the margin has no effect when centred.
  const i32 pos = alignment == 0 ? x + margin : alignment == 1 ? x + columns - margin : x + columns / 2;
  u32 on, off;
  led_bit_colours(image, colour, alpha, &on, &off);
  UpwardScope scratch;
  // One rectangle per character is reserved, and at least one so that empty text does not ask for
  // zero bytes.
  const u32 capacity = std::max<u32>(length, 1);
  auto* rects = static_cast<TextLineRect*>(mem_up_try(&g_arena, sizeof(TextLineRect) * capacity, 4));
  if (rects == nullptr) return 0;
  const i32 clip[4] = {0, 0, columns, rows};
  const TextLineRect* end = text_line_rects(length, text, slot, step, alignment, pos, baseline, clip, rects, capacity);
  u32 written = 0;
  for (const TextLineRect* r = rects; r < end; ++r) {
    written += led_blit(*p, image, r->tx, r->ty, r->x, r->y, r->width, r->height, on, off);
  }
  return written;
}

u32 led_panel_image(LedPanelPool* pool, u32 handle, const LedImageView& image, i32 x, i32 y, u32 colour) {
  LedPanel* p = led_panel_lookup(pool, handle);
  // The size of the bits is not checked here; led_image_view does that when it builds the view.
  if (p == nullptr || p->cells == nullptr || image.format != 0 || image.bits == nullptr) return 0;
  const i32 columns = p->grid->columns, rows = p->grid->rows;
  const i32 w = std::min<i32>(columns, image.width), h = std::min<i32>(rows, image.height);
  const f32 k = 1.0f / 255.0f;
  const Vec4 c{static_cast<f32>((colour >> 16) & 0xFFu) * k, static_cast<f32>((colour >> 8) & 0xFFu) * k,
               static_cast<f32>(colour & 0xFFu) * k, static_cast<f32>(colour >> 24) * k};
  u32 on, off;
  led_bit_colours(image, c, static_cast<u8>(colour >> 24), &on, &off);
  // Centres the image, cropping what is larger than the grid. On 64 columns a 100-wide image is
  // read from column 18 and lands at x; a 20-wide one is read from 0 and lands at x + 22.
  return led_blit(*p, image, (image.width - w) / 2, (image.height - h) / 2, x + (columns - w) / 2,
                  y + (rows - h) / 2, w, h, on, off);
}

void led_panel_level_bar(u32 handle, LedPanelPool* pool, i32 x0, i32 y0, const u8* heights, const u32* row_colours,
                         i32 lit_count) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr || heights == nullptr || row_colours == nullptr) return;
  const i32 columns = p->grid->columns, rows = p->grid->rows;
  const i32 row_end = std::min<i32>(y0 + static_cast<i32>(kLedBarRows), rows);
  const i32 column_end = std::min<i32>(x0 + static_cast<i32>(kLedBarColumns), columns);
  for (i32 r = std::max(y0, 0); r < row_end; ++r) {
    for (i32 c = std::max(x0, 0); c < column_end; ++c) {
      const i32 k = c - x0;
      const i32 height = heights[k / 4];
      u32 colour;
      // Each group of four columns is three columns of bar and one gap. The height counts from the
      // bottom, so a height of 2 leaves just the two lowest rows coloured.
      if (k % 4 == 3 || r - y0 < static_cast<i32>(kLedBarRows) - height) {
        colour = kLedUnlitColour;
      } else if (k > lit_count) {
        colour = 0xFF323232u;
      } else {
        colour = row_colours[r - y0];
      }
      p->cells[r * columns + c].colour = colour;
    }
  }
}

void led_bar_row_colours(u32 out[kLedBarRows]) {
  // Keys (0, 0xFFFF7800), (0.5, 0xFF64FF64), (1, 0xFF00FFFF); the top row
  // takes t = 1.
  const u32 keys[3] = {0xFFFF7800u, 0xFF64FF64u, 0xFF00FFFFu};
  for (u32 row = 0; row < kLedBarRows; ++row) {
    const f32 t = static_cast<f32>(kLedBarRows - 1 - row) / static_cast<f32>(kLedBarRows - 1);
    const u32 a = t < 0.5f ? keys[0] : keys[1];
    const u32 b = t < 0.5f ? keys[1] : keys[2];
    // Rescales each half of the range to 0..1. t = 0.25 gives f = 0.5, so red lies midway between
    // 255 and 100, 177.5, which rounds to 178; t = 0.5 falls in the upper half with f = 0 and hits
    // the middle key exactly.
    const f32 f = t < 0.5f ? t * 2.0f : (t - 0.5f) * 2.0f;
    u32 c = 0;
    for (u32 i = 0; i < 4; ++i) {
      const f32 ca = static_cast<f32>((a >> (8 * i)) & 0xFFu), cb = static_cast<f32>((b >> (8 * i)) & 0xFFu);
      c |= static_cast<u32>(std::nearbyint(ca + (cb - ca) * f)) << (8 * i);
    }
    out[row] = c;
  }
}

i32 led_bar_pick(f32 a, u32 columns, i32 margin) {
  // Maps a from -1..1 onto the columns widened by the margin on both sides. With 64 columns and a
  // margin of 2, a = 0 gives 68 x 0.5 = 34, less the margin 32.
  const f32 across = static_cast<f32>(static_cast<i32>(columns) + 2 * margin) * (0.5f * a + 0.5f);
  const i32 c = static_cast<i32>(across - static_cast<f32>(margin));
  const i32 d = c + 2 - (static_cast<i32>(columns) - static_cast<i32>(kLedBarColumns)) / 2 - margin;
  // Four columns make one bar, so d of 0 to 3 is bar 0 and 4 to 7 is bar 1. Left of the first bar
  // the answer is -1, but past the last one it stays at 9.
  return d < 0 ? -1 : std::min(d / 4, 9);
}

// ---- Random effects -----------------------------------------------------------------------------------

void led_panel_kick(const LedKickField* field, LedPanelPool* pool, u32 handle, const Mat34& transform, u32 seed) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr || field == nullptr) return;
  LedStream rs = led_stream(seed);
  // Header: a point of the box, then the offset's fraction triple.
  const Vec4 d{rs.between(field->box_low.x, field->box_high.x), rs.between(field->box_low.y, field->box_high.y),
               rs.between(field->box_low.z, field->box_high.z), 0.0f};
  // Braced initialisers are evaluated left to right, which fixes the draw order as x, y, z.
  // Function arguments would not promise that.
  const f32 q[3] = {rs.fraction(), rs.fraction(), rs.fraction()};
  // Transformed as a direction, so the transform's translation adds nothing to the velocities.
  auto scaled = [&](const LedF3& c) {
    return math_mat34_transform_vector(transform, Vec4{c.x * d.x, c.y * d.y, c.z * d.z, 0.0f});
  };
  Vec4 k[40];
  for (u32 i = 0; i < 40; ++i) k[i] = scaled(field->c[i]);
  const Vec4 g0 = scaled(field->g0), g1 = scaled(field->g1);
  const f32 offset[3] = {g0.x + q[0] * (g1.x - g0.x), g0.y + q[1] * (g1.y - g0.y), g0.z + q[2] * (g1.z - g0.z)};
  const u32 columns = p->grid->columns, rows = p->grid->rows;
  UpwardScope scratch;
  auto* col = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * 3 * columns, 4));
  // The table is reserved before any cell is changed, so a full arena leaves the panel as it was.
  if (col == nullptr) return;
  for (u32 c = 0; c < columns; ++c) {
    const LedTerms u = led_terms(led_cell_u(c, columns));
    for (u32 a = 0; a < 3; ++a) {
      col[c * 3 + a] = led_column_term([&](u32 i) { return led_comp(k[i], a); }, u, rs.fraction());
    }
  }
  const u8 threshold = pool->desc->threshold;
  for (u32 r = 0; r < rows; ++r) {
    const LedTerms v = led_terms(led_cell_v(r, rows));
    f32 w[3];
    for (u32 a = 0; a < 3; ++a) w[a] = led_row_term([&](u32 i) { return led_comp(k[i], a); }, v, rs.fraction());
    for (u32 c = 0; c < columns; ++c) {
      const LedTerms u = led_terms(led_cell_u(c, columns));
      LedCell& cell = p->cells[r * columns + c];
      const bool lit = led_colour_lit(cell.colour, threshold);
      f32 add[3];
      for (u32 a = 0; a < 3; ++a) {
        // One draw per component and cell whether or not the cell is lit, so the draw count
        // depends on the grid size alone.
        add[a] = led_field_value([&](u32 i) { return led_comp(k[i], a); }, col[c * 3 + a], w[a], u, v, lit, offset[a],
                                 rs.fraction());
      }
      // Added to the present velocity, so successive kicks accumulate.
      cell.vx += add[0];
      cell.vy += add[1];
      cell.vz += add[2];
    }
  }
}

void led_panel_field_pattern(u32 seed, u32 handle, LedPanelPool* pool, i32 first, i32 second,
                             const LedValueField* field) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr || field == nullptr) return;
  LedCell probe{};
  // Both selectors are tried on a dummy cell first, which lets the loop below dereference the
  // result unchecked. -1 is allowed for the second and means none.
  if (led_cell_byte(probe, first) == nullptr || (second != -1 && led_cell_byte(probe, second) == nullptr)) return;
  LedStream rs = led_stream(seed);
  const f32 e = rs.between(field->scale_low, field->scale_high);
  const f32 g = rs.between(field->offset_low, field->offset_high);
  f32 k[40];
  for (u32 i = 0; i < 40; ++i) k[i] = field->c[i] * e;
  // The offset is added outside the scaled coefficients, so it needs the scale applied separately.
  const f32 offset = e * g;
  auto coef = [&](u32 i) { return k[i]; };
  const u32 columns = p->grid->columns, rows = p->grid->rows;
  UpwardScope scratch;
  auto* col = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * columns, 4));
  if (col == nullptr) return;
  for (u32 c = 0; c < columns; ++c) col[c] = led_column_term(coef, led_terms(led_cell_u(c, columns)), rs.fraction());
  const u8 threshold = pool->desc->threshold;
  for (u32 r = 0; r < rows; ++r) {
    const LedTerms v = led_terms(led_cell_v(r, rows));
    const f32 w = led_row_term(coef, v, rs.fraction());
    for (u32 c = 0; c < columns; ++c) {
      LedCell& cell = p->cells[r * columns + c];
      const bool lit = led_colour_lit(cell.colour, threshold);
      const f32 value =
          led_field_value(coef, col[c], w, led_terms(led_cell_u(c, columns)), v, lit, offset, rs.fraction());
      const u8 b = led_clamp_byte(value);
      *led_cell_byte(cell, first) = b;
      if (second != -1) *led_cell_byte(cell, second) = b;
    }
  }
}

void led_panel_sparkle(u32 seed, u32 handle, LedPanelPool* pool, const LedSparkleField* field, u32 count,
                       const i32* area) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr || field == nullptr) return;
  const i32 columns = p->grid->columns, rows = p->grid->rows;
  i32 x0 = 0, y0 = 0, x1 = columns, y1 = rows;
  if (area != nullptr) {
    x0 = std::clamp(area[0], 0, columns);
    y0 = std::clamp(area[1], 0, rows);
    // The lower clamp bound is x0, which keeps the width from going negative. On 64 columns an
    // area at 60 that is 10 wide becomes 60 to 64.
    x1 = std::clamp(area[0] + std::max(area[2], 0), x0, columns);
    y1 = std::clamp(area[1] + std::max(area[3], 0), y0, rows);
  }
  const u32 width = static_cast<u32>(x1 - x0), size = width * static_cast<u32>(y1 - y0);
  count = std::min(count, size);
  // Also covers an empty area, whose size of 0 would otherwise be the divisor of the remainder
  // below.
  if (count == 0) return;
  LedStream rs = led_stream(seed);
  const f32 e = rs.between(field->scale_low, field->scale_high);
  const f32 g = rs.between(field->offset_low, field->offset_high);
  const f32* k = field->c;
  const u8 threshold = pool->desc->threshold;
  const f32 inv_c = 1.0f / static_cast<f32>(columns - 1), inv_r = 1.0f / static_cast<f32>(rows - 1);
  for (u32 n = 0; n < count; ++n) {
    // Cells are drawn with replacement, so fewer than count different cells may change; on a
    // repeat the later value stands.
    const u32 index = rs.word() % size;
    const u32 column = static_cast<u32>(x0) + index % width, row = static_cast<u32>(y0) + index / width;
    LedCell& cell = p->cells[row * static_cast<u32>(columns) + column];
    const bool lit = led_colour_lit(cell.colour, threshold);
    const f32 o = static_cast<f32>(column) * inv_c, pp = static_cast<f32>(row) * inv_r;
    // Parabolas that are 1 in the middle of the grid and 0 at its edges: o = 0.25 gives 0.75.
    const f32 uu = 4.0f * o * (1.0f - o), ss = 4.0f * pp * (1.0f - pp);
    auto side = [&](u32 h) {
      return e * (uu * k[2 + h] + (1.0f - uu) * k[4 + h] + (1.0f - o) * k[6 + h] + o * k[8 + h] + ss * k[10 + h] +
                  (1.0f - ss) * k[12 + h] + (1.0f - pp) * k[14 + h] + pp * k[16 + h] + g + k[0 + h] +
                  (lit ? k[20 + h] : k[18 + h]));
    };
    const f32 lo = side(0), hi = side(1);
    cell.twinkle = led_clamp_byte(lo + rs.fraction() * (hi - lo));
  }
}

void led_panel_bulge(LedPanelPool* pool, u32 handle, Vec4 centre, Vec4 scale) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || p->cells == nullptr) return;
  for (u32 i = 0, n = led_cells_count(*p); i < n; ++i) {
    LedCell& c = p->cells[i];
    const f32 dx = (c.x - centre.x) * scale.x, dy = (c.y - centre.y) * scale.y, dz = (c.z - centre.z) * scale.z;
    // Moves cells along y only, away from the centre for a positive scale, fading with the scaled
    // distance in x and z. dy = 2 with dx = 1 and dz = 0 moves the cell by 1. The velocity is
    // untouched, so held cells spring back.
    c.y += dy / (1.0f + dx * dx + dz * dz);
  }
}

void led_panel_set_drift(const LedLeavePattern* pattern, u32 handle, LedPanelPool* pool, f32 drag) {
  LedPanel* p = led_panel_lookup(pool, handle);
  if (p == nullptr || pattern == nullptr) return;
  p->drift = Vec4{pattern->drift.x, pattern->drift.y, pattern->drift.z, drag};
}

void led_panel_leave(LedPanelPool* pool, const LedLeavePattern* pattern, u32 handle, const Mat34& kick_transform,
                     u32 seed) {
  if (pattern == nullptr || led_panel_lookup(pool, handle) == nullptr) return;
  LedStream rs = led_stream(seed);
  led_panel_set_drift(pattern, handle, pool, pattern->drag);
  const u32 kick_seed = rs.word();
  if (pattern->kick != nullptr) led_panel_kick(pattern->kick, pool, handle, kick_transform, kick_seed);
  for (const LedLeaveEntry& e : pattern->entries) {
    // Drawn even for an unused entry, like the kick's seed above, so leaving one out does not
    // alter the seeds of those after it.
    const u32 s = rs.word();
    if (e.first != -1) led_panel_field_pattern(s, handle, pool, e.first, e.second, e.field);
  }
}

// ---- The frame's step ----------------------------------------------------------------------------------

namespace {

struct LedSetConsts {
  f32 e_set, k;
  f32 slope[2], offset[2], target[2];
  f32 g1m1, g2m1;
};

struct LedRowConsts {
  f32 base, curvature;
};

}  // namespace

void led_panel_pool_update(LedPanelPool* pool) {
  if (pool == nullptr || pool->desc == nullptr) return;
  const LedPanelDesc& desc = *pool->desc;
  // Zeroed sets are the case of a description without motion: l works out as 1 with omega and e
  // both 0, so held cells land on their rest place at once with no velocity.
  LedSetConsts sets[2]{};
  u8 row_mode = 0;
  if (desc.motion != nullptr) {
    row_mode = desc.motion->row_mode;
    for (u32 s = 0; s < 2; ++s) {
      const LedMotionSet& m = desc.motion->sets[s];
      LedSetConsts& o = sets[s];
      o.k = m.k;
      o.e_set = std::exp(-m.k);
      for (u32 a = 0; a < 2; ++a) {
        if (m.ramps != 0 && std::fabs(m.ramp_range[a]) >= kLedRampMin) {
          // Turns (x - start) / range into a multiply and an add. Start 0.5 and range 0.5 give
          // slope 2 and offset -1, so x = 0.75 yields 0.5. When skipped, both stay 0 and the ramp
          // has no effect.
          o.slope[a] = 1.0f / m.ramp_range[a];
          o.offset[a] = -m.ramp_start[a] / m.ramp_range[a];
        }
        o.target[a] = m.ramps != 0 ? m.ramp_target[a] : 0.0f;
      }
      o.g1m1 = m.g1 - 1.0f;
      o.g2m1 = m.g2 - 1.0f;
    }
  }
  // The index is not advanced here: after a release the last panel sits at i and still has to be
  // stepped.
  for (u32 i = 0; i < pool->live;) {
    LedPanel& p = pool->panels[i];
    // 1. Keep-alive: a panel not re-armed goes; the moved one is next.
    if (p.keep_alive == 0) {
      led_release_at(pool, i);
      continue;
    }
    --p.keep_alive;
    ++i;
    // 2. Nothing alive: nothing to step.
    if (p.active == 0 || p.cells == nullptr) continue;
    const u32 columns = p.grid->columns, rows = p.grid->rows;
    // 3. Drift constants.
    const f32 drag = p.drift.w;
    f32 big_e, free_factor, vel_offset[3], pos_offset[3];
    const f32 drift[3] = {p.drift.x, p.drift.y, p.drift.z};
    if (std::fabs(drag) >= kLedDragMin) {
      big_e = std::exp(-drag);
      // Exact solution over one step for a constant drift against linear drag, not a small-step
      // approximation. The free factor is the distance covered per unit of starting velocity.
      free_factor = (1.0f - big_e) / drag;
      for (u32 a = 0; a < 3; ++a) {
        vel_offset[a] = (1.0f - big_e) * drift[a] / drag;
        pos_offset[a] = (1.0f - free_factor) * drift[a] / drag;
      }
    } else {
      // The limits as the drag goes to 0.
      big_e = 1.0f;
      free_factor = 1.0f;
      for (u32 a = 0; a < 3; ++a) {
        vel_offset[a] = drift[a];
        pos_offset[a] = 0.5f * drift[a];
      }
    }
    const f32 pull = p.attractor.w / 60.0f;
    const bool attract = std::fabs(pull) > kLedAttractMin;
    const f32 inv_n = 1.0f / static_cast<f32>(columns * rows);
    const f32 du = 2.0f / static_cast<f32>(columns - 1), dv = 2.0f / static_cast<f32>(rows - 1);
    const u8 threshold = desc.threshold;
    u32 count = 0;
    f32 cen[3] = {0, 0, 0};
    f32 lo[3] = {kLedBigBounds, kLedBigBounds, kLedBigBounds};
    f32 hi[3] = {-kLedBigBounds, -kLedBigBounds, -kLedBigBounds};
    for (u32 r = 0; r < rows; ++r) {
      // 4. The row's ramp, base and curvature for both sets.
      const f32 v = 1.0f - dv * static_cast<f32>(r);
      // Mode 0 weighs both the top and bottom edges; 255 goes from 1 at the top to 0 at the
      // bottom; other modes go from 0.25 at the top to 2.25 at the bottom.
      const f32 wv = row_mode == 0 ? v * v : row_mode == 255 ? (v + 1.0f) * (v + 1.0f) * 0.25f
                                                             : (1.0f - v * 0.5f) * (1.0f - v * 0.5f);
      LedRowConsts rc[2];
      for (u32 s = 0; s < 2; ++s) {
        const LedSetConsts& o = sets[s];
        const f32 rv = std::clamp(v * o.slope[1] + o.offset[1], 0.0f, 1.0f);
        const f32 gv = 1.0f + wv * o.g2m1;
        rc[s].base = rv * o.target[1] + (1.0f - rv) * gv;
        // The share that varies with u squared. Splitting it from the base lets each cell compute
        // base + u x u x curvature without redoing the row's work.
        rc[s].curvature = (1.0f - rv) * gv * o.g1m1;
      }
      LedCell* row = p.cells + r * columns;
      // The row's rest places: its left end and the step from cell to cell.
      const Vec4 row_left = math_mat34_transform_point(p.transform, Vec4{-1.0f, v, 0.0f, 1.0f});
      // Rest places along a row are evenly spaced, so each one is the left end plus a multiple of
      // this axis, without a full transform per cell.
      const Vec4 x_axis = math_mat34_column(p.transform, 0);
      for (u32 c = 0; c < columns; ++c) {
        LedCell& cell = row[c];
        if (cell.life == 0) continue;
        // 5. Rest place and attractor.
        const f32 u = -1.0f + du * static_cast<f32>(c);
        const f32 along = u + 1.0f;
        const Vec4 rest{row_left.x + along * x_axis.x, row_left.y + along * x_axis.y, row_left.z + along * x_axis.z,
                        1.0f};
        if (attract) {
          const f32 ax = p.attractor.x - cell.x, ay = p.attractor.y - cell.y, az = p.attractor.z - cell.z;
          const f32 d2 = ax * ax + ay * ay + az * az;
          // Too close to the attractor the direction is lost and the division below would blow up,
          // so such cells feel no pull.
          if (d2 > kLedAttractMin * kLedAttractMin) {
            // The cube of the distance makes the pull fall with its square once multiplied by the
            // vector: pull 1 at distance 2 gives k = 0.125 and a change of 0.25.
            const f32 k = pull / (d2 * std::sqrt(d2));
            cell.vx += k * ax;
            cell.vy += k * ay;
            cell.vz += k * az;
            cell.x += k * ax / 120.0f;
            cell.y += k * ay / 120.0f;
            cell.z += k * az / 120.0f;
          }
        }
        // 6. Spring home while held, else drift.
        if (cell.hold != 0 && cell.hold != kLedForever) --cell.hold;
        // Tested after the countdown, so a cell whose hold goes from 1 to 0 drifts in this same
        // step.
        if (cell.hold != 0) {
          const u32 s = led_colour_lit(cell.colour, threshold) ? 1u : 0u;
          const LedSetConsts& o = sets[s];
          f32 l = rc[s].base + u * u * rc[s].curvature;
          l += std::clamp(u * o.slope[0] + o.offset[0], 0.0f, 1.0f) * (o.target[0] - l);
          const f32 omega = o.k * l;
          // Scales the set's exp(-k) by the cell's stiffness l: l = 1 uses it whole, l = 0.5 uses
          // 0.75 of it, and l = 0 gives 0, which puts the cell straight on its rest place.
          const f32 e = (1.0f - (1.0f - l) * (1.0f - l)) * o.e_set;
          // Indexing from x and vx needs each triple to stay three consecutive floats in LedCell.
          f32* pos = &cell.x;
          f32* vel = &cell.vx;
          const f32 rst[3] = {rest.x, rest.y, rest.z};
          for (u32 a = 0; a < 3; ++a) {
            const f32 d = pos[a] - rst[a];
            // A critically damped spring solved over one step, so it returns without oscillating
            // about the rest place. With d = 1, no velocity, omega = 1 and e = 0.37, the distance
            // becomes 0.74 and the velocity -0.37.
            const f32 w1 = (vel[a] + omega * d) * e;
            const f32 d1 = d * e + w1;
            vel[a] = w1 - omega * d1;
            pos[a] = rst[a] + d1;
          }
        } else {
          f32* pos = &cell.x;
          f32* vel = &cell.vx;
          for (u32 a = 0; a < 3; ++a) {
            // The distance covered depends on the velocity at the step's start, so it is saved
            // before being overwritten.
            const f32 old = vel[a];
            vel[a] = old * big_e + vel_offset[a];
            pos[a] += old * free_factor + pos_offset[a];
          }
        }
        // 7. Countdowns, centroid and bounds.
        if (cell.life != kLedForever) --cell.life;
        if (cell.bright != 0 && cell.bright != kLedForever) --cell.bright;
        // Unlike the other countdowns, this one has no value that lasts forever.
        if (cell.twinkle != 0) --cell.twinkle;
        // A cell that dies in this step has been moved but no longer counts towards the totals and
        // bounds.
        if (cell.life == 0) continue;
        ++count;
        const f32 pos[3] = {cell.x, cell.y, cell.z};
        for (u32 a = 0; a < 3; ++a) {
          cen[a] += pos[a] * inv_n;
          lo[a] = std::min(lo[a], pos[a]);
          hi[a] = std::max(hi[a], pos[a]);
        }
      }
    }
    // 8. The panel's totals.
    g_led_panel_counts.cells_stepped += count;
    // Reaching 0 makes later updates skip the cells until they are armed or laid out again.
    p.active = count;
    p.centroid = Vec4{cen[0], cen[1], cen[2], 1.0f};
    // Without living cells the limits are still at their inverted starting values, so the previous
    // bounds are kept.
    if (count != 0) {
      const Vec4 centre{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f, 1.0f};
      p.bounds_centre = centre;
      // Widened by the cell size because only the cells' places were measured: limits 2 and 6 with
      // a size of 0.5 give centre 4 and half extent 2.5.
      p.bounds_half = Vec4{p.cell_size + hi[0] - centre.x, p.cell_size + hi[1] - centre.y,
                           p.cell_size + hi[2] - centre.z, 0.0f};
    }
    p.laid_out = 1;
  }
  // The live count is kept exact by every release above: the packed array
  // holds pool->live panels.
}
