/*
 * Runs two song decks on a 3D turntable model that slides in front of the camera, with a track
 * list, pitch, bend, scratching and a crossfader. Initialisation comes before enter: it builds the
 * track table and finds the model's nodes. Then, frame by frame, input changes the decks and
 * crossfader, the update steps decks and springs, and drawing turns the result into moved nodes,
 * lit parts and dot displays. They share one global screen record, whose state runs 0 (away), 1
 * (in use), 2 (sliding out) and back to 0. Pointer drags span frames: pick boxes, a pick callback,
 * moves, then release.
 */
#include "game/screens/turntable.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/audio/analysis.h"
#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/random.h"
#include "engine/core/name_hash.h"
#include "engine/gfx/device.h"
#include "engine/gfx/model.h"
#include "engine/gfx/rings.h"
#include "engine/input/input.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/play_progress.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_panels.h"
#include "game/screens/turntable_layout.h"
#include "platform/common/calllog.h"

// May be null, and so may the operations in it; the code here tests both before a call and falls
// back to empty levels, no marking or an identity camera.
const TurntableHostOps* g_turntable_host = nullptr;
// The decks are handed pointers to songs inside this record and the list entries carry pointers to
// its tracks, so it has to stay at one address.
TurntableScreen g_turntable_screen = {};
TurntableCounts g_turntable_counts = {};
// The order is the node kind used as an index throughout: 0 platter, 1 arm, 2 pitch fader, 3 play
// button, 4 list button, 5 display.
const u32 kTurntableKindSeed[kTurntableKinds] = {0x8b53ea83u, 0xf489e856u, 960521357u,
                                                 0xb914dabbu, 1838748306u, 1851773823u};

namespace {

constexpr f32 kPi = 3.14159265f;
constexpr f32 kSlideStart = -30.0f;
// Lies beyond the start position on purpose: a spring slows down near its goal, so aiming at -40
// makes the slide really cross -30, which is where the update ends the screen.
constexpr f32 kSlideOut = -40.0f;
constexpr f32 kSlideSpring = 10.0f;
// The distance from the centre to one end: a crossfader of -1 to 1 moves its knob from -0.36 to
// 0.36 along x.
constexpr f32 kTravel = 0.36f;          // crossfader and pitch-fader knob travel
constexpr f32 kPitchKnobScale = 2.5f;   // the pitch knob moves (target - 1) x 2.5 x travel
constexpr f32 kArmStart = 0.13962634f;  // 8 degrees
constexpr f32 kArmSweep = 0.40142572f;  // 23 degrees more over the track
constexpr f32 kArmSpring = 2.0f * kPi;
constexpr f32 kNeedleSpring = 10.0f;
constexpr f32 kNeedleRest = 1.7453293f;  // +100 degrees
constexpr f32 kNeedleSweep = 3.4906585f;
constexpr f32 kPlatterRate = 3.4906583f;  // radians per second: 33 1/3 turns per minute
constexpr f32 kSecondsPerRadian = 0.2864789f;  // 1.8 s per turn
// Song seconds per frame below which a held platter counts as not moving; at 1.8 s per turn this
// is about 0.0034 radians.
constexpr f32 kStill = 1.0f / 1024.0f;
constexpr f32 kBeatLit = 0.1f;  // seconds
constexpr u32 kStyleFirstBeat = 11;
constexpr u32 kStyleBeat = 12;
constexpr u32 kPartBody = 0;
constexpr u32 kRowNoTrack = 405;
constexpr u32 kRowTime = 461;
constexpr u32 kRowTempo = 462;
constexpr u32 kRowSpeed = 463;
constexpr u32 kRowLevelNames = 409;
constexpr u32 kMarkFlags = 0x7ffffff;
// Actions of the menu pad.
constexpr u32 kActionButton = 5;
constexpr u32 kActionList = 29;
constexpr u32 kActionSwitch = 30;
constexpr u32 kActionPitchUp = 1, kActionPitchDown = 2, kActionCrossLeft = 15, kActionCrossRight = 16;
constexpr u32 kActionBendAnalog = 32, kActionPitchAxis = 33, kActionBendAxis = 34, kActionCrossAxis = 35;
// A turntable controller's analog values.
constexpr u32 kAnalogCrossfader = 18, kAnalogFader = 19, kAnalogPlatterA = 20, kAnalogPlatterB = 21;
constexpr f32 kFaderWrap = 0.7f;
constexpr f32 kFaderStep = 0.02f;
constexpr f32 kPlatterDead = 0.01f;

// The extra tracks: stems 31-34 with their cue rows, tempos and name rows.
struct ExtraTrack {
  u8 cue_row;
  i32 stem;
  f32 steps_per_second;
  u16 name_row;
  f32 beat_offset;
};
const ExtraTrack kExtraTracks[kTurntableExtras] = {
    {24, 31, 8.0f, 424, 0.0f}, {0, 32, 7.0f, 425, 0.0f}, {25, 33, 7.5f, 426, 0.0f}, {1, 34, 6.0f, 427, 0.0f}};

// The three light records (sources 10-12): a warm key, a cool fill and
// the amber of the lit parts.
const LightSource kTurntableLights[3] = {
    {{{0.9f, 0.8f, 0.7f, 1.0f}, {1.0f, 0.9f, 0.8f, 1.0f}, {0, 0, 0, 1}, {0, 0, 0, 1}}, 0.0f, 0.0f, 1.0f, 0},
    {{{0.2f, 0.3f, 0.5f, 1.0f}, {0.3f, 0.4f, 0.6f, 1.0f}, {0, 0, 0, 1}, {0, 0, 0, 1}}, 0.0f, 0.0f, 1.0f, 0},
    {{{1.0f, 0.6f, 0.0f, 1.0f}, {1.0f, 0.65f, 0.0f, 1.0f}, {0, 0, 0, 1}, {0, 0, 0, 1}}, 0.0f, 0.0f, 1.0f, 0},
};

// The look's range descriptor: weights 0.15 to 0.35 degrees, rates pi to 4 pi.
const SeededVectorsDesc kLookDesc = {{0.0026180f, 0.0026180f, 0.0026180f},
                                     {0.0061087f, 0.0061087f, 0.0061087f},
                                     {kPi, 2.0f * kPi, 8.37758f},
                                     {2.0f * kPi, 8.37758f, 4.0f * kPi}};



TurntableScreen& S() { return g_turntable_screen; }
f32 tt_dt() { return g_frame.frame_time; }
f32 tt_clamp(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Zero counts as positive, so the result is a usable direction of -1 or 1 for numbers on either
// side.
f32 tt_sign(f32 x) { return x < 0.0f ? -1.0f : 1.0f; }

// The x33 name hash continued from the kind's seed over the number's digits.
u32 x33(u32 seed, const char* text) { return core_name_hash_cstr(text, seed); }

const ModelAsset* model() { return static_cast<const ModelAsset*>(S().model); }

i16 find_node(u32 hash) {
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_key(hash, kTurntableNodeSpace), kAnyType);
  // Two ways to miss, an unresolved name and an item without a node index, both end as -1, which
  // the users of the node numbers test for.
  const u16 index = h != 0 ? dtype_aux_index(&g_level_scope, h) : 0xFFFF;
  return index == 0xFFFF ? static_cast<i16>(-1) : static_cast<i16>(index);
}

// The node matrices of the model, or the fallback layout's.
u32 node_matrices(Mat34* out, u32 capacity) {
  // Copies the poses so that callers can move nodes without touching the model's own. With no
  // model or no poses the count is 0, and the frame helpers below then use the fallback layout.
  u32 count = 0;
  const Mat34* poses = model() != nullptr ? gfx_model_poses(model(), &count) : nullptr;
  if (poses == nullptr) count = 0;
  if (count > capacity) count = capacity;
  for (u32 i = 0; i < count; ++i) out[i] = poses[i];
  return count;
}

constexpr u32 kMaxNodes = 64;

// A deck's node frame (kind k) from the copied matrices or the fallback.
Mat34 node_frame(const Mat34* nodes, u32 count, u32 deck, u32 kind) {
  // The stored number is checked against the copied count as well as for -1, since a copy cut at
  // the capacity may not hold the node. The fallback has a position but no rotation.
  const i16 n = S().nodes[deck][kind];
  if (n >= 0 && static_cast<u32>(n) < count) return nodes[n];
  // The model's layout when the model is missing.
  Mat34 m = math_mat34_identity();
  const float* p = turntable_layout::kNodes[deck][kind];
  m.r[0].w = p[0];
  m.r[1].w = p[1];
  m.r[2].w = p[2];
  return m;
}
Mat34 crossfader_frame(const Mat34* nodes, u32 count) {
  const i16 n = S().crossfader_node;
  if (n >= 0 && static_cast<u32>(n) < count) return nodes[n];
  Mat34 m = math_mat34_identity();
  m.r[0].w = turntable_layout::kCrossfader[0];
  m.r[1].w = turntable_layout::kCrossfader[1];
  m.r[2].w = turntable_layout::kCrossfader[2];
  return m;
}

// A turntable-class controller (device class 2). No device row has that
// class yet, so only a slot whose class byte is set reaches these paths.
bool pad_class2() { return input_menu_pad_class2(); }
const PadState* menu_pad() {
  // A slot outside the pad range gives null, so callers test the pointer before they read analog
  // values.
  const u32 slot = input_menu_slot();
  return slot < kPadSlots ? &g_input_snapshot.pads[slot].current : nullptr;
}
// The menu owner's pad is still there (the keyboard always is).
bool menu_pad_connected() { return !input_player_pad_lost(g_input_menu.owner); }
u32 action_value(u32 action) {
  return input_action_value(&g_input_menu_reader, g_input_menu_claim, action, g_input_menu.owner);
}
bool action_held(u32 action) {
  return input_action_pressed(action, &g_input_menu_reader, g_input_menu_claim, g_input_menu.owner);
}
f32 action_axis(u32 action) {
  // The sum over the bindings can pass the ends of the range, hence the clamp. The guitar bend
  // reads the unclamped sum itself, because there values beyond 1 mean something.
  return tt_clamp(input_action_axis_sum(&g_input_menu_reader, g_input_menu_claim, action, g_input_menu.owner), -1.0f, 1.0f);
}

void deck_new_look(TurntableDeck* d) {
  const f32 one[3] = {1.0f, 1.0f, 1.0f};
  game_seeded_random_vectors(rand_next_u32(&g_frame.random), &d->look, one, &kLookDesc);
}

f32 visual_time(const TurntableDeck* d) {
  // Moves the heard time by the difference of the two calibration offsets for things that are
  // seen. At 0.02 s with a visual offset of 0.01 and an audio offset of 0.05 the sum is -0.02,
  // which becomes 0.
  const f32 t = deck_song_time(d) + save_visual_offset() - save_audio_offset();
  return t > 0.0f ? t : 0.0f;
}

f32 beat_position(u32 deck, f32 t) {
  const TurntableDeck* d = &S().decks[deck];
  const u8 track = d->track;
  // A deck without a track (0xFF) has no table entry to read, so its offset is 0.
  const f32 offset = track < kTurntableTracks ? S().tracks[track].beat_offset : 0.0f;
  return t * deck_beats_per_second(d) + offset;
}

void spectrum_at(const TurntableDeck* d, f32 t, f32 out[11]) {
  // The output is cleared first, so a deck without a song or without a spectrum file shows silence
  // instead of stale values.
  for (u32 b = 0; b < 11; ++b) out[b] = 0.0f;
  const u8* file = deck_has_song(d) ? d->stems.spectra[0] : nullptr;
  if (file == nullptr) return;
  // Bands the file does not hold read 0.
  for (u32 b = 0; b < 11; ++b) out[b] = audio_spectrum_band(file, b, t);
}

}  // namespace

// ---- Small rules ----------------------------------------------------------------------------------

f32 turntable_deck_volume(u32 deck, f32 crossfader) {
  // A linear crossfade whose two volumes add up to 1: at -1 deck 0 has 1 and deck 1 has 0, at 0
  // both have 0.5, at 0.5 they have 0.25 and 0.75.
  const f32 v = deck == 0 ? 0.5f - 0.5f * crossfader : 0.5f + 0.5f * crossfader;
  return v > 0.0f ? v : 0.0f;
}

// Runs from -8 degrees at the start to -31 at the end; halfway through it is -0.2007 - 0.1396 =
// -0.3403, about -19.5 degrees. A length that is zero, negative, NaN or not below kMusicNever
// would make the quotient meaningless, so the arm stays at the start of the record.
f32 turntable_arm_target(f32 t, f32 length) {
  if (!(length > 0.0f) || !(length < kMusicNever)) return -kArmStart;
  return -(t / length * kArmSweep) - kArmStart;
}

f32 turntable_platter_seconds(f32 angle) { return angle * kSecondsPerRadian; }

f32 turntable_fader_change(f32 reading, f32 last) {
  f32 d = reading - last;
  // A fader that wrapped from one end to the other moved the short way
  // round: 0.95 to 0.05 is +0.1.
  if (std::fabs(d) > kFaderWrap) d -= tt_sign(d);
  return d;
}

// ---- Start-up, marks, enter and leave ---------------------------------------------------------------

namespace {

// The track list: the ten levels (numbered 10 - index) from song play's
// table, then the four extra tracks without numbers.
void build_tracks(TurntableScreen& s) {
  for (u32 i = 0; i < kTurntableLevels; ++i) {
    TurntableTrack& t = s.tracks[i];
    u32 word = 0;
    // The song is filled in place by the host. When there is no host or it has no song for the
    // level, the branch below writes an empty song with stem ids of -1 and the no-track title.
    if (g_turntable_host != nullptr && g_turntable_host->level_song != nullptr &&
        g_turntable_host->level_song(i, &t.song, &word)) {
      t.entry.title_row = static_cast<u16>(word + kRowLevelNames);
    } else {
      t.song = DeckSong{{0, 0, {0, 0, 0, 0}, {-1, -1, -1}, 0}, 0.0f};
      t.entry.title_row = static_cast<u16>(kRowNoTrack);
    }
    // Numbers count down: index 0 is level 10 and index 9 is level 1.
    t.entry.number = static_cast<i8>(10 - static_cast<i32>(i));
    t.beat_offset = 0.0f;
  }
  for (u32 k = 0; k < kTurntableExtras; ++k) {
    const ExtraTrack& e = kExtraTracks[k];
    TurntableTrack& t = s.tracks[kTurntableLevels + k];
    t.song.view = StemChartView{1, 0, {e.cue_row, 0, 0, 0}, {e.stem, -1, -1}, kTurntableLevels};
    t.song.steps_per_second = e.steps_per_second;
    t.entry.title_row = e.name_row;
    t.entry.number = -1;
    t.beat_offset = e.beat_offset;
  }
  for (u32 i = 0; i < kTurntableTracks; ++i) {
    const TurntableTrack* p = &s.tracks[i];
    // The entry keeps the address of its track as raw bytes. The copy into the list's array has to
    // follow, or the list would be given entries without that address.
    std::memcpy(s.tracks[i].entry.own, &p, sizeof(p));
    s.entries[i] = s.tracks[i].entry;
  }
}

}  // namespace

void turntable_init() {
  plat::calllog_record("turntable_init");
  TurntableScreen& s = S();
  // Decks let go of what they hold before the record is overwritten; afterwards their handles
  // would be lost.
  for (TurntableDeck& d : s.decks) deck_unload(&d);
  s = TurntableScreen{};
  s.slide = kSlideStart;
  // Has to follow the reset above, which clears the track table, and precedes enter, which hands
  // the entries to the list.
  build_tracks(s);
  // The reset leaves 0 here, which would mean the first track; 0xFF stands for no track.
  for (TurntableDeck& d : s.decks) d.track = 0xFF;
  // The model and its nodes.
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(kTurntableModelKey),
                                         static_cast<u32>(kTurntableModelKey >> 32), 15);
  s.model = nullptr;
  if (h != 0) {
    const TypeTable* table = asset_handle_type_table(&g_level_scope, h);
    // An item of a refused type leaves the model null. The screen still works then: picks and
    // displays use the fallback layout and drawing skips the model's parts.
    if (table != nullptr && !dtype_refused(table, asset_handle_item_index(h))) {
      s.model = asset_handle_item(h, 0, &g_level_scope);
    }
  }
  char digits[12];
  for (u32 deck = 0; deck < 2; ++deck) {
    std::snprintf(digits, sizeof(digits), "%i", static_cast<i32>(deck));
    // Node names end in the deck number, so one seed per kind is continued with "0" and "1" to get
    // both decks' names.
    for (u32 k = 0; k < kTurntableKinds; ++k) s.nodes[deck][k] = find_node(x33(kTurntableKindSeed[k], digits));
  }
  for (u32 n = 0; n < kTurntableNeedles; ++n) {
    // Needles are numbered straight through both decks, three to a deck, matching the 3 * deck + k
    // index used in the update.
    std::snprintf(digits, sizeof(digits), "%i", static_cast<i32>(n));
    s.needle_nodes[n] = find_node(x33(kTurntableNeedleSeed, digits));
  }
  s.crossfader_node = find_node(kTurntableCrossfaderNode);
}

void turntable_mark(void* masks) {
  plat::calllog_record("turntable_mark");
  if (g_turntable_host == nullptr || g_turntable_host->mark == nullptr) return;
  // The table is rebuilt from the host while the screen is away. While it is up or sliding out the
  // table is left alone, because decks were handed songs that live in it.
  if (S().state == 0) build_tracks(S());
  const char* names[kTurntableTracks];
  u32 n = 0;
  for (const TurntableTrack& t : S().tracks) {
    const i32 id = t.song.view.spectrum_ids[0];
    // Tracks without a first stem, such as an empty level, and ids outside the name table are
    // skipped, so the count passed on can be smaller than the track count.
    if (id >= 0 && static_cast<u32>(id) < kMusicStemNames) names[n++] = kMusicStemName[id];
  }
  g_turntable_host->mark(masks, kTurntableModelKey, names, n, kMarkFlags);
}

void turntable_enter() {
  plat::calllog_record("turntable_enter");
  TurntableScreen& s = S();
  // The slide is not reset here, so entering again during the slide out turns the model round from
  // where it is.
  s.state = 1;
  ++g_turntable_counts.enters;
  for (TurntableDeck& d : s.decks) {
    deck_unload(&d);
    d.arm_angle = 0.0f;
    d.arm_velocity = 0.0f;
    d.track = 0xFF;
  }
  s.selected = 0;
  // Starts fully on deck 0, the selected deck: volume 1 there and 0 on deck 1.
  s.crossfader = -1.0f;
  s.crossfader_velocity = 0.0f;
  s.drag = TurntableDrag{};
  for (TurntableNeedle& n : s.needles) n = TurntableNeedle{};
  const PadState* pad = menu_pad();
  if (pad_class2() && pad != nullptr) {
    // The controller's own positions replace the defaults: a reading of 0.75 becomes a crossfader
    // of 0.5. Taking the fader's reading as the last one keeps its resting place from counting as
    // a pitch change on the first input.
    s.crossfader = pad->analog[kAnalogCrossfader] * 2.0f - 1.0f;
    s.last_fader = pad->analog[kAnalogFader];
  }
  hud_tracks_open(s.entries, 0, kTurntableTracks, false);
  s.panel = 1;
}

void turntable_leave() {
  plat::calllog_record("turntable_leave");
  TurntableScreen& s = S();
  // Only a screen in use starts to slide out; a second leave, or one before enter, keeps the state
  // it finds.
  if (s.state == 1) s.state = 2;
  g_hud_panels.tracks.header.wanted = 0;
  s.panel = 0;
  // The stems stop and the decks let their songs go (the displays keep the
  // names while the model slides out): nothing may cue them again.
  for (TurntableDeck& d : s.decks) {
    if (deck_has_song(&d)) music_stop_stems(&d.stems);
    d.stems.chart = nullptr;
  }
}

// True as soon as leave has run, while the model may still be sliding out, and also before the
// first enter.
bool turntable_finished() { return S().state != 1; }

void turntable_open_list(u32 deck) {
  // The panel takes a cursor: the list opens at its top, as at enter.
  hud_tracks_open(S().entries, 0, kTurntableTracks, deck == 1);
  S().panel = 1;
}

void turntable_deck_button(u32 deck) {
  TurntableDeck* d = &S().decks[deck & 1];
  // One button, three meanings: a deck with a song plays or pauses, a deck that merely remembers
  // its track loads it again, and a deck without either opens the list.
  if (deck_has_song(d)) {
    deck_play_pause(d);
  } else if (d->track < kTurntableTracks) {
    deck_load(d, &S().tracks[d->track].song);
  } else {
    turntable_open_list(deck & 1);
  }
}

void turntable_beat_match(u32 deck) {
  TurntableScreen& s = S();
  TurntableDeck* d = &s.decks[deck & 1];
  const u32 o = (deck & 1) ^ 1;
  const TurntableDeck* other = &s.decks[o];
  // Matching needs a partner that is running; a paused or empty other deck, or a tempo product of
  // 0 below, leaves this deck unchanged.
  if (!deck_has_song(other) || other->paused != 0) return;
  const f32 tempo = other->tempo * other->target;
  if (tempo == 0.0f) return;
  // How far the other deck is ahead, in beats within a group of four. With the other at beat 6.5
  // and this one at 9 the remainder is -2.5, which the next line turns into 1.5.
  f32 phase = std::fmod(beat_position(o, deck_song_time(other)) - beat_position(deck & 1, deck_song_time(d)), 4.0f);
  if (phase < 0.0f) phase += 4.0f;
  deck_beat_match(d, tempo, phase);
}

// ---- Input ----------------------------------------------------------------------------------------

bool turntable_input() {
  TurntableScreen& s = S();
  TurntableDeck* sel = &s.decks[s.selected & 1];
  // An open list takes the whole input step, so back, the pointer and deck controls wait until it
  // has answered. Result 2 loads the track under the cursor; 1 and 2 both close the panel and
  // consume the answer.
  if (s.panel != 0) {
    const u8 result = g_tracks_list.result;
    if (result == 2) {
      const u32 track = g_tracks_list.list.cursor;
      if (track < kTurntableTracks) {
        deck_load(sel, &s.tracks[track].song);
        // A track chosen from the list gets new wobble values; loading again through the deck
        // button keeps the old ones.
        deck_new_look(sel);
        sel->track = static_cast<u8>(track);
      }
    }
    if (result == 1 || result == 2) {
      s.panel = 0;
      g_hud_panels.tracks.header.wanted = 0;
      g_tracks_list.result = 0;
    }
    return false;
  }
  if (input_back_pressed()) return true;
  // Comes before the pad test, so the pointer goes on working when the owner's pad is lost.
  turntable_pointer();
  if (!menu_pad_connected()) return false;
  const bool controller = pad_class2();
  const PadState* pad = menu_pad();
  const bool guitar = input_menu_pad_is_guitar();
  // Pitch.
  if (controller && pad != nullptr) {
    const f32 r = pad->analog[kAnalogFader];
    const f32 d = turntable_fader_change(r, s.last_fader);
    // The last reading moves on only when a step is taken, so slow movement adds up instead of
    // vanishing. At 0.01 per frame two frames do nothing, and the third, with 0.03, makes a step
    // of 0.003.
    if (std::fabs(d) > kFaderStep) {
      deck_pitch_step(sel, d * 0.1f);
      s.last_fader = r;
    }
  } else {
    f32 pitch = 0.0f;
    if (guitar) {
      // With both held, up wins. The stick call below also runs with 0, so the deck learns that
      // the pitch input is at rest.
      pitch = action_held(kActionPitchUp) ? 1.0f : (action_held(kActionPitchDown) ? -1.0f : 0.0f);
    } else {
      pitch = action_axis(kActionPitchAxis);
    }
    deck_pitch_stick(sel, pitch);
  }
  // Bend.
  bool released = false;
  if (controller && pad != nullptr) {
    const f32 a = pad->analog[kAnalogPlatterA] - 0.5f;
    const f32 b = pad->analog[kAnalogPlatterB] - 0.5f;
    // The platter side with the larger deflection decides. The dead zone is subtracted, so
    // movement begins at 0 without a jump: a reading of 0.56 gives 0.06, then 0.05, and a nudge of
    // 0.5.
    f32 v = std::fabs(a) >= std::fabs(b) ? a : b;
    v = std::fabs(v) <= kPlatterDead ? 0.0f : v - tt_sign(v) * kPlatterDead;
    released = deck_nudge(sel, tt_clamp(v * 10.0f, -1.0f, 1.0f));
  } else {
    f32 bend = 0.0f;
    if (guitar) {
      const f32 v = input_action_axis_sum(&g_input_menu_reader, g_input_menu_claim, kActionBendAnalog, g_input_menu.owner);
      // Maps the raw sum -1, 0, 1 to a bend of 0, -0.5, -1, so a guitar bends in one direction.
      // Sums below -1 count as no bend and sums above 1 as full bend, which is why the clamped
      // axis helper cannot be used here.
      bend = v < -1.0f ? 0.0f : (v > 1.0f ? -1.0f : -0.5f - 0.5f * v);
    } else {
      bend = action_axis(kActionBendAxis);
    }
    released = deck_bend(sel, bend);
  }
  // Once the deck reports that the bend or nudge ended, it is lined up again with the other deck's
  // beat.
  if (released) turntable_beat_match(s.selected);
  // Actions.
  if (action_value(kActionButton) != 0) turntable_deck_button(s.selected);
  if (action_value(kActionList) != 0) turntable_open_list(s.selected);
  if (action_value(kActionSwitch) != 0) s.selected ^= 1u;
  // Crossfader.
  if (controller && pad != nullptr) {
    const f32 goal = pad->analog[kAnalogCrossfader] * 2.0f - 1.0f;
    // Large moves follow the hand quickly, while the last 0.05 uses a softer spring that smooths
    // small changes of the reading.
    const f32 omega = std::fabs(goal - s.crossfader) >= 0.05f ? 100.0f : 10.0f;
    f32 x = 0.0f, v = 0.0f;
    math_spring_step(&x, &v, s.crossfader, s.crossfader_velocity, goal, omega, tt_dt());
    // A step that would pass the target lands on it.
    if ((x - goal) * (s.crossfader - goal) <= 0.0f) {
      x = goal;
      v = 0.0f;
    }
    s.crossfader = x;
    s.crossfader_velocity = v;
  } else {
    f32 axis = 0.0f;
    if (guitar) {
      if (action_held(kActionCrossLeft)) axis = -1.0f;
      if (action_held(kActionCrossRight)) axis = 1.0f;
    } else {
      axis = action_axis(kActionCrossAxis);
    }
    // Five units per second: a fully held input crosses from -1 to 1 in 0.4 s.
    s.crossfader = tt_clamp(s.crossfader + axis * tt_dt() * 5.0f, -1.0f, 1.0f);
  }
  return false;
}

// ---- Pointer and picks ------------------------------------------------------------------------------

Mat34 turntable_pose() {
  const Mat34 cam = g_turntable_host != nullptr && g_turntable_host->camera_world != nullptr
                        ? g_turntable_host->camera_world()
                        : math_mat34_identity();
  // Rows (-1, 0, 0), (0, 0, -1), (0, -1, 0): the model faces the camera.
  const Mat34 turn{{{-1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f, 0.4f + S().slide}, {0.0f, -1.0f, 0.0f, 10.5f}}};
  // The turn is given in the camera's frame and therefore goes on the right. Its y offset is 0.4
  // plus the slide, so the model starts 29.6 below the camera's axis and rises to 0.4 above it.
  return math_mat34_mul(cam, turn);
}

namespace {

// The pointer in the model's frame at the grab height: the scene ray meets
// the horizontal plane y = grab height.
bool pointer_local(f32 height, Vec4* out) {
  const UiRay& ray = g_ui_pointer_state.scene_ray;
  const Mat34 pose = turntable_pose();
  const Vec4 o = math_mat34_inverse_transform_point(pose, ray.origin);
  // Carrying a second point of the ray into the model's frame and subtracting gives the direction
  // there, without the translation a point transform adds.
  const Vec4 e = math_mat34_inverse_transform_point(
      pose, Vec4{ray.origin.x + ray.direction.x, ray.origin.y + ray.direction.y, ray.origin.z + ray.direction.z, 1.0f});
  const Vec4 d{e.x - o.x, e.y - o.y, e.z - o.z, 0.0f};
  // A ray almost parallel to the plane has no usable meeting point; the drag then keeps its last
  // value for the frame.
  if (std::fabs(d.y) < 1e-6f) return false;
  const f32 k = (height - o.y) / d.y;
  *out = Vec4{o.x + k * d.x, height, o.z + k * d.z, 1.0f};
  return true;
}

f32 platter_angle(u32 deck, Vec4 p) {
  Mat34 nodes[kMaxNodes];
  const u32 count = node_matrices(nodes, kMaxNodes);
  const Mat34 f = node_frame(nodes, count, deck, 0);
  // The angle about the platter's centre seen along y, between -pi and pi; the drag code has to
  // handle the jump where those ends meet.
  return std::atan2(p.z - f.r[2].w, p.x - f.r[0].w);
}

f32 fader_rest(u32 deck) {
  Mat34 nodes[kMaxNodes];
  const u32 count = node_matrices(nodes, kMaxNodes);
  // The knob's resting z from the model's own node. Drawing shifts the knob on its own copy, so
  // that shift is not counted twice here.
  return node_frame(nodes, count, deck, 2).r[2].w;
}

void start_drag(i32 control, f32 height) {
  // The control numbers are shared with the pointer step and with the last value given to the pick
  // boxes: 0 nothing, 1 crossfader, 2 and 3 pitch faders, 4 and 5 platters, the deck being the
  // offset within a pair.
  S().drag.control = control;
  S().drag.grab_height = height;
  ++g_turntable_counts.picks;
}

void pick_box(const UiPickBoxCallbacks& c, const Mat34& pose, const Mat34& node, Vec4 offset, Vec4 size) {
  // Axes normalised, the size scaled by the axis lengths.
  Mat34 m = node;
  const f32 lengths[3] = {std::sqrt(m.r[0].x * m.r[0].x + m.r[1].x * m.r[1].x + m.r[2].x * m.r[2].x),
                          std::sqrt(m.r[0].y * m.r[0].y + m.r[1].y * m.r[1].y + m.r[2].y * m.r[2].y),
                          std::sqrt(m.r[0].z * m.r[0].z + m.r[1].z * m.r[1].z + m.r[2].z * m.r[2].z)};
  f32 scale[3];
  for (u32 a = 0; a < 3; ++a) scale[a] = lengths[a] > 0.0f ? lengths[a] : 1.0f;
  for (u32 r = 0; r < 3; ++r) {
    m.r[r].x /= scale[0];
    m.r[r].y /= scale[1];
    m.r[r].z /= scale[2];
  }
  m.r[0].w += offset.x;
  m.r[1].w += offset.y;
  m.r[2].w += offset.z;
  const Vec4 half{0.5f * size.x * scale[0], 0.5f * size.y * scale[1], 0.5f * size.z * scale[2], 0.0f};
  ui_pick_add(c, &g_ui_pick_scene, half, math_mat34_mul(pose, m));
}

}  // namespace

void turntable_pick_build() {
  TurntableScreen& s = S();
  Mat34 nodes[kMaxNodes];
  const u32 count = node_matrices(nodes, kMaxNodes);
  const Mat34 pose = turntable_pose();
  const Vec4 knob{0.15f, 0.1f, 0.1f, 0.0f};
  // The boxes follow the knobs' present offsets, so these must agree with the ones drawing applies
  // to the nodes.
  pick_box(UiPickBoxCallbacks{turntable_pick_crossfader, nullptr, nullptr, 0, 1}, pose, crossfader_frame(nodes, count),
           Vec4{s.crossfader * kTravel, 0, 0, 0}, knob);
  for (u32 d = 0; d < 2; ++d) {
    const Vec4 button{0.5f, 0.5f, 0.5f, 0.0f};
    pick_box(UiPickBoxCallbacks{turntable_pick_play, nullptr, nullptr, d, d}, pose, node_frame(nodes, count, d, 3), Vec4{},
             button);
    pick_box(UiPickBoxCallbacks{turntable_pick_list, nullptr, nullptr, d, d}, pose, node_frame(nodes, count, d, 4), Vec4{},
             button);
    // A higher pitch moves the knob towards negative z: a target of 1.02 gives -(0.02) * 2.5 *
    // 0.36 = -0.018.
    const f32 knob_z = -(s.decks[d].target - 1.0f) * kPitchKnobScale * kTravel;
    pick_box(UiPickBoxCallbacks{turntable_pick_fader, nullptr, nullptr, d, 2 + d}, pose, node_frame(nodes, count, d, 2),
             Vec4{0, 0, knob_z, 0}, knob);
    // A deck without a song has nothing to scratch, so its platter gets no box.
    if (deck_has_song(&s.decks[d])) {
      pick_box(UiPickBoxCallbacks{turntable_pick_platter, nullptr, nullptr, d, 4 + d}, pose,
               node_frame(nodes, count, d, 0), Vec4{}, Vec4{1.2f, 0.1f, 1.2f, 0.0f});
    }
  }
}

namespace {
Vec4 hit_local(const UiPickHit& hit) { return math_mat34_inverse_transform_point(turntable_pose(), hit.world); }
}  // namespace

void turntable_pick_crossfader(u64, u32, const UiPickHit& hit) {
  const Vec4 p = hit_local(hit);
  start_drag(1, p.y);
  // Keeps the distance between hit and knob offset, so that the first move does not make the knob
  // jump. With the fader at 0.5 and a hit at x 0.2 the offset is 0.02; the same x then gives 0.18
  // / 0.36 = 0.5 again.
  S().drag.grab_offset = p.x - S().crossfader * kTravel;
}

void turntable_pick_fader(u64 user, u32, const UiPickHit& hit) {
  const u32 deck = static_cast<u32>(user & 1);
  const Vec4 p = hit_local(hit);
  start_drag(static_cast<i32>(2 + deck), p.y);
  // The same knob position as in the pick box, taken from the resting node. The grab offset is the
  // hit's z relative to it.
  const f32 knob = fader_rest(deck) - (S().decks[deck].target - 1.0f) * kPitchKnobScale * kTravel;
  S().drag.grab_offset = p.z - knob;
}

void turntable_pick_platter(u64 user, u32, const UiPickHit& hit) {
  const u32 deck = static_cast<u32>(user & 1);
  if (!deck_has_song(&S().decks[deck])) return;
  const Vec4 p = hit_local(hit);
  start_drag(static_cast<i32>(4 + deck), p.y);
  // For a platter the grab offset holds an angle instead of a distance, and the pointer step
  // replaces it on each frame of the drag.
  S().drag.grab_offset = platter_angle(deck, p);
  S().drag.scratch_position = deck_song_time(&S().decks[deck]);
}

void turntable_pick_play(u64 user, u32, const UiPickHit&) {
  // A click also selects the deck, so that later pad input goes to the deck just touched.
  S().selected = static_cast<u8>(user & 1);
  turntable_deck_button(S().selected);
}

void turntable_pick_list(u64 user, u32, const UiPickHit&) {
  S().selected = static_cast<u8>(user & 1);
  turntable_open_list(S().selected);
}

void turntable_pointer() {
  TurntableScreen& s = S();
  TurntableDrag& g = s.drag;
  // Letting go ends the drag; a platter is released first and then beat-matched, while faders
  // simply stay where they are.
  if (g.control != 0 && (g_ui_pointer.buttons & 1u) == 0) {
    if (g.control >= 4) {
      const u32 deck = static_cast<u32>(g.control - 4);
      deck_release(&s.decks[deck]);
      turntable_beat_match(deck);
    }
    g.control = 0;
    return;
  }
  if (g.control == 0) {
    // Boxes are built just while nothing is held, so a drag cannot be interrupted by a pick on
    // another control.
    turntable_pick_build();
    return;
  }
  Vec4 p{};
  if (!pointer_local(g.grab_height, &p)) return;
  if (g.control == 1) {
    s.crossfader = tt_clamp((p.x - g.grab_offset) / kTravel, -1.0f, 1.0f);
  } else if (g.control <= 3) {
    const u32 deck = static_cast<u32>(g.control - 2);
    // Undoes the knob formula: without movement, a target of 1.1 has its knob at -0.09 from rest,
    // and 0.09 / 0.36 gives 0.25, which is 0.1 * 2.5.
    deck_pitch_fader(&s.decks[deck], tt_clamp(-(p.z - (g.grab_offset + fader_rest(deck))) / kTravel, -1.0f, 1.0f));
  } else {
    const u32 deck = static_cast<u32>(g.control - 4);
    TurntableDeck* d = &s.decks[deck];
    const f32 angle = platter_angle(deck, p);
    // The turn since the last frame, wrapped by the loops below to the short way round. From 3.1
    // to -3.1 the raw difference is -6.2, which becomes about +0.083.
    f32 turn = angle - g.grab_offset;
    while (turn > kPi) turn -= 2.0f * kPi;
    while (turn <= -kPi) turn += 2.0f * kPi;
    g.grab_offset = angle;
    const f32 change = turntable_platter_seconds(turn);
    // Movement is added to a position of the drag's own, which began at the song time when the
    // platter was grabbed; it cannot pass the end of the song.
    g.scratch_position += change;
    if (g.scratch_position > d->stems.song_length) g.scratch_position = d->stems.song_length;
    // The last argument is the direction, 0 for a platter held still, so that a trembling hand
    // does not count as scratching.
    deck_scratch(d, g.scratch_position, std::fabs(change) <= kStill ? 0 : (change < 0.0f ? -1 : 1));
  }
}

// ---- Update -----------------------------------------------------------------------------------------

void turntable_update() {
  plat::calllog_record("turntable_update");
  TurntableScreen& s = S();
  if (s.state == 0) return;
  ++g_turntable_counts.frames;
  const f32 h = tt_dt();
  math_spring_step(&s.slide, &s.slide_velocity, s.slide, s.slide_velocity, s.state == 1 ? 0.0f : kSlideOut,
                   kSlideSpring, h);
  // The model is out of sight here, and state 0 stops further updates and drawing until the next
  // enter.
  if (s.state == 2 && s.slide < kSlideStart) {
    s.state = 0;
    return;
  }
  for (u32 i = 0; i < 2; ++i) {
    TurntableDeck* d = &s.decks[i];
    if (deck_has_song(d)) music_stems_set_volume(&d->stems, 0xF, turntable_deck_volume(i, s.crossfader));
    deck_update(d);
    // Without a song the arm's goal is 0 and the needles' goals are 0; the springs below still
    // run, so both glide back to rest.
    f32 arm = 0.0f;
    f32 needles[3] = {0.0f, 0.0f, 0.0f};
    d->wobble = 0.0f;
    if (deck_has_song(d)) {
      const f32 t = deck_song_time(d);
      arm = turntable_arm_target(t, d->stems.song_length);
      for (u32 k = 0; k < 3; ++k) {
        // The phase comes from song time, not from a clock, so a paused deck holds its wobble and
        // scratching runs it back and forth.
        d->wobble += d->look.amount[k] * (std::sin(d->look.rate[k] * t + d->look.phase[k]) +
                                          std::cos(d->look.rate[k] * t + d->look.phase[k]));
      }
      f32 bands[11];
      spectrum_at(d, visual_time(d), bands);
      // Needle one follows band 0, needle two the loudest of bands 1 to 5 and needle three the
      // loudest of bands 6 to 10.
      needles[0] = bands[0];
      for (u32 b = 1; b <= 5; ++b) needles[1] = bands[b] > needles[1] ? bands[b] : needles[1];
      for (u32 b = 6; b <= 10; ++b) needles[2] = bands[b] > needles[2] ? bands[b] : needles[2];
    }
    math_spring_step(&d->arm_angle, &d->arm_velocity, d->arm_angle, d->arm_velocity, arm, kArmSpring, h);
    for (u32 k = 0; k < 3; ++k) {
      TurntableNeedle& n = s.needles[3 * i + k];
      n.target = needles[k];
      math_spring_step(&n.value, &n.velocity, n.value, n.velocity, n.target, kNeedleSpring, h);
    }
  }
  const Mat34 identity = math_mat34_identity();
  const Vec4 one{1.0f, 1.0f, 1.0f, 1.0f};
  for (u32 k = 0; k < 3; ++k) batch_light_set_source(10 + k, identity, kTurntableLights[k], 1.0f, one);
}

// ---- Display ---------------------------------------------------------------------------------------

namespace {

// The display font: 5 x 7 dots in 6-column cells, printable ASCII from
// 32; each row's bits from bit 4 (left) to bit 0 (right), the spans of a
// row being its runs of set bits.
constexpr u8 kFont[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};
// Five dots of glyph and one empty column between characters.
constexpr i32 kCell = 6;
constexpr i32 kBarRow = 46;
constexpr i32 kBaseRow = 47;
// Cut to whole dots, a full band gives 17 of them, rows 46 up to 30, which stays below the text
// line at rows 20 to 26.
constexpr f32 kBarScale = 17.9f;

// Minutes are whole and seconds have one decimal padded to four characters: 125 of 185 seconds
// reads "2:05.0 / 3:05.0". Negative times count as 0.
void time_text(char* out, u32 size, const char* word, f32 t, f32 length) {
  const auto mins = [](f32 x) { return static_cast<i32>(std::floor((x > 0.0f ? x : 0.0f) / 60.0f)); };
  const auto secs = [&](f32 x) { return tt_clamp((x > 0.0f ? x : 0.0f) - 60.0f * static_cast<f32>(mins(x)), 0.0f, 60.0f); };
  std::snprintf(out, size, "%s: %i:%04.1f / %i:%04.1f", word, mins(t), static_cast<double>(secs(t)), mins(length),
                static_cast<double>(secs(length)));
}

const char* row_text(u32 row) {
  const char* t = text_string_get(row);
  // A missing row becomes an empty text, because the result goes straight into the formatter and
  // the glyph loop.
  return t != nullptr ? t : "";
}

}  // namespace

void display_set(u32* bitmap, i32 column, i32 row) {
  // Dots beyond the display are cut.
  if (column < 0 || row < 0 || column >= static_cast<i32>(kDisplayColumns) || row >= static_cast<i32>(kDisplayRows)) {
    return;
  }
  // Dots are numbered row by row and stored from the highest bit down: dot 0 is bit 31 of word 0,
  // dot 33 is bit 30 of word 1. The vertex builder reads them in the same order.
  const u32 n = static_cast<u32>(row) * kDisplayColumns + static_cast<u32>(column);
  bitmap[n / 32] |= 1u << (31 - n % 32);
}

void turntable_display_text(u32* bitmap, const char* text, i32 row) {
  i32 column = 0;
  for (const char* c = text; *c != 0 && column < static_cast<i32>(kDisplayColumns); ++c, column += kCell) {
    const u32 code = static_cast<u8>(*c);
    // A byte outside the font still takes its cell, since the loop header moves the column on; the
    // result is a gap.
    if (code < 32 || code > 126) continue;
    const u8* glyph = kFont[code - 32];
    for (i32 y = 0; y < 7; ++y) {
      for (i32 x = 0; x < 5; ++x) {
        if ((glyph[y] >> (4 - x) & 1u) != 0) display_set(bitmap, column + x, row + y);
      }
    }
  }
}

void turntable_display_fill(u32* bitmap, const TurntableDeck* deck, const f32 bands[10]) {
  std::memset(bitmap, 0, kDisplayWords * sizeof(u32));
  const u8 track = deck->track;
  // Both are needed: the track gives the title and the song the times. With either one missing
  // just the no-track text is written, though bars and base line follow in both cases.
  if (track >= kTurntableTracks || deck->song == nullptr) {
    turntable_display_text(bitmap, row_text(kRowNoTrack), 0);
  } else {
    turntable_display_text(bitmap, row_text(S().tracks[track].entry.title_row), 0);
    char line[64];
    // An unknown length would print as a huge number of minutes, so it is shown as 0.
    const f32 length = deck->stems.song_length < kMusicNever ? deck->stems.song_length : 0.0f;
    time_text(line, sizeof(line), row_text(kRowTime), deck_song_time(deck), length);
    turntable_display_text(bitmap, line, 10);
    // The space flag keeps a column for the sign, so the digits stay in place when the speed turns
    // negative. The tempo shown is the deck's tempo times its present speed.
    std::snprintf(line, sizeof(line), "%s: % 0.2f %s: % 6.1f", row_text(kRowSpeed), static_cast<double>(deck->speed),
                  row_text(kRowTempo), static_cast<double>(deck->speed * deck->tempo));
    turntable_display_text(bitmap, line, 20);
  }
  for (i32 k = 0; k < 10; ++k) {
    const f32 v = bands != nullptr ? tt_clamp(bands[k], 0.0f, 1.0f) : 0.0f;
    // Truncated: 0.5 * 17.9 = 8.95 gives 8 dots, rows 46 to 39.
    const i32 height = static_cast<i32>(v * kBarScale);
    for (i32 r = 0; r < height; ++r) {
      for (i32 x = 0; x < 11; ++x) display_set(bitmap, 2 + 13 * k + x, kBarRow - r);
    }
  }
  // Spans exactly the ten bars: the first begins at column 2, and the last, 11 wide at 2 + 13 * 9
  // = 119, ends at 129.
  for (i32 c = 2; c <= 129; ++c) display_set(bitmap, c, kBaseRow);
}

u32 turntable_display_dots(const u32* bitmap, DisplayVertex* out, u32 capacity) {
  const f32 w = kDisplayColumns * kDisplayPitch;
  const f32 h = kDisplayRows * kDisplayPitch;
  u32 n = 0;
  for (u32 word = 0; word < kDisplayWords; ++word) {
    u32 bits = bitmap[word];
    while (bits != 0) {
      // The loop condition guarantees a set bit, which the count of leading zeros needs, as its
      // result for 0 is undefined. Bits are taken from the highest down, thus from left to right.
      const u32 b = 31u - static_cast<u32>(__builtin_clz(bits));
      bits &= ~(1u << b);
      const u32 index = word * 32 + (31 - b);
      // Skips padding bits behind the last dot and stops output at whole quads; the bit is already
      // cleared, so the loop still ends.
      if (index >= kDisplayColumns * kDisplayRows || n + 6 > capacity) continue;
      // The grid is centred on the node's origin, x growing with the column and y falling with the
      // row.
      const f32 x = -w / 2.0f + kDisplayPitch * static_cast<f32>(index % kDisplayColumns);
      const f32 y = h / 2.0f - kDisplayPitch * static_cast<f32>(index / kDisplayColumns);
      const DisplayVertex tl{x, y, 0.0f, 0x00000000u, kDisplayColour};
      const DisplayVertex bl{x, y - kDisplayPitch, 0.0f, 0x7fff0000u, kDisplayColour};
      const DisplayVertex br{x + kDisplayPitch, y - kDisplayPitch, 0.0f, 0x7fff7fffu, kDisplayColour};
      const DisplayVertex tr{x + kDisplayPitch, y, 0.0f, 0x00007fffu, kDisplayColour};
      // Two triangles that share the corner pair bottom right and top left.
      out[n++] = tl;
      out[n++] = bl;
      out[n++] = br;
      out[n++] = br;
      out[n++] = tr;
      out[n++] = tl;
    }
  }
  return n;
}

namespace {

void display_item_draw(const ShaderPermutation*, const Mat34* transform, u32, u32, void*) {
  IDirect3DDevice9* d = g_gfx.device;
  if (d == nullptr) return;
  const Mat34 item = transform != nullptr ? *transform : math_mat34_identity();
  const Mat44 m = math_mat44_mul_mat34(g_view_camera.camera.view_projection, item);
  // Four vectors from register 0 hold the view projection times the item's matrix.
  d->SetVertexShaderConstantF(0, &m.r[0].x, 4);
}

}  // namespace

bool turntable_display_draw(const u32* bitmap, const Mat34& node) {
  u32 lit = 0;
  for (u32 i = 0; i < kDisplayWords; ++i) lit += static_cast<u32>(__builtin_popcount(bitmap[i]));
  // An empty bitmap counts as drawn: there is nothing to reserve and no item to push.
  if (lit == 0) return true;
  const u32 count = lit * 6;
  const u32 bytes = count * static_cast<u32>(sizeof(DisplayVertex));
  // The item stores its vertex count in 16 bits, so more than 65535 vertices, or 10922 dots, are
  // refused before the ring is touched.
  const RingRange range = count <= 0xFFFFu ? gfx_dynvb_reserve(bytes) : RingRange{kRingRefused, 0};
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (range.offset == kRingRefused || vb == nullptr) {
    ++g_turntable_counts.refused;
    return false;
  }
  void* out = nullptr;
  // This lock flag promises Direct3D that no vertex still in use is overwritten; the range just
  // reserved from the ring is what is written.
  if (!d3d_succeeded(vb->Lock(range.offset, range.bytes, &out, D3DLOCK_NOOVERWRITE)) || out == nullptr) {
    ++g_turntable_counts.refused;
    return false;
  }
  const u32 written = turntable_display_dots(bitmap, static_cast<DisplayVertex*>(out), count);
  vb->Unlock();
  const f32 w = kDisplayColumns * kDisplayPitch / 2.0f, h = kDisplayRows * kDisplayPitch / 2.0f;
  // The bounding sphere sits on the display's centre with half the diagonal as radius, so it
  // encloses the corners.
  const Vec4 sphere{node.r[0].w, node.r[1].w, node.r[2].w, std::sqrt(w * w + h * h)};
  const Mat34 box{{{w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, 0.001f, 0}}};
  RenderItem* r = rend_push_item_record(ItemCallbacks{nullptr, display_item_draw, nullptr}, sphere, rend_layer(kDisplayLayer),
                                        kDisplayPriority, node, box, kDisplayStateA, kDisplayStateB,
                                        static_cast<u16>(written), GroupCallbacks{}, range.offset, bytes);
  if (r == nullptr) {
    ++g_turntable_counts.refused;
    return false;
  }
  ++g_turntable_counts.displays;
  g_turntable_counts.dots += written / 6;
  return true;
}

// ---- Draw -------------------------------------------------------------------------------------------

bool turntable_beat_light(u32 deck, f32 t, u32* part, u32* style) {
  const TurntableDeck* d = &S().decks[deck & 1];
  // The lit test below compares a fraction of a beat, so 0.1 s is turned into beats: at 2 beats
  // per second the light is on for the first 0.2 of each beat.
  const f32 bps = deck_beats_per_second(d);
  const f32 k = beat_position(deck & 1, t);
  // Lit for the first 0.1 s of each beat.
  if (!deck_has_song(d) || !(bps > 0.0f) || k < 0.0f || k - std::floor(k) > kBeatLit * bps) return false;
  // At position 5.1 the beat is 5 % 4 = 1, which lights part 3 on deck 0 and part 8 on deck 1.
  // Beat 0 of the four has a style of its own.
  const u32 beat = static_cast<u32>(std::floor(k)) % 4;
  *part = 2 + 5 * (deck & 1) + beat;
  *style = beat == 0 ? kStyleFirstBeat : kStyleBeat;
  return true;
}

void turntable_draw() {
  plat::calllog_record("turntable_draw");
  TurntableScreen& s = S();
  if (s.state == 0) return;
  ++g_turntable_counts.draws;
  Mat34 nodes[kMaxNodes];
  const u32 count = node_matrices(nodes, kMaxNodes);
  // Knobs and needles move on the copy.
  if (s.crossfader_node >= 0 && static_cast<u32>(s.crossfader_node) < count) {
    // Knob shifts go on the copied nodes, with the same formulas as the pick boxes, so that what
    // is seen and what can be grabbed coincide.
    nodes[s.crossfader_node].r[0].w += s.crossfader * kTravel;
  }
  for (u32 d = 0; d < 2; ++d) {
    const i16 f = s.nodes[d][2];
    if (f >= 0 && static_cast<u32>(f) < count) nodes[f].r[2].w += -(s.decks[d].target - 1.0f) * kPitchKnobScale * kTravel;
  }
  for (u32 n = 0; n < kTurntableNeedles; ++n) {
    const i16 k = s.needle_nodes[n];
    if (k < 0 || static_cast<u32>(k) >= count) continue;
    // A value of 0 points to +100 degrees, 0.5 to 0 and 1 to -100. Multiplying on the right turns
    // the needle about its own z axis.
    const f32 a = kNeedleRest - kNeedleSweep * s.needles[n].value;
    nodes[k] = math_mat34_mul(nodes[k], Mat34{{{std::cos(a), -std::sin(a), 0, 0}, {std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}}});
  }
  // Room for two entries per deck, the selection light and one beat light.
  u32 lit_parts[2 * 2];
  u32 lit_styles[2 * 2];
  u32 lit = 0;
  for (u32 d = 0; d < 2; ++d) {
    const TurntableDeck* deck = &s.decks[d];
    if (d == s.selected) {
      // Each deck has five light parts in a row: the selection light at 1 + 5 * deck and its four
      // beat lights behind it.
      lit_parts[lit] = 1 + 5 * d;
      lit_styles[lit++] = kStyleBeat;
    }
    f32 t = 0.0f;
    if (deck_has_song(deck)) {
      t = visual_time(deck);
      if (turntable_beat_light(d, t, &lit_parts[lit], &lit_styles[lit])) {
        ++lit;
        ++g_turntable_counts.beat_lights;
      }
      const i16 p = s.nodes[d][0];
      if (p >= 0 && static_cast<u32>(p) < count) {
        // The platter's angle follows song time, so it stops with a pause and runs back with a
        // scratch: 0.9 s is half a turn. The remainder keeps the angle small for sine and cosine.
        const f32 turn = std::fmod(t * kPlatterRate, 2.0f * kPi);
        nodes[p] = math_mat34_mul(nodes[p], Mat34{{{std::cos(turn), 0, std::sin(turn), 0}, {0, 1, 0, 0}, {-std::sin(turn), 0, std::cos(turn), 0}}});
      }
    }
    const i16 a = s.nodes[d][1];
    if (a >= 0 && static_cast<u32>(a) < count) {
      const f32 c = std::cos(deck->arm_angle), sn = std::sin(deck->arm_angle);
      nodes[a] = math_mat34_mul(nodes[a], Mat34{{{c, 0, sn, 0}, {0, 1, 0, 0}, {-sn, 0, c, 0}}});
    }
  }
  const Mat34 pose = turntable_pose();
  const ModelAsset* m = model();
  if (m != nullptr) {
    ModelRecordInstance instance{};
    instance.pass_mask = 0xFF;
    instance.current = pose;
    // Current and previous pose are the same, so the instance reports no movement even while it
    // slides.
    instance.previous = pose;
    ModelDrawContext context{nullptr, &instance, 1};
    for (u32 part = kPartBody; part < m->part_count; ++part) {
      // This part is left out of the plain pass because it is emitted after the loop in the lit
      // style.
      if (part == kTurntableLightPart) continue;
      batch_emit_mesh_parts(m, part, &context, 0xFF, nodes, 0, 0);
    }
    // Lit parts were already emitted with style 0 in the loop above; here they go out once more
    // with their light style.
    for (u32 i = 0; i < lit; ++i) batch_emit_mesh_parts(m, lit_parts[i], &context, 0xFF, nodes, lit_styles[i], 0);
    batch_emit_mesh_parts(m, kTurntableLightPart, &context, 0xFF, nodes, kStyleBeat, 0);
  }
  g_turntable_counts.lit_parts += lit;
  // The displays.
  for (u32 d = 0; d < 2; ++d) {
    const TurntableDeck* deck = &s.decks[d];
    f32 bands[11] = {};
    if (deck_has_song(deck)) spectrum_at(deck, visual_time(deck), bands);
    u32 bitmap[kDisplayWords];
    // Skips band 0, so the bars show bands 1 to 10. Without a song the bands are zero and only the
    // text and base line appear.
    turntable_display_fill(bitmap, deck, bands + 1);
    // Runs without the model too, as the frame helper then places the display by the fallback
    // layout.
    turntable_display_draw(bitmap, math_mat34_mul(pose, node_frame(nodes, count, d, 5)));
  }
}

int turntable_counts_format(char* out, u32 size) {
  const TurntableCounts& c = g_turntable_counts;
  const DeckCounts& d = g_deck_counts;
  const TurntableScreen& s = g_turntable_screen;
  // Counts the nodes found by name, so a total short of the full set points to names the model
  // lacks.
  u32 nodes = s.crossfader_node >= 0 ? 1u : 0u;
  for (const i16 n : s.needle_nodes) nodes += n >= 0 ? 1u : 0u;
  for (const auto& deck : s.nodes) {
    for (const i16 n : deck) nodes += n >= 0 ? 1u : 0u;
  }
  // Returns what the formatter returns: the full length of the line, which can exceed the buffer
  // when the text was cut.
  return std::snprintf(out, size,
                       "zorvane: turntable: entered %u, frames %u, loads %u, switched %u, resynced %u, parked %u, matches %u, "
                       "displays %u, dots %u, beat lights %u, picks %u, model %s (%u nodes)",
                       c.enters, c.frames, d.loads, d.switches, d.resyncs, d.parks, d.matches, c.displays, c.dots,
                       c.beat_lights, c.picks, s.model != nullptr ? "found" : "missing", nodes);
}
