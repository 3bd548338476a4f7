// The latency screen and the audio and video calibration screens
// (latency_screens.h).
#include "game/screens/latency_screens.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/timer.h"
#include "engine/input/input.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/row_format.h"
#include "game/content/string_rows.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/kernel/kernel.h"

// Lets the player edit two timing offsets as whole milliseconds, and measures them by timing taps
// against a once-a-second beat. Editing works on copies in the stack's scratch record: entering
// loads them from the save image, changing the selection commits the slider to its copy, and
// leaving writes both back if either differs. Both calibration screens share one state machine: a
// measuring frame turns the performance counter into seconds, handles pause, prompt, digit and
// tap, and after the end time runs the analysis. The other states wait for the answer to a
// message. Restart must run before the first update, since it sets the start counter and the
// measuring state, and entry does this through the ops table.
CalibrationView g_calibration_view = {};
CalibrationCounts g_calibration_counts = {};

const MenuSliderDesc kLatencySlider = {100.0f, 10.0f, 3, 4, 16.0f, 1};

namespace {

// This offset is the zero of the millisecond scale, and the value used when there is no save
// image.
constexpr f32 kLatencyDefault = 0.016666668f;  // 1/60 s
constexpr u32 kLatencyCueChoose = 26;
constexpr u32 kLatencyTitle = 349;
constexpr u8 kLatencyAudioItem = 2;
constexpr u8 kLatencyVideoItem = 3;

constexpr u32 kCalCueTick = 31;
constexpr u32 kCalActionTap = 19;
constexpr u32 kCalActionPause = 28;
constexpr u32 kCalTitleAudio = 347;
constexpr u32 kCalTitleVideo = 346;
// Seconds 5 to 34 give 30 possible taps, and a tap for second 34 is accepted until 34 + 0.3.
constexpr f32 kCalMeasureEnd = 34.3f;
constexpr f32 kCalTapWindow = 0.3f;
constexpr f32 kCalDeviationLimit = 0.15f;
constexpr u32 kCalInliersNeeded = 15;
// The two clamps are the slider's range in seconds: (-0.0333333 - 0.0166667) x 1000 = -50 ms and
// (0.2166667 - 0.0166667) x 1000 = 200 ms. Keep them in step with kLatencyMinMs and kLatencyMaxMs.
constexpr f32 kCalLowest = -0.03333333f;
constexpr f32 kCalHighest = 0.21666667f;
constexpr f32 kCalProgressPerTap = 3.3333333f;
constexpr f32 kCalTransitionStart = 200.0f;
constexpr i32 kCalFirstTapped = 4;  // taps before the fifth second are ignored

// ---- Latency --------------------------------------------------------------------------------------

LatencyScratch* lat_scratch(ScreenClass* self) {
  // The scratch belongs to the owning stack, so a class without an owner has none. Callers must
  // handle null.
  return self->owner != nullptr ? reinterpret_cast<LatencyScratch*>(self->owner->scratch) : nullptr;
}

// Null for items that hold no value, which turns lat_load and lat_store into no-ops for them.
f32* lat_offset_of(LatencyScratch* s, u8 item) {
  if (item == kLatencyAudioItem) return &s->audio;
  if (item == kLatencyVideoItem) return &s->video;
  return nullptr;
}

// Points the one shared slider at another item. The motion fields are cleared too, so that
// movement begun on the previous item does not carry over to this one.
void lat_load(LatencyScratch* s, u8 item) {
  const f32* offset = lat_offset_of(s, item);
  if (offset == nullptr) return;
  s->slider.value = latency_ms_of(*offset);
  s->slider.position = static_cast<f32>(s->slider.value);
  s->slider.velocity = 0.0f;
  s->slider.direction = 0;
  s->slider.nudge = 0;
  s->slider.cue = 0;
}

// A value the player left where it was keeps its exact offset (a measured
// 0.05 s would otherwise come back as 0.0496667 s).
void lat_store(LatencyScratch* s, u8 item) {
  f32* offset = lat_offset_of(s, item);
  if (offset == nullptr) return;
  // The slider is stopped before its value is read, so the comparison below sees the value the
  // stop leaves.
  menu_slider_stop(&s->slider);
  if (s->slider.value != latency_ms_of(*offset)) *offset = latency_offset_of(s->slider.value);
  hud_text_box_request_hide(1);
}

void lat_value_line(LatencyScreen* l, u32 line, u8 item, i32 ms, bool active) {
  const u32 handle = l->menu.items[item].desc.handle;
  // Returning before anything is recorded means the line is tried again next update, once the sign
  // exists.
  if (ui_sign_lookup(handle) == nullptr) return;
  char text[24];
  std::snprintf(text, sizeof(text), "%i %s", ms, text_string_get(text_rows::Lat_Unit.row));
  if (std::strcmp(text, l->shown[line]) == 0 && l->active[line] == (active ? 1 : 0)) return;
  // Both buffers must stay the same size, since the whole array is copied and not just the string.
  std::memcpy(l->shown[line], text, sizeof(text));
  g_calibration_counts.latency_shown[line] = ms;
  l->active[line] = active ? 1 : 0;
  ui_sign_set_text(handle, text, active);
}

// ---- Calibration ----------------------------------------------------------------------------------

// The count-in digit's element covers the canvas; the digit stands at its
// centre. One calibration screen is open at a time: its element's state
// lives here rather than in the scratch (it is wider than the old record).
constexpr u8 kCalDigitCentre = ui_code(1, 2, 2, false);
constexpr UiRect kCalDigitRect{0.0f, 0.0f, 0.0f, 0.0f, ui_code(1, 0, 0, false), ui_code(1, 1, 1, false)};
UiElementState g_cal_digit_element = {};

// The UI clock: the performance counter in seconds.
f64 cal_ui_clock() { return static_cast<f64>(core_qpc_now()) * g_counter.seconds_per_tick; }

// The digit in the distance-field font with its shadow, centred, at the
// size and alpha of this frame.
void cal_digit_draw(const CalibrationScratch* s) {
  CalibrationView& v = g_calibration_view;
  UiRect grown{};
  const UiDrawState* ds =
      ui_element_begin(kCalDigitRect, &grown, g_cal_digit_element, kUiElementPlain, true, s->random);
  // Without a draw state nothing is drawn and the frame is not counted in digits_drawn.
  if (ds == nullptr) return;
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.draw_state = kTextBlendPrenormal;
  style.font_slot = 2;
  style.layout = 2;
  style.size = UiLength{v.digit_size, 0, 0};
  style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
  style.params.flags |= kTextParamShadow;
  // Clamped so that the rounded alpha fits the top byte of the colour: 0.5 gives 0.5 x 255 + 0.5 =
  // 128, and 1 gives 255.
  const f32 a = v.digit_alpha < 0.0f ? 0.0f : (v.digit_alpha > 1.0f ? 1.0f : v.digit_alpha);
  style.params.colour = (style.params.colour & 0x00FFFFFFu) | static_cast<u32>(a * 255.0f + 0.5f) << 24;
  const f32 h = v.digit_size;
  // The box reaches one digit size to each side of the centre, so it grows with the digit.
  const UiRect box{-h, -h, h, h, kCalDigitCentre, kCalDigitCentre};
  const char digit = static_cast<char>(v.digit);
  // The digit is a single character with no terminator, so the length 1 must be passed with it.
  if (ui_text_draw(&digit, 1, box, ds, 0, style, grown) > 0.0f) ++g_calibration_counts.digits_drawn;
}

// The cast holds because ScreenOps is the first member of CalibrationOps. Use it on the two
// calibration screens only: the latency screen's table is a plain ScreenOps with no restart behind
// it.
const CalibrationOps* cal_ops(const ScreenClass* self) { return reinterpret_cast<const CalibrationOps*>(self->ops); }

CalibrationScratch* cal_scratch(ScreenClass* self) {
  return self->owner != nullptr ? reinterpret_cast<CalibrationScratch*>(self->owner->scratch) : nullptr;
}
VideoCalibrationScratch* cal_video_scratch(ScreenClass* self) {
  return self->owner != nullptr ? reinterpret_cast<VideoCalibrationScratch*>(self->owner->scratch) : nullptr;
}

bool cal_is_video(ScreenClass* self) { return self->ops->id(self) == kScreenVideoCalibration; }

// Seconds since restart: the counter difference as a 64-bit integer times
// the seconds per tick in double, rounded once to float.
f32 cal_seconds(const CalibrationScratch* s) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // Subtracting as integers keeps the full tick resolution, which large counter values could lose
  // if converted to float first.
  const i64 ticks = static_cast<i64>(now.QuadPart) - static_cast<i64>(s->start);
  return static_cast<f32>(static_cast<f64>(ticks) * g_counter.seconds_per_tick);
}

// The second row is split into a low and a high byte: row 300 becomes 44 and 1. The first row must
// fit in 16 bits.
MessageRequest cal_question(u32 first, u32 second) {
  return MessageRequest{static_cast<u16>(first), static_cast<u8>(second & 0xFF), static_cast<u8>(second >> 8), 0};
}

// Leaving the measuring state stops the timing, and the following updates go to cal_answer until
// the question is answered.
void cal_fail(CalibrationScratch* s) {
  s->state = kCalibrationFailed;
  ++g_calibration_counts.failures;
  hud_message_ask_id(1, cal_question(text_rows::Choice_TryAgain.row, text_rows::Choice_Back.row),
                     text_rows::Lat_Failed.row);
}

// One tap: the nearest whole second decides whether it counts; it is
// measured from the moment that second's tick started (audio).
void cal_tap(CalibrationScratch* s, f32 t, bool from_tick) {
  const i32 n = math_round_to_int(t);
  const f32 d = t - static_cast<f32>(n);
  // The last test also keeps the write below inside the taps array.
  if (n <= s->last_tapped || std::fabs(d) > kCalTapWindow || s->tap_count >= static_cast<i32>(kCalibrationTaps)) {
    ++g_calibration_counts.ignored;
    return;
  }
  // Set for accepted taps only, so a rejected early tap does not use up its second: 5.6 belongs to
  // second 6 and is 0.4 off, but a tap at 5.8 still counts for 6.
  s->last_tapped = n;
  f32 value = d;
  if (from_tick) {
    // The tick for this second has sounded, so its lag is known: a tap at 6.10 after a tick 0.01
    // late is stored as 0.09.
    if (n <= s->last_ticked) {
      value = d - s->tick_lag;
    } else {
      // A tap at 5.80 is stored as -0.20 for now, and calibration_audio_update subtracts the lag
      // when tick 6 sounds. The index is taken before tap_count is incremented, so it names this
      // tap.
      s->waiting_tap = s->tap_count;  // its tick has not sounded yet
    }
  }
  s->taps[s->tap_count++] = value;
  ++g_calibration_counts.taps;
}

// The milliseconds are for display. The unrounded seconds stay in measured, and those are what a
// yes stores.
void cal_show_result(CalibrationScratch* s, u32 result_row) {
  s->state = kCalibrationResult;
  ++g_calibration_counts.results;
  const i32 ms = latency_ms_of(s->measured);
  g_calibration_counts.last_ms = ms;
  // The formatter needs the whole TextRowId, not just the number, so the row is mapped back.
  // Anything other than the video result uses the audio one.
  const TextRowId row = result_row == text_rows::Lat_VideoResult.row ? text_rows::Lat_VideoResult
                                                                    : text_rows::Lat_AudioResult;
  const TextRowArg arg = text_arg_double(static_cast<f64>(ms));
  char* out = g_calibration_view.result;
  text_format_row(out, sizeof(g_calibration_view.result), row, text_string_get(row.row), &arg, 1);
  hud_message_ask(cal_question(text_rows::Choice_Keep.row, text_rows::Choice_Back.row), out,
                  static_cast<u32>(std::strlen(out)));
}

// Steps 1-6 of a measuring frame.
void cal_analyse(CalibrationScratch* s, f32 t, i32 beat, u32 prompt_row, u32 result_row, bool from_tick) {
  // Shared by both screens; from_tick selects whether taps are corrected for the tick's lag. Pause
  // comes first and ends the frame, so a tap pressed in the same frame is not looked at.
  const MenuInputOps& in = menu_input();
  // 1. Pause: ask whether to stop.
  if (in.pressed(kCalActionPause)) {
    s->state = kCalibrationAsked;
    ++g_calibration_counts.pauses;
    hud_message_ask_id(1, cal_question(text_rows::Choice_StartOver.row, text_rows::Choice_Continue.row),
                       text_rows::Ask_CalibrationPaused.row);
    return;
  }
  // 2. The prompt with the progress (30 taps fill it).
  const f32 progress = static_cast<f32>(beat - kCalFirstTapped > 0 ? beat - kCalFirstTapped : 0) * kCalProgressPerTap;
  // Progress follows elapsed beats, not accepted taps: beat 4 shows 0, beat 19 shows 15 x 3.3333 =
  // 50, and beat 34 shows 100.
  g_calibration_view.progress = progress;
  const TextRowArg args[2] = {text_arg_text(text_string_get(prompt_row)), text_arg_double(static_cast<f64>(progress))};
  char* desc = g_calibration_view.description;
  const i32 n = text_format_row(desc, sizeof(g_calibration_view.description), text_rows::Lat_TapProgress,
                                text_string_get(text_rows::Lat_TapProgress.row), args, 2);
  // A negative result from the formatter is no usable length, so the buffer is measured instead.
  hud_text_box_request_text(1, desc, n >= 0 ? static_cast<u32>(n) : static_cast<u32>(std::strlen(desc)), false);
  // 3. The transition and the count-in digit.
  s->transition_time = t + kCalTransitionStart;
  // The digit element runs on time since entry, not since restart, so its clock does not jump back
  // when the measurement starts over.
  const f64 clock = cal_ui_clock() - s->clock_at_enter;
  ui_element_spring_kick(&g_cal_digit_element, kUiElementPlain, clock, kCalDigitRect);
  ui_element_transition(clock, kCalTransitionStart, &g_cal_digit_element, kUiElementPlain);
  // Cleared each measuring frame, so the view reports no digit outside beats 1 to 4.
  g_calibration_view.digit = 0;
  if (beat >= 1 && beat <= 4) {
    const f32 frac = t - std::floor(t);
    // Character codes count down as beats go up: beat 1 gives 52, '4', and beat 4 gives 49, '1'.
    g_calibration_view.digit = static_cast<i8>(53 - beat);
    g_calibration_view.digit_alpha = 1.0f - frac;
    // Within each second the digit grows from 25 towards 150 while it fades out; halfway it has
    // size 87.5 and alpha 0.5. All three view fields must be set before cal_digit_draw, which
    // reads them.
    g_calibration_view.digit_size = 125.0f * frac + 25.0f;
    cal_digit_draw(s);
  }
  // 4. A tap.
  if (in.pressed(kCalActionTap)) {
    cal_tap(s, t, from_tick);
    return;
  }
  // 5. The measurement's end.
  if (t <= kCalMeasureEnd) return;
  // On failure measured is left as it was, so it must not be read on that path.
  if (!calibration_measure(s->taps, s->tap_count, &s->measured)) {
    cal_fail(s);  // 6.
    return;
  }
  cal_show_result(s, result_row);
}

// States 1-3: the answer to the question shown.
void cal_answer(ScreenClass* self, CalibrationScratch* s, bool video) {
  // Polled every update outside the measuring state. Until the slot exists and is answered,
  // nothing changes.
  const MessageSlot* slot = message_slot(1, 0);
  if (slot == nullptr || slot->answered == 0) return;
  // Copied before the withdrawal, so nothing below depends on the slot's contents.
  const bool yes = slot->choice != 0;
  hud_message_withdraw(1, 0);
  if (s->state == kCalibrationResult) {
    SaveImage* image = save_image_live();
    // Without a save image a yes stores nothing, but the screen still closes.
    if (yes && image != nullptr) {
      if (video) {
        image->visual_offset = s->measured;
      } else {
        image->audio_offset = s->measured;
      }
      ++g_calibration_counts.stored;
      save_store_options_block();
    }
    screen_stack_pop(self->owner);
    return;
  }
  if (yes) {
    // Called through the table so that the video screen gets its own restart, which also resets
    // the ship.
    cal_ops(self)->restart(self);
  } else {
    screen_stack_pop(self->owner);
  }
}

// Asked for on every measuring frame, so the wording follows a change of menu pad at once.
u32 cal_prompt_row(bool video) {
  const bool guitar = input_menu_pad_is_guitar();
  if (video) return guitar ? text_rows::Lat_StrumVideo.row : text_rows::Lat_TapVideo.row;
  return guitar ? text_rows::Lat_StrumAudio.row : text_rows::Lat_TapAudio.row;
}

// The table and its calibration entries may each be null; callers test both before calling.
const SongScreenOps* cal_song() { return screen_managers_ops(); }

// ---- Enter, restart and the tables ----------------------------------------------------------------

i32 cal_audio_enter(ScreenClass* self, i32 previous) {
  screen_title_show(kCalTitleAudio);
  return calibration_enter(self, previous);
}

i32 cal_video_enter(ScreenClass* self, i32 previous) {
  VideoCalibrationScratch* v = cal_video_scratch(self);
  const SongScreenOps* ops = cal_song();
  if (v != nullptr) {
    // The ship must be set up before calibration_enter, because that calls restart, which resets
    // the ship. With no setup entry the default speed is used.
    v->speed = ops != nullptr && ops->calibration_setup != nullptr ? ops->calibration_setup(v->ship, sizeof(v->ship))
                                                                   : kCalibrationSpeed;
  }
  // The video screen draws its random value here, and calibration_enter skips its own draw for
  // this screen, so each entry takes one value from the frame's stream.
  if (v != nullptr) v->base.random = rand_next_u32(&g_frame.random);
  screen_title_show(kCalTitleVideo);
  return calibration_enter(self, previous);
}

void cal_video_restart(ScreenClass* self) {
  calibration_restart(self);
  VideoCalibrationScratch* v = cal_video_scratch(self);
  if (v == nullptr) return;
  // Zeroed so that a draw before the next update places the markers for the new start, not for the
  // previous run.
  v->since_start = 0.0f;
  const SongScreenOps* ops = cal_song();
  if (ops != nullptr && ops->calibration_ship_reset != nullptr) ops->calibration_ship_reset(v->ship);
}

template <typename T, u32 Align>
u32 cal_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = Align;
  return sizeof(T);
}
// The table entries below pass 8 and 16 as literal alignments, so the types must not need more.
static_assert(alignof(CalibrationScratch) <= 8 && alignof(VideoCalibrationScratch) <= 16);

// The id is a template argument, so each table gets its own plain function pointer without storing
// the id anywhere.
template <i32 Id>
i32 cal_id(ScreenClass*) {
  return Id;
}

u32 lat_scratch_size(ScreenClass*, u32* alignment) {
  *alignment = alignof(LatencyScratch);
  return sizeof(LatencyScratch);
}

// The page is laid out at entry: laying out draws from the frame's random
// stream, and a prepared stack should draw nothing for a page never shown.
constexpr ScreenOps kLatencyOps = {latency_enter, screen_default_init, latency_update, screen_default_draw,
                                   latency_leave, lat_scratch_size,    cal_id<kScreenLatency>};
// The seven screen entries come first and restart follows, the layout cal_ops relies on.
constexpr CalibrationOps kAudioCalibrationOps = {
    {cal_audio_enter, screen_default_init, calibration_audio_update, screen_default_draw, calibration_leave,
     cal_scratch_size<CalibrationScratch, 8>, cal_id<kScreenAudioCalibration>},
    calibration_restart};
constexpr CalibrationOps kVideoCalibrationOps = {
    {cal_video_enter, screen_default_init, calibration_video_update, calibration_video_draw, calibration_leave,
     cal_scratch_size<VideoCalibrationScratch, 16>, cal_id<kScreenVideoCalibration>},
    cal_video_restart};

}  // namespace

// An offset of 0.05 gives (0.05 - 0.0166667) x 1000 = 33.33, shown as 33. An offset of exactly
// 1/60 shows 0.
i32 latency_ms_of(f32 offset) { return math_round_to_int((offset - kLatencyDefault) * 1000.0f); }

// The inverse for whole milliseconds: 200 gives 0.2166667. The fraction lost in latency_ms_of does
// not come back.
f32 latency_offset_of(i32 ms) { return static_cast<f32>(ms) * 0.001f + kLatencyDefault; }

// ---- Latency (11) ---------------------------------------------------------------------------------

i32 latency_enter(ScreenClass* self, i32) {
  auto* l = reinterpret_cast<LatencyScreen*>(self);
  screen_menu_lay_out(&l->menu, &kMenuPageTable[kMenuPageLatency], static_cast<u16>(kLatencyTitle));
  // An empty remembered text never equals a formatted value, so both lines are written on the
  // first update that finds their signs.
  std::memset(l->shown, 0, sizeof(l->shown));
  std::memset(l->active, 0, sizeof(l->active));
  LatencyScratch* s = lat_scratch(self);
  if (s == nullptr) return 0;
  s->slider = MenuSlider{};
  s->slider.desc = &kLatencySlider;
  // A negative selection means no item and is treated as item 0, here and in latency_update.
  s->item = static_cast<u8>(l->menu.list.selection >= 0 ? l->menu.list.selection : 0);
  const SaveImage* image = save_image_live();
  s->audio = image != nullptr ? image->audio_offset : kLatencyDefault;
  s->video = image != nullptr ? image->visual_offset : kLatencyDefault;
  // Must come after the two offsets are filled in, since it reads the slider's value from them.
  lat_load(s, s->item);
  return 0;
}

void latency_update(ScreenClass* self) {
  auto* l = reinterpret_cast<LatencyScreen*>(self);
  LatencyScratch* s = lat_scratch(self);
  MenuScreen& m = l->menu;
  if (m.list.page == nullptr || s == nullptr) return;
  // The signs and title are shown once, on the first update after the page is laid out.
  if (m.signs_shown == 0) {
    m.signs_shown = 1;
    ui_list_show_signs(&m.list);
    screen_title_show(kLatencyTitle);
  }
  const u8 selected = static_cast<u8>(m.list.selection >= 0 ? m.list.selection : 0);
  if (selected != s->item) {
    // The old item is committed before the slider is reloaded; the other order would lose the
    // edit.
    lat_store(s, s->item);
    s->item = selected;
    lat_load(s, selected);
  }
  const bool audio = selected == kLatencyAudioItem;
  const bool video = selected == kLatencyVideoItem;
  // The selected line shows the live slider, the other its working copy. Both are written before
  // the slider moves, so a change made in this update appears in the next.
  lat_value_line(l, 0, kLatencyAudioItem, audio ? s->slider.value : latency_ms_of(s->audio), audio);
  lat_value_line(l, 1, kLatencyVideoItem, video ? s->slider.value : latency_ms_of(s->video), video);
  if (audio || video) menu_slider_update(&s->slider, kLatencyMinMs, kLatencyMaxMs);
  screen_menu_back_or_run(&m);
}

void latency_leave(ScreenClass* self, i32 next) {
  LatencyScratch* s = lat_scratch(self);
  if (s != nullptr) {
    // The item being edited at exit has had no selection change to commit it, so it is stored here
    // first.
    lat_store(s, s->item);
    SaveImage* image = save_image_live();
    // Exact float comparison works because lat_store leaves an unmoved offset bit for bit as it
    // was loaded.
    if (image != nullptr && (image->audio_offset != s->audio || image->visual_offset != s->video)) {
      image->audio_offset = s->audio;
      image->visual_offset = s->video;
      ++g_calibration_counts.latency_saves;
      save_store_options_block();
    }
  }
  screen_menu_leave(self, next);
}

void latency_adjust(void* screen, u32, u32, f32 x, f32) {
  auto* self = static_cast<ScreenClass*>(screen);
  LatencyScratch* s = self != nullptr ? lat_scratch(self) : nullptr;
  // Only the direction is recorded here; the value is left to the slider's update. An x of exactly
  // 0 counts as up.
  if (s != nullptr) s->slider.nudge = x >= 0.0f ? 1 : -1;
}

void latency_item_audio(void* screen) {
  auto* self = static_cast<ScreenClass*>(screen);
  menu_cue(kLatencyCueChoose);
  // The new screen goes on the stack that owns this one.
  if (self != nullptr) screen_stack_push(self->owner, kScreenAudioCalibration);
}

void latency_item_video(void* screen) {
  auto* self = static_cast<ScreenClass*>(screen);
  menu_cue(kLatencyCueChoose);
  if (self != nullptr) screen_stack_push(self->owner, kScreenVideoCalibration);
}

// ---- Calibration (13, 14) -------------------------------------------------------------------------

bool calibration_measure(const f32* taps, i32 count, f32* measured) {
  // No tap at all fails without dividing.
  if (count <= 0) return false;
  f32 sum = 0.0f;
  for (i32 i = 0; i < count; ++i) sum += taps[i];
  const f32 mean = sum / static_cast<f32>(count);
  f32 squares = 0.0f;
  for (i32 i = 0; i < count; ++i) squares += (taps[i] - mean) * (taps[i] - mean);
  // The divisor is 30 whatever the count, so fewer taps give a smaller figure: 15 taps come out at
  // about 0.71 of their own deviation.
  const f32 deviation = std::sqrt(squares / 30.0f);
  if (deviation >= kCalDeviationLimit) return false;
  // A perfectly steady player (deviation 0) keeps every tap.
  f32 kept_sum = 0.0f;
  u32 kept = 0;
  for (i32 i = 0; i < count; ++i) {
    // The comparison is strict, so with a deviation of 0 it would reject every tap. Example: 29
    // taps at 0.05 and one at 0.25 have mean 0.0567 and deviation 0.0359; the late tap is 0.193
    // away, beyond 0.0718, and is dropped, leaving 0.05.
    if (deviation == 0.0f || std::fabs(taps[i] - mean) < 2.0f * deviation) {
      kept_sum += taps[i];
      ++kept;
    }
  }
  // This also guarantees that the division below never has a zero count.
  if (kept < kCalInliersNeeded) return false;
  f32 r = kept_sum / static_cast<f32>(kept);
  // Takes whichever mean is nearer to or above zero when the kept one is negative: kept -0.02 with
  // overall -0.01 gives -0.01.
  if (r < 0.0f && !(mean < r)) r = mean;
  *measured = r < kCalLowest ? kCalLowest : (r > kCalHighest ? kCalHighest : r);
  return true;
}

i32 calibration_enter(ScreenClass* self, i32) {
  ++g_calibration_counts.entered;
  CalibrationScratch* s = cal_scratch(self);
  if (s != nullptr) {
    // cal_video_enter has already drawn the value for the video screen; drawing again would
    // advance the random stream twice.
    if (!cal_is_video(self)) s->random = rand_next_u32(&g_frame.random);
    s->transition_start = kCalTransitionStart;
    s->flags[0] = 0;
    s->flags[1] = 0;
    s->clock_at_enter = cal_ui_clock();
    s->measured = 0.0f;
    s->transition_time = 0.0f;
    s->tick_lag = 0.0f;
  }
  cal_ops(self)->restart(self);
  // Set only over the front end. calibration_leave clears the flag again unless song play is the
  // top manager.
  if (screen_managers_top() == kManagerFrontEnd) screen_managers_flags() |= kScreenFlagSongHolds;
  g_calibration_view = CalibrationView{};
  g_cal_digit_element = UiElementState{};
  // The same start value is passed to ui_element_transition each frame, so the fresh element must
  // begin with it.
  g_cal_digit_element.start = kCalTransitionStart;
  return 0;
}

void calibration_restart(ScreenClass* self) {
  CalibrationScratch* s = cal_scratch(self);
  if (s == nullptr) return;
  ++g_calibration_counts.restarts;
  // Old tap values stay in the array; the zero count is what makes them meaningless.
  s->tap_count = 0;
  // The first tick therefore sounds at second 1, not at the moment of restart.
  s->last_ticked = 0;
  s->last_tapped = kCalFirstTapped;
  s->waiting_tap = -1;
  s->tick_lag = 0.0f;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // Every time in the measurement counts from this reading, so it is taken near the end of the
  // setup.
  s->start = static_cast<u64>(now.QuadPart);
  s->state = kCalibrationMeasuring;
}

void calibration_audio_update(ScreenClass* self) {
  CalibrationScratch* s = cal_scratch(self);
  if (s == nullptr) return;
  if (s->state != kCalibrationMeasuring) {
    cal_answer(self, s, false);
    return;
  }
  const f32 t = cal_seconds(s);
  // Gives the whole seconds elapsed: 5.99 gives 11.48, 11, then 5, and 6.0 gives 11.5, which
  // rounds to the even 12, then 6.
  const i32 beat = math_round_to_int(2.0f * t - 0.5f) / 2;
  // Ticks are handled before cal_analyse, so a tap in the same frame as its tick already finds the
  // new lag.
  if (beat > s->last_ticked) {
    screen_play_ui_cue(kCalCueTick, CueParams{});
    ++g_calibration_counts.ticks;
    s->last_ticked = beat;
    // The tick sounds now, this late after its whole second; a tap made
    // before it is measured from here too.
    s->tick_lag = t - static_cast<f32>(beat);
    // The bound check keeps a stale index from changing a value outside the taps taken since
    // restart.
    if (s->waiting_tap >= 0 && s->waiting_tap < s->tap_count) s->taps[s->waiting_tap] -= s->tick_lag;
    s->waiting_tap = -1;
  }
  cal_analyse(s, t, beat, cal_prompt_row(false), text_rows::Lat_AudioResult.row, true);
}

void calibration_video_update(ScreenClass* self) {
  VideoCalibrationScratch* v = cal_video_scratch(self);
  if (v == nullptr) return;
  CalibrationScratch* s = &v->base;
  if (s->state != kCalibrationMeasuring) {
    cal_answer(self, s, true);
    return;
  }
  const f32 t = cal_seconds(s);
  const i32 beat = math_round_to_int(2.0f * t - 0.5f) / 2;
  // Kept for calibration_video_draw, so the markers use the same time as the pose and the tap
  // test.
  v->since_start = t;
  const SongScreenOps* ops = cal_song();
  if (ops != nullptr && ops->calibration_pose != nullptr) ops->calibration_pose(v->ship, t);
  cal_analyse(s, t, beat, cal_prompt_row(true), text_rows::Lat_VideoResult.row, false);
}

// Example with t = 5.25 and speed 24: the last i is 7 and the fraction 0.25, so i = 1 to 7 give
// positions 3, 7, up to 27, which makes eight markers with the start one. Beats already past are
// skipped, and a full buffer ends the list early.
u32 calibration_markers(f32 t, f32 speed, CalibrationMarker* out, u32 capacity) {
  if (out == nullptr || capacity == 0) return 0;
  u32 n = 0;
  out[n++] = CalibrationMarker{kCalibrationMarkerStart, 0.0f};
  const f32 frac = t - std::floor(t);
  const i32 last = static_cast<i32>(std::floor(speed * 0.25f + 1.0f));
  for (i32 i = -1; i <= last && n < capacity; ++i) {
    const f32 f = static_cast<f32>(i) - frac;
    if (f >= 0.0f) out[n++] = CalibrationMarker{kCalibrationMarkerBeat, 4.0f * f};
  }
  return n;
}

void calibration_video_draw(ScreenClass* self, void*) {
  VideoCalibrationScratch* v = cal_video_scratch(self);
  const SongScreenOps* ops = cal_song();
  if (v == nullptr || ops == nullptr || ops->calibration_draw == nullptr) return;
  CalibrationMarker markers[kCalibrationMarkersMax];
  u32 count = 0;
  // In the other states the count stays 0, so the ship is still drawn but no markers come at it.
  if (v->base.state == kCalibrationMeasuring) count = calibration_markers(v->since_start, v->speed, markers, kCalibrationMarkersMax);
  ops->calibration_draw(v->ship, markers, count);
}

void calibration_leave(ScreenClass* self, i32) {
  // A question may still be open if the screen closes by another route than its answer.
  hud_message_withdraw(1, 0);
  if (cal_is_video(self)) {
    VideoCalibrationScratch* v = cal_video_scratch(self);
    const SongScreenOps* ops = cal_song();
    if (v != nullptr && ops != nullptr && ops->calibration_leave != nullptr) ops->calibration_leave(v->ship);
  }
  if (screen_managers_top() != kManagerSongPlay) screen_managers_flags() &= static_cast<u8>(~kScreenFlagSongHolds);
  hud_text_box_request_hide(1);
}

// ---- Registration and counts ----------------------------------------------------------------------

void latency_screens_register(ScreenStack* stack, i32 id) {
  switch (id) {
    case kScreenLatency:
      screen_menu_register(stack, &kLatencyOps, sizeof(LatencyScreen));
      break;
    case kScreenAudioCalibration:
      // A plain ScreenClass is enough, as the calibration state lives in the stack's scratch; the
      // latency screen registers a larger class for its menu and shown lines.
      screen_stack_register(stack, &kAudioCalibrationOps.screen, sizeof(ScreenClass));
      break;
    case kScreenVideoCalibration:
      screen_stack_register(stack, &kVideoCalibrationOps.screen, sizeof(ScreenClass));
      break;
    // Other ids are ignored, so a caller may offer any id.
    default: break;
  }
}

void latency_screens_line(char* out, u32 size) {
  const CalibrationCounts& c = g_calibration_counts;
  std::snprintf(out, size,
                "zorvane: calibration: entered %u, ticks %u, taps %u (ignored %u), results %u (failed %u, stored %u), "
                "restarts %u, pauses %u, last ms %i, latency saves %u, latency shows %i/%i, digits drawn %u",
                c.entered, c.ticks, c.taps, c.ignored, c.results, c.failures, c.stored, c.restarts, c.pauses, c.last_ms,
                c.latency_saves, c.latency_shown[0], c.latency_shown[1], c.digits_drawn);
}

void latency_screens_reset() {
  // Clears what is reported, not the state of an open screen: its scratch and the digit element
  // are left alone.
  g_calibration_counts = CalibrationCounts{};
  g_calibration_view = CalibrationView{};
}
