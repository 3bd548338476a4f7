// The uber executor's lighting groups, read from a recording of the
// device operations: sun and ambient.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

class PermDrawLighting : public PermDraw {
 protected:
  // The first kind-47 colour-pass position whose plan runs `group` and
  // satisfies `want`.
  template <class Want>
  static u32 lighting_position(u32 group, Want want) {
    for (u32 pos = 0; pos < 192; ++pos) {
      const UberPlan& p = *permdraw_plan_of(47, pos);
      if ((p.groups & group) != 0 && (p.groups & permdraw::kGroupDepthVelocity) == 0 && want(p)) return pos;
    }
    ADD_FAILURE() << "no position";
    return 0;
  }
  static std::vector<f32> values_of(const char* op, u32 reg) {
    const auto c = calls_of(op, reg);
    return c.size() == 1 ? c[0]->values : std::vector<f32>{};
  }
};

std::vector<f32> lighting_v4(Vec4 v) { return {v.x, v.y, v.z, v.w}; }
std::vector<f32> lighting_xyz(const std::vector<f32>& v) {
  return v.size() >= 3 ? std::vector<f32>{v[0], v[1], v[2]} : std::vector<f32>{};
}

// ---- Sun and ambient ----

TEST_F(PermDrawLighting, SunColoursAndDirectionBySpace) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  ls.colours_a[0] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
  ls.colours_b[0] = Vec4{0.7f, 0.8f, 0.9f, 0.5f};
  // Third column (-1, 0, 0): D = (1, 0, 0).
  ls.basis = Mat34{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}};
  // The camera turned 90 degrees about y: x goes to -z.
  camera_.view = Mat34{{{0, 0, 1, 5}, {0, 1, 0, 6}, {-1, 0, 0, 7}}};
  using permdraw::kGroupSun;
  struct Case {
    const char* what;
    u32 position;
    const char* op;
    u32 reg;
    std::vector<f32> want;
  };
  const Case cases[] = {
      {"point lights: view space", lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights != 0; }),
       "p", 13, {0, 0, -1}},
      {"no lights, no normal map: world space",
       lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights == 0 && p.ps.has(13); }), "p", 13,
       {1, 0, 0}},
      {"no lights, a normal map: the vertex shader's",
       lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights == 0 && p.vs.has(18); }), "v", 18,
       {1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(run(k47, k.position, {{&a, &x}, {&a, &x}}, true));
    // Once per run, before the first item's streams.
    const std::string head = std::string("D VS PS p15 p14 ") + k.op + std::to_string(k.reg) + " S I";
    EXPECT_EQ(trace().substr(0, head.size()), head);
    EXPECT_EQ(values_of("p", 15), lighting_v4(ls.colours_a[0]));
    EXPECT_EQ(values_of("p", 14), lighting_v4(ls.colours_b[0]));
    const std::vector<f32> d = lighting_xyz(values_of(k.op, k.reg));
    ASSERT_EQ(d.size(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(d[i], k.want[i], 1e-6f) << i;
    // Only one of the three direction registers.
    EXPECT_EQ(calls_of("p", 13).size() + calls_of("v", 18).size(), 1u);
  }
}

}  // namespace
