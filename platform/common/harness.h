#pragma once
// Harness face of the common stand-in machinery: clock control, settings
// overrides, violation expectations and the call log. Tests only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/clock.h"

namespace plat::harness {

// Clock.
void clock_set_mode(ClockMode mode);
ClockMode clock_mode();
void clock_set_frequency(uint64_t ticks_per_second);  // virtual mode only
void clock_advance_ns(uint64_t ns);                   // virtual mode only
void clock_reset();  // virtual time back to 0, frequency 10^9

// Settings.
void setting_override(const char* name, const char* value);  // null removes the override
void settings_clear_overrides();

// Violations.
int violation_count(const char* rule_id);
int violation_total();
void violations_reset();
// Declares that the current test expects this rule to be broken.
void expect_violation(const char* rule_id);
// Violations recorded since the last reset whose ids were not declared.
std::vector<std::string> undeclared_violations();

// Records kept for tests: a stand-in keeps records that only a reader
// needs (the graphics stand-in's draw snapshots) while this is on; the test
// main turns it on for every test program, a headless run keeps it off
// unless a setting asks for the records.
void observe_records(bool on);

// Call log: the kept calls, oldest first, and the calls dropped to keep
// the last kCallLogCapacity, both since the last clear.
void calllog_enable(bool on);
void calllog_clear();
std::vector<std::string> calllog_entries();
uint64_t calllog_dropped();

}  // namespace plat::harness
