// Sounds (type 28): the main record is the 32-byte sound asset header with
// the sample layout after it; column 1 holds the key of the sample data
// (type 27). Cue definitions (type 29): the main record is the definition;
// column 1 is {u8 key count n, 7 bytes, n keys of sounds}.
#include "engine/audio/dtype_sounds.h"

#include "engine/assets/dtype_records.h"
#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "engine/audio/refusals.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"

#include <cstdio>

namespace {

constexpr u16 kTypeSamples = 27;
constexpr u16 kTypeSound = 28;
constexpr u16 kTypeCue = 29;

// Counts and names a refused record by its table's key (a record has no
// other name the engine can read).
void refuse_named(const TypeTable* table, u32 item, const char* what, const char* reason) {
  const u32* keys = table->keys.none() ? nullptr : table->keys.get(2 * u64{table->item_count});
  char name[64];
  if (keys != nullptr && item < table->item_count) {
    std::snprintf(name, sizeof(name), "%s %08x%08x", what, keys[2 * item + 1], keys[2 * item]);
  } else {
    std::snprintf(name, sizeof(name), "%s at item %u", what, item);
  }
  audio_refusal_note(AudioRefusalKind::SoundRecord, name, reason);
}

// Whether a streamed sound's data (size bytes from the absolute archive
// offset) lies inside the stored bytes of the archive entry that holds it;
// a locator that cannot say the item's length leaves this the only check.
bool inside_entry(u32 offset, u32 size) {
  const WadFileEntry* files = wad_files(&g_wad);
  if (files == nullptr || g_wad.header == nullptr) return false;
  for (i32 e = 0; e < g_wad.header->file_count; ++e) {
    const u64 start = files[e].data_offset;
    const u64 end = start + files[e].stored_length;
    if (offset >= start && offset < end) return u64{offset} + size <= end;
  }
  return false;
}

const SoundAssetHeader* header_of(const RecordRef& a) {
  if (a.offset() % alignof(SoundAssetHeader) != 0 || !a.has(0, sizeof(SoundAssetHeader))) return nullptr;
  const auto* h = reinterpret_cast<const SoundAssetHeader*>(a.data);
  return audio_sound_header_valid(h, a.bytes) ? h : nullptr;
}

// A sound whose header a voice could not play, or that finds the table
// full, stays unregistered (and instantiate skips it).
void sound_acquire(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32 item, const RecordRef& a, const RecordRef&) {
    const SoundAssetHeader* h = header_of(a);
    const u16 index = h != nullptr ? audio_sound_register(h) : kNoSound;
    if (index == kNoSound) {
      refuse_named(table, item, "sound", h == nullptr ? "header no voice can play" : "sound table full");
      return false;
    }
    // The voices read the header and its packet table through these bytes.
    audio_sound_record(index)->asset_bytes = a.bytes;
    ++g_dtype_tally[kTypeSound].objects;
    return true;
  });
}

// The sample data: the stream location (archive path and offset) of a
// streamed sound, else the address of its data item, which must hold the
// header's data size.
void sound_instantiate(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table, u32 first, u32 count,
                       const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32 item, const RecordRef& a, const RecordRef& b) {
    const i32 index = audio_sound_find(a.data);
    SoundRecord* record = index >= 0 ? audio_sound_record(static_cast<u32>(index)) : nullptr;
    if (record == nullptr) return true;  // never registered
    const u32 size = record->asset->data_size;
    const ItemHandle samples = b.has(0, 8) ? dtype_resolve(scope, b.get<u64>(0), kTypeSamples) : 0;
    bool ok = samples != 0;
    char reason[80] = "no sample data item";
    if (ok && (record->asset->flags & kSoundStreamed)) {
      u32 offset = 0;
      i32 length = -1;
      const char* path = scope->locator != nullptr ? scope->locator(&offset, &length, scope, samples, 0) : nullptr;
      ok = path != nullptr && (length < 0 ? inside_entry(offset, size) : static_cast<u32>(length) >= size);
      if (path == nullptr) {
        std::snprintf(reason, sizeof(reason), "sample data not streamable");
      } else if (!ok) {
        std::snprintf(reason, sizeof(reason), "data size %u beyond its entry", size);
      }
      if (ok) {
        record->sample_source = path;
        record->stream_offset = offset;
      }
    } else if (ok) {
      RecordRef data;
      ok = dtype_handle_record(scope, samples, 0, &data) && data.has(0, size);
      if (ok) record->sample_source = data.data;
      if (!ok) std::snprintf(reason, sizeof(reason), "data size %u beyond its sample data", size);
    }
    if (!ok) {
      refuse_named(table, item, "sound", reason);
      // Without its samples nothing may play it.
      audio_sound_unregister(static_cast<u32>(index));
      --g_dtype_tally[kTypeSound].objects;
      return false;
    }
    ++g_dtype_tally[kTypeSound].done;
    return true;
  });
}

void sound_uninstantiate(DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable*, u32, u32, const u32*) {}

// Each key of a definition's column-1 record becomes the index of that
// sound's record (0xFFFF when it names no registered sound), and the
// definition's sound ids are linked through those indices.
void cue_pass1(DataTypeEntry*, AssetScope* scope, TypeTable* table) {
  const ColumnView c0 = dtype_column_view(table, 0);
  const ColumnView c1 = dtype_column_view(table, 1);
  for (u32 i = 0; i < table->item_count; ++i) {
    RecordRef a;
    RecordRef b;
    if (dtype_refused(table, i) || !c0.record(i, &a) || !c1.record(i, &b)) continue;
    const u32 n = b.has(0, 8) ? b.get<u8>(0) : 0;
    if (!b.has(8, 8 * u64{n})) {
      refuse_named(table, i, "cue definition", "sound keys beyond its record");
      dtype_refuse(table, i);
      continue;
    }
    UpwardScope keep;
    auto* indices = static_cast<u16*>(mem_up_try(&g_arena, 2 * (u64{n} + 1), alignof(u16)));
    if (indices == nullptr) {
      dtype_refuse(table, i);
      continue;
    }
    for (u32 k = 0; k < n; ++k) {
      RecordRef sound;
      const i32 index = dtype_resolve_record(scope, b.get<u64>(8 + 8 * k), kTypeSound, &sound)
                            ? audio_sound_find(sound.data)
                            : -1;
      indices[k] = static_cast<u16>(index);
    }
    if (!cue_def_link_sounds(a.data, a.bytes, indices, n)) {
      refuse_named(table, i, "cue definition", "a definition no cue can play");
      dtype_refuse(table, i);
    }
  }
}

}  // namespace

void audio_dtype_install() {
  if (DataTypeEntry* e = dtype_entry(kTypeSound)) {
    e->acquire = sound_acquire;
    e->instantiate = sound_instantiate;
    e->uninstantiate = sound_uninstantiate;
  }
  if (DataTypeEntry* e = dtype_entry(kTypeCue)) e->pass[1] = cue_pass1;
}
