#include "game/play/play_object_draw.h"

#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/play/song_play.h"
#include "game/ship/chart_objects.h"

LitDome g_object_domes[kObjectDomes];
ObjectDrawCounts g_object_draw_counts;

namespace {

// Per lane colour: a base under a paler top, shaded along the pole.
const DomeDesc kObjectDomeDescs[kObjectDomes] = {
    {8, 3, Vec4{20.0f, 160.0f, 40.0f, 255.0f}, Vec4{180.0f, 255.0f, 190.0f, 255.0f}, Vec4{0.0f, 0.0f, 1.0f, 2.0f}},
    {8, 3, Vec4{170.0f, 30.0f, 20.0f, 255.0f}, Vec4{255.0f, 190.0f, 180.0f, 255.0f}, Vec4{0.0f, 0.0f, 1.0f, 2.0f}},
    {8, 3, Vec4{130.0f, 130.0f, 20.0f, 255.0f}, Vec4{250.0f, 250.0f, 180.0f, 255.0f}, Vec4{0.0f, 0.0f, 1.0f, 2.0f}},
    {8, 3, Vec4{20.0f, 40.0f, 170.0f, 255.0f}, Vec4{180.0f, 190.0f, 255.0f, 255.0f}, Vec4{0.0f, 0.0f, 1.0f, 2.0f}},
    {8, 3, Vec4{140.0f, 80.0f, 10.0f, 255.0f}, Vec4{250.0f, 210.0f, 170.0f, 255.0f}, Vec4{0.0f, 0.0f, 1.0f, 2.0f}},
};
// The play plane: z = 0.
constexpr Vec4 kObjectPlane{0.0f, 0.0f, 1.0f, 0.0f};

}  // namespace

u32 stdmode_objects_meshes_init() {
  u32 built = 0;
  for (u32 i = 0; i < kObjectDomes; ++i) built += game_dome_build(&g_object_domes[i], &kObjectDomeDescs[i]) ? 1u : 0u;
  return built;
}

void stdmode_objects_meshes_release() {
  for (LitDome& d : g_object_domes) game_dome_release(&d);
}

void play_chart_objects_draw(ChartObjectPool* pool) {
  if (game_option_enabled(kObjectsDrawOption)) return;
  const f32 v = play_visual_song_position();
  LaneColourAssist assist{};
  assist.option5 = game_option_enabled(5);
  for (i32 i = 0; i < pool->count; ++i) {
    const ChartObject& o = pool->objects[i];
    for (i32 n = 0; n < o.part_count; ++n) {
      const ChartObjectPart& p = o.parts[n];
      if (p.enter > v) break;
      if (!(p.time > v) || p.hit_time < v) continue;
      const f32 k = p.time - v;
      const Vec4 at = play_field_view_position(pool->player, p.position[0] + k * p.velocity[0],
                                               p.position[1] + k * p.velocity[1]);
      const Vec4 point{at.x, at.y, p.position[2] + k * p.velocity[2], 1.0f};
      const u32 colour = lane_colour_remap(5, p.lane, &assist) % kObjectDomes;
      if (play_draw_mesh_on_plane(&g_object_domes[colour], point, kObjectPlane)) {
        ++g_object_draw_counts.parts;
      } else {
        ++g_object_draw_counts.refused;
      }
    }
  }
}
