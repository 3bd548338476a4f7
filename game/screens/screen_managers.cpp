/*
 * Runs the top-level flow between the menus and a song as two screens on one manager stack, each
 * owning a stack of its own screens. The front end writes the chosen run into g_song_run and steps
 * its phase until the scene, title sign and campaign panel are out of the way, then raises a
 * request byte that a later hook turns into a push of song play. Song play loads the run, steps
 * it, ends it behind black frames and pops itself, or starts another attract run in place. Each
 * manager marks the arena before it loads and restores the mark after its level or scene has gone,
 * so that order must hold.
 */
#include "game/screens/screen_managers.h"

#include "game/progress/save_image.h"
#include "game/progress/progress_services.h"
#include "game/screens/song_screens.h"
#include "game/screens/timed_cue.h"

#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/core/window.h"
#include "engine/input/input.h"
#include "engine/render/blocks.h"
#include "engine/ui/menu_sign.h"
#include "game/environments/scene_types.h"
#include "game/progress/play_progress.h"
#include "game/screens/hud_results.h"
#include "game/screens/screen_services.h"
#include "game/screens/screens_least.h"
#include "platform/common/calllog.h"
#include "platform/common/script.h"

// Rule, group and linked group start at -1, which the >= 0 tests below read as none.
SongRun g_song_run = {0, 0, 0, kNoRule, 0, -1, 0, 0, 0, 0.0f, -1, 0};
ScreenCounts g_screen_counts = {};
ScreenStack g_manager_stack = {};
FrontEndManager* g_front_end = nullptr;
SongPlayManager* g_song_play = nullptr;
PadBinding g_pad_binding = {};

namespace {

// Without song play's table the managers keep their request and flags here.
u8 g_managers_own_request = kNoManager;
u8 g_managers_own_flags = 0;
const SongScreenOps* g_managers_ops = nullptr;
// True from a successful load until screen_sp_end_run; it gates both the song's drawing and the
// call of its end operation.
bool g_song_loaded = false;
// The front end's play mode before attract play took over; it is the
// mode again once the player stops attract play.
u32 g_managers_mode_before_attract = 0;

// Returns a reference, so callers read and write the installed table's own byte when there is one.
// The choice is made again at each call, and nothing is copied over when a table is installed
// later.
u8& managers_request() {
  return g_managers_ops != nullptr && g_managers_ops->pending_screen != nullptr ? *g_managers_ops->pending_screen
                                                                                : g_managers_own_request;
}
u8& managers_flags() {
  return g_managers_ops != nullptr && g_managers_ops->app_flags != nullptr ? *g_managers_ops->app_flags
                                                                          : g_managers_own_flags;
}
bool managers_with_groups() { return g_managers_ops != nullptr && g_managers_ops->level_group != nullptr; }

// The front end's level scene; an entry without operations is skipped and
// its query answers 1.
struct ManagersScene {
  const LevelSceneTypeOps* ops;
  void* instance;
};
ManagersScene managers_scene() {
  ManagersScene s{nullptr, nullptr};
  if (g_managers_ops != nullptr && g_managers_ops->frontend_scene != nullptr) {
    // The operation fills in the instance pointer as well as returning the table, so both are
    // fetched afresh for each use.
    s.ops = g_managers_ops->frontend_scene(&s.instance);
  }
  return s;
}
void scene_set_mode(const ManagersScene& s, u32 mode) {
  if (s.ops != nullptr && s.ops->set_fade_mode != nullptr) s.ops->set_fade_mode(s.instance, mode);
}
u8 scene_query(const ManagersScene& s) {
  // 1 is the answer the hand-over in screen_fe_update waits for, so a front end without a scene is
  // not held up here.
  if (s.ops == nullptr || s.ops->fade_state == nullptr) return 1;
  return s.ops->fade_state(s.instance);
}

void managers_black(f32 alpha) {
  if (g_managers_ops != nullptr && g_managers_ops->black_overlay != nullptr) g_managers_ops->black_overlay(alpha);
}

void managers_effect_reset() {
  if (g_managers_ops != nullptr && g_managers_ops->screen_effect_reset != nullptr) g_managers_ops->screen_effect_reset();
}

// The selected run's selection; false (its line printed) when there is no
// such song.
bool managers_select(u32 kind, u32 level, u32 difficulty, i32 rule) {
  // The run is recorded before the select operation is asked, so a refused run still stands in
  // g_song_run. The mode is not a parameter: whatever r.mode holds at this point is passed on, so
  // a caller that needs another mode sets it first.
  SongRun& r = g_song_run;
  r.kind = kind;
  r.level = level;
  r.difficulty = difficulty;
  r.rule = rule;
  // The pause and failure menus ask the running challenge's rule.
  chal_rule_select(rule >= 0 ? chal_instance(static_cast<u32>(rule)) : nullptr);
  r.group = managers_with_groups() ? g_managers_ops->level_group(level) : -1;
  if (g_managers_ops == nullptr || g_managers_ops->select == nullptr) return true;
  if (g_managers_ops->select(kind, level, difficulty, rule, r.mode)) return true;
  std::fprintf(stderr, "zorvane: song: no level %u at difficulty %u; no song runs\n", level, difficulty);
  return false;
}

// The song's level dropped: the control's link record released and
// uninstantiated, the song's group none.
void managers_drop_level() {
  SongRun& r = g_song_run;
  // Only a group that song play really linked is dropped. Since linked_group is set to -1
  // afterwards, a second call does nothing, which screen_sp_unload relies on.
  if (r.linked_group >= 0 && g_managers_ops != nullptr && g_managers_ops->drop_group != nullptr) {
    g_managers_ops->drop_group();
  }
  r.linked_group = -1;
}

constexpr ScreenOps kFrontEndOps = {screen_fe_enter, screen_fe_init, screen_fe_update, screen_fe_draw,
                                    screen_fe_leave, screen_default_scratch_size,
                                    [](ScreenClass*) -> i32 { return kManagerFrontEnd; }};
constexpr ScreenOps kSongPlayOps = {screen_sp_enter, screen_sp_init,  screen_sp_update, screen_sp_draw,
                                    screen_sp_leave, screen_default_scratch_size, screen_sp_id};

// The top screen of a manager's stack gets its frame.
void managers_update_top(ScreenStack* stack) {
  stack->frame_stamp = g_frame.frame_counter;
  // The top screen is looked up once, before its update runs, so a push or pop made inside the
  // update does not change which screen gets this frame.
  ScreenClass* top = screen_stack_top_screen(stack);
  stack->current_id = screen_stack_top(stack);
  if (top != nullptr) top->ops->update(top);
}

// Chooses the next attract excerpt and selects it as an attract run.
bool managers_select_attract() {
  u32 level = 0;
  u32 difficulty = 0;
  attract_start(&level, &difficulty);
  // Must be set before managers_select, which hands r.mode to the select operation.
  g_song_run.mode = kPlayModeAttract;
  g_song_run.frame_limit = 0;
  ++g_screen_counts.attract_runs;
  return managers_select(kRunAttract, level, difficulty, kNoRule);
}

}  // namespace

void screen_managers_install(const SongScreenOps* ops) { g_managers_ops = ops; }
const SongScreenOps* screen_managers_ops() { return g_managers_ops; }

// ---- Game side ------------------------------------------------------------------------------

void screen_managers_create() {
  plat::calllog_record("screen_managers_create");
  // Both managers register themselves in this stack, so it has to be initialised before they are
  // created.
  screen_stack_init(&g_manager_stack, 2);
  screen_fe_create();
  screen_sp_create();
}

void screen_managers_prepare() {
  plat::calllog_record("screen_managers_prepare");
  // Request and flags are reset even when no stack has been created, hence before the null test.
  managers_request() = kNoManager;
  managers_flags() = 0;
  if (g_manager_stack.screens == nullptr) return;
  screen_stack_prepare(&g_manager_stack);
}

void screen_managers_open_front_end() {
  if (g_manager_stack.screens == nullptr) return;
  if (g_manager_stack.depth == 0 || screen_stack_top(&g_manager_stack) == -1) {
    screen_stack_push(&g_manager_stack, kManagerFrontEnd);
  }
}

void screen_managers_take_request() {
  u8& request = managers_request();
  if (request == kNoManager || g_manager_stack.screens == nullptr) return;
  const i32 id = request;
  // Cleared before the push, so a request raised while the push runs is kept instead of being
  // wiped.
  request = kNoManager;
  screen_stack_push(&g_manager_stack, id);
}

void screen_managers_update() {
  if (g_manager_stack.screens == nullptr) return;
  managers_update_top(&g_manager_stack);
}

void screen_managers_draw(void* draw_context) {
  if (g_manager_stack.screens == nullptr) return;
  ScreenClass* top = screen_stack_top_screen(&g_manager_stack);
  if (top != nullptr) top->ops->draw(top, draw_context);
}

void screen_managers_shutdown() {
  plat::calllog_record("screen_managers_shutdown");
  if (g_manager_stack.screens == nullptr) return;
  ScreenClass* top = screen_stack_top_screen(&g_manager_stack);
  // The -1 tells the front end that nothing follows, so it closes its panels and clears its own
  // stack. Only the top manager is told; the depth is then set to 0 directly.
  if (top != nullptr) top->ops->leave(top, -1);
  g_manager_stack.depth = 0;
}

void screen_managers_release() {
  // No leave operation runs here. With the screens pointer null again, the hooks above return
  // early until the stack is created anew.
  g_manager_stack = ScreenStack{};
  g_front_end = nullptr;
  g_song_play = nullptr;
}

i32 screen_managers_top() { return g_manager_stack.screens != nullptr ? screen_stack_top(&g_manager_stack) : -1; }

void screen_managers_line(char* out, u32 size) {
  const ScreenCounts& c = g_screen_counts;
  char results[96];
  hud_results_line(results, sizeof(results));
  std::snprintf(out, size,
                "zorvane: screens: front end entered %u, runs started %u, hand-overs %u (first at frame %u), "
                "song-play ends %u, front end resumed %u, attract runs %u (faded in %u, next %u, stopped %u, captions %u), "
                "refused stack calls %u, "
                "failures %u, count-in ticks %u (digits %u, drawn %u, transitions %u), timed cues %u (flashes %u), "
                "saves %u, render holds %u, %s, path",
                c.front_end_entered, c.runs_started, c.hand_overs, c.first_hand_over_frame, c.song_play_ends,
                c.front_end_resumed, c.attract_runs, g_attract.fades_in, g_attract.next_entries, g_attract.stops,
                g_attract.captions, g_screen_refusals, g_song_screen_counts.failures,
                g_song_screen_counts.ticks, g_song_screen_counts.digits, g_song_screen_counts.digit_texts,
                g_song_screen_counts.transitions, g_timed_cue.starts, g_timed_cue.flashes,
                g_song_screen_counts.saves, c.render_holds, results);
  // The song-play screens entered, in order.
  u32 used = static_cast<u32>(std::strlen(out));
  // path_length may exceed the array, so it is clamped to the 32 entries that exist.
  const u32 shown = c.path_length < kScreenPathLength ? c.path_length : kScreenPathLength;
  if (shown == 0 && used + 6 < size) std::snprintf(out + used, size - used, " none");
  // An entry is a u8, so the longest text is a space and three digits: \" 255\" takes 4 characters
  // and a terminator, 5 bytes. Entries that might not fit are left out whole.
  for (u32 i = 0; i < shown && used + 5 < size; ++i) {
    std::snprintf(out + used, size - used, " %u", static_cast<u32>(c.path[i]));
    used = static_cast<u32>(std::strlen(out));
  }
}

// ---- Front end ------------------------------------------------------------------------------

void screen_fe_create() {
  // The registration is given the full manager size and ScreenClass is the first member, which is
  // what lets the same pointer serve as both types here and in the callbacks.
  auto* fe = reinterpret_cast<FrontEndManager*>(
      screen_stack_register(&g_manager_stack, &kFrontEndOps, sizeof(FrontEndManager)));
  g_front_end = fe;
  fe->phase = 0;
  fe->scene_updated = 0;
  fe->arena_mark = nullptr;
  fe->first_run_offer_made = 0;
  screen_stack_init(&fe->stack, kFrontEndScreens);
  screen_shared_create(&fe->stack);
  screens_least_register_front_end(&fe->stack);
}

void screen_fe_init(ScreenClass* self) {
  auto* fe = reinterpret_cast<FrontEndManager*>(self);
  screen_stack_prepare(&fe->stack);
  fe->first_run_offer_made = 0;
}

void screen_fe_open_main(FrontEndManager* fe) {
  screen_stack_push(&fe->stack, kScreenMainMenu);
  // The offer goes on top of the main menu, so the menu lies beneath it when it closes. The flag
  // limits it to once per screen_fe_init, even if the main menu is opened again after attract
  // play.
  if (fe->first_run_offer_made == 0 && g_main_window.settings_loaded == 0) {
    fe->first_run_offer_made = 1;
    screen_stack_push(&fe->stack, kScreenFirstRunOffer);
  }
}

i32 screen_fe_enter(ScreenClass* self, i32) {
  auto* fe = reinterpret_cast<FrontEndManager*>(self);
  ++g_screen_counts.front_end_entered;
  // Depth is 0 on the first entry and after attract play, which clears the menus; a run started
  // from a menu leaves them stacked.
  if (fe->stack.depth == 0) {
    screen_fe_open_main(fe);
  } else {
    // A song started from a menu: that menu resumes as it was.
    ++g_screen_counts.front_end_resumed;
  }
  g_input_menu.owner = 2;
  // The hand-over left the phase at -1, and the menus are updated only in phase 0.
  fe->phase = 0;
  screen_fe_begin_scene(fe);
  // Keeps screen_fe_draw black until the scene has had an update in this visit.
  fe->scene_updated = 0;
  return 0;
}

void screen_fe_begin_scene(FrontEndManager* fe) {
  // Taken before the scene enters, so that screen_fe_leave can give back whatever the scene carves
  // from the arena.
  fe->arena_mark = mem_up_mark(&g_arena);
  // Starts the scene at a random clock value: the factor maps the 32-bit range onto 0 to about
  // 2400, so a draw of 2147483648 gives about 1200.
  g_scene_clock = static_cast<f32>(rand_next_u32(&g_frame.random)) * 5.5879354e-7f;
  const ManagersScene s = managers_scene();
  if (s.ops == nullptr) return;
  if (s.ops->enter != nullptr) s.ops->enter(s.instance, g_scene_clock, 0.0f);
  if (s.ops->start != nullptr) s.ops->start(s.instance);
  scene_set_mode(s, 1);
  scene_set_mode(s, 2);
}

void screen_fe_update(ScreenClass* self) {
  auto* fe = reinterpret_cast<FrontEndManager*>(self);
  // 1.
  if (fe->phase == 0) managers_update_top(&fe->stack);
  // 2-3.
  const ManagersScene s = managers_scene();
  // The scene is stepped in every phase, so it keeps moving and fading while the menus are already
  // frozen for the hand-over.
  if (s.ops != nullptr && s.ops->update != nullptr) {
    scene_call_update(s.ops, s.instance);
    fe->scene_updated = 1;
  }
  g_scene_clock += g_frame.frame_time;
  // 4.
  if (fe->phase == 0) {
    // Attract play only sets phase 1 here; the hand-over steps begin with the next frame's update.
    if (attract_idle_tick()) screen_fe_start_attract(fe);
    return;
  }
  // 5. The level's group: the control must be idle or preloading this
  // very group.
  if (fe->phase == 1) {
    const i32 g = g_song_run.group;
    if (managers_with_groups() && g >= 0) {
      u8 state = 0;
      i8 loading = -1;
      i8 preloaded = -1;
      g_managers_ops->group_state(&state, &loading, &preloaded);
      // For group 5, state 4 with 5 loading passes, and so does nothing loading (-1). If group 3
      // is loading, the update returns and asks again next frame, still in phase 1.
      if (!((state == 4 && loading == g) || loading == -1)) return;
    }
    // Leaving phase 1 makes the fade, the title command and the group request happen once. Control
    // then falls through, so the exit test below already runs in this frame.
    fe->phase = 2;
    scene_set_mode(s, 3);
    screen_title_command(0);
    if (managers_with_groups() && g >= 0) g_managers_ops->request_group(g);
  }
  // 6.
  managers_flags() |= kScreenFlagMusicFade;
  // Once the request is out, later updates stop here, so the hand-over is neither requested nor
  // counted twice.
  if (fe->phase == -1) return;
  // Everything in front of the scene must have gone first. screen_title_busy is more than a query:
  // polling it here also sends a sign that was still landing on its way.
  if (scene_query(s) != 1 || g_title_sign.busy != 0 || screen_title_busy() || g_panel_bytes.campaign_shown != 0 ||
      g_panel_bytes.campaign_wanted != 0) {
    return;
  }
  fe->phase = -1;
  // Only a byte is set; the push happens when screen_managers_take_request next runs, outside this
  // manager's own update.
  managers_request() = kManagerSongPlay;
  // The old count is compared, so the frame number is stored for the first hand-over alone.
  if (g_screen_counts.hand_overs++ == 0) g_screen_counts.first_hand_over_frame = g_frame.frame_counter;
}

void screen_fe_draw(ScreenClass* self, void* draw_context) {
  auto* fe = reinterpret_cast<FrontEndManager*>(self);
  ScreenClass* top = screen_stack_top_screen(&fe->stack);
  if (top != nullptr) top->ops->draw(top, draw_context);
  if (fe->scene_updated == 0) {
    managers_black(1.0f);
    return;
  }
  const ManagersScene s = managers_scene();
  if (s.ops != nullptr) scene_call_draw(s.ops, s.instance);
}

void screen_fe_leave(ScreenClass* self, i32 next) {
  auto* fe = reinterpret_cast<FrontEndManager*>(self);
  // With another manager following, the menu stack is left as it is, and screen_fe_enter finds a
  // depth above 0 and resumes it.
  if (next == -1) {
    campaign_panel_close();
    song_board_panel_close();
    extras_panel_close();
    screen_stack_clear(&fe->stack);
  }
  const ManagersScene s = managers_scene();
  // The scene leaves before the arena returns to the mark taken ahead of its enter, so its arena
  // memory is still intact while it runs.
  if (s.ops != nullptr && s.ops->leave != nullptr) s.ops->leave(s.instance);
  managers_flags() |= kScreenFlagSongHolds;
  if (fe->arena_mark != nullptr) mem_up_restore(&g_arena, fe->arena_mark);
}

void screen_fe_start_attract(FrontEndManager* fe) {
  // With the menus gone, the front end opens at the main menu when attract play ends.
  screen_stack_clear(&fe->stack);
  // The guard keeps attract mode itself from being saved, which would make the restore in
  // screen_sp_update put attract mode back.
  if (g_song_run.mode != kPlayModeAttract) g_managers_mode_before_attract = g_song_run.mode;
  if (managers_select_attract()) fe->phase = 1;
}

void screen_fe_start_run(u32 pad_slot, u32 level, u32 difficulty, i32 rule, u32 kind) {
  screen_bind_player_pad(pad_slot);
  const bool selected = managers_select(kind, level, difficulty, rule);
  // Only the run being selected starts directly.
  g_song_run.direct_start = 0;
  // A refused run leaves the phase alone, so the menus carry on.
  if (!selected) return;
  ++g_screen_counts.runs_started;
  // The first run is remembered in the save image (option flag bit 0),
  // with the options block, and saved; while the save loads there is no
  // image and nothing is written.
  SaveImage* image = save_image_live();
  if (image != nullptr && (image->option_flags & kSaveOptionFirstRun) == 0) {
    image->option_flags = static_cast<u16>(image->option_flags | kSaveOptionFirstRun);
    save_store_options_block();
  }
  // This is what starts the hand-over: the next front end update sees phase 1 and stops updating
  // the menus.
  if (g_front_end != nullptr) g_front_end->phase = 1;
}

void screen_fe_scene_set_mode(u32 mode) { scene_set_mode(managers_scene(), mode); }
u8 screen_fe_scene_query() { return scene_query(managers_scene()); }
u8& screen_managers_flags() { return managers_flags(); }

// ---- Song play ------------------------------------------------------------------------------

void screen_sp_create() {
  auto* sp = reinterpret_cast<SongPlayManager*>(
      screen_stack_register(&g_manager_stack, &kSongPlayOps, sizeof(SongPlayManager)));
  g_song_play = sp;
  sp->arena_mark = nullptr;
  // Starting as unloaded makes screen_sp_unload skip its teardown if no run was ever loaded.
  sp->state = kSongPlayStateUnloaded;
  sp->continue_attract = 0;
  sp->ending_frames = 0;
  screen_stack_init(&sp->stack, kSongPlayScreens);
  screen_shared_create(&sp->stack);
  song_screens_register(&sp->stack);
}

void screen_sp_init(ScreenClass* self) { screen_stack_prepare(&reinterpret_cast<SongPlayManager*>(self)->stack); }

i32 screen_sp_id(ScreenClass*) { return kManagerSongPlay; }

i32 screen_sp_enter(ScreenClass* self, i32) {
  auto* sp = reinterpret_cast<SongPlayManager*>(self);
  screen_sp_reload(sp);
  // The playing screen is pushed even when the load failed; the end request set by
  // screen_sp_reload then closes the run in the next update that gets that far.
  screen_stack_push(&sp->stack, kScreenPlaying);
  return 0;
}

void screen_sp_reload(SongPlayManager* sp) {
  SongRun& r = g_song_run;
  sp->arena_mark = mem_up_mark(&g_arena);
  // The level's group is finished under song play's own mark: what the
  // switch carves lives until the level is dropped.
  if (managers_with_groups() && r.group >= 0 && g_managers_ops->finish_group != nullptr &&
      g_managers_ops->finish_group(r.group)) {
    // Recorded only after the group was really finished, so managers_drop_level releases nothing
    // that was not linked.
    r.linked_group = r.group;
  }
  managers_flags() |= kScreenFlagSongHolds;
  timed_cue_stop();
  // A new run: no special (credits) rule from the last one.
  chal_special_activate(false);
  sp->state = kSongPlayStatePlaying;
  sp->continue_attract = 0;
  r.frames = 0;
  r.stopped_seconds = 0.0f;
  r.end_outcome = 0;
  r.song_start_frame = g_frame.frame_counter;
  // Stays false if the load fails or there is no load operation, so neither the draw nor the end
  // operation is called for a song that is not there.
  g_song_loaded = false;
  if (g_managers_ops == nullptr || g_managers_ops->load == nullptr) return;
  if (!g_managers_ops->load(0)) {
    screens_least_cannot_play();
    // Nothing plays: the run ends at once.
    sp->state = kSongPlayStateEndRequested;
    r.end_outcome = 3;
    return;
  }
  g_song_loaded = true;
  if (g_managers_ops->begin != nullptr) g_managers_ops->begin();
  // Input script lines anchored to the song count from this frame.
  plat::script_anchor_song();
}

void screen_sp_request_end(i32 outcome) {
  // The first request wins: once the state has left playing, later ones cannot change the outcome,
  // and a run already ending is not ended again.
  if (g_song_play == nullptr || g_song_play->state != kSongPlayStatePlaying) return;
  g_song_run.end_outcome = outcome;
  g_song_play->state = kSongPlayStateEndRequested;
}

void screen_sp_update(ScreenClass* self) {
  auto* sp = reinterpret_cast<SongPlayManager*>(self);
  // 1. The ending.
  if (sp->state == kSongPlayStateEnding) {
    if (g_managers_ops != nullptr && g_managers_ops->screen_effect_step != nullptr) {
      g_managers_ops->screen_effect_step();
    }
    const u32 frames = sp->ending_frames + 1u;
    // The count saturates, because a u8 would wrap from 255 to 0 and start the two-frame wait over
    // while the panels below are still up.
    sp->ending_frames = static_cast<u8>(frames < 255 ? frames : 255);
    // screen_sp_end_run sets the count to 0, so the first ending update makes it 1 and returns;
    // the second makes it 2 and may go on.
    if (frames < 2) return;
    // The level and its memory stay in place for as long as the panel bytes ask, however many
    // frames that takes.
    if (g_panel_bytes.results_state != 1 || g_panel_bytes.board_shown != 0) return;
    managers_effect_reset();
    // The level is dropped while its memory still exists; only then does the arena go back to the
    // mark.
    managers_drop_level();
    if (sp->arena_mark != nullptr) mem_up_restore(&g_arena, sp->arena_mark);
    sp->state = kSongPlayStateUnloaded;
    // continue_attract is set only when attract play asked for its next excerpt; otherwise song
    // play leaves the manager stack.
    if (sp->continue_attract == 0) {
      // Attract play is over (stopped, or its song could not play): the
      // front end's own play mode again.
      if (g_song_run.mode == kPlayModeAttract) {
        attract_end();
        g_song_run.mode = g_managers_mode_before_attract;
      }
      screen_stack_pop(&g_manager_stack);
      return;
    }
    // The next attract run, in place.
    screen_sp_unload(sp);
    managers_select_attract();
    // Attract play may have read the group into the staging slot already.
    if (managers_with_groups() && g_song_run.group >= 0 && !attract_group_requested(g_song_run.group)) {
      g_managers_ops->request_group(g_song_run.group);
    }
    screen_sp_reload(sp);
    // There is no return after this, so the new run gets its first frame in the same update.
    screen_stack_push(&sp->stack, kScreenPlaying);
  }
  // 2.
  i32 answer = 0;
  if (g_song_run.mode == kPlayModeAttract) {
    answer = attract_frame();
    // Answer 2 ends the excerpt at once, without a frame for the screens, and marks that another
    // follows. Answer 1 is handled after the screens' update and leaves continue_attract at 0,
    // which leads back to the front end.
    if (answer == 2) {
      sp->continue_attract = 1;
      screen_sp_end_run(sp);
      return;
    }
  }
  // 3.
  managers_update_top(&sp->stack);
  // 4.
  if (sp->state == kSongPlayStateEndRequested || answer == 1) {
    // Tested after the screens' update, so an end requested there takes effect in the same frame,
    // before the song is stepped again.
    screen_sp_end_run(sp);
    return;
  }
  // 5. While play is held the renderer keeps what halted instances queued:
  // its next compaction skips their owners' updates, for that frame.
  if (g_managers_ops != nullptr && g_managers_ops->update != nullptr) g_managers_ops->update();
  if (g_managers_ops != nullptr && g_managers_ops->play_held != nullptr && g_managers_ops->play_held()) {
    g_block_update_skip = 1;
    ++g_screen_counts.render_holds;
  }
  // Reached only by frames that ran the song step; ending frames and the frame that ends the run
  // are not counted.
  ++g_song_run.frames;
}

void screen_sp_end_run(SongPlayManager* sp) {
  screen_stack_clear(&sp->stack);
  if (g_managers_ops != nullptr && g_managers_ops->pad_effects_reset != nullptr) g_managers_ops->pad_effects_reset();
  // The flag is cleared right after, so the end operation runs at most once for each successful
  // load.
  if (g_song_loaded && g_managers_ops != nullptr && g_managers_ops->end != nullptr) {
    g_managers_ops->end(g_song_run.end_outcome);
  }
  g_song_loaded = false;
  ++g_screen_counts.song_play_ends;
  sp->state = kSongPlayStateEnding;
  // Restarts the black-frame count that screen_sp_update waits on.
  sp->ending_frames = 0;
}

void screen_sp_draw(ScreenClass* self, void* draw_context) {
  auto* sp = reinterpret_cast<SongPlayManager*>(self);
  // Black replaces the song for the whole ending, so the level can be dropped without being drawn;
  // the top screen, if there is one, still draws over it.
  if (sp->state == kSongPlayStateEnding) {
    managers_black(1.0f);
  } else if (g_managers_ops != nullptr && g_managers_ops->draw != nullptr && g_song_loaded) {
    g_managers_ops->draw();
    if (g_song_run.mode == kPlayModeAttract) attract_draw();
  }
  ScreenClass* top = screen_stack_top_screen(&sp->stack);
  if (top != nullptr) top->ops->draw(top, draw_context);
}

void screen_sp_leave(ScreenClass* self, i32) {
  auto* sp = reinterpret_cast<SongPlayManager*>(self);
  screen_stack_clear(&sp->stack);
  // Needed for a leave in the middle of a run, as at shutdown; after a normal ending the state is
  // already unloaded.
  screen_sp_unload(sp);
  managers_flags() &= static_cast<u8>(~kScreenFlagSongHolds);
}

void screen_sp_unload(SongPlayManager* sp) {
  if (sp->state != kSongPlayStateUnloaded) {
    // A run still playing is ended first, so its end operation is not skipped. The state goes from
    // 0 to 2 and then straight to 3, without the two-frame wait of screen_sp_update.
    if (sp->state != kSongPlayStateEnding) screen_sp_end_run(sp);
    managers_effect_reset();
    // The level goes before its memory does.
    managers_drop_level();
    if (sp->arena_mark != nullptr) mem_up_restore(&g_arena, sp->arena_mark);
    sp->state = kSongPlayStateUnloaded;
  }
  // Also reached when the state was already unloaded; with linked_group at -1 it has no effect.
  managers_drop_level();
}

// ---- Shared services ------------------------------------------------------------------------

namespace {
const u32 kTitleSignKind = 0;
// High in the view, 12 units ahead, flying in from the top edge.
MenuSignDesc g_title_desc = {0, &kTitleSignKind, 0, 0.0f, 0.55f, 12.0f, 0, 0};
// Set while a hidden sign has yet to be told to leave; screen_title_busy sends the command and
// clears it.
u8 g_title_leave_pending = 0;
}  // namespace

void screen_title_show(u32 text_id) {
  plat::calllog_record("screen_title_show");
  TitleSign& t = g_title_sign;
  if (t.text_id != text_id) t.text_id = text_id;
  if (g_title_desc.text_id != text_id) ui_element_set_text_id(&g_title_desc, static_cast<u16>(text_id), false);
  // Showing the title again cancels a leave that has not been sent yet.
  g_title_leave_pending = 0;
  ui_sign_show(&g_title_desc, false);
  t.shown = 1;
}

void screen_title_hide() {
  plat::calllog_record("screen_title_hide");
  g_title_sign.shown = 0;
  // Nothing is left pending when no sign is up, so a later sign is not sent away by an old hide.
  g_title_leave_pending = ui_sign_is_shown(g_title_desc.handle) ? 1 : 0;
  // Polled for its side effect: a sign that has already landed gets its leave command now, not at
  // the next poll.
  screen_title_busy();
}

void screen_title_command(u32 command) {
  ui_title_sign_command(command);
  if (command == 0) screen_title_hide();
}

bool screen_title_busy() {
  const MenuSign* s = ui_sign_lookup(g_title_desc.handle);
  if (s == nullptr || s->state == 0) return false;
  // The leave is held back until landing reaches 3. After a hide something must therefore keep
  // polling this function, as the hand-over does; the flag is cleared first so the command goes
  // out once.
  if (g_title_leave_pending != 0 && s->landing == 3) {
    g_title_leave_pending = 0;
    ui_sign_command(g_title_desc.handle, 0);
  }
  // A live sign counts as busy only after a hide; one that is meant to be up answers false.
  return g_title_sign.shown == 0;
}

u32 screen_title_handle() { return g_title_desc.handle; }

void screen_bind_player_pad(u32 pad_slot) {
  // A slot past the keyboard's is ignored and the previous binding stays in force.
  if (pad_slot > kSlotKeyboard) return;
  PadBinding& b = g_pad_binding;
  b.bound = 1;
  b.slot = static_cast<u8>(pad_slot);
  bool guitar = false;
  bool flag = false;
  input_slot_guitar_info(pad_slot, &guitar, &flag);
  b.guitar[0] = guitar ? 1 : 0;
  b.guitar[1] = flag ? 1 : 0;
  PlayerDevices& d = g_input_players[0];
  // Emptied first, so no slot from an earlier binding remains beside the new one.
  d = PlayerDevices{};
  // One bit per slot: slot 3 gives a mask of 8.
  d.mask = static_cast<u16>(1u << pad_slot);
  d.slots[0] = static_cast<u8>(pad_slot);
  d.count = 1;
}

void screen_play_ui_cue(u32 row, const CueParams& params) { cue_play_row(params, row); }
