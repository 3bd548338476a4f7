#pragma once
// Recorded emission packets: what a caller whose effect definitions are
// not built yet would have opened. Each call keeps the definition, the
// transform, the seed, the packet time, the layer byte, the intensity and
// the colour; nothing is drawn. The record keeps the newest packets of a
// ring and counts every call.
//
// Main thread only; nothing allocates.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"

struct EmitPacketRecord {
  const EmitterDef* def;  // null: a named placeholder
  Mat34 transform;
  u32 seed;
  f64 time;
  u8 layer;
  f32 intensity;
  Vec4 colour;
};

constexpr u32 kEmitRecordCapacity = 64;
struct EmitPacketRecords {
  u32 total;  // every packet since the last clear
  EmitPacketRecord ring[kEmitRecordCapacity];  // packet n at n % capacity
};
extern EmitPacketRecords g_emit_packet_records;

void emit_packet_record(const EmitterDef* def, const Mat34& transform, u32 seed, f64 time, u8 layer, f32 intensity,
                        Vec4 colour);
// Packet n (0 the first since the clear) while it is in the ring, else null.
const EmitPacketRecord* emit_packet_record_at(u32 n);
void emit_packet_records_clear();
