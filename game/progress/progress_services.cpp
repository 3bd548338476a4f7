// The save hooks, the leaderboards' exit line, and the run's rule queries.
#include "game/progress/progress_services.h"

#include <cstdio>

#include "engine/input/input.h"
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

// The shutdown comes first so that a write still in flight is finished and counted before
// save_line reads the counters.
void save_wait_pending() {
  plat::calllog_record("save_wait_pending");
  save_shutdown();
  char line[320];
  save_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
  // The save image's controller profiles as input kept and used them.
  input_profiles_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
}

void boards_exit_line() {
  char line[400];
  board_line(line, sizeof(line));
  std::fprintf(stderr, "%s\n", line);
}

ChallengeRuleCounts g_chal_rule_counts = {};

namespace {
bool g_chal_special_on = false;
// Held as a pointer, not a copy: the challenge must stay alive until another one, or null, is
// selected.
const Challenge* g_chal_running = nullptr;

// The rewind setting that disables rewinding (modifier nibble 0; 2 makes
// it free).
constexpr u32 kRewindSettingNone = 1;

// The common gate of the three queries: a challenge without rule or operations is treated like
// none, and the answered counter stays as it was.
bool chal_has_rule(const Challenge* c) { return c != nullptr && c->rule != nullptr && c->ops != nullptr; }
}  // namespace

void chal_rule_select(const Challenge* challenge) {
  g_chal_running = challenge;
  if (challenge != nullptr) plat::calllog_record("chal_rule_select");
}

const Challenge* chal_rule_running() { return g_chal_running; }

bool chal_rule_allows_rewind() {
  const Challenge* c = g_chal_running;
  if (!chal_has_rule(c)) return true;
  ++g_chal_rule_counts.answered;
  // Nibble 0 is the low four bits: modifiers ending in hex 21 give 1 and refuse, those ending in
  // 12 give 2 and allow.
  const bool allowed = chal_nibble(c->rule->modifiers, 0) != kRewindSettingNone;
  if (!allowed) ++g_chal_rule_counts.rewind_refused;
  return allowed;
}

bool chal_special_short_pause() {
  const Challenge* c = g_chal_running;
  if (!chal_has_rule(c) || c->ops->special == nullptr) return false;
  ++g_chal_rule_counts.answered;
  const bool yes = c->ops->special(c);
  if (yes) ++g_chal_rule_counts.short_pauses;
  return yes;
}

u32 chal_rule_text(char* out, u32 capacity) {
  if (out == nullptr || capacity == 0) return 0;
  // Terminated before the gate, so every later return leaves a valid string.
  out[0] = '\0';
  const Challenge* c = g_chal_running;
  if (!chal_has_rule(c) || c->ops->describe == nullptr) return 0;
  ++g_chal_rule_counts.answered;
  const u32 n = c->ops->describe(c, out, capacity);
  // Keeps the terminator inside the buffer: with capacity 64, a returned 80 becomes 63.
  const u32 length = n < capacity ? n : capacity - 1;
  out[length] = '\0';
  if (length > 0) ++g_chal_rule_counts.texts;
  return length;
}

bool chal_special_active() { return g_chal_special_on; }

// Kept apart from the selected challenge: chal_rule_select does not touch this flag.
void chal_special_activate(bool on) {
  if (on) plat::calllog_record("chal_special_activate");
  g_chal_special_on = on;
}
