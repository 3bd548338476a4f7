// Least behaviour of the save set-up, the challenges and the leaderboards.
#include "game/progress/progress_services.h"

#include "platform/common/calllog.h"

void save_setup() { plat::calllog_record("save_setup"); }
void save_request_upkeep() { plat::calllog_record("save_request_upkeep"); }
void save_wait_pending() { plat::calllog_record("save_wait_pending"); }
void challenges_setup() { plat::calllog_record("challenges_setup"); }
void boards_setup() { plat::calllog_record("boards_setup"); }
void boards_upkeep() { plat::calllog_record("boards_upkeep"); }
void stats_request_current() { plat::calllog_record("stats_request_current"); }
void stats_upkeep() { plat::calllog_record("stats_upkeep"); }
