#pragma once
// A generated chart's words as song play reads them, plain or mirrored over
// its lanes (the chart words' own mirror), for the tests that walk every
// chart and its mirror.
#include <vector>

#include "engine/core/types.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"

inline std::vector<u32> test_chart_words(const GeneratedChart& gc, bool mirror) {
  std::vector<u32> words(gc.words, gc.words + gc.step_count);
  if (mirror) {
    u8 table[32];
    chart_mirror_table(gc.lanes, table);
    for (u32& w : words) w = chart_word_mirror(w, gc.lanes, table);
  }
  return words;
}
