// Light volumes: submissions and their culling, the volume lists, which
// volume holds an item, and the point-light sets of the frame light list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/volumes.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// Puts the half-sides on the diagonal and the centre in the last element of each row, so the
// unit-box corner (1, 1, 1) lands on c + (hx, hy, hz). c.w is not read.
Mat34 box_at(Vec4 c, f32 hx, f32 hy, f32 hz) {
  Mat34 m{};
  m.r[0] = Vec4{hx, 0, 0, c.x};
  m.r[1] = Vec4{0, hy, 0, c.y};
  m.r[2] = Vec4{0, 0, hz, c.z};
  return m;
}

GroundSubmission ground(const Mat34& box, u8 flags, i8 priority) {
  GroundSubmission g{};
  g.flags = flags;
  g.priority = priority;
  g.box = box;
  g.height_fraction = 0.5f;
  return g;
}

class Volumes : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The mark comes before the list's init, so the restore in TearDown gives back whatever the
    // init and the test carve from the arena. Otherwise each test would leave it fuller for the
    // next.
    mark_ = mem_up_mark(&g_arena);
    ASSERT_TRUE(rend_light_list_init(&list_));
  }
  void TearDown() override {
    mem_up_restore(&g_arena, mark_);
    RendererTest::TearDown();
  }
  // A light at x of the given radius, at list index i.
  void light(u32 i, f32 x, f32 radius) {
    list_.lights[i] = FrameLight{x, 0, 0, 1.0f / radius, 1, 1, 1, radius * radius};
    if (list_.count <= i) list_.count = static_cast<u16>(i + 1);
  }
  u8* mark_ = nullptr;
  FrameLightList list_{};
};

// ---- Which volume holds an item ------------------------------------------------------------------

TEST_F(Volumes, OfEqualPrioritiesTheFirstInListOrderWins) {
  GroundList list{};
  list.capacity = kGroundCapacity;
  const Mat34 big = box_at(Vec4{0, 0, 0, 1}, 10, 10, 10);
  // Entries 0, 1 and 3 tie at priority 1 and entry 2 is below them. An id is the entry's place in
  // the list plus one, leaving 0 to mean no volume, so the 1 expected below names entry 0 and the
  // 4 names entry 3.
  const GroundSubmission subs[4] = {ground(big, kVolumeBox, 1), ground(big, kVolumeBox, 1),
                                    ground(big, kVolumeBox | kGroundNoId, 0), ground(big, 0, 1)};
  rend_build_ground_list(&list, subs, 4);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(list.entries[2].id, 0) << "flag bit 2: no id";
  const Vec4 item{1, 1, 1, 0.5f};
  const Mat34 item_box = box_at(Vec4{1, 1, 1, 1}, 0.5f, 0.5f, 0.5f);
  u8 fog = 9;
  EXPECT_EQ(rend_ground_volume_at(&list, item, &fog, item_box), 1);
  EXPECT_EQ(fog, 0);
  list.entries[3].priority = 2;  // a higher priority later in the list takes it
  EXPECT_EQ(rend_ground_volume_at(&list, item, &fog, item_box), 4);
  // An item outside every volume.
  EXPECT_EQ(rend_ground_volume_at(&list, Vec4{50, 0, 0, 1}, &fog, box_at(Vec4{50, 0, 0, 1}, 1, 1, 1)), 0);
}

TEST_F(Volumes, BoxVolumesHoldByContainmentOrBySphereUnlessWholeIsAsked) {
  GroundList list{};
  list.capacity = kGroundCapacity;
  const GroundSubmission subs[2] = {ground(box_at(Vec4{0, 0, 0, 1}, 2, 2, 2), kVolumeBox, 0),
                                    ground(box_at(Vec4{0, 0, 0, 1}, 2, 2, 2), kVolumeBox | kVolumeWhole, 0)};
  // An item whose box pokes out of the volume, but whose sphere is inside.
  const Vec4 sphere{0, 0, 0, 1.0f};
  // Reaches x = 3 where the volume ends at 2, while the sphere of radius 1 stays inside. The plain
  // volume accepts on the sphere; with kVolumeWhole the box must fit too, so only the smaller box
  // further down is held.
  const Mat34 poking = box_at(Vec4{0, 0, 0, 1}, 3, 0.1f, 0.1f);
  rend_build_ground_list(&list, &subs[0], 1);
  EXPECT_EQ(rend_ground_volume_at(&list, sphere, nullptr, poking), 1);
  list.count = 0;
  rend_build_ground_list(&list, &subs[1], 1);
  EXPECT_EQ(rend_ground_volume_at(&list, sphere, nullptr, poking), 0);
  EXPECT_EQ(rend_ground_volume_at(&list, sphere, nullptr, box_at(Vec4{0, 0, 0, 1}, 1, 1, 1)), 1);
}

TEST_F(Volumes, AFadeVolumeWithoutAnIdIsNeverReported) {
  FadeList list{};
  list.capacity = kFadeCapacity;
  FadeSubmission subs[2]{};
  subs[0].box = box_at(Vec4{0, 0, 0, 1}, 10, 10, 10);
  subs[0].flags = kVolumeBox;
  subs[0].priority = 5;
  subs[1] = subs[0];
  subs[1].flags = kVolumeBox | kFadeHasId;
  subs[1].priority = 1;
  // The distance is taken to the box's centre, 30 away. Its near face is only 20 away and would
  // give 20 x 0.1 - 2 = 0 instead of the 1 expected below.
  rend_build_fade_list(&list, Vec4{0, 0, -30, 1}, 0.1f, -2.0f, subs, 2);
  EXPECT_EQ(list.entries[0].id, 0);
  EXPECT_EQ(list.entries[1].id, 2);
  EXPECT_FLOAT_EQ(list.entries[0].distance_fade, 1.0f) << "30 x 0.1 - 2, clamped";
  // The id-less volume wins on priority and reports 0.
  EXPECT_EQ(rend_fade_volume_at(&list, Vec4{0, 0, 0, 1}, box_at(Vec4{0, 0, 0, 1}, 1, 1, 1)), 0);
  list.entries[0].priority = 0;
  EXPECT_EQ(rend_fade_volume_at(&list, Vec4{0, 0, 0, 1}, box_at(Vec4{0, 0, 0, 1}, 1, 1, 1)), 2);
}

TEST_F(Volumes, GroundEntriesCarryTheirPlaneAndFogColour) {
  GroundList list{};
  list.capacity = kGroundCapacity;
  GroundSubmission g = ground(box_at(Vec4{0, 5, 0, 1}, 4, 2, 4), kVolumeBox | kGroundFog, 0);
  g.colour[0] = 255;
  g.colour[3] = 51;  // alpha 0.2
  g.height_fraction = 0.25f;
  rend_build_ground_list(&list, &g, 1);
  const GroundVolume& v = list.entries[0];
  // Evaluates the plane by height alone. The box spans y 3 to 7, and a quarter of that height puts
  // the zero at y = 4, so the value falls from 1 at the lower face to 0 there.
  const auto plane_at = [&](f32 y) { return v.ground_plane.y * y + v.ground_plane.w; };
  EXPECT_NEAR(plane_at(3.0f), 1.0f, 1e-5f) << "the lower face";
  EXPECT_NEAR(plane_at(3.0f + 0.25f * 4.0f), 0.0f, 1e-5f) << "the fraction of the full height above it";
  EXPECT_NEAR(v.fog_colour.x, 0.2f, 1e-6f);
  EXPECT_EQ(v.fog_colour.y, 0.0f);
  EXPECT_NEAR(v.fog_colour.w, 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(v.extra.r[0].x, 0.25f) << "the inverse's row lengths";
  EXPECT_FLOAT_EQ(v.extra.r[0].w, v.extra.r[0].z);
  u8 fog = 0;
  EXPECT_EQ(rend_ground_volume_at(&list, Vec4{0, 5, 0, 1}, &fog, box_at(Vec4{0, 5, 0, 1}, 1, 1, 1)), 1);
  EXPECT_EQ(fog, 1);
}

// A row passes when its offset plus the sum of its absolute terms is at most 1: 0.5 + 0.5 just
// fits, 0.5 + 0.51 does not. The turned box has -0.5 in its first row; with the sign dropped the
// sum is 1, so it fits exactly.
TEST_F(Volumes, BoxInUnitBoxSumsEachRow) {
  EXPECT_TRUE(rend_box_in_unit_box(box_at(Vec4{0.5f, 0, 0, 1}, 0.5f, 1, 1)));
  EXPECT_FALSE(rend_box_in_unit_box(box_at(Vec4{0.5f, 0, 0, 1}, 0.51f, 1, 1)));
  Mat34 rotated = box_at(Vec4{0, 0, 0, 1}, 0, 0, 1);
  rotated.r[0] = Vec4{0.5f, -0.5f, 0, 0};
  rotated.r[1] = Vec4{0.5f, 0.5f, 0, 0};
  EXPECT_TRUE(rend_box_in_unit_box(rotated));
}

// ---- Submissions ------------------------------------------------------------------------------------

TEST_F(Volumes, SubmissionsOutsideTheViewOrPastTheArrayAreDropped) {
  LightSubmissions s{};
  ASSERT_TRUE(rend_light_submissions_init(&s));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.points) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<u8*>(s.fades) + kFadeCapacity * sizeof(FadeSubmission) - reinterpret_cast<u8*>(s.points),
            18176);
  RenderCamera camera{};
  camera.kind = kCameraPerspective;
  gfx_camera_set(math_mat34_identity(), &camera,
                 ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  s.planes = camera.planes;
  const u32 light[3] = {1, 2, 3};
  const u8 colour[4] = {1, 2, 3, 4};
  rend_submit_ground_volume(light, &s, box_at(Vec4{0, 0, -50, 1}, 1, 1, 1), colour, 0.5f, 0, 0);
  EXPECT_EQ(s.ground_count, 0) << "behind the camera";
  // Runs three past the capacity with the index as priority. The last slot keeping priority
  // kGroundCapacity - 1 shows that surplus submissions are dropped and do not overwrite earlier
  // ones.
  for (u32 i = 0; i < kGroundCapacity + 3; ++i) {
    rend_submit_ground_volume(light, &s, box_at(Vec4{0, 0, 20, 1}, 1, 1, 1), colour, 0.5f, 0, static_cast<i8>(i));
  }
  EXPECT_EQ(s.ground_count, kGroundCapacity);
  EXPECT_EQ(s.grounds[kGroundCapacity - 1].priority, kGroundCapacity - 1);
  EXPECT_EQ(s.grounds[0].marker, 0xFFFF);
  rend_submit_fade_volume(box_at(Vec4{500, 0, 20, 1}, 1, 1, 1), &s, kFadeHasId, 0);
  rend_submit_fade_volume(box_at(Vec4{0, 0, 20, 1}, 1, 1, 1), &s, kFadeHasId, 0);
  EXPECT_EQ(s.fade_count, 1);
  // The lists take what fits.
  GroundList list{};
  list.capacity = kGroundCapacity;
  // Starts with ten entries taken, and building appends, so only the first submissions fit. Entry
  // 15 comes from submission 5 yet has id 16: ids count places in the list, not submissions.
  list.count = 10;
  rend_build_ground_list(&list, s.grounds, s.ground_count);
  EXPECT_EQ(list.count, kGroundCapacity);
  EXPECT_EQ(list.entries[15].id, 16);
}

TEST_F(Volumes, SphereAndBoxAgainstPlaneGroups) {
  RenderCamera a{}, b{};
  const ProjectionParams p{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  a.kind = b.kind = kCameraPerspective;
  gfx_camera_set(math_mat34_identity(), &a, p);
  Mat34 turned = math_mat34_identity();
  turned.r[0] = Vec4{-1, 0, 0, 0};
  turned.r[2] = Vec4{0, 0, -1, 0};  // looking the other way
  gfx_camera_set(turned, &b, p);
  const FrustumPlanes groups[2] = {a.planes, b.planes};
  const Vec4 ahead{0, 0, 20, 1};
  const Vec4 x{1, 0, 0, 0}, y{0, 1, 0, 0}, z{0, 0, 1, 0};
  EXPECT_TRUE(rend_sphere_box_in_planes(ahead, ahead, x, y, z, groups, 0)) << "no group culls nothing";
  EXPECT_TRUE(rend_sphere_box_in_planes(ahead, ahead, x, y, z, groups, 1));
  EXPECT_FALSE(rend_sphere_box_in_planes(ahead, ahead, x, y, z, groups, 2)) << "the second group culls it";
}

// ---- Point-light sets -------------------------------------------------------------------------------

TEST_F(Volumes, ASetHoldsAtMostSevenLightsSortedAndInterned) {
  const Mat34 item_box = box_at(Vec4{0, 0, 0, 1}, 1, 1, 1);
  const Vec4 item{0, 0, 0, 1};
  // The lights stand at x = 8 down to 0, all reaching the item. The nearest has the highest index,
  // so a set of 0 to 6 shows that the first seven in list order are kept, not the closest.
  for (u32 i = 0; i < 9; ++i) light(i, 8.0f - static_cast<f32>(i), 20.0f);
  light(9, 100.0f, 1.0f);  // too far
  const u8 set = rend_point_light_set(item, &list_, item_box);
  // A set byte packs the light count in its top three bits and the set's index among sets of that
  // count in the low five: seven lights in the first set give 7 x 32 + 0 = 224. Three bits cannot
  // count past 7, and a byte of 0 means no lights.
  EXPECT_EQ(set >> 5, 7) << "an eighth and ninth touching light are ignored";
  EXPECT_EQ(set & 31, 0);
  const u8* table = list_.tables[7];
  EXPECT_EQ(table[0], 1);
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(table[1 + i], i);
  EXPECT_EQ(rend_point_light_set(item, &list_, item_box), set) << "the same lights share the set";
  EXPECT_EQ(rend_point_light_set(Vec4{200, 0, 0, 1}, &list_, box_at(Vec4{200, 0, 0, 1}, 1, 1, 1)), 0) << "no light";
}

TEST_F(Volumes, TheThirtyThirdDistinctSetOfACountGetsNoLights) {
  // Light i touches only items near x = 10 i.
  for (u32 i = 0; i < 34; ++i) light(i, 10.0f * static_cast<f32>(i), 2.0f);
  std::vector<u8> sets;
  // Items are 10 apart and each light reaches 2, so every item touches just its own light and asks
  // for a new one-light set. Five index bits allow 32 of them: item 3 gets 32 + 3 = 35, while
  // items 32 and 33 find the table full.
  for (u32 i = 0; i < 34; ++i) {
    const Vec4 c{10.0f * static_cast<f32>(i), 0, 0, 1};
    sets.push_back(rend_point_light_set(Vec4{c.x, 0, 0, 0.5f}, &list_, box_at(c, 0.5f, 0.5f, 0.5f)));
  }
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(sets[i], (1 << 5) | i) << i;
  EXPECT_EQ(sets[32], 0);
  EXPECT_EQ(sets[33], 0);
  EXPECT_EQ(list_.tables[1][0], 32);
  rend_light_tables_clear(&list_);
  EXPECT_EQ(rend_point_light_set(Vec4{330, 0, 0, 0.5f}, &list_, box_at(Vec4{330, 0, 0, 1}, 0.5f, 0.5f, 0.5f)),
            (1 << 5) | 0)
      << "the next frame's tables start empty";
}

TEST_F(Volumes, ALightPastIndex255IsNeverPutInASet) {
  for (u32 i = 0; i < 300; ++i) light(i, 1000.0f + static_cast<f32>(i), 1.0f);  // far away
  // Overwrites a light already placed, so the count stays at 300. Cut to a byte, 256 and 257 would
  // become 0 and 1 and name two lights a thousand units away; both are left out and only 100
  // remains.
  light(100, 0.0f, 5.0f);
  light(256, 0.5f, 5.0f);  // touches, but a byte cannot name it
  light(257, -0.5f, 5.0f);
  const u8 set = rend_point_light_set(Vec4{0, 0, 0, 1}, &list_, box_at(Vec4{0, 0, 0, 1}, 1, 1, 1));
  EXPECT_EQ(set >> 5, 1) << "fewer lights, never a wrong one";
  EXPECT_EQ(list_.tables[1][1], 100);
}

// The coarse cull only skips lights that cannot reach an item: on random
// scenes (turned and scaled boxes, lights of every size, lights and items
// with values that are not finite, lights past index 255) every item gets
// exactly the lights of the walk over every light, in the same order.
TEST_F(Volumes, TheCulledSelectionIsTheWalksOnRandomScenes) {
  std::mt19937 rng(148);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  const f32 odd[] = {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(), -1.0f, 0.0f};
  struct Scene {
    u32 lights;
    f32 extent;     // lights and items within +-extent
    f32 radius;     // largest light radius
    f32 item_size;  // largest box half-side
  };
  const Scene scenes[] = {{1, 10, 3, 1},       {7, 5, 4, 2},         {64, 50, 4, 1},   {64, 50, 20, 5},
                          {200, 100, 8, 0.5f}, {300, 40, 6, 3},      {512, 50, 4, 1},  {40, 1e-3f, 1e-3f, 1e-3f},
                          {30, 1e6f, 1e5f, 1e4f}, {16, 3, 100, 0.1f}};
  LightCull cull;
  u32 compared = 0, lit = 0;
  for (const Scene& sc : scenes) {
    list_.count = 0;
    for (u32 i = 0; i < sc.lights; ++i) {
      const f32 r = sc.radius * (0.05f + 0.95f * std::fabs(unit(rng)));
      list_.lights[i] = FrameLight{sc.extent * unit(rng), sc.extent * unit(rng), sc.extent * unit(rng), 1.0f / r, 1, 1, 1, r * r};
      // Replaces the squared radius alone; the stored reciprocal keeps its value. The position
      // below draws only from the first two odd values, NaN and infinity, since -1 and 0 are
      // ordinary coordinates.
      if (rng() % 23 == 0) list_.lights[i].radius_squared = odd[rng() % 4];
      if (rng() % 31 == 0) list_.lights[i].y = odd[rng() % 2];
    }
    list_.count = static_cast<u16>(sc.lights);
    rend_light_cull_build(&cull, &list_);
    for (u32 k = 0; k < 400; ++k) {
      // A box turned about z, scaled per axis; its sphere mostly holds it.
      const f32 a = 3.14159f * unit(rng);
      const f32 hx = sc.item_size * std::fabs(unit(rng)), hy = sc.item_size * std::fabs(unit(rng)),
                hz = sc.item_size * std::fabs(unit(rng));
      Vec4 c{sc.extent * unit(rng), sc.extent * unit(rng), sc.extent * unit(rng), 1};
      f32 w = std::sqrt(hx * hx + hy * hy + hz * hz) * (rng() % 5 == 0 ? 0.5f : 1.0f);
      if (k % 2 == 0) {
        // Half the items just inside or outside a light's reach.
        const FrameLight& l = list_.lights[rng() % sc.lights];
        Vec4 d{unit(rng), unit(rng), unit(rng), 0};
        const f32 len = std::sqrt(math_vec3_dot(d, d)) + 1e-6f;
        // Puts the item within 2 percent of the distance where the two spheres touch: a light of
        // radius 4 and an item of 1 end up 4.9 to 5.1 apart. Dividing by len makes up for d not
        // being normalised. A light whose squared radius is NaN or -1 gives a NaN centre, which
        // both selections must treat alike.
        const f32 at = (std::sqrt(l.radius_squared) + w) * (1.0f + 0.02f * unit(rng)) / len;
        c = Vec4{l.x + d.x * at, l.y + d.y * at, l.z + d.z * at, 1};
      }
      Mat34 box{};
      box.r[0] = Vec4{std::cos(a) * hx, -std::sin(a) * hy, 0, c.x};
      box.r[1] = Vec4{std::sin(a) * hx, std::cos(a) * hy, 0, c.y};
      box.r[2] = Vec4{0, 0, hz, c.z};
      if (rng() % 37 == 0) w = odd[rng() % 4];
      const Vec4 sphere{c.x, c.y, c.z, w};
      u8 walk[kMaxSetLights], culled[kMaxSetLights];
      // With no cull given every light is walked, which makes this the reference. The counts are
      // asserted equal first, because entries from n on hold nothing to compare.
      const u32 n = rend_point_lights_touching(sphere, &list_, box, nullptr, walk);
      ASSERT_EQ(rend_point_lights_touching(sphere, &list_, box, &cull, culled), n) << sc.lights << " lights, item " << k;
      for (u32 i = 0; i < n; ++i) EXPECT_EQ(culled[i], walk[i]) << sc.lights << " lights, item " << k;
      ++compared;
      lit += n != 0 ? 1 : 0;
    }
  }
  // Ten scenes of 400 items. The bounds that follow are a tenth and nine tenths of that, so
  // agreement cannot come from scenes where nearly nothing, or nearly everything, is lit.
  EXPECT_EQ(compared, 4000u);
  EXPECT_GT(lit, 400u) << "the scenes must light a good share of the items";
  EXPECT_LT(lit, 3600u) << "and leave a good share unlit";
}

TEST_F(Volumes, TheCullKeepsLightsToTheSlabsTheyReach) {
  light(0, -50.0f, 2.0f);
  light(1, 50.0f, 2.0f);
  // Kept out of the slabs and named in the always mask instead: bit 2, hence 4. The slab words
  // also use one bit per light, so 1 is light 0, 2 is light 1 and 3 is both.
  light(2, 0.0f, std::numeric_limits<f32>::infinity());  // reaches everything: tested for every item
  LightCull cull;
  rend_light_cull_build(&cull, &list_);
  EXPECT_EQ(cull.count, 3u);
  EXPECT_EQ(cull.always[0], 4u);
  EXPECT_EQ(cull.slabs[0][0][0], 1u) << "the first slab along x holds the left light alone";
  EXPECT_EQ(cull.slabs[0][kLightCullSlabs - 1][0], 2u) << "the last the right one";
  EXPECT_EQ(cull.slabs[0][kLightCullSlabs / 2][0], 0u) << "none reaches the middle";
  EXPECT_EQ(cull.slabs[1][kLightCullSlabs / 2][0], 3u) << "along y both span every slab";
  u8 found[kMaxSetLights];
  ASSERT_EQ(rend_point_lights_touching(Vec4{-49, 0, 0, 0.5f}, &list_, box_at(Vec4{-49, 0, 0, 1}, 0.5f, 0.5f, 0.5f), &cull, found), 2u);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(found[1], 2);
}

}  // namespace
