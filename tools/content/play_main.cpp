// zv-content-play: the content rules that need the game's code, over every
// compiled chart and its mirror; `autopilot`: the player profile plays
// every chart and its mirror to its end, one process per chart.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_files.h"
#include "tools/content/env_models.h"
#include "tools/content/play_autopilot.h"
#include "tools/content/play_fx_slots.h"
#include "tools/content/play_pictures.h"
#include "tools/content/play_rules.h"
#include "tools/content/play_elements.h"
#include "tools/content/play_scatter.h"
#include "tools/content/play_corridor.h"
#include "tools/content/play_scenes.h"
#include "tools/content/play_sky_mesh.h"
#include "tools/content/scene_content.h"
#include "tools/content/scene_rows.h"
#include "game/play/game_marks.h"

namespace {

int usage() {
  std::fputs("usage: zv-content-play [RULE]\n"
             "       zv-content-play autopilot [--jobs N] [--chart LEVEL,DIFFICULTY[,ALTERNATE,MIRRORED]]\n"
             "rules:",
             stderr);
  for (u32 r = 0; r < kPlayRuleCount; ++r) std::fprintf(stderr, " %s", kPlayRules[r].name);
  std::fputs(" scenes scenefile camtrack scene91 scene120 scene96 scene163 fx_slots atmo sky pictures autopilot\n"
             "       zv-content-play procsky [DESCRIPTION...]\n",
             stderr);
  return 2;
}

bool read_u32(const char* s, u32* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || *end != '\0' || v > 1000) return false;
  *out = static_cast<u32>(v);
  return true;
}

// The child's half: one chart played in this process.
int play_one(char** argv) {
  u32 v[4];
  for (u32 i = 0; i < 4; ++i) {
    if (!read_u32(argv[i], &v[i])) return usage();
  }
  const AutopilotCase c{v[0], v[1], v[2] != 0, v[3] != 0};
  AutopilotPlay p;
  if (!autopilot_play_chart(c, &p)) {
    std::printf("level %u difficulty %u: no such chart, or song play could not load it\n", c.level, c.difficulty);
    return 1;
  }
  std::printf("%s\n", autopilot_play_line(c, p).c_str());
  return 0;
}

int autopilot_row(int argc, char** argv) {
  u32 jobs = 1;
  std::vector<AutopilotCase> charts;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) {
      if (!read_u32(argv[++i], &jobs) || jobs == 0) return usage();
    } else if (a == "--chart" && i + 1 < argc) {
      u32 v[4] = {0, 0, 0, 0};
      const int n = std::sscanf(argv[++i], "%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3]);
      if (n != 2 && n != 4) return usage();
      charts.push_back(AutopilotCase{v[0], v[1], v[2] != 0, v[3] != 0});
    } else {
      return usage();
    }
  }
  if (charts.empty()) charts = autopilot_charts();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = '\0';
  const AutopilotReport report = autopilot_row_run(self, charts, jobs);
  std::fputs(report.text.c_str(), stdout);
  std::printf("zv-content-play: autopilot: %u charts and mirrors played, %u failures, %u known failures, %u known "
              "failures passing\n",
              report.cases, report.failures, report.known, report.passing);
  return report.failures == 0 && report.passing == 0 && report.cases > 0 ? 0 : 1;
}

// The generated scene files: each names one of the background
// environments, passes the game's check, and one whole walk to the last
// frame and back to the first shows the stored images.
u32 scenefile_row() {
  u32 failures = 0, files = 0;
  for (content::SceneFileContent& f : content::scene_content_files()) {
    ++files;
    bool named = false;
    for (const SceneEnvironment& e : kScene91EnvironmentTable) named = named || f.name == e.name;
    std::vector<u8> original = f.bytes;
    u8* mark = mem_up_mark(&g_arena);
    SceneFrames frames{};
    const bool opened = scene_frames_open(&frames, f.bytes.data(), static_cast<u32>(f.bytes.size()), 0, 0.0f);
    bool walked = false;
    if (opened) {
      const u16 n = scene_frames_count(&frames);
      scene_frames_reset(&frames, 0.0f);
      scene_frames_seek_time(&frames, frames.clip_length);
      const u8* stored = f.bytes.data() + kSceneFileImages;
      walked = frames.state->frame == n - 1 &&
               std::memcmp(scene_frames_image(&frames), stored + frames.image_bytes, frames.image_bytes) == 0;
      scene_frames_seek_time(&frames, 0.0f);
      walked = walked && frames.state->frame == 0 && std::memcmp(scene_frames_image(&frames), stored, frames.image_bytes) == 0;
      std::printf("scenefile %s: %u frames of %u bytes at %.3g fps, %zu bytes%s\n", f.name.c_str(), n,
                  frames.image_bytes, static_cast<double>(frames.fps), f.bytes.size(),
                  original[0] == 'P' ? ", other byte order" : "");
    }
    mem_up_restore(&g_arena, mark);
    const bool sized = opened && frames.image_bytes == content::scene_content_image_bytes();
    if (!named || !opened || !walked || !sized) {
      ++failures;
      std::printf("scenefile %s: %s\n", f.name.c_str(),
                  !named    ? "names no environment"
                  : !opened ? scene_file_fault_name(g_scene_file_stats.last_fault)
                  : !walked ? "the walk does not show the stored images"
                            : "its images are not the scene graph's size");
    }
  }
  std::printf("zv-content-play: scenefile: %u files, %u failures\n", files, failures);
  return failures + (files == 0 ? 1 : 0);
}

// The generated camera tracks decode without a mend: every word read, no
// run cut, n keys of finite values.
u32 camtrack_row() {
  u32 failures = 0, tracks = 0;
  for (const content::CameraTrackContent& c : content::scene_content_tracks()) {
    ++tracks;
    u8* mark = mem_up_mark(&g_arena);
    CameraTrack t;
    const bool ok = camera_track_decode(&t, c.words.data(), static_cast<u32>(c.words.size()));
    // Without a mend the packed values end exactly at the last word.
    u32 values = 0, i = kCameraTrackHeaderWords;
    for (; i < c.words.size(); ++i) {
      if (c.words[i] < 0x8000u) {
        ++values;
        continue;
      }
      values += c.words[i] - 0x8000u;
      ++i;  // the repeated word
    }
    const bool exact = ok && values == 5u * t.count && i == c.words.size();
    bool finite = ok;
    for (u32 k = 0; ok && k < t.count * kCameraTrackKeyFloats; ++k) finite = finite && std::isfinite(t.keys[k]);
    std::printf("camtrack 0x%016llx: %u keys at %u a second, %zu words\n", static_cast<unsigned long long>(c.key),
                t.count, t.rate, c.words.size());
    mem_up_restore(&g_arena, mark);
    if (!exact || !finite) {
      ++failures;
      std::printf("camtrack 0x%016llx: %s\n", static_cast<unsigned long long>(c.key),
                  !ok ? "gives the default track" : !exact ? "needs a mend" : "values not finite");
    }
  }
  std::printf("zv-content-play: camtrack: %u tracks, %u failures\n", tracks, failures);
  return failures + (tracks == 0 ? 1 : 0);
}

// The scene types' rows over the demo description (`only` one of them, or
// all four when empty): type 91's environments, scenes and scene files,
// the star fields' curve, the planet city's and the small planet's keys.
u32 scene_rows_run(const std::string& only) {
  const auto read = [](const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  content::RowDesc d;
  // The environments' own models join the demo description in every
  // archive: the small planet's tile links name them.
  const std::string env = content::env_model_description(content::env_model_content());
  if (!content::row_desc_read({read(ZORVANE_DEMO_DESC), env}, read(ZORVANE_TEXTURE_NAMES), &d)) {
    std::printf("zv-content-play: scene rows: %s\n", d.error.c_str());
    return 1;
  }
  u32 failures = 0;
  const auto report = [&failures](const content::SceneRowReport& r) {
    std::fputs(r.text.c_str(), stdout);
    failures += r.failures;
  };
  if (only.empty() || only == "scene91") {
    report(content::scene91_row_check(d, content::scene_content_files(), game_asset_id));
  }
  if (only.empty() || only == "scene120") report(content::scene120_row_check(d));
  if (only.empty() || only == "scene96") report(content::scene96_row_check(d, game_asset_id));
  if (only.empty() || only == "scene163") {
    report(content::scene163_row_check(d, content::scene_content_tracks(), game_asset_id));
  }
  return failures;
}

// The procedural sky's textures at every level with a sky, over the
// descriptions the archive joins (the demo's alone when none is given).
int procsky_row(int argc, char** argv) {
  const auto read = [](const char* path, bool* ok) {
    std::ifstream in(path);
    *ok = in.good();
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  bool ok = true;
  std::vector<std::string> descriptions;
  for (int i = 2; i < argc && ok; ++i) descriptions.push_back(read(argv[i], &ok));
  if (argc == 2) descriptions.push_back(read(ZORVANE_DEMO_DESC, &ok));
  const std::string manifest = ok ? read(ZORVANE_TEXTURE_NAMES, &ok) : std::string();
  if (!ok) {
    std::fputs("zv-content-play: procsky: a description or the texture-name manifest cannot be read\n", stderr);
    return 2;
  }
  const SkyMeshTexturesReport r = sky_mesh_textures_check(descriptions, manifest);
  std::fputs(r.text.c_str(), stdout);
  return r.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--autopilot-chart") return play_one(argv + 2);
  if (argc >= 2 && std::string(argv[1]) == "autopilot") return autopilot_row(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "procsky") return procsky_row(argc, argv);
  std::string only;
  if (argc > 2 || (argc == 2 && std::string(argv[1]) == "--help")) return usage();
  if (argc == 2) only = argv[1];
  if (only == "scenefile") return scenefile_row() == 0 ? 0 : 1;
  if (only == "camtrack") return camtrack_row() == 0 ? 0 : 1;
  if (only == "scene91" || only == "scene120" || only == "scene96" || only == "scene163") {
    return scene_rows_run(only) == 0 ? 0 : 1;
  }
  bool known = only.empty() || only == "scenes" || only == "fx_slots" || only == "atmo" || only == "sky" ||
               only == "pictures";
  for (u32 r = 0; r < kPlayRuleCount; ++r) known = known || only == kPlayRules[r].name;
  if (!known) {
    std::fprintf(stderr, "zv-content-play: no rule %s\n", only.c_str());
    return 2;
  }
  // The environments' rule: every level's scene key and the main key name
  // one of the seven scene types.
  u32 scene_failures = 0;
  if (only.empty() || only == "scenes") {
    std::ifstream in(ZORVANE_DEMO_DESC);
    std::stringstream text;
    text << in.rdbuf();
    const SceneKeysReport scenes = scene_keys_check(text.str());
    std::fputs(scenes.text.c_str(), stdout);
    scene_failures = scenes.failures + (scenes.keys == 0 ? 1 : 0);
    // The element sets' models, node keys and type 163's list (its tiles
    // name the environments' own models, which every archive holds).
    const ElementKeysReport elements =
        element_keys_check(text.str() + content::env_model_description(content::env_model_content()));
    std::fputs(elements.text.c_str(), stdout);
    scene_failures += elements.failures + (elements.keys == 0 ? 1 : 0);
    // Scene type 132's field: its models and definitions.
    const ScatterKeysReport scatter = scatter_keys_check(text.str());
    std::fputs(scatter.text.c_str(), stdout);
    scene_failures += scatter.failures + (scatter.keys == 0 ? 1 : 0);
    // The ring corridor's fourteen models and their node boxes.
    const CorridorKeysReport corridor = corridor_keys_check(text.str());
    std::fputs(corridor.text.c_str(), stdout);
    scene_failures += corridor.failures + (corridor.keys == 0 ? 1 : 0);
    if (only == "scenes") return scene_failures == 0 ? 0 : 1;
  }
  if (only.empty()) scene_failures += scenefile_row() + camtrack_row() + scene_rows_run("");
  // The effect library's rule: every texture slot its compiled presets and
  // emitting composite members name is bound in the demo description.
  u32 fx_failures = 0;
  if (only.empty() || only == "fx_slots") {
    const auto read = [](const char* path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const FxSlotsReport fx = fx_slots_check(read(ZORVANE_DEMO_DESC), read(ZORVANE_TEXTURE_NAMES));
    std::fputs(fx.text.c_str(), stdout);
    fx_failures = fx.failures + (fx.slots == 0 ? 1 : 0);
    if (only == "fx_slots") return fx_failures == 0 ? 0 : 1;
  }
  // The atmosphere presets: every texture they name resolves.
  if (only.empty() || only == "atmo") {
    const auto read = [](const char* path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const AtmoTexturesReport atmo = atmo_textures_check(read(ZORVANE_DEMO_DESC), read(ZORVANE_TEXTURE_NAMES));
    std::fputs(atmo.text.c_str(), stdout);
    fx_failures += atmo.failures + (atmo.textures == 0 ? 1 : 0);
    if (only == "atmo") return fx_failures == 0 ? 0 : 1;
  }
  // The sky sprites and flares: every texture their draws name resolves.
  if (only.empty() || only == "sky") {
    const auto read = [](const char* path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const SkyTexturesReport sky = sky_textures_check(read(ZORVANE_DEMO_DESC), read(ZORVANE_TEXTURE_NAMES));
    std::fputs(sky.text.c_str(), stdout);
    fx_failures += sky.failures + (sky.textures == 0 ? 1 : 0);
    if (only == "sky") return fx_failures == 0 ? 0 : 1;
  }
  // The picture viewer's sets: every picture drawable and written.
  if (only.empty() || only == "pictures") {
    std::ifstream in(ZORVANE_DEMO_DESC);
    std::stringstream text;
    text << in.rdbuf();
    const PicturesReport pictures = pictures_check(text.str());
    std::fputs(pictures.text.c_str(), stdout);
    fx_failures += pictures.failures + (pictures.pictures == 0 ? 1 : 0);
    // The panels' picture tables: the level and medal pictures.
    std::ifstream names_in(ZORVANE_TEXTURE_NAMES);
    std::stringstream names;
    names << names_in.rdbuf();
    const PicturesReport panels = panel_pictures_check(text.str(), names.str());
    std::fputs(panels.text.c_str(), stdout);
    fx_failures += panels.failures + (panels.pictures == 0 ? 1 : 0);
    if (only == "pictures") return fx_failures == 0 ? 0 : 1;
  }
  const PlayRulesReport report = play_rules_run(only);
  std::fputs(report.text.c_str(), stdout);
  std::printf("zv-content-play: %u charts and mirrors, %u failures, %u known failures, %u known failures passing\n",
              report.cases, report.failures, report.known, report.passing);
  return report.failures == 0 && report.passing == 0 && report.cases > 0 && scene_failures == 0 && fx_failures == 0
             ? 0
             : 1;
}
