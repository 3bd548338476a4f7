#pragma once
// A generated chart mirrored over its lanes, word by word, as the tests
// that walk every chart and its mirror need it: lane sets reversed, lane
// values and the type and aux lanes reflected.
#include "engine/core/types.h"
#include "game/content/chart_word.h"

inline u32 test_chart_mirror_word(u32 w, u32 lanes) {
  const u32 row = chart_word_row(w, 0);
  const u32 set = chart_word_lanes(w, 0);
  u32 out = w & ~0x1FFu & ~(7u << 18) & ~(7u << 24) & ~(7u << 29);
  u32 field = set;
  if (chart_word_row_is_set(row)) {
    field = 0;
    for (u32 l = 0; l < lanes; ++l) field |= ((set >> l) & 1u) << (lanes - 1 - l);
  } else if (chart_word_row_is_lane(row) && set < lanes) {
    field = lanes - 1 - set;
  }
  out |= (field & 0x1Fu) | (row << 5);
  const u32 type_lane = chart_word_type_lane(w);
  out |= (chart_word_type_kind(w) != 0 && type_lane < lanes ? lanes - 1 - type_lane : type_lane) << 18;
  const u32 aux = chart_word_aux_lane(w);
  out |= (aux < lanes ? lanes - 1 - aux : aux) << 24;
  return out;
}
