#pragma once
// An ordered log of named calls, switched on by tests (or ZORVANE_TRACE).
// Stand-ins and the placeholders of unbuilt services record into it so that
// tests can check the order in which the engine reaches them. It keeps the
// last kCallLogCapacity calls (platform/common/record_ring.h) and counts
// the older ones it dropped.

namespace plat {

bool calllog_enabled();

// Records the name (a string with static storage duration) when enabled.
void calllog_record(const char* name);

// True while tests observe the stand-ins' records (harness observe_records).
bool records_observed();

}  // namespace plat
