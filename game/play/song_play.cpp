/*
 * Carries one song run from selection to end, with its state in the global g_play that the
 * functions here share. play_select stores the level, chart and challenge; play_load_song turns
 * them into rules, an installed chart, started music and a player record, then calls
 * play_reset_run. That function puts clock, flags, effects and players back to the start, and
 * serves restarts as well. play_end takes the run down again. The order matters: a load reads what
 * the select stored, and player records exist only once a load has taken them from the arena.
 */
#include "game/play/song_play.h"

#include "game/play/opening_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/analysis.h"
#include "engine/audio/audio.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/refusals.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/anim/camera.h"
#include "engine/render/shadows.h"
#include "game/modes/tutorial.h"
#include "game/play/assist.h"
#include "game/play/autopilot.h"
#include "game/play/colour_sections.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_scene.h"
#include "game/content/chart_queries.h"
#include "game/play/play_ship_host.h"
#include "game/play/arrival_host.h"
#include "game/play/advice_host.h"
#include "game/play/credits_close.h"
#include "game/screens/play_screens.h"
#include "game/screens/hud_panels.h"
#include "platform/common/calllog.h"

// Static initialisation leaves the speed factors at 0 and start_tip at 0. play_globals_clear gives
// them their neutral values of 1 and -1, so it has to run before a song is set up.
SongPlayState g_play = {};
MusicPlayer g_song_music = {};
PlayRenderState g_play_render = {};

const i32 kParScore[kLevels][kDifficulties] = {
    {378175, 711950, 1786700, 5751600, 8009600, 17421200},   {640150, 1386900, 3102100, 6118800, 9854000, 22232400},
    {569725, 1232400, 3114300, 7262700, 10472000, 22888400}, {605095, 1263790, 2821480, 5333370, 7388360, 15558560},
    {710550, 1683200, 4263400, 7327350, 11102000, 22737600}, {699135, 1531280, 3666940, 6764730, 9920600, 22636320},
    {485375, 1299900, 3226700, 5618850, 7599800, 17866400},  {810895, 1734600, 4396560, 9396990, 13981000, 29424960},
    {680440, 1884950, 4548200, 8905500, 13515600, 28184000}, {856125, 1860400, 4149500, 8113350, 11827000, 24073200},
};

namespace {

constexpr f32 kSqrtTwo = 1.41421356f;  // e^0.34657359

// Copying the bytes keeps the exact float pattern without breaking the aliasing rules.
// play_apply_shadow_settings does the reverse copy when it reads the shadow words.
u32 float_bits(f32 f) {
  u32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// How far a volume envelope's span may stray from its song's length, as a
// share of the length (a fiftieth: about a third of a semitone of rate).
constexpr f32 kVolumeSpanSlack = 0.02f;

u8* archive_volume(const char* name, u32* bytes) { return audio_music_resource(name, ".zq_volume", bytes); }

// Resets the bookkeeping but not the entries, which play_load_song zeroes itself. Each call draws
// a new seed from the frame's random state, so a load draws twice: once directly and once through
// play_reset_run.
void clear_special() {
  SpecialEventRecord& s = g_play.special;
  s.remaining_starts = 0;
  s.count = 0;
  s.active_kinds = 0;
  s.running = nullptr;
  s.seed = rand_next_u32(&g_frame.random);
}

// The volume file of the current song, opened (swapped once); null when
// absent or failing its check.
u8* song_volume_file() {
  // Needs g_play.song_length, so a load may call this only after the music player has reported the
  // length. A null result is a normal outcome: the song then plays without an envelope.
  if (g_play.chart_record == nullptr || g_play.chart_record->song == nullptr) return nullptr;
  char name[32];
  play_song_file_name(g_play.chart_record->song, name, sizeof(name));
  u32 bytes = 0;
  // The archive's, unless a caller put another lookup in its place.
  u8* (*lookup)(const char*, u32*) = g_play.volume_lookup != nullptr ? g_play.volume_lookup : archive_volume;
  u8* file = lookup(name, &bytes);
  if (file == nullptr) return nullptr;
  if (const char* fault = audio_volume_fault(file, bytes)) {
    audio_analysis_refuse(name, ".zq_volume", fault);
    return nullptr;
  }
  if (!audio_volume_open(file, bytes)) return nullptr;
  // The envelope's samples span the song: its duration sets the music's
  // rate factor (song length / duration), so a count or step that does not
  // belong to this song's stems would play the song faster or slower.
  const f32 length = g_play.song_length;
  const f32 duration = static_cast<f32>(audio_volume_count(file)) * audio_volume_seconds_per_sample(file);
  // The length test is skipped when the song's length is not a usable number. Otherwise a 200 s
  // song accepts envelopes from 196 to 204 s. The comparison is written as a negated <= so that a
  // NaN duration, for which every comparison is false, is refused too.
  if (std::isfinite(length) && length > 0.0f && length < kMusicNever &&
      !(std::fabs(duration - length) <= kVolumeSpanSlack * length)) {
    char why[120];
    std::snprintf(why, sizeof(why), "its %u samples span %.3f s, the song's stems %.3f s", audio_volume_count(file),
                  static_cast<double>(duration), static_cast<double>(length));
    audio_analysis_refuse(name, ".zq_volume", why);
    return nullptr;
  }
  return file;
}

// Nibble 5 of the high word holds the maximum health, and 0 means it is not set. A high word of
// 0x00300000 gives 3 health, while 0 gives the default 20, which is more than the 15 a nibble can
// express.
u32 modifier_health(const ModifierWord& w) {
  const u32 h = modifier_nibble(w.high, 5);
  return h == 0 ? 20u : h;
}

// The null test sits in the loop condition, so calling this before a load or after a failed one
// does nothing.
void each_player(void (*f)(SongPlay*)) {
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) f(&g_play.song_plays[i]);
}

}  // namespace

void play_state_reset() {
  play_globals_clear();
  result_history_reset(&g_result_history);
}

// Zeroes whole records first and then sets the fields whose neutral value is not zero; the other
// way round, the zeroing would wipe them. It also puts the archive lookup back, so a caller that
// wants another volume_lookup must install it after this call.
void play_globals_clear() {
  g_play = SongPlayState{};
  g_play.play_kind = 0;
  g_play.k = 1.0f;
  g_play.time_scale = 1.0f;
  g_play.music_rate_factor = 1.0f;
  g_play.start_tip = -1;
  g_play.clock.k = 1.0f;
  g_play.clock.rate = 1.0f;
  g_play.clock.ramp_value = 1.0f;
  g_play.volume_lookup = archive_volume;
  g_song_music = MusicPlayer{};
  g_play_render = PlayRenderState{};
  play_view_defaults();
  g_rumble = RumbleState{};
  play_frame_state_reset();
  g_colour_sections = ColourSectionState{};  // its sections lie in the song's arena
  g_autopilot = Autopilot{};                 // so do its plan and lists
}

// The bound on n keeps the shift below 32, beyond which it would be undefined, and the mask on
// value keeps an oversized value out of the neighbouring nibbles. With n = 4 and value 1,
// 0x00020000 becomes 0x00010000.
void game_modifier_set_nibble(u32 n, ModifierWord* words, bool high, u32 value) {
  if (n >= 8) return;
  u32& w = high ? words->high : words->low;
  w = (w & ~(0xFu << (4 * n))) | ((value & 0xFu) << (4 * n));
}

// The mask needs both the credits flag and an installed override; the flag alone, as play_select
// leaves it, changes nothing. Of the options asked for in this file, 1, 7 and 8 all read as off
// while the mask applies.
u32 game_option_word() {
  u32 options = save_settings_word();
  if ((g_play.run_flags & kRunCredits) != 0 && g_play.override_ != nullptr) options &= 0x2Du;  // bits 0, 2, 3, 5
  return options;
}

bool game_option_enabled(u32 bit) { return bit < 32 && (game_option_word() >> bit & 1u) != 0; }

// Reads the current selection from g_play, so the level and difficulty must be set first. The
// level record's own number is preferred over the selected index. Level 0 at difficulty 2 starts
// from 1786700; a level or difficulty outside the table starts from 0.
void play_score_init(ScoreState* state, u8 maximum_health) {
  *state = ScoreState{};
  state->health = maximum_health;
  state->maximum_health = maximum_health;
  state->combo = 0;
  state->multiplier = 1;
  state->multiplier_base = 0;
  const u32 level = g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index;
  state->score = level < kLevels && g_play.difficulty < kDifficulties ? kParScore[level][g_play.difficulty] : 0;
}

f32 play_audio_offset() {
  return g_progress_link.audio_offset != nullptr ? g_progress_link.audio_offset() : kDefaultCalibration;
}

f32 play_visual_offset() {
  return g_progress_link.visual_offset != nullptr ? g_progress_link.visual_offset() : kDefaultCalibration;
}

// ---- Select --------------------------------------------------------------------------------

void play_select(u32 kind, u32 level_index, u32 difficulty, Challenge* challenge) {
  // An index out of range leaves the earlier selection wholly in place, because nothing has been
  // written yet.
  if (level_index >= kLevels || difficulty >= kDifficulties) return;
  const LevelRecord* level = kLevelTable[level_index];
  const ChartRecord* chart = level->charts[difficulty];
  // The rule's 64-bit modifiers are used directly, since g_play.modifiers is filled only by the
  // load. Nibble 3 of the high half is bits 44 to 47; when it is set, the alternate chart is taken
  // if the level has one for this difficulty, else the normal chart stays.
  if (challenge != nullptr && modifier_nibble(static_cast<u32>(challenge->rule->modifiers >> 32), 3) != 0 &&
      level->alternates[difficulty] != nullptr) {
    chart = level->alternates[difficulty];
  }
  // Level modes 1 and 2 differ from the rest only in bit 0 of this word, which lands in the shadow
  // flags.
  const u32 first = chart->level_mode == 1 || chart->level_mode == 2 ? 0x10211u : 0x10210u;
  const u32 words[15] = {first,
                         1024,
                         float_bits(64.0f),
                         float_bits(64.0f),
                         float_bits(0.75f),
                         0,
                         0,
                         0,
                         float_bits(1.0f / 1024.0f),
                         float_bits(2.0f),
                         float_bits(1.0f / 32768.0f),
                         float_bits(0.4f),
                         float_bits(1.0f),
                         float_bits(0.25f),
                         float_bits(1.0f)};
  std::memcpy(g_play_render.shadow_words, words, sizeof(words));
  g_play_render.shadow_changed = 1;
  g_play_render.shadow_value = 0;
  g_play.level_index = level_index;
  g_play.difficulty = difficulty;
  g_play.chart_record = chart;
  g_play.level_root = level;
  g_play.challenge = challenge;
  g_play.steps_per_second = chart->song->steps_per_second;
  g_play.steps_per_beat = chart->song->steps_per_beat;
  g_play.seconds_per_step = 1.0f / g_play.steps_per_second;
  g_play.play_flags = static_cast<u8>((g_play.play_flags & ~kPlayTutorial) | (kind == 1 ? kPlayTutorial : 0));
  // A challenge can turn on the credits flag through its special operation, whatever kind was
  // asked for. The operations table may be null, so it is tested before the call.
  const bool credits =
      kind == 2 || (challenge != nullptr && challenge->ops != nullptr && challenge->ops->special(challenge));
  g_play.run_flags = static_cast<u8>((g_play.run_flags & ~kRunCredits) | (credits ? kRunCredits : 0));
  // Only kind 3 writes play_kind here; the other kinds keep the value already in g_play, so the
  // caller must have set it. The write has to precede the test below, which leaves attract play
  // out of the result history.
  if (kind == 3) g_play.play_kind = kPlayKindNone;
  // Attract play shows no advice and keeps no history.
  if (g_play.play_kind != kPlayKindNone) result_history_select(&g_result_history, level_index, difficulty);
  // The opening credits play before the run that asks for them.
  g_opening_play.wanted = kind == kOpeningRunKind ? 1 : 0;
}

void play_apply_shadow_settings() {
  PlayRenderState& r = g_play_render;
  if (r.shadow_changed == 0) return;
  const u32* w = r.shadow_words;
  const auto f = [w](u32 i) {
    f32 v;
    std::memcpy(&v, &w[i], 4);
    return v;
  };
  ShadowSettings s{};
  // The casts cut one byte each out of word 0: 0x10211 gives flags 0x11, split count 2 and caster
  // mode 1. The float words are read by the same indices play_select wrote them in, so the two
  // lists must change together.
  s.flags = static_cast<u8>(w[0]);
  s.split_count = static_cast<u8>(w[0] >> 8);
  s.caster_mode = static_cast<u8>(w[0] >> 16);
  s.map_size = static_cast<u16>(w[1]);
  s.shadow_distance = f(2);
  s.caster_margin = f(3);
  s.split_blend = f(4);
  for (u32 i = 0; i < 3; ++i) s.override_distances[i] = f(5 + i);
  s.depth_bias = f(8);
  s.slope_bias = f(9);
  for (u32 i = 0; i < 5; ++i) s.further[i] = f(10 + i);
  g_shadow_settings = s;
  r.shadow_changed = 0;
}

// ---- Load ----------------------------------------------------------------------------------

void play_load_song() {
  // The steps build on each other. The rules decide how the chart is installed, the chart gives
  // the lane count, the started music gives the song length, and that length is what the volume
  // file is checked against. The player record comes after these because play_start sizes its
  // lists from the chart.
  SongPlayState& p = g_play;
  const ChartRecord* record = p.chart_record;
  if (record == nullptr) return;
  const bool tutorial = (p.play_flags & kPlayTutorial) != 0;
  // 1.
  p.direction_flags |= kDirLoaded;
  p.music_played = 0;
  p.play_counter = 0;
  p.stems_wait_seconds = 0.0f;
  p.cannot_play = nullptr;
  // The analysis files this load refuses are this song's.
  audio_refusals_reset_kind(AudioRefusalKind::AnalysisFile);
  // 2. The rules, with the two option-driven nibbles outside the tutorial.
  if (p.challenge != nullptr) {
    // The low 32 bits and the high 32 bits become the two words, so nibble 3 of the high word is
    // nibble 11 of the rule's value.
    const u64 m = p.challenge->rule->modifiers;
    p.modifiers = ModifierWord{static_cast<u32>(m), static_cast<u32>(m >> 32)};
  } else if (p.play_kind == 1) {
    // The high word 16 is nibble 1 = 1. Its nibble 5 is 0, so this kind runs with the default
    // health of 20. What the low word switches on is worked out in play_restart.
    p.modifiers = ModifierWord{0x10112u, 16u};
  } else {
    p.modifiers = ModifierWord{0, 0};
  }
  if (!tutorial) {
    // An option fills its nibble only when it is still 0, so a value set by the challenge or play
    // kind wins. Nibble 0 is passed to the chart install, and nibble 4 halves the time scale, so
    // both must be settled before those steps.
    if (modifier_nibble(p.modifiers.high, 0) == 0 && game_option_enabled(1)) {
      game_modifier_set_nibble(0, &p.modifiers, true, 1);
    }
    if (modifier_nibble(p.modifiers.high, 4) == 0 && game_option_enabled(8)) {
      game_modifier_set_nibble(4, &p.modifiers, true, 1);
    }
  }
  // 3.
  plat::calllog_record("play_frame_stats_reset");
  game_frame_time_stats_reset();
  p.override_ = nullptr;
  // 4. Leaderboards.
  u32 boards[2];
  // Boards are numbered six to a level: level 3 at difficulty 2 asks for board 20. The campaign
  // branch fills both slots, the challenge branch one, and other runs leave the count at 0, so the
  // query loop does nothing.
  u32 board_count = 0;
  if (p.play_kind == 0 && !tutorial) {
    boards[board_count++] = p.level_index * 6 + p.difficulty;
    boards[board_count++] = kBoardCampaign;
  } else if (p.play_kind == 2) {
    boards[board_count++] = kBoardChallenge;
  }
  // The own rank of the style's category: asked now, so that the results
  // can show it when the run ends.
  for (u32 i = 0; i < board_count; ++i) {
    i32 rank = 0;
    board_query(p.controllers[0].guitar_option != 0 ? 2u : 1u, boards[i], &rank, false);
  }
  // 5.
  play_chart_install(record, modifier_nibble(p.modifiers.high, 0) != 0, &p.chart);
  // 6.
  const u32 level_number = p.level_root != nullptr ? p.level_root->number : p.level_index;
  p.run_flags = static_cast<u8>((p.run_flags & ~kRunCampaignZero) |
                                (p.play_kind == 0 && p.level_index == 0 ? kRunCampaignZero : 0));
  p.direction_flags &= static_cast<u8>(~kDirUnused);
  p.players = 1;
  p.lane_count = p.chart.lane_count;
  p.lane_fraction = 1.0f / static_cast<f32>(p.lane_count + 1);
  // The scale goes straight into the view extents: at 0.5 the far extent drops from 24 to 12 and
  // the near one from 8 to 4.
  p.time_scale = modifier_nibble(p.modifiers.high, 4) != 0 ? 0.5f : 1.0f;
  g_play_view.far_extent = 24.0f * p.time_scale;
  g_play_view.near_extent = 8.0f * p.time_scale;
  game_setup_view_projection();
  // 7.
  p.k = 1.0f;
  p.clock.k = 1.0f;
  p.stem_view = play_stem_view(record, level_number);
  music_player_start(&g_song_music, &p.stem_view);
  p.song_length = g_song_music.stems.song_length;
  game_colour_sections_alloc();
  // 8.
  const u8* volume = song_volume_file();
  // The volume pointer may be null here; the onset builder accepts that as having no envelope.
  g_rumble.onset_count =
      play_rumble_build_onsets(volume, p.steps_per_second, level_number, g_rumble.onsets, kRumbleOnsets);
  p.melody = audio_load_melody(record->song->number);
  // 9.
  play_set_time(-(play_audio_offset() * p.steps_per_second));
  // 10.
  p.direction_flags |= kDirWaiting;
  p.direction_flags = static_cast<u8>((p.direction_flags & ~(kDirRowTwoRuns | kDirKindThreeRuns)) |
                                      (chart_has_row_two_runs(&p.chart) ? kDirRowTwoRuns : 0) |
                                      (chart_has_kind_three_runs(&p.chart) ? kDirKindThreeRuns : 0));
  // The chart's tip features.
  tip_chart_scan(&p.chart);
  g_advice.last_rule = -1;
  g_advice.tip_row = -1;
  g_advice.notice_row = -1;
  play_markers_setup();
  if (p.controllers[0].guitar_option != 0 && p.play_kind != kPlayKindNone) play_shown_messages_set(7);
  // 11.
  p.song_plays = static_cast<SongPlay*>(mem_up_take(&g_arena, sizeof(SongPlay) * p.players, 16));
  // With the player count at 0, loops over the players find nothing to touch, and the load stops
  // before the steps that use song_plays[0].
  if (p.song_plays == nullptr) {
    p.players = 0;
    return;
  }
  // The arena memory is zeroed before play_construct sets the back pointers, as clearing it
  // afterwards would lose them. play_start then relies on zeroed fields, for instance when it adds
  // kModeActive to mode_flags.
  std::memset(static_cast<void*>(p.song_plays), 0, sizeof(SongPlay) * p.players);
  play_construct(&p.song_plays[0]);
  play_start(&p.song_plays[0], 0, record);
  p.song_plays[0].history = result_history_summary(g_result_history);
  // 12.
  if (p.play_kind == 0 || p.play_kind == 1) {
    save_remember_level(static_cast<u32>(p.play_kind), p.difficulty, p.level_index);
  }
  if (p.play_kind != kPlayKindNone) save_remember_play_kind(static_cast<u32>(p.play_kind));
  // 13.
  plat::calllog_record("level_root_remaining_time");
  p.clock.song_time = 0.0f;
  play_key_steps_build(p.chart.words, p.chart.step_count);
  {
    // The scene gets times shifted by the visual offset and cut off at 0. With an offset of -0.05
    // s and 120 s remaining it receives 0.05 and 120.05; with +0.05 s it receives 0 and 119.95.
    const f32 clock = -play_visual_offset();
    const f32 remaining = static_cast<f32>(p.clock.remaining) - play_visual_offset();
    play_scene_enter(level_number, clock > 0.0f ? clock : 0.0f, remaining > 0.0f ? remaining : 0.0f);
  }
  // 14. The envelope; without a volume file the song plays with none.
  p.volume = volume;
  p.music_rate_factor = 1.0f;
  if (volume != nullptr) {
    p.volume_scale = play_volume_scale(volume);
    const f32 duration = static_cast<f32>(audio_volume_count(volume)) * audio_volume_seconds_per_sample(volume);
    // A 200 s song with a 198 s envelope gets a factor of about 1.0101. Without a usable length or
    // a positive duration the factor stays 1, which also avoids dividing by zero.
    if (std::isfinite(p.song_length) && p.song_length < kMusicNever && duration > 0.0f) {
      p.music_rate_factor = p.song_length / duration;
    }
  } else {
    p.volume_scale = 1.0f;
    ++p.missing_volume_files;
  }
  play_envelope_gain_apply();
  // 15.
  std::memset(p.special.entries, 0, sizeof(p.special.entries));
  clear_special();
  // 16.
  if ((p.run_flags & kRunCampaignZero) != 0 && g_opening_play.wanted != 0) play_opening_install();
  // Comes after the player record exists, since the tutorial is given a pointer to it, and before
  // play_reset_run, which passes g_tutorial to tutor_reset.
  g_tutorial = tutorial && p.song_plays != nullptr ? tutor_create(&p.song_plays[0]) : nullptr;
  // 17.
  p.damage_markers = static_cast<f32*>(mem_up_take(&g_arena, sizeof(f32) * kDamageMarkers, 4));
  // The music is kept because step 7 has just started it. Passing true also means that a load
  // picks no start tip.
  play_reset_run(true);
  // 18.
  if ((p.run_flags & kRunCredits) != 0) credits_close_setup(0, 0);
  // 19.
  game_autopilot_init(p.play_kind == kPlayKindNone);
  // This has to follow play_reset_run, which sets the clock to the song's start and restarts the
  // ship; done earlier, the seek and the ship's lane would be overwritten.
  if (p.play_kind == kPlayKindNone) {
    play_seek(attract_entry_start());
    // An excerpt's player comes in clean: its profile's slips start after
    // the fade-in and the steps the ship keeps its lane. (A run the
    // autopilot setting made an attract run plays from the song's start
    // with no excerpt, and slips from the first step.)
    if (g_attract.entry >= 0) {
      game_autopilot_clean_opening(&g_autopilot, attract_entry_start() + kAttractFadeSteps + kAttractIntroSteps);
    }
    game_autopilot_special_countdown();
    game_autopilot_rewind_update();
    const i32 lane = static_cast<i32>(game_autopilot_lane());
    PlayerShip& ship = p.song_plays[0].ship;
    ship.target.target_lane = lane;
    ship.target.plan_lock = 1;
    // The first sample after the sentinel.
    ship.sample_count = 1;
    ship_path_append(&ship, PathSample{p.clock.position, static_cast<f32>(lane), static_cast<f32>(lane), 0.0f});
    ship.direction_change_count = ship.sample_count;
  }
}

// ---- Run (re)start ---------------------------------------------------------------------------

void play_reset_run(bool keep_music) {
  // Shared by the load, which keeps the music it has just started, and by restarts, which may ask
  // for the stems to begin again. The player records are reset in place and not allocated anew, so
  // the lists sized by play_start are reused.
  SongPlayState& p = g_play;
  SongClock& c = p.clock;
  // 1.
  play_rumble_reset();
  // The offset is in seconds and the clock position in steps, hence the product: 0.1 s at 8 steps
  // per second starts the run at step -0.8.
  play_set_time(-(play_audio_offset() * p.steps_per_second));
  game_colour_sections_fill();
  play_message_queue_clear();
  c.analysis_skips[0] = 0;
  c.analysis_skips[1] = 0;
  p.outcome = 0;
  // Read after play_set_time, so the previous position lies one step before the new start and not
  // where the last run stopped.
  c.last_position = c.position - 1.0f;
  c.last_backward_position = -kFar;
  p.k = 1.0f;
  c.k = 1.0f;
  // 2. The music from the start, unless it is kept. The stops and starts
  // are made twice.
  if (!keep_music) {
    play_stop_music_groups();
    play_stop_music_groups();
    // Leaves a single toggle dated before any song time, so toggles from the previous run do not
    // carry over into this one.
    g_song_music.toggle_times[0] = -kMusicNever;
    g_song_music.toggle_count = 1;
    g_song_music.b_stems_full = 1;
    // From here the first start makes new instances forwards, the second
    // places them at 0 again.
    g_song_music.stems.direction = 0;
    music_start_stems_forward(&g_song_music.stems, 0.0f);
    music_start_stems_forward(&g_song_music.stems, 0.0f);
    p.play_flags &= static_cast<u8>(~kPlayStartReached);
    c.song_time = 0.0f;
    p.direction_flags |= kDirWaiting;
    p.music_played = 0;
    p.stems_wait_seconds = 0.0f;
  }
  // 3.
  c.rate = 1.0f;
  c.ramp_value = 1.0f;
  c.ramp_step = 0.0f;
  // The masks name what survives. Here the return and backwards bits go, while loaded, waiting and
  // the chart's two run bits stay. In run_flags the second prompt, campaign-zero and credits bits
  // stay, and pending pause, resume and keep-music requests are dropped. In play_flags only the
  // tutorial bit is left, so the start-reached bit is cleared even when the music is kept.
  p.direction_flags &= 0x9Bu;  // bits 0, 1, 3, 4, 7
  p.run_flags &= 0x8Cu;        // bits 2, 3, 7
  p.play_flags &= kPlayTutorial;
  p.player_marks |= 0x06u;
  // 4.
  if (game_option_enabled(7)) {
    // Both copies of the factor were set to 1 above and must change together. At about 1.414 times
    // the speed, a 200 s song lasts about 141 s.
    p.k = kSqrtTwo;
    c.k = kSqrtTwo;
  }
  // 5. and 6.
  each_player(play_restart);
  p.input_hold_off = 0;
  each_player(play_restart);
  clear_special();
  // The challenge, tutorial and override hooks run after the players and the special record are
  // reset, so what they set up there is not wiped by those resets.
  if (p.challenge != nullptr && p.challenge->ops != nullptr) p.challenge->ops->on_start(p.challenge);
  if ((p.play_flags & kPlayTutorial) != 0) tutor_reset(g_tutorial);
  if (p.override_ != nullptr && p.override_->ops->restart != nullptr) p.override_->ops->restart(p.override_, keep_music);
  // 7.
  // The start tip: a chart tip's text row, or none.
  p.start_tip = g_game_paused != 0 || keep_music ? -1 : tip_pick();
  play_envelope_gain_apply();
  g_play_render.effect_strength[0] = 0.0f;
  g_screen_ramp.fade = 0.0f;
  g_play_render.effect_strength[1] = 0.0f;
  g_play_render.effect_strength[2] = -1.0f;
  g_play_render.effect_strength[3] = -1.0f;
  g_play_render.screen_tint = 0.0f;
  ++g_play_render.light_releases;
  plat::calllog_record("level_root_restart");
  play_scene_start(p.play_kind != kPlayKindNone);
  if (p.play_kind != kPlayKindNone) {
    plat::calllog_record("level_root_fade");
    // Replaces the fade values play_restart has just written, so it must come after the players
    // are restarted. An attract run skips this and keeps state 0 and level 0x8000.
    if (p.players > 0 && p.song_plays != nullptr) {
      p.song_plays[0].fade_state = 1;
      p.song_plays[0].fade_level = 0;
    }
    // The view flies in: the scene camera's eye starts away from the
    // camera and springs back over the first second or so (cam_frame_begin);
    // its arrival fades the scene and the HUD in (play_frame_update).
    cam_set_position(&g_scene_camera, Vec4{-50.0f, 20.0f, -30.0f, 0.0f});
    plat::calllog_record("scene_camera_place");
  }
  g_play_render.pause_bytes[0] = 255;
  g_play_render.pause_bytes[1] = 1;
  g_play_render.input_byte = 2;
}

// ---- Players -----------------------------------------------------------------------------------

void play_construct(SongPlay* sp) {
  // These members point back at the record that holds them, so a SongPlay must stay at its
  // address; a copy would still point at the original.
  sp->hits.back = sp;
  sp->rings.back = sp;
  sp->bad_shots.back = sp;
  sp->beam.back = sp;
  sp->input.flags &= static_cast<u8>(~1u);
}

// Prepares a player's record once per load: it takes lists sized from the chart, installs the
// hosts and creates the level mode. Everything that must return to its start on each run belongs
// in play_restart instead. Expects g_play.chart to be installed and the record to be zeroed and
// constructed.
void play_start(SongPlay* sp, u32 player, const ChartRecord* record) {
  SongPlayState& p = g_play;
  sp->mode_flags |= kModeActive;
  sp->shield = nullptr;
  sp->player = static_cast<u8>(player);
  const u32 fire_events = chart_count_kind1_range(p.chart.step_count, &p.chart, 0);
  sp->near_misses.count = 0;
  // Two entries are allowed per counted event, and the allocation holds one more, so a chart
  // without such events still asks for a non-empty block. With 300 events the capacity is 600 and
  // 601 floats are taken.
  sp->near_misses.capacity = 2 * fire_events;
  sp->near_misses.entries =
      static_cast<f32*>(mem_up_take(&g_arena, sizeof(f32) * (sp->near_misses.capacity + 1), 4));
  sp->seconds_per_step = p.seconds_per_step;
  sp->beam = LaneBeam{sp, 0, 0.0f, -kFar, -kFar, 1.0f, 0, 0};
  play_ship_host_install();
  play_scene_host_install();
  play_object_host_install();
  play_arrival_host_install();
  ship_init(sp, &sp->ship);
  play_hit_fx_init(sp, &sp->hit_fx);
  play_hits_init(&sp->hits, fire_events);
  // The back pointers are set again after each init call, so they hold whatever that call writes
  // to its record.
  sp->hits.back = sp;
  play_rings_init(&sp->rings, chart_count_kind2(&p.chart));
  sp->rings.back = sp;
  stdmode_beat_objects_init(&sp->beats, sp, chart_count_beat_runs(&p.chart));
  sp->beats.player = player;
  stdmode_flights_begin(&sp->flights, sp, chart_count_kind2_or_3(&p.chart));
  play_reward_host_install();
  stdmode_rewards_init(sp, &sp->rewards);
  // A challenge's own assist value replaces the table's value for the level and difficulty.
  sp->assist = p.challenge != nullptr ? p.challenge->rule->assist : play_assist_lookup(p.level_index, p.difficulty);
  // The HUD is the first player's; the level's feature word says whether
  // the level is plain.
  if (player == 0) hud_start(p.modifiers.high);
  std::memset(sp->input_counters16, 0, sizeof(sp->input_counters16));
  std::memset(sp->input_counters8, 0, sizeof(sp->input_counters8));
  // A level mode with event targets stores them here at its begin.
  sp->targets = nullptr;
  sp->level_mode = level_mode_create(record->level_mode);
  if (sp->level_mode != nullptr) {
    // The mode receives the player record after its ship, hits, rings and rewards are initialised.
    // The pointer may be null, and the later uses test for that as well.
    sp->level_mode->ops->begin(sp->level_mode, sp, record);
    sp->level_mode->ops->reset(sp->level_mode);
  }
  // The special modes queue nothing yet: an empty, sorted time line, so
  // that sounds can be played now. Level mode 3 sets up its own.
  if ((record->level_mode != 0 && record->level_mode != 3) || sp->level_mode == nullptr) {
    // Runs after the mode's begin. Modes 0 and 3 are left out when their mode object exists, so a
    // time line built there is not emptied; with no mode object, any mode number gets the empty
    // one.
    play_timeline_init(&sp->timeline, 0, p.steps_per_second, kTimelineLiveEvents);
    play_timeline_sort(&sp->timeline);
  }
  sp->furthest = -kFar;
  sp->last_bad_shot_mark = -kFar;
  sp->bad_shots.count = 0;
  sp->bad_shots.overflowed = 0;
  sp->marker_count = 0;
}

// Returns an active player's record to the start of a run without allocating. Positions are set to
// -kFar, which stands for "not yet" and lies far before any step of the song.
void play_restart(SongPlay* sp) {
  if ((sp->mode_flags & kModeActive) == 0) return;
  const SongPlayState& p = g_play;
  const f32 shake[4] = {100.0f, -100.0f, 100.0f, -100.0f};
  std::memcpy(g_play_render.screen_shake, shake, sizeof(shake));
  g_play_render.screen_shake_next = 0.0f;
  std::memset(sp->input_counters16, 0, sizeof(sp->input_counters16));
  std::memset(sp->input_counters8, 0, sizeof(sp->input_counters8));
  // The pad number is carried across the wipe of the input record, so the player keeps the same
  // controller after a restart.
  const u8 pad = sp->input.pad;
  sp->input = PlayInputRecord{};
  sp->input.pad = pad;
  if (sp->level_mode != nullptr) sp->level_mode->ops->reset(sp->level_mode);
  play_rings_reset(&sp->rings);
  stdmode_flights_reset(&sp->flights);
  play_hits_reset(&sp->hits);
  stdmode_beat_objects_reset(&sp->beats);
  play_timeline_clear(&sp->timeline);
  play_hit_fx_reset(&sp->hit_fx);
  sp->bad_shots.count = 0;
  sp->bad_shots.overflowed = 0;
  stdmode_rewards_reset(&sp->rewards);
  sp->near_misses.count = 0;
  sp->beam.start = -kFar;
  sp->beam.end = -kFar;
  sp->fade_state = 0;
  sp->fade_level = 0x8000;
  sp->last_hit_position = -kFar;
  sp->last_bad_shot_mark = -kFar;
  sp->milestone_position = -kFar;
  sp->furthest = -kFar;
  sp->hud_value = 0.0f;
  sp->shield = nullptr;
  sp->lock_counter = 0;
  // Clears three of the four rewind flags; kRewindChargeTaken is not in the mask and keeps its
  // value.
  sp->rewind_flags &= static_cast<u8>(~(kRewindOn | kRewindLocked | kRewindBlink));
  sp->charge_accumulator = 0.0f;
  sp->charges = kRewindCharges;
  sp->last_rewind_end = 0;
  const u32 low = p.modifiers.low;
  const u32 setting = modifier_nibble(low, 0);
  // The mode bits are rebuilt from the modifiers, with only the active bit carried over, so
  // nothing lingers from earlier rules. For the low word 0x10112, nibble 0 is 2 (meter hidden),
  // nibbles 1 and 2 are 1 (no fire rewards, flag 2) and nibble 4 is 1 (flag 4, health kept), which
  // gives 0x3F.
  u8 mode = static_cast<u8>(sp->mode_flags & kModeActive);
  if (modifier_nibble(low, 1) == 1) mode |= kModeNoFireRewards;
  if (modifier_nibble(low, 2) == 1) mode |= kModeFlag2;
  if (setting == 1 || setting == 2) mode |= kModeMeterHidden;
  if (modifier_nibble(low, 4) != 0) mode |= kModeFlag4 | kModeHealthKept;
  sp->mode_flags = mode;
  play_score_init(&sp->score, static_cast<u8>(modifier_health(p.modifiers)));
  sp->last_combo_milestone = 0;
  if (sp->player == 0) hud_reset(p.modifiers.high);
  ship_reset_random_params(&sp->wobble);
  // Integer division picks the middle lane counted from 0: lane 1 of 3, lane 2 of 5.
  ship_restart(&sp->ship, static_cast<i32>(p.lane_count / 2));
  sp->marker_count = 0;
}

// Ends the players first, while their level modes and lists are still there, then leaves the
// scene, stops the stems and ends the override. Last, it returns shared effects, sound groups and
// reverb to neutral, so that the run's settings do not carry over to what follows.
void play_end() {
  SongPlayState& p = g_play;
  if ((p.play_flags & kPlayTutorial) != 0) {
    hud_message_withdraw(0, 0);
    g_hud_mode = 2;
  }
  if (p.start_tip >= 0) hud_message_withdraw(0, 0);
  p.direction_flags &= static_cast<u8>(~kDirLoaded);
  // Goes from the last player to the first. Clearing the active bit means that a second call skips
  // the player's teardown, and that play_restart ignores the record until play_start activates it
  // again.
  for (u32 i = p.players; i-- > 0 && p.song_plays != nullptr;) {
    SongPlay* sp = &p.song_plays[i];
    if ((sp->mode_flags & kModeActive) == 0) continue;
    sp->mode_flags &= static_cast<u8>(~kModeActive);
    play_timeline_clear(&sp->timeline);
    if (sp->level_mode != nullptr) sp->level_mode->ops->reset_paths(sp->level_mode);
    if (sp->player == 0) hud_shutdown();
    play_hits_end(&sp->hits);
    play_hit_fx_end(&sp->hit_fx);
    stdmode_rewards_unregister(&sp->rewards);
    const f32 shake[4] = {100.0f, -100.0f, 100.0f, -100.0f};
    std::memcpy(g_play_render.screen_shake, shake, sizeof(shake));
  }
  plat::calllog_record("level_root_end");
  play_scene_leave();
  p.melody = nullptr;
  music_stop_stems(&g_song_music.stems);
  // The pointer is dropped only after the override's own end has run. From then on
  // game_option_word no longer applies the credits mask.
  if (p.override_ != nullptr && p.override_->ops->end != nullptr) p.override_->ops->end(p.override_);
  p.override_ = nullptr;
  g_play_render.effect_strength[0] = 0.0f;
  g_screen_ramp.fade = 0.0f;
  g_play_render.effect_strength[1] = 0.0f;
  g_play_render.effect_strength[2] = -1.0f;
  g_play_render.effect_strength[3] = -1.0f;
  g_play_render.screen_tint = 0.0f;
  ++g_play_render.light_releases;
  cue_stop_groups_0_to_2();
  // Undoes any speed or pause the run put on groups 0 to 2. The mask 0x07 covers the same three
  // groups, so the paused state of the others is left alone.
  for (u32 g = 0; g < 3; ++g) cue_group_set_rate(g, 1.0f);
  cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups & ~0x07u));
  g_play_render.pause_bytes[0] = 255;
  g_play_render.pause_bytes[1] = 1;
  g_play_render.input_byte = 2;
  p.run_flags &= static_cast<u8>(~(kRunPromptPad | kRunPromptSecond));
  ReverbSettings reverb;
  audio_reverb_defaults(&reverb);
  audio_set_reverb(reverb);
}

// ---- Queries -----------------------------------------------------------------------------------

void play_set_player_time_offsets(f32 x) {
  // Turns x from a distance in steps into an absolute position: at step 120 an x of 16 stores 136.
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) {
    g_play.song_plays[i].ship.input_hold_time = x + g_play.clock.position;
  }
}

// The result stays within 0 to 1: the clock is negative before the first step and can pass the
// last one. Step 250 of 1000 gives 0.25, step -0.8 gives 0, and an empty chart gives 0 without
// dividing.
f32 play_song_progress() {
  if (g_play.chart.step_count == 0) return 0.0f;
  const f32 x = g_play.clock.position > 0.0f ? g_play.clock.position : 0.0f;
  const f32 f = x / static_cast<f32>(g_play.chart.step_count);
  return f < 1.0f ? f : 1.0f;
}

// Attract play reports class 1 whatever is connected. There are two controller slots, so a player
// number of 2 or more falls back to slot 0 and stays inside the array.
u8 play_player_device_class(const SongPlay* sp) {
  if (g_play.play_kind == kPlayKindNone) return 1;
  return g_play.controllers[sp->player < 2 ? sp->player : 0].guitar_device;
}

bool play_pause_allowed() {
  if (g_play.play_kind == kPlayKindNone) return false;
  // An override has a say only while it reports itself active, and bit 2 of its flags then forbids
  // the pause. Its operations are optional: without an active or a flags function, pausing stays
  // allowed.
  PlayModeOverride* o = g_play.override_;
  if (o != nullptr && o->ops->active != nullptr && o->ops->active(o)) {
    return o->ops->flags == nullptr || (o->ops->flags(o) & 4u) == 0;
  }
  return true;
}
