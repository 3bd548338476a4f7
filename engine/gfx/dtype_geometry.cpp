// Geometry (type 14): bound to its vertex formats with a serial from the
// renderer's geometry counter, then given an index buffer and one vertex
// buffer per stream, each refilled after a device reset from the loaded
// refill record {buffer, data item, size} that the geometry holds.
//
// Main record: +2 flags, +4 two format ids, +10 serial, +12 and +16 the
// two stream lists (u8 stream count, then 16-byte entries from +4: the
// refill record and a word), +20 the index buffer's refill record (its size
// at +28 stored in the data), +112 the bounds. Column 1: the keys of the
// two declarations (+0, +8) and of the index data (+16), then the addresses
// of the two lists' vertex-data keys (+24, +28).
#include <algorithm>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/vertex_format.h"

namespace {

constexpr u16 kTypeGeometry = 14;
constexpr u16 kTypeVertices = 12;
constexpr u16 kTypeIndices = 13;
constexpr f32 kMinBound = 1.0f / 128.0f;

// The stream lists of a geometry: the first, and the second when it is
// another list. False when a list or its keys run outside their import.
struct Streams {
  u32 list[2] = {0, 0};
  u32 keys[2] = {0, 0};
  u32 count[2] = {0, 0};
  u32 lists = 0;

  u32 entry(u32 j, u32 s) const { return list[j] + 4 + 16 * s; }
};

bool streams_of(const RecordRef& a, const RecordRef& b, Streams* st) {
  *st = Streams{};
  for (u32 j = 0; j < 2; ++j) {
    const u32 list = a.get<u32>(kGeometryStreams + 4 * j);
    if (j == 1 && list == st->list[0]) break;
    if (list % 4 != 0 || !a.in_import(list, 4)) return false;
    const u32 n = *dtype_at(list);
    if (!a.in_import(list, 4 + 16 * u64{n})) return false;
    const u32 keys = b.get<u32>(24 + 4 * j);
    if (n > 0 && !b.in_import(keys, 8 * u64{n})) return false;
    st->list[j] = list;
    st->keys[j] = keys;
    st->count[j] = n;
    st->lists = j + 1;
  }
  return true;
}

// The buffer a refill record names when it is one we made for it.
GpuBuffer* made_buffer(u8* refill, bool index) {
  GpuBuffer* b = gfx_buffer_at(core_load<u32>(refill), index);
  return b != nullptr && b->user == refill && b->restore == gfx_restore_from_copy ? b : nullptr;
}

// Releases the buffers of a geometry and clears their refill records'
// buffer and data words. Returns how many it released.
u32 release_buffers(const RecordRef& a, const Streams& st, bool index) {
  u32 released = 0;
  if (index) {
    u8* refill = a.data + kGeometryIndexBuffer;
    if (GpuBuffer* ib = made_buffer(refill, true)) {
      gfx_ib_release(ib);
      ++released;
    }
    std::memset(refill, 0, 8);
  }
  for (u32 j = 0; j < st.lists; ++j) {
    for (u32 s = 0; s < st.count[j]; ++s) {
      u8* refill = dtype_at(st.entry(j, s));
      if (GpuBuffer* vb = made_buffer(refill, false)) {
        gfx_vb_release(vb);
        ++released;
      }
      std::memset(refill, 0, 8);
    }
  }
  return released;
}

// Geometry items whose records hold their fixed parts; others are refused.
template <class F>
void each_geometry(TypeTable* table, u32 first, u32 count, const u32* skip, F f) {
  dtype_each_record(table, first, count, skip, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    return a.has(0, kGeometryBytes) && b.has(0, 32) && a.offset() % 4 == 0 && f(a, b);
  });
}

// The format id of the declaration a key names (0 when it names none).
u8 format_of(const AssetScope* scope, u64 key) {
  RecordRef d;
  return dtype_resolve_record(scope, key, kDtypeDeclaration, &d) && d.has(0, 2) ? d.get<u8>(1) : 0;
}

void geometry_bind(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  each_geometry(table, 0, table->item_count, nullptr, [&](const RecordRef& a, const RecordRef& b) {
    if (!(a.get<u8>(kGeometryFlags) & kGeometryKeepBounds)) {
      for (u32 c = 0; c < 4; ++c) {
        const f32 v = a.get<f32>(kGeometryBounds + 4 * c);
        a.put<f32>(kGeometryBounds + 4 * c, v < kMinBound ? kMinBound : v);
      }
    }
    // A second declaration key of 0 repeats the first format.
    for (u32 k = 0; k < 2; ++k) {
      const u64 key = b.get<u64>(8 * k);
      a.put<u8>(kGeometryFormats + k, key != 0 ? format_of(scope, key) : a.get<u8>(kGeometryFormats));
    }
    ++g_geometry_counter;
    a.put<u16>(kGeometrySerial, g_geometry_counter);
    return true;
  });
}

// One buffer's data: the item a key names, holding at least `bytes`.
bool data_of(const AssetScope* scope, u64 key, u16 type, u32 bytes, RecordRef* d) {
  return dtype_resolve_record(scope, key, type, d) && bytes != 0 && d->has(0, bytes);
}

void geometry_instantiate(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table, u32 first, u32 count,
                          const u32* skip) {
  each_geometry(table, first, count, skip, [&](const RecordRef& a, const RecordRef& b) {
    Streams st;
    if (!streams_of(a, b, &st)) return false;
    // Everything is checked before a buffer is made: the index data holds
    // an even size (whole indices), each stream's data its size.
    const u64 index_key = b.get<u64>(16);
    const u32 index_bytes = a.get<u32>(kGeometryIndexBuffer + 8);
    RecordRef index_data;
    if (index_key != 0 &&
        (index_bytes % 2 != 0 || !data_of(scope, index_key, kTypeIndices, index_bytes, &index_data))) {
      return false;
    }
    for (u32 j = 0; j < st.lists; ++j) {
      for (u32 s = 0; s < st.count[j]; ++s) {
        RecordRef v;
        const u64 key = core_load<u64>(dtype_at(st.keys[j] + 8 * s));
        if (!data_of(scope, key, kTypeVertices, core_load<u32>(dtype_at(st.entry(j, s) + 8)), &v)) return false;
      }
    }
    // The refill records are ours from here on: no buffer yet.
    if (index_key != 0) std::memset(a.data + kGeometryIndexBuffer, 0, 8);
    for (u32 j = 0; j < st.lists; ++j) {
      for (u32 s = 0; s < st.count[j]; ++s) std::memset(dtype_at(st.entry(j, s)), 0, 8);
    }
    u32 made = 0;
    bool ok = true;
    if (index_key != 0) {
      u8* refill = a.data + kGeometryIndexBuffer;
      a.put<u32>(kGeometryIndexBuffer + 4, index_data.offset());
      GpuBuffer* ib = gfx_ib_create(index_bytes / 2, gfx_restore_from_copy, refill, true);
      ok = ib != nullptr;
      if (ok) {
        a.put<u32>(kGeometryIndexBuffer, arena_offset_of(ib));
        gfx_restore_from_copy(ib, refill);
        ++made;
      }
    }
    for (u32 j = 0; j < st.lists && ok; ++j) {
      for (u32 s = 0; s < st.count[j] && ok; ++s) {
        u8* refill = dtype_at(st.entry(j, s));
        RecordRef v;
        dtype_resolve_record(scope, core_load<u64>(dtype_at(st.keys[j] + 8 * s)), kTypeVertices, &v);
        const u32 bytes = core_load<u32>(refill + 8);
        const u32 data = v.offset();
        std::memcpy(refill + 4, &data, 4);
        GpuBuffer* vb = gfx_vb_create(bytes, gfx_restore_from_copy, refill, true);
        ok = vb != nullptr;
        if (!ok) break;
        const u32 ref = arena_offset_of(vb);
        std::memcpy(refill, &ref, 4);
        gfx_restore_from_copy(vb, refill);
        ++made;
      }
    }
    if (!ok) {
      // The device refused a buffer: nothing of the geometry stays.
      release_buffers(a, st, index_key != 0);
      return false;
    }
    ++g_dtype_tally[kTypeGeometry].done;
    g_dtype_tally[kTypeGeometry].objects += made;
    return true;
  });
}

void geometry_uninstantiate(DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable* table, u32 first, u32 count,
                            const u32* skip) {
  each_geometry(table, first, count, skip, [&](const RecordRef& a, const RecordRef& b) {
    Streams st;
    if (!streams_of(a, b, &st)) return false;
    const u32 released = release_buffers(a, st, b.get<u64>(16) != 0);
    DtypeTally& t = g_dtype_tally[kTypeGeometry];
    if (released > 0 && t.done > 0) --t.done;
    t.objects -= std::min(t.objects, released);
    return true;
  });
}

}  // namespace

void gfx_dtype_install() {
  gfx_dtype_textures_install();
  if (DataTypeEntry* e = dtype_entry(kTypeGeometry)) {
    e->bind = geometry_bind;
    e->instantiate = geometry_instantiate;
    e->uninstantiate = geometry_uninstantiate;
  }
  level_link_report_add(gfx_link_report);
}
