// Light lists: start-up, the per-frame volume lists and the point-light cull.
#include "engine/render/lights.h"

#include "engine/core/arena.h"
#include "engine/render/render.h"
#include "platform/common/calllog.h"

// Keeps the frame's light data: two lists taken from the global arena at start-up, and a list of
// point lights that survive culling. Start-up must run first, since it sets up the submissions and
// the lists. Each frame's build then empties and refills the lists from the submissions, and
// culling appends to the point-light list, so it has to come after the build, which resets the
// count.
LightLists g_light_lists;
FrameLightList g_frame_lights;

namespace {

f32 plane_distance(Vec4 plane, Vec4 p) { return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w; }

}  // namespace

void rend_lights_init() {
  plat::calllog_record("rend_lights_init");
  LightLists& l = g_light_lists;
  rend_light_submissions_init(&g_light_submissions);
  rend_light_list_init(&g_frame_lights);
  l.list_a = static_cast<GroundList*>(mem_up_try(&g_arena, sizeof(GroundList), 16));
  l.list_b = static_cast<FadeList*>(mem_up_try(&g_arena, sizeof(FadeList), 16));
  // A failed allocation leaves the pointer null, and the per-frame build then skips that list.
  if (l.list_a != nullptr) {
    l.list_a->count = 0;
    l.list_a->capacity = kGroundCapacity;
  }
  if (l.list_b != nullptr) {
    l.list_b->count = 0;
    l.list_b->capacity = kFadeCapacity;
  }
  l.published_frame = nullptr;
  l.published_a = nullptr;
  l.published_b = nullptr;
}

void rend_build_light_lists() {
  plat::calllog_record("rend_build_light_lists");
  LightLists& l = g_light_lists;
  FrameLightList& f = g_frame_lights;
  l.published_frame = nullptr;
  f.count = 0;
  rend_light_tables_clear(&f);
  f.view = g_default_camera.view;
  const LightSubmissions& s = g_light_submissions;
  if (l.list_a != nullptr) {
    l.list_a->count = 0;
    rend_build_ground_list(l.list_a, s.grounds, s.grounds != nullptr ? s.ground_count : 0);
  }
  if (l.list_b != nullptr) {
    const Mat34& c = g_default_camera.camera;
    const LightSet& set = rend_get_frame_record()->light_sets[0];
    l.list_b->count = 0;
    // The camera's position is the w column of its matrix. A null submission array is passed with
    // count 0, whatever its stored count says.
    rend_build_fade_list(l.list_b, Vec4{c.r[0].w, c.r[1].w, c.r[2].w, 1.0f}, set.falloff_scale, set.falloff_bias,
                         s.fades, s.fades != nullptr ? s.fade_count : 0);
  }
  // An empty list is published as null, so a non-null pointer means at least one entry.
  l.published_b = l.list_b != nullptr && l.list_b->count != 0 ? l.list_b : nullptr;
}

void rend_cull_point_lights(u32 count, const PointLightSubmission* lights, const RenderCamera* camera, u32 mask) {
  FrameLightList& f = g_frame_lights;
  if (lights == nullptr || camera == nullptr || f.lights == nullptr) return;
  for (u32 k = 0; k < count; ++k) {
    const PointLightSubmission& s = lights[k];
    const Vec4 centre{s.x, s.y, s.z, 1.0f};
    bool visible = true;
    // A sphere is dropped once it lies wholly behind one plane. With radius 5, a centre 3 behind
    // passes (3 < 5), but one exactly 5 behind fails.
    for (const Vec4& plane : camera->planes.planes) visible &= -plane_distance(plane, centre) < s.radius;
    if (!visible || (s.mask & mask) == 0) continue;
    // When the list is full, later lights are dropped, so earlier submissions win.
    if (f.count >= f.capacity) continue;
    const Vec4 v = math_mat34_transform_point(camera->view, centre);
    // Stored in view space with the reciprocal and square of the radius: radius 4 gives 0.25 and
    // 16.
    f.lights[f.count++] = FrameLight{v.x, v.y, v.z, 1.0f / s.radius, s.r, s.g, s.b, s.radius * s.radius};
  }
}
