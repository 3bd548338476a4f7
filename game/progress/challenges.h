#pragma once
// The 130 challenges: each plays one level at one difficulty under a set of
// gameplay modifiers, with a rule that decides whether the run counts and a
// rating function that turns the run into a rating 1-12. The best rating
// per challenge is kept in the save image's progress bytes (low nibble:
// other controllers, high nibble: guitar controllers); the rating sums go
// to the three challenge boards.
//
// The definitions are a constant table (challenge_table.cpp); the
// instances are made at hook 1 (chal_create_all) and live for the
// program's run. Song play (above this library) holds the current
// instance, calls on_start when the run starts, check every frame and
// chal_finish_run at the end; what the rules read of the run (score state,
// accuracy, song times) and the map's reachability walk come through the
// host table song play installs (ChallengeHostOps). Main thread only.
#include "engine/core/types.h"

struct SaveImage;
struct Challenge;

constexpr u32 kChallengeCount = 130;
constexpr u8 kChallengeNoTarget = 255;
constexpr u8 kChallengeNoLabel = 255;
constexpr u32 kChallengeStatistics = 25;

// A rating function: the rating (0-15) of the run that just ended, given
// the rating record's parameter word.
using ChallengeRateFn = u32 (*)(const Challenge* challenge, u32 parameter);

struct ChallengeRating {
  ChallengeRateFn rate;
  u32 parameter;  // a score, or a time in seconds as f32 bits
  u8 target;      // kChallengeNoTarget: none
};

// The class parameter: a score or a byte (value) and a game-speed factor.
struct ChallengeParameter {
  i32 value;
  f32 factor;
};

struct ChallengeClass;

// A challenge definition.
struct ChallengeRule {
  const ChallengeClass* klass;
  u64 modifiers;  // sixteen 4-bit fields; nibble n = bits 4n to 4n + 3
  i32 title_row;
  u8 level;
  u8 difficulty;
  f32 assist;
  const ChallengeRating* rating;
  ChallengeParameter parameter;
};

// The status line of the results panel: has_text when the text buffer was
// filled, and the number shown beside it.
struct ChallengeStatus {
  bool has_text;
  u32 number;
};

// A class's operations in slot order.
struct ChallengeOps {
  bool (*special)(const Challenge*);
  void (*on_start)(Challenge*);
  bool (*passed)(const Challenge*);
  bool (*held)(const Challenge*);
  ChallengeStatus (*status)(const Challenge*, char* text, u32 capacity);
  // The current run code in, the code out: unchanged, or 1 (failed), 3
  // or 4 (the run ends).
  i32 (*check)(Challenge*, i32 code);
  // The description into buffer (capacity bytes, always terminated); the
  // length written.
  u32 (*describe)(const Challenge*, char* buffer, u32 capacity);
};

struct ChallengeClass {
  const ChallengeOps* ops;
  // Fills an instance (taken by the caller) for the definition.
  void (*create)(Challenge* out, const ChallengeRule* rule);
};

// An instance.
struct Challenge {
  const ChallengeOps* ops;
  const ChallengeRule* rule;
  u16 index;
  u8 map_column;  // label letter, kChallengeNoLabel until the map labels it
  u8 map_row;     // label digit 1-5
};

// The classes, 1 to 9.
extern const ChallengeClass kClassPlain;
extern const ChallengeClass kClassSpeed;
extern const ChallengeClass kClassScoreAtLeast;
extern const ChallengeClass kClassScoreAtMost;
extern const ChallengeClass kClassThreeClear;
extern const ChallengeClass kClassEightClear;
extern const ChallengeClass kClassTwelveClear;
extern const ChallengeClass kClassMultiplier;
extern const ChallengeClass kClassSpecial;

// The definitions, by challenge index.
extern const ChallengeRule kChallengeRules[kChallengeCount];

constexpr u64 chal_modifiers(u32 low, u32 high) { return static_cast<u64>(high) << 32 | low; }
constexpr u32 chal_nibble(u64 modifiers, u32 n) { return static_cast<u32>(modifiers >> (4 * n)) & 0xFu; }

// ---- What the rules read of the run ------------------------------------------------------------

struct ChallengeRunView {
  i32 score;
  i32 statistics[kChallengeStatistics];
  u8 multiplier;
  u32 rewinds_used;  // rewind charges used in the run
  f32 good_ratio;    // the run's good-hit ratio
  f32 song_length;   // seconds
  f32 end_time;      // the song position when the run ended, in seconds
  u8 guitar;         // the player's device is a guitar
};

struct ChallengeHostOps {
  // The first player's run; false when no run is loaded.
  bool (*run_view)(ChallengeRunView* out);
  // The run's game-speed factor.
  void (*set_speed)(f32 factor);
  // A number with its digit groups into buffer; the length.
  u32 (*format_number)(char* buffer, u32 capacity, i32 value);
  // The challenge map's reachability walk from the cell at `cell_index`
  // with `holder`'s unlock mask, recording into the map's report: the
  // newly set unlock bits.
  u64 (*reach)(u32 cell_index, SaveImage* holder);
};
void chal_install_host(const ChallengeHostOps* ops);
const ChallengeHostOps* chal_host();

// ---- Instances ---------------------------------------------------------------------------------

// Hook 1: the 130 instances from the arena's upward cursor, in definition
// order, their labels cleared. False when the arena cannot hold them.
bool chal_create_all();
// The instance of a challenge index, or null (before chal_create_all or
// out of range).
Challenge* chal_instance(u32 index);
// Test support: the instance table forgotten before its arena block is
// given back.
void chal_instances_forget();
// A definition's level and difficulty; false outside the 130.
bool chal_definition(u32 index, u32* level, u32* difficulty);

// ---- The end of a challenge run --------------------------------------------------------------

struct ChallengeResult {
  u8 target_reached;
  u8 rating;
  u8 passed;
};
static_assert(sizeof(ChallengeResult) == 3);

struct ChallengeTotals {
  u64 overall;  // per challenge the larger nibble
  u64 shooter;  // low nibbles
  u64 rhythm;   // high nibbles
};

// Rules the run: passed, then the rating and the progress nibble of the
// run's controller, the map's walk from the challenge's cell and the
// totals sent to the challenge boards. The caller stores the options
// block and saves.
void chal_finish_run(Challenge* challenge, SaveImage* save, ChallengeResult* out);
ChallengeTotals chal_totals(const SaveImage* save);

// What the last chal_finish_run did (the challenge line).
struct ChallengeRunRecord {
  u32 finished;  // runs finished
  i32 index;     // the last run's challenge, -1 none
  ChallengeResult result;
  u8 progress;   // its progress byte afterwards
  u64 new_bits;  // unlock bits the walk set
  ChallengeTotals totals;
  u32 style;     // the boards' style: 2 guitar, 1 other
};
extern ChallengeRunRecord g_chal_record;
// "challenge: ..." into out.
void chal_line(char* out, u32 capacity);

// ---- Rating functions --------------------------------------------------------------------------

u32 chal_rate_accuracy_a(const Challenge* challenge, u32 parameter);
u32 chal_rate_accuracy_b(const Challenge* challenge, u32 parameter);
u32 chal_rate_rewinds(const Challenge* challenge, u32 parameter);
u32 chal_rate_early_finish(const Challenge* challenge, u32 parameter);
u32 chal_rate_late_finish(const Challenge* challenge, u32 parameter);
u32 chal_rate_score_ratio(const Challenge* challenge, u32 parameter);
u32 chal_rate_statistic(const Challenge* challenge, u32 parameter);

// The pure forms the rating functions use.
u32 chal_accuracy_a(f32 ratio, u32 rewinds);
u32 chal_accuracy_b(f32 ratio);
u32 chal_rewinds_rating(u32 rewinds);
// x the parameter time, length the song's, t the run's time measured.
u32 chal_finish_rating(f32 x, f32 length, f32 t);
u32 chal_score_ratio(i32 score, i32 p, i32 q);

// The shared rating records.
extern const ChallengeRating kRatingAccuracyA;
extern const ChallengeRating kRatingAccuracyB;
extern const ChallengeRating kRatingAccuracyA9;
extern const ChallengeRating kRatingRewinds;
extern const ChallengeRating kRatingStatistic;

// ---- Texts -----------------------------------------------------------------------------------

// Writes row 259 into buffer (capacity bytes) when the modifiers equal the
// one listed set; whether it did.
bool chal_fixed_text(u64 modifiers, char* buffer, u32 capacity);
// Appends the requirement lines of the modifiers at `at` (a pointer into a
// buffer ending at `end`, one byte kept for the terminator); the new end
// of the text.
char* chal_requirement_lines(u64 modifiers, char* at, char* end);
// Copies the localized string of a row; the length.
u32 chal_row_text(u32 row, char* buffer, u32 capacity);
