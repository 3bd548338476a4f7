// The rumble's onset list: the frames of a song's volume envelope where the
// music rises sharply, as whole chart steps, and the rumble reset at every
// run start.
#include <cmath>

#include "engine/audio/analysis.h"
#include "engine/input/input.h"
#include "game/play/play_machines.h"
#include "game/play/song_play.h"
#include "game/play/opening_host.h"

const RumbleLevel kRumbleLevels[kLevels] = {
    {0.6f, 0.45f, 0.1f},  {0.5f, 0.38f, 0.1f}, {0.45f, 0.35f, 0.1f}, {0.45f, 0.35f, 0.1f}, {0.48f, 0.4f, 0.1f},
    {0.52f, 0.4f, 0.1f},  {0.5f, 0.36f, 0.1f}, {0.44f, 0.35f, 0.1f}, {0.5f, 0.35f, 0.1f},  {0.5f, 0.35f, 0.1f},
};

RumbleState g_rumble = {};
f32 g_rumble_sent = 0.0f;

namespace {

constexpr i32 kLoudLevel = 102;
constexpr i32 kPeakLevel = 230;
constexpr i32 kRearmFall = 76;
constexpr f32 kRoundingLimit = 0.35f;
constexpr f32 kEarlier = 0.6f;  // of a frame

}  // namespace

u32 play_rumble_build_onsets(const u8* volume, f32 sps, u32 level, u16* out, u32 capacity) {
  if (volume == nullptr) return 0;
  const u32 n = audio_volume_count(volume);
  const f32 spf = audio_volume_seconds_per_sample(volume);
  // Written as a negated comparison so that NaN is refused along with zero and negative values
  // before the division below.
  if (n < 2 || !(spf > 0.0f)) return 0;
  const u8* samples = volume + kVolumeHeaderBytes;
  const f32 rate = 1.0f / spf;  // frames per second
  // The limits scale with the frame length, so the same slope counts at different envelope rates:
  // at 60 frames a second a rise of 17 is enough for a loud frame and 38 for a quiet one.
  const i32 small_rise = static_cast<i32>(std::floor(4.0f * 255.9f / rate));
  const i32 large_rise = static_cast<i32>(std::floor(9.0f * 255.9f / rate));
  const i32 gap = level == 0 ? 2 : 1;
  u32 count = 0;
  // Far enough below zero that the first onset passes the gap test, and 64 bits wide so that
  // adding the gap cannot overflow.
  i64 last = -0x7FFFFFFF;
  bool waiting = false;
  i32 fallen = 0;
  for (u32 i = 1; i < n; ++i) {
    const i32 b = samples[i];
    const i32 rise = b - static_cast<i32>(samples[i - 1]);
    if (waiting) {
      // Further onsets wait until the envelope has fallen by 76 in all.
      if (rise < 0) fallen -= rise;
      // Rises in between do not undo the sum: falls of 40 and 36 re-arm the search even with a
      // rise between them.
      if (fallen < kRearmFall) continue;
      waiting = false;
    }
    if (!((rise >= small_rise && b >= kLoudLevel) || rise >= large_rise)) continue;
    // Set before the tests on the step, so a rise that is then dropped still blocks the next one
    // until the envelope has fallen.
    waiting = true;
    fallen = 0;
    // At 60 frames and 8 steps a second, frame 30 lies at step 4 and the shift takes off 0.08,
    // giving 3.92. That rounds to 4 with an error of -0.08 and is kept.
    const f32 s = sps * (static_cast<f32>(i) / rate) - kEarlier * sps / rate;
    const i64 step = std::llround(s);
    const f32 e = s - static_cast<f32>(step);
    // An onset too far from a whole step is dropped: 3.6 is off by -0.4 and goes, while 4.4 stays
    // if the frame is at peak level.
    const bool rounds = std::fabs(e) <= kRoundingLimit || (b >= kPeakLevel && e >= 0.0f);
    if (step < 0 || step > 0xFFFF || step < last + gap || !rounds || count >= capacity) continue;
    out[count++] = static_cast<u16>(step);
    last = step;
  }
  return count;
}

void play_rumble_reset() {
  if (g_play.controllers[0].assigned != 0) {
    const u32 pad = g_play.song_plays != nullptr ? g_play.song_plays[0].input.pad : 0u;
    input_set_rumble(pad, 0.0f);
  }
  g_rumble.cursor = 0;
  g_rumble.damage_cursor = 0;
  // The first marker is a sentinel far in the past. With the count at 1, the latest marker can be
  // read without a test for an empty list, and it gives no rumble.
  if (g_play.damage_markers != nullptr) g_play.damage_markers[0] = -kFar;
  g_rumble.damage_count = 1;
}

namespace {

constexpr f32 kOnsetLead = 0.1f;     // seconds the pads run ahead of the music
constexpr f32 kDamageSeconds = 0.2f;
constexpr f32 kDamageStrength = 0.5f;
constexpr f32 kStrongGap = 2.0f;     // chart steps to the nearer neighbour

bool override_active() {
  PlayModeOverride* o = g_play.override_;
  return o != nullptr && o->ops != nullptr && o->ops->active != nullptr && o->ops->active(o);
}

bool backwards() { return (g_play.direction_flags & kDirBackNow) != 0 || g_play.clock.rate < 0.0f; }

u32 level_number() { return g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index; }

f32 onset_rumble(bool back) {
  RumbleState& r = g_rumble;
  const u32 n = r.onset_count < kRumbleOnsets ? r.onset_count : kRumbleOnsets;
  const f32 sps = g_play.steps_per_second;
  const f32 p = g_play.clock.position + kOnsetLead * sps;
  // The cursor counts the onsets at or before p.
  if (r.cursor > n) r.cursor = n;
  if (back) {
    while (r.cursor > 0 && static_cast<f32>(r.onsets[r.cursor - 1]) > p) --r.cursor;
  } else {
    while (r.cursor < n && static_cast<f32>(r.onsets[r.cursor]) <= p) ++r.cursor;
  }
  // Tested only after the cursor has moved, so it stays in step with the song while an override
  // keeps the pads quiet.
  if (override_active() || r.cursor == 0) return 0.0f;
  const u32 level = level_number() < kLevels ? level_number() : 0;
  const RumbleLevel& l = kRumbleLevels[level];
  const u32 i = r.cursor - 1;
  const f32 start = r.onsets[i];
  if (!(p >= start && p < start + l.duration * sps)) return 0.0f;
  // Onsets standing alone get the strong value. A nearest neighbour 3 steps away gives strong and
  // one 2 steps away weak; a list with a single onset counts as alone.
  f32 gap = kFar;
  if (i > 0) gap = start - static_cast<f32>(r.onsets[i - 1]);
  if (i + 1 < n) gap = std::fmin(gap, static_cast<f32>(r.onsets[i + 1]) - start);
  return gap > kStrongGap ? l.strong : l.weak;
}

f32 damage_rumble(bool back) {
  RumbleState& r = g_rumble;
  const f32* markers = g_play.damage_markers;
  if (markers == nullptr || r.damage_count == 0) return 0.0f;
  const f32 x = g_play.clock.position;
  // Going back drops the markers that lie ahead again, but never the sentinel, which the read
  // below depends on.
  if (back) {
    while (r.damage_count > 1 && markers[r.damage_count - 1] > x) --r.damage_count;
  }
  return x < markers[r.damage_count - 1] + kDamageSeconds * g_play.steps_per_second ? kDamageStrength : 0.0f;
}

}  // namespace

f32 play_rumble_level() {
  const bool back = backwards();
  // Both are worked out before the hold and option tests, because they also move the cursor and
  // the marker count, which must follow the song even when nothing is felt.
  const f32 note = onset_rumble(back);
  const f32 damage = damage_rumble(back);
  RumbleState& rs = g_rumble;
  // The opening credits drive the pads with their own rumble list.
  const f32 r = std::fmax(std::fmax(note, rs.transient), play_opening_rumble());
  if (rs.hold > 0) return 0.0f;
  return play_save_option(0, kOptionRumble) ? std::fmax(damage, r) : 0.0f;
}

// Meant to run once a frame, as the hold is counted in calls: a hold of 3 silences three of them.
// The transient is cleared only after the level has been read, so it lasts for one call.
void play_rumble_drive() {
  const f32 r = play_rumble_level();
  for (u32 i = 0; i < g_play.players && i < 2; ++i) {
    if (g_play.controllers[i].assigned == 0 || g_play.song_plays == nullptr) continue;
    input_set_rumble(g_play.song_plays[i].input.pad, r);
  }
  g_rumble.transient = 0.0f;
  if (g_rumble.hold > 0) --g_rumble.hold;
  g_rumble_sent = r;
}
