/*
 * Builds the byte images of typed asset records from plain descriptions. Each builder fills a
 * fixed head, appends variable tables behind it and stores their offsets in the head, often last
 * because an offset is known only once the earlier tables are written. Where a type has a second
 * column, the keys of other items go there while the main record keeps counts, offsets and values.
 * The small store and pad helpers carry the layout work, and the texture builders read their
 * fields back out of a finished DDS image.
 */
#include "tools/database/adb_records.h"

#include <cstring>

#include "engine/core/name_hash.h"

namespace adbw {
namespace {

// Writing past the end grows the buffer and zeroes the gap, so a store at b.size() appends and
// skipped fields read as 0. Offsets stay valid across that growth, pointers into b may not.
void store(Bytes& b, size_t at, const void* v, size_t n) {
  if (b.size() < at + n) b.resize(at + n, 0);
  std::memcpy(b.data() + at, v, n);
}
void store8(Bytes& b, size_t at, uint8_t v) { store(b, at, &v, 1); }
void store16(Bytes& b, size_t at, uint16_t v) { store(b, at, &v, 2); }
void store32(Bytes& b, size_t at, uint32_t v) { store(b, at, &v, 4); }
void store64(Bytes& b, size_t at, uint64_t v) { store(b, at, &v, 8); }
void storef(Bytes& b, size_t at, float v) { store(b, at, &v, 4); }

// A read that would cross the end yields 0, so short input needs no separate check by the caller.
uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Pads to a multiple of a; returns the new size.
uint32_t pad(Bytes& b, uint32_t a) {
  while (b.size() % a != 0) b.push_back(0);
  return static_cast<uint32_t>(b.size());
}

constexpr uint32_t kDefaultSamplerWord = 0x00080A49u;
constexpr uint32_t kAddressWMask = 7u << 6;

// Puts the first character in the lowest byte, matching a little-endian read of the file. The step
// through uint8_t stops a negative char from sign-extending over the other bytes.
constexpr uint32_t fourcc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The D3DFORMAT code of a DDS pixel format (FourCC formats are their code).
uint32_t d3d_format(const Bytes& dds) {
  // Pixel format flags are at 80, the FourCC at 84, the bit count at 88 and the alpha mask at 104.
  // Uncompressed layouts are told apart by bit count and alpha alone, not by the colour masks; an
  // unlisted bit count gives 0.
  const uint32_t flags = get32(dds, 80);
  if (flags & 0x4) return get32(dds, 84);
  const uint32_t bits = get32(dds, 88);
  const uint32_t alpha = get32(dds, 104);
  if (bits == 8) return 50;             // L8
  if (bits == 32) return alpha != 0 ? 21 : 22;  // A8R8G8B8, X8R8G8B8
  return 0;
}

}  // namespace

bool dds_image(const ddsw::Description& d, uint32_t seed, Bytes* out, std::string* error) {
  return ddsw::write(d, ddsw::pattern(d, seed), out, error);
}

TypedRecord texture_image(const Bytes& dds) {
  TypedRecord r;
  r.main = dds;
  // Input shorter than a header records size 0, since the unsigned subtraction would otherwise
  // wrap.
  store32(r.second, 0, dds.size() >= ddsw::kHeaderBytes ? static_cast<uint32_t>(dds.size() - ddsw::kHeaderBytes) : 0);
  return r;
}

Bytes sampler_record(const Bytes& dds) {
  Bytes s(16, 0);
  if (dds.size() < ddsw::kHeaderBytes || get32(dds, 0) != fourcc("DDS ")) return s;
  const uint32_t height = get32(dds, 12);
  const uint32_t width = get32(dds, 16);
  const uint32_t depth = get32(dds, 24);
  // A mip count of 0 in the header means the image has just its top level, so it counts as 1.
  const uint32_t levels = get32(dds, 28) == 0 ? 1 : get32(dds, 28);
  const uint32_t caps2 = get32(dds, 112);
  // The cube bit is tested before the volume bit, and an image with neither is flat.
  const uint32_t type = (caps2 & 0x200) ? 3 : (caps2 & 0x200000) ? 2 : 1;
  // Clears bits 6 to 8 of the default, then sets the type from bit 25 and the level count in the
  // four bits from 27. A flat image with one level gives 0x0A080A09.
  const uint32_t word = (kDefaultSamplerWord & ~kAddressWMask) | type << 25 | (levels & 15) << 27;
  store32(s, 0, word);
  store16(s, 4, 0);
  store16(s, 6, static_cast<uint16_t>(width));
  store16(s, 8, static_cast<uint16_t>(height));
  store16(s, 10, static_cast<uint16_t>(type == 2 ? depth : 1));
  store32(s, 12, d3d_format(dds));
  return s;
}

// The entry is 24 bytes even for bytes that are no DDS image, because sampler_record still returns
// 16 zeros then.
Bytes texture_entry(const Bytes& dds) {
  Bytes e;
  store16(e, 0, 0xFFFF);
  store16(e, 2, 0xFFFF);
  store32(e, 4, 0);
  const Bytes s = sampler_record(dds);
  e.insert(e.end(), s.begin(), s.end());
  return e;
}

Bytes key_record(uint64_t key) {
  Bytes b(8);
  std::memcpy(b.data(), &key, 8);
  return b;
}

// Elements are packed at 6 bytes behind the 2-byte head, so three of them make a 20-byte record.
// The count is one byte, which limits a declaration to 255 elements.
Bytes vertex_declaration(const std::vector<Element>& elements) {
  Bytes b;
  store8(b, 0, static_cast<uint8_t>(elements.size()));
  store8(b, 1, 0);
  for (const Element& e : elements) {
    const uint8_t six[6] = {e.type, e.stride, e.stream, e.offset, e.usage, e.usage_index};
    b.insert(b.end(), six, six + 6);
  }
  return b;
}

Bytes index_data(const std::vector<uint16_t>& indices) {
  Bytes b(indices.size() * 2);
  // An empty vector's data pointer may be null, which memcpy must not be given even for zero
  // bytes.
  if (!indices.empty()) std::memcpy(b.data(), indices.data(), b.size());
  return b;
}

// The two columns run in parallel: entry i of a stream list in the main record belongs to key i of
// the matching key array in column 1, so both must be written in the same stream order.
TypedRecord geometry(const GeometryDesc& d) {
  TypedRecord r;
  Bytes& a = r.main;
  a.assign(128, 0);
  store8(a, 2, d.flags);
  store8(a, 4, d.stored_format);
  store8(a, 5, d.stored_format);
  store32(a, 28, d.index_bytes);
  store16(a, 0, d.primitive_count);
  store8(a, 3, d.primitive_type);
  for (uint32_t c = 0; c < 4; ++c) {
    storef(a, 32 + 4 * c, d.scale[c]);
    storef(a, 48 + 4 * c, d.offset[c]);
    storef(a, 64 + 4 * c, d.sphere[c]);
    storef(a, 80 + 4 * c, d.box_centre[c]);
    storef(a, 96 + 4 * c, d.box_half[c]);
    storef(a, 112 + 4 * c, d.bounds[c]);
  }
  // The stream lists: a count byte, three bytes, 16-byte entries.
  auto list = [&](const std::vector<Stream>& streams) {
    // Returns the offset of the count byte. The first list lands at 128; with one stream its entry
    // fills 132 to 148, and a second list would start at 148.
    const uint32_t at = pad(a, 4);
    store8(a, at, static_cast<uint8_t>(streams.size()));
    a.resize(at + 4, 0);
    for (const Stream& s : streams) {
      const uint32_t e = static_cast<uint32_t>(a.size());
      a.resize(e + 16, 0);
      // Only the buffer size is stored, at +8 of the entry; the other 12 bytes stay zero.
      store32(a, e + 8, s.bytes);
    }
    return at;
  };
  const uint32_t first = list(d.streams);
  // Without second streams both offsets name the same list, whereas column 1 marks that case with
  // a 0 at +28.
  const uint32_t second = d.second_streams.empty() ? first : list(d.second_streams);
  store32(a, 12, first);
  store32(a, 16, second);

  Bytes& b = r.second;
  b.assign(32, 0);
  store64(b, 0, d.declarations[0]);
  store64(b, 8, d.declarations[1]);
  store64(b, 16, d.index_key);
  auto keys = [&](const std::vector<Stream>& streams) {
    const uint32_t at = pad(b, 8);
    for (const Stream& s : streams) store64(b, b.size(), s.key);
    return at;
  };
  // The argument is evaluated before the store, so the keys are already appended when their offset
  // is written into the fixed part. The first array starts at 32.
  store32(b, 24, keys(d.streams));
  store32(b, 28, d.second_streams.empty() ? 0 : keys(d.second_streams));
  return r;
}

TypedRecord material(const MaterialDesc& d) {
  TypedRecord r;
  r.main.assign(32, 0);
  store16(r.main, 10, d.kind);
  store8(r.main, 12, d.byte);
  store32(r.main, 16, d.word);
  r.second = key_record(d.drawn);
  return r;
}

// Meshes refer to materials and geometries by index, so the order of the key lists in column 1
// must be the order the mesh indices were made for. The indices are written without a range check.
TypedRecord model(const ModelDesc& d) {
  TypedRecord r;
  Bytes& a = r.main;
  a.assign(64, 0);
  const uint32_t na = static_cast<uint32_t>(d.materials.size());
  const uint32_t nb = static_cast<uint32_t>(d.geometries.size());
  const uint32_t nc = static_cast<uint32_t>(d.clips.size());
  store8(a, 1, static_cast<uint8_t>(nc));
  store16(a, 2, static_cast<uint16_t>(d.meshes.size()));
  store16(a, 4, static_cast<uint16_t>(nb));
  store16(a, 6, static_cast<uint16_t>(na));
  for (uint32_t c = 0; c < 4; ++c) storef(a, 48 + 4 * c, d.sphere[c]);
  // The part-bound and mesh-group tables behind the one address at +16:
  // P + 1 u8 bounds, then from the next 4-byte boundary the groups {u16
  // switch bit, u16 first mesh}; the part count P at +12 and the group
  // count at +14. Here one part of one group holding every mesh: bounds
  // {0, 1}, then the group {switch bit 0, first mesh 0}.
  store16(a, 12, 1);
  store16(a, 14, 1);
  // The fixed part ends at 64, so the bounds take 64 and 65, the group 68 to 72, and the meshes
  // start at 72.
  const uint32_t groups = pad(a, 4);
  store8(a, groups, 0);
  store8(a, groups + 1, 1);
  store16(a, groups + 4, 0);
  store16(a, groups + 6, 0);
  const uint32_t meshes = pad(a, 4);
  for (const Mesh& m : d.meshes) {
    const uint32_t e = static_cast<uint32_t>(a.size());
    store16(a, e, m.node);
    store16(a, e + 2, m.material);
    store16(a, e + 4, m.geometry);
    store16(a, e + 6, static_cast<uint16_t>(m.instancing));
    store32(a, e + 8, 0);
  }
  // Reserves n zero words and returns their offset; nothing is written into them here. With two
  // 12-byte meshes the geometry table falls at 96.
  auto table = [&](uint32_t n) {
    const uint32_t at = pad(a, 4);
    a.resize(at + 4 * n, 0);
    return at;
  };
  const uint32_t geometry_table = table(nb);
  const uint32_t material_table = table(na);
  // Offset 0 stands for no clip table, while the geometry and material offsets are set even for
  // empty lists.
  const uint32_t clip_table = nc > 0 ? table(nc) : 0;
  store32(a, 16, groups);
  store32(a, 20, meshes);
  store32(a, 24, geometry_table);
  store32(a, 28, material_table);
  store32(a, 40, clip_table);

  Bytes& b = r.second;
  b.assign(24, 0);
  store16(b, 6, static_cast<uint16_t>(d.nodes.size()));
  store32(b, 8, d.high);
  store32(b, 12, d.skeleton_name);
  store64(b, 16, d.layers);
  // Keys follow in the order materials, geometries, clips, unlike the main record's tables, which
  // put geometries first. Starting at 24 keeps each key on an 8-byte boundary.
  for (const auto* list : {&d.materials, &d.geometries, &d.clips}) {
    for (uint64_t k : *list) store64(b, b.size(), k);
  }
  for (uint32_t low : d.nodes) store32(b, b.size(), low);
  // No field holds the table's offset; it follows from the counts. With one material, one
  // geometry, no clips and three nodes, the keys fill 24 to 40, the nodes 40 to 52, and the table
  // starts at 52.
  if (!d.parts.empty()) {
    const Bytes t = model_part_table(d.parts);
    b.insert(b.end(), t.begin(), t.end());
  }
  return r;
}

// A lookup must hash the name with this same seed, since the record keeps the hash and not the
// text.
uint32_t model_part_hash(const std::string& name) {
  return core_name_hash(name.data(), name.size(), kModelPartHashSeed);
}

Bytes model_part_record(const ModelPart& part) {
  Bytes out(8, 0);
  store32(out, 0, model_part_hash(part.name));
  out[4] = part.node;
  out[5] = part.bit;
  out[6] = part.kind;
  return out;
}

Bytes model_part_table(const std::vector<ModelPart>& parts) {
  Bytes out;
  store32(out, 0, kModelPartsTag);
  store32(out, 4, static_cast<uint32_t>(parts.size()));
  for (const ModelPart& p : parts) {
    const Bytes r = model_part_record(p);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Offsets are gathered while the tables are appended and written into the head and the sub-record
// at the end. With three bones the parent words start at 52, the names at 60, the rest data at 80
// and the bound entries at 368.
Bytes skeleton(const SkeletonDesc& d) {
  const uint32_t n = static_cast<uint32_t>(d.bones.size());
  Bytes a(20 + 32, 0);
  constexpr uint32_t s = 20;
  store16(a, 0, static_cast<uint16_t>(n));
  const uint32_t parents = static_cast<uint32_t>(a.size());
  for (const SkeletonBone& b : d.bones) store16(a, a.size(), b.parent);
  const uint32_t names = pad(a, 4);
  for (const SkeletonBone& b : d.bones) store32(a, a.size(), b.name_hash);
  const uint32_t rest = pad(a, 16);
  for (const SkeletonBone& b : d.bones) {
    for (float f : b.before) storef(a, a.size(), f);
    for (float f : b.after) storef(a, a.size(), f);
  }
  const uint32_t bound = static_cast<uint32_t>(a.size());
  for (const SkeletonBinding& e : d.bound) {
    // Stores the offset of the bone's parent word rather than its index: with the words at 52,
    // bone 2 gives 56. The bone must be below the bone count, which is not checked.
    store32(a, a.size(), parents + 2u * e.bone);
    store32(a, a.size(), e.node_id);
  }
  const uint32_t text = static_cast<uint32_t>(a.size());
  a.insert(a.end(), d.name.begin(), d.name.end());
  a.push_back(0);
  const uint32_t end = pad(a, 4);
  store32(a, 4, parents);
  store32(a, 8, rest);
  store32(a, 12, names);
  store32(a, 16, s);
  store32(a, s + 0, d.name_hash);
  store32(a, s + 8, end);
  store16(a, s + 14, static_cast<uint16_t>(d.bound.size()));
  store8(a, s + 18, d.bound.empty() ? 0 : 1);
  store32(a, s + 24, text);
  // An empty list gets offset 0 and a clear flag, although bound still holds a position at this
  // point.
  store32(a, s + 28, d.bound.empty() ? 0 : bound);
  return a;
}

// The 16-byte head is followed by rest values, bone references, one {offset, count} pair per
// channel, and finally the knots.
Bytes pose_clip(const PoseClipDesc& d) {
  Bytes a;
  storef(a, 0, d.fps);
  store32(a, 4, d.frames);
  store16(a, 8, static_cast<uint16_t>(d.channels.size()));
  store16(a, 10, static_cast<uint16_t>(d.bones.size()));
  store16(a, 12, static_cast<uint16_t>(d.rest.size()));
  store16(a, 14, 0);
  for (float v : d.rest) storef(a, a.size(), v);
  for (const auto& refs : d.bones) {
    // Each bone takes exactly 18 bytes: short lists are filled with the constant reference and
    // entries past the ninth are dropped.
    for (size_t j = 0; j < 9; ++j) store16(a, a.size(), j < refs.size() ? refs[j] : 0x4000);
  }
  const uint32_t runs = pad(a, 4);
  // Knot offsets are computed ahead of the knots, so the loop that writes them must keep the
  // channel order. With no rest values, one bone and two channels of 2 and 1 knots, the pairs
  // start at 36 and the knots at 52 and 68.
  uint32_t at = runs + static_cast<uint32_t>(8 * d.channels.size());
  for (const auto& knots : d.channels) {
    store32(a, a.size(), at);
    store32(a, a.size(), static_cast<uint32_t>(knots.size()));
    at += static_cast<uint32_t>(8 * knots.size());
  }
  for (const auto& knots : d.channels) {
    for (const PoseKnot& k : knots) {
      store32(a, a.size(), k.run);
      storef(a, a.size(), k.value);
    }
  }
  return a;
}

TypedRecord clip_slots(const std::vector<ClipSlot>& rows) {
  TypedRecord r;
  Bytes& a = r.main;
  a.assign(8, 0);
  store8(a, 0, static_cast<uint8_t>(rows.size()));
  for (const ClipSlot& row : rows) {
    // Fixed before the first store, because a.size() moves as the row's fields are appended. Row i
    // starts at 8 + 28 x i.
    const size_t at = a.size();
    store32(a, at, row.clip);
    store32(a, at + 4, row.name_hash);
    store32(a, at + 8, 0);
    store32(a, at + 12, 0);
    store32(a, at + 16, row.link);
    storef(a, at + 20, row.time_scale);
    storef(a, at + 24, row.time_offset);
    // Column 1 has no header, so row i's key sits at 8 x i; a row without a link still adds its
    // zero key to keep that rule.
    r.second.resize(r.second.size() + 8, 0);
    store64(r.second, r.second.size() - 8, row.link_key);
  }
  return r;
}

TypedRecord sound(const SoundDesc& d) {
  TypedRecord r;
  Bytes& a = r.main;
  a.assign(32, 0);
  store8(a, 0, d.streamed ? 1 : 0);
  store32(a, 8, d.data_size);
  store32(a, 12, d.sample_count);
  // Bytes for one sample across the channels: 2 channels of 16 bits give 4, and at 44100 samples a
  // second the byte rate at +24 becomes 176400.
  const uint16_t block = static_cast<uint16_t>(d.channels * d.bits / 8);
  store16(a, 16, 1);  // PCM
  store16(a, 18, d.channels);
  store32(a, 20, d.rate);
  store32(a, 24, d.rate * block);
  store16(a, 28, block);
  store16(a, 30, d.bits);
  r.second = key_record(d.samples);
  return r;
}

// Entries vary in length, so a reader has to walk them in order, sizing each from its own flags
// and bit 0 of the definition's flags.
TypedRecord cue_definition(uint8_t flags, const std::vector<CueEntry>& entries, const std::vector<uint64_t>& sounds) {
  TypedRecord r;
  Bytes& a = r.main;
  store8(a, 0, flags);
  store8(a, 1, static_cast<uint8_t>(entries.size()));
  store8(a, 2, 0);
  store8(a, 3, 0);
  for (const CueEntry& e : entries) {
    const uint32_t at = static_cast<uint32_t>(a.size());
    uint8_t entry_flags = e.variation ? 1 : 0;
    // Bit 0 marks a variation and bit w + 1 says that word w is present, so a variation with two
    // words gets 1 + 2 + 4 = 7. The writing loop below must keep the same limit of six, or the
    // flags would misstate the entry's length.
    for (size_t w = 0; w < e.words.size() && w < 6; ++w) entry_flags = static_cast<uint8_t>(entry_flags | 2u << w);
    store8(a, at, entry_flags);
    store8(a, at + 1, 0);
    if (e.variation) {
      store16(a, at + 2, e.sound);
    } else {
      store8(a, at + 2, e.count);
      store8(a, at + 3, e.mode);
    }
    // The alternate comes before the optional words and is left out for group headers. A variation
    // with an alternate and two words takes 4 + 4 + 8 = 16 bytes.
    if ((flags & 1) && e.variation) store32(a, a.size(), e.alternate);
    for (size_t w = 0; w < e.words.size() && w < 6; ++w) storef(a, a.size(), e.words[w]);
  }
  Bytes& b = r.second;
  // The count is padded to 8 bytes so that the keys behind it stay 8-byte aligned.
  b.assign(8, 0);
  store8(b, 0, static_cast<uint8_t>(sounds.size()));
  for (uint64_t k : sounds) store64(b, b.size(), k);
  return r;
}

}  // namespace adbw
