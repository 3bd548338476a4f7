/*
 * Chooses rewards and penalties by weighted chance, applies them to the player's counters and
 * shows a popup for each. A pick draws a kind from the current vitals, the assist value and the
 * run's modifiers, then applies it at once or as a time window. The update applies the open
 * windows and trims the first popup list, and the popup drawing fades what is left. Each song play
 * has its own RewardState, found through a small global table; clock, vitals and drawing come from
 * g_reward_host, whose operations may be null. Init must come before the other calls on a state.
 */
#include "game/ship/rewards.h"

#include "engine/core/frame_globals.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

// The table points at states that their owners keep, so a state must be unregistered before its
// memory goes away.
RewardState* g_reward_slots[kRewardSlots] = {};
RewardHostOps g_reward_host = {};
RewardDrawRecord g_reward_draws = {};

namespace {

constexpr u32 kRewardLcgMul = 1664525u;
constexpr u32 kRewardLcgAdd = 1013904223u;
constexpr f32 kRewardWordScale = 1.0f / 4294967296.0f;
// Tolerance for comparing a popup's time with the current position while the song runs backwards.
constexpr f32 kRewardNear = 1.0f / 65536.0f;
constexpr u32 kRewardHealthUp = 6;
constexpr u32 kRewardHealthDown = 2;
constexpr u32 kRewardChargesUp = 3;
constexpr u32 kRewardBaseUp = 5;
constexpr u8 kRewardComboCap = 20;
constexpr i32 kRewardScoreLoss = 5000;
constexpr f32 kRewardPopupBox = 300.0f;

f32 rewards_now() { return g_reward_host.position != nullptr ? g_reward_host.position() : 0.0f; }
bool rewards_backwards() { return g_reward_host.backwards != nullptr && g_reward_host.backwards(); }
// Nibble 0 is the lowest: for 0x25, nibble 0 is 5 and nibble 1 is 2.
u32 rewards_nibble(u32 word, u32 i) { return word >> (4 * i) & 0xFu; }
u32 rewards_low() { return g_reward_host.modifier_low != nullptr ? g_reward_host.modifier_low() : 0; }
u32 rewards_high() { return g_reward_host.modifier_high != nullptr ? g_reward_host.modifier_high() : 0; }
f32 rewards_assist(RewardState* s) { return g_reward_host.assist != nullptr ? g_reward_host.assist(s->song_play) : 0.0f; }

// The vitals are pointers into the live counters, so writing through them changes the player's
// state. Users test each pointer they need, since a host may leave some unset.
RewardVitals rewards_vitals(RewardState* s) {
  return g_reward_host.vitals != nullptr ? g_reward_host.vitals(s->song_play) : RewardVitals{};
}

// Steps the state's own generator and scales it to 0 to 1. Rounding to f32 can give exactly 1,
// which the weighted choice handles because it compares with >=.
f32 rewards_seed_next(RewardState* s) {
  s->seed = s->seed * kRewardLcgMul + kRewardLcgAdd;
  return static_cast<f32>(static_cast<f64>(s->seed) * (1.0 / 4294967296.0));
}

// min(health, maximum) / maximum; 1 without a maximum.
f32 rewards_health_share(const RewardVitals& v) {
  // Without a maximum the player counts as fully healthy, so the division cannot be by 0 and no
  // healing is offered.
  if (v.health == nullptr || v.maximum == nullptr || *v.maximum == 0) return 1.0f;
  const u8 h = *v.health < *v.maximum ? *v.health : *v.maximum;
  return static_cast<f32>(h) / static_cast<f32>(*v.maximum);
}

u32 rewards_charges(const RewardVitals& v) { return v.charges != nullptr ? *v.charges : 0u; }

// There is no bounds check: the caller's array must hold as many entries as it can add, 4 in the
// penalty draw and 3 in each round of the reward draw.
void rewards_add(RewardOption* o, u32* n, u32 type, f32 weight) { o[(*n)++] = RewardOption{type, weight}; }

f32 rewards_sum(const RewardOption* o, u32 n) {
  f32 s = 0.0f;
  for (u32 i = 0; i < n; ++i) s += o[i].weight;
  return s;
}

// The end is exclusive here, while the tick and the update treat it as inclusive.
bool rewards_shield_running(const RewardState* s, f32 p) {
  for (u32 i = s->window_count; i-- > 0;) {
    const RewardWindow& w = s->windows[i];
    if (w.type == kRewardWindowShield && w.start <= p && p < w.end) return true;
  }
  return false;
}

void rewards_popup(RewardState* s, u32 list, u32 text) {
  Vec4 at{0.0f, 0.0f, 0.0f, 1.0f};
  // The host's view position comes first, then the ship's own. With neither, the popup appears at
  // the origin.
  if (g_reward_host.ship_view_position != nullptr) {
    at = g_reward_host.ship_view_position(s->song_play);
  } else if (g_ship_host.ship != nullptr) {
    if (const PlayerShip* ship = g_ship_host.ship(s->song_play)) at = ship_get_view_position(ship);
  }
  stdmode_reward_popup_add(s, list, RewardPopup{text, at.x, at.y + kRewardPopupRise, at.z, rewards_now()});
}

u8 rewards_clamp_u8(u32 v) { return static_cast<u8>(v > 255u ? 255u : v); }

}  // namespace

void stdmode_rewards_init(SongPlay* sp, RewardState* state) {
  plat::calllog_record("rewards_init");
  *state = RewardState{};
  state->song_play = sp;
  // Takes the first free entry and stores its number plus one, so that 0 can mean no entry. With
  // the table full the state still works, but stdmode_rewards_of cannot find it. A registered
  // state must be unregistered before it is initialised again, because the clearing above forgets
  // its slot.
  for (u32 i = 0; i < kRewardSlots; ++i) {
    if (g_reward_slots[i] == nullptr) {
      g_reward_slots[i] = state;
      state->slot = static_cast<u8>(i + 1);
      break;
    }
  }
  if (state->slot == 0) ++state->refused;
  stdmode_rewards_reset(state);
}

// Starts a run afresh but keeps the song play, the slot and the counts of draws and refusals.
void stdmode_rewards_reset(RewardState* state) {
  plat::calllog_record("rewards_reset");
  state->weight_scale = 1.0f;
  state->window_count = 0;
  state->popups[0].count = 0;
  state->popups[1].count = 0;
  state->cooldown[0] = state->cooldown[1] = 0;
  state->fives = 0;
  state->mode = 1;
  // This seed comes from the frame's generator, while the two streams below depend on difficulty
  // and level alone and so start the same each time that level is played.
  state->seed = rand_next_u32(&g_frame.random);
  const u32 d = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;
  const u32 l = g_ship_host.level_number != nullptr ? g_ship_host.level_number() : 0;
  state->streams[0] = stdmode_reward_stream(d, l, kRewardStreamKeyA);
  state->streams[1] = stdmode_reward_stream(d, l, kRewardStreamKeyB);
}

void stdmode_rewards_unregister(RewardState* state) {
  plat::calllog_record("rewards_unregister");
  // The entry is cleared only if it still points at this state. A second call does nothing, since
  // the slot is 0 by then.
  if (state->slot != 0 && state->slot <= kRewardSlots && g_reward_slots[state->slot - 1] == state) {
    g_reward_slots[state->slot - 1] = nullptr;
  }
  state->slot = 0;
}

RewardState* stdmode_rewards_of(const SongPlay* sp) {
  for (RewardState* s : g_reward_slots) {
    if (s != nullptr && s->song_play == sp) return s;
  }
  return nullptr;
}

RandState stdmode_reward_stream(u32 difficulty, u32 level, u32 key) {
  // Three LCG steps from the keyed word plus the fixed offsets: the
  // seeded derivation of one word.
  RandState r;
  // Difficulty fills the upper 16 bits and the level the lower: difficulty 2, level 5 is
  // 0x00020005 before the key is mixed in. The key gives streams A and B different sequences for
  // the same level.
  rand_state_from_seed(&r, ((difficulty << 16) | level) ^ key);
  return r;
}

// Returns the first option whose running weight reaches r, where r lies between 0 and the sum of
// the weights. With weights 1.5, 1.5 and 1, r = 1.2 gives the first and r = 3.2 the third. If
// rounding leaves r above the sum, the last option is taken; an empty list gives 0.
u32 stdmode_weighted_choice(const RewardOption* options, u32 count, f32 r) {
  f32 sum = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    sum += options[i].weight;
    if (sum >= r) return options[i].type;
  }
  return count > 0 ? options[count - 1].type : 0;
}

// Falls from 3a at p = 0 to a at p = 0.5, then more gently to a / 2 at p = 1. The two pieces meet
// at 0.5, so there is no jump.
f32 stdmode_reward_curve(f32 a, f32 p) { return p >= 0.5f ? a * (1.0f - (p - 0.5f)) : a * (3.0f - 4.0f * p); }

u32 stdmode_penalty_draw(RewardState* s) {
  const RewardVitals v = rewards_vitals(s);
  const f32 p = rewards_assist(s);
  const u32 charges = rewards_charges(v);
  RewardOption o[4];
  u32 n = 0;
  const u32 rewind = rewards_nibble(rewards_low(), 0);
  // Either of these two modifier values removes both kinds that depend on charges.
  if (rewind != 1 && rewind != 2) {
    // Losing a charge is offered from 4 charges on: 3 give 0.3, which is not above the limit.
    if (static_cast<f32>(charges) * 0.1f > 0.3f) rewards_add(o, &n, 0, 1.0f);
    if (charges > 0 && s->cooldown[0] == 0) rewards_add(o, &n, 2, 1.0f);
  }
  if (rewards_health_share(v) >= 0.5f) rewards_add(o, &n, 1, 1.0f);
  // This kind is added without a condition, so the list is never empty. Its weight is 6 at p = 0,
  // 2 at 0.5 and 1 at 1. With all four kinds offered at p = 0.5 it has 2 of 5 parts.
  rewards_add(o, &n, 3, p >= 0.5f ? 2.0f - 2.0f * (p - 0.5f) : 6.0f - 8.0f * p);
  const f32 r = rewards_sum(o, n) * rewards_seed_next(s);
  return stdmode_weighted_choice(o, n, r);
}

u32 stdmode_reward_draw(RewardState* s, f32) {
  if (s->mode == 0) return 5;
  const RewardVitals v = rewards_vitals(s);
  const f32 p = rewards_assist(s);
  const f32 h = rewards_health_share(v);
  const u32 charges = rewards_charges(v);
  // Healing is certain at a tenth of health or less, and for any missing health while the second
  // cooldown runs. The tests are ordered by urgency, and each return skips the random draws after
  // it.
  if ((h < 1.0f && s->cooldown[1] != 0) || h <= 0.1f) return 1;
  // At a quarter of health or less the chance of healing is 0.6 at p = 0, 0.2 at 0.5 and 0.1 at 1.
  // The next line gives a charge by the same odds when there are 2 or fewer.
  if (h <= 0.25f && stdmode_reward_curve(0.2f, p) >= rewards_seed_next(s)) return 1;
  if (static_cast<f32>(charges) * 0.1f <= 0.25f && stdmode_reward_curve(0.2f, p) >= rewards_seed_next(s)) return 0;
  RewardOption o[3];
  u32 n = 0;
  // Both words are drawn before the test, so this stream moves on by two whichever way the test
  // goes.
  const u32 w1 = rand_next_u32(&s->streams[1]);
  const u32 w2 = rand_next_u32(&s->streams[1]);
  // The helpful round comes up with a chance of 0.75 at p = 0, 0.25 at 0.5 and 0.125 at 1. With
  // full health and 10 charges it has nothing to offer, and the draw goes on to the round below.
  if (stdmode_reward_curve(0.25f, p) > static_cast<f32>(w1) * kRewardWordScale) {
    if (h < 1.0f) rewards_add(o, &n, 1, 1.0f);
    if (h < 1.0f && !rewards_shield_running(s, rewards_now())) rewards_add(o, &n, 3, 1.0f);
    if (static_cast<f32>(charges) * 0.1f < 1.0f) rewards_add(o, &n, 0, 1.0f);
    if (n > 0) return stdmode_weighted_choice(o, n, static_cast<f32>(w2) * kRewardWordScale * rewards_sum(o, n));
  }
  // The option array is used again for the second round, which has its own random stream.
  n = 0;
  const u32 w = rand_next_u32(&s->streams[0]);
  if (rewards_nibble(rewards_low(), 1) != 2) rewards_add(o, &n, 2, 1.5f);
  if (s->mode != 2 && rewards_nibble(rewards_high(), 1) == 0 && s->fives < kRewardFiveMost) rewards_add(o, &n, 5, 1.5f);
  // Kind 4 has no condition, so this round has at least one option. With all three offered the
  // shares are 1.5, 1.5 and 1 of 4.
  rewards_add(o, &n, 4, 1.0f);
  u32 kind = stdmode_weighted_choice(o, n, static_cast<f32>(w) * kRewardWordScale * rewards_sum(o, n));
  // At the cap the choice is replaced rather than drawn again, so the whole chance of kind 2 goes
  // to kind 4.
  if (kind == 2 && v.multiplier != nullptr && *v.multiplier >= kRewardComboCap) kind = 4;
  return kind;
}

void stdmode_penalty_apply(RewardState* s, u32 kind) {
  const RewardVitals v = rewards_vitals(s);
  const f32 now = rewards_now();
  switch (kind) {
    case 0:
      if (v.charges != nullptr && *v.charges > 0) --*v.charges;
      break;
    case 1:
      if (v.health != nullptr && v.maximum != nullptr) {
        // Health above the maximum is first taken down to it, then reduced by 2.
        const u32 h = *v.health < *v.maximum ? *v.health : *v.maximum;
        // A small maximum would take health below nothing: it stops at 0.
        *v.health = static_cast<u8>(h > kRewardHealthDown ? h - kRewardHealthDown : 0u);
      }
      break;
    case 2:
      stdmode_reward_window_add(s, RewardWindow{kRewardWindowLock, now, now + kRewardWindowSteps, 0});
      break;
    case 3:
      if (v.score != nullptr) *v.score += kRewardScoreLoss;
      break;
    default:
      return;
  }
  // An unknown kind has returned by now and shows nothing. The text number is the base plus the
  // kind, so the penalty texts must follow each other in the order of the kinds.
  rewards_popup(s, kind == 2 ? 1u : 0u, kRewardTextPenalty + kind);
}

void stdmode_reward_apply(RewardState* s, u32 kind, f32 amount) {
  const RewardVitals v = rewards_vitals(s);
  const f32 now = rewards_now();
  switch (kind) {
    case 0:
      if (v.charges != nullptr && *v.charges < kRewardChargesMost) {
        // Added as u32 and then capped, so the u8 counter cannot wrap. At the cap the count stays
        // as it is, but the popup still appears.
        const u32 c = *v.charges + kRewardChargesUp;
        *v.charges = static_cast<u8>(c < kRewardChargesMost ? c : kRewardChargesMost);
      }
      break;
    case 1:
      if (v.health != nullptr && v.maximum != nullptr) {
        // With a maximum of 10, health 7 becomes 13 and is cut to 10.
        const u32 h = (*v.health < *v.maximum ? *v.health : *v.maximum) + kRewardHealthUp;
        *v.health = static_cast<u8>(h < *v.maximum ? h : *v.maximum);
      }
      break;
    case 2:
      if (v.multiplier_base != nullptr) *v.multiplier_base = rewards_clamp_u8(*v.multiplier_base + kRewardBaseUp);
      break;
    case 3: {
      // A negative or NaN amount becomes 0 before the cast, which would otherwise be undefined.
      const u32 step = amount > 0.0f ? static_cast<u32>(amount) : 0u;
      stdmode_reward_window_add(s, RewardWindow{kRewardWindowShield, now, now + kRewardWindowSteps, step});
      break;
    }
    case 4:
      if (g_reward_host.score_bonus != nullptr) g_reward_host.score_bonus(s->song_play, amount);
      break;
    case 5:
      if (v.special_starts != nullptr) *v.special_starts = rewards_clamp_u8(*v.special_starts + 1u);
      // The draw's second round stops offering this kind once the count is full. Mode 0 can still
      // return it, so the count is held at the limit here.
      if (s->fives < kRewardFiveMost) ++s->fives;
      break;
    default:
      return;
  }
  rewards_popup(s, 0, kRewardTextReward + kind);
}

u32 stdmode_penalty_pick(RewardState* s) {
  const u32 kind = stdmode_penalty_draw(s);
  ++s->penalties_drawn;
  stdmode_penalty_apply(s, kind);
  return kind;
}

u32 stdmode_reward_pick(RewardState* s, f32 amount) {
  plat::calllog_record("stdmode_reward_pick");
  const u32 kind = stdmode_reward_draw(s, amount);
  ++s->rewards_drawn;
  stdmode_reward_apply(s, kind, amount);
  return kind;
}

// Inserts by start time, moving later windows up by one; a window with an equal start goes before
// the older one. A full array refuses the window and counts it. The update leaves ended windows in
// place, so a song position that moves back into one finds it again.
bool stdmode_reward_window_add(RewardState* s, const RewardWindow& w) {
  if (s->window_count >= kRewardWindows) {
    ++s->refused;
    return false;
  }
  u32 i = s->window_count;
  while (i > 0 && s->windows[i - 1].start >= w.start) {
    s->windows[i] = s->windows[i - 1];
    --i;
  }
  s->windows[i] = w;
  ++s->window_count;
  return true;
}

bool stdmode_reward_popup_add(RewardState* s, u32 list, const RewardPopup& p) {
  // Any list number above 1 means the second list.
  RewardPopupList& l = s->popups[list < 2 ? list : 1];
  if (l.count >= kRewardPopups) {
    ++s->refused;
    return false;
  }
  // Kept in rising time order, which lets the update drop expired popups from the front and future
  // ones from the back.
  u32 i = l.count;
  while (i > 0 && l.popups[i - 1].time >= p.time) {
    l.popups[i] = l.popups[i - 1];
    --i;
  }
  l.popups[i] = p;
  ++l.count;
  return true;
}

void stdmode_effect_window_tick(const RewardWindow* w, RewardState* s) {
  const f32 p = rewards_now();
  if (!(w->start <= p && p <= w->end)) return;
  if (w->type == kRewardWindowShield) {
    // The beam is set only when it does not already hold this window, so a running shield is not
    // set again at each tick. Without beam_holds it is set every time.
    const bool holds = g_reward_host.beam_holds != nullptr && g_reward_host.beam_holds(s->song_play, w->start, w->end);
    if (!holds && g_reward_host.beam_set != nullptr) g_reward_host.beam_set(s->song_play, w->value, w->start, w->end);
  } else if (w->type == kRewardWindowLock && !rewards_backwards()) {
    const RewardVitals v = rewards_vitals(s);
    // Written again at each tick inside the window; while the song runs backwards the counter is
    // left alone.
    if (v.lock_counter != nullptr) *v.lock_counter = 1;
  }
}

const RewardWindow* stdmode_rewards_update(RewardState* s) {
  // Cooldowns count calls of this function, not seconds, and stop at 0.
  for (u8& c : s->cooldown) {
    if (c != 0) --c;
  }
  const f32 now = rewards_now();
  const RewardWindow* shield = nullptr;
  for (u32 i = 0; i < s->window_count; ++i) {
    const RewardWindow* w = &s->windows[i];
    stdmode_effect_window_tick(w, s);
    // Later matches overwrite earlier ones, so with overlapping shields the one placed last in the
    // start order is returned.
    if (w->type == kRewardWindowShield && w->start <= now && now <= w->end) shield = w;
  }
  RewardPopupList& l = s->popups[0];
  u32 old = 0;
  while (old < l.count && l.popups[old].time < now - kRewardPopupLife) ++old;
  // Moves the remaining popups to the front in order. Copying upwards through the array is right
  // here because each target lies at or before its source.
  for (u32 i = old; i < l.count; ++i) l.popups[i - old] = l.popups[i];
  l.count -= old;
  // After a step back, popups from later positions are removed, so replaying that stretch does not
  // show them twice.
  if (rewards_backwards()) {
    while (l.count > 0 && l.popups[l.count - 1].time > now + kRewardNear) --l.count;
  }
  const f32 seconds = g_reward_host.song_seconds != nullptr ? g_reward_host.song_seconds() : 0.0f;
  s->display.transition = seconds + 200.0f;
  return shield;
}

void stdmode_popups_draw(const RewardPopupList* list, RewardDisplay*, u32 which) {
  if (g_reward_host.play_kind != nullptr && g_reward_host.play_kind() == 255) return;
  const f32 now = rewards_now();
  const u32 language = g_reward_host.option_enabled != nullptr && g_reward_host.option_enabled(5) ? 1u : 0u;
  // Goes from newest to oldest, so the oldest popup is handed over last.
  for (u32 i = list->count; i-- > 0;) {
    const RewardPopup& p = list->popups[i];
    if (!(now >= p.time && now < p.time + kRewardPopupLife)) continue;
    // Grows by 1 over 8 units of position: 2 units after its time a popup has risen by a quarter
    // of kRewardPopupRise and its alpha is 0.75.
    const f32 f = (now - p.time) * 0.125f;
    RewardTextDraw d{};
    d.text = p.text;
    d.language = language;
    d.anchor = Vec4{p.x, p.y + kRewardPopupRise * f, p.z, 1.0f};
    d.box[0] = -kRewardPopupBox;
    d.box[1] = kRewardPopupBox;
    d.box[2] = kRewardPopupBox;
    d.alpha = 1.0f - f;
    d.list = which;
    if (g_reward_host.draw_text != nullptr) {
      g_reward_host.draw_text(d);
    } else {
      // Without a drawing operation the draws are recorded instead. The total also counts those
      // that no longer fit, so it can exceed the number of records.
      if (g_reward_draws.count < kRewardDrawRecords) g_reward_draws.records[g_reward_draws.count++] = d;
      ++g_reward_draws.total;
    }
  }
}
