// The frame's module list and the teardown lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/core/shutdown.h"
#include "tests/support/child.h"
#include "tests/support/numbered.h"

namespace {

using Log = std::vector<std::string>;

Log g_module_calls;

// The number comes from the slot at the time of the call, not from the object. Once the remover is
// gone, `a` is in slot 0 and logs m0.
void module_record(ModuleObject* m) { g_module_calls.push_back(zvtest::numbered("m", m == g_modules.modules[0] ? 0 : 1)); }

void module_remove_self(ModuleObject*) {
  g_module_calls.push_back("remover");
  // Remove entry `current`, shifting the later ones down.
  const u8 i = g_modules.current;
  for (u8 k = i; k + 1 < g_modules.count; ++k) g_modules.modules[k] = g_modules.modules[k + 1];
  --g_modules.count;
  // 255 is also the value the list has outside a pass. The remover was in slot 0, so in a u8 this
  // equals i − 1, the slot before the module that moved up.
  g_modules.current = 255;
}

TEST(ModulePasses, EachModuleOnceAndSelfRemovalSkipsNothing) {
  // The tables hold the same function in all ten places, so the test does not depend on which
  // entry the pass calls.
  ModuleOp recording[10];
  ModuleOp removing[10];
  for (auto& op : recording) op = module_record;
  for (auto& op : removing) op = module_remove_self;
  ModuleObject remover{removing};
  ModuleObject a{recording};
  ModuleObject b{recording};
  g_modules = ModuleList{3, 255, {&remover, &a, &b}};
  g_module_calls.clear();
  core_modules_pass_v3();
  // The remover went away and the module that moved into its place still ran.
  EXPECT_EQ(g_module_calls, (Log{"remover", "m0", "m1"}));
  EXPECT_EQ(g_modules.count, 2);
  EXPECT_EQ(g_modules.current, 255);
  // The list points at locals of this test, so it is emptied before they go out of scope.
  g_modules = ModuleList{0, 255, {}};
}

TEST(ShutdownLists, RunFromLastToFirstAndEndEmpty) {
  // Static, because a lambda passed as a plain function pointer cannot capture a local.
  static Log order;
  order.clear();
  ShutdownRecord records[3];
  ShutdownList list{records, 3, 0};
  core_shutdown_push(&list, [](ShutdownRecord* r) { order.push_back(zvtest::numbered("a", r->data)); }, 1);
  core_shutdown_push(&list, core_nothing);
  core_shutdown_push(&list, [](ShutdownRecord* r) { order.push_back(zvtest::numbered("c", r->data)); }, 3);
  core_shutdown_list_run(&list);
  // core_nothing ran between the two but logs nothing.
  EXPECT_EQ(order, (Log{"c3", "a1"}));
  EXPECT_EQ(list.count, 0);
}

TEST(ShutdownLists, PushingIntoAFullListIsFatal) {
  // The fatal error ends the process, so it runs in a child. An exit code of 0 would mean that the
  // second push returned.
  const auto r = zvtest::run_in_child([] {
    ShutdownRecord records[1];
    ShutdownList list{records, 1, 0};
    core_shutdown_push(&list, core_nothing);
    core_shutdown_push(&list, core_nothing);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("shut-down list is full"), std::string::npos);
}

}  // namespace
