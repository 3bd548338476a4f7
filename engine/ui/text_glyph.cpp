/*
 * Takes pending glyph runs from pen positions to triangles on the device. A header holding the
 * font step, scales, colours and optional blocks, and run entries with room for an item in front
 * of them, are taken from the command arena; submitting fills that item in and appends it, with a
 * second item for a shadow. The prepare step then gives each item its variant and sort key, and
 * the draw step writes quads, copies them to the dynamic vertex ring and sets only the device
 * state that differs from the previous item. Items hold pointers to headers and entries, so that
 * memory has to last until the draw.
 */
#include "engine/ui/text_glyph.h"

#include <cmath>
#include <cstring>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_text.h"
#include "platform/common/calllog.h"

// Filled by text_render_type_register and read by the submit, prepare and draw steps. A negative
// entry in permutations marks a variant without a shader, whose items are skipped.
TextRenderType g_text_render_type = {};

namespace {

// A glyph record's place on its page and its offset from the pen (1/16
// units), read from the font's glyph table.
struct TextGlyphBox {
  u16 tx, ty, w, h;
  i16 ox, oy;
};
// Does not check g against the table, so callers compare it with glyph_count first. The fields are
// copied by bytes because a record has no promised alignment.
TextGlyphBox text_glyph_box(const FontGlyphTable& table, u32 g) {
  const u8* rec = table.records + g * kFontGlyphBytes;
  TextGlyphBox b;
  std::memcpy(&b.tx, rec + 2, 2);
  std::memcpy(&b.ty, rec + 4, 2);
  std::memcpy(&b.w, rec + 6, 2);
  std::memcpy(&b.h, rec + 8, 2);
  std::memcpy(&b.ox, rec + 10, 2);
  std::memcpy(&b.oy, rec + 12, 2);
  return b;
}

// The soft shadow's blur never goes below this: the shader divides by it.
constexpr f32 kGlyphMinBlur = 1.0f / 64.0f;
// Added to the last component of c5 in the distance-field text variants, so plain text gets
// 0.501953125 there and not 0.5.
constexpr f32 kGlyphThreshold = 1.0f / 512.0f;
constexpr u32 kGlyphFamilySlot = 1;

// The key words the variants are looked up by: the low word names the
// text feature (bitmap or distance field, with or without the element
// bit), the high word the distance field's type bits.
constexpr u32 kGlyphBitmapLow = 0x1208080;
constexpr u32 kGlyphFieldLow = 0x200080;
constexpr u32 kGlyphElementLow = 0xA00;  // 0x80 | 0xA00 = 0xA80
constexpr u32 kGlyphFieldType = 0x100;
constexpr u32 kGlyphFieldFill = 0x0C;
constexpr u32 kGlyphOutlineType = 0x60;
constexpr u32 kGlyphHaloType = 0x800;
constexpr u32 kGlyphSoftShadowType = 0x400;

// Per variant: bitmap, element bit, outline, halo, soft shadow.
struct GlyphVariantShape {
  bool bitmap;
  bool element;
  bool outline;
  bool halo;
  bool shadow;
};
// The index is the variant number that text_glyph_variants returns, and glyph_set_constants
// switches on the same numbers, so the rows cannot be reordered on their own. Rows 6 to 10 are the
// element forms of 3, 5, 4, 0 and 1; the soft shadow, row 2, has none.
constexpr GlyphVariantShape kGlyphVariantShapes[kTextVariants] = {
    {true, false, false, false, false},  {false, false, false, false, false}, {false, false, false, false, true},
    {false, false, true, false, false},  {false, false, true, true, false},   {false, false, false, true, false},
    {false, true, true, false, false},   {false, true, false, true, false},   {false, true, true, true, false},
    {true, true, false, false, false},   {false, true, false, false, false},
};

// Nearest integer for values that may come from mark-up. A value that is not finite gives 0 and
// the rest is held to plus or minus 2147483647, because converting a double outside the integer's
// range is undefined. Under the default rounding mode ties go to the even number: 2.5 gives 2.
i32 glyph_nint_clamped(f64 v) {
  if (!std::isfinite(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483647.0) return -2147483647;
  return static_cast<i32>(std::nearbyint(v));
}

u32 glyph_align4(u32 n) { return (n + 3u) & ~3u; }

// The lowest byte lands in out[0] and the highest in out[3]. The factor scales all four
// components, alpha included: a byte of 255 with factor 0.5 gives 0.5.
void glyph_colour4(u32 colour, f32 factor, f32 out[4]) {
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<f32>((colour >> (8 * i)) & 0xFFu) / 255.0f * factor;
}

// The command-arena offset of a header: the sort key groups items by it,
// and a 64-bit address would not fit the key's 30 bits.
u64 glyph_header_offset(const void* header) {
  // A header outside the arena gives 0, the same as one at the arena's very start. That only
  // affects how items are grouped, since drawing follows the header pointer and not this offset.
  const u8* p = static_cast<const u8*>(header);
  const CommandArena& a = g_command_arena;
  if (a.start == nullptr || p < a.start || p >= a.end) return 0;
  return static_cast<u64>(p - a.start);
}

// A shadow item's ref points at its main item, while a main item's ref points at the header. The
// header must therefore be reached through this function and never straight from a shadow's ref.
const TextGlyphItem* glyph_main_item(const TextGlyphItem* item) {
  return (item->run_count & kTextShadowRuns) != 0 ? static_cast<const TextGlyphItem*>(item->ref) : item;
}

bool glyph_page_has_image(const TextureEntry& e) {
  const TextureHead* t = gfx_entry_texture(e);
  return t != nullptr && t->texture != nullptr;
}

}  // namespace

// ---- Variants and headers ---------------------------------------------------------------------------

u8 text_params_snap_resolve(u8 flags, u8 slot_flags) {
  // Replaces whatever the snap bits said by a plain on or off, with the font slot's own flag taken
  // into the decision. After this the draw needs to test kTextSnapOn alone.
  const bool snap = text_snap_on(flags, (slot_flags & kFontSnap) != 0);
  return static_cast<u8>((flags & ~kTextParamSnapMask) | (snap ? kTextSnapOn : kTextSnapOff));
}

// Chooses the shaders and, through the content bits, which blocks follow the header. A step that
// is not scalable ignores outline and halo altogether, so neither gets a block, and its shadow is
// drawn with the bitmap variant 0. For scalable steps outline and halo form an index: an element
// with an outline but no halo has k = 1 and gets variant 6.
TextVariants text_glyph_variants(u8 step_kind, const TextParams& params, bool element, bool extra) {
  TextVariants v{0, kTextNoShadowVariant, static_cast<u8>(extra ? kTextHeaderExtra : 0)};
  const bool shadow = (params.flags & kTextParamShadow) != 0;
  if (step_kind != kFontStepScalable) {
    v.main = element ? 9 : 0;
    if (shadow) {
      v.shadow = 0;
      v.content |= kTextHeaderShadow;
    }
    return v;
  }
  // Flag bit 0 would take away a feature every scalable shader has: the
  // step is drawn as if it were clear.
  const bool outline = params.outline > 0.0f;
  // The comparison is false for a NaN width as well as for zero and negative ones, so none of
  // these asks for a halo; the outline test works the same way.
  const bool halo = params.halo > 0.0f;
  static constexpr u8 kPlain[4] = {1, 3, 5, 4};    // by outline | halo << 1
  static constexpr u8 kElement[4] = {10, 6, 7, 8};
  const u32 k = (outline ? 1u : 0u) | (halo ? 2u : 0u);
  v.main = element ? kElement[k] : kPlain[k];
  if (outline) v.content |= kTextHeaderOutline;
  if (halo) v.content |= kTextHeaderHalo;
  if (shadow) {
    // A sharp shadow has no shader of its own: it is drawn soft with the
    // least blur.
    v.shadow = 2;
    v.content |= kTextHeaderShadow;
  }
  return v;
}

// The high word stays 0 for bitmap variants: variant 9 gives 0x1208A80. Variant 4, with outline
// and halo, gives low 0x200080 and high 0x100 | 0x0C | 0x60 | 0x800 = 0x96C. The soft shadow's
// type bit replaces the fill bits, so variant 2 has high 0x500. A number out of range gives 0.
u64 text_variant_key(u32 variant) {
  if (variant >= kTextVariants) return 0;
  const GlyphVariantShape& s = kGlyphVariantShapes[variant];
  if (s.bitmap) return kGlyphBitmapLow | (s.element ? kGlyphElementLow : 0u);
  const u32 low = kGlyphFieldLow | (s.element ? kGlyphElementLow : 0u);
  u32 high = kGlyphFieldType | (s.shadow ? kGlyphSoftShadowType : kGlyphFieldFill);
  if (s.outline) high |= kGlyphOutlineType;
  if (s.halo) high |= kGlyphHaloType;
  return u64{high} << 32 | low;
}

i32 text_variant_permutation(u32 variant) {
  if (variant >= kTextVariants) return -1;
  const u64 key = text_variant_key(variant);
  return perm_proshade_index(static_cast<u32>(key), static_cast<u32>(key >> 32));
}

// Walks the blocks in the order text_glyph_header_build writes them: outline, halo, shadow, extra.
// Both sides must change together. This walk steps by plain sizes where the build rounds up to
// four, so each block's size has to stay a multiple of four.
TextHeaderView text_header_view(const TextRunHeader* header) {
  TextHeaderView v{header, nullptr, nullptr, nullptr, nullptr};
  if (header == nullptr) return v;
  const u8* p = reinterpret_cast<const u8*>(header) + sizeof(TextRunHeader);
  if ((header->content & kTextHeaderOutline) != 0) {
    v.outline = reinterpret_cast<const TextOutlineBlock*>(p);
    p += sizeof(TextOutlineBlock);
  }
  if ((header->content & kTextHeaderHalo) != 0) {
    v.halo = reinterpret_cast<const TextHaloBlock*>(p);
    p += sizeof(TextHaloBlock);
  }
  if ((header->content & kTextHeaderShadow) != 0) {
    v.shadow = reinterpret_cast<const TextShadowBlock*>(p);
    p += sizeof(TextShadowBlock);
  }
  // The extra block is a stored pointer, copied out by bytes because the blocks before it may
  // leave it off an eight-byte boundary.
  if ((header->content & kTextHeaderExtra) != 0) std::memcpy(&v.extra, p, sizeof(v.extra));
  return v;
}

// Writes the fixed part and then the blocks the content bits name, and returns the bytes used; out
// needs room for kTextHeaderMaxBytes. If the slot is not loaded or the step is out of range, both
// scales become 0, and text_glyph_quads_write then produces no quads.
u32 text_glyph_header_build(u8* out, u32 slot, f32 drawn_size, u32 step, u16 draw_word, const TextParams& params,
                            const f32* extra) {
  const FontSlot* s = text_font_slot_loaded(slot);
  const bool bound = s != nullptr && step < s->step_count;
  const u8 kind = bound ? s->shapes[step].kind : 0;
  const bool element = (draw_word & kTextStateElement) != 0;
  const TextVariants v = text_glyph_variants(kind, params, element, extra != nullptr);
  TextRunHeader h{};
  h.slot = static_cast<u8>(slot);
  h.step = static_cast<u8>(step);
  h.main_variant = v.main;
  h.shadow_variant = v.shadow;
  h.content = v.content;
  h.params_flags = text_params_snap_resolve(params.flags, bound ? s->flags : 0);
  h.draw_word = draw_word;
  const f64 k = bound ? s->values[step].metric_scale : 0.0;
  const f64 spacing = std::isfinite(params.spacing) ? params.spacing : 1.0;
  // The scale counts 1/2048 pixel per texel, so 2048 draws the glyph at one pixel per texel.
  // Spacing enters the advance only, which moves letters apart without enlarging them: a glyph
  // scale of 2048 with spacing 1.5 gives an advance scale of 3072.
  h.glyph_scale = glyph_nint_clamped(k * drawn_size);
  h.advance_scale = glyph_nint_clamped(k * drawn_size * spacing);
  h.colour = params.colour;
  std::memcpy(out, &h, sizeof(h));
  u32 size = sizeof(h);
  if ((v.content & kTextHeaderOutline) != 0) {
    const TextOutlineBlock b{params.outline, params.outline_colour};
    std::memcpy(out + size, &b, sizeof(b));
    size += glyph_align4(sizeof(b));
  }
  if ((v.content & kTextHeaderHalo) != 0) {
    const TextHaloBlock b{params.halo, params.halo_colour};
    std::memcpy(out + size, &b, sizeof(b));
    size += glyph_align4(sizeof(b));
  }
  if ((v.content & kTextHeaderShadow) != 0) {
    f32 blur = params.shadow_blur;
    // Written as a negated comparison so that a NaN blur is raised to the minimum too.
    if (kind == kFontStepScalable && !(blur >= kGlyphMinBlur)) blur = kGlyphMinBlur;
    const TextShadowBlock b{blur, params.shadow_x, params.shadow_y, params.shadow_colour};
    std::memcpy(out + size, &b, sizeof(b));
    size += glyph_align4(sizeof(b));
  }
  if ((v.content & kTextHeaderExtra) != 0) {
    // Stores the pointer and not the floats behind it, so the element's record must stay valid
    // until the item is drawn.
    std::memcpy(out + size, &extra, sizeof(extra));
    size += glyph_align4(sizeof(extra));
  }
  return size;
}

// Returns null when the arena cannot supply the block. The unused tail is given back only while
// this block is still the last thing taken; otherwise moving the cursor would free someone else's
// memory.
TextRunHeader* text_glyph_run_alloc(u32 slot, u32 step, f32 drawn_size, u16 draw_word, const TextParams& params,
                                    const f32* extra) {
  u8* at = static_cast<u8*>(gfx_command_take(kTextHeaderMaxBytes, 8));
  if (at == nullptr) return nullptr;
  const u32 size = text_glyph_header_build(at, slot, drawn_size, step, draw_word, params, extra);
  // The largest header was taken; what this one does not use goes back.
  if (g_command_arena.cursor == at + kTextHeaderMaxBytes) g_command_arena.cursor = at + size;
  return reinterpret_cast<TextRunHeader*>(at);
}

// Reserves the item and its entries as one block and returns the address just past the item.
// text_glyph_run_submit steps back by one item to find it, so entries from any other source must
// not be passed there. Zero entries or a full arena give null.
TextRunEntry* text_glyph_entries_alloc(u32 count) {
  if (count == 0) return nullptr;
  // Computed in 64 bits so that a large count cannot wrap to a small size before it is compared
  // with the arena's.
  const u64 bytes = sizeof(TextGlyphItem) + u64{count} * sizeof(TextRunEntry);
  if (bytes > kCommandArenaBytes) return nullptr;
  auto* item = static_cast<TextGlyphItem*>(gfx_command_take(static_cast<u32>(bytes), 16));
  return item != nullptr ? text_item_entries(item) : nullptr;
}

namespace {
// The turn the next items carry (text_glyph_turn_set).
i16 g_glyph_turn = 0;
i16 g_glyph_tilt = 0;
}  // namespace

// The values stay in force for every later submit until set again, so a caller that turns its text
// has to set both back to 0 afterwards.
void text_glyph_turn_set(i16 turn, i16 tilt) {
  g_glyph_turn = turn;
  g_glyph_tilt = tilt;
}

// Expresses an angle in 1/65536 of a full turn, wrapped into a signed 16-bit value. A quarter turn
// gives 16384; minus a quarter has the fraction 0.75, which is 49152 and is stored as -16384. An
// angle that is not finite gives 0.
i16 text_glyph_angle(f32 radians) {
  if (!std::isfinite(radians)) return 0;
  const f64 turns = static_cast<f64>(radians) / 6.283185307179586;
  const f64 fraction = turns - std::floor(turns);  // [0, 1)
  // The fraction can round up to 65536, a whole turn; the mask brings that back to 0.
  return static_cast<i16>(static_cast<u16>(static_cast<u32>(std::llround(fraction * 65536.0)) & 0xFFFFu));
}

// Takes entries made by text_glyph_entries_alloc and returns how many items were appended, from 0
// to 2. The count must stay below kTextShadowRuns because that bit of run_count marks the shadow
// item.
u32 text_glyph_run_submit(DrawListLayer* list, u8 layer, TextRunEntry* entries, u32 count,
                          const TextRunHeader* header, const UiRect& clip) {
  const u32 bin = g_text_render_type.type.number;
  if (list == nullptr || entries == nullptr || header == nullptr || count == 0 || count >= kTextShadowRuns ||
      bin >= kDrawBins) {
    return 0;
  }
  auto* item = reinterpret_cast<TextGlyphItem*>(entries) - 1;
  *item = TextGlyphItem{};
  item->head = DrawNodeHead{0, kTextItemKind, layer, 0};
  item->run_count = static_cast<u16>(count);
  item->draw_word = header->draw_word;
  item->ref = header;
  item->turn = g_glyph_turn;
  item->tilt = g_glyph_tilt;
  ui_rect_to_subpixel(clip, item->clip);
  u32 appended = 0;
  // The shadow is a second item over the same runs. If its node cannot be taken from the arena,
  // the text still goes out without it.
  if ((header->content & kTextHeaderShadow) != 0 && header->shadow_variant != kTextNoShadowVariant) {
    auto* shadow = static_cast<TextGlyphItem*>(gfx_command_take(sizeof(TextGlyphItem), 16));
    if (shadow != nullptr) {
      *shadow = *item;
      // One order below the text, so a shadow of layer 129 goes to 128. At layer 0 there is
      // nothing lower and both share 0; bit 38 of the key set in text_render_prepare then tells
      // them apart.
      shadow->head.order = static_cast<u8>(layer == 0 ? 0 : layer - 1);
      shadow->run_count = static_cast<u16>(count | kTextShadowRuns);
      shadow->draw_word = kTextShadowDrawWord;
      // Points at the main item, whose entries, clip, turn and header the draw uses for both
      // passes.
      shadow->ref = item;
      if (rend_list_append(bin, &shadow->head, list)) {
        ++appended;
        ++g_text_glyph_counts.shadows;
      }
    }
  }
  if (rend_list_append(bin, &item->head, list)) ++appended;
  g_text_glyph_counts.items += appended;
  return appended;
}

// ---- The render type ----------------------------------------------------------------------------------

void text_render_type_register() {
  // Fills the whole type before registering it, because the registered type points at this
  // struct's own draw table.
  plat::calllog_record("text_render_type_register");
  TextRenderType& t = g_text_render_type;
  for (u32 v = 0; v < kTextVariants; ++v) {
    t.draw[v] = text_draw_variant;
    t.permutations[v] = text_variant_permutation(v);
  }
  t.type = RenderItemType{text_render_prepare, 0xFF, static_cast<u8>(kTextVariants), t.draw};
  if (ShaderFamily* family = gfx_family(kGlyphFamilySlot)) {
    u8 list[kTextVariants];
    u32 n = 0;
    // Only permutations that exist in the family are listed for the glyph vertex format. The
    // others stay in the table, where the prepare and draw steps skip them.
    for (i32 p : t.permutations) {
      if (p >= 0 && static_cast<u32>(p) < family->permutation_count) list[n++] = static_cast<u8>(p);
    }
    // A filter that keeps every listed permutation.
    const PermutationFilter keep_all{0, 0, 0, 1};
    gfx_perm_ensure_list(family, n, kTextGlyphFormat, list, &keep_all);
  }
  gfx_item_type_register(&t.type);
}

// Compacts the items in place and returns how many remain. Writing to first[kept] cannot overwrite
// an unread item, since kept never exceeds i and the current item was copied first.
u32 text_render_prepare(u32, DrawItem* first, u32 count) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem it = first[i];
    const auto* item = gfx_item_node<TextGlyphItem>(it);
    const bool shadow = (item->run_count & kTextShadowRuns) != 0;
    const auto* header = static_cast<const TextRunHeader*>(glyph_main_item(item)->ref);
    const u32 variant = shadow ? header->shadow_variant : header->main_variant;
    if (variant >= kTextVariants || g_text_render_type.permutations[variant] < 0) {
      ++g_text_glyph_counts.skipped;
      continue;
    }
    // From the top: bit 38 is set for text and clear for shadow, four bits hold the slot, four the
    // step, and thirty the header's offset in words. Main text with slot 2, step 1 and offset 64
    // gives 1 << 38 | 2 << 34 | 1 << 30 | 16. Slots or steps above 15 would share a group, which
    // costs extra state changes but no correctness, as the draw compares the full values.
    it.hash_key = (shadow ? 0ull : 1ull) << 38 | u64{header->slot & 15u} << 34 | u64{header->step & 15u} << 30 |
                  (glyph_header_offset(header) / 4 & 0x3FFFFFFFull);
    // The low byte of the command carries the variant; the other bits are kept.
    it.command = (it.command & ~0xFFu) | variant;
    first[kept++] = it;
  }
  return kept;
}

u32 text_draw_word_state(u16 word) {
  u32 w = kTextPassState & ~(kWordBlendMask | kWordAlphaTest);
  // The draw word's blend bits are moved as one block, so their layout must match the state word's
  // blend field from kWordSrcShift upwards.
  w |= static_cast<u32>(word & kTextStateBlendMask) << kWordSrcShift;
  if ((word & kTextStatePunch) != 0) w |= kWordAlphaTest;
  // Without bloom the text leaves the target's alpha (the bloom mask) alone.
  if ((word & kTextStateBloom) == 0) w |= kWordColourOnlyAlpha;
  return w;
}

// Here changed is the exclusive or of the old and new words, and only the state fields it touches
// are rewritten. Blend and bloom share one mask, so a change in either sends both fields again.
void text_apply_draw_word(u16 word, u16 changed) {
  u32 mask = 0;
  if ((changed & (kTextStateBlendMask | kTextStateBloom)) != 0) mask |= kWordBlendMask | kWordColourOnlyAlpha;
  if ((changed & kTextStatePunch) != 0) mask |= kWordAlphaTest;
  if (mask != 0) gfx_apply_state_word_masked(text_draw_word_state(word), mask);
}

// ---- Quads ----------------------------------------------------------------------------------------------

i32 text_integer_scale(i32 scale) {
  // From one pixel per texel upwards the scale drops to a whole multiple: 5000 becomes 4096. Below
  // that it drops to the nearest power of two not above it: 1500 becomes 1024, half size. Zero or
  // less gives 0.
  if (scale >= 2048) return scale & ~2047;
  if (scale <= 0) return 0;
  i32 p = 1;
  while (p <= scale / 2) p <<= 1;
  return p;
}

// Writes six vertices for each visible glyph and returns the end of what it wrote. The caller must
// provide room for every glyph of every run, since cutting only lowers the number. The y axis
// points up here, so a quad's bottom is its top minus its height. Sums are kept in 64 bits because
// positions are multiplied by 256.
TextGlyphVertex* text_glyph_quads_write(const FontGlyphTable& table, const FontStepValues& values,
                                        TextGlyphVertex* out, const TextRunEntry* runs, u32 run_count,
                                        const TextQuadParams& q) {
  // Positions in 1/2048 pixel: eighth pixels times 256.
  const i64 unit = q.snap ? 2048 : 256;
  // Rounds to the nearest whole pixel with snapping and to the nearest eighth without it. For v =
  // 3000 snapping gives 2048, one pixel, and otherwise 3072, twelve eighths.
  const auto snap = [&](i64 v) { return (v + unit / 2) & ~(unit - 1); };
  const i64 scale = q.integer_scale ? text_integer_scale(q.glyph_scale) : q.glyph_scale;
  // Stays at the exact scale even when the glyphs use the integer one, so reducing a bitmap
  // glyph's size does not shorten the line.
  const i64 advance = q.advance_scale;
  const i64 cl = i64{q.clip[0]} * 256;
  const i64 ct = i64{q.clip[1]} * 256;
  const i64 cr = i64{q.clip[2]} * 256;
  const i64 cb = i64{q.clip[3]} * 256;
  const u32 sx = values.shift_x;
  const u32 sy = values.shift_y;
  const bool turned = q.turn != 0 || q.tilt != 0;
  // The turn's matrix (rotation after the tilt's foreshortening) and its
  // centre, in 1/2048 pixel.
  constexpr f64 kUnitAngle = 6.283185307179586 / 65536.0;
  const f64 ta = kUnitAngle * q.turn;
  const f64 tb = kUnitAngle * q.tilt;
  // The tilt only narrows x about the centre, by its cosine: a tilt of 8192, an eighth of a turn,
  // leaves about 0.707 of the width. The turn then rotates the result.
  const f64 m00 = std::cos(ta) * std::cos(tb), m01 = -std::sin(ta);
  const f64 m10 = std::sin(ta) * std::cos(tb), m11 = std::cos(ta);
  // The centre is the middle of the clip rectangle, so all runs of an item turn together as one
  // body and not each glyph about itself.
  const f64 pcx = 0.5 * static_cast<f64>(cl + cr);
  const f64 pcy = 0.5 * static_cast<f64>(ct + cb);
  const auto carried = [&](i64 x, i64 y, u16 u, u16 v) {
    const f64 dx = static_cast<f64>(x) - pcx;
    const f64 dy = static_cast<f64>(y) - pcy;
    const auto eighth = [](f64 at, i32 bias) {
      // To the nearest eighth pixel: a turn by a whole quarter lands on
      // the grid however the sine's last bit falls.
      const f64 e = static_cast<f64>(bias) + std::floor(at / 256.0 + 0.5);
      // Held to the 16-bit range before the conversion, because a turned corner is not cut to the
      // clip and may lie far outside it.
      return static_cast<i16>(e < -32768.0 ? -32768.0 : (e > 32767.0 ? 32767.0 : e));
    };
    return TextGlyphVertex{eighth(pcx + m00 * dx + m01 * dy, q.x_bias), eighth(pcy + m10 * dx + m11 * dy, q.y_bias),
                           u, v};
  };
  for (u32 r = 0; r < run_count; ++r) {
    const TextRunEntry& run = runs[r];
    if (run.glyphs == nullptr) continue;
    i64 pen = (i64{run.x} + q.x_offset) * 256;
    const i64 y = (i64{run.y} + q.y_offset) * 256;
    for (u32 i = 0; i < run.count; ++i) {
      const u32 g = run.glyphs[i];
      // An index outside the table is counted and skipped without moving the pen, so the following
      // glyph takes its place.
      if (g >= table.glyph_count) {
        ++g_text_glyph_counts.bad_glyphs;
        continue;
      }
      const TextGlyphBox gb = text_glyph_box(table, g);
      const u16 tx = gb.tx, ty = gb.ty, w = gb.w, h = gb.h;
      const i16 ox = gb.ox, oy = gb.oy;
      if (w != 0 && h != 0) {
        // Offsets are in 1/16 texel: with scale 2048 an ox of 8 is 1024, half a pixel. Only the
        // top-left corner is rounded; the opposite edges are derived from it, so a glyph keeps the
        // same size wherever the pen stands.
        const i64 left = snap(pen + scale * ox / 16);
        const i64 top = snap(y + scale * oy / 16);
        const i64 right = left + scale * w;
        const i64 bottom = top - scale * h;
        // A turned quad is written whole: the proportional cut below works only for edges parallel
        // to the clip's.
        if (turned && right > left && top > bottom) {
          const auto u0 = static_cast<u16>(i64{tx} << sx);
          const auto u1 = static_cast<u16>((i64{tx} + w) << sx);
          const auto v0 = static_cast<u16>(i64{ty} << sy);
          const auto v1 = static_cast<u16>((i64{ty} + h) << sy);
          const TextGlyphVertex tl = carried(left, top, u0, v0);
          const TextGlyphVertex tr = carried(right, top, u1, v0);
          const TextGlyphVertex bl = carried(left, bottom, u0, v1);
          const TextGlyphVertex br = carried(right, bottom, u1, v1);
          *out++ = tl;
          *out++ = tr;
          *out++ = bl;
          *out++ = bl;
          *out++ = tr;
          *out++ = br;
        } else if (!turned && right > cl && left < cr && top > cb && bottom < ct && right > left && top > bottom) {
          // Cut to the clip, the texture coordinates in proportion.
          const i64 u0 = i64{tx} << sx;
          const i64 u1 = (i64{tx} + w) << sx;
          const i64 v0 = i64{ty} << sy;
          const i64 v1 = (i64{ty} + h) << sy;
          const i64 l = left < cl ? cl : left;
          const i64 rr = right > cr ? cr : right;
          const i64 t = top > ct ? ct : top;
          const i64 b = bottom < cb ? cb : bottom;
          // With texels 100 to 120 across a quad from 0 to 20480 and a clip starting at 5120, the
          // left coordinate becomes 100 + 20 * 5120 / 20480 = 105. The branch condition guarantees
          // a width and height above zero, so the divisions are defined.
          const i64 ul = u0 + (u1 - u0) * (l - left) / (right - left);
          const i64 ur = u0 + (u1 - u0) * (rr - left) / (right - left);
          // Measured down from the top edge, because texture rows grow downwards while y grows
          // upwards.
          const i64 vt = v0 + (v1 - v0) * (top - t) / (top - bottom);
          const i64 vb = v0 + (v1 - v0) * (top - b) / (top - bottom);
          const auto vx = [&](i64 x) { return static_cast<i16>(q.x_bias + (x >> 8)); };
          const auto vy = [&](i64 v) { return static_cast<i16>(q.y_bias + (v >> 8)); };
          const TextGlyphVertex tl{vx(l), vy(t), static_cast<u16>(ul), static_cast<u16>(vt)};
          const TextGlyphVertex tr{vx(rr), vy(t), static_cast<u16>(ur), static_cast<u16>(vt)};
          const TextGlyphVertex bl{vx(l), vy(b), static_cast<u16>(ul), static_cast<u16>(vb)};
          const TextGlyphVertex br{vx(rr), vy(b), static_cast<u16>(ur), static_cast<u16>(vb)};
          *out++ = tl;
          *out++ = tr;
          *out++ = bl;
          *out++ = bl;
          *out++ = tr;
          *out++ = br;
        }
      }
      const i32 kern = i + 1 < run.count ? text_font_kerning16(table, g, run.glyphs[i + 1]) : 0;
      // Each advance is rounded by itself, so snapped pens stay on whole pixels. An advance of 150
      // sixteenths at scale 2048 is 19200, or 9.375 pixels, and snaps to 18432, exactly 9.
      pen += snap(advance * (text_font_advance16(table, g) + kern) / 16);
      // Once the pen has passed the right edge the rest of an upright run is dropped. A turned run
      // has to go on, since its position before the turn does not tell where it ends up.
      if (!turned && pen > cr) break;
    }
  }
  return out;
}

// Gives the shadow's offset in eighth pixels, as a share of the drawn nominal size. The view
// height cancels out of y: with glyph scale 2048, nominal 32 and a shadow y of 0.125 the result is
// -32, four pixels down. A header without a shadow block, or a canvas without size, leaves both
// offsets 0.
void text_shadow_displacement(const TextHeaderView& h, f32 nominal, bool snap, i32* dx, i32* dy) {
  *dx = *dy = 0;
  if (h.fixed == nullptr || h.shadow == nullptr) return;
  const UiCanvas& c = g_ui_canvas;
  const f64 a = c.view_height;
  const f64 w = c.virtual_width;
  if (a <= 0.0 || w <= 0.0) return;
  const f64 s = static_cast<f64>(h.fixed->glyph_scale) * nominal * 360.0 / (1024.0 * a);
  i32 x = glyph_nint_clamped(f64{h.shadow->x} * s * 8.0 * c.view_width / w);
  i32 y = glyph_nint_clamped(-f64{h.shadow->y} * s * 4.0 * a / 360.0);
  if (snap) {
    // Nearest whole pixel in eighths with ties going down: 5 becomes 8, but 4 becomes 0. This
    // keeps the shadow of snapped text on the same pixel grid as the text.
    x = (x + 3) & ~7;
    y = (y + 3) & ~7;
  }
  *dx = x;
  *dy = y;
}

// ---- Drawing --------------------------------------------------------------------------------------------

namespace {

// What the draw loop last put on the device. The null header and the -1 values match no real item,
// so the first one drawn sets everything.
struct GlyphDrawState {
  const TextRunHeader* header;
  bool shadow;
  i32 slot;
  i32 step;
  u16 word;
};

// The pixel constants of a variant for one header and pass.
void glyph_set_constants(IDirect3DDevice9* d, u32 variant, const TextHeaderView& h, bool shadow_pass) {
  const TextRunHeader& f = *h.fixed;
  f32 text[4];
  // The first float of the element's record fades the text colour alone; a shadow pass uses 1. A
  // fade that is not finite also counts as 1.
  const f32 fade = h.extra != nullptr && !shadow_pass ? h.extra[0] : 1.0f;
  glyph_colour4(f.colour, std::isfinite(fade) ? fade : 1.0f, text);
  f32 shadow_colour[4] = {0, 0, 0, 0};
  if (h.shadow != nullptr) glyph_colour4(h.shadow->colour, 1.0f, shadow_colour);
  f32 outline_colour[4] = {0, 0, 0, 0};
  f32 halo_colour[4] = {0, 0, 0, 0};
  const f32 w = h.outline != nullptr ? h.outline->width : 0.0f;
  f32 halo = h.halo != nullptr ? h.halo->width : 0.0f;
  if (h.outline != nullptr) glyph_colour4(h.outline->colour, 1.0f, outline_colour);
  if (h.halo != nullptr) glyph_colour4(h.halo->colour, 1.0f, halo_colour);
  // Halo is a divisor further down, so zero, negative and NaN widths are replaced by the minimum.
  if (!(halo > 0.0f)) halo = kGlyphMinBlur;
  // Maps the element variants 6 to 10 to the plain ones 3, 5, 4, 0 and 1, which fill the same
  // registers.
  const u32 base = variant >= 6 ? (variant == 6 ? 3 : variant == 7 ? 5 : variant == 8 ? 4 : variant == 9 ? 0 : 1)
                                : variant;
  switch (base) {
    case 0:
      d->SetPixelShaderConstantF(2, shadow_pass ? shadow_colour : text, 1);
      break;
    case 1: {
      const f32 c5[4] = {0.5f, 0.5f, 0.5f, 0.5f + kGlyphThreshold};
      d->SetPixelShaderConstantF(3, text, 1);
      d->SetPixelShaderConstantF(5, c5, 1);
      break;
    }
    case 2: {
      const f32 blur = h.shadow != nullptr && h.shadow->blur >= kGlyphMinBlur ? h.shadow->blur : kGlyphMinBlur;
      // The last two components act as a scale and an offset around the glyph's edge: a blur of
      // 0.25 gives 4 and -1.5, which takes a sample of 0.5 to 0.5. That midpoint holds for any
      // blur; a smaller one only makes the slope steeper.
      const f32 c8[4] = {0.0f, 0.0f, 1.0f / blur, 0.5f - 0.5f / blur};
      d->SetPixelShaderConstantF(8, c8, 1);
      d->SetPixelShaderConstantF(9, shadow_colour, 1);
      break;
    }
    case 3: {
      // The width is laid on both sides of the edge value 0.5: a width of 0.1 gives limits of 0.6
      // and 0.4.
      const f32 c5[4] = {0.5f + w, 0.5f - w, 0.5f + w, 0.5f - w + kGlyphThreshold};
      d->SetPixelShaderConstantF(3, text, 1);
      d->SetPixelShaderConstantF(4, outline_colour, 1);
      d->SetPixelShaderConstantF(5, c5, 1);
      break;
    }
    default: {  // 4 outline and halo, 5 halo (w = 0)
      const f32 ww = base == 4 ? w : 0.0f;
      const f32 c5[4] = {0.5f + ww, 0.5f - ww, 0.5f + ww, 0.5f - ww + halo / 64.0f + kGlyphThreshold};
      // Scale and offset of a ramp that reaches 1 at the outline's outer limit, 0.5 - ww, and 0
      // one halo width further out. For halo 0.25 without an outline they are 4 and -1, so a
      // sample of 0.5 gives 1 and 0.25 gives 0.
      const f32 c6[4] = {1.0f / halo, 1.0f - (0.5f - ww) / halo, 0.0f, 0.0f};
      d->SetPixelShaderConstantF(3, text, 1);
      if (base == 4) d->SetPixelShaderConstantF(4, outline_colour, 1);
      d->SetPixelShaderConstantF(5, c5, 1);
      d->SetPixelShaderConstantF(6, c6, 1);
      d->SetPixelShaderConstantF(7, halo_colour, 1);
      break;
    }
  }
  if (variant >= 6) {
    // The element's shading from its main text record.
    ui_text_element_shading(shadow_pass ? nullptr : h.extra);
    ++g_text_glyph_counts.element_shading;
  }
}

}  // namespace

// Draws prepared items of one variant, one draw call for each item that yields quads. Without a
// device, permutation or vertex declaration the whole batch is counted as skipped.
void text_draw_variant(u32, u32 variant, DrawItem* first, u32 count) {
  IDirect3DDevice9* d = gfx_dev();
  ShaderFamily* family = gfx_family(kGlyphFamilySlot);
  const i32 index = variant < kTextVariants ? g_text_render_type.permutations[variant] : -1;
  if (d == nullptr || family == nullptr || index < 0 || static_cast<u32>(index) >= family->permutation_count) {
    g_text_glyph_counts.skipped += count;
    return;
  }
  const ShaderPermutation* permutation = &family->permutations[index];
  IDirect3DVertexDeclaration9** declaration = gfx_perm_declaration(permutation, kTextGlyphFormat);
  if (declaration == nullptr || *declaration == nullptr) {
    g_text_glyph_counts.skipped += count;
    return;
  }
  gfx_apply_state_word(kTextPassState);
  d->SetVertexDeclaration(*declaration);
  gfx_bind_shader_pair(permutation);
  const UiCanvas& canvas = g_ui_canvas;
  const i32 x_bias = text_glyph_bias(canvas.view_width);
  const i32 y_bias = text_glyph_bias(canvas.view_height);
  // Starts from the draw word that stands for the pass state just applied, so an item using that
  // word needs no state change.
  GlyphDrawState s{nullptr, false, -1, -1, kTextPassDrawWord};
  for (u32 i = 0; i < count; ++i) {
    const auto* item = gfx_item_node<TextGlyphItem>(first[i]);
    const bool shadow = (item->run_count & kTextShadowRuns) != 0;
    const TextGlyphItem* main = glyph_main_item(item);
    const auto* header = static_cast<const TextRunHeader*>(main->ref);
    const TextHeaderView h = text_header_view(header);
    const FontSlot* slot = text_font_slot(header->slot);
    FontGlyphTable table{};
    // The header holds only slot and step numbers, so the font is looked up again here and the
    // item skipped if it can no longer be resolved.
    if (slot == nullptr || header->step >= slot->step_count ||
        !text_font_glyph_table(header->slot, header->step, &table)) {
      ++g_text_glyph_counts.skipped;
      continue;
    }
    const u32 run_count = main->run_count & ~kTextShadowRuns;
    const TextRunEntry* runs = text_item_entries(const_cast<TextGlyphItem*>(main));
    u64 glyphs = 0;
    for (u32 r = 0; r < run_count; ++r) glyphs += runs[r].count;
    if (glyphs == 0) continue;
    const u64 bytes = glyphs * kTextGlyphBytes;
    // Reserves for every glyph uncut, the most the writer can produce. The size test comes first
    // so that the 64-bit total fits the 32-bit argument.
    const RingRange range = bytes <= kDynamicVertexBytes ? gfx_dynvb_reserve_aligned(4, static_cast<u32>(bytes))
                                                         : RingRange{kRingRefused, 0};
    if (range.offset == kRingRefused || range.bytes < bytes) {
      // A short grant: the rest of this call's items wait for no one.
      g_text_glyph_counts.skipped += count - i;
      break;
    }
    const bool snap = (header->params_flags & kTextSnapOn) != 0;
    TextQuadParams q{};
    q.snap = snap;
    // Variants 0 and 9 are the bitmap ones. A bitmap shadow is also variant 0, so it gets the same
    // scale as its text.
    q.integer_scale = variant == 0 || variant == 9;
    q.glyph_scale = header->glyph_scale;
    q.advance_scale = header->advance_scale;
    q.x_bias = x_bias;
    q.y_bias = y_bias;
    std::memcpy(q.clip, main->clip, sizeof(q.clip));
    q.turn = main->turn;
    q.tilt = main->tilt;
    if (shadow) text_shadow_displacement(h, slot->shapes[header->step].nominal, snap, &q.x_offset, &q.y_offset);
    // Gives the scratch quads back at the end of each pass through the loop, on the early exits as
    // well. Building them here first means the buffer is locked only for the bytes really written,
    // and not at all when everything was cut away.
    UpwardScope scratch;
    auto* quads = static_cast<TextGlyphVertex*>(mem_up_try(&g_arena, static_cast<size_t>(bytes), 8));
    if (quads == nullptr) {
      ++g_text_glyph_counts.skipped;
      continue;
    }
    const TextGlyphVertex* end =
        text_glyph_quads_write(table, slot->values[header->step], quads, runs, run_count, q);
    const u32 written = static_cast<u32>(end - quads) * sizeof(TextGlyphVertex);
    if (written == 0) continue;
    void* data = nullptr;
    IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
    // D3DLOCK_NOOVERWRITE promises that no vertices still in use by the device are touched, so the
    // write must stay inside the range reserved above.
    if (vb == nullptr || !d3d_succeeded(vb->Lock(range.offset, written, &data, D3DLOCK_NOOVERWRITE)) ||
        data == nullptr) {
      ++g_text_glyph_counts.skipped;
      continue;
    }
    std::memcpy(data, quads, written);
    vb->Unlock();
    gfx_dynvb_advance(written);
    // Constants depend on the header and on the pass, so either change sets them again. The sort
    // key places items of one header side by side to make this rare.
    if (header != s.header || shadow != s.shadow) {
      const FontStepValues& v = slot->values[header->step];
      const f32 c20[4] = {v.inv_eighths_x, v.inv_eighths_y, v.texel_x, v.texel_y};
      d->SetVertexShaderConstantF(20, c20, 1);
      glyph_set_constants(d, variant, h, shadow);
      ++g_text_glyph_counts.constant_sets;
    }
    if (header->slot != s.slot || header->step != s.step) {
      const auto* page = reinterpret_cast<const TextureEntry*>(slot->steps[header->step].pages[0].bytes);
      if (glyph_page_has_image(*page)) {
        gfx_bind_texture_stage(page, 0);
      } else {
        // A page without an image is replaced by the built-in white texture, so the texture of an
        // earlier item does not stay bound.
        gfx_bind_texture_stage(&g_builtin_white_entry, 0);
        ++g_text_glyph_counts.pages_missing;
      }
      ++g_text_glyph_counts.texture_binds;
    }
    s.header = header;
    s.shadow = shadow;
    s.slot = header->slot;
    s.step = header->step;
    if (item->draw_word != s.word) {
      text_apply_draw_word(item->draw_word, static_cast<u16>(item->draw_word ^ s.word));
      s.word = item->draw_word;
    }
    gfx_bind_dynamic_vb(range.offset, sizeof(TextGlyphVertex));
    // Two triangles for each glyph: three glyphs written make six.
    gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, written / kTextGlyphBytes * 2);
    ++g_text_glyph_counts.drawn;
    g_text_glyph_counts.glyphs += written / kTextGlyphBytes;
    g_text_glyph_counts.variants_used |= 1u << variant;
  }
  // The pass-state word does not know about the masked changes made in the loop, so the draw word
  // is returned to its starting value first.
  if (s.word != kTextPassDrawWord) text_apply_draw_word(kTextPassDrawWord, static_cast<u16>(s.word ^ kTextPassDrawWord));
  gfx_restore_pass_state(kTextPassState);
}

// ---- Text without mark-up -------------------------------------------------------------------------------

bool text_world_label_draw(const char* text, u32 length, const UiPoint& point, const TextRunHeader* header) {
  if (text == nullptr || length == 0 || header == nullptr) return false;
  const FontSlot* slot = text_font_slot_loaded(header->slot);
  if (slot == nullptr || header->step >= slot->step_count) return false;
  // Room for one index per input byte, the most the conversion is expected to need here.
  auto* glyphs = static_cast<u16*>(gfx_command_take(length * sizeof(u16), 4));
  if (glyphs == nullptr) return false;
  const u32 n = text_glyphs_from_text(slot->resource, text, length, glyphs);
  if (n == 0) return false;
  const f32 k = slot->values[header->step].metric_scale;
  if (!(k > 0.0f) || header->glyph_scale <= 0) return false;
  // Undoes the header's arithmetic: the size is the glyph scale over the metric scale, and the
  // spacing is the ratio of the two scales, so 3072 over 2048 is 1.5. The check above keeps both
  // divisors positive.
  const f32 size = static_cast<f32>(header->glyph_scale) / k;
  const f32 spacing = static_cast<f32>(header->advance_scale) / static_cast<f32>(header->glyph_scale);
  const bool snap = (header->params_flags & kTextSnapOn) != 0;
  const f32 width = text_glyphs_width_at(header->slot, UiLength{size, 0, 0}, header->step, glyphs, n, snap, spacing);
  f32 x = 0.0f, y = 0.0f;
  ui_point_to_design(point.code, point.x, point.y, &x, &y);
  i32 sx = 0, sy = 0;
  // Starts half the measured width to the left, which centres the label on the point.
  ui_point_to_subpixel(0, &sx, &sy, x - width * 0.5f, y);
  TextRunEntry* entries = text_glyph_entries_alloc(1);
  if (entries == nullptr) return false;
  entries[0] = TextRunEntry{static_cast<i16>(sx), static_cast<i16>(sy), static_cast<u16>(n), 0, glyphs};
  // The safe area from its top-left to its bottom-right corner.
  const u8 first = ui_code(2, 0, 0, false);
  const u8 last = ui_code(2, 1, 1, false);
  const UiRect safe{0.0f, 0.0f, 0.0f, 0.0f, first, last};
  // Submitted at layer 129, which puts a shadow at 128. The result is true if at least one item
  // was appended.
  return text_glyph_run_submit(rend_layer(22), 129, entries, 1, header, safe) > 0;
}

// Measures the line first, because alignment needs the full width, then walks it again to write
// the rectangles. Returns the end of what was written, or out itself if the font or an argument is
// missing. Here y grows downwards, unlike in the quads.
TextLineRect* text_line_rects(u32 length, const char* text, u32 slot, u32 step, u32 alignment, i32 x, i32 y,
                              const i32 clip[4], TextLineRect* out, u32 capacity) {
  FontGlyphTable table{};
  const FontSlot* s = text_font_slot(slot);
  if (text == nullptr || out == nullptr || s == nullptr || !text_font_glyph_table(slot, step, &table)) return out;
  // Whole pixels at the step's own size: a 1/16 metric is one sixteenth of
  // a texel, and a texel is a pixel.
  i32 width = 0;
  for (u32 i = 0; i < length; ++i) {
    const u16 g = text_font_glyph_of(*s, static_cast<u8>(text[i]));
    if (g == kFontNoGlyph || g >= table.glyph_count) continue;
    // Each advance is rounded on its own, exactly as in the second walk, so the measured width
    // equals the distance the pen travels: 150 sixteenths count as 9 pixels. Kerning is left out
    // of both walks.
    width += (text_font_advance16(table, g) + 8) >> 4;
  }
  // Alignment 1 ends the line at x, 2 centres it there, and any other value starts it there.
  i32 pen = alignment == 1 ? x - width : alignment == 2 ? x - width / 2 : x;
  TextLineRect* const stop = out + capacity;
  for (u32 i = 0; i < length && out < stop; ++i) {
    const u16 g = text_font_glyph_of(*s, static_cast<u8>(text[i]));
    if (g == kFontNoGlyph || g >= table.glyph_count) continue;
    const TextGlyphBox gb = text_glyph_box(table, g);
    const u16 tx = gb.tx, ty = gb.ty, w = gb.w, h = gb.h;
    const i16 ox = gb.ox, oy = gb.oy;
    const i32 left = pen + ((ox + 8) >> 4);
    const i32 top = y - ((oy + 8) >> 4);
    // A glyph that overlaps the clip is kept whole and not trimmed; empty glyphs and those fully
    // outside only move the pen.
    if (w != 0 && h != 0 && left + w > clip[0] && left < clip[2] && top + h > clip[1] && top < clip[3]) {
      *out++ = TextLineRect{static_cast<i16>(left), static_cast<i16>(top), tx, ty, w, h};
    }
    pen += (text_font_advance16(table, g) + 8) >> 4;
  }
  return out;
}
