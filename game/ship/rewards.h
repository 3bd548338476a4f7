#pragma once
// Rewards and penalties of a song play: a random reward when a marked fire
// event is caught, a random penalty when a marked timed item strikes the
// ship, each applied at once and shown as a text popup that rises above
// the ship; and the timed effect windows some of them open (a shield that
// the lane beam shows, a rewind lock).
//
// The state lives in the song play and is entered in one of two global
// slots while its play runs. What it changes of the song play (health,
// charges, score, the beam) it reaches through RewardHostOps, which song
// play fills; the ship's view position comes through the ship host.
// Popups draw through the host's text draw; without one the draw is kept
// in g_reward_draws (song play installs its text-layer draw).
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct SongPlay;

constexpr u32 kRewardWindows = 128;
constexpr u32 kRewardPopups = 16;
constexpr u32 kRewardSlots = 2;
constexpr u32 kRewardWindowShield = 3;
constexpr u32 kRewardWindowLock = 32;
constexpr f32 kRewardWindowSteps = 32.0f;
constexpr f32 kRewardPopupLife = 8.0f;  // steps a popup shows
constexpr f32 kRewardPopupRise = 1.5f;
constexpr u8 kRewardFiveMost = 5;
constexpr u8 kRewardChargesMost = 10;
constexpr u32 kRewardTextPenalty = 302;  // penalties 0-3: 302-305
constexpr u32 kRewardTextReward = 306;   // rewards 0-5: 306-311
constexpr u32 kRewardStreamKeyA = 0x34a83fbdu;
constexpr u32 kRewardStreamKeyB = 0x17e23722u;

struct RewardWindow {
  u32 type;  // 3 shield, 32 rewind lock
  f32 start;
  f32 end;
  u32 value;  // a shield's chart step
};

struct RewardPopup {
  u32 text;
  f32 x, y, z;
  f32 time;
};
static_assert(sizeof(RewardPopup) == 20);

struct RewardPopupList {
  u32 count;
  RewardPopup popups[kRewardPopups];  // by time; a new one before equal times
};

// The display element the popups are laid out in; only its transition
// time until the UI toolkit's element lands.
struct RewardDisplay {
  f32 transition;
};

struct RewardState {
  SongPlay* song_play;
  u32 seed;             // LCG: x 1664525 + 1013904223, read as value / 2^32
  RandState streams[2];  // from the level and difficulty
  f32 weight_scale;
  u32 window_count;
  RewardWindow windows[kRewardWindows];  // by start; a new one before equal starts
  RewardDisplay display;
  u32 mode;  // 0 only reward 5, 1 normal, 2 withholds reward 5
  u8 cooldown[2];
  u8 fives;  // rewards 5 given
  u8 slot;   // global slot + 1; 0 while not entered
  RewardPopupList popups[2];  // the second takes penalty 2's only
  // Counts since the play began (a restart keeps them).
  u32 rewards_drawn;
  u32 penalties_drawn;
  u32 refused;  // windows and popups a full list refused
};

extern RewardState* g_reward_slots[kRewardSlots];

// What a reward changes of its song play: its fields, by address (null: the
// song play has none).
struct RewardVitals {
  u8* health;
  u8* maximum;
  u8* charges;
  u8* multiplier;  // the combo multiplier
  u8* multiplier_base;
  i32* score;  // points count down
  u8* lock_counter;
  u8* special_starts;  // the special event's remaining starts
};

struct RewardTextDraw {
  u32 text;      // string id
  u32 language;  // 0 the current one, 1 under display option 5
  Vec4 anchor;   // view position, raised
  f32 box[3];    // left, right, up from the point
  f32 alpha;
  u32 list;  // 0 or 1
};

struct RewardHostOps {
  f32 (*position)();      // chart steps
  f32 (*song_seconds)();  // the song time
  bool (*backwards)();    // time went backwards this frame
  u32 (*modifier_low)();
  u32 (*modifier_high)();
  u32 (*play_kind)();
  bool (*option_enabled)(u32 bit);
  f32 (*assist)(SongPlay* sp);  // the performance fraction p, 0 to 1
  RewardVitals (*vitals)(SongPlay* sp);
  void (*score_bonus)(SongPlay* sp, f32 step);
  // The lane beam: whether it holds this window already, and setting it.
  bool (*beam_holds)(SongPlay* sp, f32 start, f32 end);
  void (*beam_set)(SongPlay* sp, u32 step, f32 start, f32 end);
  Vec4 (*ship_view_position)(SongPlay* sp);
  void (*draw_text)(const RewardTextDraw& draw);  // null: kept in g_reward_draws
};
extern RewardHostOps g_reward_host;

// Popup draws of the frame while no text draw is installed.
constexpr u32 kRewardDrawRecords = 32;
struct RewardDrawRecord {
  RewardTextDraw records[kRewardDrawRecords];
  u32 count;  // this frame's, up to the capacity
  u32 total;  // since start
};
extern RewardDrawRecord g_reward_draws;

// Enters the state in the first free global slot (none free: not entered,
// counted in refused) and resets it.
void stdmode_rewards_init(SongPlay* sp, RewardState* state);
// Play start and every restart: weight scale 1, no windows, popups or
// cool-downs, mode 1, a new seed word from the global generator, both
// streams from the run's level and difficulty.
void stdmode_rewards_reset(RewardState* state);
// Frees the state's global slot.
void stdmode_rewards_unregister(RewardState* state);
// The entered state of a song play, or null.
RewardState* stdmode_rewards_of(const SongPlay* sp);

// The stream seeded from n = (difficulty << 16) | level and a key.
RandState stdmode_reward_stream(u32 difficulty, u32 level, u32 key);

struct RewardOption {
  u32 type;
  f32 weight;
};
// The first option whose running sum of weights is at least r.
u32 stdmode_weighted_choice(const RewardOption* options, u32 count, f32 r);
// a x (1 - (p - 0.5)) for p >= 0.5, else a x (3 - 4p).
f32 stdmode_reward_curve(f32 a, f32 p);

// Draws and applies (the draw itself: stdmode_penalty_draw and
// stdmode_reward_draw). Returns what was given.
u32 stdmode_penalty_draw(RewardState* state);
u32 stdmode_reward_draw(RewardState* state, f32 amount);
u32 stdmode_penalty_pick(RewardState* state);
// Records its call (the hit list's marked catch).
u32 stdmode_reward_pick(RewardState* state, f32 amount);
// Applies penalty or reward `kind` at the amount's step, with its popup.
void stdmode_penalty_apply(RewardState* state, u32 kind);
void stdmode_reward_apply(RewardState* state, u32 kind, f32 amount);

// Adds a window after every window with a lower start and before those
// with an equal one; false when the list is full (counted).
bool stdmode_reward_window_add(RewardState* state, const RewardWindow& w);
// Adds a popup before every popup with an equal or later time.
bool stdmode_reward_popup_add(RewardState* state, u32 list, const RewardPopup& p);
void stdmode_effect_window_tick(const RewardWindow* w, RewardState* state);
// Once per frame: returns the shielding window (the last type-3 window
// covering the position) or null.
const RewardWindow* stdmode_rewards_update(RewardState* state);
// Draws one popup list's visible popups, newest first.
void stdmode_popups_draw(const RewardPopupList* list, RewardDisplay* display, u32 which);
