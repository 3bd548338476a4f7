#pragma once
// Typed records for the asset database: the main record (column 0) and,
// for the types with two columns, the column-1 record of one item, laid
// out as the engine's data-type callbacks read them. Every list or
// sub-record a record points to follows its fixed part inside the same
// bytes, and every such address is written as a self-relative offset (from
// the record's first byte), which the engine's relocation makes absolute.
//
// Types: DDS images (8), texture entries (9), vertex declarations (11),
// vertex and index data (12, 13), geometry (14), materials (10), models
// (15), skeletons (16), pose clips (17), clip slot tables (19), sounds
// (28) with their sample data (27), sound cue definitions (29).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dds/dds_writer.h"

namespace adbw {

using Bytes = std::vector<uint8_t>;

// Type-name hashes of the typed records.
constexpr uint32_t kHashMaterial = 0xD53303D7u;      // 10
constexpr uint32_t kHashImage = 0x796B19CBu;         // 8
constexpr uint32_t kHashTextureEntry = 0x673F713Cu;  // 9
constexpr uint32_t kHashDeclaration = 0x284D1452u;   // 11
constexpr uint32_t kHashVertices = 0x71267240u;      // 12
constexpr uint32_t kHashIndices = 0xD9AE087Au;       // 13
constexpr uint32_t kHashGeometry = 0xB61C9675u;      // 14
constexpr uint32_t kHashModel = 0x79B4A119u;         // 15
constexpr uint32_t kHashSkeleton = 0x3DFEBA6Du;      // 16
constexpr uint32_t kHashPoseClip = 0x7E492269u;      // 17
constexpr uint32_t kHashClipSlots = 0xC6DB6D55u;     // 19
constexpr uint32_t kHashSamples = 0x31A21738u;       // 27
constexpr uint32_t kHashSound = 0x3F8774D9u;         // 28
constexpr uint32_t kHashCue = 0x63EC9D26u;           // 29

// Record alignments of those types (the run-time alignment of the registry).
constexpr uint32_t kAlignGeometry = 16;
constexpr uint32_t kAlignModel = 16;
constexpr uint32_t kAlignSkeleton = 16;
constexpr uint32_t kAlignPoseClip = 16;
constexpr uint32_t kAlignMaterial = 16;
constexpr uint32_t kAlignSamples = 64;

struct TypedRecord {
  Bytes main;
  Bytes second;  // empty for one-column types
};

// ---- Textures ----

// A DDS image by the DDS writer (the pattern fill of the given seed).
bool dds_image(const ddsw::Description& d, uint32_t seed, Bytes* out, std::string* error);
// Type 8: the DDS image, and the u32 pixel-data size (without the header).
TypedRecord texture_image(const Bytes& dds);
// The 16-byte sampler record of an image: default word with the image's
// type (1 flat, 2 volume, 3 cube) and level count, LOD bias 0, width,
// height, depth (1 unless a volume) and the D3DFORMAT code. All zero when
// the bytes are no DDS image.
Bytes sampler_record(const Bytes& dds);
// Type 9: u16 0xFFFF, u16 0xFFFF (no slot), texture 0, the sampler record
// of the image. Column 1 is the image's key (texture_entry_key).
Bytes texture_entry(const Bytes& dds);
Bytes key_record(uint64_t key);

// ---- Vertex formats and geometry ----

struct Element {
  uint8_t type;         // D3DDECLTYPE
  uint8_t stride;
  uint8_t stream;
  uint8_t offset;
  uint8_t usage;        // usage code 1-8
  uint8_t usage_index;  // 255: the next index of its usage code
};
// Type 11: u8 count, u8 format id (0, written at load), the elements.
Bytes vertex_declaration(const std::vector<Element>& elements);
// Type 13: the indices as little-endian u16.
Bytes index_data(const std::vector<uint16_t>& indices);

struct Stream {
  uint64_t key;    // of the vertex data (type 12)
  uint32_t bytes;  // the buffer's size
};

struct GeometryDesc {
  uint8_t flags = 0;                     // bit 2: keep the bounds as stored
  std::array<uint64_t, 2> declarations{};  // keys of type 11; the second may be 0
  uint8_t stored_format = 0;             // the format id at +4 before bind
  uint64_t index_key = 0;                // of the index data (type 13), 0 for none
  uint32_t index_bytes = 0;
  std::vector<Stream> streams;         // the first stream list
  std::vector<Stream> second_streams;  // a second list of its own (empty: the same list)
  std::array<float, 4> bounds{};
  uint16_t primitive_count = 0;          // at +0
  uint8_t primitive_type = 0;            // at +3
  std::array<float, 4> scale{1, 1, 1, 1};  // at +32: vertex decompression scale, then offset
  std::array<float, 4> offset{};
  std::array<float, 4> sphere{};         // at +64: centre and radius
  std::array<float, 4> box_centre{};     // at +80
  std::array<float, 4> box_half{};       // at +96: half-extents
};
// Type 14: the 128-byte fixed part, then the stream lists; column 1: the
// two declaration keys, the index key, the addresses of the lists' key
// arrays, then those arrays.
TypedRecord geometry(const GeometryDesc& d);

// ---- Materials and models ----

struct MaterialDesc {
  uint64_t drawn = 0;     // the key of the item it draws with (column 1)
  uint16_t kind = 0;      // batch kind number: the type id of that item
  uint8_t byte = 0;       // at +12
  uint32_t word = 0;      // at +16
};
// Type 10: 32 bytes (+10 kind, body from +12); column 1: the drawn key.
TypedRecord material(const MaterialDesc& d);

struct Mesh {
  uint16_t node;
  uint16_t material;
  uint16_t geometry;
  int16_t instancing;
};

// A named part of a model (a record of ours; the engine's model code does
// not read it): the part's name, the node it sits on, its switch bit (bit
// 7: shown from the start; the low bits the masked draw's switch bit) and
// its trail kind. The set pieces find their numbered parts through it.
struct ModelPart {
  std::string name;
  uint8_t node = 0;
  uint8_t bit = 0;
  uint8_t kind = 0;
};
// The named-part table follows the node words of the model's column-1
// record: u32 tag kModelPartsTag ("PRTS"), u32 count, then count 8-byte
// records {u32 name hash (core_name_hash from kModelPartHashSeed), u8
// node, u8 bit, u8 kind, u8 0}. The tag tells a table from the padding or
// the next record that may follow a model written without one.
constexpr uint32_t kModelPartsTag = 0x53545250u;
constexpr uint32_t kModelPartHashSeed = 0xEF4DA844u;
uint32_t model_part_hash(const std::string& name);
// The 8-byte record of one part.
Bytes model_part_record(const ModelPart& part);
// The whole table: tag, count and records.
Bytes model_part_table(const std::vector<ModelPart>& parts);

struct ModelDesc {
  uint32_t high = 0;            // key high word of the node and hierarchy keys
  uint32_t skeleton_name = 0;
  uint64_t layers = 0;          // key of the type-16 item, 0 for none
  std::vector<uint64_t> materials;   // type 10
  std::vector<uint64_t> geometries;  // type 14
  std::vector<uint64_t> clips;       // type 17
  std::vector<uint32_t> nodes;       // low words of the node keys
  std::vector<Mesh> meshes;
  std::array<float, 4> sphere{};     // at +48
  std::vector<ModelPart> parts;      // the named-part table (empty: none written)
};
// Type 15: the 64-byte fixed part (+12 u16 part count, +14 u16 group
// count), then the part bounds and the group table (one part, one group of
// every mesh) behind +16, the meshes and the geometry, material and clip tables;
// column 1: H, the skeleton name, the layer key, the three key lists and
// the node words, then the named-part table when the model has parts.
TypedRecord model(const ModelDesc& d);

// ---- Skeletons, pose clips and clip slots ----

// One bone: its parent word (0x7FFF a root, else an earlier bone; bit 15
// the translation-only scale rule), its name hash and the two 3x4 rest
// orientations around the joint rotation (12 floats each, rows of (R, T)).
struct SkeletonBone {
  uint16_t parent = 0x7FFF;
  uint32_t name_hash = 0;
  float before[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float after[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};
struct SkeletonBinding {
  uint16_t bone;     // whose parent word the entry names
  uint32_t node_id;  // mesh << 16 | node
};
struct SkeletonDesc {
  uint32_t name_hash = 0;
  std::string name;
  std::vector<SkeletonBone> bones;
  std::vector<SkeletonBinding> bound;  // empty: the list's flag is clear
};
// Type 16 (one column): the 20-byte head {u16 bone count, u16 state 0,
// parent words, rest data, bone names, layer sub-record S}, S (32 bytes:
// name hash, 0, the end of the tables, u16 entry count at +14, flag at +18,
// the record's address at +20 once loaded, name text, bound entries), then
// the parent words, the name hashes, the rest data (96 bytes per bone on a
// 16-byte boundary), the bound entries {parent word, node id} and the
// 0-terminated name. Every address is self-relative.
Bytes skeleton(const SkeletonDesc& d);

// A pose clip (type 17, one column): frames per second, the frame count,
// the rest values, per bone nine channel references (translate, rotate,
// scale; bit 14 the constant, bit 15 a rest value) and per channel its
// knots {frames to the next knot - 1, value}.
struct PoseKnot {
  uint32_t run;
  float value;
};
struct PoseClipDesc {
  float fps = 30.0f;
  uint32_t frames = 1;
  std::vector<float> rest;
  std::vector<std::vector<uint16_t>> bones;  // 9 references each (missing ones the constant)
  std::vector<std::vector<PoseKnot>> channels;
};
Bytes pose_clip(const PoseClipDesc& d);

// Clip slots (type 19): u8 count, 7 bytes, 28-byte rows {clip word (the
// link fills it; tests may preset it), name hash, two zero words, linked
// row + 1 (0 none), time scale, time offset}; column 1: per row the key of
// a type-41 link item (0: none, the row's clip stays 0).
struct ClipSlot {
  uint32_t clip = 0;
  uint32_t name_hash = 0;
  uint32_t link = 0;
  float time_scale = 1.0f;
  float time_offset = 0.0f;
  uint64_t link_key = 0;
};
TypedRecord clip_slots(const std::vector<ClipSlot>& rows);

// ---- Sounds ----

struct SoundDesc {
  bool streamed = false;
  uint64_t samples = 0;  // key of the sample data (type 27)
  uint32_t rate = 44100;
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t sample_count = 0;
  uint32_t data_size = 0;
};
// Type 28: the 32-byte sound asset header (PCM); column 1: the samples'
// key.
TypedRecord sound(const SoundDesc& d);

struct CueEntry {
  bool variation = true;
  uint16_t sound = 0;        // a variation: its sound id (an index into the key list)
  uint8_t count = 0;         // a group header: its variation count
  uint8_t mode = 0;          //   and selection mode
  uint32_t alternate = 0;    // when the definition has alternates
  std::vector<float> words;  // optional words, flag bits 1 up
};
// Type 29: {flags, entry count, instance limit, voice limit} and the
// entries; column 1: {u8 key count, 7 bytes, the sound keys}.
TypedRecord cue_definition(uint8_t flags, const std::vector<CueEntry>& entries, const std::vector<uint64_t>& sounds);

}  // namespace adbw
