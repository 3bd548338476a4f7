/*
 * Runs the tutorial on top of a playing song: it times messages, pointer models and lane icons
 * from the song position, the chart words and the play statistics, and switches parts of the game
 * on as their lessons come up. tutor_create allocates the state, has the lane plan built and ends
 * in tutor_reset. tutor_update then makes the decisions: its steps set spring targets, prompt
 * records and icon flags, which tutor_draw turns into models and text. The game is reached through
 * hooks in g_ship_host, tested for null before use. Within an update the previous failure total
 * and position must be stored last, because the steps compare against them.
 */
#include "game/modes/tutorial.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_model.h"
#include "engine/text/text_style.h"
#include "game/content/chart_word.h"
#include "game/modes/tutor_names.h"
#include "game/ship/rewards.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

// Null until tutor_create succeeds, and null again when the arena cannot hold a new tutorial. The
// memory belongs to the arena, so nothing here frees it.
Tutorial* g_tutorial = nullptr;
TutorCounts g_tutor_counts;
TutorDraws g_tutor_draws;

// Ours, in the generated content (tutor_names.h), marked into level 0's
// group: the links of A the direction arrow, B the failure pointer, C the
// shoot pointer, D the prompt and HUD pointer.
const u64 kTutorModelKeys[4] = {tutornames::kLink[0], tutornames::kLink[1], tutornames::kLink[2],
                                tutornames::kLink[3]};
// Indexed by icon number: tutor_lane_arrow lights entry d for planned lane d, so the first five
// must stay in lane order.
const char* const kTutorIconTokens[kTutorIcons] = {"{Icon_Row0}", "{Icon_Row1}", "{Icon_Row2}",
                                                   "{Icon_Row3}", "{Icon_Row4}", "{Icon_Shoot}"};

namespace {

// ---- Program data ----

struct TutorScripted {
  // The message comes up at step - show_lead. The mode flag is cleared earlier, at step - lead -
  // 1, where lead is worked out in tutor_create and kept in the prompt's state.
  f32 step;
  f32 show_lead;
  u32 text;
  TutorPromptRecord record;
  u8 clears;  // the mode flag its action clears
};
// The messages appear at 608 - 6 = 602 and 1000 - 8 = 992. The order matters: the row number is
// also the index into Tutorial::prompts, and so picks the lead.
constexpr TutorScripted kTutorScripted[2] = {
    {608.0f, 6.0f, 273, {608.0f, 0.0f, 0}, kTutorNoFireRewards},
    {1000.0f, 8.0f, 274, {1000.0f, 0.0f, 1}, kTutorNoItemRewards},
};
// Half-open step ranges in which a failure may bring up the rewind prompt. They must stay in
// ascending order, because the search stops at the first range starting beyond x: at x = 800 the
// first has ended, the second starts at 1024, and no prompt is shown.
constexpr f32 kTutorStretches[3][2] = {{384.0f, 768.0f}, {1024.0f, 1152.0f}, {1280.0f, 1408.0f}};
constexpr f32 kTutorLastPromptStep = 1376.0f;
constexpr f32 kTutorPromptSpacing = 256.0f;
// Step ranges in which the gauge stays hidden and health is kept, used up in order by
// tutor_windows. The first has no real start, so it already covers the negative positions of the
// lead-in.
constexpr f32 kTutorWindows[4][2] = {{-1e30f, 320.0f}, {768.0f, 960.0f}, {1152.0f, 1280.0f}, {1404.0f, 1548.0f}};
// Text rows come in pairs picked by tutor_text: the first entry for guitar_flag 0, the second
// otherwise.
constexpr u32 kTutorTextRewind[2] = {271, 567};
constexpr u32 kTutorTextLastRewind[2] = {272, 568};
constexpr u32 kTutorTextEnd[2] = {277, 278};
constexpr f32 kTutorEndFree = 624.0f;
constexpr f32 kTutorEndRewards = 1280.0f;

// ---- The host ----

SongPlay* tutor_sp(const Tutorial* t) { return t->song_play; }
// Without the hook this gives a default record, so callers test each pointer in it before use, and
// tutor_stat reads a missing table as 0.
TutorPlayFields tutor_fields(const Tutorial* t) {
  return g_ship_host.tutor_fields != nullptr ? g_ship_host.tutor_fields(tutor_sp(t)) : TutorPlayFields{};
}
i32 tutor_stat(const TutorPlayFields& f, u32 n) { return f.statistics != nullptr ? f.statistics[n] : 0; }
f32 tutor_sps() { return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 1.0f; }
f32 tutor_dt() { return g_ship_host.effective_frame_time != nullptr ? g_ship_host.effective_frame_time() : 0.0f; }
u32 tutor_text(const Tutorial* t, const u32 (&pair)[2]) { return pair[t->guitar_flag != 0 ? 1 : 0]; }
// The callers ask again on each update for as long as they want the song to wait, rather than
// holding once and releasing later.
void tutor_hold_clock() {
  if (g_ship_host.tutor_hold_clock != nullptr) g_ship_host.tutor_hold_clock();
}
void tutor_message_clear() {
  if (g_ship_host.tutor_message_clear != nullptr) g_ship_host.tutor_message_clear();
}
bool tutor_message_showing() {
  return g_ship_host.tutor_message_showing != nullptr && g_ship_host.tutor_message_showing();
}
bool tutor_countdown_showing() {
  return g_ship_host.tutor_countdown_showing != nullptr && g_ship_host.tutor_countdown_showing();
}
RewardState* tutor_rewards(const Tutorial* t) { return stdmode_rewards_of(tutor_sp(t)); }
const PlayerShip* tutor_ship(const Tutorial* t) {
  return g_ship_host.ship != nullptr ? g_ship_host.ship(tutor_sp(t)) : nullptr;
}
// Steps before 0 or past the end read as word 0, so callers may pass the floor of a lead-in
// position without checking it.
u32 tutor_word(const Tutorial* t, i32 step) {
  const PlayChart* c = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  if (c == nullptr || c->words == nullptr || step < 0 || static_cast<u32>(step) >= c->step_count) return 0;
  (void)t;
  return c->words[step];
}

// The play field's layout point of (depth, lane).
void tutor_layout(const Tutorial* t, f32 depth, f32 lane, f32* out) {
  const u32 player = g_ship_host.player_index != nullptr ? g_ship_host.player_index(tutor_sp(t)) : 0;
  const Vec4 p = rend_layout_to_screen(player, Vec4{depth, depth, 0.0f, 0.0f}, Vec4{lane, lane, 0.0f, 0.0f});
  out[0] = p.x;
  out[1] = p.y;
  // The third coordinate is the depth as given, not the z of the projected point, so callers can
  // shift it in depth units.
  out[2] = depth;
}

// Replaces the whole spring, so a marker that is still fading restarts cleanly. Markers are
// dismissed differently, by setting the target to -0.5: aiming below zero takes the value through
// the 0.1 drawing threshold quickly instead of creeping towards it, and it then rests out of
// sight.
void tutor_spring_set(TutorSpring* s, f32 value, f32 target, f32 velocity) { *s = TutorSpring{value, target, velocity}; }

void tutor_show_message(Tutorial* t, u32 text) {
  if (g_ship_host.tutor_countdown_start != nullptr) g_ship_host.tutor_countdown_start(text);
  t->element.transition = 1.0f;
  ++g_tutor_counts.messages;
}

// The rewind prompt and the end text use the slot directly.
void tutor_show_row(Tutorial* t, u32 row) {
  if (g_ship_host.tutor_message_show != nullptr) g_ship_host.tutor_message_show(row);
  t->element.transition = 1.0f;
  ++g_tutor_counts.messages;
}

// Replaces whatever pointer was up, without a fade. State 0 waits in tutor_hud_pointer until the
// panel has a point to aim at; the spring stays at zero until then.
void tutor_hud_show(Tutorial* t, i32 kind) {
  t->hud.kind = kind;
  t->hud.state = 0;
  t->hud.spring = TutorSpring{};
}
// Starts the fade and leaves the clearing to tutor_hud_pointer. A pointer dismissed while still
// waiting in state 0 has a spring value of 0, so it ends on the next pointer step without having
// been seen.
void tutor_hud_dismiss(Tutorial* t) {
  if (t->hud.kind == 0 || t->hud.state == 3) return;
  t->hud.state = 2;
  t->hud.spring.target = -0.5f;
}

// ---- The hint getters ----

void hint_get_row0(Tutorial* t, i32* a, i32* b) {
  // In these getters a counts successes and b failures. tutor_hints looks at the share a / (a + b)
  // gained since the row's last check point.
  const TutorPlayFields f = tutor_fields(t);
  *a = tutor_stat(f, 0) + tutor_stat(f, 1) + tutor_stat(f, 2);
  *b = tutor_stat(f, 3);
}
// A constant 0 successes and 1 failure gives a share of 0, which is within the row's limit, so
// this hint appears whenever its check point is crossed.
void hint_get_row1(Tutorial*, i32* a, i32* b) {
  *a = 0;
  *b = 1;
}
void hint_get_row2(Tutorial* t, i32* a, i32* b) {
  const TutorPlayFields f = tutor_fields(t);
  *a = tutor_stat(f, 8);
  *b = tutor_stat(f, 9);
}
// Statistics 6 and 7 since the last call.
void hint_get_since(Tutorial* t, i32* a, i32* b) {
  // Reading moves the baseline, so call this once per check point. The two rows using it share
  // that baseline: if statistic 6 is 5 at step 1193 and 9 at step 1260, they see 5 and then 4.
  // Each has a single check point, so its own previous_a is still 0 and nothing is subtracted
  // twice.
  const TutorPlayFields f = tutor_fields(t);
  const i32 s6 = tutor_stat(f, 6);
  const i32 s7 = tutor_stat(f, 7);
  *a = s6 - t->previous_stat6;
  *b = s7 - t->previous_stat7;
  t->previous_stat6 = s6;
  t->previous_stat7 = s7;
}
void hint_get_row5(Tutorial* t, i32* a, i32* b) {
  const TutorPlayFields f = tutor_fields(t);
  *a = tutor_stat(f, 4);
  *b = tutor_stat(f, 5);
}

// The finders fill the prompt records from x.
void tutor_find(Tutorial* t, u32 finder, f32 x) {
  // Old records are dropped first, so a search that finds nothing leaves no markers. Finder 0
  // takes the next typed step, finder 2 the next step with event A lanes, and finder 1 needs no
  // chart and raises the HUD pointer instead.
  t->record_count = 0;
  if (finder == 1) {
    tutor_hud_show(t, 3);
    return;
  }
  // The ceiling picks the first whole step not behind x: from 872.3 the search starts at 873.
  for (i32 s = static_cast<i32>(std::ceil(x)); s >= 0 && static_cast<u32>(s) < t->steps; ++s) {
    const u32 w = tutor_word(t, s);
    if (finder == 0 && chart_word_type_kind(w) != 0) {
      t->records[0] = {static_cast<f32>(s), static_cast<f32>(chart_word_type_lane(w)), 0};
      t->record_count = 1;
      return;
    }
    if (finder == 2 && chart_word_lanes(w, 0) != 0) {
      const u32 lanes = chart_word_lanes(w, 0);
      // One record per lane whose bit is set: lanes 0b0101 give records for lanes 0 and 2. Lanes
      // beyond the record table's size are left out.
      for (u32 l = 0; l < t->lanes && t->record_count < kTutorRecords; ++l) {
        if ((lanes >> l & 1u) != 0) t->records[t->record_count++] = {static_cast<f32>(s), static_cast<f32>(l), 1};
      }
      return;
    }
  }
}

// Lights the icon for the current update only, since tutor_update clears the flags first. The
// position is kept afterwards, so the icon fades out where it last stood. When several steps light
// the same icon in one update, the last call decides its place.
void tutor_icon_at(Tutorial* t, u32 icon, f32 lane) {
  TutorIcon& i = t->icons[icon];
  tutor_layout(t, -2.0f, lane, i.position);
  i.on = 1;
}

// The pointer model behind a link's item, or null (not in the level's
// tables, or not a model's record).
const ModelAsset* tutor_model_asset(ItemHandle h) {
  // The record is read in place as a ModelAsset, so its size and alignment are checked before the
  // cast. A null result makes the caller count the model as refused.
  RecordRef r;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &r) || !r.has(0, sizeof(ModelAsset))) return nullptr;
  if (reinterpret_cast<uintptr_t>(r.data) % alignof(ModelAsset) != 0) return nullptr;
  return reinterpret_cast<const ModelAsset*>(r.data);
}

// The pointers' flat colours (red in the low byte): A amber, B red, C
// cyan, D green.
constexpr u32 kTutorModelColours[4][4] = {
    {0xFF40D0FFu, 0, 0, 0}, {0xFF4040FFu, 0, 0, 0}, {0xFFFFE040u, 0, 0, 0}, {0xFF60FF60u, 0, 0, 0}};

// A pointer model through the UI's model draw in the world layers: its
// axes (the columns of `axes`, scaled) at the position. The scene camera
// has no pose yet, so the draw context's camera matrix is the identity and
// the play view's own space places it (as the icons' screen points do).
void tutor_draw_model(Tutorial* t, const UiDrawState* ds, u32 model, const f32* position, const f32 (&axes)[3][3],
                      f32 sx, f32 sy, f32 sz) {
  // A link that was not found at creation is counted and leaves no draw record, unlike a model
  // that is found but refused below.
  if (t->models[model] == 0) {
    ++g_tutor_counts.missing_models;
    return;
  }
  TutorDraws& d = g_tutor_draws;
  ++d.model_draws;
  Mat34 root{};
  const f32 scale[3] = {sx, sy, sz};
  // Each column is one model axis times its own scale, and the fourth component carries the
  // position. With unrotated axes and scales of 6 the matrix is 6 on the diagonal plus the
  // translation.
  for (u32 r = 0; r < 3; ++r) {
    f32* row = &root.r[r].x;
    for (u32 c = 0; c < 3; ++c) row[c] = axes[r][c] * scale[c];
    row[3] = position[r];
  }
  const ModelAsset* asset = tutor_model_asset(t->models[model]);
  const u32 items = asset != nullptr && ds != nullptr
                        ? ui_model_draw(0, ds, asset, kUiModelWorld, 0, root, kTutorModelColours[model])
                        : 0u;
  if (items != 0) {
    ++d.models_drawn;
    d.model_items += items;
  } else {
    ++d.models_refused;
  }
  // A full table loses only the record: the model has already been handed to the draw above.
  if (d.model_count == kTutorDrawRecords) {
    ++d.dropped;
    return;
  }
  TutorModelDraw& rec = d.models[d.model_count++];
  rec.model = model;
  std::memcpy(rec.position, position, sizeof(rec.position));
  rec.scale[0] = sx;
  rec.scale[1] = sy;
  rec.scale[2] = sz;
  rec.items = items;
}

constexpr f32 kTutorUnrotated[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

}  // namespace

// A check point holds a step and the highest success share that still brings up the hint; step 0
// marks an unused slot. At step 236 with limit 0.15, 1 success in 10 (0.1) shows the hint and 2 in
// 10 (0.2) does not.
const TutorialHint kTutorialHints[kTutorHintRows] = {
    {371, 372, hint_get_row0, 0, {{236.0f, 0.15f}, {0, 0}, {0, 0}, {0, 0}}},
    {279, 279, hint_get_row1, 1, {{320.0f, 10.0f}, {0, 0}, {0, 0}, {0, 0}}},
    {373, 373, hint_get_row2, 2, {{872.0f, 0.75f}, {944.0f, 0.75f}, {0, 0}, {0, 0}}},
    {376, 377, hint_get_since, 0, {{1193.0f, 0.5f}, {0, 0}, {0, 0}, {0, 0}}},
    {378, 379, hint_get_since, 0, {{1260.0f, 0.67f}, {0, 0}, {0, 0}, {0, 0}}},
    {374, 375, hint_get_row5, 0, {{1484.0f, 0.41f}, {1564.0f, 0.41f}, {0, 0}, {0, 0}}},
};

// ---- Creation and reset ----

Tutorial* tutor_create(SongPlay* sp) {
  plat::calllog_record("tutor_create");
  auto* t = static_cast<Tutorial*>(mem_up_try(&g_arena, sizeof(Tutorial), alignof(Tutorial)));
  if (t == nullptr) {
    g_tutorial = nullptr;
    return nullptr;
  }
  // Zeroing matters for what tutor_reset leaves alone: the plan pointer, the plan counts and the
  // guitar flag are then well defined even when their steps below are skipped.
  std::memset(static_cast<void*>(t), 0, sizeof(Tutorial));
  t->song_play = sp;
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  t->steps = chart != nullptr && chart->words != nullptr ? chart->step_count : 0;
  t->lanes = chart != nullptr ? chart->lane_count : 0;
  // The plan is optional. Without a chart or without memory for it the pointer stays null and
  // tutor_lane_arrow gives no direction. The builder's result needs no test, since a failed build
  // leaves bytes of 255, which the arrow also treats as no advice.
  if (t->steps != 0) {
    t->plan = static_cast<u8*>(mem_up_try(&g_arena, t->steps, 16));
    if (t->plan != nullptr) tutor_build_lane_plan_arena(chart, t->plan, &t->plan_counts);
  }
  ++g_tutor_counts.runs;
  g_tutor_counts.unplanned_steps = t->plan_counts.unplanned_steps;
  for (u32 m = 0; m < 4; ++m) t->models[m] = asset_find_linked_type15(kTutorModelKeys[m]);
  // The two fixed leads.
  t->prompts[0].lead = 10.0f * tutor_sps() + 4.0f;
  const f32 offset = g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().view_depth : 0.0f;
  // Leads are in chart steps. The first covers ten seconds plus four steps: at 8 steps per second
  // it is 84, so that prompt's flag clears at 608 - 84 - 1 = 523. The second depends on the view
  // depth and not on the tempo.
  t->prompts[1].lead = offset + 20.0f;
  if (g_ship_host.tutor_guitar != nullptr) {
    bool is_guitar = false;
    bool flag = false;
    g_ship_host.tutor_guitar(sp, &is_guitar, &flag);
    t->guitar_flag = flag ? 1 : 0;
  }
  g_tutorial = t;
  tutor_reset(t);
  return t;
}

// Puts the run back to its start and can be repeated: the plan, models, leads and guitar flag from
// tutor_create are kept, while prompts, hints and windows may all happen again.
void tutor_reset(Tutorial* t) {
  plat::calllog_record("tutor_reset");
  if (t == nullptr) return;
  t->blink = 0.1f;
  t->previous_position = 0.0f;
  // Far below any song position, so the spacing test passes for the first prompt. A negative value
  // also tells tutor_rewind_prompt that none has been shown yet.
  t->last_prompt = -1e30f;
  t->suppressed = 0;
  t->pending = 0;
  // While this is set, each update writes 1 back to the lock counter. The first rewind prompt
  // clears it.
  t->rewind_lock = 1;
  t->state19 = 0;
  t->window = 0;
  t->end_state = 0;
  t->rewarded_ahead = 0;
  for (TutorPromptState& p : t->prompts) p.state = 0;
  t->element.time = 200.0;
  t->element.transition = 0.0f;
  t->element.random = rand_next_u32(&g_frame.random);
  t->element.reference = 0.0;
  t->element.ui = UiElementState{};
  t->element.ui.identity = t->element.random;
  for (TutorSpring& s : t->springs) s = TutorSpring{};
  t->shoot_timer = 0.0f;
  t->failure_countdown = 0;
  for (f32& v : t->failure_point) v = 0.0f;
  for (f32& v : t->shoot_point) v = 0.0f;
  for (TutorIcon& i : t->icons) i = TutorIcon{};
  t->hud = TutorHudPointer{};
  t->hud.state = 3;
  for (TutorHintState& h : t->hints) h = TutorHintState{};
  t->previous_stat6 = 0;
  t->previous_stat7 = 0;
  t->record_count = 0;
  const TutorPlayFields f = tutor_fields(t);
  t->previous_failures = 0;
  // Raises the tutorial's mode flags together. The scripted prompts, the rewind prompt, the end
  // text and the windows later clear the ones that belong to them.
  if (f.mode_flags != nullptr) *f.mode_flags |= kTutorModeFlags;
  if (f.lock_counter != nullptr) *f.lock_counter = 1;
}

// ---- The update ----

void tutor_spring_step(TutorSpring* s) {
  // One exact step of a critically damped spring per frame (not scaled by
  // the frame time).
  const f32 k = kTutorSpringK;
  // With d the distance from the target, the exact solution after one unit of time is (d + (v + k
  // d)) e^-k, so a large k cannot make it diverge. For illustration, with e^-k = 0.5 (k = 0.693),
  // a spring at rest at 0 with target 1 moves to about 0.153 with velocity 0.240.
  const f32 e = std::exp(-k);
  const f32 d = s->value - s->target;
  const f32 m = (s->velocity + k * d) * e;
  const f32 o = e * d + m;
  s->value = s->target + o;
  s->velocity = m - k * o;
}

// Decides whether to show a rewind prompt, then waits for the player to be able to rewind. Returns
// true only on the update that shows one. The three conditions exclude each other within one
// update.
bool tutor_rewind_prompt(Tutorial* t, f32 x, bool failed, i32 failures) {
  const bool scripted_up = t->prompts[0].state == 1 || t->prompts[0].state == 2 || t->prompts[1].state == 1 ||
                           t->prompts[1].state == 2;
  const u8 dir = g_ship_host.tutor_direction_flags != nullptr ? g_ship_host.tutor_direction_flags() : 0;
  u32 show = 0;
  // A failure at step 500 shows the prompt and sets last_prompt to 500, so another failure can
  // bring it back from 756 at the earliest. A scripted prompt blocks it from the moment its flag
  // is cleared, before its message is visible.
  if (failed && t->suppressed == 0 && x >= t->last_prompt + kTutorPromptSpacing && !scripted_up) {
    for (const auto& s : kTutorStretches) {
      if (s[0] > x) break;
      if (x < s[1]) {
        show = tutor_text(t, kTutorTextRewind);
        break;
      }
    }
  } else if (t->last_prompt < 0.0f && x >= kTutorLastPromptStep) {
    // A player who has had no rewind prompt by step 1376 gets this one without failing, even when
    // suppressed is set.
    show = tutor_text(t, kTutorTextLastRewind);
  } else if ((dir & (1u << 5)) != 0 && failures < t->previous_failures) {
    // A rewind undid failures: the player knows how.
    if (t->suppressed == 0) ++g_tutor_counts.suppressions;
    t->suppressed = 1;
  }
  if (show != 0) {
    tutor_show_row(t, show);
    t->last_prompt = x;
    const TutorPlayFields f = tutor_fields(t);
    if (f.mode_flags != nullptr) *f.mode_flags &= static_cast<u8>(~kTutorMeterHidden);
    t->rewind_lock = 0;
    t->pending = 1;
    tutor_hud_show(t, 2);
    ++g_tutor_counts.rewind_prompts;
  }
  // While the message is up, the clock is held until the host reports that a rewind is possible;
  // then message and pointer go. With no health left neither happens, so the song is not held
  // here.
  if (t->pending != 0 && tutor_message_showing()) {
    const TutorPlayFields f = tutor_fields(t);
    const u8 health = f.health == nullptr ? 0 : (f.maximum_health != nullptr && *f.maximum_health < *f.health ? *f.maximum_health : *f.health);
    if (health > 0) {
      if (g_ship_host.tutor_rewind_available_now != nullptr && g_ship_host.tutor_rewind_available_now(tutor_sp(t))) {
        tutor_message_clear();
        t->pending = 0;
        tutor_hud_dismiss(t);
      } else {
        tutor_hold_clock();
      }
    }
  }
  return show != 0;
}

// A one-way sequence, at most one state per update: 0 waiting, 1 flag cleared, 2 message up, 3
// done. State 3 lasts until tutor_reset, so rewinding past the step does not repeat the prompt.
void tutor_scripted_prompt(Tutorial* t, u32 which, f32 x) {
  TutorPromptState& p = t->prompts[which];
  const TutorScripted& s = kTutorScripted[which];
  if (p.state == 0) {
    if (x >= s.step - p.lead - 1.0f) {
      const TutorPlayFields f = tutor_fields(t);
      if (f.mode_flags != nullptr) *f.mode_flags &= static_cast<u8>(~s.clears);
      p.state = 1;
    }
  } else if (p.state == 1) {
    if (x >= s.step - s.show_lead) {
      tutor_show_message(t, s.text);
      // The records and the prompt spring are shared with the hints, so a new prompt takes over
      // whatever markers were showing.
      t->records[0] = s.record;
      t->record_count = 1;
      tutor_spring_set(&t->springs[kSpringPrompt], 0.25f, 1.0f, 2.5f);
      p.state = 2;
      ++g_tutor_counts.prompts;
    }
  } else if (p.state == 2) {
    if (!tutor_countdown_showing()) {
      t->springs[kSpringPrompt].target = -0.5f;
      p.state = 3;
    }
  }
}

// Each row tests its next check point when the position passes it between two updates. The test is
// spent whether or not the hint appears, and a row whose message is still up waits before testing
// another.
void tutor_hints(Tutorial* t, f32 x) {
  for (u32 r = 0; r < kTutorHintRows; ++r) {
    TutorHintState& h = t->hints[r];
    const TutorialHint& row = kTutorialHints[r];
    // Must come before checks[h.done] is read, as a row has four slots.
    if (h.done >= 4) continue;
    if (h.shown != 0) {
      if (!tutor_countdown_showing()) {
        h.shown = 0;
        t->springs[kSpringPrompt].target = -0.5f;
        tutor_hud_dismiss(t);
      }
      continue;
    }
    const TutorCheckPoint& cp = row.checks[h.done];
    if (cp.position == 0.0f) continue;
    // Forwards only: a check point crossed again after a rewind has been used.
    if (!(t->previous_position < cp.position && cp.position <= x)) continue;
    i32 a = 0;
    i32 b = 0;
    row.getter(t, &a, &b);
    // Gains since this row's previous check point, not song totals. If row 2 stored 2 and 8, and
    // now reads 4 and 12, the gains are 2 and 4: a share of 0.33, under the 0.75 limit, so the
    // hint shows. The test also rejects a failure count that went down after a rewind, and a zero
    // sum that would divide by zero.
    const i32 da = a - h.previous_a;
    const i32 db = b - h.previous_b;
    if (b >= h.previous_b && da + db > 0 &&
        cp.ratio >= static_cast<f32>(da) / static_cast<f32>(da + db)) {
      tutor_show_message(t, t->guitar_flag != 0 ? row.text_b : row.text_a);
      // The hint points at its records only where a scripted prompt's
      // markers still show: it starts no marker spring of its own.
      tutor_find(t, row.finder, x);
      h.shown = 1;
      ++g_tutor_counts.hints;
    }
    ++h.done;
    h.previous_a = a;
    h.previous_b = b;
  }
}

// State 0 waits for the first reward, state 1 waits for the special to be used up, state 2 is the
// end. While waiting for the reward, this also sets the reward mode from the song position.
void tutor_end_check(Tutorial* t, f32 x) {
  RewardState* rewards = tutor_rewards(t);
  const u32 counter = g_ship_host.tutor_reward_counter != nullptr ? g_ship_host.tutor_reward_counter() : 0;
  if (t->end_state == 0) {
    if (counter != 0) {
      // The end text asks for the special: it takes no confirmation, only
      // the special's use clears it.
      tutor_show_row(t, tutor_text(t, kTutorTextEnd));
      const TutorPlayFields f = tutor_fields(t);
      if (f.mode_flags != nullptr) *f.mode_flags &= static_cast<u8>(~kTutorMeterHidden);
      if (rewards != nullptr) rewards->mode = 1;
      tutor_hud_show(t, 1);
      t->end_state = 1;
      // Leaving here keeps mode 1; the position rules below would overwrite it in the same update.
      return;
    }
    // The look-ahead is ten seconds in steps. At 8 steps per second mode 2 is set until x = 544,
    // the mode is left as it is from 544 to 624, and from 624 it becomes 0.
    const f32 d = x + 10.0f * tutor_sps();
    if (d < kTutorEndFree) {
      if (rewards != nullptr) rewards->mode = 2;
    } else {
      if (d >= kTutorEndRewards && g_ship_host.tutor_reward_entry != nullptr &&
          g_ship_host.tutor_reward_entry(tutor_sp(t), d)) {
        ++t->rewarded_ahead;
      }
      if (x >= kTutorEndFree && rewards != nullptr) rewards->mode = 0;
    }
  } else if (t->end_state == 1) {
    if (counter != 0) {
      // The song waits for the special. A special started runs with the
      // song (a further start waits for its end), so a second reward
      // caught before the first use cannot hold the song for ever.
      const bool running = g_ship_host.tutor_special_running != nullptr && g_ship_host.tutor_special_running();
      // Asked again on each update while the counter is nonzero and no special runs.
      if (!running) tutor_hold_clock();
      return;
    }
    tutor_hud_dismiss(t);
    tutor_message_clear();
    t->end_state = 2;
  }
}

// The gauge flag itself tells whether the current window is open. Rewinding from 780 to 700 clears
// the flags but keeps window 1, so it opens again at 768; passing 960 closes it for good and moves
// on. A window jumped over is opened on one update and closed on the next.
void tutor_windows(Tutorial* t, f32 x) {
  if (t->window >= 4) return;
  const TutorPlayFields f = tutor_fields(t);
  if (f.mode_flags == nullptr) return;
  const auto& w = kTutorWindows[t->window];
  constexpr u8 both = kTutorGaugeHidden | kTutorHealthKept;
  if ((*f.mode_flags & kTutorGaugeHidden) != 0) {
    if (x < w[0]) {
      *f.mode_flags &= static_cast<u8>(~both);
    } else if (x > w[1]) {
      *f.mode_flags &= static_cast<u8>(~both);
      ++t->window;
      ++g_tutor_counts.windows;
    }
  } else if (x >= w[0]) {
    *f.mode_flags |= both;
  }
}

// Asks the host twice: at the song position for the shoot pointer, and at the position shifted by
// the audio offset for the icon. An upcoming unplayed hit keeps the pointer up for another quarter
// second.
void tutor_fire_marker(Tutorial* t, f32 x, f32 dt) {
  const TutorPlayFields f = tutor_fields(t);
  TutorSpring& s = t->springs[kSpringShoot];
  if (f.play_flags != nullptr && (*f.play_flags & 1u) != 0) {
    t->shoot_timer = 0.0f;
    s.target = -0.5f;
    return;
  }
  bool renewed = false;
  if (g_ship_host.tutor_next_hit_in_window != nullptr) {
    const TutorHit h = g_ship_host.tutor_next_hit_in_window(tutor_sp(t), x);
    if (h.lane >= 0 && !h.played) {
      t->shoot_timer = 0.25f;
      renewed = true;
      // Restarting only below 0.75 keeps a pointer that is already up from jumping back in size
      // and place on each update with a hit in the window.
      if (s.value < 0.75f) {
        tutor_spring_set(&s, 0.75f, 1.0f, 1.6667f);
        tutor_layout(t, -2.0f, static_cast<f32>(h.lane), t->shoot_point);
        t->shoot_point[1] += 3.0f;
        t->shoot_point[0] += -4.0f;
      }
    }
    const f32 sps = tutor_sps();
    const f32 offset = g_ship_host.tutor_audio_offset != nullptr ? g_ship_host.tutor_audio_offset() : 0.0f;
    // The offset is in seconds and the position in steps: 0.05 s at 8 steps per second adds 0.4.
    // For a hit at step 100 and a heard position of 100.4 the difference is -0.05 s, inside the
    // range that lights the icon.
    const f32 heard = x + offset * sps;
    const TutorHit n = g_ship_host.tutor_next_hit_in_window(tutor_sp(t), heard);
    if (n.lane >= 0 && sps > 0.0f) {
      const f32 diff = (n.step - heard) / sps;
      if (diff > -0.11f && diff < 0.07f) tutor_icon_at(t, kTutorShootIcon, static_cast<f32>(n.lane));
      // Overrides a renewal made above in the same update, so the pointer starts to leave as soon
      // as the hit is played.
      if (n.played) {
        t->shoot_timer = 0.0f;
        s.target = -0.5f;
        renewed = false;
      }
    }
  }
  if (!renewed && t->shoot_timer > 0.0f) {
    t->shoot_timer -= dt;
    if (t->shoot_timer <= 0.0f) {
      t->shoot_timer = 0.0f;
      s.target = -0.5f;
    }
  }
}

void tutor_track_warning(Tutorial* t, f32 x) {
  const i32 step = static_cast<i32>(std::floor(x));
  const u32 w = tutor_word(t, step);
  const u32 kind = chart_word_type_kind(w);
  if (kind != 2 && kind != 3) return;
  const f32 sps = tutor_sps();
  // Blinks in song time, so a held clock freezes it. The value runs down from 0.1 to -0.1 and then
  // gains 0.2; the icon is lit while it is not negative, about 0.1 s on and 0.1 s off.
  if (sps > 0.0f) t->blink -= (x - t->previous_position) / sps;
  if (t->blink <= -0.1f) t->blink += 0.2f;
  if (t->blink >= 0.0f) tutor_icon_at(t, kTutorShootIcon, static_cast<f32>(chart_word_type_lane(w)));
}

void tutor_category5_icon(Tutorial* t, f32 x) {
  const u32 w = tutor_word(t, static_cast<i32>(std::floor(x)));
  if (chart_word_type_kind(w) == 5) tutor_icon_at(t, kTutorShootIcon, static_cast<f32>(chart_word_type_lane(w)));
}

void tutor_lane_arrow(Tutorial* t, f32 x) {
  TutorSpring& arrow = t->springs[kSpringArrow];
  // Starts from no direction, so each early return below lets the arrow sink back to the centre.
  arrow.target = 0.0f;
  if (t->plan == nullptr || t->steps == 0) return;
  const u32 w = tutor_word(t, static_cast<i32>(std::floor(x)));
  // On a step of kind 5 the plan is read one step ahead.
  const f32 xp = chart_word_type_kind(w) == 5 ? x + 1.0f : x;
  // The position starts below 0 (the song's lead-in): clamp at both ends.
  f32 r = std::nearbyint(xp);
  if (!(r >= 0.0f)) r = 0.0f;
  // Compared as a float before the cast, so a position past the end gives the last step instead of
  // an out-of-range conversion. The test for zero steps above keeps steps - 1 from wrapping.
  const u32 index = r >= static_cast<f32>(t->steps - 1) ? t->steps - 1 : static_cast<u32>(r);
  const u8 b = t->plan[index];
  if (b == kTutorNoPlan) return;
  const u32 d = b & 0xFu;
  const PlayerShip* ship = tutor_ship(t);
  const i32 target = ship != nullptr ? ship->target.target_lane : -1;
  // No advice when the ship is already heading for the planned lane, or when the high nibble
  // allows it to stay in that same lane. Byte 0x32 plans lane 2 and points there unless lane 2 is
  // the target; byte 0x22 stays quiet.
  if (d == kTutorNoLane || static_cast<i32>(d) == target || d == (b >> 4u)) return;
  bool is_guitar = false;
  bool flag = false;
  if (g_ship_host.tutor_guitar != nullptr) g_ship_host.tutor_guitar(tutor_sp(t), &is_guitar, &flag);
  if (is_guitar) {
    if (d < 5) tutor_icon_at(t, d, static_cast<f32>(d));
  } else {
    const f32 lane = ship != nullptr ? ship->lane_position : 0.0f;
    // The sign carries the side: a lower lane gives a positive value, which tutor_draw turns into
    // a shift towards +x. The extra 0.25 pays for the dead zone subtracted there, so the arrow
    // settles at full size.
    arrow.target = static_cast<f32>(d) < lane ? 1.25f : -1.25f;
  }
}

// States are 0 waiting for a panel point, 1 up, 2 leaving, 3 finished. The point is followed while
// available and otherwise keeps its last value, so a fade can finish after the panel has gone.
void tutor_hud_pointer(Tutorial* t) {
  TutorHudPointer& h = t->hud;
  if (h.kind == 0 || h.state == 3) return;
  Vec4 p{};
  const bool available =
      g_ship_host.tutor_panel_point != nullptr && g_ship_host.tutor_panel_point(static_cast<u32>(h.kind), &p);
  if (h.state == 0) {
    if (available) {
      tutor_spring_set(&h.spring, 0.25f, 1.0f, 2.5f);
      h.state = 1;
    }
  }
  if ((h.state == 1 || h.state == 2) && available) {
    h.point[0] = p.x;
    h.point[1] = p.y;
    h.point[2] = p.z;
  }
  if (h.state != 0) tutor_spring_step(&h.spring);
  if (h.state == 2 && h.spring.value <= 0.1f) {
    h.kind = 0;
    h.state = 3;
  }
}

void tutor_update(Tutorial* t) {
  if (t == nullptr) return;
  const f32 x = g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f;
  const f32 dt = tutor_dt();
  const TutorPlayFields f = tutor_fields(t);
  const bool paused = f.play_flags != nullptr && (*f.play_flags & (1u << 3)) != 0;
  // 1.
  for (TutorIcon& i : t->icons) i.on = 0;
  if (!paused) t->element.time += dt;
  t->element.transition = t->element.transition > 0.0f ? t->element.transition : 0.0f;
  ui_element_transition(t->element.time, t->element.time, &t->element.ui, kUiElementPlain);
  // 2.
  RewardState* rewards = tutor_rewards(t);
  if (rewards != nullptr) rewards->cooldown[0] = 2;
  static constexpr u8 kFailureStats[12] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 24};
  i32 failures = 0;
  for (u8 n : kFailureStats) failures += tutor_stat(f, n);
  // Only a growing total counts as a failure. A falling total is what tutor_rewind_prompt reads as
  // failures undone by a rewind, so previous_failures must still hold the last update's value
  // there.
  const bool failed = t->previous_failures < failures;
  // The frame's scoring ran under the flags as they stand now.
  if (failed && f.mode_flags != nullptr && (*f.mode_flags & kTutorHealthKept) != 0) {
    g_tutor_counts.spared += static_cast<u32>(failures - t->previous_failures);
  }
  if (f.health != nullptr && f.maximum_health != nullptr && *f.maximum_health != 0 && rewards != nullptr) {
    const u8 h = *f.health < *f.maximum_health ? *f.health : *f.maximum_health;
    if (static_cast<f32>(h) / static_cast<f32>(*f.maximum_health) < 0.5f) rewards->cooldown[1] = 2;
  }
  // 3-7.
  tutor_rewind_prompt(t, x, failed, failures);
  tutor_scripted_prompt(t, 0, x);
  tutor_scripted_prompt(t, 1, x);
  tutor_hints(t, x);
  tutor_end_check(t, x);
  tutor_windows(t, x);
  // 8.
  if (t->rewind_lock != 0 && f.lock_counter != nullptr) *f.lock_counter = 1;
  // 9.
  TutorSpring& fail = t->springs[kSpringFailure];
  if (failed) {
    const PlayerShip* ship = tutor_ship(t);
    tutor_layout(t, -2.0f, ship != nullptr ? ship->lane_position : 0.0f, t->failure_point);
    tutor_spring_set(&fail, 0.25f, 1.0f, 2.5f);
    // Counted in updates, not seconds: the pointer starts to leave on the 29th update after the
    // last failure, and a new failure restarts it at the ship's present lane.
    t->failure_countdown = 29;
  } else if (t->failure_countdown > 0) {
    if (--t->failure_countdown == 0) fail.target = -0.5f;
  }
  // 10-12.
  tutor_fire_marker(t, x, dt);
  tutor_track_warning(t, x);
  tutor_category5_icon(t, x);
  tutor_lane_arrow(t, x);
  // 13.
  for (TutorIcon& i : t->icons) {
    // A full fade takes 1 / 25 = 0.04 s. At 60 updates per second the step is about 0.42, so an
    // icon is fully in on the third update.
    const f32 step = 25.0f * dt;
    i.alpha += i.on != 0 ? step : -step;
    i.alpha = i.alpha < 0.0f ? 0.0f : (i.alpha > 1.0f ? 1.0f : i.alpha);
  }
  // 14.
  if (!paused) {
    tutor_hud_pointer(t);
    for (TutorSpring& s : t->springs) tutor_spring_step(&s);
  }
  // 15.
  t->previous_failures = failures;
  t->previous_position = x;
}

// ---- The draw ----

// The HUD pointer's axes (the columns of a rotation): its z axis looks along
// the reverse of the direction halfway between the point's direction from
// the eye (the origin) and the view axis (+z); x stays level. A point at
// the eye looks back along the view axis.
void tutor_hud_pointer_axes(const f32* point, f32 (&axes)[3][3]) {
  // For a point straight ahead at (0, 0, 10) the direction is (0, 0, 1); adding the view axis
  // gives (0, 0, 2), so z is (0, 0, -1), x is (-1, 0, 0) and y, as z cross x, is (0, 1, 0):
  // upright and facing the eye. The length tests avoid dividing by zero.
  f32 len = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
  f32 h[3] = {0.0f, 0.0f, 1.0f};
  if (len > 1e-6f) {
    for (u32 i = 0; i < 3; ++i) h[i] = point[i] / len;
  }
  h[2] += 1.0f;
  len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  const f32 z[3] = {len > 1e-6f ? -h[0] / len : 0.0f, len > 1e-6f ? -h[1] / len : 0.0f,
                    len > 1e-6f ? -h[2] / len : -1.0f};
  // x = up x z with up +y (z leans along y only when the point lies
  // nearly straight behind the eye: then x is +x).
  f32 x[3] = {z[2], 0.0f, -z[0]};
  const f32 xl = std::sqrt(x[0] * x[0] + x[2] * x[2]);
  if (xl > 1e-6f) {
    x[0] /= xl;
    x[2] /= xl;
  } else {
    x[0] = 1.0f;
    x[2] = 0.0f;
  }
  const f32 y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  for (u32 r = 0; r < 3; ++r) {
    axes[r][0] = x[r];
    axes[r][1] = y[r];
    axes[r][2] = z[r];
  }
}

namespace {

constexpr f32 kTutorIconHeight = 60.0f;
constexpr u8 kTutorCanvasCentre = ui_code(1, 2, 2, false);
// The whole canvas: the message element's rectangle and the icons' clip.
constexpr UiRect kTutorElementRect{0.0f, 0.0f, 0.0f, 0.0f, ui_code(1, 0, 0, false), ui_code(1, 1, 1, false)};
// Centred on the point both ways, no wrapping.
constexpr u8 kTutorIconLayout = 2 | 2 << kTextAlignVShift;
// One icon's token through the element text draw, faded by the icon's
// alpha, in a box centred on the icon's screen point (into `point`,
// canvas units from the canvas's centre); the height laid out. Off screen
// or without a draw state nothing is drawn (counted); a token laid out
// with no height (its key's image missing) is counted as empty.
f32 tutor_icon_text(const TutorIcon& icon, u32 index, const UiDrawState* ds, TutorDraws* d, f32* point) {
  // Set first, because tutor_draw copies the point into its record even when this returns early.
  point[0] = point[1] = 0.0f;
  f32 ndc[2] = {0.0f, 0.0f};
  if (g_ship_host.tutor_screen_point == nullptr || !g_ship_host.tutor_screen_point(icon.position, ndc)) {
    ++d->texts_off_screen;
    return 0.0f;
  }
  const f32 x = ndc[0] * g_ui_canvas.from_ndc[kUiSpaceCanvas][kUiAxisX];
  const f32 y = ndc[1] * g_ui_canvas.from_ndc[kUiSpaceCanvas][kUiAxisY];
  point[0] = x;
  point[1] = y;
  if (ds == nullptr) {
    ++d->texts_refused;
    return 0.0f;
  }
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = kTutorIconLayout;
  style.size = UiLength{kTutorIconHeight, 0, 0};
  style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
  // Rounds to the nearest byte: 0.5 gives 128. tutor_update keeps alpha within 0 to 1, so the
  // result fits the top byte of the colour.
  const u32 alpha = static_cast<u32>(icon.alpha * 255.0f + 0.5f);
  style.params.colour = (style.params.colour & 0x00FFFFFFu) | alpha << 24;
  const f32 half = kTutorIconHeight;
  // Reaches 120 units to each side and 60 up and down, leaving room around a token 60 units high.
  const UiRect box{x - 2.0f * half, y - half, x + 2.0f * half, y + half, kTutorCanvasCentre, kTutorCanvasCentre};
  const char* token = kTutorIconTokens[index];
  const f32 h = ui_text_draw(token, static_cast<u32>(std::strlen(token)), box, ds, 0, style, kTutorElementRect);
  ++d->texts_drawn;
  if (!(h > 0.0f)) ++d->texts_empty;
  return h;
}

}  // namespace

void tutor_draw(Tutorial* t) {
  if (t == nullptr) return;
  TutorDraws& d = g_tutor_draws;
  ++d.frames;
  // Only the two record lists start again each frame; the other counters keep adding up.
  d.model_count = 0;
  d.text_count = 0;
  // The message element first: the models and the icons draw in it.
  UiRect grown{};
  const UiDrawState* ds =
      ui_element_begin(kTutorElementRect, &grown, t->element.ui, kUiElementPlain, true, t->element.random);
  // Swells between 1 and 1.05 twice a second. The element's time stops during a pause, and the
  // pulse with it.
  const f32 pulse = 1.0f + 0.025f * (1.0f + std::cos(4.0f * 3.14159265f * static_cast<f32>(t->element.time)));
  // 1. The failure pointer, 3 units towards the eye.
  const TutorSpring* s = t->springs;
  if (s[kSpringFailure].value > 0.1f) {
    const f32 p[3] = {t->failure_point[0], t->failure_point[1], t->failure_point[2] - 3.0f};
    const f32 k = 6.0f * s[kSpringFailure].value;
    tutor_draw_model(t, ds, 1, p, kTutorUnrotated, k, k, k);
  }
  // 2.
  if (s[kSpringShoot].value >= 0.1f) {
    const f32 k = 1.5f * s[kSpringShoot].value;
    tutor_draw_model(t, ds, 2, t->shoot_point, kTutorUnrotated, k, k, k);
  }
  // 3. The prompt markers.
  if (s[kSpringPrompt].value >= 0.1f) {
    const f32 v = g_ship_host.visual_position != nullptr ? g_ship_host.visual_position() : 0.0f;
    for (u32 r = 0; r < t->record_count; ++r) {
      const TutorPromptRecord& rec = t->records[r];
      f32 depth = rec.step - v;
      // Kind 1 mirrors the depth about -2, so the marker approaches from the other side: with 14
      // steps to go it is at -18, and it reaches -4 when the step arrives.
      if (rec.kind == 1) depth = -4.0f - depth;
      f32 p[3];
      tutor_layout(t, depth, rec.lane, p);
      const f32 k = 5.0f * s[kSpringPrompt].value * pulse;
      tutor_draw_model(t, ds, 3, p, kTutorUnrotated, k, k, k);
    }
  }
  // 4. The HUD pointer, looking back along the direction halfway between
  // its point's direction from the eye and the view axis.
  if (t->hud.kind != 0 && t->hud.state != 3) {
    const f32 p[3] = {t->hud.point[0], t->hud.point[1], t->hud.point[2] - 1.0f};
    const f32 k = (t->hud.kind == 1 ? 1.75f : 3.0f) * t->hud.spring.value * pulse;
    f32 axes[3][3];
    tutor_hud_pointer_axes(t->hud.point, axes);
    ++d.hud_pointer_draws;
    tutor_draw_model(t, ds, 3, p, axes, k, k, k);
  }
  // 5. The direction arrow.
  const f32 a = s[kSpringArrow].value;
  // The 0.25 dead zone hides the arrow near the centre, so a change of side shrinks it away before
  // it grows on the other one.
  if (std::fabs(a) - 0.25f > 1.0f / 1024.0f) {
    const PlayerShip* ship = tutor_ship(t);
    f32 p[3];
    tutor_layout(t, -2.0f, ship != nullptr ? ship->lane_position : 0.0f, p);
    const f32 sign = a < 0.0f ? -1.0f : 1.0f;
    p[0] += 3.0f * sign;
    // Both x and y take the sign, which makes a half turn rather than a mirror image. At a = -0.75
    // the scales are -6, -3 and 6, placed 3 units towards -x.
    tutor_draw_model(t, ds, 0, p, kTutorUnrotated, 6.0f * sign, 6.0f * (std::fabs(a) - 0.25f) * sign, 6.0f);
  }
  // 6. The icons' tokens, 60 units high, at their screen points.
  for (u32 i = 0; i < kTutorIcons; ++i) {
    const TutorIcon& icon = t->icons[i];
    if (icon.alpha <= 0.0f) continue;
    ++d.text_draws;
    f32 point[2];
    const f32 laid_out = tutor_icon_text(icon, i, ds, &d, point);
    if (d.text_count == kTutorDrawRecords) {
      ++d.dropped;
      continue;
    }
    TutorTextDraw& r = d.texts[d.text_count++];
    r.icon = i;
    std::memcpy(r.position, icon.position, sizeof(r.position));
    r.height = kTutorIconHeight;
    r.alpha = icon.alpha;
    r.point[0] = point[0];
    r.point[1] = point[1];
    r.laid_out = laid_out;
  }
}

// ---- State 19's texts ----

i32 tutor_enter_text_rewind(Tutorial* t) {
  // With rewinds left the ordinary text is chosen. With none, the charges are refilled to 10 and
  // the other text says so by its row; -1 means no tutorial.
  if (t == nullptr) return -1;
  const TutorPlayFields f = tutor_fields(t);
  if (f.charges != nullptr && *f.charges > 0) return t->guitar_flag != 0 ? 570 : 381;
  if (f.charges != nullptr) *f.charges = 10;
  return t->guitar_flag != 0 ? 571 : 382;
}

i32 tutor_enter_text_countdown(Tutorial* t) {
  if (t == nullptr) return -1;
  const TutorPlayFields f = tutor_fields(t);
  // With charges left, states 0 and 1 give the text and settle in state 1; other states give -1,
  // for no text. Without charges they are refilled to 10 and state19 becomes 3, so a following
  // call finds charges and returns -1.
  if (t->state19 == 4 || (f.charges != nullptr && *f.charges > 0)) {
    if (t->state19 != 0 && t->state19 != 1) return -1;
    t->state19 = 1;
    return t->guitar_flag != 0 ? 569 : 380;
  }
  if (f.charges != nullptr) *f.charges = 10;
  t->state19 = 3;
  return t->guitar_flag != 0 ? 571 : 382;
}

// ---- The preload marker ----

void tutor_mark_assets(GroupLayoutMasks* masks) {
  plat::calllog_record("tutor_mark_assets");
  ItemHandle items[4];
  u32 n = 0;
  for (u64 key : kTutorModelKeys) {
    // Resolves the same keys as tutor_create. Missing links are skipped and the found ones packed
    // together, so the hook gets n valid handles and is not called for none.
    const ItemHandle h = asset_find_linked_type15(key);
    if (h != 0) items[n++] = h;
  }
  // Level 0's group.
  if (n != 0 && g_ship_host.tutor_or_mask != nullptr) g_ship_host.tutor_or_mask(items, n, 2u, masks);
}
