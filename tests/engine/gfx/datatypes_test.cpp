// The resource and binding callbacks over writer-built levels on the
// graphics stand-in: a fixture level that links and instantiates (texture
// slots bound, geometry buffers holding their data again after loss and
// recreation, the link passes reaching a recording batch kind, sounds
// registered with their data or stream location, cue ids linked, the LED
// images and the string table's items handed over); the edge cases as one
// table; and a table of malformed records, each refused alone.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/audio/dtype_sounds.h"
#include "engine/assets/stream.h"
#include "engine/assets/vfs.h"
#include "engine/audio/sounds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/gfx/model.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/ui/level/text_level.h"
#include "engine/text/text.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/database/adb_records.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::sound_desc;
using dttest::Rec;
using dttest::two;

u64 dt_builtin_key(u32 id) { return id < 207 ? kTexNamesA[id - 2] : kTexNamesB[id - 207]; }

// The game's part of a link in these tests: hook 0 installs the string
// table hook, hook 1 binds the level's texture names.
AppOps g_test_ops = {};
u32 (*g_groups_at_link)() = nullptr;  // hook 4, when a test sets it
void handler_install(LevelHandler*) {
  g_test_ops = AppOps{};
  g_test_ops.groups_to_stream = g_groups_at_link;
  g_test_ops.link_begin = [] { g_string_table_hook = text_strings_set_items; };
  g_test_ops.tables_built = [] { tex_name_register_builtin(); };
  g_test_ops.version = kAppOpsVersion;
  g_app_ops = &g_test_ops;
}
const LevelHandlerOps kHandlerOps = {nullptr, nullptr, nullptr, nullptr, handler_install};
LevelHandler g_handler = {&kHandlerOps};
const HandlerRegistration kRegistration = {kLevelHandlerTag, kLevelHandlerKind, &g_handler};

// A batch kind that records the operations the link passes call.
struct KindCall {
  int op;
  std::vector<uintptr_t> args;
};
std::vector<KindCall> g_kind_calls;
u32 record_mesh_word(u8* geometry, u32 word, u8 byte, u32 flag, u8* material) {
  g_kind_calls.push_back({0, {reinterpret_cast<uintptr_t>(geometry), word, byte, flag, reinterpret_cast<uintptr_t>(material)}});
  return 0x3E5A0000u + static_cast<u32>(g_kind_calls.size());
}
void record_mesh_link(BatchKind* kind, u32 mesh_word, u8* word1, u8* geometry, u32 word, u8 byte, u32 flag, u8* material) {
  g_kind_calls.push_back({1,
                          {reinterpret_cast<uintptr_t>(kind), mesh_word, reinterpret_cast<uintptr_t>(word1),
                           reinterpret_cast<uintptr_t>(geometry), word, byte, flag, reinterpret_cast<uintptr_t>(material)}});
}
u32 record_material_fill(u8* body, BatchKind* kind, u8* material, const u8* drawn, u32, AssetScope* scope) {
  g_kind_calls.push_back({2,
                          {reinterpret_cast<uintptr_t>(body), reinterpret_cast<uintptr_t>(kind),
                           reinterpret_cast<uintptr_t>(material), reinterpret_cast<uintptr_t>(drawn),
                           reinterpret_cast<uintptr_t>(scope)}});
  return kind->material_count;
}
void record_draw_records(BatchKind* kind, void*, ModelDrawRecord* first, u32 count, u32 b, u32 a) {
  std::vector<uintptr_t> args{reinterpret_cast<uintptr_t>(kind), count, b, a};
  for (u32 i = 0; i < count; ++i) args.push_back(first[i].mesh_word);
  g_kind_calls.push_back({7, args});
}
BatchKind g_recording_kind = {
    {record_mesh_word, record_mesh_link, record_material_fill, nullptr, nullptr, nullptr, record_draw_records}};

constexpr u16 kDrawnType = 20;

// Renderer start-up and the link state, with every subsystem's callbacks
// installed and the sound table carved.
class LevelDevice : public gfxtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gfxtest::write_settings(gfxtest::kWindowed);
    g_kind_calls.clear();
    begin();
  }
  void TearDown() override {
    end();
    DeviceTest::TearDown();
  }
  void begin() {
    run_mark_ = mem_up_mark(&g_arena);
    provider_.client = RenderClient{nullptr, gfxtest::test_provider_fill, nullptr};
    gfx_renderer_init(&provider_.client);
    audio_sound_table_init();
    dttest::reset_link_state();
    install();
  }
  void end() {
    dttest::clear_link_state();
    gfx_renderer_shutdown();
    mem_up_restore(&g_arena, run_mark_);
  }
  static void install() {
    gfx_dtype_install();
    batch_dtype_install();
    anim_dtype_install();
    audio_dtype_install();
    asset_handler_register(&kRegistration);
  }
  // A new link over the same device.
  void relink_state() {
    dttest::clear_link_state();
    dttest::reset_link_state();
    install();
  }
  void lose_and_reset() {
    const u32 resets = device().resets;
    plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
    frame();
    frame();
    ASSERT_EQ(device().resets, resets + 1) << "the reset was refused";
  }

  u8* run_mark_ = nullptr;
};

RecordRef main_of(u16 type, u32 item, u32 column = 0) { return dttest::record_of(g_type_table_map[type], item, column); }
TypeTable* table_of(u16 type) { return dttest::table_at(g_type_table_map[type]); }

Bytes pattern(u32 n, u8 seed) {
  Bytes b(n);
  for (u32 i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + 7 * i);
  return b;
}

Bytes image(ddsw::Format f, u32 w, u32 h, u32 seed = 1) {
  ddsw::Description d;
  d.format = f;
  d.width = w;
  d.height = h;
  Bytes out;
  std::string error;
  EXPECT_TRUE(adbw::dds_image(d, seed, &out, &error)) << error;
  return out;
}

// Position (three floats) and colour in one 16-byte stream.
const std::vector<adbw::Element> kElements = {{2, 16, 0, 0, 1, 0}, {4, 16, 0, 12, 3, 0}};

adbw::GeometryDesc geometry_desc(std::array<u64, 2> decls, u64 index, u32 index_bytes, std::vector<adbw::Stream> s1,
                                 std::vector<adbw::Stream> s2 = {}) {
  adbw::GeometryDesc d;
  d.declarations = decls;
  d.index_key = index;
  d.index_bytes = index_bytes;
  d.streams = std::move(s1);
  d.second_streams = std::move(s2);
  d.bounds = {1, 1, 1, 1};
  return d;
}

// Once every subsystem has installed its callbacks, each type has exactly
// the slots and key lists its row names: nothing missing, nothing extra;
// type 38's init hook comes from the text layer's static initialiser.
TEST(DataTypeSlots, EveryTypeHasExactlyTheCallbacksItsRowNames) {
  u8* const mark = mem_up_mark(&g_arena);
  dtype_registry_build();
  gfx_dtype_install();
  batch_dtype_install();
  anim_dtype_install();
  audio_dtype_install();
  u32 n = 0;
  const TypeRow* rows = dtype_rows(&n);
  for (u32 r = 0; r < n; ++r) {
    const TypeRow& row = rows[r];
    const DataTypeEntry* e = dtype_entry(row.id);
    SCOPED_TRACE(row.id);
    auto has = [&](u16 bits) { return (row.slots & bits) != 0; };
    EXPECT_EQ(e->reference_count != nullptr, row.refs != KeyLayout::None);
    EXPECT_EQ(e->reference_pack != nullptr, row.refs != KeyLayout::None);
    EXPECT_EQ(e->dependency_count != nullptr, row.deps != KeyLayout::None);
    EXPECT_EQ(e->dependency_pack != nullptr, row.deps != KeyLayout::None);
    EXPECT_EQ(e->relocate_second != nullptr, has(kSlotRelocateSecond | kSlotRelocateSecondEmpty));
    EXPECT_EQ(e->relocate_first != nullptr, has(kSlotRelocateFirst | kSlotRelocateFirstEmpty));
    EXPECT_EQ(e->acquire != nullptr, has(kSlotAcquire));
    EXPECT_EQ(e->release != nullptr, has(kSlotRelease));
    EXPECT_EQ(e->bind != nullptr, has(kSlotBind));
    EXPECT_EQ(e->instantiate != nullptr, has(kSlotInstantiate));
    EXPECT_EQ(e->uninstantiate != nullptr, has(kSlotUninstantiate));
    EXPECT_EQ(e->pass[0], nullptr);
    EXPECT_EQ(e->pass[1] != nullptr, has(kSlotPass1));
    EXPECT_EQ(e->pass[2] != nullptr, has(kSlotPass2));
    EXPECT_EQ(e->init != nullptr, has(kSlotInit));
  }
  EXPECT_EQ(dtype_entry(38)->init, text_type38_init);
  mem_up_restore(&g_arena, mark);
}

// ---- The fixture level ---------------------------------------------------------------------------

constexpr u64 kImageA = 0x1A00000001ull, kImageB = 0x1A00000002ull;
constexpr u64 kEntry1 = 0x1E00000001ull, kEntry2 = 0x1E00000002ull, kEntry3 = 0x1E00000003ull;
constexpr u64 kDynamicName = 0x1D00000001ull;
constexpr u64 kDecl = 0x1100000001ull;
constexpr u64 kVerts1 = 0x1200000001ull, kVerts2 = 0x1200000002ull;
constexpr u64 kIndices = 0x1300000001ull;
constexpr u64 kGeo1 = 0x1400000001ull, kGeo2 = 0x1400000002ull;
constexpr u64 kMaterial = 0x1000000001ull;
constexpr u64 kModel = 0x1500000001ull;
constexpr u64 kSamples1 = 0x2700000001ull, kSamples2 = 0x2700000002ull;
constexpr u64 kSound1 = 0x2800000001ull, kSound2 = 0x2800000002ull, kSound3 = 0x2800000003ull;
constexpr u64 kCue = 0x2900000001ull;
constexpr u32 kBuiltinSlot = 3;

const Bytes kVertices1 = pattern(48, 3);
const Bytes kVertices2 = pattern(32, 90);
const Bytes kIndexBytes = adbw::index_data({0, 1, 2, 2, 1, 0});
const Bytes kSamples1Bytes = pattern(200, 40);

void fixture_level(Level& level) {
  const int streamed = level.w.add_entry({"streamed", 2, 0, 0, 16, 0});
  const Bytes a = image(ddsw::Format::A8R8G8B8, 8, 4);
  const Bytes b = image(ddsw::Format::DXT1, 16, 16, 2);
  level.table2(8, {kImageA, kImageB}, {adbw::texture_image(a), adbw::texture_image(b)}, false, true);
  level.table2(9, {kEntry1, kEntry2, kEntry3},
               {two(adbw::texture_entry(a), adbw::key_record(kImageA)), two(adbw::texture_entry(b), adbw::key_record(kImageB)),
                two(adbw::texture_entry(a), adbw::key_record(0))},
               true, true);
  level.table(45, {dt_builtin_key(kBuiltinSlot), kDynamicName}, {adbw::key_record(kEntry1), adbw::key_record(kEntry2)}, true);
  level.table(11, {kDecl}, {adbw::vertex_declaration(kElements)});
  level.table(12, {kVerts1, kVerts2}, {kVertices1, kVertices2});
  level.table(13, {kIndices}, {kIndexBytes});
  level.table2(14, {kGeo1, kGeo2},
               {adbw::geometry(geometry_desc({kDecl, 0}, kIndices, 12, {{kVerts1, 48}})),
                adbw::geometry(geometry_desc({kDecl, kDecl}, 0, 0, {{kVerts1, 32}}, {{kVerts2, 32}}))},
               false, false, 16);
  // The drawn item (type 20) is also the first LED image, named by type 38:
  // format 0, one bit, 4 x 2 cells in rows of 4 bytes. The second LED
  // image's rows would need 12 bytes of its 8: it is left out.
  level.table2(kDrawnType, {kLedImageKeys[0], kLedImageKeys[1]},
               {two(Rec(16).u32(0, 0x02000100).u32(12, 0x00020004), Rec(8).u32(0, 0xB175)),
                two(Rec(16).u32(0, 0x02000100).u32(12, 0x00030004), Rec(8).u32(0, 0xB175))});
  level.table(38, {0x3800000001ull, 0x3800000002ull, 0x3800000003ull},
              {adbw::key_record(kLedImageKeys[0]), adbw::key_record(0x9999), adbw::key_record(kLedImageKeys[1])}, true);
  adbw::MaterialDesc m;
  m.drawn = kLedImageKeys[0];
  m.kind = kDrawnType;
  m.byte = 0x5B;
  m.word = 0x0A0B0C0D;
  level.table2(10, {kMaterial}, {adbw::material(m)}, false, false, 16);
  adbw::ModelDesc md;
  md.materials = {kMaterial, 0x9999};
  md.geometries = {kGeo1, kGeo2};
  // Drawn: plain instances of geometry 0, instanced geometry 1. Skipped: a
  // material index beyond the table, a material naming nothing.
  md.meshes = {{0, 0, 0, -1}, {0, 0, 1, 3}, {0, 2, 0, 0}, {0, 1, 0, 0}};
  level.table2(15, {kModel}, {adbw::model(md)}, false, false, 16);
  // Sample data: one item in memory, one in the streamed entry.
  const u32 resident = level.file();
  const u32 stream = level.c.data_file("samples/stream.bin", streamed);
  adbw::Table samples;
  samples.type_hash = dttest::type_hash(27);
  samples.keys = {kSamples1, kSamples2};
  samples.columns.push_back(adbw::Column::per_item(
      {level.c.append(resident, kSamples1Bytes, 64), level.c.append(stream, pattern(64, 5), 64)},
      {static_cast<u16>(resident), static_cast<u16>(stream)}));
  level.c.database().add_table(samples);
  level.table2(28, {kSound1, kSound2, kSound3},
               {adbw::sound(sound_desc(kSamples1, false, 200)), adbw::sound(sound_desc(kSamples2, true, 64)),
                adbw::sound(sound_desc(0x9999, false, 16))});
  std::vector<adbw::CueEntry> entries(3);
  entries[0].sound = 0;
  entries[1].sound = 1;
  entries[2].sound = 2;  // beyond the two keys
  level.table2(29, {kCue}, {adbw::cue_definition(0, entries, {kSound1, kSound2})});
  level.table(32, {0x3200000001ull, 0x3200000002ull}, {Rec(8), Rec(8)});
}

u32 buffer_ref(const RecordRef& r, u32 at) { return r.get<u32>(at); }

// The geometry table's uninstantiate over all its items, as a group's
// removal would call it.
void uninstantiate_geometry() {
  DataTypeEntry* e = dtype_entry(14);
  TypeTable* t = table_of(14);
  e->uninstantiate(e, &g_level_scope, g_level_database, t, 0, t->item_count, nullptr);
}

std::vector<u8> buffer_bytes(u32 ref, bool index) {
  GpuBuffer* b = gfx_buffer_at(ref, index);
  if (b == nullptr) return {};
  return index ? plat::harness::gfx_buffer_bytes(b->ib) : plat::harness::gfx_buffer_bytes(b->vb);
}

TEST_F(LevelDevice, AFixtureLevelLinksAndInstantiates) {
  EXPECT_EQ(g_geometry_counter, 1u) << "renderer start-up";
  batch_kind_table_clear();
  g_batch_kinds[kDrawnType] = &g_recording_kind;
  Level level;
  fixture_level(level);
  ASSERT_TRUE(dttest::link_level(level));
  for (u32 t = 0; t < kTypeCount; ++t) EXPECT_EQ(g_dtype_tally[t].refused, t == 28 ? 1u : 0u) << "type " << t;

  // Textures: each entry points at its image's shared texture (the entry
  // whose image key is 0 at none); the names bound the built-in slot and
  // a slot of the free list.
  const GpuTexture* texture_a = tex_find_shared(asset_key_low(kImageA), asset_key_high(kImageA));
  const GpuTexture* texture_b = tex_find_shared(asset_key_low(kImageB), asset_key_high(kImageB));
  ASSERT_NE(texture_a, nullptr);
  ASSERT_NE(texture_b, nullptr);
  EXPECT_EQ(g_dtype_tally[8].done, 2u);
  const RecordRef e1 = main_of(9, 0);
  const RecordRef e2 = main_of(9, 1);
  EXPECT_EQ(e1.get<u32>(4), arena_offset_of(&texture_a->head));
  EXPECT_EQ(e2.get<u32>(4), arena_offset_of(&texture_b->head));
  EXPECT_EQ(main_of(9, 2).get<u32>(4), 0u) << "an image key of 0";
  EXPECT_EQ(tex_slot_entry(kBuiltinSlot), reinterpret_cast<TextureEntry*>(e1.data));
  const i32 dynamic = tex_slot_find(asset_key_low(kDynamicName), asset_key_high(kDynamicName));
  ASSERT_GE(dynamic, static_cast<i32>(kFirstDynamicSlot));
  EXPECT_EQ(tex_slot_entry(static_cast<u32>(dynamic)), reinterpret_cast<TextureEntry*>(e2.data));
  EXPECT_EQ(gfx_entry_texture(*reinterpret_cast<TextureEntry*>(e2.data)), &texture_b->head);

  // Geometry: the declaration's format twice (the second key is 0), serials
  // 2 and 3, an index buffer and vertex buffers holding their data.
  const u8 format = main_of(11, 0).get<u8>(1);
  EXPECT_GE(format, 1u);
  const RecordRef g1 = main_of(14, 0);
  const RecordRef g2 = main_of(14, 1);
  EXPECT_EQ(g1.get<u8>(kGeometryFormats), format);
  EXPECT_EQ(g1.get<u8>(kGeometryFormats + 1), format);
  EXPECT_EQ(g1.get<u16>(kGeometrySerial), 2u);
  EXPECT_EQ(g2.get<u16>(kGeometrySerial), 3u);
  const RecordRef g1_list(RecordRef{dtype_at(g1.get<u32>(kGeometryStreams)), g1.span, 20});
  const RecordRef g2_list2{dtype_at(g2.get<u32>(kGeometryStreams + 4)), g2.span, 20};
  auto check_buffers = [&] {
    EXPECT_EQ(buffer_bytes(buffer_ref(g1, kGeometryIndexBuffer), true), kIndexBytes);
    EXPECT_EQ(g1.get<u32>(kGeometryIndexBuffer + 4), main_of(13, 0).offset());
    EXPECT_EQ(buffer_bytes(buffer_ref(g1_list, 4), false), kVertices1);
    EXPECT_EQ(buffer_bytes(buffer_ref(g2_list2, 4), false), kVertices2);
  };
  check_buffers();
  EXPECT_EQ(gfx_pool_taken_buffers(), 4u);
  EXPECT_EQ(g_dtype_tally[14].done, 2u);
  EXPECT_EQ(g_dtype_tally[14].objects, 4u);
  lose_and_reset();
  check_buffers();
  ASSERT_TRUE(gfx_device_recreate());
  check_buffers();

  // The passes: the material's body filled by its drawn item's kind, then
  // per drawn mesh the mesh word (stored in the mesh) and its link.
  const RecordRef material = main_of(10, 0);
  const RecordRef drawn = main_of(kDrawnType, 0);
  const RecordRef model = main_of(15, 0);
  ASSERT_EQ(g_kind_calls.size(), 5u);
  auto p = [](const void* v) { return reinterpret_cast<uintptr_t>(v); };
  EXPECT_EQ(g_kind_calls[0].op, 2);
  EXPECT_EQ(g_kind_calls[0].args, (std::vector<uintptr_t>{p(material.data + 12), p(&g_recording_kind), p(material.data),
                                                         p(drawn.data), p(&g_level_scope)}));
  const u8* meshes = dtype_at(model.get<u32>(20));
  const uintptr_t geos[2] = {p(g1.data), p(g2.data)};
  for (u32 m = 0; m < 2; ++m) {
    const KindCall& word = g_kind_calls[1 + 2 * m];
    const KindCall& link = g_kind_calls[2 + 2 * m];
    const uintptr_t flag = m;  // mesh 0 plain, mesh 1 instanced
    EXPECT_EQ(word.op, 0);
    EXPECT_EQ(word.args, (std::vector<uintptr_t>{geos[m], 0x0A0B0C0D, 0x5B, flag, p(material.data)}));
    const u32 mesh_word = 0x3E5A0000u + 2 + 2 * m;
    EXPECT_EQ(core_load<u32>(meshes + 12 * m + 8), mesh_word);
    EXPECT_EQ(link.op, 1);
    EXPECT_EQ(link.args, (std::vector<uintptr_t>{p(&g_recording_kind), mesh_word, geos[m] + 4, geos[m], 0x0A0B0C0D, 0x5B,
                                                flag, p(material.data)}));
  }
  EXPECT_EQ(core_load<u32>(meshes + 12 * 2 + 8), 0u) << "skipped meshes keep their word";

  // Drawn as the writer laid it out (one part of one group): the two meshes
  // the link bound go to their kind in one run; the material index beyond
  // the table and the material naming nothing are skipped.
  const ModelKindOps* saved_ops = g_model_kind_ops;
  g_model_kind_ops = &g_batch_model_ops;
  g_model_counts = ModelCounts{};
  g_kind_calls.clear();
  EXPECT_EQ(gfx_model_draw(nullptr, reinterpret_cast<const ModelAsset*>(model.data), 0, 3, 4, 255), 2u);
  ASSERT_EQ(g_kind_calls.size(), 1u);
  EXPECT_EQ(g_kind_calls[0].op, 7);
  EXPECT_EQ(g_kind_calls[0].args, (std::vector<uintptr_t>{p(&g_recording_kind), 2, 4, 3, 0x3E5A0002u, 0x3E5A0004u}));
  EXPECT_EQ(g_model_counts.meshes_skipped, 2u);
  g_model_kind_ops = saved_ops;

  // Sounds: in memory with its data, streamed with the locator's path and
  // offset; a sound whose samples name nothing is refused and unregistered.
  const i32 s1 = audio_sound_find(main_of(28, 0).data);
  const i32 s2 = audio_sound_find(main_of(28, 1).data);
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  EXPECT_EQ(audio_sound_find(main_of(28, 2).data), -1);
  EXPECT_TRUE(dtype_refused(table_of(28), 2));
  const SoundRecord* r1 = audio_sound_record(static_cast<u32>(s1));
  const SoundRecord* r2 = audio_sound_record(static_cast<u32>(s2));
  EXPECT_EQ(r1->sample_source, dttest::record_of(g_type_table_map[27], 0).data);
  EXPECT_FLOAT_EQ(r1->rate, 22050.0f);
  EXPECT_FLOAT_EQ(r1->length, 100.0f / 22050.0f);
  // The voices may read the header and its packet table through the item's bytes.
  EXPECT_EQ(r1->asset_bytes, main_of(28, 0).bytes);
  EXPECT_EQ(r2->asset_bytes, main_of(28, 1).bytes);
  u32 offset = 0;
  i32 length = 0;
  const ItemHandle samples2 = dtype_resolve(&g_level_scope, kSamples2, 27);
  const char* path = asset_stream_locate(&offset, &length, &g_level_scope, samples2, 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(r2->sample_source, path);
  EXPECT_STREQ(static_cast<const char*>(r2->sample_source), "/host/zorva.wad");
  EXPECT_EQ(r2->stream_offset, offset);
  EXPECT_NE(offset, 0u);
  // The cue definition's sound ids became the sounds' records; an id beyond
  // its two keys became -1.
  const RecordRef cue = main_of(29, 0);
  EXPECT_EQ(cue.get<u16>(4 + 2), static_cast<u16>(s1));
  EXPECT_EQ(cue.get<u16>(8 + 2), static_cast<u16>(s2));
  EXPECT_EQ(cue.get<u16>(12 + 2), 0xFFFFu);

  // The text layer: the string table's items and the first LED image.
  EXPECT_EQ(g_text_string_items.table, table_of(32));
  EXPECT_EQ(g_text_string_items.count, 2u);
  EXPECT_EQ(g_led_images[1].header, drawn.data);
  EXPECT_EQ(g_led_images[1].bits, main_of(kDrawnType, 0, 1).data);
  EXPECT_EQ(g_led_images[2].header, nullptr) << "its rows leave its item";
  EXPECT_EQ(g_text_led_counts.images, 1u);
  EXPECT_GE(g_text_led_counts.images_bad, 1u);

  // Uninstantiate gives every buffer back and clears the refill records.
  uninstantiate_geometry();
  EXPECT_EQ(gfx_pool_taken_buffers(), 0u);
  EXPECT_EQ(g1.get<u32>(kGeometryIndexBuffer), 0u);
  EXPECT_EQ(g1.get<u32>(kGeometryIndexBuffer + 4), 0u);
  EXPECT_EQ(buffer_ref(g1_list, 4), 0u);
  EXPECT_EQ(g_dtype_tally[14].objects, 0u);
}

// ---- Edge cases ----------------------------------------------------------------------------------------

struct DatatypeEdgeCase {
  const char* name;
  std::function<void(Level&)> build;
  std::function<void()> check;
};

SoundAssetHeader g_filler[kSoundRecords];

std::vector<DatatypeEdgeCase> edge_cases(LevelDevice* fixture, std::function<void(Level&)> relink) {
  (void)fixture;
  std::vector<DatatypeEdgeCase> c;
  // Serials count on from the counter; a second link continues the count.
  c.push_back({"serials",
               [](Level& l) {
                 l.table(11, {kDecl}, {adbw::vertex_declaration(kElements)});
                 l.table2(14, {kGeo1, kGeo2},
                          {adbw::geometry(geometry_desc({kDecl, 0}, 0, 0, {})),
                           adbw::geometry(geometry_desc({kDecl, 0}, 0, 0, {}))},
                          false, false, 16);
               },
               [relink] {
                 EXPECT_EQ(main_of(14, 0).get<u16>(kGeometrySerial), 2u);
                 EXPECT_EQ(main_of(14, 1).get<u16>(kGeometrySerial), 3u);
                 Level again;
                 again.table2(14, {kGeo1}, {adbw::geometry(geometry_desc({0, 0}, 0, 0, {}))}, false, false, 16);
                 relink(again);
                 EXPECT_EQ(main_of(14, 0).get<u16>(kGeometrySerial), 4u);
               }});
  // Format ids: a second key of 0 repeats the first; a key of nothing
  // gives 0; bounds at least 1/128 unless flag bit 2 keeps them.
  c.push_back({"formats and bounds",
               [](Level& l) {
                 l.table(11, {kDecl}, {adbw::vertex_declaration(kElements)});
                 adbw::GeometryDesc keep = geometry_desc({0x9999, kDecl}, 0, 0, {});
                 keep.flags = kGeometryKeepBounds;
                 keep.bounds = {0, -5, 0.5f, 0.001f};
                 adbw::GeometryDesc clamp = keep;
                 clamp.flags = 0;
                 clamp.declarations = {kDecl, 0};
                 l.table2(14, {kGeo1, kGeo2}, {adbw::geometry(clamp), adbw::geometry(keep)}, false, false, 16);
               },
               [] {
                 const u8 format = main_of(11, 0).get<u8>(1);
                 const RecordRef clamp = main_of(14, 0);
                 const RecordRef keep = main_of(14, 1);
                 EXPECT_EQ(clamp.get<u8>(kGeometryFormats), format);
                 EXPECT_EQ(clamp.get<u8>(kGeometryFormats + 1), format);
                 EXPECT_EQ(keep.get<u8>(kGeometryFormats), 0u);
                 EXPECT_EQ(keep.get<u8>(kGeometryFormats + 1), format);
                 const f32 low = 1.0f / 128.0f;
                 const f32 clamped[4] = {low, low, 0.5f, low};
                 const f32 kept[4] = {0, -5, 0.5f, 0.001f};
                 for (u32 i = 0; i < 4; ++i) {
                   EXPECT_EQ(clamp.get<f32>(kGeometryBounds + 4 * i), clamped[i]) << i;
                   EXPECT_EQ(keep.get<f32>(kGeometryBounds + 4 * i), kept[i]) << i;
                 }
               }});
  // Two items of one image key: the texture stays until the second release.
  c.push_back({"an image acquired twice",
               [](Level& l) {
                 const Bytes a = image(ddsw::Format::A8R8G8B8, 4, 4);
                 l.table2(8, {kImageA, kImageA}, {adbw::texture_image(a), adbw::texture_image(a)}, false, true);
               },
               [] {
                 u32 refs = 0;
                 EXPECT_NE(tex_find_shared(asset_key_low(kImageA), asset_key_high(kImageA), &refs), nullptr);
                 EXPECT_EQ(refs, 2u);
                 DataTypeEntry* e = dtype_entry(8);
                 const u32 first = 0b10;
                 e->release(e, table_of(8), 0, 2, &first);  // item 0 only
                 EXPECT_NE(tex_find_shared(asset_key_low(kImageA), asset_key_high(kImageA), &refs), nullptr);
                 EXPECT_EQ(refs, 1u);
                 e->release(e, table_of(8), 1, 1, nullptr);
                 EXPECT_EQ(tex_find_shared(asset_key_low(kImageA), asset_key_high(kImageA)), nullptr);
                 EXPECT_EQ(gfx_pool_taken_textures(), 2u) << "the built-in textures only (slot 1's and the white one)";
               }});
  // A full sound table leaves a sound unregistered; instantiate skips it.
  c.push_back({"a full sound table",
               [](Level& l) {
                 for (u32 i = 0; i + 1 < kSoundRecords; ++i) {
                   g_filler[i] = SoundAssetHeader{0, 0, 0, 0, 0, 4, 2, {1, 1, 8000, 16000, 2, 16}};
                   ASSERT_NE(audio_sound_register(&g_filler[i]), kNoSound);
                 }
                 const u32 samples = l.file();
                 l.c.add_records(dttest::type_hash(27), samples, {kSamples1}, {pattern(64, 1)}, false, 64);
                 l.table2(28, {kSound1, kSound2},
                          {adbw::sound(sound_desc(kSamples1, false, 64)), adbw::sound(sound_desc(kSamples1, false, 64))});
               },
               [] {
                 const i32 one = audio_sound_find(main_of(28, 0).data);
                 ASSERT_GE(one, 0);
                 EXPECT_NE(audio_sound_record(static_cast<u32>(one))->sample_source, nullptr);
                 EXPECT_EQ(audio_sound_find(main_of(28, 1).data), -1);
                 EXPECT_TRUE(dtype_refused(table_of(28), 1));
                 EXPECT_EQ(g_dtype_tally[28].refused, 1u);
                 EXPECT_EQ(g_dtype_tally[28].done, 1u) << "instantiate skipped the unregistered sound";
                 for (u32 i = kSoundRecords; i-- > 0;) audio_sound_unregister(i);
               }});
  return c;
}

TEST_F(LevelDevice, TheEdgeCasesOfTheCallbacks) {
  auto relink = [this](Level& l) {
    relink_state();
    ASSERT_TRUE(dttest::link_level(l));
  };
  for (const DatatypeEdgeCase& ec : edge_cases(this, relink)) {
    SCOPED_TRACE(ec.name);
    end();
    begin();
    Level level;
    ec.build(level);
    ASSERT_TRUE(dttest::link_level(level));
    ec.check();
  }
}

// A level whose textures are crunch files in an entry cut into pieces,
// with plain items in another: the link streams them through the file
// device and the decoder, the engine swaps them in, and the shared
// textures hold the decoded blocks (every level), also after a device
// loss; the plain items read back as written.
TEST_F(LevelDevice, StreamedCrunchTexturesAreAcquiredWithTheirPayloads) {
  asset_stream_reset();
  struct Stop {
    ~Stop() {
      asset_stream_shutdown();
      g_groups_at_link = nullptr;
    }
  } stop;
  const std::filesystem::path fixtures = std::filesystem::path(ZORVANE_FIXTURES) / "crunch";
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  struct Texture {
    const char* name;
    u64 key;
    u32 levels;
    Bytes crn, dxt;
  } textures[] = {{"grad64_dxt5_mips", 0x1A00000011ull, 7, {}, {}},
                  {"npot100x60_dxt1_mips", 0x1A00000012ull, 7, {}, {}},
                  {"grad64_dxn_mips", 0x1A00000013ull, 7, {}, {}},
                  {"noise256_dxt1", 0x1A00000014ull, 1, {}, {}}};
  Level level;
  const int crn = level.w.add_entry({"crn", kWadEntryPieces, 1, 0, 16, 0});
  const int pcs = level.w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
  adbw::Table images;
  images.type_hash = dttest::type_hash(8);
  std::vector<Bytes> files, words;
  for (Texture& t : textures) {
    t.crn = read(fixtures / (std::string(t.name) + ".crn"));
    const Bytes dds = read(fixtures / (std::string(t.name) + ".dds"));
    ASSERT_GT(dds.size(), 128u) << t.name;
    t.dxt.assign(dds.begin() + 128, dds.end());
    files.push_back(t.crn);
    words.push_back(Rec(4).u32(0, static_cast<u32>(t.dxt.size())));
    images.keys.push_back(t.key);
  }
  images.columns.push_back(level.c.column(level.c.data_file("images.bin", crn), files, false, 4));
  images.columns.push_back(level.c.column(level.file(), words, true, 4));
  level.c.database().add_table(images);
  const u32 vertices = level.c.data_file("vertices.bin", pcs);
  level.c.add_records(dttest::type_hash(12), vertices, {kVerts1, kVerts2}, {kVertices1, kVertices2}, false, 4);

  // The archive mounted from memory and linked streaming nothing; then
  // the group streamed from the same archive on disk and applied as the
  // game's group control does.
  Bytes file;
  ASSERT_TRUE(level.c.finish()) << level.c.error();
  ASSERT_TRUE(level.w.build(&file)) << level.w.error();
  const std::filesystem::path path = gfxtest::save_folder() / "streamed.wad";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  g_groups_at_link = [] { return 0u; };
  ASSERT_TRUE(zvtest::mount_image(file));
  g_app_phase = kAppPhaseMounting;
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  ASSERT_EQ(g_asset_stream.group_count, 1u);
  for (const Texture& t : textures) {
    EXPECT_EQ(tex_find_shared(asset_key_low(t.key), asset_key_high(t.key)), nullptr) << "not before the apply";
  }
  GroupTotals totals{};
  asset_group_sizes(g_asset_stream.groups, 1, &totals, ~0u);
  auto* block = static_cast<u8*>(mem_up_take(&g_arena, totals.memory_bytes, totals.align));
  std::vector<StreamRecord> records(totals.runs);
  std::vector<PieceLayout> layouts(totals.pieces + totals.runs);
  asset_group_layout(1, g_asset_stream.groups, &totals,
                     GroupPlacement{arena_offset_of(block), records.data(), layouts.data()}, ~0u);
  ASSERT_TRUE(asset_stream_begin("/host/save/streamed.wad", records.data(), totals.runs));
  asset_stream_wait();
  ASSERT_EQ(g_asset_stream.state, kStreamDone);
  EXPECT_EQ(g_asset_stream.failed_groups, 0u);
  EXPECT_EQ(g_asset_stream.textures, std::size(textures));
  {
    ScratchScope scratch;
    ApplyTables tables{};
    ASSERT_TRUE(asset_group_apply_build(&tables, records.data(), totals.runs));
    asset_group_apply(tables);
    asset_link_instantiate_types(1);
  }

  auto payload = [](const GpuTexture* record, u32 levels) {
    Bytes all;
    for (u32 l = 0; l < levels; ++l) {
      const Bytes b = plat::harness::gfx_texture_bytes(record->head.texture, 0, l, nullptr);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  };
  std::vector<const GpuTexture*> made;
  for (const Texture& t : textures) {
    const GpuTexture* record = tex_find_shared(asset_key_low(t.key), asset_key_high(t.key));
    ASSERT_NE(record, nullptr) << t.name;
    ASSERT_NE(record->head.texture, nullptr) << t.name;
    EXPECT_EQ(record->head.texture->GetLevelCount(), t.levels) << t.name;
    EXPECT_EQ(payload(record, t.levels), t.dxt) << t.name;
    made.push_back(record);
  }
  EXPECT_EQ(main_of(12, 0).has(0, 48) ? Bytes(main_of(12, 0).data, main_of(12, 0).data + 48) : Bytes{}, kVertices1);
  EXPECT_EQ(main_of(12, 1).has(0, 32) ? Bytes(main_of(12, 1).data, main_of(12, 1).data + 32) : Bytes{}, kVertices2);

  // The streamed images stay the textures' sources.
  std::memset(mem_up_take(&g_arena, 1 << 20, 16), 0xAB, 1 << 20);
  lose_and_reset();
  for (size_t i = 0; i < std::size(textures); ++i) {
    EXPECT_EQ(payload(made[i], textures[i].levels), textures[i].dxt) << textures[i].name;
  }
}

TEST_F(LevelDevice, PassTwoFollowsOnlyTablesThatBindFilled) {
  batch_kind_table_clear();
  for (BatchKind*& k : g_batch_kinds) k = &g_recording_kind;
  Level level;
  const int streamed = level.w.add_entry({"streamed", 2, 0, 0, 16, 0});
  adbw::ModelDesc md;
  md.materials = {kMaterial};
  md.geometries = {kGeo1};
  md.meshes = {{0, 0, 0, -1}};
  adbw::TypedRecord m = adbw::model(md);
  // Table words far into the arena's free memory.
  const u32 free_memory = static_cast<u32>(g_arena.size / 2);
  std::memcpy(m.main.data() + core_load<u32>(m.main.data() + 24), &free_memory, 4);
  std::memcpy(m.main.data() + core_load<u32>(m.main.data() + 28), &free_memory, 4);
  const u32 main = level.file();
  const u32 keys = level.c.data_file("keys/streamed.bin", streamed);
  level.c.add_typed(dttest::type_hash(15), main, keys, {kModel}, {m}, 16);
  ASSERT_TRUE(dttest::link_level(level));
  EXPECT_TRUE(g_kind_calls.empty());
  EXPECT_EQ(core_load<u32>(dtype_at(main_of(15, 0).get<u32>(20)) + 8), 0u);
}

// ---- Malformed records -----------------------------------------------------------------------------------

struct Mutation {
  const char* name;
  u16 type;
  u32 column;
  u32 at;  // byte offset in the second item's record
  Bytes with;
};

const Mutation* g_mutation = nullptr;

// The record of one item, with the mutation applied when it is this one's.
Bytes patch(u16 type, u32 item, u32 column, Bytes record) {
  const Mutation* m = g_mutation;
  if (m != nullptr && m->type == type && item == 1 && m->column == column) {
    if (record.size() < m->at + m->with.size()) record.resize(m->at + m->with.size(), 0);
    std::memcpy(record.data() + m->at, m->with.data(), m->with.size());
  }
  return record;
}
adbw::TypedRecord patch2(u16 type, u32 item, const adbw::TypedRecord& r) {
  return two(patch(type, item, 0, r.main), patch(type, item, 1, r.second));
}
// Two items of a type: the same record twice, the second patched.
std::vector<Bytes> pair(u16 type, const Bytes& first, const Bytes& second) {
  return {first, patch(type, 1, 0, second)};
}
std::vector<adbw::TypedRecord> pair2(u16 type, const adbw::TypedRecord& first, const adbw::TypedRecord& second) {
  return {first, patch2(type, 1, second)};
}

// A level with two items of each type that reads counts or offsets from its
// records; nothing names the second item of a type, so refusing it changes
// nothing else.
void mutation_level(Level& level) {
  const Bytes a = image(ddsw::Format::A8R8G8B8, 4, 4);
  level.table2(8, {kImageA, kImageB},
               pair2(8, adbw::texture_image(a), adbw::texture_image(image(ddsw::Format::L8, 4, 4))), false, true);
  level.table2(9, {kEntry1, kEntry2},
               pair2(9, two(adbw::texture_entry(a), adbw::key_record(kImageA)),
                     two(adbw::texture_entry(a), adbw::key_record(kImageA))),
               true, true);
  const Bytes decl = adbw::vertex_declaration(kElements);
  level.table(11, {kDecl, kDecl + 1}, pair(11, decl, decl));
  level.table(12, {kVerts1, kVerts2}, {kVertices1, kVertices2});
  level.table(13, {kIndices}, {kIndexBytes});
  level.table2(14, {kGeo1, kGeo2},
               pair2(14, adbw::geometry(geometry_desc({kDecl, 0}, kIndices, 12, {{kVerts1, 48}})),
                     adbw::geometry(geometry_desc({kDecl, 0}, kIndices, 12, {{kVerts2, 32}}))),
               false, false, 16);
  adbw::ModelDesc md;
  md.materials = {kMaterial};
  md.geometries = {kGeo1};
  md.nodes = {1};
  md.meshes = {{1, 0, 0, -1}};
  level.table2(10, {kMaterial}, {adbw::material({})}, false, false, 16);
  level.table2(15, {kModel, kModel + 1}, pair2(15, adbw::model(md), adbw::model(md)), false, false, 16);
  adbw::SkeletonDesc skeleton;
  skeleton.bones.resize(1);
  const Bytes plain = adbw::skeleton(skeleton);
  skeleton.bound = {{0, 0}};  // the second: its sub-record's entry list (S at 20)
  level.table(16, {0x1600, 0x1601}, pair(16, plain, adbw::skeleton(skeleton)), false, 16);
  level.table2(18, {0x1800, 0x1801},
               pair2(18, two(Rec(48), Rec(8)), two(Rec(48).u8(18, 1).u16(14, 1).u32(28, 32), Rec(8))));
  level.table2(19, {0x1900, 0x1901}, pair2(19, two(Rec(8 + 56).u8(0, 2), Rec(16)), two(Rec(8 + 56).u8(0, 2), Rec(16))));
  const Bytes slots = Rec(112).u32(24, 48).u32(28, 2).u32(32, 56).u16(44, 1).u8(57, 1).u16(92, 0xFFFF).u16(94, 0xFFFF);
  level.table(22, {0x2200, 0x2201}, pair(22, slots, slots), false, 16);
  const Bytes typed = Rec(12 + 64 + 4).u32(0, 12).u16(4, 1).u32(8, 76).u8(12, 4);
  level.table2(23, {0x2300, 0x2301}, pair2(23, two(typed, Rec(8)), two(typed, Rec(8))), false, false, 16);
  level.table2(24, {0x2400, 0x2401}, pair2(24, two(Rec(52).u8(0, 1), Rec(8)), two(Rec(52).u8(0, 1), Rec(8))), false,
               false, 16);
  const Bytes glyphs = Rec(8 + 4 + 48 + 20).u16(0, 1).u8(2, 1).u32(8, 12).u32(12 + 48, 4);
  level.table(25, {0x2500, 0x2501}, pair(25, glyphs, glyphs));
  Rec set(68);
  set.u16(4, 1).u16(6, 1).u16(8, 1).u32(12, 40).u16(30, 1).u32(40, 0x01000003u).u8(44, 1);
  const Bytes set_keys = Rec(24).u32(8, 1);
  level.table2(3, {0x0300, 0x0301}, pair2(3, two(set, set_keys), two(set, set_keys)));
  level.table(27, {kSamples1}, {pattern(64, 1)}, false, 64);
  level.table2(28, {kSound1, kSound2},
               pair2(28, adbw::sound(sound_desc(kSamples1, false, 64)), adbw::sound(sound_desc(kSamples1, false, 32))));
  std::vector<adbw::CueEntry> entries(1);
  const adbw::TypedRecord cue = adbw::cue_definition(0, entries, {kSound1});
  level.table2(29, {kCue, kCue + 1}, pair2(29, cue, cue));
  level.table(96, {0x9600, 0x9601}, pair(96, Rec(96).u32(80, 88).u8(84, 1), Rec(96).u32(80, 88).u8(84, 1)));
  level.table(115, {0x7300, 0x7301}, pair(115, Rec(24).u32(8, 16).u8(12, 1), Rec(24).u32(8, 16).u8(12, 1)));
  Rec p163(64);
  for (u32 j = 0; j < 5; ++j) p163.u32(20 + 4 * j, 56);
  p163.u32(48, 56).u8(52, 1);
  level.table(163, {0xA300, 0xA301}, pair(163, p163, p163));
}

Bytes le(u64 v, u32 n) {
  Bytes b(n);
  std::memcpy(b.data(), &v, n);
  return b;
}

std::vector<Mutation> mutations() {
  return {
      {"an odd index size", 14, 0, 28, le(7, 4)},
      {"an index size beyond its data", 14, 0, 28, le(1000, 4)},
      {"a stream size beyond its data", 14, 0, 128 + 4 + 8, le(100000, 4)},
      {"a stream count past the import", 14, 0, 128, le(200, 1)},
      {"a stream list outside the import", 14, 0, 12, le(0x7FFFFFF0, 4)},
      {"a key array outside the import", 14, 1, 24, le(0x10000000, 4)},
      {"a pixel size beyond the image", 8, 1, 0, le(0x3FFFFFFF, 4)},
      {"an entry's image key naming no image", 9, 1, 0, le(0x1A0000DEADull, 8)},
      {"a declaration count beyond its elements", 11, 0, 0, le(200, 1)},
      {"a mesh count past the import", 15, 0, 2, le(0xFFFF, 2)},
      {"node words beyond the second record", 15, 1, 6, le(0xFFFF, 2)},
      {"a sub-record outside the import", 16, 0, 16, le(0xFFFFFF00u, 4)},
      {"a layer entry count past the import", 16, 0, 20 + 14, le(0xFFFF, 2)},
      {"an entry count past the import", 18, 0, 14, le(0xFFFF, 2)},
      {"a link count beyond the record", 19, 0, 0, le(255, 1)},
      {"a name count past the import", 22, 0, 28, le(0x10000000, 4)},
      {"a slot entry past the import", 22, 0, 57, le(255, 1)},
      {"a block table of 65535 x 65535", 22, 0, 16, le(1, 1)},
      {"an entry count of 65535", 23, 0, 4, le(0xFFFF, 2)},
      {"a sphere count beyond the record", 24, 0, 0, le(255, 1)},
      {"255 glyph pages", 25, 0, 2, le(255, 1)},
      {"a list-1 count of 65535", 3, 0, 4, le(0xFFFF, 2)},
      {"a list-3 offset outside the record", 3, 0, 12, le(0xFFFFFF, 4)},
      {"a sound rate of 0", 28, 0, 20, le(0, 4)},
      {"a sound longer than its samples", 28, 0, 8, le(4096, 4)},
      {"a cue key count beyond the record", 29, 1, 0, le(255, 1)},
      {"a cue entry count beyond the definition", 29, 0, 1, le(200, 1)},
      {"a P96 list past the import", 96, 0, 84, le(255, 1)},
      {"a P115 list past the import", 115, 0, 12, le(255, 1)},
      {"a P163 list past the import", 163, 0, 52, le(255, 1)},
  };
}

// Every record of the level by table, item and column.
using Snapshot = std::map<std::tuple<u32, u32, u32>, Bytes>;
Snapshot snapshot() {
  Snapshot s;
  for (u32 t = 0; t < g_level_database->table_count; ++t) {
    const TypeTable* table = dttest::table_at(t);
    for (u32 i = 0; i < table->item_count; ++i) {
      for (u32 c = 0; c < table->column_count; ++c) {
        const RecordRef r = dttest::record_of(t, i, c);
        const u32 n = r.data != nullptr ? (r.bytes < 1024 ? r.bytes : 1024) : 0;
        s[{t, i, c}] = Bytes(r.data, r.data + n);
      }
    }
  }
  return s;
}

// Each run starts the renderer afresh at the same arena mark, so a clean
// run and a mutated one lay everything out at the same places: a record
// compares byte for byte, pointers included.
TEST_F(LevelDevice, AMalformedRecordIsRefusedAloneAndNothingElseChanges) {
  // Linked, then the geometry's buffers given back (so the records compare
  // without them); how many geometries were made through *made.
  auto run = [&](const Mutation* m, Snapshot* out, u32* made) {
    end();
    begin();
    g_mutation = m;
    Level level;
    mutation_level(level);
    g_mutation = nullptr;
    ASSERT_TRUE(dttest::link_level(level));
    *made = g_dtype_tally[14].done;
    uninstantiate_geometry();
    *out = snapshot();
  };
  Snapshot clean;
  u32 made = 0;
  run(nullptr, &clean, &made);
  for (u32 t = 0; t < kTypeCount; ++t) ASSERT_EQ(g_dtype_tally[t].refused, 0u) << "type " << t << " in the clean level";
  EXPECT_EQ(made, 2u);
  for (const Mutation& m : mutations()) {
    SCOPED_TRACE(m.name);
    Snapshot dirty;
    run(&m, &dirty, &made);
    const u32 table = g_type_table_map[m.type];
    EXPECT_TRUE(dtype_refused(dttest::table_at(table), 1));
    EXPECT_FALSE(dtype_refused(dttest::table_at(table), 0));
    for (u32 t = 0; t < kTypeCount; ++t) EXPECT_EQ(g_dtype_tally[t].refused, t == m.type ? 1u : 0u) << "type " << t;
    EXPECT_EQ(made, m.type == 14 ? 1u : 2u);
    EXPECT_EQ(gfx_pool_taken_buffers(), 0u);
    ASSERT_EQ(dirty.size(), clean.size());
    for (const auto& [where, bytes] : clean) {
      if (std::get<0>(where) == table && std::get<1>(where) == 1) continue;
      EXPECT_EQ(dirty[where], bytes) << "table " << std::get<0>(where) << " item " << std::get<1>(where) << " column "
                                     << std::get<2>(where);
    }
  }
}

// A texture entry whose image key names no texture made from an image
// would draw with nothing bound (the stand-in's "holds no texture"): it is
// refused by its key with the reason, and counted among the link line's
// refused textures.
TEST_F(LevelDevice, AnEntryWhoseImageKeyNamesNoImageIsRefusedByName) {
  const Mutation m{"an entry's image key naming no image", 9, 1, 0, le(0x1A0000DEADull, 8)};
  end();
  begin();
  g_mutation = &m;
  Level level;
  mutation_level(level);
  g_mutation = nullptr;
  testing::internal::CaptureStderr();
  const bool linked = dttest::link_level(level);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(linked);
  EXPECT_TRUE(dtype_refused(dttest::table_at(g_type_table_map[9]), 1));
  EXPECT_FALSE(dtype_refused(dttest::table_at(g_type_table_map[9]), 0));
  EXPECT_NE(err.find("zorvane: link: refused item 0000001e00000002 (type 9, item 1): its image key 0000001a0000dead names "
                     "no texture made from an image\n"),
            std::string::npos)
      << err;
  char report[256];
  gfx_link_report(report, sizeof(report));
  EXPECT_NE(std::string(report).find("refused 1 textures"), std::string::npos) << report;
  uninstantiate_geometry();
}

}  // namespace
