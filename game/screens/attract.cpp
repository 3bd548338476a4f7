// Attract play: the idle timer, the shuffled playlist of excerpts, the
// frame of an attract run (fades, the next level's streaming, the stop on
// any control) and its caption.
#include "game/screens/attract.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/core/math/colour.h"
#include "engine/input/input.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text_style.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

// Counts untouched seconds on the main menu, deals excerpts from a shuffled playlist and runs the
// fade, the level request and the caption of the one playing. The shared state is g_attract:
// attract_start takes the next playlist place and clears the run's fields, attract_frame derives
// the fade from the song position, and attract_draw, attract_intro_active and
// attract_volume_factor read that fade. A negative `entry` means that nothing plays and turns
// those readers off. Streaming and the song position go through g_attract_host, whose slots are
// tested for null before a call.
const AttractEntry kAttractEntryTable[kAttractEntries] = {
    {0, 5, 767.5f, 256.5f},  {1, 5, 639.5f, 256.5f},  {2, 5, 1471.5f, 256.5f}, {3, 5, 895.5f, 256.5f},
    {4, 5, 639.5f, 256.5f},  {5, 5, 1279.5f, 256.5f}, {6, 5, 1023.5f, 256.5f}, {7, 5, 1279.5f, 256.5f},
    {8, 5, 1535.5f, 256.5f}, {9, 5, 703.5f, 256.5f},
};

namespace {
// Tests may shorten the idle time; the game always waits a minute.
const bool kAttractIdleRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_ATTRACT_IDLE", plat::SettingKind::kSeconds, "seconds, above 0 and at most 60", nullptr, 0, 60});
// Tests may choose the first entry played, so that each entry's opening
// can be watched without waiting for the shuffle to reach it.
const bool kAttractFirstRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_ATTRACT_FIRST", plat::SettingKind::kCount, "an attract entry, 0 to 9", nullptr, 0, kAttractEntries - 1});

// No entry, no requested level, a used-up playlist: the first start
// reshuffles (attract_reset keeps this and reads the idle setting).
constexpr AttractState attract_initial_state() {
  AttractState a{};
  a.entry = -1;
  a.requested_level = kAttractNoLevel;
  a.length = 1;
  a.position = 1;
  a.background_next_key = INFINITY;
  return a;
}
}  // namespace

AttractState g_attract = attract_initial_state();
AttractHostOps g_attract_host = {};
f32 g_attract_idle_limit = kAttractIdleSeconds;

namespace {

constexpr f32 kAttractPi = 3.14159265358979f;
// The playlist generator's three seed words: one global value through
// three linear-congruential steps with these addends.
constexpr u32 kAttractLcgMultiplier = 1664525u;
constexpr u32 kAttractSeedAddends[3] = {0x2F6B3A19u, 0x5C1D7E43u, 0x7A0493B5u};
constexpr u32 kAttractMinimumList = 5;
constexpr f64 kAttractBackgroundStep = 1.0 / 60.0;
// The caption's element and look: white text, a blue glow, a black shadow.
constexpr UiRect kAttractCaptionRect{-300.0f, -120.0f, 300.0f, -60.0f, ui_code(0, 2, 1, false),
                                     ui_code(0, 2, 1, false)};
constexpr u32 kAttractTextColour = 0xFFFFFFFFu;
constexpr u32 kAttractGlowColour = 0xFFFFB040u;
constexpr u32 kAttractShadowColour = 0xFF000000u;
constexpr f32 kAttractTextSize = 40.0f;
constexpr f32 kAttractGlowSize = 0.35f;

bool attract_save_loading() { return save_image_live() == nullptr; }

// A message or an overlay panel is on screen or about to be.
bool attract_panel_showing() {
  for (u32 l = 0; l < kMessageLayers; ++l) {
    if (g_message_boxes[l].shown_slot >= 0) return true;
    for (u32 s = 0; s < kMessageSlots; ++s) {
      const MessageSlot* m = message_slot(l, s);
      if (m == nullptr) continue;
      if ((m->shown.kind != kMessageWithdraw && m->shown.kind != kMessageNothing) ||
          (m->pending.kind != kMessageWithdraw && m->pending.kind != kMessageNothing)) {
        return true;
      }
    }
  }
  return false;
}

bool attract_control_active() { return input_any_activity() || g_mouse_current.buttons != 0; }

f32 attract_position() { return g_attract_host.song_position != nullptr ? g_attract_host.song_position() : 0.0f; }

i32 attract_group_of(u32 level) {
  return g_attract_host.level_group != nullptr ? g_attract_host.level_group(level) : -1;
}

}  // namespace

// Wipes the state but carries the six counters over. Keeping `reshuffles` has a second effect:
// attract_reshuffle applies ZORVANE_ATTRACT_FIRST just while it is 0, so a later reset does not
// bring the forced opening back.
void attract_reset() {
  AttractState& a = g_attract;
  const u32 starts = a.starts, reshuffles = a.reshuffles, stops = a.stops, next = a.next_entries;
  const u32 fades = a.fades_in, captions = a.captions;
  a = AttractState{};
  a.starts = starts;
  a.reshuffles = reshuffles;
  a.stops = stops;
  a.next_entries = next;
  a.fades_in = fades;
  a.captions = captions;
  a.entry = -1;
  a.requested_level = kAttractNoLevel;
  a.length = 1;
  a.position = 1;
  a.background_clock = 0.0;
  a.background_next_key = INFINITY;
  a.element.start = 0.0;
  g_attract_idle_limit = static_cast<f32>(plat::setting_decimal("ZORVANE_ATTRACT_IDLE", kAttractIdleSeconds));
}

// An interruption sets the time back to 0 rather than pausing it: a key at 59 seconds starts the
// full wait again. Once the limit is reached the result stays true on later calls until something
// zeroes `idle`, as attract_start does.
bool attract_idle_tick() {
  AttractState& a = g_attract;
  if (g_front_end == nullptr || screen_stack_top(&g_front_end->stack) != kScreenMainMenu || g_frame.overlay_open != 0) {
    a.idle = 0.0;
    return false;
  }
  if (attract_panel_showing() || attract_save_loading() || attract_control_active()) {
    a.idle = 0.0;
    return false;
  }
  a.idle += static_cast<f64>(g_frame.frame_time);
  return a.idle >= static_cast<f64>(g_attract_idle_limit);
}

// A forward Fisher-Yates shuffle: step i swaps place i with one of the places from i to n - 1.
// With n = 5, i = 1 and a draw of 10, j is 10 % 4 = 2, so places 1 and 3 change. Writing the bound
// as i + 1 < n keeps n = 0 from wrapping, as n - 1 would.
void attract_shuffle(u8* list, RandState* generator, u32 n) {
  for (u32 i = 0; i < n; ++i) list[i] = static_cast<u8>(i);
  for (u32 i = 0; i + 1 < n; ++i) {
    const u32 j = rand_next_u32(generator) % (n - i);
    if (j != 0) {
      const u8 t = list[i];
      list[i] = list[i + j];
      list[i + j] = t;
    }
  }
}

void attract_reshuffle() {
  AttractState& a = g_attract;
  const u32 seed = rand_next_u32(&g_frame.random);
  const u32 s1 = seed * kAttractLcgMultiplier + kAttractSeedAddends[0];
  const u32 s2 = s1 * kAttractLcgMultiplier + kAttractSeedAddends[1];
  const u32 s3 = s2 * kAttractLcgMultiplier + kAttractSeedAddends[2];
  a.shuffle = RandState{s1, s2, s3};
  u32 n = kAttractMinimumList;
  if (!attract_save_loading()) {
    const i32 progress = save_image_live()->campaign[0];
    // Progress 6 gives 7 entries, progress 2 gives 3 and is lifted to 5, and progress 20 is cut to
    // 10. The comparison is signed, so a negative progress also ends at 5 instead of becoming a
    // huge unsigned count.
    const i32 wanted = progress + 1;
    n = wanted > static_cast<i32>(kAttractMinimumList) ? static_cast<u32>(wanted) : kAttractMinimumList;
    // A save may hold more progress than there are entries.
    if (n > kAttractEntries) n = kAttractEntries;
  }
  // When attract_start refills a finished list, the last entry is the one it has just taken, so
  // the swap below prevents an immediate repeat.
  const bool had_last = a.length > 0 && a.length <= kAttractEntries;
  const u8 last = had_last ? a.playlist[a.length - 1] : 0;
  attract_shuffle(a.playlist, &a.shuffle, n);
  if (had_last && a.playlist[0] == last) {
    a.playlist[0] = a.playlist[n - 1];
    a.playlist[n - 1] = last;
  }
  // The first list since start-up opens with the entry the test setting
  // names (moved to the front, or put there when the list lacks it).
  const long first = a.reshuffles == 0 ? plat::setting_int("ZORVANE_ATTRACT_FIRST", -1) : -1;
  if (first >= 0 && first < static_cast<long>(kAttractEntries)) {
    const u8 wanted = static_cast<u8>(first);
    u32 at = 0;
    while (at < n && a.playlist[at] != wanted) ++at;
    // If the entry is in the list, the two places swap and the list stays a permutation. If not,
    // `at` equals n and the former front entry is overwritten, so it is missing from this list.
    // This runs after the repeat test and overrides it.
    if (at < n) a.playlist[at] = a.playlist[0];
    a.playlist[0] = wanted;
  }
  a.length = static_cast<u8>(n);
  a.position = 0;
  ++a.reshuffles;
}

void attract_start(u32* level, u32* difficulty) {
  plat::calllog_record("attract_start");
  AttractState& a = g_attract;
  if (a.position >= a.length) attract_reshuffle();
  a.entry = static_cast<i8>(a.playlist[a.position]);
  ++a.position;
  // Refills at once when the last place was taken, so that attract_frame can look up the following
  // entry at playlist[position]. With five entries, the fifth start takes place 4, position
  // becomes 5 and a new list begins at 0; `entry` was stored before and is not affected.
  if (a.position >= a.length) attract_reshuffle();
  const AttractEntry& e = kAttractEntryTable[static_cast<u32>(a.entry)];
  *level = e.level;
  *difficulty = e.difficulty;
  a.fade = 0.0f;
  a.exiting = 0;
  a.stopping = 0;
  a.requested_level = kAttractNoLevel;
  a.request_accepted = 0;
  a.idle = 0.0;
  ++a.starts;
}

i32 attract_frame() {
  AttractState& a = g_attract;
  if (a.entry < 0) return 1;
  const AttractEntry& e = kAttractEntryTable[static_cast<u32>(a.entry)];
  const f32 p = attract_position();
  const f32 s = e.start;
  const f32 l = e.length;
  // 1. The background clock and the caption element's transition.
  a.background_clock += kAttractBackgroundStep;
  ui_element_transition(a.background_clock, a.element.start, &a.element, kUiElementPlain);
  // 2. The fade over the first and the last eight steps.
  f32 f = 1.0f;
  // Entry 0 starts at 767.5 and ends at 1024: position 769.5 gives 2 / 8 = 0.25, and position 1022
  // gives the same on the way out. Before the start and after the end the value is negative and is
  // clamped to 0.
  if (p - s < kAttractFadeSteps) f = (p - s) / kAttractFadeSteps;
  const f32 r = s + l - p;
  if (r < kAttractFadeSteps && r / kAttractFadeSteps < f) f = r / kAttractFadeSteps;
  if (!(f > 0.0f)) f = 0.0f;
  // 3. Past the entry's half the next entry's level is streamed.
  if (a.requested_level == kAttractNoLevel && r < l * 0.5f && a.position < a.length) {
    const u32 next_level = kAttractEntryTable[a.playlist[a.position]].level;
    const i32 g = attract_group_of(next_level);
    if (g < 0) {
      a.requested_level = static_cast<u8>(next_level);
      a.request_accepted = 0;
    } else if (g_attract_host.group_idle == nullptr || g_attract_host.group_idle(g)) {
      // A busy control leaves requested_level at 255, so the request is tried again on the next
      // frame. A refused request is not: the level is recorded with request_accepted 0, which
      // counts as ready.
      a.requested_level = static_cast<u8>(next_level);
      a.request_accepted = g_attract_host.group_request != nullptr && g_attract_host.group_request(g) ? 1 : 0;
    }
  }
  // 4.
  if (a.fade < 1.0f && f >= 1.0f) ++a.fades_in;
  a.fade = f;
  // 5.
  if (a.exiting == 0) {
    if (!attract_control_active() && g_frame.overlay_open == 0) {
      const bool in = a.requested_level != kAttractNoLevel &&
                      (a.request_accepted == 0 || g_attract_host.group_read_done == nullptr ||
                       g_attract_host.group_read_done(attract_group_of(a.requested_level)));
      // Entry 0 ends past position 1025, one step after its last. If the read is late, the run
      // goes on returning 0 behind the black overlay. On 2 the request fields stay set for
      // attract_group_requested; attract_start clears them.
      if (p > s + l + 1.0f && a.fade == 0.0f && in) {
        ++a.next_entries;
        return 2;
      }
      a.phase += g_frame.frame_time * kAttractPi;
      a.phase = std::remainder(a.phase, 2.0f * kAttractPi);
      // The phase grows by pi per second, so the glow goes from 0 up to the fade value and back in
      // two seconds; wrapping by 2 pi leaves the cosine unchanged.
      a.glow = (0.5f - 0.5f * std::cos(a.phase)) * a.fade;
      return 0;
    }
    // The player took over: the next level's read stops, then is undone.
    a.exiting = 1;
    if (a.requested_level != kAttractNoLevel && a.request_accepted != 0) {
      if (g_attract_host.stream_stop != nullptr) g_attract_host.stream_stop();
      a.stopping = 1;
    } else {
      a.requested_level = kAttractNoLevel;
    }
  }
  // 6.
  if (a.stopping != 0 && (g_attract_host.stream_stopped == nullptr || g_attract_host.stream_stopped())) {
    // The undo waits for the read to end, so this may happen frames after the stop was sent; until
    // then requested_level stays set and the return below is 0.
    if (g_attract_host.group_abandon != nullptr) g_attract_host.group_abandon();
    a.stopping = 0;
    a.requested_level = kAttractNoLevel;
    a.request_accepted = 0;
  }
  if (a.requested_level != kAttractNoLevel) return 0;
  ++a.stops;
  a.entry = -1;
  a.fade = 1.0f;
  a.idle = 0.0;
  return 1;
}

// Unlike attract_frame, which can spread a stop over several frames, this undoes an accepted read
// within the one call through group_cancel. The playlist and its position are kept, so the next
// start continues the same list.
void attract_end() {
  AttractState& a = g_attract;
  // A read still staged for an entry that will not play: stopped, waited
  // for and undone.
  if (a.requested_level != kAttractNoLevel && a.request_accepted != 0 && g_attract_host.group_cancel != nullptr) {
    g_attract_host.group_cancel();
  }
  a.entry = -1;
  a.requested_level = kAttractNoLevel;
  a.request_accepted = 0;
  a.exiting = 0;
  a.stopping = 0;
  a.fade = 1.0f;
  a.idle = 0.0;
}

void attract_draw() {
  AttractState& a = g_attract;
  if (a.entry < 0) return;
  const f32 f = a.fade;
  if (f < 1.0f && g_attract_host.fade_overlay != nullptr) g_attract_host.fade_overlay(1.0f - f);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(kAttractCaptionRect, &grown, a.element, kUiElementPlain, true, 0);
  if (ds == nullptr) return;
  u32 length = 0;
  const char* text = text_string_get(kAttractCaptionRow, &length);
  if (text == nullptr || length == 0) return;
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = 2;
  style.size = UiLength{kAttractTextSize, 0, 0};
  style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
  style.params.flags |= kTextParamShadow;
  style.params.colour = hud_color_scale(kAttractTextColour, f);
  style.params.halo = kAttractGlowSize;
  // The glow already contains the fade, so the fade is not multiplied in again; text and shadow
  // take it directly, and the whole caption vanishes together at 0.
  style.params.halo_colour = hud_color_scale(kAttractGlowColour, a.glow);
  style.params.shadow_colour = hud_color_scale(kAttractShadowColour, f);
  ui_text_draw(text, length, kAttractCaptionRect, ds, 0, style, grown);
  ++a.captions;
}

bool attract_intro_active() {
  const AttractState& a = g_attract;
  if (a.entry < 0) return false;
  const f32 s = kAttractEntryTable[static_cast<u32>(a.entry)].start;
  const f32 p = attract_position();
  // The fade test also holds in the closing fade. For entry 0 the result is true from 767.5 up to
  // 791.5 and again from about 1016.
  return a.fade <= 0.999f || (p >= s && p < s + kAttractIntroSteps);
}

f32 attract_entry_start() {
  plat::calllog_record("attract_entry_start");
  return g_attract.entry >= 0 ? kAttractEntryTable[static_cast<u32>(g_attract.entry)].start : 0.0f;
}

f32 attract_volume_factor() { return g_attract.entry >= 0 ? g_attract.fade : 1.0f; }

bool attract_group_requested(i32 group) {
  const AttractState& a = g_attract;
  return group >= 0 && a.requested_level != kAttractNoLevel && a.request_accepted != 0 &&
         attract_group_of(a.requested_level) == group;
}
