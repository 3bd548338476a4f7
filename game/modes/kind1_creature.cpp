#include "game/modes/kind1_creature.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "game/common/game_math.h"
#include "game/ship/chart_objects.h"
#include "game/ship/lane_spans.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"
#include "platform/common/calllog.h"

const Kind1SpecialSteps kKind1SpecialShots[kKind1Difficulties] = {
    {{544, 1124}, 2},
    {{448, 608, 1128, 1504}, 4},
    {{436, 464, 1104, 1146}, 4},
    {{494, 522, 580, 1138, 1316, 1380, 1408}, 7},
    {{456, 520, 576, 1124, 1146, 1304, 1508}, 7},
    {{456, 520, 548, 580, 1120, 1150, 1344, 1532}, 8},
};

namespace {

// The carried span's source point in carrier space, and the lane depth its
// beam aims at.
constexpr f32 kK1PieceSpanPoint = 7.022f;
constexpr f32 kK1PieceBeamDepth = -2.0f;

Vec4 k1piece_wide_scale(const Kind1SetPiece* p) {
  Vec4 wide{1.0f, 1.0f, 1.0f, 1.0f};
  const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
  game_wide_scale_vec(&wide, aspect, players);
  (void)p;
  return wide;
}

}  // namespace

const Kind1SpecialSteps* kind1_special_shots(u32 difficulty) {
  return &kKind1SpecialShots[difficulty < kKind1Difficulties ? difficulty : kKind1Difficulties - 1];
}

void kind1_setpiece_init(Kind1SetPiece* p, SongPlay* sp, u32 player, LaneSpanPool* spans, u32 difficulty) {
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  p->spans = spans;
  p->song_play = sp;
  p->player = static_cast<u8>(player);
  p->difficulty = difficulty;
  p->body_trigger = Kind1Trigger{0, 0, kFar};
  game_modifier_stack_init(&p->body_stack, -kFar, 0.0f);
  p->carrier_count = kind1_special_shots(difficulty)->count;
  for (u32 c = 0; c < kKind1Carriers; ++c) {
    p->carriers[c].first_seconds = kFar;
    p->carriers[c].first_steps = kFar;
    p->carriers[c].trigger.time = kFar;
    game_modifier_stack_init(&p->carriers[c].stack, kFar, 0.0f);
  }
}

void kind1_setpiece_reset(Kind1SetPiece* p) {
  p->body_trigger.handle = p->body_trigger.state = 0;
  for (u32 c = 0; c < p->carrier_count; ++c) p->carriers[c].trigger.handle = p->carriers[c].trigger.state = 0;
}

void kind1_setpiece_update(Kind1SetPiece*) {}
void kind1_setpiece_draw(Kind1SetPiece*, const PlayView*) {}

bool kind1_lane_event_add(Kind1Aux* aux, u32 lane, const Kind1LaneEvent& e) {
  if (aux == nullptr) return false;
  if (lane >= kKind1Lanes || aux->node_count >= aux->node_capacity || aux->nodes == nullptr) {
    ++aux->refused;
    return false;
  }
  Kind1LaneNode* node = &aux->nodes[aux->node_count++];
  node->event = e;
  kind1_lane_list_insert(&aux->lanes[lane], node);
  if (e.type < 4) ++aux->by_type[e.type];
  return true;
}

f32 kind1_special_depth(f32 aspect, u32 players, f32 depth_scale) {
  const f32 g = players > 1 ? 0.2368f : aspect * 0.5625f * 1.6f * 0.4f;
  return 12.0f - (depth_scale > 0.0f ? g * 7.022f / depth_scale : 0.0f);
}

Kind1ShotAnswer kind1_fire_event(Kind1SetPiece* p, u32 lane, f32 t) {
  const Kind1SpecialSteps* table = kind1_special_shots(p->difficulty);
  Kind1Aux* aux = p->aux;
  if (aux != nullptr && aux->special_taken < table->count && t >= table->steps[aux->special_taken] - 0.001f) {
    const f32 k = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
    const f32 at = k > 0.0f ? t / k : 0.0f;
    kind1_lane_event_add(aux, lane, Kind1LaneEvent{kKind1NoIndex, kKind1Shot, at - kKind1SpecialLead, at});
    ++aux->special_taken;
    const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
    const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
    const f32 d = g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
    return Kind1ShotAnswer{kind1_special_depth(aspect, players, d), false};
  }
  // The chain and swarm shots come with the creature's body.
  return Kind1ShotAnswer{kKind1ShotDepth, true};
}

f32 kind1_shot_distance(Kind1SetPiece*, u32, f32) { return kKind1ShotFar; }

void kind1_build_track(Kind1SetPiece*, f32, u32) {}

f32 kind1_place_row4(Kind1SetPiece*, ChartObjectPool* objects, i32 index, f32 t, u32 lane) {
  const f32 meet = t + kKind1Row4Lead;
  const f32 origin[3] = {0.0f, 0.0f, 0.0f};
  stdmode_kind4_objects_place(objects, index, origin, meet, static_cast<u8>(lane));
  return meet;
}

Mat34 kind1_body_frame(Kind1SetPiece*, f32) {
  Mat34 f{};
  f.r[0] = Vec4{0.0f, 0.0f, -1.0f, 0.0f};
  f.r[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  f.r[2] = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  return f;
}

void kind1_build_spin_keys(Kind1SetPiece*, f32, f32) {}
void kind1_bake_swarm(Kind1SetPiece*) {}
void kind1_queue_cues(Kind1SetPiece*) {}

bool kind1_build_motion(Kind1SetPiece* p, u32 events, f32 k) {
  kind1_bake_swarm(p);
  if (p->aux == nullptr) return false;
  u8* mark = mem_scratch_mark(&g_arena);
  const u32 lanes = g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0;
  const u32 key_capacity = events * kKind1KeysPerEvent + 3 * kKind1Movers;
  auto* keys = static_cast<Kind1KeyNode*>(mem_scratch_try(&g_arena, sizeof(Kind1KeyNode) * key_capacity, 8));
  auto* spans = static_cast<Kind1SpanNode*>(mem_scratch_try(&g_arena, sizeof(Kind1SpanNode) * (events + 1), 8));
  auto* s = static_cast<Kind1Scheduler*>(mem_scratch_try(&g_arena, sizeof(Kind1Scheduler), 16));
  if (keys == nullptr || spans == nullptr || s == nullptr) {
    mem_scratch_restore(&g_arena, mark);
    return false;
  }
  kind1_scheduler_init(s, p->aux->lanes, lanes, keys, key_capacity, spans, events + 1);
  for (u32 l = 0; l < s->lanes; ++l) s->span_angles[l] = kind1_span_angle(p->player, l);
  kind1_schedule_lanes(s);
  const bool ok = kind1_carriers_from_movers(s, p->carriers, p->carrier_count, k);
  p->plan = s->counts;
  p->keys = 0;
  const Vec4 wide = k1piece_wide_scale(p);
  for (u32 c = 0; c < p->carrier_count; ++c) {
    Kind1Carrier* carrier = &p->carriers[c];
    p->keys += carrier->lateral.count + carrier->yaw.count + carrier->height.count;
    for (u32 i = 0; i < carrier->span_count; ++i) {
      const Kind1CarriedSpan& cs = carrier->spans[i];
      if (p->spans == nullptr || cs.span >= static_cast<u32>(p->spans->count)) continue;
      const Mat34 f = kind1_carrier_frame(carrier, cs.start, p->player, k, wide);
      const Vec4 at = math_mat34_transform_point(f, Vec4{0.0f, 0.0f, kK1PieceSpanPoint, 1.0f});
      LaneSpan* span = &p->spans->spans[cs.span];
      const Vec4 lane_point = stdmode_layout_point(p->player, kK1PieceBeamDepth, static_cast<f32>(span->lane));
      Vec4 dir = math_vec3_sub(lane_point, at);
      const f32 len = std::sqrt(math_vec3_dot(dir, dir));
      if (len > 0.0f) dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0.0f};
      stdmode_span_set_beam(span, p->player, at, dir);
    }
  }
  mem_scratch_restore(&g_arena, mark);
  return ok;
}
