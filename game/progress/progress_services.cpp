// The save hooks, the leaderboards' exit line, and the least behaviour of
// the challenges.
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
void challenges_setup() { plat::calllog_record("challenges_setup"); }
void stats_request_current() { plat::calllog_record("stats_request_current"); }
void stats_upkeep() { plat::calllog_record("stats_upkeep"); }

void boards_exit_line() {
  char line[200];
  board_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
}
