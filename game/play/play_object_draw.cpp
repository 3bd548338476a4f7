/*
 * Builds five lit domes and, at each draw, lays one for each chart object part in view, adding
 * effect packets once the object visuals are ready. Apart from its counters the draw keeps nothing
 * between frames: places, packet times and seeds are worked out again from the visual song
 * position and the pool, so it serves a song running either way. The domes have to be built before
 * the draw can lay them. A dome that cannot be laid is only counted, and its packets are still
 * tried.
 */
#include "game/play/colour_sections.h"
#include "game/play/play_object_draw.h"

#include "game/common/colours.h"
#include "game/common/field_view.h"
#include "game/play/song_play.h"
#include "game/ship/chart_objects.h"
#include "game/ship/object_visuals.h"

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

void obj_draw_packet(Vec4 point, const EmitterDef* def, u32 seed, f32 time) {
  EmitPacket* packet = emit_packet_begin(point, def, seed, time);
  if (packet == nullptr) return;
  emit_packet_submit(packet, 0);
  ++g_object_draw_counts.packets;
}

}  // namespace

u32 stdmode_objects_meshes_init() {
  u32 built = 0;
  for (u32 i = 0; i < kObjectDomes; ++i) built += game_dome_build(&g_object_domes[i], &kObjectDomeDescs[i]) ? 1u : 0u;
  return built;
}

void stdmode_objects_meshes_release() {
  for (LitDome& d : g_object_domes) game_dome_release(&d);
}

namespace {
// The plane the domes lie on before the visuals give their lanes' own.
constexpr Vec4 kObjectPlane{0.0f, 0.0f, 1.0f, 0.0f};
}  // namespace

void play_chart_objects_draw(ChartObjectPool* pool) {
  if (game_option_enabled(kObjectsDrawOption)) return;
  const f32 v = play_visual_song_position();
  const f32 g = g_play.seconds_per_step;
  const bool fx = g_object_visuals.ready != 0;
  LaneColourAssist assist = play_colour_assist();
  for (i32 i = 0; i < pool->count; ++i) {
    const ChartObject& o = pool->objects[i];
    if (fx && o.kind == 4 && o.part_count > 0) {
      // The burst around the first part's time, from the longest life
      // before it until 0.2 s after.
      const ObjectLaneVisuals& l = g_object_visuals.lanes[o.lane % kObjectVisualLanes];
      // Seconds since the first part's time, negative before it. Adding the longest life gives the
      // packet's own time: with a life of 1 s the burst starts at 0 one second early and stands at
      // 1 on the part's time.
      const f32 since = (v - o.parts[0].time) * g;
      if (since >= -l.longest[1] && since <= l.params.burst_tail) {
        const Vec4 at = play_field_view_position(pool->player, o.parts[0].position[0], o.parts[0].position[1]);
        for (u32 e = 4; e < kObjectEmitters; ++e)
          obj_draw_packet(at, &l.emitters[e], static_cast<u32>(i) ^ pool->seed, since + l.longest[1]);
      }
    }
    for (i32 n = 0; n < o.part_count; ++n) {
      const ChartObjectPart& p = o.parts[n];
      // The break relies on the parts being in order of their enter position; one out of order
      // would hide those after it.
      if (p.enter > v) break;
      // The hit is kept as a position, not a flag, so a struck part shows again once the song has
      // run back to its hit.
      if (!(p.time > v) || p.hit_time < v) continue;
      // Steps left until arrival. The part is placed from its arrival position outward: 4 steps
      // left at a velocity of 0.5 put it 2 units from there.
      const f32 k = p.time - v;
      const Vec4 at = play_field_view_position(pool->player, p.position[0] + k * p.velocity[0],
                                               p.position[1] + k * p.velocity[1]);
      const Vec4 point{at.x, at.y, p.position[2] + k * p.velocity[2], 1.0f};
      const u32 colour = lane_colour_remap(5, p.lane, &assist) % kObjectDomes;
      const f32* pl = g_object_visuals.lanes[colour % kObjectVisualLanes].params.plane;
      const Vec4 plane = fx ? Vec4{pl[0], pl[1], pl[2], pl[3]} : kObjectPlane;
      if (play_draw_mesh_on_plane(&g_object_domes[colour], point, plane)) {
        ++g_object_draw_counts.parts;
      } else {
        ++g_object_draw_counts.refused;
      }
      if (!fx) continue;
      const ObjectLaneVisuals& l = g_object_visuals.lanes[colour];
      // Object number in the high half, part number in the low: object 2, part 3 gives 131075
      // before the pool's seed is mixed in. Parts thus get different seeds, and a part keeps its
      // own from frame to frame.
      const u32 seed = (static_cast<u32>(i) * 65536u + static_cast<u32>(n)) ^ pool->seed;
      obj_draw_packet(point, &l.emitters[0], seed, k * g);
      if (o.kind != 5 && o.kind != 6) continue;
      // Arrival: each packet while the time left before the part arrives,
      // less 0.05 s, is within its emitter's life.
      const f32 left = k * g - l.params.arrival_lead;
      for (u32 e = 1; e < 4; ++e)
        if (left >= 0.0f && left <= emit_def_max_life(&l.emitters[e])) obj_draw_packet(point, &l.emitters[e], seed, left);
    }
  }
}
