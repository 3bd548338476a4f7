// The challenges' classes, requirement lines, ratings, instances and the
// end of a challenge run.
#include "game/progress/challenges.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/row_format.h"
#include "game/progress/boards.h"
#include "game/progress/save_image.h"
#include "game/progress/progress_services.h"
#include "platform/common/calllog.h"

// Runs the game's challenges: it builds an instance for each rule, describes and judges it through
// its class's function table, and rates and records the run when it ends. chal_create_all must
// succeed before chal_instance can hand out an instance; its ops then answer start, check, status
// and describe calls. The ops and the rating functions read the live run through the installed
// host, and each has a fallback answer when there is none. chal_finish_run ties these together:
// pass test, rating, save nibble, host call, totals, board. It leaves its findings in
// g_chal_record, which chal_line prints; the index -1 there means no run has finished yet.
ChallengeRunRecord g_chal_record = {0, -1, {0, 0, 0}, 0, 0, {0, 0, 0}, 0};

namespace {

// Null until chal_install_host is called, so each use tests both this pointer and the wanted
// function pointer.
const ChallengeHostOps* g_chal_host = nullptr;
// Set by chal_create_all once the whole table is filled, and cleared by chal_instances_forget.
Challenge** g_chal_instances = nullptr;

// The rows the challenges write, with their argument signatures.
constexpr TextRowId kRowSpeed = {242, "i"};
// The score rows take text ("s") rather than an integer, because chal_number has already turned
// the score into a string with its digit groups.
constexpr TextRowId kRowScoreAtMost = {243, "s"};
constexpr TextRowId kRowScoreAtLeast = {244, "s"};
constexpr TextRowId kRowSpecial = {245, "si"};
constexpr TextRowId kRowNoDamageAlt = {247, ""};
constexpr TextRowId kRowNoDamage = {248, ""};
constexpr TextRowId kRowStatusClean = {249, ""};
constexpr TextRowId kRowCatchAll = {250, ""};
constexpr TextRowId kRowCatchAllAlt = {251, ""};
constexpr TextRowId kRowDodgeAll = {252, ""};
constexpr TextRowId kRowStatusCleanAlt = {253, ""};
constexpr TextRowId kRowJustPlay = {259, ""};
constexpr TextRowId kRowRewindCharges = {260, "i"};
constexpr TextRowId kRowMultiplier = {262, "i"};
constexpr TextRowId kRowScoreStatus = {270, "s"};

// ---- Text helpers ------------------------------------------------------------------------------

// Writes a row (with its arguments) at `at`, then a newline; the new end.
char* chal_put_row(char* at, char* end, TextRowId row, const TextRowArg* args, u32 count, bool newline) {
  // A full buffer returns the same position, so callers can chain rows without checking: rows that
  // no longer fit are dropped.
  if (at >= end) return at;
  const u32 capacity = static_cast<u32>(end - at) + 1;  // the terminator's byte is kept past end
  const i32 n = text_format_row(at, capacity, row, text_string_get(row.row), args, count);
  // The next row must start on this row's terminator, so a negative result from the formatter is
  // replaced by measuring what was written.
  char* p = at + (n < 0 ? std::strlen(at) : static_cast<size_t>(n));
  // The newline needs one free byte before end. The terminator then lands on end at the latest,
  // which is the byte chal_buffer held back.
  if (newline && p < end) {
    *p++ = '\n';
    *p = '\0';
  }
  return p;
}

char* chal_put_plain(char* at, char* end, TextRowId row) { return chal_put_row(at, end, row, nullptr, 0, true); }

// A number with its digit groups (through the host), plain decimal without one.
void chal_number(char* out, u32 capacity, i32 value) {
  // Both the host and its function may be absent; the fallback keeps the number readable, without
  // grouping.
  if (g_chal_host != nullptr && g_chal_host->format_number != nullptr) {
    g_chal_host->format_number(out, capacity, value);
  } else {
    std::snprintf(out, capacity, "%d", value);
  }
}

i32 chal_percent(f32 factor) { return static_cast<i32>(std::lround(factor * 20.0f)) * 5; }

// Nibble n covers bits 4n to 4n+3, so n must be 0 to 15. The describe functions use this to
// suppress a requirement line that their own first row already replaces.
u64 chal_clear_nibble(u64 m, u32 n) { return m & ~(static_cast<u64>(0xF) << (4 * n)); }

// Starts a description: the buffer's end with one byte kept for the terminator.
struct DescribeBuffer {
  char* at;
  // Where the terminator goes at the latest; text characters stay before it.
  char* end;
  char* start;
};
// A capacity of 0 leaves the buffer untouched and makes at equal to end, which turns every later
// chal_put_row into a no-op. A capacity of 1 does the same after writing the terminator.
DescribeBuffer chal_buffer(char* buffer, u32 capacity) {
  if (capacity > 0) buffer[0] = '\0';
  return DescribeBuffer{buffer, buffer + (capacity > 0 ? capacity - 1 : 0), buffer};
}
// Characters written so far, without the terminator.
u32 chal_length(const DescribeBuffer& b) { return static_cast<u32>(b.at - b.start); }

// False means there is no run to judge. Callers then pick a neutral answer: checks return the code
// they were given, passed tests fail, the held test succeeds and ratings are 0.
bool chal_view(ChallengeRunView* v) {
  return g_chal_host != nullptr && g_chal_host->run_view != nullptr && g_chal_host->run_view(v);
}

// ---- Operations shared by the classes -----------------------------------------------------------

bool chal_op_not_special(const Challenge*) { return false; }
bool chal_op_special(const Challenge*) { return true; }
void chal_op_start_nothing(Challenge*) {}
// Shared by the speed and special classes, whose rules both carry a factor. Without a host the
// speed is left alone.
void chal_op_start_speed(Challenge* c) {
  if (g_chal_host != nullptr && g_chal_host->set_speed != nullptr) g_chal_host->set_speed(c->rule->parameter.factor);
}
bool chal_op_true(const Challenge*) { return true; }
// For classes without an ending condition of their own: the caller's code goes through as it came.
i32 chal_op_check_unchanged(Challenge*, i32 code) { return code; }

// Only nibble 6 of the modifiers produces a status text here. Without it the text is emptied, so a
// caller's old contents do not show through.
ChallengeStatus chal_op_status_common(const Challenge* c, char* text, u32 capacity) {
  const u64 m = c->rule->modifiers;
  // The top byte, nibbles 14 and 15, holds a number rather than requirements; no entry of
  // kRequirementLines reads those two nibbles.
  const u32 number = static_cast<u32>(m >> 56);
  if (chal_nibble(m, 6) == 0) {
    if (capacity > 0) text[0] = '\0';
    return ChallengeStatus{false, number};
  }
  DescribeBuffer b = chal_buffer(text, capacity);
  chal_put_row(b.at, b.end, kRowStatusCleanAlt, nullptr, 0, false);
  return ChallengeStatus{true, number};
}

// ---- The nine classes ------------------------------------------------------------------------------

// 1 plain.
u32 describe_plain(const Challenge* c, char* buffer, u32 capacity) {
  // The fixed text stands in for the whole description, so no requirement lines follow it.
  if (chal_fixed_text(c->rule->modifiers, buffer, capacity)) return static_cast<u32>(std::strlen(buffer));
  DescribeBuffer b = chal_buffer(buffer, capacity);
  b.at = chal_requirement_lines(c->rule->modifiers, b.at, b.end);
  return chal_length(b);
}

// 2 speed.
u32 describe_speed(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  // The text shows the factor rounded to 5 percent, while chal_op_start_speed hands the host the
  // exact factor.
  const TextRowArg arg = text_arg_int(chal_percent(c->rule->parameter.factor));
  b.at = chal_put_row(b.at, b.end, kRowSpeed, &arg, 1, true);
  b.at = chal_requirement_lines(c->rule->modifiers, b.at, b.end);
  return chal_length(b);
}

// 3 score at least.
bool held_score_at_least(const Challenge* c) {
  ChallengeRunView v{};
  // With no run to look at, the condition counts as held, in contrast to the passed tests, which
  // need a run.
  return !chal_view(&v) || v.score >= c->rule->parameter.value;
}
ChallengeStatus status_score_at_least(const Challenge* c, char* text, u32 capacity) {
  // Preparing the buffer first also empties the text for the early return below, when the score is
  // high enough or there is no run.
  DescribeBuffer b = chal_buffer(text, capacity);
  const u32 number = static_cast<u32>(c->rule->modifiers >> 56);
  ChallengeRunView v{};
  if (!chal_view(&v) || v.score >= c->rule->parameter.value) return ChallengeStatus{false, number};
  char digits[32];
  chal_number(digits, sizeof(digits), c->rule->parameter.value);
  const TextRowArg arg = text_arg_text(digits);
  chal_put_row(b.at, b.end, kRowScoreStatus, &arg, 1, false);
  return ChallengeStatus{true, number};
}
// Replaces the caller's code with 1 while the score is under the parameter. With a parameter of
// 5000, a score of 4999 gives 1 and 5000 keeps the code.
i32 check_score_at_least(Challenge* c, i32 code) {
  ChallengeRunView v{};
  if (chal_view(&v) && v.score < c->rule->parameter.value) return 1;
  return code;
}
// The two score classes differ only in their first row, so both describe functions come here with
// theirs.
u32 describe_score_row(const Challenge* c, char* buffer, u32 capacity, TextRowId row) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  char digits[32];
  chal_number(digits, sizeof(digits), c->rule->parameter.value);
  const TextRowArg arg = text_arg_text(digits);
  b.at = chal_put_row(b.at, b.end, row, &arg, 1, true);
  b.at = chal_requirement_lines(c->rule->modifiers, b.at, b.end);
  return chal_length(b);
}
u32 describe_score_at_least(const Challenge* c, char* buffer, u32 capacity) {
  return describe_score_row(c, buffer, capacity, kRowScoreAtLeast);
}

// 4 score at most. Scores fall from par as the song is played: the run
// ends (code 3) once the score has come down to the parameter, and counts
// when it ends at or below it.
bool passed_score_at_most(const Challenge* c) {
  ChallengeRunView v{};
  // Uses the same comparison as check_score_at_most, so a run ended by its code 3 also passes if
  // the score has not changed since.
  return chal_view(&v) && v.score <= c->rule->parameter.value;
}
i32 check_score_at_most(Challenge* c, i32 code) {
  ChallengeRunView v{};
  if (chal_view(&v) && v.score <= c->rule->parameter.value) return 3;
  return code;
}
u32 describe_score_at_most(const Challenge* c, char* buffer, u32 capacity) {
  return describe_score_row(c, buffer, capacity, kRowScoreAtMost);
}

// 5 three statistics clear.
i32 check_three_clear(Challenge*, i32 code) {
  ChallengeRunView v{};
  // A single nonzero count among statistics 3, 5 and 7 is enough to replace the code with 1.
  if (chal_view(&v) && (v.statistics[3] != 0 || v.statistics[5] != 0 || v.statistics[7] != 0)) return 1;
  return code;
}
u32 describe_three_clear(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  const u64 m = c->rule->modifiers;
  // Nibble 6 is expressed by the alternative first row. It is cleared before the requirement lines
  // are written, or its own line, row 267, would repeat the condition.
  if (chal_nibble(m, 6) != 0) {
    b.at = chal_put_plain(b.at, b.end, kRowCatchAllAlt);
    b.at = chal_requirement_lines(chal_clear_nibble(m, 6), b.at, b.end);
  } else {
    b.at = chal_put_plain(b.at, b.end, kRowCatchAll);
    b.at = chal_requirement_lines(m, b.at, b.end);
  }
  return chal_length(b);
}

// 6 eight statistics clear.
i32 check_eight_clear(Challenge*, i32 code) {
  ChallengeRunView v{};
  if (!chal_view(&v)) return code;
  // Visits the odd indexes 9, 11 and so on up to 23, eight in all. The odd indexes 3, 5 and 7
  // belong to check_three_clear.
  for (u32 k = 9; k <= 23; k += 2) {
    if (v.statistics[k] != 0) return 1;
  }
  return code;
}
u32 describe_eight_clear(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  b.at = chal_put_plain(b.at, b.end, kRowDodgeAll);
  b.at = chal_requirement_lines(c->rule->modifiers, b.at, b.end);
  return chal_length(b);
}

// 7 twelve statistics clear.
ChallengeStatus status_twelve_clear(const Challenge* c, char* text, u32 capacity) {
  DescribeBuffer b = chal_buffer(text, capacity);
  chal_put_row(b.at, b.end, chal_nibble(c->rule->modifiers, 6) != 0 ? kRowStatusCleanAlt : kRowStatusClean, nullptr,
               0, false);
  return ChallengeStatus{true, 0};
}
i32 check_twelve_clear(Challenge*, i32 code) {
  ChallengeRunView v{};
  if (!chal_view(&v)) return code;
  // Summed in 64 bits so that adding twelve counts does not overflow.
  i64 sum = 0;
  // Takes the even indexes 2 to 24, which are twelve; the odd ones are judged by the classes
  // above.
  for (u32 k = 2; k <= 24; k += 2) sum += v.statistics[k];
  return sum > 0 ? 1 : code;
}
u32 describe_twelve_clear(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  const u64 m = c->rule->modifiers;
  b.at = chal_put_plain(b.at, b.end, chal_nibble(m, 0) != 0 ? kRowNoDamageAlt : kRowNoDamage);
  // Nibbles 1, 2 and 6 are removed because the first row stands for them here. Nibble 0 stays: it
  // selects the alternative first row and still adds its own line, so a value of 1 also writes row
  // 255.
  b.at = chal_requirement_lines(chal_clear_nibble(chal_clear_nibble(chal_clear_nibble(m, 1), 2), 6), b.at, b.end);
  return chal_length(b);
}

// 8 multiplier at least.
bool passed_multiplier(const Challenge* c) {
  ChallengeRunView v{};
  // Only the low byte of the parameter counts. The cast must match the ones in check_multiplier
  // and describe_multiplier, or the run would be ended, passed and described by different numbers.
  return chal_view(&v) && v.multiplier >= static_cast<u8>(c->rule->parameter.value);
}
i32 check_multiplier(Challenge* c, i32 code) {
  ChallengeRunView v{};
  // Code 3, as in check_score_at_most, is returned when the goal is met; passed_multiplier then
  // makes the same comparison at the end of the run.
  if (chal_view(&v) && v.multiplier >= static_cast<u8>(c->rule->parameter.value)) return 3;
  return code;
}
u32 describe_multiplier(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  const TextRowArg arg = text_arg_int(static_cast<u8>(c->rule->parameter.value));
  b.at = chal_put_row(b.at, b.end, kRowMultiplier, &arg, 1, true);
  b.at = chal_requirement_lines(c->rule->modifiers, b.at, b.end);
  return chal_length(b);
}

// 9 special.
bool passed_special(const Challenge* c) {
  ChallengeRunView v{};
  return chal_view(&v) && v.score >= c->rule->parameter.value;
}
// Reaching the score gives 4, a code of its own, where the other goal classes return 3.
i32 check_special(Challenge* c, i32 code) {
  ChallengeRunView v{};
  if (chal_view(&v) && v.score >= c->rule->parameter.value) return 4;
  return code;
}
u32 describe_special(const Challenge* c, char* buffer, u32 capacity) {
  DescribeBuffer b = chal_buffer(buffer, capacity);
  char digits[32];
  chal_number(digits, sizeof(digits), c->rule->parameter.value);
  // The order follows the row's signature "si": the score as text first, then the percentage as an
  // integer.
  const TextRowArg args[2] = {text_arg_text(digits), text_arg_int(chal_percent(c->rule->parameter.factor))};
  // The special row is the entire description; the rule's modifiers add no lines here, unlike in
  // the other classes.
  b.at = chal_put_row(b.at, b.end, kRowSpecial, args, 2, true);
  return chal_length(b);
}

// The entries are positional: special, start, passed, held, status, check, describe. The first,
// third and fourth have the same function type, so swapping them would still compile.
constexpr ChallengeOps kOpsPlain = {chal_op_not_special, chal_op_start_nothing, chal_op_true, chal_op_true, chal_op_status_common,
                                    chal_op_check_unchanged, describe_plain};
constexpr ChallengeOps kOpsSpeed = {chal_op_not_special, chal_op_start_speed, chal_op_true, chal_op_true, chal_op_status_common,
                                    chal_op_check_unchanged, describe_speed};
// The score condition sits in held and check, while passed accepts any run. chal_finish_run asks
// only passed, so it does not test the score again.
constexpr ChallengeOps kOpsScoreAtLeast = {chal_op_not_special,        chal_op_start_nothing,     chal_op_true,
                                           held_score_at_least,   status_score_at_least, check_score_at_least,
                                           describe_score_at_least};
constexpr ChallengeOps kOpsScoreAtMost = {chal_op_not_special,   chal_op_start_nothing,    passed_score_at_most,  chal_op_true,
                                          chal_op_status_common, check_score_at_most, describe_score_at_most};
// The three classes that need clear statistics enforce this through check alone; their passed
// entry accepts every run that gets to chal_finish_run.
constexpr ChallengeOps kOpsThreeClear = {chal_op_not_special,   chal_op_start_nothing,  chal_op_true,             chal_op_true,
                                         chal_op_status_common, check_three_clear, describe_three_clear};
constexpr ChallengeOps kOpsEightClear = {chal_op_not_special,   chal_op_start_nothing,  chal_op_true,             chal_op_true,
                                         chal_op_status_common, check_eight_clear, describe_eight_clear};
constexpr ChallengeOps kOpsTwelveClear = {chal_op_not_special,      chal_op_start_nothing,   chal_op_true,              chal_op_true,
                                          status_twelve_clear, check_twelve_clear, describe_twelve_clear};
constexpr ChallengeOps kOpsMultiplier = {chal_op_not_special,   chal_op_start_nothing, passed_multiplier,  chal_op_true,
                                         chal_op_status_common, check_multiplier, describe_multiplier};
// The only table that answers true to the first question. It shares the start function with the
// speed class, so the rule's factor applies here too.
constexpr ChallengeOps kOpsSpecial = {chal_op_special,       chal_op_start_speed, passed_special,  chal_op_true,
                                      chal_op_status_common, check_special,  describe_special};

// One creator per ops table, chosen at compile time. It overwrites the whole instance and leaves
// the index at 0, so the index has to be set after this call.
template <const ChallengeOps* Ops>
void chal_create_instance(Challenge* out, const ChallengeRule* rule) {
  *out = Challenge{Ops, rule, 0, kChallengeNoLabel, kChallengeNoLabel};
}

// ---- Requirement lines ---------------------------------------------------------------------------

enum class ChalLineKind : u8 { Fixed, Number, Table };
// Ties one modifier nibble to the text row it produces. Fixed and number kinds react to any
// nonzero value; the table kind picks a row by value.
struct ChalRequirementLine {
  u8 nibble;
  ChalLineKind kind;
  u16 row;           // fixed and number kinds
  u16 table[4];      // table kind: the row of value v is table[v - 1], 0 none
};
// The order of entries is the order of lines on screen, not nibble order. In the entry for nibble
// 1, the values 1 and 3 write rows 263 and 264, while 2 and 4 write nothing.
constexpr ChalRequirementLine kRequirementLines[12] = {
    {3, ChalLineKind::Fixed, 258, {}},          {10, ChalLineKind::Fixed, 265, {}},
    {7, ChalLineKind::Fixed, 261, {}},          {8, ChalLineKind::Fixed, 256, {}},
    {5, ChalLineKind::Fixed, 257, {}},          {11, ChalLineKind::Fixed, 266, {}},
    {13, ChalLineKind::Number, 260, {}},        {1, ChalLineKind::Table, 0, {263, 0, 264, 0}},
    {2, ChalLineKind::Table, 0, {0, 246, 255, 254}}, {0, ChalLineKind::Table, 0, {255, 254, 0, 0}},
    {12, ChalLineKind::Fixed, 268, {}},         {6, ChalLineKind::Fixed, 267, {}},
};

// The one modifier set described by row 259 alone.
constexpr u64 kFixedTextModifiers = chal_modifiers(0, 0x10);

}  // namespace

// Each class names its ops table twice, once directly and once as the creator's template argument.
// The two must agree, because instances take their ops from the creator.
const ChallengeClass kClassPlain = {&kOpsPlain, chal_create_instance<&kOpsPlain>};
const ChallengeClass kClassSpeed = {&kOpsSpeed, chal_create_instance<&kOpsSpeed>};
const ChallengeClass kClassScoreAtLeast = {&kOpsScoreAtLeast, chal_create_instance<&kOpsScoreAtLeast>};
const ChallengeClass kClassScoreAtMost = {&kOpsScoreAtMost, chal_create_instance<&kOpsScoreAtMost>};
const ChallengeClass kClassThreeClear = {&kOpsThreeClear, chal_create_instance<&kOpsThreeClear>};
const ChallengeClass kClassEightClear = {&kOpsEightClear, chal_create_instance<&kOpsEightClear>};
const ChallengeClass kClassTwelveClear = {&kOpsTwelveClear, chal_create_instance<&kOpsTwelveClear>};
const ChallengeClass kClassMultiplier = {&kOpsMultiplier, chal_create_instance<&kOpsMultiplier>};
const ChallengeClass kClassSpecial = {&kOpsSpecial, chal_create_instance<&kOpsSpecial>};

// Keeps the pointer and copies nothing, so the ops must outlive their use here. Passing null
// returns the challenges to their fallbacks.
void chal_install_host(const ChallengeHostOps* ops) { g_chal_host = ops; }
const ChallengeHostOps* chal_host() { return g_chal_host; }

u32 chal_row_text(u32 row, char* buffer, u32 capacity) {
  if (capacity == 0) return 0;
  const i32 n = std::snprintf(buffer, capacity, "%s", text_string_get(row));
  // snprintf reports the length it wanted, so a cut text is clamped to what was stored: 40
  // characters into a capacity of 16 return 15.
  return n < 0 ? 0 : (static_cast<u32>(n) < capacity ? static_cast<u32>(n) : capacity - 1);
}

bool chal_fixed_text(u64 modifiers, char* buffer, u32 capacity) {
  // The whole 64-bit value must match, so one further modifier sends the caller to the requirement
  // lines instead. The buffer is not touched on false.
  if (modifiers != kFixedTextModifiers) return false;
  DescribeBuffer b = chal_buffer(buffer, capacity);
  chal_put_row(b.at, b.end, kRowJustPlay, nullptr, 0, false);
  return true;
}

// Appends one line for each set modifier that has a row and returns the new end, so callers can
// write their own row first and continue from it.
char* chal_requirement_lines(u64 modifiers, char* at, char* end) {
  for (const ChalRequirementLine& line : kRequirementLines) {
    const u32 v = chal_nibble(modifiers, line.nibble);
    // Besides skipping unset modifiers, this keeps the table lookup below from indexing at v - 1
    // with v at 0.
    if (v == 0) continue;
    switch (line.kind) {
      case ChalLineKind::Fixed:
        at = chal_put_plain(at, end, TextRowId{line.row, ""});
        break;
      case ChalLineKind::Number: {
        const TextRowArg arg = text_arg_int(v);
        at = chal_put_row(at, end, kRowRewindCharges.row == line.row ? kRowRewindCharges : TextRowId{line.row, "i"},
                          &arg, 1, true);
        break;
      }
      case ChalLineKind::Table: {
        // Values past the table (a nibble up to 15) have no line.
        const u16 row = v <= 4 ? line.table[v - 1] : 0;
        if (row != 0) at = chal_put_plain(at, end, TextRowId{row, ""});
        break;
      }
    }
  }
  return at;
}

// ---- Ratings -----------------------------------------------------------------------------------

namespace {
// The first threshold is 0, so any ratio from 0 up rates at least 1; a negative ratio rates 0.
constexpr f32 kAccuracyAThresholds[9] = {0.0f, 0.8f, 0.85f, 0.875f, 0.9f, 0.925f, 0.95f, 0.975f, 1.0f};
constexpr u32 kAccuracyARewindLimits[3] = {5, 2, 0};
constexpr f32 kAccuracyBThresholds[12] = {0.0f,  0.80f, 0.82f, 0.84f, 0.86f, 0.88f,
                                          0.90f, 0.92f, 0.94f, 0.96f, 0.98f, 1.0f};
constexpr u32 kChalRatingTop = 12;
}  // namespace

// Ratios below 1 rate 0 to 8 by thresholds alone: 0.9 passes five of them and rates 5. Only a full
// ratio gets to 9, and then few rewinds add up to three more.
u32 chal_accuracy_a(f32 ratio, u32 rewinds) {
  u32 r = 0;
  while (r < 9 && ratio >= kAccuracyAThresholds[r]) ++r;
  if (r < 9) return r;
  // The limits tighten, so the first one exceeded ends the climb. At a full ratio, 6 rewinds stay
  // at 9, 3 give 10, 2 give 11 and none gives 12.
  for (u32 limit : kAccuracyARewindLimits) {
    if (rewinds > limit) break;
    ++r;
  }
  return r;
}

// Counts the thresholds reached, with rewinds playing no part: 0.90 passes seven and rates 7, and
// a full ratio rates 12.
u32 chal_accuracy_b(f32 ratio) {
  u32 r = 0;
  while (r < 12 && ratio >= kAccuracyBThresholds[r]) ++r;
  return r;
}

// Works out as 12 minus the rewinds, but at least 1: none rates 12, 3 rate 9, and 11 or more rate
// 1.
u32 chal_rewinds_rating(u32 rewinds) {
  u32 r = 1;
  for (i32 limit = 10; limit >= 0; --limit) {
    if (static_cast<u32>(limit) < rewinds) break;
    ++r;
  }
  return r;
}

// Rates 12 up to x + 0.5 and loses a point for each further step before t. With x 10 and length
// 120.5 the step is 10; a t of 35 passes 10.5, 20.5 and 30.5 and rates 9.
u32 chal_finish_rating(f32 x, f32 length, f32 t) {
  const f32 step = (length - x - 0.5f) / 11.0f;
  f32 e = x + 0.5f;
  u32 r = kChalRatingTop;
  // At most eleven thresholds are passed: the rating never goes below 1,
  // even when the song is no longer than x + 0.5 (step 0 or negative).
  while (r > 1 && e < t) {
    --r;
    e += step;
  }
  return r;
}

// Starts at 12 for a score of p or more and drops a point per eleventh of the way toward q. With p
// 1200 and q 100 the step is 100, so a score of 1000 misses 1200 and 1100 and rates 10.
u32 chal_score_ratio(i32 score, i32 p, i32 q) {
  // Widened before subtracting, since the difference of two 32-bit values may not fit in 32 bits.
  const i64 s = (static_cast<i64>(p) - q) / 11;  // truncated toward zero
  i64 threshold = p;
  u32 r = kChalRatingTop;
  while (r > 1 && score < threshold) {
    --r;
    threshold -= s;
  }
  return r;
}

// The rating functions share one signature, so this one ignores both arguments. A rating of 0 here
// can also mean that no run could be read.
u32 chal_rate_accuracy_a(const Challenge*, u32) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_accuracy_a(v.good_ratio, v.rewinds_used) : 0;
}
u32 chal_rate_accuracy_b(const Challenge*, u32) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_accuracy_b(v.good_ratio) : 0;
}
u32 chal_rate_rewinds(const Challenge*, u32) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_rewinds_rating(v.rewinds_used) : 0;
}
// The rating's parameter is a plain u32 that carries the bits of a float. It must be stored with
// the matching bit cast; a numeric conversion would give a different x.
u32 chal_rate_early_finish(const Challenge*, u32 parameter) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_finish_rating(std::bit_cast<f32>(parameter), v.song_length, v.end_time) : 0;
}
// Measures the time left at the end instead of the time played, so the same scale now rewards a
// late finish.
u32 chal_rate_late_finish(const Challenge*, u32 parameter) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_finish_rating(std::bit_cast<f32>(parameter), v.song_length, v.song_length - v.end_time)
                       : 0;
}
// The upper mark comes from the rating's parameter, read as signed, and the lower one from the
// rule's own score parameter.
u32 chal_rate_score_ratio(const Challenge* c, u32 parameter) {
  ChallengeRunView v{};
  return chal_view(&v) ? chal_score_ratio(v.score, static_cast<i32>(parameter), c->rule->parameter.value) : 0;
}
// As defined, the ratio of a statistic to itself: every run rates 12.
u32 chal_rate_statistic(const Challenge*, u32) { return kChalRatingTop; }

const ChallengeRating kRatingAccuracyA = {chal_rate_accuracy_a, 0, kChallengeNoTarget};
const ChallengeRating kRatingAccuracyB = {chal_rate_accuracy_b, 0, kChallengeNoTarget};
// The same rating with a target of 9, which chal_accuracy_a returns only when the ratio reaches
// 1.0.
const ChallengeRating kRatingAccuracyA9 = {chal_rate_accuracy_a, 0, 9};
const ChallengeRating kRatingRewinds = {chal_rate_rewinds, 0, kChallengeNoTarget};
const ChallengeRating kRatingStatistic = {chal_rate_statistic, 0, kChallengeNoTarget};

// ---- Instances ---------------------------------------------------------------------------------

bool chal_create_all() {
  auto** table = static_cast<Challenge**>(mem_up_try(&g_arena, sizeof(Challenge*) * kChallengeCount, alignof(Challenge*)));
  if (table == nullptr) return false;
  for (u32 i = 0; i < kChallengeCount; ++i) {
    auto* c = static_cast<Challenge*>(mem_up_try(&g_arena, sizeof(Challenge), alignof(Challenge)));
    // The table has not been published yet, so after a failure chal_instance goes on answering as
    // it did before the call.
    if (c == nullptr) return false;
    const ChallengeRule* rule = &kChallengeRules[i];
    rule->klass->create(c, rule);
    // Must follow create, which resets the index to 0. chal_finish_run uses this index to find the
    // challenge's byte in the save.
    c->index = static_cast<u16>(i);
    table[i] = c;
  }
  g_chal_instances = table;
  return true;
}

// Null before creation, after chal_instances_forget and for an index out of range, so callers have
// to test the result.
Challenge* chal_instance(u32 index) {
  return g_chal_instances != nullptr && index < kChallengeCount ? g_chal_instances[index] : nullptr;
}

// Only drops the pointer. The instances live in g_arena and are not freed here, so this belongs
// with whatever gives that memory up.
void chal_instances_forget() { g_chal_instances = nullptr; }

bool chal_definition(u32 index, u32* level, u32* difficulty) {
  // The outputs are left unwritten on false.
  if (index >= kChallengeCount) return false;
  *level = kChallengeRules[index].level;
  *difficulty = kChallengeRules[index].difficulty;
  return true;
}

// ---- The end of a run ----------------------------------------------------------------------------

ChallengeTotals chal_totals(const SaveImage* save) {
  ChallengeTotals t{0, 0, 0};
  if (save == nullptr) return t;
  for (u8 b : save->challenge_progress) {
    const u32 lo = b & 0xFu;
    const u32 hi = b >> 4;
    // Overall counts the better of the two nibbles, not their sum: a byte of 0x73 adds 7 to
    // overall, 3 to shooter and 7 to rhythm.
    t.overall += lo > hi ? lo : hi;
    t.shooter += lo;
    t.rhythm += hi;
  }
  return t;
}

// The result is cleared first, so a null challenge or a failed run reports zeros. A failed run
// still counts as finished, but leaves the style, progress and totals of an earlier run in the
// record.
void chal_finish_run(Challenge* c, SaveImage* save, ChallengeResult* out) {
  plat::calllog_record("chal_finish_run");
  *out = ChallengeResult{0, 0, 0};
  if (c == nullptr) return;
  ChallengeRunRecord& rec = g_chal_record;
  ++rec.finished;
  rec.index = c->index;
  rec.new_bits = 0;
  // 1.
  out->passed = c->ops->passed(c) ? 1 : 0;
  // Recorded before the early return so that failed runs show up too; it is stored again once the
  // rating is known.
  rec.result = *out;
  if (out->passed == 0) return;
  // 2.
  const ChallengeRating* rating = c->rule->rating;
  u32 r = rating->rate(c, rating->parameter);
  // The rating is stored in four bits, so anything larger would spill into the neighbouring
  // nibble.
  if (r > 15) r = 15;
  out->rating = static_cast<u8>(r);
  out->target_reached = rating->target != kChallengeNoTarget && r >= rating->target ? 1 : 0;
  rec.result = *out;
  ChallengeRunView v{};
  // Without a readable run the style falls back to 1, which means the low nibble below.
  const bool guitar = chal_view(&v) && v.guitar != 0;
  rec.style = guitar ? 2 : 1;
  // Without a save the caller still gets its rating, but no progress, totals or board entry
  // follow.
  if (save == nullptr) return;
  // 3. The nibble of the run's controller.
  u8& byte = save->challenge_progress[c->index];
  const u32 shift = guitar ? 4 : 0;
  // A nibble is only ever raised, and the other controller's is kept: with a byte of 0x35, a
  // guitar rating of 9 gives 0x95, while a rating of 2 changes nothing.
  if (r > (byte >> shift & 0xFu)) byte = static_cast<u8>((byte & ~(0xFu << shift)) | r << shift);
  rec.progress = byte;
  // 4.
  if (g_chal_host != nullptr && g_chal_host->reach != nullptr) {
    // The host counts challenges from 1, so index 0 is passed as 1. This comes after the byte is
    // updated, so the host sees the new progress in the save.
    rec.new_bits = g_chal_host->reach(static_cast<u32>(c->index) + 1, save);
  }
  // 5.
  rec.totals = chal_totals(save);
  const i64 totals[3] = {static_cast<i64>(rec.totals.overall), static_cast<i64>(rec.totals.shooter),
                         static_cast<i64>(rec.totals.rhythm)};
  // Sent after every passed run that has a save, even when the nibble did not rise.
  board_submit_totals(1, totals, rec.style);
}

void chal_line(char* out, u32 capacity) {
  const ChallengeRunRecord& r = g_chal_record;
  // Any style other than 2 selects board 1, including the 0 that the record holds before the first
  // passed run.
  const u32 other = r.style == 2 ? board_index(2, kBoardChallenge) : board_index(1, kBoardChallenge);
  std::snprintf(out, capacity,
                "challenge: runs %u last %d passed %u rating %u target %u progress 0x%02X new-bits 0x%llX totals "
                "%llu/%llu/%llu boards %u %u, rule queries %u (rewind refused %u, short pauses %u, texts %u)",
                r.finished, r.index, r.result.passed, r.result.rating, r.result.target_reached, r.progress,
                static_cast<unsigned long long>(r.new_bits), static_cast<unsigned long long>(r.totals.overall),
                static_cast<unsigned long long>(r.totals.shooter), static_cast<unsigned long long>(r.totals.rhythm),
                board_index(0, kBoardChallenge), other, g_chal_rule_counts.answered, g_chal_rule_counts.rewind_refused,
                g_chal_rule_counts.short_pauses, g_chal_rule_counts.texts);
}
