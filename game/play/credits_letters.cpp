// The closing credits' letters: the letter script from the credits table,
// the glyph table, the layout of the script into flying letters, their
// flight in either direction of time, the shots and the draw.
#include <cmath>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/assets/dtype.h"
#include "engine/assets/handles.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/render/pools.h"
#include "game/play/credits_close.h"
#include "game/play/game_marks.h"
#include "game/play/play_view.h"
#include "game/play/pool_draws.h"
#include "game/screens/hud_lists.h"
#include "platform/common/calllog.h"

// Turns the credits table into a text script, the script into an array of letters with timed
// flight keys, and then moves, hits and draws those letters against the sequence's clock. The
// script and the glyph map must exist before the layout reads them, and the layout must run before
// step, shot and draw have letters to work on. The step picks a letter's current key and position;
// the shot test and the draw read both. A shot stores a hit time, which later steps and draws
// compare with the clock.
CreditsLetters g_credits_letters = {};

namespace {

constexpr u32 kBlockLines = 5;
constexpr u32 kLongHeading = 16;  // longer: two lines
constexpr u32 kLongName = 21;     // this long or longer: two lines
constexpr u32 kSplitScan = 16;
constexpr char kPageMark = 12;
constexpr u32 kMarkLoad = 0x400u;
constexpr f32 kLetterNever = 1e30f;
constexpr f32 kBigScale = 0.65f;
constexpr f32 kSmallScale = 0.45f;
// Both advances are three times their letter scale: 3 * 0.65 = 1.95 and 3 * 0.45 = 1.35. Changing
// a scale alone would alter the spacing between letters.
constexpr f32 kBigAdvance = 1.95f;
constexpr f32 kSmallAdvance = 1.35f;
constexpr f32 kLetterHeight = 1.755f;
constexpr f32 kFirstBlock = 5.0f;
constexpr f32 kStagger = 0.1f;
constexpr f32 kEffectLife = 2.0f;
constexpr f32 kMissLength = 64.0f;
constexpr i32 kShotScore = 2500;
constexpr u32 kLetterPassMask = 247;
// A glyph's shatter item: {this word, the glyph's key space}.
constexpr u32 kEffectWord = 0xfa9a1e49u;
constexpr u32 kTypeEffectItem = 24;

// Times in seconds of the sequence's clock: the delay between the starts of two lines, how long a
// line rests, the pause added after a block, and the least time from one block's start to the
// next.
struct TimingRow {
  f32 line_step;
  f32 rest;
  f32 gap;
  f32 minimum;
};
constexpr TimingRow kTitleRow = {1.0f, 5.0f, 1.0f, 10.5f};
// With these values a block lasts the minimum: even five filled lines give 5 * 0.5 + 2.7 + 0.7 =
// 5.9, which is below 7.7.
constexpr TimingRow kCreditsRow = {0.5f, 2.7f, 0.7f, 7.7f};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// One row's output, built whole before it goes into the script.
struct RowText {
  char text[160];
  u32 length;
  void put(char c) {
    // Characters past the end are dropped, so a length equal to the array size may mean lost text.
    // The script writer therefore rejects a row that fills the array.
    if (length < sizeof(text)) text[length++] = c;
  }
  void newlines(u32 n) {
    for (u32 i = 0; i < n; ++i) put('\n');
  }
  void append(const char* s, u32 n) {
    for (u32 i = 0; i < n; ++i) put(s[i]);
  }
};

// Text with the last space among its first 16 characters turned into a
// line break (the first character when there is none), upper-cased when
// asked, then a line end.
void put_line(RowText* out, const char* text, u32 length, bool split, bool upper_case) {
  u32 at = 0;
  if (split) {
    for (u32 i = 0; i < kSplitScan && i < length; ++i) {
      if (text[i] == ' ') at = i;
    }
  }
  for (u32 i = 0; i < length; ++i) {
    const char c = split && i == at ? '\n' : text[i];
    out->put(upper_case ? upper(c) : c);
  }
  out->put('\n');
}

CreditLetter* letters() { return g_credits_letters.letters; }

f32 letter_scale(const CreditLetter& l) { return l.small != 0 ? kSmallScale : kBigScale; }

Mat34 letter_frame(const CreditLetter& l) {
  return math_mat34_scale_translate(letter_scale(l), Vec4{l.position[0], l.position[1], l.position[2], 1.0f});
}

Vec4 layout_point(f32 x, f32 lane) {
  const Vec4 p = rend_layout_to_screen(0, Vec4{x, x, 0.0f, 0.0f}, Vec4{lane, lane, 0.0f, 0.0f});
  return Vec4{p.x, p.y, 0.0f, 1.0f};
}

// The three-word layout state of a block.
void block_state(RandState* r, u32 distance, u32 seed) {
  const u32 x = (distance ^ seed) * 1664525u;
  const u32 y = (x + 1013904223u) * 1664525u + 1013904223u;
  r->s1 = x + 1285438434u;
  r->s2 = y + 437686853u;
  r->s3 = y * 1664525u + 1706038883u;
}

void shuffle(f32* times, u32 n, RandState* r) {
  // Swaps entry i with a random one at or after it, so the set of times is kept and only their
  // owners change. Writing the bound as i + 1 < n avoids the unsigned wrap of n - 1 when n is 0.
  for (u32 i = 0; n > 1 && i + 1 < n; ++i) {
    const u32 j = rand_next_u32(r) % (n - i);
    if (j != 0) {
      const f32 t = times[i];
      times[i] = times[i + j];
      times[i + j] = t;
    }
  }
}

// The next letter: in the array an earlier layout carved, else appended
// at the arena's upward cursor (null when it has no room: counted).
CreditLetter* take_letter() {
  CreditsLetters& g = g_credits_letters;
  // A repeated layout reuses the slots carved before and takes arena space only once it needs more
  // letters than any earlier layout.
  if (g.letter_count < g.letter_capacity) return g.letters + g.letter_count;
  auto* l = static_cast<CreditLetter*>(mem_up_try(&g_arena, sizeof(CreditLetter), alignof(CreditLetter)));
  // The letters are indexed as one array, so a new slot is accepted only if it directly follows
  // the last one. Space carved by other code in between makes the letter count as refused.
  if (l == nullptr || (g.letters != nullptr && l != g.letters + g.letter_count)) {
    ++g.letters_refused;
    return nullptr;
  }
  if (g.letters == nullptr) g.letters = l;
  ++g.letter_capacity;
  return l;
}

// One line of a block.
void line_layout(const char* line, u32 length, u32 i, f32 s, const TimingRow& row, RandState* r) {
  CreditsLetters& g = g_credits_letters;
  f32 width = 0.0f;
  // This sum must use the same advances as the placement loop below, or the line would sit off
  // centre. A space counts as a big advance in both. For "Ab" the width is 1.95 + 1.35 = 3.3, so
  // the centres land at -0.675 and +0.975 from the anchor.
  for (u32 k = 0; k < length; ++k) width += is_lower(line[k]) ? kSmallAdvance : kBigAdvance;
  // 16.5 is half of the far extent of 33 that the layout sets, which places the line's middle
  // halfway down the field.
  const Vec4 anchor = layout_point(16.5f, static_cast<f32>(i));
  f32 cell = anchor.x - width / 2.0f;
  const f32 y = anchor.y - kLetterHeight / 2.0f;
  u32 w[4];
  // The line's style comes from the block's generator: four words here, two more on the outer
  // lanes, then what the shuffles use. Adding or reordering draws changes the look of this line
  // and of the later lines in the block for the same seed.
  rand_fill_u32(w, r, 4);
  const bool stagger_in = (w[0] & 1u) != 0;
  const bool stagger_out = (w[1] & 1u) != 0;
  const bool ease_in = (w[2] & 1u) != 0;
  const bool ease_out = (w[3] & 1u) != 0;
  const f32 far = ease_out ? 50.0f : 70.0f;
  f32 arrival[3] = {50.0f, 0.0f, 0.0f};
  f32 departure[3] = {far, 0.0f, 0.0f};
  bool vertical_in = false;
  bool vertical_out = false;
  // Only the outermost lines may fly in or out vertically, 20 units to their own side. The other
  // lines keep the offsets along x.
  if (i == 0 || i == 4) {
    const f32 v = i == 0 ? 20.0f : -20.0f;
    u32 e[2];
    rand_fill_u32(e, r, 2);
    vertical_in = (e[0] & 1u) != 0;
    vertical_out = (e[1] & 1u) != 0;
    if (vertical_in) arrival[0] = 0.0f, arrival[1] = v;
    if (vertical_out) departure[0] = 0.0f, departure[1] = v;
  }
  // The step divides by these same lengths, 1.5 for an ease and 3 for a spring, when it evaluates
  // the curves. Changing them only here would make letters jump at the key times.
  const f32 in_length = ease_in ? 1.5f : 3.0f;
  const f32 out_length = ease_out ? 1.5f : 3.0f;
  const u32 in_kind = ease_in ? kCreditKeyInEase : kCreditKeyInSpring;
  const u32 out_kind = ease_out ? kCreditKeyOutEase : kCreditKeyOutSpring;
  f32 arrive[kCreditsTextBytes / 2];
  f32 depart[kCreditsTextBytes / 2];
  u32 n = 0;
  for (u32 k = 0; k < length && n < kCreditsTextBytes / 2; ++k) {
    if (line[k] == ' ') continue;
    // Times are indexed by non-space letters, so a space causes no gap in the stagger. With
    // stagger, the fifth letter (n = 4) starts at s + 0.4.
    arrive[n] = s + static_cast<f32>(n) * (stagger_in ? kStagger : 0.0f);
    depart[n] = s + in_length + row.rest + static_cast<f32>(n) * (stagger_out ? -kStagger : 0.0f);
    ++n;
  }
  // Only vertical flights with stagger are shuffled, so those letters drop in at random while
  // horizontal ones keep their reading order.
  if (vertical_in && stagger_in) shuffle(arrive, n, r);
  if (vertical_out && stagger_out) shuffle(depart, n, r);
  u32 next = 0;
  for (u32 k = 0; k < length; ++k) {
    const char c = line[k];
    if (c == ' ') {
      cell += kBigAdvance;
      continue;
    }
    const f32 advance = is_lower(c) ? kSmallAdvance : kBigAdvance;
    // The index advances before the glyph test, so a character without a glyph still uses up its
    // own time slot and the letters after it keep theirs.
    const u32 index = next++;
    // A character outside the map or without a glyph makes no letter.
    const i32 m = credits_glyph_index(c);
    const u8 glyph = m >= 0 ? g.map[m] : kCreditsNoGlyph;
    if (glyph == kCreditsNoGlyph || glyph >= g.glyph_count) {
      cell += advance;
      continue;
    }
    CreditLetter* l = take_letter();
    if (l == nullptr) {
      cell += advance;
      continue;
    }
    *l = CreditLetter{};
    l->rest[0] = cell + advance / 2.0f;
    l->rest[1] = y;
    l->rest[2] = 0.0f;
    std::memcpy(l->position, l->rest, sizeof(l->position));
    std::memcpy(l->arrival, arrival, sizeof(arrival));
    std::memcpy(l->departure, departure, sizeof(departure));
    const f32 a = arrive[index];
    const f32 d = depart[index];
    // The first key lies before any clock value in use, so a letter has a current key at any time
    // and the backwards walk can stop at index 0.
    l->keys[0] = CreditKey{-kLetterNever, kCreditKeyWaiting};
    l->keys[1] = CreditKey{a, in_kind};
    l->keys[2] = CreditKey{a + in_length, kCreditKeyResting};
    l->keys[3] = CreditKey{d, out_kind};
    l->keys[4] = CreditKey{d + out_length, kCreditKeyGone};
    l->hit_time = -kLetterNever;
    l->key_count = kCreditsLetterKeys;
    l->glyph = glyph;
    l->small = is_lower(c) ? 1 : 0;
    ++g.letter_count;
    cell += advance;
  }
}

}  // namespace

// ---- Script ----------------------------------------------------------------------------------

u32 credits_script_write(const CreditsRow* rows, u32 count, char* out, u32 capacity, u32* dropped) {
  u32 length = 0;
  u32 d = 0;
  RowText heading{};
  u32 heading_lines = 0;
  // Without room even for the terminator nothing is written, and the dropped count stays
  // untouched.
  if (capacity == 0) return 0;
  out[0] = 0;
  for (u32 r = 0; r < count; ++r) {
    const CreditsRow& row = rows[r];
    RowText t{};
    // The row is worked out on copies of the line position and the heading, and these are
    // committed only once the text has been stored. A row left out therefore has no effect on how
    // later rows are placed, and a heading left out leaves the previous one in force.
    u32 next_d = d;
    RowText next_heading = heading;
    u32 next_heading_lines = heading_lines;
    switch (row.kind) {
      case kCreditsKindTitle:
      case kCreditsKindHeading: {
        const u32 lines = row.length > kLongHeading ? 2 : 1;
        if (next_d + lines + 1 > kBlockLines) {
          t.newlines(kBlockLines - next_d);
          next_d = 0;
        }
        next_heading.length = 0;
        put_line(&next_heading, row.text, row.length, lines == 2, true);
        next_heading_lines = lines;
        t.append(next_heading.text, next_heading.length);
        next_d = (next_d + lines) % kBlockLines;
        break;
      }
      case kCreditsKindName: {
        const u32 lines = row.length >= kLongName ? 2 : 1;
        if (next_d + lines > kBlockLines) {
          t.newlines(kBlockLines - next_d);
          t.append(heading.text, heading.length);
          next_d = heading_lines;
        } else if (next_d == 0) {
          t.append(heading.text, heading.length);
          next_d = heading_lines;
        }
        put_line(&t, row.text, row.length, lines == 2, false);
        next_d = (next_d + lines) % kBlockLines;
        break;
      }
      case kCreditsKindSectionEnd:
        if (next_d != 0) {
          t.newlines(kBlockLines - next_d);
          next_d = 0;
        }
        break;
      case kCreditsKindPageMark:
        // The mark takes no line of its own. In the layout it ends the current block and switches
        // to the faster timing row, which then stays in force to the end of the script.
        t.put(kPageMark);
        break;
      default:
        break;
    }
    // A row that does not fit is left out whole; the script stays
    // terminated.
    if (t.length >= sizeof(t.text) || length + t.length + 1 > capacity) {
      if (dropped != nullptr) ++*dropped;
      continue;
    }
    std::memcpy(out + length, t.text, t.length);
    length += t.length;
    out[length] = 0;
    d = next_d;
    heading = next_heading;
    heading_lines = next_heading_lines;
  }
  return length;
}

void credits_script_build() {
  CreditsLetters& g = g_credits_letters;
  g.script_dropped = 0;
  g.script_length = credits_script_write(kCreditsTable, kCreditsRows, g.script, kCreditsTextBytes, &g.script_dropped);
  credits_markup_build();
}

// ---- Glyphs ----------------------------------------------------------------------------------

u64 credits_glyph_key(const char* name) {
  // The name word first, the name's hash as the key space: each glyph's
  // shape link and effect item lie in its own space.
  return asset_key(kCreditsGlyphKeyName, credits_glyph_hash(name));
}

namespace {

const ModelAsset* linked_model(ItemHandle h) {
  RecordRef a;
  // The size check comes before the cast, so a record too short for the structure counts as no
  // model and the glyph is left out of the table.
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &a) || !a.has(0, sizeof(ModelAsset))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(a.data);
}

const CollShapeList* linked_shape(ItemHandle h) {
  RecordRef a;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &a) || !a.has(0, sizeof(CollShapeList))) return nullptr;
  return reinterpret_cast<const CollShapeList*>(a.data);
}

// A glyph's entry: its model, its shape and its shatter item with the
// item's size (the pools copy no more than the record holds).
CreditsGlyph glyph_entry(u64 key, const ModelAsset* model) {
  CreditsGlyph out{model, linked_shape(asset_find_linked_type23(key)), asset_find_type24_item(key), 0};
  const u32 space = asset_key_high(asset_resolve_alias(key, &g_level_scope));
  const ItemHandle h = asset_find_handle(&g_level_scope, kEffectWord, space, kTypeEffectItem);
  RecordRef r;
  // The size is taken only when the handle leads to the very item found by the other lookup.
  // Otherwise it stays 0, so a size never belongs to a different record.
  if (out.effect != nullptr && h != 0 && dtype_handle_record(&g_level_scope, h, 0, &r) && r.data == out.effect) {
    out.effect_bytes = r.bytes;
  }
  return out;
}

}  // namespace

void credits_glyphs_build() {
  CreditsLetters& g = g_credits_letters;
  g.glyph_count = 0;
  // Codes that get no glyph keep the no-glyph value 0xFF. The table holds at most 64 glyphs, so a
  // real glyph number cannot equal it.
  std::memset(g.map, kCreditsNoGlyph, sizeof(g.map));
  char name[32];
  for (u32 i = 0; i < kCreditsMapCodes; ++i) {
    if (!credits_glyph_name(i, name)) continue;
    const u64 key = credits_glyph_key(name);
    const ModelAsset* model = linked_model(asset_find_linked_type15(key));
    // The model is required, while the shape and the effect may be null. A glyph without a shape
    // is still drawn, but the ray test returns no hit for it.
    if (model == nullptr || g.glyph_count >= kCreditsGlyphs) continue;
    g.glyphs[g.glyph_count] = glyph_entry(key, model);
    g.map[i] = static_cast<u8>(g.glyph_count++);
  }
}

void credits_glyphs_mark(GroupLayoutMasks* masks) {
  ItemHandle items[kCreditsMapCodes];
  u32 n = 0;
  char name[32];
  for (u32 i = 0; i < kCreditsMapCodes; ++i) {
    if (!credits_glyph_name(i, name)) continue;
    // Uses the same key and lookup as the table build, so what is flagged for loading is what the
    // build later searches for. One slot per map code means the array cannot overflow.
    const ItemHandle h = asset_find_linked_type15(credits_glyph_key(name));
    if (h != 0) items[n++] = h;
  }
  if (masks != nullptr) game_or_mask_closure(items, n, kMarkLoad, masks);
}

// ---- Layout ----------------------------------------------------------------------------------

void credits_letters_layout(u32 seed) {
  CreditsLetters& g = g_credits_letters;
  // Only the count is reset; the carved array and its capacity stay. Each slot is cleared as it is
  // taken, which puts it back at key 0, and only a forward step raises the key. A forward step
  // must therefore come before a backwards one.
  g.letter_count = 0;
  g.letters_refused = 0;
  // The play field of the credits for the layout's view.
  SongPlayState& p = g_play;
  PlayView& v = g_play_view;
  const u32 lanes = p.lane_count;
  const f32 fraction = p.lane_fraction;
  const f32 far = v.far_extent;
  const f32 near = v.near_extent;
  // Lane positions are computed through song play's own field and view, so these are swapped for
  // the credits' five lanes and put back at the end. The projection has to be rebuilt after both
  // changes, or positions would follow stale values.
  p.lane_count = 5;
  p.lane_fraction = 1.0f / 6.0f;
  v.far_extent = 33.0f;
  v.near_extent = -1.0f;
  game_setup_view_projection();
  const char* s = g.script;
  const char* end = g.script + g.script_length;
  const TimingRow* row = &kTitleRow;
  f32 t = kFirstBlock;
  while (s < end) {
    if (*s == kPageMark) {
      row = &kCreditsRow;
      ++s;
      continue;
    }
    RandState r{};
    // The seed is mixed with the number of script bytes left, which differs for each block. Blocks
    // get their own styles, yet the same script and seed give the same layout again.
    block_state(&r, static_cast<u32>(end - s), seed);
    f32 at = t;
    u32 filled = 0;
    for (u32 i = 0; i < kBlockLines && s < end && *s != kPageMark; ++i) {
      const char* line = s;
      while (s < end && *s != '\n' && *s != kPageMark) ++s;
      const u32 length = static_cast<u32>(s - line);
      if (s < end && *s == '\n') ++s;
      // An empty line keeps its lane, since i still advances, but adds no delay, so the filled
      // lines start one step apart whatever gaps lie between them.
      if (length == 0) continue;
      line_layout(line, length, i, at, *row, &r);
      at += row->line_step;
      ++filled;
    }
    // The next block starts after this one's lines, rest and gap, or after the minimum if that is
    // later. With the title row and t = 5, five filled lines give 5 + 5 + 5 + 1 = 16 against 15.5,
    // so 16 is used; four lines give 15, so 15.5 is.
    const f32 a = t + static_cast<f32>(filled) * row->line_step + row->rest + row->gap;
    const f32 b = t + row->minimum;
    t = a > b ? a : b;
  }
  p.lane_count = lanes;
  p.lane_fraction = lanes != 0 ? 1.0f / static_cast<f32>(lanes + 1) : fraction;
  v.far_extent = far;
  v.near_extent = near;
  game_setup_view_projection();
}

// ---- Flight ------------------------------------------------------------------------------------

void credits_letters_step(f32 t, f32 dt, bool backwards) {
  CreditsLetters& g = g_credits_letters;
  CreditsClose& c = g_credits_close;
  for (u32 n = 0; n < g.letter_count; ++n) {
    CreditLetter& l = letters()[n];
    // 1.
    if (!backwards) {
      // A loop, because one large time step may pass several keys. It switches at the same
      // boundary as the backwards walk, so a given time selects the same key in either direction.
      // A letter that returned to waiting counts as launched again when it next leaves key 0.
      while (l.key_index + 1 < l.key_count && t >= l.keys[l.key_index + 1].time) {
        if (l.key_index == 0) ++c.launched;
        ++l.key_index;
      }
    } else {
      while (l.key_index > 0 && t < l.keys[l.key_index].time) --l.key_index;
    }
    // 2.
    if (t >= l.hit_time) {
      const f32 e = t - l.hit_time;
      EffectPool* pool = &g.pools[l.glyph];
      // Clearing the handle lets the effect start anew if the clock later runs back into the
      // two-second window. The spawn then receives the current age e instead of 0, so it joins
      // partway through.
      if (e >= kEffectLife) {
        l.effect = 0;
      } else if (l.effect == 0) {
        const f32 s = letter_scale(l);
        const Mat34 frame = letter_frame(l);
        const Mat34 back = math_mat34_translate(frame, Vec4{0.0f, 0.0f, -0.5f * s, 0.0f});
        l.effect = fx_pool_spawn(frame, Vec4{}, pool, back, e, e - dt, rand_next_u32(&g_frame.random), 0xFFFFFFFFu);
      } else {
        rend_instance_set_params(pool, l.effect, e, e - dt);
      }
      // Skipping the flight leaves the position where it was, so the shatter's frame does not
      // drift along the letter's path.
      continue;
    }
    // 3.
    l.effect = 0;
    const CreditKey& k = l.keys[l.key_index];
    const f32 u = t - k.time;
    f32 f = 0.0f;
    const f32* offset = nullptr;
    switch (k.kind) {
      case kCreditKeyInSpring: {
        const f32 w = u / 3.0f;
        // Falls from 1 at launch to 11 * exp(-10), about 0.0005, after 3 seconds. Of a 50-unit
        // offset some 0.025 remain, too little to show when the resting key sets it to 0.
        f = (1.0f + 10.0f * w) * std::exp(-10.0f * w);
        offset = l.arrival;
        break;
      }
      case kCreditKeyInEase: {
        // The square slows the letter as it lands: halfway, at u = 0.75, x is 0.5 and f is 0.25,
        // so 12.5 of 50 units are left.
        const f32 x = (1.5f - u) / 1.5f;
        f = x * x;
        offset = l.arrival;
        break;
      }
      case kCreditKeyResting:
        offset = l.arrival;
        f = 0.0f;
        break;
      case kCreditKeyOutSpring: {
        const f32 w = u / 3.0f;
        // Leaves rest with zero speed and reaches 1 - 9 * exp(-8), about 0.997, after 3 seconds,
        // when the gone key stops the drawing.
        f = 1.0f - (1.0f + 8.0f * w) * std::exp(-8.0f * w);
        offset = l.departure;
        break;
      }
      case kCreditKeyOutEase: {
        const f32 x = u / 1.5f;
        f = x * x;
        offset = l.departure;
        break;
      }
      default:
        break;
    }
    // Waiting and gone letters have no offset and keep their last position, which does no harm
    // because the draw and the shot test skip both kinds.
    if (offset == nullptr) continue;
    for (u32 a = 0; a < 3; ++a) l.position[a] = l.rest[a] + offset[a] * f;
  }
}

// ---- Shots ---------------------------------------------------------------------------------------

const u8* credits_ray_vs_glyph(const Mat34& frame, f32 s, Vec4 start, Vec4 direction, f32 length, Vec4* hit,
                               Vec4* normal, const CollShapeList* shape) {
  // Written as a negated comparison so that a NaN scale is rejected along with zero and negative
  // ones, before the division below.
  if (shape == nullptr || !(s > 0.0f)) return nullptr;
  // Into the frame's unscaled local space: the rotation's rows are s times
  // a unit basis.
  const Vec4 rel = math_vec3_sub(start, Vec4{frame.r[0].w, frame.r[1].w, frame.r[2].w, 0.0f});
  const f32 inv = 1.0f / s;
  Vec4 o{};
  Vec4 d{};
  f32* po = &o.x;
  f32* pd = &d.x;
  const f32 r[3] = {rel.x, rel.y, rel.z};
  const f32 v[3] = {direction.x, direction.y, direction.z};
  for (u32 col = 0; col < 3; ++col) {
    f32 a = 0.0f;
    f32 b = 0.0f;
    for (u32 row = 0; row < 3; ++row) {
      const f32 m = (&frame.r[row].x)[col] * inv;
      a += m * r[row];
      b += m * v[row];
    }
    // The origin is divided by the scale twice, once to make the basis unit length and once to
    // shrink the distance. The direction is divided only once and keeps its length, so local
    // distances are world distances over s; the ray length is scaled down to match and the result
    // is multiplied by s again.
    po[col] = a * inv;
    pd[col] = b;
  }
  o.w = length * inv;
  Vec4 distance{};
  Vec4 n{};
  const u8* found = coll_ray_cast_shapes(shape, o, d, &distance, &n);
  if (found == nullptr) return nullptr;
  const f32 t = distance.x * s;
  *hit = Vec4{start.x + direction.x * t, start.y + direction.y * t, start.z + direction.z * t, t};
  const f32 nl[3] = {n.x, n.y, n.z};
  f32 out[3] = {0.0f, 0.0f, 0.0f};
  for (u32 row = 0; row < 3; ++row) {
    for (u32 col = 0; col < 3; ++col) out[row] += (&frame.r[row].x)[col] * inv * nl[col];
  }
  *normal = Vec4{out[0], out[1], out[2], 0.0f};
  return found;
}

f32 credits_shot(void*, i32 lane) {
  CreditsLetters& g = g_credits_letters;
  CreditsClose& c = g_credits_close;
  ++g.shots;
  const f32 t = c.time;
  const Vec4 start = layout_point(0.0f, static_cast<f32>(lane));
  const Vec4 direction{1.0f, 0.0f, 0.0f, 0.0f};
  // Song play's shot range: view units per chart step of the field.
  const f32 range = g_play_view.depth_scale > 0.0f ? g_play_view.depth_scale : 1.0f;
  f32 length = g_play_view.far_extent * range;
  CreditLetter* best = nullptr;
  Vec4 best_point{};
  for (u32 n = 0; n < g.letter_count; ++n) {
    CreditLetter& l = letters()[n];
    const u32 kind = l.keys[l.key_index].kind;
    // Letters that have not launched, have flown out or were already hit at this time do not stop
    // the ray.
    if (kind == kCreditKeyWaiting || kind == kCreditKeyGone || !(l.hit_time > t)) continue;
    const CollShapeList* shape = l.glyph < g.glyph_count ? g.glyphs[l.glyph].shape : nullptr;
    Vec4 point{};
    Vec4 normal{};
    if (credits_ray_vs_glyph(letter_frame(l), letter_scale(l), start, direction, length, &point, &normal, shape) ==
        nullptr) {
      continue;
    }
    // A hit shortens the ray: the nearest letter wins.
    length = point.w;
    best = &l;
    best_point = point;
  }
  const f32 from[3] = {start.x, start.y, start.z};
  // The shot sounds whether or not it hits, which is why it is played before the early return for
  // a miss.
  play_timeline_play_cue_now(&c.timeline, from, kCreditsShotCue, g_credits_gains.shot, 255, 9);
  if (best == nullptr) return kMissLength;
  // Storing a time instead of a flag makes the hit reversible: once the clock runs back before it,
  // the letter follows its keys and is drawn again.
  best->hit_time = t;
  best->hit_position[0] = best_point.x;
  best->hit_position[1] = best_point.y;
  best->hit_position[2] = best_point.z;
  c.score += kShotScore;
  ++c.hits;
  play_timeline_play_cue_now(&c.timeline, best->hit_position, kCreditsHitCue, g_credits_gains.hit, 255, 255);
  // The ray was measured in view units, so the range factor is divided out for the caller: with a
  // factor of 2, a hit at 30 units returns 15. A miss returns the fixed length instead.
  return length / range;
}

// ---- Draw ----------------------------------------------------------------------------------------

void credits_letters_draw() {
  CreditsLetters& g = g_credits_letters;
  const f32 t = g_credits_close.time;
  g.drawn = 0;
  // The loop draws with pass-state bytes 4 and 5 at 2 and 6, as the
  // pools' models do; the saved word comes back after it.
  play_pool_pass_state(true);
  for (u32 n = 0; n < g.letter_count; ++n) {
    const CreditLetter& l = letters()[n];
    const u32 kind = l.keys[l.key_index].kind;
    if (kind == kCreditKeyWaiting || kind == kCreditKeyGone || !(l.hit_time > t)) continue;
    // The glyph number was stored at layout time, so it is checked against the current table
    // before it is used as an index.
    if (l.glyph >= g.glyph_count || g.glyphs[l.glyph].model == nullptr) continue;
    gfx_model_draw_at(nullptr, g.glyphs[l.glyph].model, 0, letter_frame(l), 255, kLetterPassMask, 255);
    ++g.drawn;
  }
  play_pool_pass_state(false);
}
