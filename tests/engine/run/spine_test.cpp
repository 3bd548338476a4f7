/*
 * Drives the engine's start-up, frame loop and shut-down on the platform harness and checks the
 * order of their steps through a shared call log. The storefront and save services and the game's
 * hooks are replaced by lambdas that write names to that same log, so engine steps and outside
 * calls form one sequence to compare. Tests enter through core_entry, core_run or core_startup;
 * those that call core_startup directly also run the top shut-down list themselves, which core_run
 * does on its own. The link, the hooks, the frame state and the shut-down lists are globals, so
 * the fixture resets the link and hooks around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/run/entry.h"
#include "engine/run/frame.h"
#include "engine/run/startup.h"
#include "engine/core/progress_link.h"
#include "engine/core/window.h"
#include "engine/gfx/resource.h"
#include "engine/render/render.h"
#include "platform/common/calllog.h"
#include "platform/common/harness.h"
#include "platform/image/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"

namespace {

using Log = std::vector<std::string>;

// The game's services, recording themselves.
bool g_startup_result = true;
// The initialisers are positional and many members share one signature, so their order must follow
// ProgressLink's: two swapped entries would still compile and log each other's names. The start-up
// answer is read from g_startup_result at call time, which lets a test change it after SetUp. The
// last three return fixed values and log nothing.
ProgressLink recording_link() {
  return ProgressLink{
      [] { plat::calllog_record("steam_startup"); return g_startup_result; },
      [] { plat::calllog_record("steam_overlay_register"); },
      [] { plat::calllog_record("steam_board_ring_init"); },
      [] { plat::calllog_record("steam_stats_register"); },
      [] { plat::calllog_record("steam_board_pump"); },
      [] { plat::calllog_record("steam_board_tick_timers"); },
      [] { plat::calllog_record("steam_frame"); },
      [] { plat::calllog_record("steam_callbacks_unregister"); },
      [] { plat::calllog_record("save_io_start"); },
      [] { plat::calllog_record("save_io_poll"); },
      [] { plat::calllog_record("save_io_stop"); },
      []() -> u16 { return 0; },
      [](u8*, u8*) { return false; },
      [] { return 1.0f / 60.0f; },
  };
}

// In the log, hook_9 is the per-frame update, hook_10 the per-frame draw and hook_11 the
// shut-down.
const AppOps kRecordingOps = [] {
  AppOps ops{};
  ops.frame_update = [] { plat::calllog_record("hook_9"); };
  ops.frame_draw = [] { plat::calllog_record("hook_10"); };
  ops.shutdown = [] { plat::calllog_record("hook_11"); };
  ops.version = kAppOpsVersion;
  return ops;
}();

class Spine : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::ui_reset();
    plat::harness::image_reset();
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
    g_startup_result = true;
    g_progress_link = recording_link();
    g_app_ops = nullptr;
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    core_progress_link_defaults();
    // A test may have pointed this at an AppOps on its own stack, so it must not outlive the test.
    g_app_ops = nullptr;
    plat::harness::set_command_line("");
    plat::harness::ui_reset();
  }
  static Log log() { return plat::harness::calllog_entries(); }
  // The entries that name one of the given steps, in order: the services
  // the steps call record themselves too.
  static Log steps(const Log& l, const Log& names) {
    // Repeats are kept, so comparing the result with the list of names fails on a step that is
    // missing, out of order or run twice.
    Log out;
    for (const std::string& e : l) {
      if (std::find(names.begin(), names.end(), e) != names.end()) out.push_back(e);
    }
    return out;
  }
  static size_t count(const Log& l, const std::string& name) {
    return static_cast<size_t>(std::count(l.begin(), l.end(), name));
  }
};

TEST_F(Spine, CrashPromptOnlyForTheExactSwitch) {
  struct Case {
    const char* command_line;
    int answer;  // 0: no box expected
    int exit_code;
    bool started;  // storefront start reached
  };
  // Only a command line that is exactly -crash asks; a trailing space or a leading word does not.
  // Answering no returns 0 before the storefront start, while yes goes on to it and returns -1
  // because that start is made to fail.
  const Case cases[] = {
      {"-crash", IDNO, 0, false},  {"-crash", IDYES, -1, true}, {"-crash ", 0, -1, true},
      {"x -crash", 0, -1, true},   {"-cras", 0, -1, true},      {"", 0, -1, true},
  };
  g_startup_result = false;  // stop right after the storefront start
  for (const Case& c : cases) {
    plat::harness::msgbox_reset();
    plat::harness::calllog_clear();
    plat::harness::set_command_line(c.command_line);
    if (c.answer != 0) plat::harness::msgbox_push_answer(c.answer);
    EXPECT_EQ(core_entry(), c.exit_code) << '"' << c.command_line << '"';
    const auto boxes = plat::harness::msgbox_records();
    if (c.answer != 0) {
      ASSERT_EQ(boxes.size(), 1u) << c.command_line;
      EXPECT_EQ(boxes[0].caption, "Zorvane Crash");
      EXPECT_EQ(boxes[0].text, "Zorvane has unfortunately crashed. Would you like to run the game again?");
      // The low four bits of a message box type choose its buttons; the mask leaves icon and
      // modality flags unchecked.
      EXPECT_EQ(boxes[0].type & 0xF, MB_YESNO);
      EXPECT_FALSE(boxes[0].has_owner);
    } else {
      EXPECT_TRUE(boxes.empty()) << '"' << c.command_line << '"';
    }
    EXPECT_EQ(count(log(), "steam_startup"), c.started ? 1u : 0u) << '"' << c.command_line << '"';
    EXPECT_EQ(count(log(), "vfs_init"), 0u);  // nothing of start-up ran
  }
}

TEST_F(Spine, StorefrontFailureEndsBeforeAnythingStarts) {
  g_startup_result = false;
  EXPECT_EQ(core_entry(), -1);
  // Compares the whole log unfiltered, so any other recorded call before the exit fails the test.
  EXPECT_EQ(log(), (Log{"steam_startup"}));
  EXPECT_EQ(plat::harness::live_windows(), 0);
}

TEST_F(Spine, StartUpFillsEachListAndShutDownRunsThemInReverse) {
  core_startup();
  EXPECT_EQ(g_shutdown_top.count, 3);
  EXPECT_EQ(g_shutdown_platform.count, 7);
  EXPECT_EQ(g_shutdown_systems.count, 13);
  EXPECT_EQ(g_shutdown_game.count, 2);
  using Fn = void (*)(ShutdownRecord*);
  auto fns = [](const ShutdownList& l) {
    std::vector<Fn> out;
    for (u16 i = 0; i < l.count; ++i) out.push_back(l.records[i].fn);
    return out;
  };
  Fn n = core_nothing;
  EXPECT_EQ(fns(g_shutdown_top),
            (std::vector<Fn>{core_teardown_platform, core_teardown_systems, core_teardown_game}));
  EXPECT_EQ(fns(g_shutdown_platform),
            (std::vector<Fn>{n, n, core_teardown_files, core_teardown_archive, n, n, core_teardown_graphics}));
  EXPECT_EQ(fns(g_shutdown_systems),
            (std::vector<Fn>{n, n, core_teardown_renderer, n, n, core_teardown_audio, core_teardown_text,
                             core_teardown_input, n, n, n, core_teardown_storefront, core_teardown_image_worker}));
  EXPECT_EQ(fns(g_shutdown_game), (std::vector<Fn>{n, core_teardown_frame_record}));
  EXPECT_TRUE(plat::harness::image_started());
  EXPECT_TRUE(IsWindowVisible(g_main_window.window));

  plat::harness::calllog_clear();
  // The top list runs last to first, and each of its three functions logs its name and then runs
  // its own list the same way. So the game teardown comes before its frame record, and among the
  // systems the image worker, added last, goes first and the renderer goes last.
  core_shutdown_list_run(&g_shutdown_top);
  Log teardown;
  for (const std::string& e : log()) {
    if (e.rfind("core_teardown_", 0) == 0) teardown.push_back(e);
  }
  EXPECT_EQ(teardown, (Log{"core_teardown_game", "core_teardown_frame_record", "core_teardown_systems",
                           "core_teardown_image_worker", "core_teardown_storefront", "core_teardown_input",
                           "core_teardown_text", "core_teardown_audio", "core_teardown_renderer",
                           "core_teardown_platform", "core_teardown_graphics", "core_teardown_archive",
                           "core_teardown_files"}));
  // Running a list also empties it, so a later start-up in the same process fills it from nothing.
  for (const ShutdownList* l : {&g_shutdown_top, &g_shutdown_platform, &g_shutdown_systems, &g_shutdown_game}) {
    EXPECT_EQ(l->count, 0);
  }
  EXPECT_FALSE(plat::harness::image_started());
  EXPECT_EQ(plat::harness::live_windows(), 0);
}

TEST_F(Spine, StartUpOrderAcrossTheLayers) {
  core_startup();
  const Log l = log();
  const Log expected = {"vfs_chdir_exe_folder", "vfs_init", "save_io_start", "asset_stream_reset", "wad_mount",
                        "gfx_renderer_init", "tex_find_bmp_encoder", "rend_init", "dtype_registry_build",
                        "asset_handler_stack_clear", "audio_init", "rend_ui_init", "input_init",
                        "steam_overlay_register", "steam_board_ring_init", "steam_stats_register",
                        "tex_stream_start", "rend_frame_record_init", "asset_link_level",
                        "rend_camera_reset_default", "input_receivers_reset", "rend_reset_state"};
  EXPECT_EQ(steps(l, expected), expected);
  core_shutdown_list_run(&g_shutdown_top);
}

TEST_F(Spine, FrameStepsRunInTheirFixedOrder) {
  g_app_ops = &kRecordingOps;
  core_startup();
  plat::harness::calllog_clear();
  EXPECT_TRUE(core_frame());
  const Log expected = {"asset_stream_update", "tex_stream_frame", "save_io_poll", "input_receivers_sort",
                        "rend_frame_begin", "rend_update_viewport_aspect", "input_frame_update",
                        "steam_board_pump", "steam_board_tick_timers", "steam_frame", "rend_advance_oscillators",
                        "hook_9", "rend_camera_frame_update", "audio_update", "rend_view_state_update",
                        "hook_10", "rend_frame_compact", "input_claims_frame_release", "rend_render_frame"};
  // The game's update (hook_9) comes ahead of the camera and view-state steps, and its draw
  // (hook_10) after them but before the render.
  EXPECT_EQ(steps(log(), expected), expected);
  EXPECT_EQ(g_frame.frame_counter, 1u);

  // Without a game attached the hooks are skipped.
  g_app_ops = nullptr;
  plat::harness::calllog_clear();
  EXPECT_TRUE(core_frame());
  EXPECT_EQ(count(log(), "hook_9") + count(log(), "hook_10"), 0u);
  EXPECT_EQ(steps(log(), expected).size(), expected.size() - 2);
  core_shutdown_list_run(&g_shutdown_top);
}

TEST_F(Spine, RunEndsOnTheQuitRequestAfterThatFrameCompletes) {
  // The close request arrives at the third message drain, one drain per frame, so the third frame
  // sees the request and still renders.
  plat::harness::close_at_drain(3);
  u8* const mark = mem_up_mark(&g_arena);
  // Start-up sets the phase from the archive; the game's update keeps it
  // linked, so level shut-down runs hook 11 as with an attached game.
  AppOps ops = kRecordingOps;
  ops.frame_update = [] {
    g_app_phase = kAppPhaseLinked;
    plat::calllog_record("hook_9");
  };
  g_app_ops = &ops;
  EXPECT_EQ(core_run(), 0);
  const Log l = log();
  EXPECT_EQ(count(l, "rend_frame_begin"), 3u);
  EXPECT_EQ(count(l, "rend_render_frame"), 3u);  // the last frame ran to its end
  EXPECT_EQ(g_frame.frame_counter, 3u);
  EXPECT_EQ(g_frame.quit_request, 1);
  EXPECT_EQ(count(l, "hook_11"), 1u);
  // Level shut-down comes before the teardown lists.
  const auto hook11 = std::find(l.begin(), l.end(), "hook_11");
  const auto first_teardown = std::find(l.begin(), l.end(), "core_teardown_game");
  EXPECT_LT(hook11, first_teardown);
  EXPECT_EQ(mem_up_mark(&g_arena), mark);
  EXPECT_EQ(g_shutdown_top.count, 0);
}

// The run hands its arena back at the end, so a second run in the same
// process must carve its own device pools: both start-ups take the same
// arena, and the second run's records are really free.
TEST_F(Spine, TwoRunsInOneProcessEachCarveTheirOwnPools) {
  // Static because a lambda stored as a plain function pointer can capture nothing; cleared by
  // hand since statics outlast a repeat of the test.
  static std::vector<u8*> marks;
  static std::vector<bool> buffer_ok;
  marks.clear();
  buffer_ok.clear();
  g_progress_link.steam_frame = [] {
    marks.push_back(mem_up_mark(&g_arena));
    GpuBuffer* b = gfx_vb_create(64, nullptr, nullptr, false);
    // One buffer taken right after creating one means that nothing from the earlier run still
    // occupies a record in the pool.
    buffer_ok.push_back(b != nullptr && gfx_pool_taken_buffers() == 1);
    gfx_vb_release(b);
  };
  u8* const start = mem_up_mark(&g_arena);
  for (int run = 0; run < 2; ++run) {
    // The drain index carries on from one run to the next, so the close is set relative to it.
    // Each run then does two frames, giving four marks: 0 and 1 from the first run, 2 and 3 from
    // the second.
    plat::harness::close_at_drain(plat::harness::drain_index() + 2);
    EXPECT_EQ(core_run(), 0) << "run " << run;
    EXPECT_EQ(mem_up_mark(&g_arena), start) << "run " << run;
  }
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[2], marks[0]);  // the second start-up took what the first took
  EXPECT_EQ(buffer_ok, (std::vector<bool>{true, true, true, true}));
}

TEST_F(Spine, BareEngineSkipsTheGameHooksToTheEnd) {
  plat::harness::close_at_drain(2);
  g_app_ops = &kRecordingOps;  // installed, but the archive is unusable
  EXPECT_EQ(core_run(), 0);
  // Here no update forces the linked phase, so it stays at kAppPhaseNoArchive, and level shut-down
  // leaves hook_11 uncalled even though the ops are installed.
  EXPECT_EQ(g_app_phase, kAppPhaseNoArchive);
  EXPECT_EQ(count(log(), "hook_11"), 0u);
}

TEST_F(Spine, LastFrameSampleIsZeroUntilTheFirstFrameEnds) {
  core_startup();
  EXPECT_EQ(g_frame.last_frame_sample, 0.0f);
  EXPECT_EQ(g_frame.frame_time, 0.0f);
  EXPECT_EQ(g_frame.frame_counter, 0u);
  // Moves the virtual clock by 16,000,000 ns, which the end of the frame turns into a sample of
  // 0.016 s.
  plat::harness::clock_advance_ns(16000000);
  core_frame();
  EXPECT_NEAR(g_frame.last_frame_sample, 0.016f, 1e-6f);
  core_shutdown_list_run(&g_shutdown_top);
}

// ---- Modules ---------------------------------------------------------------------

}  // namespace
