#pragma once
// The screen managers over a scripted song play, a scripted level-group
// control and a scripted front-end scene; a recording screen to put in a
// manager's stack; the fixture that creates the managers under an arena
// mark and runs frames as the game's hooks do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/progress_link.h"
#include "engine/core/window.h"
#include "engine/input/input.h"
#include "game/environments/scene_types.h"
#include "game/progress/play_progress.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "game/screens/screens_least.h"
#include "game/screens/song_list.h"
#include "platform/common/harness.h"

namespace mgrtest {

// Song play, the control and the scene as the test scripts them.
struct Script {
  std::vector<std::string> calls;
  u8 request = kNoManager;
  u8 flags = 0;
  bool loads = true;
  std::vector<i32> outcomes;  // per frame step; the last repeats
  u32 steps = 0;
  f32 rate = 1.0f;
  i8 unlocked = -1;
  std::vector<u8> direct_starts;  // the run's direct start at each select
  i32 ended_with = -100;
  // The control: state S, loading W, preloaded R.
  u8 state = 1;
  i8 loading = -1;
  i8 preloaded = -1;
  bool waited = false;
  u32 carve = 0;          // bytes the finish carves upward
  u8* carved = nullptr;   // what it carved, patterned until the drop
  bool kept_until_drop = true;
  u8 fade = 1;            // the scene's query answer
  u32 saves = 0;
  i32 save_state = 2;
};
inline Script* g_script = nullptr;

inline void note(const std::string& c) { g_script->calls.push_back(c); }

inline bool op_select(u32 kind, u32 level, u32 difficulty, i32, u32 mode) {
  note("select " + std::to_string(kind) + " " + std::to_string(level) + " " + std::to_string(difficulty) + " " +
       std::to_string(mode));
  g_script->direct_starts.push_back(g_song_run.direct_start);
  return level < 10;
}
inline bool op_load(u32) {
  note("load");
  return g_script->loads;
}
inline void op_begin() { note("begin"); }
inline void op_update() {
  note("step");
  ++g_script->steps;
}
inline void op_draw() { note("song draw"); }
inline i32 op_outcome() {
  const std::vector<i32>& o = g_script->outcomes;
  if (o.empty() || g_script->steps == 0) return 0;
  return o[std::min<size_t>(g_script->steps - 1, o.size() - 1)];
}
inline f32 op_rate() { return g_script->rate; }
inline f32 op_frame_seconds() { return 0.5f; }
inline void op_run_back_start(bool at_current) { note(at_current ? "run_back_start here" : "run_back_start"); }
inline void op_evaluate(u8* bytes, i8* unlocked) {
  note("evaluate");
  bytes[0] = 0;
  bytes[1] = 1;
  *unlocked = g_script->unlocked;
}
inline void op_end(i32 outcome) {
  note("end " + std::to_string(outcome));
  g_script->ended_with = outcome;
}
inline const char* op_cannot_play() { return "scripted"; }
inline i32 op_group(u32 level) { return static_cast<i32>(level); }
inline void op_want(i32 g) { note("want " + std::to_string(g)); }
inline void op_group_state(u8* s, i8* w, i8* r) {
  *s = g_script->state;
  *w = g_script->loading;
  *r = g_script->preloaded;
}
// The control's request: the preloaded group is taken (state 6), the
// preload in flight adopted, anything else read.
inline bool op_request(i32 g) {
  Script& s = *g_script;
  if (s.preloaded == g) {
    s.state = 6;
    note("taken " + std::to_string(g));
  } else if (s.state == 4 && s.loading == g) {
    s.state = 2;
    note("adopted " + std::to_string(g));
  } else {
    s.state = 2;
    s.loading = static_cast<i8>(g);
    note("read " + std::to_string(g));
  }
  return true;
}
inline bool op_finish(i32 g) {
  Script& s = *g_script;
  if (s.state != 6) {
    s.waited = true;
    note("wait");
  }
  note("finish " + std::to_string(g));
  s.state = 1;
  s.loading = -1;
  s.preloaded = -1;
  if (s.carve != 0) {
    s.carved = static_cast<u8*>(mem_up_take(&g_arena, s.carve, 16));
    std::memset(s.carved, 0xA5, s.carve);
  }
  return true;
}
inline void op_drop() {
  Script& s = *g_script;
  note("drop");
  if (s.carved != nullptr) {
    // The switch's blocks must still be there and still carved.
    for (u32 i = 0; i < s.carve; ++i) s.kept_until_drop = s.kept_until_drop && s.carved[i] == 0xA5;
    s.kept_until_drop = s.kept_until_drop && mem_up_mark(&g_arena) >= s.carved + s.carve;
    s.carved = nullptr;
  }
}
inline void op_pads() { note("pads reset"); }
inline void op_black(f32) { note("black"); }
inline void op_effect_step() { note("effect step"); }
inline void op_effect_reset() { note("effect reset"); }

inline void scene_enter(void*, f32, f32) { note("scene enter"); }
inline void scene_leave(void*) { note("scene leave"); }
inline void scene_start(void*) { note("scene start"); }
inline void scene_update(void*) { note("scene update"); }
inline void scene_draw(void*) { note("scene draw"); }
inline u8 scene_fade(void*) { return g_script->fade; }
inline void scene_mode(void*, u32 m) { note("scene mode " + std::to_string(m)); }
inline const LevelSceneTypeOps kScene = {nullptr,     nullptr,    scene_enter, scene_leave, scene_start, scene_update,
                                  nullptr,     scene_draw, scene_fade,  scene_mode,  nullptr,     nullptr};
inline bool g_no_scene = false;
// A real environment in place of the scripted scene (null: the script's).
inline const LevelSceneTypeOps* g_environment_ops = nullptr;
inline void* g_environment = nullptr;
inline const LevelSceneTypeOps* op_scene(void** instance) {
  *instance = g_environment;
  if (g_environment_ops != nullptr) return g_environment_ops;
  return g_no_scene ? nullptr : &kScene;
}

inline i32 progress_save_state() { return g_script->save_state; }
inline void progress_save_write() { ++g_script->saves; }

inline SongScreenOps script_ops() {
  return SongScreenOps{nullptr,           nullptr,     op_select,         op_load,         op_begin,
                       op_update,         op_draw,     op_outcome,        op_rate,
                       op_frame_seconds,  op_run_back_start, op_evaluate,       op_end,
                       op_cannot_play,    op_group,    op_want,           op_group_state,  op_request,
                       op_finish,         op_drop,     op_pads,           op_black,        op_effect_step,
                       op_effect_reset,   op_scene};
}

// A recording screen put in a manager's stack in place of a least one.
struct Watched {
  ScreenClass base;
  i32 id;
  u32 enters;
  u32 updates;
};
inline i32 g_watched_id = 0;
inline i32 watched_enter(ScreenClass* s, i32) {
  ++reinterpret_cast<Watched*>(s)->enters;
  return 0;
}
inline void watched_update(ScreenClass* s) { ++reinterpret_cast<Watched*>(s)->updates; }
inline u32 watched_scratch(ScreenClass*, u32* align) {
  *align = 16;
  return 48;
}
inline i32 watched_id(ScreenClass*) { return g_watched_id; }
constexpr ScreenOps kWatchedOps = {watched_enter,       screen_default_init, watched_update, screen_default_draw,
                                   screen_default_leave, watched_scratch,    watched_id};

class ManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    ops_ = script_ops();
    ops_.pending_screen = &script_.request;
    ops_.app_flags = &script_.flags;
    screen_managers_install(&ops_);
    saved_window_ = g_main_window.settings_loaded;
    g_main_window.settings_loaded = 1;
    link_ = g_progress_link;
    g_progress_link.save_state = progress_save_state;
    g_progress_link.save_write_begin = progress_save_write;
    g_screen_counts = ScreenCounts{};
    g_panel_bytes = PanelBytes{0, 0, 1, 0};
    g_title_sign = TitleSign{};
    attract_reset();
    g_attract_host = AttractHostOps{};
    g_no_scene = false;
    g_environment_ops = nullptr;
    g_environment = nullptr;
    plat::harness::setting_override("ZORVANE_SONG", "off");
    song_list_reset();
    screens_least_reset();
    mark_ = mem_up_mark(&g_arena);
    screen_managers_create();
    screen_managers_prepare();
  }
  void TearDown() override {
    screen_managers_shutdown();
    screen_managers_release();
    mem_up_restore(&g_arena, mark_);
    screen_managers_install(nullptr);
    plat::harness::settings_clear_overrides();
    song_list_reset();
    screens_least_reset();
    g_main_window.settings_loaded = saved_window_;
    g_progress_link = link_;
    g_input_players[0] = PlayerDevices{};
    g_script = nullptr;
  }
  // One frame as the game's hooks run it.
  void frame() {
    screen_managers_open_front_end();
    script_.flags &= static_cast<u8>(~kScreenFlagMusicFade);
    screen_managers_take_request();
    screen_managers_update();
    screen_managers_draw(nullptr);
  }
  // Puts a watched screen at `id` of `stack` (before preparation to count
  // in the scratch).
  Watched* watch(ScreenStack* stack, i32 id) {
    g_watched_id = id;
    auto* w = reinterpret_cast<Watched*>(screen_stack_register(stack, &kWatchedOps, sizeof(Watched)));
    w->id = id;
    w->enters = 0;
    w->updates = 0;
    return w;
  }
  // A run of level 3 at difficulty 1, started from the front end.
  void start_run(u32 level = 3) {
    frame();
    screen_fe_start_run(kKeyboardSlot, level, 1, kNoRule, kRunNormal);
  }
  u32 count(const std::string& c) const {
    return static_cast<u32>(std::count(script_.calls.begin(), script_.calls.end(), c));
  }
  i32 sp_top() const { return screen_stack_top(&g_song_play->stack); }

  Script script_;
  SongScreenOps ops_{};
  u8* mark_ = nullptr;
  u8 saved_window_ = 0;
  ProgressLink link_{};
};

}  // namespace mgrtest
