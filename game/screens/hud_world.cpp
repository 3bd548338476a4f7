// The in-world HUD's rows: their state machines, springs and flashes, the
// LED pools, the setters song play feeds and the panels' content (meter
// bars and score text).
#include "game/screens/hud_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "platform/common/calllog.h"

// Setters store what song play wants (wanted flags, meter values, score, bands) in g_hud, and
// hud_update turns it into panel contents once per call. Each update advances the rows' states,
// places them, steps their panel stages, feeds springs and lights to the panels, paints bars and
// text, then updates the pools. It ends by copying state and stage into the previous_ fields,
// which is how the next update sees a change once. Rows hold panels by handle, out of one pool per
// kind. The grid sizes must be computed before the pools are set up, and until the pools are ready
// rows change state without getting a panel.
HudState g_hud = {};
HudCounts g_hud_counts = {};
HudLedPool g_hud_pools[kHudKindCount] = {};

namespace {

// A flash fired again within this age keeps its age, so a burst of changes does not repeat the
// panel kick.
constexpr f32 kHudRestartAge = 0.125f;
constexpr f32 kHudBusySeconds = 1.0f;

f32 hudw_clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
f32 hudw_lerp(f32 a, f32 b, f32 t) { return a + (b - a) * t; }
// Takes the top 24 bits, which a float holds exactly, and divides by 2^24. The result runs from 0
// up to 16777215/16777216 and never rounds up to 1.
f32 hudw_unit(RandState* r) { return static_cast<f32>(rand_next_u32(r) >> 8) * (1.0f / 16777216.0f); }
u32 hudw_seed() { return rand_next_u32(&g_frame.random); }

const HudKind& hudw_kind(u32 row) { return kHudKinds[kHudRowLayout[row].kind]; }
// Rows with the same kind share one pool, so a handle has to be looked up in its own row's pool.
HudLedPool& hudw_pool(u32 row) { return g_hud_pools[kHudRowLayout[row].kind]; }

void hudw_spring_set(HudSpring* s, f32 value, f32 target, f32 velocity, f32 omega) {
  s->value = value;
  s->target = target;
  s->velocity = velocity;
  hud_spring_set_omega(s, omega);
}

// Value and velocity stay as they are, so a spring that is turned round in mid-motion carries on
// without a jump.
void hudw_target(HudSpring* s, f32 target, f32 omega) {
  s->target = target;
  hud_spring_set_omega(s, omega);
}

// Value and target are set equal with no velocity, so the springs stay put until a stage retargets
// them. The bias of 1 is added to the bar level, which keeps the bars full while they are being
// wiped in.
void hudw_panel_reset(HudMeterRow* r, const HudKind& k) {
  hudw_spring_set(&r->slide, 0, 0, 0, k.slide_out_omega);
  hudw_spring_set(&r->wipe_x, k.wipe_x.start, k.wipe_x.start, 0, k.wipe_x.omega_rest);
  hudw_spring_set(&r->wipe_y, k.wipe_y.start, k.wipe_y.start, 0, k.wipe_y.omega_rest);
  hudw_spring_set(&r->bias, 1, 1, 0, k.bias_initial_omega);
  r->stage = kHudStageOff;
}

// Reset to hidden; also how a closed row is released.
void hudw_row_hide(u32 row) {
  HudMeterRow* r = &g_hud.rows[row];
  if (r->handle != 0) {
    led_panel_release(&hudw_pool(row).pool, r->handle);
    r->handle = 0;
  }
  // A row whose stage is already off skips this, which is why hud_rows_init resets the panel
  // springs itself.
  if (r->stage != kHudStageOff) hudw_panel_reset(r, hudw_kind(row));
  r->cell_scale = 1.0f;
  r->loss = HudFlash{0, 0, kHudNever};
  r->gain = HudFlash{0, 0, kHudNever};
  r->idle_accumulator = 0;
  r->wipe_accumulator = 0;
  r->state = kHudHidden;
}

void hudw_enter_shown(HudMeterRow* r, const HudKind& k) {
  r->state = kHudShown;
  hudw_target(&r->show, 1.0f, k.show_omega);
  // The slide starts only from the off stage. A row that comes back from closing with its panel
  // already out keeps its slide and wipe progress.
  if (r->stage == kHudStageOff) {
    hudw_target(&r->slide, 1.0f, k.slide_in_omega);
    r->stage = kHudStageSliding;
  }
}

LedPanel* hudw_panel(u32 row) {
  const HudMeterRow& r = g_hud.rows[row];
  return r.handle != 0 ? led_panel_lookup(&hudw_pool(row).pool, r.handle) : nullptr;
}

// Holds a closing row back while its panel still has active cells, but for no longer than
// kHudBusySeconds of since_closing, so lingering cells cannot keep the row and its panel for good.
bool hudw_busy(u32 row) {
  const HudMeterRow& r = g_hud.rows[row];
  if (hudw_panel(row) == nullptr) return false;
  return led_panel_active_count(r.handle, &hudw_pool(row).pool) != 0 && r.since_closing < kHudBusySeconds;
}

// Moves a row between hidden, opening, shown and closing from its wanted flag. A row still in the
// unset state falls to the default and does nothing, so hud_rows_init has to hide the rows first.
void hudw_row_state_step(u32 row) {
  HudMeterRow* r = &g_hud.rows[row];
  const HudKind& k = hudw_kind(row);
  switch (r->state) {
    case kHudHidden:
      if (r->wanted == 0) return;
      // Value and target are both 0, so the show spring rests through the show delay; the opening
      // state gives it its target of 1 afterwards.
      hudw_spring_set(&r->show, 0, 0, 0, k.hide_omega);
      r->state = kHudOpening;
      r->delay = k.show_delay;
      r->beat.seed = hudw_seed();
      r->seed_a = hudw_seed();
      r->seed_b = hudw_seed();
      r->beat.clock = 0;
      r->beat.started = 1;
      r->clock_a = r->clock_a_frozen = 0;
      r->clock_b = r->clock_b_frozen = 0;
      return;
    case kHudOpening:
      if (r->wanted == 0) {
        // The delay is not reloaded here, so whatever is left of the show delay runs on in the
        // closing state.
        r->state = kHudClosing;
        r->since_closing = 0;
        return;
      }
      // Counting down and testing are separate steps, so the call that brings the delay to zero
      // goes on to open the row at once.
      if (r->delay > 0) r->delay -= kHudStep;
      if (r->delay > 0) return;
      hudw_target(&r->show, 1.0f, k.show_omega);
      if (r->show.value >= 1.0f - k.show_epsilon) hudw_enter_shown(r, k);
      return;
    case kHudShown:
      if (r->wanted != 0) return;
      r->state = kHudClosing;
      r->delay = k.hide_delay;
      r->since_closing = 0;
      return;
    case kHudClosing:
      if (r->wanted != 0) {
        // Wanted again while closing: a row whose show spring is still near 1 counts as shown
        // straight away, any other reopens from the value it has reached.
        if (std::fabs(r->show.value - 1.0f) <= k.show_epsilon) {
          hudw_enter_shown(r, k);
        } else {
          r->state = kHudOpening;
        }
        return;
      }
      if (r->delay > 0) r->delay -= kHudStep;
      if (r->delay <= 0) {
        hudw_target(&r->show, 0.0f, k.hide_omega);
        // Counts from the end of the hide delay, not from the start of closing. Both the cell
        // shrink and the limit in hudw_busy run on this clock.
        r->since_closing += kHudStep;
      }
      if (r->show.value <= k.show_epsilon && !hudw_busy(row)) {
        hudw_row_hide(row);
        ++g_hud_counts.releases;
        return;
      }
      // The cells shrink slowly at first and fast at the end: since_closing 0.75 gives a scale of
      // 0.5, and 1 gives 0. The clamp keeps the root's argument from going negative.
      r->cell_scale = std::sqrt(hudw_clamp(1.0f - r->since_closing, 0.0f, 1.0f));
      return;
    default:
      return;
  }
}

// Takes the panel from sliding through wiping to lit. It reads spring values that hudw_row_feed
// advanced in the previous update, so the stages follow the springs one update behind.
void hudw_stage_step(u32 row) {
  HudMeterRow* r = &g_hud.rows[row];
  const HudKind& k = hudw_kind(row);
  if (r->stage == kHudStageSliding) {
    if (r->slide.value >= 1.0f - k.slide_epsilon) {
      r->stage = kHudStageWiping;
      r->stage_timer = k.wipe_delay;
    }
    return;
  }
  if (r->stage != kHudStageWiping) return;
  if (r->stage_timer > 0) r->stage_timer -= kHudStep;
  if (r->stage_timer > 0) return;
  hudw_target(&r->wipe_x, 0.0f, k.wipe_x.omega_wiping);
  hudw_target(&r->wipe_y, 0.0f, k.wipe_y.omega_wiping);
  const f32 w = static_cast<f32>(k.inner_width);
  const f32 h = static_cast<f32>(k.inner_height);
  // Positions are compared in whole cells. With an inner width of 100, a wipe of -0.004 is -0.4
  // cells and rounds to 0, so the wipe counts as finished although the spring is still settling.
  const i32 x_now = static_cast<i32>(std::lround(w * r->wipe_x.value));
  const i32 x_end = static_cast<i32>(std::lround(w * r->wipe_x.target));
  const i32 y_now = static_cast<i32>(std::lround(h * r->wipe_y.value));
  const i32 y_end = static_cast<i32>(std::lround(h * r->wipe_y.target));
  if (x_now == x_end && y_now == y_end) {
    r->stage = kHudStageLit;
    // The bias now falls from 1 to 0, so the bars sink from full width to their real levels.
    hudw_target(&r->bias, 0.0f, k.bias_lit_omega);
    ++g_hud_counts.rows_lit;
    return;
  }
  const i32 dx = x_now > x_end ? x_now - x_end : x_end - x_now;
  const i32 dy = y_now > y_end ? y_now - y_end : y_end - y_now;
  // The sparkle band follows the axis with more cells left to wipe; a tie goes to the vertical
  // one.
  if (dy < dx) {
    const i32 band = static_cast<i32>(k.wipe_x.band);
    // Puts the band on the moving edge of the wipe. With inner width 80, margin 4, band 6 and
    // x_now -30 it starts at 48 and covers cells 48 to 53, the last of the 50 columns
    // hud_bar_width reveals at that point.
    r->band_x = static_cast<i16>(x_now + k.margin_x + (x_now < x_end ? k.inner_width - band : 0));
    r->band_y = static_cast<i16>(k.margin_y);
    r->band_w = static_cast<i16>(band);
    r->band_h = static_cast<i16>(k.inner_height);
    // Builds up fractions of a sparkle; hudw_row_feed takes out the whole ones and leaves the rest
    // for later updates.
    r->wipe_accumulator += k.wipe_x.sparkles_per_step;
  } else {
    const i32 band = static_cast<i32>(k.wipe_y.band);
    r->band_y = static_cast<i16>(y_now + k.margin_y + (y_now < y_end ? k.inner_height - band : 0));
    r->band_x = static_cast<i16>(k.margin_x);
    r->band_w = static_cast<i16>(k.inner_width);
    r->band_h = static_cast<i16>(band);
    r->wipe_accumulator += k.wipe_y.sparkles_per_step;
  }
}

HudColour hudw_mix(const HudColour& a, f32 wa, const HudColour& b, f32 wb, const HudColour& c, f32 wc) {
  return HudColour{a.r * wa + b.r * wb + c.r * wc, a.g * wa + b.g * wb + c.g * wc, a.b * wa + b.b * wb + c.b * wc,
                   a.intensity * wa + b.intensity * wb + c.intensity * wc};
}

// Keeps a scrolling offset within one period of 1/scale, so it does not grow and lose precision.
// Dropping a period shifts offset times scale by exactly one texture repeat. A scale of zero or
// less has no period and gives 0.
f32 hudw_wrap(f32 v, f32 scale) {
  if (scale <= 0) return 0;
  const f32 period = 1.0f / scale;
  v = std::fmod(v, period);
  return v < 0 ? v + period : v;
}

void hudw_flash_kick(const HudFlashDesc& d, HudFlash* f, u32 row) {
  const HudMeterRow& r = g_hud.rows[row];
  // The kick needs an age of exactly 0, and the ageing below moves past it in the same call, so
  // one restart of the flash gives one kick. Ageing stops at kHudNever.
  if (f->age == 0.0f && d.kick_on != 0 && d.kick != nullptr)
    led_panel_kick(d.kick, &hudw_pool(row).pool, r.handle, r.panel_frame, hudw_seed());
  if (f->age < kHudNever) f->age += kHudStep;
}

// Everything a visible row does after the machines, in the frame's order.
void hudw_row_feed(u32 row) {
  HudMeterRow* r = &g_hud.rows[row];
  const HudKind& k = hudw_kind(row);
  HudLedPool& hp = hudw_pool(row);
  // The springs step before the stage check because an opening row still has its stage off. If the
  // check came first, the show spring would never move and the row would never reach shown.
  hud_spring_step(&r->show);
  hud_spring_step(&r->slide);
  hud_spring_step(&r->wipe_x);
  hud_spring_step(&r->wipe_y);
  hud_spring_step(&r->bias);
  if (r->stage <= kHudStageOff) return;
  hud_flash_step(&r->loss, k.loss.omega);
  hud_flash_step(&r->gain, k.gain.omega);
  const bool closing = r->state == kHudClosing;
  r->beat.clock += kHudStep;
  // Carries the remainder over, so beats do not drift when the period is no multiple of the step.
  // beat_period must be above zero or the loop would not end.
  while (!closing && r->beat.clock > k.beat_period) {
    ++r->beat.started;
    r->beat.clock -= k.beat_period;
  }
  r->clock_a += kHudStep;
  r->clock_b += kHudStep;
  // While the row closes, the frozen copies keep the clocks' last values from before closing, and
  // the clocks themselves run on.
  if (!closing) {
    r->clock_a_frozen = r->clock_a;
    r->clock_b_frozen = r->clock_b;
  }
  if (r->handle == 0) {
    r->handle = led_panel_create(&hp.pool, &hp.blocks, hudw_seed(), k.creation_level, &g_hud_kind_dims[kHudRowLayout[row].kind]);
    if (r->handle != 0) ++g_hud_counts.panels_created;
  }
  LedPanel* panel = hudw_panel(row);
  if (panel == nullptr) return;  // the pool is full: tried again next frame
  Mat34 t = r->panel_matrix;
  for (Vec4& line : t.r) {
    // The scaled matrix also places the two lights further down, so light_positions are given in
    // the panel's scaled units.
    line.x *= k.matrix_scale[0];
    line.y *= k.matrix_scale[1];
    line.z *= k.matrix_scale[2];
  }
  panel->transform = t;
  panel->second = math_mat34_identity();
  panel->keep_alive = 1;
  if (panel->laid_out == 0) led_panel_layout_cells(panel);
  // Gain and loss cancel out, leaving at most one of them. A gain of 0.5 against a loss of 0.2
  // gives gain 0.3, loss 0 and rest 0.7; the three weights add up to 1.
  const f32 f = hudw_clamp(r->gain.value - r->loss.value, -1.0f, 1.0f);
  const f32 gain = f > 0 ? f : 0.0f;
  const f32 loss = f < 0 ? -f : 0.0f;
  const f32 rest = 1.0f - gain - loss;
  panel->mode_factor[0] = rest + gain * k.gain.factor1 + loss * k.loss.factor1;
  panel->mode_factor[1] = rest + gain * k.gain.factor2 + loss * k.loss.factor2;
  const f32 h = hudw_clamp(1.0f - r->slide.value, 0.0f, 1.0f);
  // A pulse_band outside the bands switches the pulse off. The clamp at 0 matters because a
  // negative base with a fractional exponent would give NaN.
  const f32 pulse = k.pulse_band >= 0 && k.pulse_band < static_cast<i32>(kHudBands)
                        ? std::pow(hudw_clamp(g_hud.bands[k.pulse_band], 0.0f, 1e6f), k.pulse_exponent)
                        : 0.0f;
  const HudColour flash = hudw_mix(k.light_loss, loss, k.light_gain, gain, k.light_rest, rest);
  // The hidden colour fades out as the panel slides in. The pulse is added on top of the mix and
  // is not part of weights that add up to 1.
  const HudColour c = hudw_mix(k.light_hidden, h, flash, 1.0f - h, k.light_pulse, pulse);
  panel->light_count = 2;
  for (u32 i = 0; i < 2; ++i) {
    panel->lights[i].position = math_mat34_transform_point(t, k.light_positions[i]);
    panel->lights[i].colour = Vec4{c.r, c.g, c.b, c.intensity};
  }
  if (k.panel.reflection != nullptr && k.panel.reflection->orbs != nullptr) {
    const f32* uv = k.panel.reflection->orbs->uv;
    r->reflect_offset[0] = hudw_wrap(r->reflect_offset[0] + 0.011666667f, uv[0]);
    r->reflect_offset[1] = hudw_wrap(r->reflect_offset[1] - 0.005f, uv[1]);
    panel->reflect_uv.z = r->reflect_offset[0] * uv[0] + uv[2];
    panel->reflect_uv.w = r->reflect_offset[1] * uv[1] + uv[3];
  }
  // Compares with the previous update's stage, so the opening kick happens on the update in which
  // the slide begins and not on later ones.
  if (r->stage == kHudStageSliding && r->previous_stage != kHudStageSliding && k.opening_kick != nullptr)
    led_panel_kick(k.opening_kick, &hp.pool, r->handle, r->panel_frame, hudw_seed());
  if (r->state == kHudClosing && r->previous_state != kHudClosing && k.leave != nullptr) {
    led_panel_leave(&hp.pool, k.leave, r->handle, r->panel_frame, hudw_seed());
  } else if (r->previous_state == kHudClosing && r->state != kHudClosing && panel->cells != nullptr) {
    // Back from closing: every cell whole again.
    const u32 n = static_cast<u32>(panel->grid->columns) * panel->grid->rows;
    for (u32 i = 0; i < n; ++i) {
      panel->cells[i].hold = kLedForever;
      panel->cells[i].bright = kLedForever;
      panel->cells[i].life = kLedForever;
    }
    // The count has to agree with the cells just restored, since each of them is lit again.
    panel->active = n;
  }
  if (k.idle_sparkle != 0) {
    // Capped at 1 because messages push the gain flash up to 1.5, which would carry the blend past
    // the idle_gain pair.
    const f32 g = r->gain.value < 1.0f ? r->gain.value : 1.0f;
    const f32 lo = hudw_lerp(k.idle_rest[0], k.idle_gain[0], g);
    const f32 hi = hudw_lerp(k.idle_rest[1], k.idle_gain[1], g);
    // Draws a rate between lo and hi and carries the fraction over: a steady 0.4 per update gives
    // two sparkles in five updates.
    r->idle_accumulator += lo + (hi - lo) * hudw_unit(&g_frame.random);
    const f32 whole = std::floor(r->idle_accumulator);
    r->idle_accumulator -= whole;
    if (whole > 0) led_panel_sparkle(hudw_seed(), r->handle, &hp.pool, k.sparkle, static_cast<u32>(whole), nullptr);
    const f32 band = std::floor(r->wipe_accumulator);
    r->wipe_accumulator -= band;
    if (band > 0) {
      const i32 area[4] = {r->band_x, r->band_y, r->band_w, r->band_h};
      led_panel_sparkle(hudw_seed(), r->handle, &hp.pool, k.sparkle, static_cast<u32>(band), area);
    }
  }
  hudw_flash_kick(k.loss, &r->loss, row);
  hudw_flash_kick(k.gain, &r->gain, row);
  // The scale is used first and then grows by 1/15 up to 1. While the row closes, the state step
  // overwrites it each update; after a return from closing, a scale of 0.5 needs eight updates to
  // become whole.
  panel->cell_size = r->cell_scale * k.panel.cell_size;
  r->cell_scale = r->cell_scale + 1.0f / 15.0f < 1.0f ? r->cell_scale + 1.0f / 15.0f : 1.0f;
}

// ABGR (red low) to the cells' ARGB.
u32 hudw_argb(u32 abgr) {
  // Alpha and green stay in place while red and blue swap: 0x80112233 becomes 0x80332211.
  return (abgr & 0xFF00FF00u) | ((abgr & 0xFFu) << 16) | ((abgr >> 16) & 0xFFu);
}

void hudw_meter_bars(u32 meter) {
  const HudMeterDesc& d = kHudMeterDescs[meter];
  const u32 row = d.row;
  const HudMeterRow& r = g_hud.rows[row];
  if (r.state <= kHudHidden || r.stage < kHudStageSliding) return;
  LedPanel* panel = hudw_panel(row);
  if (panel == nullptr || panel->cells == nullptr) return;
  const HudKind& k = hudw_kind(row);
  const i32 w = k.inner_width;
  u32 ramp[64];
  // At most 64 columns are painted, the size of ramp. Colour positions still run over the full
  // width, as c / (w - 1), so the inner width has to be at least 2.
  const i32 columns = w < 64 ? w : 64;
  for (i32 c = 0; c < columns; ++c)
    ramp[c] = hudw_argb(hud_ramp_sample(d.ramp, d.ramp_keys, static_cast<f32>(c) / static_cast<f32>(w - 1)));
  i32 widths[kHudBands];
  for (u32 b = 0; b < kHudBands; ++b) {
    // The gain flash and the bias push the bars out beyond the music's level, and the clamp keeps
    // the sum within one full bar.
    const f32 level = hudw_clamp(g_hud.bands[b] + r.gain.value * k.gain_to_level + r.bias.value, 0.0f, 1.0f);
    widths[b] = hud_bar_width(level, w, r.wipe_x.value);
  }
  const u32 value = g_hud.meters[meter].value;
  const u32 grid_columns = panel->grid->columns;
  const u32 grid_rows = panel->grid->rows;
  for (u32 g = 0; g < kHudBands; ++g) {
    for (u32 i = 0; i < 2; ++i) {
      // Each band takes two grid rows and leaves a third as a gap. Band 2 with i = 1 lies on row 7
      // below the margin but is lit row 5, because the meter's value counts lit rows without the
      // gaps.
      const u32 y = k.margin_y + g * 3 + i;
      if (y >= grid_rows || y >= static_cast<u32>(k.margin_y + k.inner_height)) continue;
      const bool dark = hud_lit_row_dark(g * 2 + i, value);
      LedCell* line = panel->cells + static_cast<size_t>(y) * grid_columns;
      for (i32 c = 0; c < columns; ++c) {
        const u32 x = k.margin_x + static_cast<u32>(c);
        if (x >= grid_columns) break;
        line[x].colour = !dark && c < widths[g] ? ramp[c] : d.unlit_colour;
      }
    }
  }
}

void hudw_score_text() {
  const u32 row = 2;
  const HudMeterRow& r = g_hud.rows[row];
  if (r.state <= kHudHidden || r.stage < kHudStageSliding || r.handle == 0) return;
  LedPanelPool* pool = &hudw_pool(row).pool;
  // The text moves with the wipe, so the panel is cleared first; otherwise cells from its last
  // position would stay lit.
  led_panel_fill_colour(pool, r.handle, 0);
  const HudScoreDisplay& s = g_hud.score;
  char digits[16];
  const char* text = s.message;
  u32 length = static_cast<u32>(s.message_length);
  if (s.message_on == 0) {
    // The longest result is a minus sign and ten digits, which fits the 16 bytes with its
    // terminator.
    hud_score_format(s.shown, digits, sizeof(digits));
    text = digits;
    length = static_cast<u32>(std::strlen(digits));
  }
  const HudKind& k = hudw_kind(row);
  // The text starts displaced by up to the wipe's share of 86 columns and 8 rows and reaches its
  // place as the wipe springs go to 0: a wipe_x of -0.5 shifts it by -43 columns.
  const i32 x = static_cast<i32>(std::lround(86.0f * r.wipe_x.value));
  const i32 y = static_cast<i32>(std::lround(8.0f * r.wipe_y.value)) + 1;
  led_panel_text(r.handle, 4, 0, pool, text, length, x, y, k.margin_x, 2, Vec4{1, 1, 1, 1}, 255);
}

// Sets the value outright, so the caller does any adding or capping beforehand. Velocity is left
// alone.
void hudw_flash_fire(HudFlash* f, f32 value) {
  f->value = value;
  if (f->age > kHudRestartAge) f->age = 0;
  ++g_hud_counts.flashes;
}

}  // namespace

// ---- Springs ----

void hud_spring_set_omega(HudSpring* s, f32 omega) {
  // decay is the factor for one whole step, so omega is a rate per step and not per second. The
  // two must change together, or hud_spring_step would mix two speeds.
  s->omega = omega;
  s->decay = std::exp(-omega);
}

// Exact one-step solution of a critically damped spring, so it stays stable for a large omega and
// does not overshoot when started at rest. With omega 1, going from 0 to 1, the first step reaches
// about 0.264 with a velocity of about 0.368.
void hud_spring_step(HudSpring* s) {
  const f32 d = s->value - s->target;
  const f32 t = (d * s->omega + s->velocity) * s->decay;
  s->value = s->target + d * s->decay + t;
  s->velocity = t - (d * s->decay + t) * s->omega;
}

// The same step as hud_spring_step with a target of 0, working out the decay on each call from the
// omega passed in.
void hud_flash_step(HudFlash* f, f32 omega) {
  const f32 decay = std::exp(-omega);
  const f32 t = (f->value * omega + f->velocity) * decay;
  f->value = f->value * decay + t;
  f->velocity = t - f->value * omega;
}

// ---- Content helpers ----

i32 hud_bar_width(f32 level, i32 inner_width, f32 wipe) {
  // Level 0 still shows 3 cells and level 1 fills the width. With width 43, level 0.5 gives 23
  // cells; a wipe of -0.75 reveals 11, so 11 is returned. A wipe of -1 or less hides the bar.
  const i32 bar = static_cast<i32>(std::lround(level * static_cast<f32>(inner_width - 3))) + 3;
  i32 reveal = static_cast<i32>(std::lround(static_cast<f32>(inner_width) * (wipe + 1.0f)));
  if (reveal < 0) reveal = 0;
  return bar < reveal ? bar : reveal;
}

bool hud_lit_row_dark(u32 lit_row, u32 value) {
  // Without the limit, a value above the maximum would wrap the unsigned subtraction below and
  // turn the meter dark. The lowest-numbered lit rows go dark first as the value falls.
  const u32 v = value > kHudMeterMax ? kHudMeterMax : value;
  return lit_row < kHudMeterMax - v;
}

// Keys must be in rising order of position. A t outside them takes the nearest end colour, and no
// keys give 0. In between, each 8-bit channel is blended by itself: a quarter of the way from 0 to
// 200 is 50.
u32 hud_ramp_sample(const HudRampKey* keys, u32 count, f32 t) {
  if (count == 0) return 0;
  if (t <= keys[0].position) return keys[0].colour;
  for (u32 i = 1; i < count; ++i) {
    if (t > keys[i].position) continue;
    const f32 span = keys[i].position - keys[i - 1].position;
    const f32 u = span > 0 ? (t - keys[i - 1].position) / span : 1.0f;
    u32 out = 0;
    for (u32 sh = 0; sh < 32; sh += 8) {
      const f32 a = static_cast<f32>((keys[i - 1].colour >> sh) & 0xFFu);
      const f32 b = static_cast<f32>((keys[i].colour >> sh) & 0xFFu);
      out |= static_cast<u32>(std::lround(a + (b - a) * u)) << sh;
    }
    return out;
  }
  return keys[count - 1].colour;
}

// Pads with zeros to ten characters, the sign included: 1234 becomes 0000001234 and -5 becomes
// -000000005. A smaller buffer cuts the text short but still ends it.
void hud_score_format(i32 score, char* out, u32 size) { std::snprintf(out, size, "%010i", score); }

// ---- Start-up ----

void hud_kinds_compute_dims() {
  // The margin counts on both sides. hud_led_pools_init sizes its cell blocks from these numbers,
  // so this has to run before it.
  for (u32 k = 0; k < kHudKindCount; ++k) {
    g_hud_kind_dims[k] = LedGridSize{static_cast<u16>(2 * kHudKinds[k].margin_x + kHudKinds[k].inner_width),
                                     static_cast<u16>(2 * kHudKinds[k].margin_y + kHudKinds[k].inner_height)};
  }
}

void hud_led_pools_init() {
  plat::calllog_record("hud_led_pools_init");
  if (g_hud.pass_registered == 0) {
    led_pass_register();
    g_hud.pass_registered = 1;
  }
  if (g_hud.pools_ready != 0) return;  // the pools live until the process ends
  for (u32 k = 0; k < kHudKindCount; ++k) {
    const HudKind& kind = kHudKinds[k];
    const u32 cells = static_cast<u32>(g_hud_kind_dims[k].columns) * g_hud_kind_dims[k].rows;
    // The block pool threads 16-byte multiples.
    const u32 block_bytes = (cells * static_cast<u32>(sizeof(LedCell)) + 15u) & ~15u;
    // Each kind gets as many cell blocks and handle entries as panels, so a panel that fits the
    // pool also has a block for its cells.
    void* blocks = mem_up_take(&g_arena, static_cast<size_t>(block_bytes) * kind.pool_panels, 16);
    auto* panels = static_cast<LedPanel*>(mem_up_take(&g_arena, sizeof(LedPanel) * kind.pool_panels, 16));
    auto* handles = static_cast<LedHandleEntry*>(mem_up_take(&g_arena, sizeof(LedHandleEntry) * kind.pool_panels, 4));
    led_cell_blocks_init(&g_hud_pools[k].blocks, blocks, block_bytes, kind.pool_panels);
    led_panel_pool_init(&g_hud_pools[k].pool, &kind.panel, panels, handles, kind.pool_panels);
  }
  g_hud.pools_ready = 1;
}

void hud_rows_init() {
  for (u32 i = 0; i < kHudRows; ++i) {
    HudMeterRow* r = &g_hud.rows[i];
    // Unset differs from hidden, so hud_rows_hide_all at the end does run hudw_row_hide for each
    // row and fills in the remaining fields.
    r->state = kHudUnset;
    r->previous_state = kHudUnset;
    r->stage = kHudStageOff;
    r->previous_stage = kHudStageOff;
    r->wanted = 0;
    // The handle is dropped without a release. Panels still held must go back first, as hud_reset
    // does by calling hud_shutdown before hud_start.
    r->handle = 0;
    r->reflect_offset[0] = r->reflect_offset[1] = 0;
    // A fresh row starts with its panel springs at rest too, so that its
    // first wipe starts from the kind's start positions.
    hudw_panel_reset(r, hudw_kind(i));
    // Until the placement writes it (a housing without its model keeps it).
    r->panel_matrix = math_mat34_identity();
    r->panel_frame = math_mat34_identity();
    g_hud.framed[i] = 0;
  }
  hud_rows_hide_all();
}

void hud_rows_hide_all() {
  for (u32 i = 0; i < kHudRows; ++i) {
    HudMeterRow* r = &g_hud.rows[i];
    if (r->state != kHudHidden) {
      if (g_hud.pools_ready == 0) r->handle = 0;
      hudw_row_hide(i);
    }
    // Clears the old edge too, so a row hidden in the middle of closing does not look like one
    // coming back from closing.
    r->previous_state = kHudHidden;
  }
}

void hud_start(u32 features) {
  plat::calllog_record("hud_start");
  hud_housings_load();
  hud_meters_load();
  g_hud.score.shown = 0;
  g_hud.score.valid = 0;
  g_hud.score.message_on = 0;
  g_hud.score.message_length = 0;
  g_hud.score.message[0] = '\0';
  for (HudMeterState& m : g_hud.meters) {
    m.value = 0;
    m.valid = 0;
  }
  hud_rows_init();
  g_hud.features = features;
  g_hud.plain = (features & 0xF0u) == 0 ? 1 : 0;
}

void hud_reset(u32 features) {
  hud_shutdown();
  hud_start(features);
}

void hud_shutdown() {
  hud_rows_hide_all();
  if (g_hud.pools_ready == 0) return;
  for (HudLedPool& p : g_hud_pools) {
    // Every panel and its block back; the handles step their generation,
    // so an old handle names nothing.
    while (p.pool.live > 0) {
      // Takes the last live panel each time and rebuilds its handle, slot in the high 16 bits and
      // generation in the low ones. This also reaches panels that no row holds any more.
      const LedPanel& last = p.pool.panels[p.pool.live - 1];
      const LedHandleEntry& e = p.pool.handles[last.slot];
      led_panel_release(&p.pool, static_cast<u32>(last.slot) << 16 | e.generation);
    }
  }
}

// ---- Feed ----

void hud_row_wanted_set(u32 row, bool wanted) {
  // Just records the wish; the row reacts in the next hud_update. Rows out of range are ignored.
  if (row < kHudRows) g_hud.rows[row].wanted = wanted ? 1 : 0;
}

void hud_meter_set_value(u32 meter, u32 value) {
  if (meter >= kHudMeters) return;
  HudMeterState& m = g_hud.meters[meter];
  const u8 v = static_cast<u8>(value > kHudMeterMax ? kHudMeterMax : value);
  // The first value after hud_start only sets the meter, since valid is still 0; a flash needs an
  // earlier value to differ from.
  if (m.valid != 0 && m.value != v) {
    const HudMeterDesc& d = kHudMeterDescs[meter];
    HudMeterRow& r = g_hud.rows[d.row];
    const bool rose = v > m.value;
    HudFlash* f = rose ? &r.gain : &r.loss;
    // Takes the larger of the running flash and the set amount, so quick changes renew the flash
    // without piling it up.
    hudw_flash_fire(f, f->value > d.flash_per_change ? f->value : d.flash_per_change);
    f->velocity = 0;
    if (rose) {
      // The two pulse springs (S1, S2) get a kick while they are up.
      if (m.s1[0] > 0) m.s1[2] += d.section->gain_kicks[0];
      if (m.s2[0] > 0) m.s2[2] += d.section->gain_kicks[1];
    } else {
      // Shake does add up, so several losses in a row shake harder.
      m.shake += 0.5f * d.section->shake;
    }
  }
  m.value = v;
  m.valid = 1;
}

void hud_score_set(i32 score) {
  HudScoreDisplay& s = g_hud.score;
  HudMeterRow& r = g_hud.rows[2];
  // Any score ends a message and fires the gain flash, even when the number is the one shown
  // before.
  if (s.message_on != 0) {
    hudw_flash_fire(&r.gain, r.gain.value + 1.5f < 1.5f ? r.gain.value + 1.5f : 1.5f);
  } else if (s.valid != 0 && s.shown != score) {
    // The difference is taken in doubles, as two far-apart 32-bit scores could overflow an int.
    // Differing scores are at least 1 apart, so the logarithm is never negative: a change of 1
    // adds 0 and a change of 1000 adds about 0.69.
    const f64 d = std::fabs(static_cast<f64>(score) - static_cast<f64>(s.shown));
    const f32 amount = static_cast<f32>(0.1 * std::log(d));
    // A lower score fires the gain flash, a higher one the loss flash.
    HudFlash* f = score < s.shown ? &r.gain : &r.loss;
    hudw_flash_fire(f, f->value + amount < 1.0f ? f->value + amount : 1.0f);
  }
  s.shown = score;
  s.valid = 1;
  s.message_on = 0;
}

void hud_message_set(const char* text) {
  HudScoreDisplay& s = g_hud.score;
  HudMeterRow& r = g_hud.rows[2];
  // The first message brings the flash to full strength; one that replaces another adds just 0.34,
  // and both stop at 1.5.
  const f32 add = s.message_on != 0 ? 0.34f : 1.5f;
  hudw_flash_fire(&r.gain, r.gain.value + add < 1.5f ? r.gain.value + add : 1.5f);
  u32 n = 0;
  if (text != nullptr)
    while (n < kHudMessageBytes - 1 && text[n] != '\0') ++n;
  // Null text leaves n at 0 and skips the copy, giving an empty message that still replaces the
  // score. Longer text is cut to kHudMessageBytes - 1 characters.
  if (n > 0) std::memcpy(s.message, text, n);
  s.message[n] = '\0';
  s.message_length = static_cast<i32>(n);
  s.message_on = 1;
  ++g_hud_counts.messages;
}

void hud_spectrum_set(const f32* bands, u32 count) {
  // Copies the values, so the caller's array need not outlive the call. Bands beyond count, or a
  // null array, become 0 and not the last frame's levels.
  for (u32 i = 0; i < kHudBands; ++i) g_hud.bands[i] = bands != nullptr && i < count ? bands[i] : 0.0f;
}

void hud_counter_set(u8 counter) { g_hud.counter = counter; }

void hud_analysis_set(const f32* values, u32 count) {
  for (u32 i = 0; i < kHudAnalysisValues; ++i) {
    const f32 v = values != nullptr && i < count ? values[i] : 0.0f;
    g_hud.analysis[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

void hud_camera_set(const Mat34& camera_to_world, f32 tan_half_fov, f32 aspect) {
  g_hud.camera_to_world = camera_to_world;
  g_hud.tan_half_fov = tan_half_fov;
  g_hud.aspect = aspect;
}

// ---- Frame ----

void hud_update() {
  ++g_hud_counts.updates;
  // Runs for hidden rows too, since this is where they notice that they are wanted. The later
  // loops skip rows at or below kHudHidden, which relies on the order of the state values.
  for (u32 i = 0; i < kHudRows; ++i) hudw_row_state_step(i);
  hud_housing_oscillators_step();
  hud_meter_rows_place();
  hud_score_row_place();
  for (u32 i = 0; i < kHudRows; ++i) {
    if (g_hud.rows[i].state <= kHudHidden) continue;
    hudw_stage_step(i);
  }
  for (u32 i = 0; i < kHudRows; ++i) {
    if (g_hud.rows[i].state <= kHudHidden) continue;
    if (g_hud.pools_ready != 0) hudw_row_feed(i);
  }
  hud_meters_update();
  if (g_hud.pools_ready != 0) {
    // Painting comes after the feed, which creates missing panels and moves the wipe springs, and
    // before the pool update, so that update works on this frame's colours.
    hudw_meter_bars(0);
    hudw_meter_bars(1);
    hudw_score_text();
    for (HudLedPool& p : g_hud_pools) led_panel_pool_update(&p.pool);
  }
  // Has to stay last: the feed compares against these copies to start the opening kick and the
  // leave effect.
  for (HudMeterRow& r : g_hud.rows) {
    r.previous_state = r.state;
    r.previous_stage = r.stage;
  }
}

void hud_reset_for_tests() {
  hud_shutdown();
  // These two flags outlive the wipe of g_hud because the pools' memory and the pass registration
  // do. Clearing them would make the next hud_led_pools_init register the pass and take arena
  // memory again.
  const u8 pools = g_hud.pools_ready;
  const u8 pass = g_hud.pass_registered;
  g_hud = HudState{};
  g_hud.pools_ready = pools;
  g_hud.pass_registered = pass;
  g_hud_counts = HudCounts{};
  g_hud.tan_half_fov = 0.5773503f;
  g_hud.aspect = 4.0f / 3.0f;
  g_hud.camera_to_world = math_mat34_identity();
  hud_rows_init();
}
