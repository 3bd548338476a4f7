// The save hooks, the leaderboards' exit line, and the run's rule queries.
#include "game/progress/progress_services.h"

#include <cstdio>

#include "game/progress/boards.h"
#include "game/progress/save_image.h"
#include "platform/common/calllog.h"

void save_setup() {
  plat::calllog_record("save_setup");
  save_init();
  save_read_begin();
}

void save_request_upkeep() {
  plat::calllog_record("save_request_upkeep");
  save_poll();
}

void save_wait_pending() {
  plat::calllog_record("save_wait_pending");
  save_shutdown();
  char line[200];
  save_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
}

void boards_exit_line() {
  char line[400];
  board_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
}

namespace {
bool g_chal_special_on = false;
}  // namespace

bool chal_rule_allows_rewind() { return true; }
bool chal_special_short_pause() { return false; }

u32 chal_rule_text(char* out, u32 capacity) {
  if (out != nullptr && capacity > 0) out[0] = '\0';
  return 0;
}

bool chal_special_active() { return g_chal_special_on; }

void chal_special_activate(bool on) {
  if (on) plat::calllog_record("chal_special_activate");
  g_chal_special_on = on;
}
