#pragma once
// Rule violations: a stand-in that sees a call the real system would refuse
// or silently mishandle records a violation under a rule id such as
// "kernel.cs.leave_not_held". The call then answers as the real system does.
// Tests fail on any violation they did not declare (see harness.h);
// ZORVANE_STRICT=1 aborts at the first one.

namespace plat {

void violation(const char* rule_id, const char* detail);

}  // namespace plat
