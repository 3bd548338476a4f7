/*
 * Answers two questions about a chart's runs, one through the shared row-2 count and one by its
 * own scan, recording each call in the call log.
 */
#include "game/play/play_services.h"

#include "game/content/chart_queries.h"
#include "game/play/song_tables.h"
#include "platform/common/calllog.h"

u8 g_lane_input_setting = 0;

bool chart_has_row_two_runs(const PlayChart* c) {
  plat::calllog_record("chart_has_row_two_runs");
  return chart_count_row2_runs(c) != 0;
}

bool chart_has_kind_three_runs(const PlayChart* c) {
  plat::calllog_record("chart_has_kind_three_runs");
  // Maximal stretches of consecutive kind-3 steps.
  bool in = false;
  // An empty chart skips the loop and answers false.
  for (u32 i = 0; i < c->step_count; ++i) {
    const bool h = chart_word_type_kind(c->words[i]) == 3;
    if (h && !in) return true;
    in = h;
  }
  return false;
}

