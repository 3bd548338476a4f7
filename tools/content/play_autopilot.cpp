#include "tools/content/play_autopilot.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/anim/camera.h"
#include "engine/audio/audio.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "engine/audio/stems.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/thread.h"
#include "engine/core/timer.h"
#include "game/play/assist.h"
#include "game/play/game_module.h"
#include "game/play/play_frame.h"
#include "game/play/play_hits.h"
#include "game/play/song_play.h"
#include "game/play/song_tables.h"
#include "game/progress/play_progress.h"
#include "platform/audio/harness.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "tools/audio/cue_writer.h"
#include "tools/audio/sound_writer.h"
#include "tools/content/charts.h"

namespace {

// The game's frame on the virtual clock: 10 ms, 480 frames at 48 kHz.
constexpr f32 kAutopilotFrameSeconds = 0.01f;
constexpr u32 kAutopilotMixFrames = 480;
// The stems' own rate: mono at the rate of the generated music.
constexpr u32 kAutopilotStemRate = 22050;
// Seconds of music past the chart's last step, and the frames past the
// song's end a play may take before it counts as never ending.
constexpr f32 kAutopilotTail = 2.0f;
constexpr u32 kAutopilotSpareFrames = 3000;

// The quiet stem every stem row of the song plays (forward and reversed
// are the same samples), kept alive while the process plays.
sndw::Sound g_autopilot_stem;
sndw::Bytes g_autopilot_cue;

bool autopilot_bind_stems(const StemChartView& view, f32 seconds) {
  const sndw::Description d{sndw::Codec::Pcm16, 1, kAutopilotStemRate};
  const std::vector<int16_t> quiet(static_cast<size_t>(seconds * kAutopilotStemRate), 0);
  std::string error;
  if (!sndw::write(d, quiet, &g_autopilot_stem, &error)) {
    std::fprintf(stderr, "zv-content-play: the stems: %s\n", error.c_str());
    return false;
  }
  const u16 sound = audio_sound_register(reinterpret_cast<const SoundAssetHeader*>(g_autopilot_stem.asset.data()));
  SoundRecord* r = audio_sound_record(sound);
  if (r == nullptr) return false;
  r->sample_source = g_autopilot_stem.asset.data() + g_autopilot_stem.data_offset;
  r->asset_bytes = static_cast<u32>(g_autopilot_stem.asset.size());
  g_autopilot_cue = sndw::cue_definition(sndw::cue_single(sound, false, sound));
  const i32 cue = cue_find_or_register(g_autopilot_cue.data(), static_cast<u32>(g_autopilot_cue.size()), 0, 0);
  if (cue < 0) return false;
  cue_alloc_voice_slot_arrays();
  const u32 present = static_cast<u32>(view.mask_a | view.mask_b) & 0xFu;
  // A stem's row is a byte, and every byte names a row of the table.
  static_assert(kCueBindingRows > 0xFF);
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((present >> i & 1u) == 0) continue;
    // Group 2 is the music's group, as the song's own stems have it.
    g_cues.bindings[view.binding_rows[i]] = CueBinding{cue, PlayParams{2, {0, 0, 0}, 1.0f, 1.0f}, {0, 0}};
  }
  return true;
}

const ChartRecord* autopilot_record(const AutopilotCase& c) {
  if (c.level >= kLevels || c.difficulty >= kDifficulties) return nullptr;
  return c.alternate ? kLevelTable[c.level]->alternates[c.difficulty] : kLevelTable[c.level]->charts[c.difficulty];
}

}  // namespace

// The charts the player profile is known not to finish, with the reason
// ({level, difficulty, alternate, mirrored, reason}); each stays here until
// it finishes, and one that finishes fails the row. Every chart finishes:
// the list is empty.
const AutopilotKnownFailure* const kAutopilotKnownFailures = nullptr;
const u32 kAutopilotKnownFailureCount = 0;

std::vector<AutopilotCase> autopilot_charts() {
  std::vector<AutopilotCase> out;
  for (u32 level = 0; level < kLevels; ++level) {
    for (u32 d = 0; d < kDifficulties; ++d) {
      for (const bool alternate : {false, true}) {
        for (const bool mirror : {false, true}) {
          const AutopilotCase c{level, d, alternate, mirror};
          if (autopilot_record(c) != nullptr) out.push_back(c);
        }
      }
    }
  }
  return out;
}

bool autopilot_play_chart(const AutopilotCase& c, AutopilotPlay* out) {
  const ChartRecord* record = autopilot_record(c);
  if (record == nullptr) return false;
  *out = AutopilotPlay{};
  out->level_mode = record->level_mode;
  // The platform on the virtual clock, the audio stand-in mixing by hand.
  plat::harness::setting_override("ZORVANE_AUTOPILOT", "player");
  plat::harness::clock_set_mode(plat::ClockMode::Virtual);
  plat::harness::audio_reset();
  plat::harness::audio_capture_enable(false);
  plat::harness::audio_set_device(plat::harness::AudioDevice{});
  core_platform_init();
  core_counter_calibrate();
  audio_init();
  play_state_reset();
  // The scene camera as the game's start-up makes it (a 16:9 display): the
  // play view's depth and the objects' field read it.
  cam_game_camera_create(&g_scene_camera, &g_game_camera, 16.0f / 9.0f);
  g_frame.frame_counter = 1000;
  g_frame.frame_time = kAutopilotFrameSeconds;
  g_frame_timer.filtered = kAutopilotFrameSeconds;

  const f32 seconds =
      static_cast<f32>(record->chart->step_count) / record->song->steps_per_second + kAutopilotTail;
  const StemChartView view = play_stem_view(record, kLevelTable[c.level]->number);
  if (!autopilot_bind_stems(view, seconds)) return false;

  // A rule of the run's own picks the mirror (high nibble 0) and the
  // alternate chart (high nibble 3), with the level's own assist.
  const ChallengeRule rule{nullptr,
                           chal_modifiers(0, (c.mirror ? 1u : 0u) | (c.alternate ? 1u << 12 : 0u)),
                           0,
                           static_cast<u8>(c.level),
                           static_cast<u8>(c.difficulty),
                           play_assist_lookup(c.level, c.difficulty),
                           &kRatingAccuracyA,
                           {0, 0.0f}};
  Challenge challenge{nullptr, &rule, 0, kChallengeNoLabel, kChallengeNoLabel};
  g_play.play_kind = 0;
  play_select(0, c.level, c.difficulty, c.mirror || c.alternate ? &challenge : nullptr);
  play_load_song();
  if (g_play.song_plays == nullptr || g_play.players == 0) return false;
  // No scene plays here: the input hold the level's scene gives the ships
  // at its start is given as it would.
  play_set_player_time_offsets(static_cast<f32>(content::level_input_hold(c.level)));

  const u32 limit = static_cast<u32>(seconds / kAutopilotFrameSeconds) + kAutopilotSpareFrames;
  u32 health = g_play.song_plays[0].score.health;
  for (u32 f = 0; f < limit && g_play.outcome == 0; ++f) {
    game_camera_frame();
    play_frame_update();
    audio_update();
    plat::harness::audio_render(kAutopilotMixFrames);
    plat::harness::clock_advance_ns(u64{kAutopilotMixFrames} * 1000000000ull / 48000);
    ++g_frame.frame_counter;
    ++out->frames;
    const u32 now = g_play.song_plays[0].score.health;
    if (now < health) out->health_lost += health - now;
    health = now;
  }
  const SongPlay* sp = &g_play.song_plays[0];
  const HitCounts hits = play_hits_counts(&sp->hits);
  out->outcome = g_play.outcome;
  out->fires = sp->hits.count;
  out->fires_hit = hits.rows[0] + hits.rows[1] + hits.rows[2];
  out->misses = hits.misses;
  out->bad_shots = sp->bad_shots.count;
  // Each miss, for the row's report of a broken chart.
  for (u32 i = 0; i < sp->hits.count; ++i) {
    const EventEntry& e = sp->hits.entries[i];
    if ((e.scored.row == 0 || e.scored.row == 1) && e.scored.time < kFar)
      std::printf("  missed: the fire event at step %.1f, lane %d (row %u)\n", static_cast<double>(e.position), e.lane,
                  static_cast<u32>(e.scored.row));
  }
  // The stems stop and the audio layer goes, as the program's end has it.
  music_stop_stems(&g_song_music.stems);
  audio_update();
  audio_backend_shutdown();
  audio_release();
  plat::harness::audio_reset();
  return true;
}

std::string autopilot_play_line(const AutopilotCase& c, const AutopilotPlay& p) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "autopilot %u %u %u %u: mode %u, outcome %d, frames %u, fires %u/%u, misses %u, bad shots %u, "
                "health lost %u",
                c.level, c.difficulty, c.alternate ? 1u : 0u, c.mirror ? 1u : 0u, p.level_mode, p.outcome, p.frames,
                p.fires_hit, p.fires, p.misses, p.bad_shots, p.health_lost);
  return buf;
}

bool autopilot_parse_line(const std::string& line, AutopilotCase* c, AutopilotPlay* p) {
  u32 alternate = 0;
  u32 mirror = 0;
  const int n = std::sscanf(line.c_str(),
                            "autopilot %u %u %u %u: mode %u, outcome %d, frames %u, fires %u/%u, misses %u, bad shots "
                            "%u, health lost %u",
                            &c->level, &c->difficulty, &alternate, &mirror, &p->level_mode, &p->outcome, &p->frames,
                            &p->fires_hit, &p->fires, &p->misses, &p->bad_shots, &p->health_lost);
  c->alternate = alternate != 0;
  c->mirror = mirror != 0;
  return n == 12;
}

namespace {

std::string autopilot_name(const AutopilotCase& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "level %u difficulty %u%s%s", c.level, c.difficulty, c.alternate ? " alternate" : "",
                c.mirror ? " mirrored" : "");
  return buf;
}

// Empty when the play passes, else what broke.
std::string autopilot_judge(const AutopilotPlay& p) {
  char buf[200];
  if (p.outcome != 2) {
    std::snprintf(buf, sizeof buf, "ended with outcome %d after %u frames", p.outcome, p.frames);
    return buf;
  }
  if (p.misses != 0 || p.fires_hit != p.fires) {
    std::snprintf(buf, sizeof buf, "%u of %u fire events hit, %u misses", p.fires_hit, p.fires, p.misses);
    return buf;
  }
  return {};
}

i32 autopilot_known_index(const AutopilotCase& c) {
  for (u32 k = 0; k < kAutopilotKnownFailureCount; ++k) {
    const AutopilotKnownFailure& f = kAutopilotKnownFailures[k];
    if (f.level == c.level && f.difficulty == c.difficulty && f.alternate == c.alternate && f.mirror == c.mirror)
      return static_cast<i32>(k);
  }
  return -1;
}

// One child's whole output (standard output and error).
std::string autopilot_run_child(const char* program, const AutopilotCase& c) {
  char cmd[1200];
  std::snprintf(cmd, sizeof cmd, "'%s' --autopilot-chart %u %u %u %u 2>&1", program, c.level, c.difficulty,
                c.alternate ? 1u : 0u, c.mirror ? 1u : 0u);
  std::string out;
  FILE* pipe = popen(cmd, "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int status = pclose(pipe);
  if (status != 0) {
    std::snprintf(buf, sizeof buf, "(exit status %d)\n", status);
    out += buf;
  }
  return out;
}

}  // namespace

AutopilotReport autopilot_row_run(const char* program, const std::vector<AutopilotCase>& charts, u32 jobs) {
  AutopilotReport report;
  std::vector<std::string> outputs(charts.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (u32 j = 0; j < (jobs > 0 ? jobs : 1); ++j) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < charts.size(); i = next++) outputs[i] = autopilot_run_child(program, charts[i]);
    });
  }
  for (std::thread& t : workers) t.join();
  std::vector<bool> seen_known(kAutopilotKnownFailureCount, false);
  for (size_t i = 0; i < charts.size(); ++i) {
    const AutopilotCase& c = charts[i];
    ++report.cases;
    AutopilotCase parsed{};
    AutopilotPlay play;
    std::string why;
    const size_t at = outputs[i].find("autopilot ");
    if (at == std::string::npos || !autopilot_parse_line(outputs[i].substr(at), &parsed, &play)) {
      why = "no play line: " + outputs[i];
      while (!why.empty() && why.back() == '\n') why.pop_back();
    } else {
      why = autopilot_judge(play);
      report.text += autopilot_play_line(c, play) + "\n";
    }
    if (why.empty()) continue;
    const i32 known = autopilot_known_index(c);
    if (known >= 0) {
      ++report.known;
      seen_known[known] = true;
      why += std::string(" (known: ") + kAutopilotKnownFailures[known].reason + ")";
    } else {
      ++report.failures;
    }
    report.text += autopilot_name(c) + ": rule autopilot: " + why + "\n";
    for (size_t from = outputs[i].find("  missed: "); from != std::string::npos;
         from = outputs[i].find("  missed: ", from + 1))
      report.text += outputs[i].substr(from, outputs[i].find('\n', from) + 1 - from);
  }
  for (u32 k = 0; k < kAutopilotKnownFailureCount; ++k) {
    const AutopilotKnownFailure& f = kAutopilotKnownFailures[k];
    bool asked = false;
    for (const AutopilotCase& c : charts)
      asked = asked || (c.level == f.level && c.difficulty == f.difficulty && c.alternate == f.alternate &&
                        c.mirror == f.mirror);
    if (seen_known[k] || !asked) continue;
    ++report.passing;
    report.text += autopilot_name(AutopilotCase{f.level, f.difficulty, f.alternate, f.mirror}) +
                   ": rule autopilot: a known failure that passes now\n";
  }
  return report;
}
