#pragma once
// The 32-bit chart word, one per chart step, as the content tool writes it
// and song play reads it:
//   bits 0-4 event A lanes, 5-8 event A row, 9-13 event B lanes, 14-17
//   event B row, 18-20 type lane, 21-23 type kind, 24-26 aux lane, 27-28
//   aux mode, 29-31 always 0.
// Rows 1, 2, 3 and 7 hold a lane set (bit L = lane L), rows 4, 5, 6 and 8
// one lane number, row 0 nothing.
#include "engine/core/types.h"

struct ChartWordFields {
  u8 lanes[2];  // per event: lane set or lane number (5 bits)
  u8 rows[2];   // 0-8 (4 bits)
  u8 type_lane;
  u8 type_kind;
  u8 aux_lane;
  u8 aux_mode;
};

constexpr u32 chart_word_lanes(u32 w, u32 e) { return w >> (e * 9) & 0x1Fu; }
constexpr u32 chart_word_row(u32 w, u32 e) { return w >> (e * 9 + 5) & 0xFu; }
constexpr u32 chart_word_type_lane(u32 w) { return w >> 18 & 0x7u; }
constexpr u32 chart_word_type_kind(u32 w) { return w >> 21 & 0x7u; }
constexpr u32 chart_word_aux_lane(u32 w) { return w >> 24 & 0x7u; }
constexpr u32 chart_word_aux_mode(u32 w) { return w >> 27 & 0x3u; }
constexpr bool chart_word_row_is_set(u32 row) { return row == 1 || row == 2 || row == 3 || row == 7; }
constexpr bool chart_word_row_is_lane(u32 row) { return row == 4 || row == 5 || row == 6 || row == 8; }

// Each field masked to its width; bits 29-31 stay 0.
constexpr u32 chart_word_pack(const ChartWordFields& f) {
  return (f.lanes[0] & 0x1Fu) | (f.rows[0] & 0xFu) << 5 | (f.lanes[1] & 0x1Fu) << 9 | (f.rows[1] & 0xFu) << 14 |
         (f.type_lane & 0x7u) << 18 | (f.type_kind & 0x7u) << 21 | (f.aux_lane & 0x7u) << 24 | (f.aux_mode & 0x3u) << 27;
}

// The word of two events and a typed event, without an aux lane.
constexpr u32 chart_word_of(u32 lanes0, u32 row0, u32 lanes1, u32 row1, u32 type_lane, u32 type_kind) {
  ChartWordFields f{};
  f.lanes[0] = static_cast<u8>(lanes0);
  f.rows[0] = static_cast<u8>(row0);
  f.lanes[1] = static_cast<u8>(lanes1);
  f.rows[1] = static_cast<u8>(row1);
  f.type_lane = static_cast<u8>(type_lane);
  f.type_kind = static_cast<u8>(type_kind);
  return chart_word_pack(f);
}

constexpr ChartWordFields chart_word_unpack(u32 w) {
  ChartWordFields f{};
  for (u32 e = 0; e < 2; ++e) {
    f.lanes[e] = static_cast<u8>(chart_word_lanes(w, e));
    f.rows[e] = static_cast<u8>(chart_word_row(w, e));
  }
  f.type_lane = static_cast<u8>(chart_word_type_lane(w));
  f.type_kind = static_cast<u8>(chart_word_type_kind(w));
  f.aux_lane = static_cast<u8>(chart_word_aux_lane(w));
  f.aux_mode = static_cast<u8>(chart_word_aux_mode(w));
  return f;
}

static_assert(chart_word_pack(chart_word_unpack(0x1FFFFFFFu)) == 0x1FFFFFFFu, "every field round-trips");

// The 2^n-entry table of mirrored lane sets (n at most 5).
inline void chart_mirror_table(u32 lanes, u8* table) {
  if (lanes > 5) lanes = 5;
  const u32 n = 1u << lanes;
  for (u32 s = 0; s < n; ++s) {
    u32 m = 0;
    for (u32 l = 0; l < lanes; ++l) {
      if ((s >> l & 1u) != 0) m |= 1u << (lanes - 1 - l);
    }
    table[s] = static_cast<u8>(m);
  }
}

// One word mirrored over n lanes: set rows' lanes through the mirror table,
// lane rows' numbers reflected, row 0's lanes cleared; the type lane
// mirrored when the type kind is not 0, else 0; the aux lane always
// mirrored; bits 29-31 cleared. A lane number at or past the lane count
// mirrors to a value kept to its field's width.
inline u32 chart_word_mirror(u32 w, u32 lanes, const u8* table) {
  if (lanes > 5) lanes = 5;
  const u32 set_mask = (1u << lanes) - 1u;
  auto flip = [&](u32 lane, u32 width_mask) { return (lanes - 1u - lane) & width_mask; };
  ChartWordFields f = chart_word_unpack(w);
  for (u32 e = 0; e < 2; ++e) {
    const u32 row = f.rows[e];
    if (chart_word_row_is_set(row)) {
      f.lanes[e] = table[f.lanes[e] & set_mask];
    } else if (chart_word_row_is_lane(row)) {
      f.lanes[e] = static_cast<u8>(flip(f.lanes[e], 0x1Fu));
    } else if (row == 0) {
      f.lanes[e] = 0;
    }
  }
  f.type_lane = f.type_kind != 0 ? static_cast<u8>(flip(f.type_lane, 0x7u)) : 0;
  f.aux_lane = static_cast<u8>(flip(f.aux_lane, 0x7u));
  return chart_word_pack(f);
}
