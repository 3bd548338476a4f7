// The effect system's start-up: the registration list's order and skips,
// composite nodes that stay uncompiled, a start-up that runs once, and the
// nodes of a unit that nothing names.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_system.h"
#include "tests/engine/gfx/fixture.h"

namespace {

std::vector<char> g_startup_order;

// node has to stay the first member: startup_record casts an EffectRegistration pointer straight
// back to a StartupNode.
struct StartupNode {
  EffectRegistration node{};
  char name = 0;
};

// The run hands over the embedded RegistrationNode only, so the way back to the name goes through
// fx_registration_of and then the cast.
void startup_record(RegistrationNode* n) {
  g_startup_order.push_back(reinterpret_cast<StartupNode*>(fx_registration_of(n))->name);
}

void startup_push(RegistrationNode** list, StartupNode* n, char name, i32 priority,
                  void (*init)(RegistrationNode*) = startup_record) {
  n->name = name;
  n->node.head.priority = priority;
  n->node.head.init = init;
  fx_registration_push(list, &n->node);
}

TEST(FxStartup, NodesRunByPriorityThenFromTheHeadAndNodesWithoutInitAreSkipped) {
  RegistrationNode* list = nullptr;
  // Walked from its head the list reads C, B, E, A, F, since each push goes to the front. F has
  // the lower priority, -1, and so runs first although it was pushed first; the others share
  // priority 0 and keep the head order, which gives FCBA without E.
  StartupNode first, a, b, c, empty;
  startup_push(&list, &first, 'F', -1);  // pushed before all others
  startup_push(&list, &a, 'A', 0);
  startup_push(&list, &empty, 'E', 0, nullptr);
  startup_push(&list, &b, 'B', 0);
  startup_push(&list, &c, 'C', 0);
  g_startup_order.clear();
  // The counters are global and keep adding up over tests, so only the differences are checked.
  const FxStartup before = g_fx_startup;
  fx_registrations_run(&list);
  EXPECT_EQ(std::string(g_startup_order.begin(), g_startup_order.end()), "FCBA");
  EXPECT_EQ(g_fx_startup.skipped - before.skipped, 1u);
  EXPECT_EQ(g_fx_startup.registrations - before.registrations, 4u);
}

TEST(FxStartup, ACompositeNodeWithoutItsCallbackWordStaysUncompiled) {
  static CompositeEffectDef on{}, off{};
  on.shell_fade_start = 0.5f;
  off.shell_fade_start = 0.5f;
  EffectRegistration on_node{}, off_node{};
  RegistrationNode* list = nullptr;
  // Both definitions get the same fade start and the same callback; the owner word is the one
  // thing that differs between the nodes.
  for (const auto& [node, def, word] : {std::tuple{&on_node, &on, uintptr_t{1}}, std::tuple{&off_node, &off, uintptr_t{0}}}) {
    node->head.owner_word = word;
    node->head.init = fx_composite_on_init;
    node->on_exit = fx_registration_exit_none;
    node->object = def;
    fx_registration_push(&list, node);
  }
  fx_registrations_run(&list);
  EXPECT_EQ(on.shell_fade_factor, 2.0f) << "1 / (1 - 0.5)";
  EXPECT_EQ(off.shell_fade_factor, 0.0f);
}

class FxSystemTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
  }
};

TEST_F(FxSystemTest, StartUpRunsTheListOnceAndTheUnnamedUnitsNodesRan) {
  // The nodes pushed before main (the engine's own unit is named nowhere
  // but by the link): at least one preset and one composite.
  u32 presets = 0, composites = 0;
  // The counting is done before the probe is pushed, which is why the totals below add 1.
  for (RegistrationNode* n = g_effect_registrations; n != nullptr; n = n->next) {
    presets += n->init == fx_registration_call ? 1u : 0u;
    composites += n->init == fx_composite_on_init ? 1u : 0u;
  }
  EXPECT_GE(presets, 1u);
  EXPECT_GE(composites, 1u);

  static CompositeEffectDef probe{};
  EffectRegistration probe_node{};
  // The head is kept so that the list can be put back at the end: probe_node lives on the stack
  // and must not stay linked in a global list.
  RegistrationNode* const head = g_effect_registrations;
  fx_register_composite(&probe_node, &probe);
  // This clears initialised together with the counters, so the next call counts as the first even
  // if something started the system earlier.
  g_fx_startup = FxStartup{};
  fx_system_init();
  // The probe's fade start is 0, so the compiled factor is 1 / (1 - 0) = 1.
  EXPECT_EQ(probe.shell_fade_factor, 1.0f) << "compiled at the first call";
  EXPECT_EQ(g_fx_startup.initialised, 1u);
  EXPECT_EQ(g_fx_startup.registrations, presets + composites + 1);
  // The walk starts at the saved head and so leaves out the probe. The init callback tells which
  // type object points to, and the casts below depend on that.
  for (RegistrationNode* n = head; n != nullptr; n = n->next) {
    auto* node = fx_registration_of(n);
    if (n->init == fx_registration_call) {
      EXPECT_GT(emit_def_max_life(static_cast<EmitterDef*>(node->object)), 0.0f) << "a preset node compiled";
    } else if (n->init == fx_composite_on_init && n->owner_word != 0) {
      EXPECT_NE(static_cast<CompositeEffectDef*>(node->object)->shell_fade_factor, 0.0f) << "a composite compiled";
    }
  }

  // Zeroing the result makes a second compile visible, as it would write 1 again.
  probe.shell_fade_factor = 0.0f;
  fx_system_init();
  EXPECT_EQ(probe.shell_fade_factor, 0.0f) << "a second call compiles nothing";
  EXPECT_EQ(g_fx_startup.registrations, presets + composites + 1);
  // calls also counts the call that found the system already started.
  EXPECT_EQ(g_fx_startup.calls, 2u);
  g_effect_registrations = head;
}

}  // namespace
