#include "engine/fx/fx_packets.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/random.h"
#include "platform/common/calllog.h"

EmitPacketList g_emit_packets{};

EmitterDef fxdef_std_lane_a{};
EmitterDef fxdef_std_lane_b{};
EmitterDef fxdef_std_lane_c{};
EmitterDef fxdef_std_lane_d{};
EmitterDef fxdef_std_items{};
EmitterDef fxdef_event_target{};

namespace {
// Bits 11-31 every preset of the library carries in its texture word.
constexpr u32 kFxPresetTextureCarry = 0x140000d4u & ~0x7ffu;

}  // namespace

// ---- Emission packets ----------------------------------------------------------------------

void emit_packets_clear() {
  g_emit_packets.count = 0;
  g_emit_packets.open = 0;
}

EmitPacket* emit_packet_begin_xform(const Vec4& from, const Vec4& to, const EmitterDef* def, u32 seed,
                                    i32 spawns, u32 colour, f32 time_a, f32 time_b) {
  EmitPacketList& list = g_emit_packets;
  if (list.count >= kEmitPacketCapacity) {
    ++list.refused;
    return nullptr;
  }
  EmitPacket& p = list.packets[list.count];
  p = EmitPacket{def, from, to, seed, colour, time_a, time_b, 0.0f, 0.0f, 1.0f, 1.0f, spawns, -1};
  list.open = 1;
  return &p;
}

EmitPacket* emit_packet_begin(const Vec4& point, const EmitterDef* def, u32 seed, f32 time) {
  return emit_packet_begin_xform(point, point, def, seed, 1, 0xffffffffu, time, time);
}

void emit_packet_submit(EmitPacket* packet, i32 target) {
  EmitPacketList& list = g_emit_packets;
  if (packet == nullptr || packet != &list.packets[list.count] || list.open == 0) return;
  packet->target = target;
  ++list.count;
  ++list.submitted;
  list.open = 0;
}

Vec4 fx_seed_park_miller4(u32 seed) {
  MwcState st;
  rand_mwc_seed_state(&st, seed);
  f32 lanes[4];
  for (f32& lane : lanes) {
    u32 w = rand_mwc_next(&st) & 0x7fffffffu;
    // 0 and 2^31 - 1 are fixed points of the Park-Miller step.
    if (w == 0 || w == 0x7fffffffu) w = 1;
    lane = static_cast<f32>(w);
  }
  return Vec4{lanes[0], lanes[1], lanes[2], lanes[3]};
}

// ---- Preset templates ----------------------------------------------------------------------

namespace {
struct FxPresetRow {
  EmitterDef* def;
  u32 render_state;
  u8 style;
  u8 packet_type;
  u16 texture_slot;
  f32 rate;
  f32 life_min, life_max;
  f32 size_min, size_max;
  f32 speed_min, speed_max;
};

const FxPresetRow kFxPresetRows[] = {
    {&fxdef_std_lane_a, 0x24114, 2, 1, 219, 40.0f, 1.8f, 2.0f, 0.6667f, 0.8f, -1.0f, -2.0f},
    {&fxdef_std_lane_b, 0x24114, 2, 0, 227, 600.0f, 0.3f, 0.35f, 0.4f, 0.6f, 7.0f, 15.0f},
    {&fxdef_std_items, 0x984, 0, 0, 243, 1200.0f, 0.15f, 0.2f, 2.0f, 3.0f, 10.0f, 15.0f},
    {&fxdef_std_lane_c, 0x24114, 2, 0, 216, 500.0f, 0.25f, 0.35f, 2.0f, 2.5f, 7.0f, 10.0f},
    {&fxdef_std_lane_d, 0x24114, 2, 0, 248, 2000.0f, 0.2f, 0.3f, 0.1f, 0.2f, 15.0f, 20.0f},
    {&fxdef_event_target, 0x20984, 1, 0, 247, 150.0f, 0.3f, 0.5f, 2.0f, 3.5f, 10.0f, 15.0f},
};
bool g_fx_presets_ready = false;
}  // namespace

void fx_presets_init() {
  if (g_fx_presets_ready) return;
  for (const FxPresetRow& r : kFxPresetRows) {
    EmitterDef* d = r.def;
    emit_def_defaults(d);
    emit_def_set_u32(d, kEmitRenderState, r.render_state);
    emit_def_set_u32(d, kEmitTextureWord, kFxPresetTextureCarry | r.texture_slot);
    d->bytes[kEmitStyleFlags] = r.style;
    d->bytes[kEmitPacketType] = r.packet_type;
    emit_def_set_f32(d, kEmitRate, r.rate);
    emit_def_set_f32(d, kEmitLife, r.life_min);
    emit_def_set_f32(d, kEmitLife + 4, r.life_max);
    emit_def_set_f32(d, kEmitSize, r.size_min);
    emit_def_set_f32(d, kEmitSize + 4, r.size_max);
    emit_def_set_f32(d, kEmitSpeed, r.speed_min);
    emit_def_set_f32(d, kEmitSpeed + 4, r.speed_max);
    emit_def_compile(d);
  }
  g_fx_presets_ready = true;
}
