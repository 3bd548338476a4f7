/*
 * Keeps emission requests in a fixed ring, where the running total picks the slot to overwrite and
 * decides which numbers can still be read back.
 */
#include "engine/fx/fx_emit_record.h"

EmitPacketRecords g_emit_packet_records = {};

void emit_packet_record(const EmitterDef* def, const Mat34& transform, u32 seed, f64 time, u8 layer, f32 intensity,
                        Vec4 colour) {
  EmitPacketRecords& r = g_emit_packet_records;
  r.ring[r.total % kEmitRecordCapacity] = EmitPacketRecord{def, transform, seed, time, layer, intensity, colour};
  ++r.total;
}

const EmitPacketRecord* emit_packet_record_at(u32 n) {
  const EmitPacketRecords& r = g_emit_packet_records;
  // After 70 packets, numbers 6 to 69 remain readable.
  if (n >= r.total || r.total - n > kEmitRecordCapacity) return nullptr;
  return &r.ring[n % kEmitRecordCapacity];
}

void emit_packet_records_clear() { g_emit_packet_records.total = 0; }
