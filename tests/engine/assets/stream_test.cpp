// Level-group streaming over the file device: the group layout (masks,
// dropped masks, runs merged or not, "/rfr" pieces, sizes, move), the read
// and decode machine (at most 4 reads and 3 jobs, its states, a run that
// wraps the staging ring, stops, failed reads), the swap-in through a
// recording data type (addresses, skip bits, ranges, available bits, the
// hooks' order, no swap while held, data valid after the cursor reset) and
// release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/assets/dtype_records.h"
#include "engine/assets/stream.h"
#include "engine/gfx/crunch/crunch.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/assets/io_fixture.h"

namespace {

using zvtest::Bytes;
using zvtest::Recorder;
using Log = std::vector<std::string>;

constexpr u32 kHashWide = 0x7E492269u;   // type 17: records aligned to 16, no callbacks
constexpr u32 kHashImages = 0x796B19CBu;  // type 8
constexpr u16 kTypeVertices = 12;
constexpr const char* kCrunchFiles[] = {"solid4_dxt1", "grad64_dxt5_mips", "noise256_dxt1"};

Bytes fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "crunch" / name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes pattern(u32 n, u8 seed) {
  Bytes b(n);
  for (u32 i = 0; i < n; ++i) b[i] = static_cast<u8>(seed * 31 + i * 7);
  return b;
}

// Tables: 0 the game's root, 1 four vertex items (type 12, aligned to 4),
// 2 four wide items (type 17, aligned to 16) of 16, 16, 8 and 8 bytes
// packed without gaps, 3 three crunch textures (type 8) with their chain
// sizes as resident column-1 words. Resources: a.ana and c.ana in a piece
// entry, b.ana preloaded.
struct Content {
  std::vector<Bytes> vertices, wide, crunch, dxt;
  Bytes archive;
};

Content build_content() {
  Content out;
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const int pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
  const int crn = w.add_entry({"crn", kWadEntryPieces, 1, 0, 16, 0});
  const int rfr = w.add_entry({"rfrp", kWadEntryPieces, 0, 0, 16, 0});
  const u32 level = c.data_file("level.bin");
  const u32 pieces = c.data_file("pieces.bin", pcs);
  const u32 wide = c.data_file("wide.bin", pcs);
  const u32 images = c.data_file("images.bin", crn);
  const u32 sizes = c.data_file("image_sizes.bin");
  c.add_records(zvtest::kHashRoot, level, {0x5200000001ull}, {Bytes(224, 0)});
  for (u8 i = 0; i < 4; ++i) out.vertices.push_back(pattern(16, i + 1));
  c.add_records(zvtest::kHashVertices, pieces, {0x10, 0x11, 0x12, 0x13}, out.vertices, false, 4);
  out.wide = {pattern(16, 9), pattern(16, 10), pattern(8, 11), pattern(8, 12)};
  c.add_records(kHashWide, wide, {0x20, 0x21, 0x22, 0x23}, out.wide, false, 1);
  adbw::Table t;
  t.type_hash = kHashImages;
  std::vector<Bytes> words;
  for (const char* name : kCrunchFiles) {
    out.crunch.push_back(fixture(std::string(name) + ".crn"));
    Bytes dds = fixture(std::string(name) + ".dds");
    out.dxt.emplace_back(dds.begin() + 128, dds.end());
    Bytes word(4);
    const u32 chain = static_cast<u32>(out.dxt.back().size());
    std::memcpy(word.data(), &chain, 4);
    words.push_back(word);
    t.keys.push_back(0x30 + t.keys.size());
  }
  t.columns.push_back(c.column(images, out.crunch, false, 4));
  t.columns.push_back(c.column(sizes, words, true, 4));
  c.database().add_table(t);
  c.resource("music/a.ana", pattern(24, 40), rfr);
  c.resource("music/b.ana", pattern(8, 41));
  c.resource("music/c.ana", pattern(12, 42), rfr);
  EXPECT_TRUE(c.finish()) << c.error();
  EXPECT_TRUE(w.build(&out.archive)) << w.error();
  return out;
}

// Calls that the recording type (12) and the hooks receive.
struct Calls {
  Log log;
  std::vector<u32> skip_first;  // skip bits of the last acquire
  u32 first = 0, count = 0;
};
Calls& calls() {
  static Calls c;
  return c;
}

void install_recording_type() {
  DataTypeEntry* e = dtype_entry(kTypeVertices);
  e->relocate_first = [](DataTypeEntry*, TypeColumn*, u32 first, u32 count, const u32* skip) {
    calls().log.push_back("relocate " + std::to_string(first) + "+" + std::to_string(count) +
                          (skip != nullptr ? " skip " + std::to_string(skip[0] & 0xF) : ""));
  };
  e->acquire = [](DataTypeEntry*, TypeTable*, u32 first, u32 count, const u32* skip) {
    calls().log.push_back("acquire " + std::to_string(first) + "+" + std::to_string(count));
    calls().skip_first = {skip != nullptr ? skip[0] & 0xF : 0xFFu};
  };
  e->release = [](DataTypeEntry*, TypeTable*, u32 first, u32 count, const u32* skip) {
    calls().log.push_back("release " + std::to_string(first) + "+" + std::to_string(count) + " skip " +
                          std::to_string(skip != nullptr ? skip[0] & 0xF : 0xFFu));
  };
  e->instantiate = [](DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable*, u32 first, u32 count, const u32*) {
    calls().log.push_back("instantiate " + std::to_string(first) + "+" + std::to_string(count));
  };
}

class StreamLevel : public zvtest::FileLayer {
 protected:
  void SetUp() override {
    zvtest::FileLayer::SetUp();
    g_app_ops = nullptr;
    g_level_stream_flags = 0;
    g_level_scope = AssetScope{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    asset_handler_register(&zvtest::kRecordingRegistration);
    Recorder::log().clear();
    zvtest::script() = zvtest::HookScript{};
    calls() = Calls{};
    dtype_registry_build();
    install_recording_type();
    asset_stream_reset();
    content_ = build_content();
    zvtest::spill(path("zorva.wad"), std::string(content_.archive.begin(), content_.archive.end()));
  }
  void TearDown() override {
    asset_stream_shutdown();
    asset_level_shutdown();
    wad_wait_io();
    g_stream_services = StreamServices{};
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    dtype_registry_build();
    zvtest::FileLayer::TearDown();
  }

  // Mounts and links with masks per table (root, vertices, wide, images)
  // and per resource (a, b, c); hook 4 selects layout_mask.
  void link(std::vector<std::vector<u32>> masks, std::vector<u32> resources, u32 layout_mask) {
    zvtest::script().table_masks = std::move(masks);
    zvtest::script().resource_masks = std::move(resources);
    zvtest::script().layout_mask = layout_mask;
    g_app_phase = kAppPhaseBeforeMount;
    wad_mount();
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  }

  // Steps until the machine rests, watching its queues and states.
  void run_to_end() {
    u8 last = 0xFF;
    while (true) {
      const AssetStreamState& st = g_asset_stream;
      max_reads_ = std::max<u32>(max_reads_, st.read_count);
      max_jobs_ = std::max<u32>(max_jobs_, st.jobs_in_flight);
      if (st.state != last) states_.push_back(last = st.state);
      if (st.state == kStreamDone || st.state == kStreamStopped) break;
      if (!asset_stream_step()) Sleep(0);
    }
  }

  TypeTable& table(u32 t) { return g_level_database->tables.get(g_level_database->table_count)[t]; }

  // An item's record as the data types see it.
  Bytes record(u32 t, u32 item, u32 bytes) {
    RecordRef r;
    if (!dtype_record(&table(t), 0, item, &r) || !r.has(0, bytes)) return {};
    return Bytes(r.data, r.data + bytes);
  }

  Content content_;
  u32 max_reads_ = 0;
  u32 max_jobs_ = 0;
  std::vector<u8> states_;
};

const LevelGroup* group_of(u32 mask) {
  for (u32 g = 0; g < g_asset_stream.group_count; ++g) {
    if (g_asset_stream.groups[g].mask == mask) return &g_asset_stream.groups[g];
  }
  return nullptr;
}

TEST_F(StreamLevel, TheLayoutGroupsPiecesByMaskAndMergesRuns) {
  // Vertices 0, 2 and 3 share a mask, with 1 between them; the wide items
  // and the textures each form one group; the root item is resident, so
  // its mask makes no group.
  link({{64}, {1, 2, 1, 1}, {4, 4, 4, 4}, {8, 8, 8}}, {16, 16, 32}, 0);
  const AssetStreamState& st = g_asset_stream;
  ASSERT_EQ(st.group_count, 6u);
  for (u32 g = 0; g < st.group_count; ++g) EXPECT_NE(st.groups[g].mask, 64u);
  EXPECT_EQ(st.groups[0].mask, 1u);
  EXPECT_EQ(st.groups[5].mask, 32u);
  struct Expect {
    u32 mask, runs, pieces, items, resources;
    std::vector<u32> run_pieces;
  } expect[] = {
      {1, 2, 3, 3, 0, {1, 2}},  // a gap after vertex 0
      {2, 1, 1, 1, 0, {1}},
      {4, 2, 4, 4, 0, {3, 1}},  // 16 + 16 + 8 bytes: the last 8-byte item would sit at 40, not a multiple of 16
      {8, 1, 3, 3, 0, {3}},     // crunch pieces always line up
      {16, 1, 1, 0, 2, {1}},    // b.ana is resident: counted, not read
      {32, 1, 1, 0, 1, {1}},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.mask);
    const LevelGroup* g = group_of(e.mask);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->run_count, e.runs);
    EXPECT_EQ(g->piece_count, e.pieces);
    EXPECT_EQ(g->items, e.items);
    EXPECT_EQ(g->resources, e.resources);
    u64 memory = 0;
    u32 archive = 0;
    for (u32 r = 0; r < g->run_count && r < e.run_pieces.size(); ++r) {
      const GroupRun& run = g->runs[r];
      EXPECT_EQ(run.piece_count, e.run_pieces[r]);
      // Pieces follow one another in the archive; the last layout holds the end.
      for (u32 k = 0; k < run.piece_count; ++k) {
        EXPECT_LE(run.pieces[k].archive_offset, run.pieces[k + 1].archive_offset);
        EXPECT_EQ(run.pieces[k].memory % (run.align), 0u);
      }
      EXPECT_EQ(run.pieces[0].archive_offset, run.archive_offset);
      EXPECT_EQ(run.pieces[run.piece_count].archive_offset, run.archive_offset + run.archive_length);
      EXPECT_EQ(run.pieces[run.piece_count].memory, run.memory_size);
      memory = (memory + run.align - 1) / run.align * run.align + run.memory_size;
      archive += run.archive_length;
    }
    EXPECT_EQ(g->memory_bytes, memory);
    EXPECT_EQ(g->archive_bytes, archive);
  }
  // Kinds: crunch for the textures, 4 for resources, 0 for plain items;
  // crunch memory is the chain plus the DDS header, raised to 4.
  const LevelGroup* textures = group_of(8);
  EXPECT_EQ(textures->runs[0].kind, kPieceCrunch);
  EXPECT_EQ(textures->align, 4u);
  for (u32 k = 0; k < 3; ++k) {
    const u32 bytes = (static_cast<u32>(content_.dxt[k].size()) + 128 + 3) & ~3u;
    EXPECT_EQ(textures->runs[0].pieces[k + 1].memory - textures->runs[0].pieces[k].memory, bytes);
  }
  EXPECT_EQ(group_of(16)->runs[0].kind, kPieceResource);
  EXPECT_EQ(group_of(16)->align, 16u);  // the resource node's own alignment
  EXPECT_EQ(group_of(4)->align, dtype_entry(17)->align);

  // Sizes under a mask, and a layout of those groups followed by a move.
  GroupTotals totals{};
  asset_group_sizes(st.groups, st.group_count, &totals, 1 | 4);
  EXPECT_EQ(totals.runs, 4u);
  EXPECT_EQ(totals.pieces, 7u);
  EXPECT_EQ(totals.align, 16u);
  const LevelGroup* g1 = group_of(1);
  const LevelGroup* g4 = group_of(4);
  u64 expect_memory = g1->memory_bytes;
  for (u32 r = 0; r < g4->run_count; ++r) {
    expect_memory = (expect_memory + g4->runs[r].align - 1) / g4->runs[r].align * g4->runs[r].align +
                    g4->runs[r].memory_size;
  }
  EXPECT_EQ(totals.memory_bytes, expect_memory);

  UpwardScope scope;
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, totals.memory_bytes + 64, 16));
  std::vector<StreamRecord> records(totals.runs), moved(totals.runs);
  std::vector<PieceLayout> layouts(totals.pieces + totals.runs), moved_layouts(totals.pieces + totals.runs);
  GroupTotals laid{};
  asset_group_layout(st.group_count, st.groups, &laid, GroupPlacement{arena_offset_of(block), records.data(), layouts.data()},
                     1 | 4);
  EXPECT_EQ(laid.memory_bytes, totals.memory_bytes);
  for (const StreamRecord& r : records) {
    EXPECT_EQ(r.memory % r.align, 0u);
    EXPECT_EQ(r.pieces[0].memory, r.memory);
    std::memset(g_arena.base + r.memory, static_cast<int>(r.archive_offset & 0xFF), r.memory_size);
  }
  // Moved one byte up the arena: each run lands on its next aligned place
  // with its bytes and its piece addresses rebased.
  u8* to = static_cast<u8*>(mem_up_take(&g_arena, totals.memory_bytes + 64, 16));
  GroupPlacement dest{arena_offset_of(to) + 1, moved.data(), moved_layouts.data()};
  asset_group_move(&dest, totals.runs, records.data());
  for (u32 i = 0; i < totals.runs; ++i) {
    const StreamRecord& r = moved[i];
    EXPECT_EQ(r.memory % r.align, 0u);
    EXPECT_GT(r.memory, arena_offset_of(to));
    EXPECT_EQ(g_arena.base[r.memory + r.memory_size - 1], static_cast<u8>(r.archive_offset & 0xFF));
    for (u32 k = 0; k <= r.piece_count; ++k) {
      EXPECT_EQ(r.pieces[k].memory - r.memory, records[i].pieces[k].memory - records[i].memory);
    }
  }
}

TEST_F(StreamLevel, StreamedGroupsSwapInThroughTheDataTypes) {
  plat::harness::file_latency(0, 3000, 13);
  Log order;
  static Log* log = &order;
  g_stream_services.voice_slots = [] { log->push_back("voice slots, phase " + std::to_string(g_app_phase)); };
  link({{1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1}}, {1, 1, 1}, 1);
  const u8* bookkeeping_end = mem_up_mark(&g_arena);
  zvtest::test_ops().swap_begin = [] { log->push_back("hook6"); };
  zvtest::test_ops().swap_instantiated = [] { log->push_back("hook7"); };
  zvtest::test_ops().swap_end = [] { log->push_back("hook8, phase " + std::to_string(g_app_phase)); };
  const u8* records = reinterpret_cast<const u8*>(g_asset_stream.records);
  ASSERT_NE(records, nullptr);
  calls().log.clear();
  u8 last = 0xFF;
  // The recording game holds the swap until streaming completes; then the
  // engine swaps by itself.
  while (g_app_phase != kAppPhaseGroupIn) {
    const AssetStreamState& st = g_asset_stream;
    max_reads_ = std::max<u32>(max_reads_, st.read_count);
    max_jobs_ = std::max<u32>(max_jobs_, st.jobs_in_flight);
    if (st.state != last) states_.push_back(last = st.state);
    if (st.state == kStreamDone) {
      EXPECT_EQ(g_asset_stream.swaps, 0u);
      g_level_stream_flags &= static_cast<u8>(~kStreamHold);
    }
    asset_stream_update();
    Sleep(0);
  }
  EXPECT_LE(max_reads_, kStreamReadQueue);
  EXPECT_LE(max_jobs_, kStreamJobsInFlight);
  EXPECT_GE(max_reads_, 1u);
  // States seen between frames: in the order 1, 3, 4, 5 (one step may
  // pass more than one), ending complete.
  ASSERT_FALSE(states_.empty());
  for (u32 i = 0; i < states_.size(); ++i) {
    EXPECT_TRUE(states_[i] == kStreamReading || states_[i] == kStreamIssued || states_[i] == kStreamReadsDone ||
                states_[i] == kStreamDone)
        << i;
    if (i > 0) {
      EXPECT_GT(states_[i], states_[i - 1]);
    }
  }
  EXPECT_EQ(states_.back(), kStreamDone);
  EXPECT_EQ(g_asset_stream.state, kStreamIdle);
  EXPECT_EQ(g_asset_stream.failed_groups, 0u);
  EXPECT_EQ(g_asset_stream.textures, 3u);

  // The hooks around the instantiate pass, the voice slots before the
  // phase changes.
  order.insert(order.begin() + 1, calls().log.begin(), calls().log.end());
  EXPECT_EQ(order, (Log{"hook6", "relocate 0+4 skip 0", "acquire 0+4", "instantiate 0+4", "hook7",
                        "voice slots, phase 3", "hook8, phase 4"}));
  EXPECT_EQ(calls().skip_first, std::vector<u32>{0});

  // The bookkeeping went with one cursor reset (back to where the records
  // were carved, before their alignment); the data stays valid.
  EXPECT_GE(mem_up_mark(&g_arena) + alignof(StreamRecord), records);
  EXPECT_LT(mem_up_mark(&g_arena), bookkeeping_end);
  u8* scribble = static_cast<u8*>(mem_up_take(&g_arena, 1 << 20, 16));
  std::memset(scribble, 0xAB, 1 << 20);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(record(1, i, 16), content_.vertices[i]) << i;
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(record(2, i, content_.wide[i].size()), content_.wide[i]) << i;
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(kCrunchFiles[i]);
    const Bytes image = record(3, i, 128 + content_.dxt[i].size());
    ASSERT_EQ(image.size(), 128 + content_.dxt[i].size());
    EXPECT_EQ(std::memcmp(image.data(), "DDS ", 4), 0);
    EXPECT_EQ(Bytes(image.begin() + 128, image.end()), content_.dxt[i]);
  }
  const ResourceRecord* a = &g_resource_table.records[asset_resource_id("music", "a", ".ana")];
  const ResourceRecord* c = &g_resource_table.records[asset_resource_id("music", "c", ".ana")];
  ASSERT_NE(a->data.offset, 0u);
  EXPECT_EQ(Bytes(a->data.get(24), a->data.get(24) + 24), pattern(24, 40));
  EXPECT_EQ(Bytes(c->data.get(12), c->data.get(12) + 12), pattern(12, 42));
  // Every arriving item is available now.
  const TypeLinkRecord& link = g_type_links[kTypeVertices];
  EXPECT_EQ(link.available, 4u);
  ASSERT_NE(link.available_bits, nullptr);
  EXPECT_EQ(link.available_bits[0] & 0xF, 0xFu);

  // The engine's swap happens once.
  Recorder::log().clear();
  for (u32 i = 0; i < 3; ++i) asset_stream_update();
  EXPECT_EQ(g_asset_stream.swaps, 1u);
}

// While the game holds the swap, the engine only streams; the game then
// applies a group itself and later drops it.
TEST_F(StreamLevel, AHeldGroupIsAppliedAndReleasedByTheGame) {
  link({{1}, {1, 2, 1, 2}, {4, 4, 4, 4}, {4, 4, 4}}, {2, 2, 4}, 2);
  while (!(g_level_stream_flags & kStreamComplete)) {
    asset_stream_update();
    Sleep(0);
  }
  for (u32 i = 0; i < 5; ++i) asset_stream_update();
  EXPECT_EQ(g_app_phase, kAppPhaseLinked);
  EXPECT_EQ(g_asset_stream.swaps, 0u);
  EXPECT_EQ(g_asset_stream.state, kStreamDone);
  ASSERT_EQ(g_asset_stream.record_count, 3u);  // vertices 1 and 3 are not contiguous; a.ana

  ScratchScope scratch;
  ApplyTables t{};
  ASSERT_TRUE(asset_group_apply_build(&t, g_asset_stream.records, g_asset_stream.record_count));
  ASSERT_EQ(t.table_count, 1u);
  EXPECT_EQ(t.tables[0].count, 2u);
  EXPECT_EQ(t.tables[0].skip[0] & 0xF, 0x5u);  // items 1 and 3 arrive
  EXPECT_EQ(t.resource_count, 1u);
  calls().log.clear();
  asset_group_apply(t);
  asset_link_instantiate_types(1);
  EXPECT_EQ(calls().log, (Log{"relocate 0+4 skip 5", "acquire 1+3", "instantiate 1+3"}));
  EXPECT_EQ(record(1, 1, 16), content_.vertices[1]);
  EXPECT_EQ(record(1, 3, 16), content_.vertices[3]);
  EXPECT_TRUE(record(1, 0, 16).empty());  // not streamed: no record
  const TypeLinkRecord& link = g_type_links[kTypeVertices];
  EXPECT_EQ(link.available, 2u);
  EXPECT_EQ(link.available_bits[0] & 0xF, 0xAu);
  const i32 a = asset_resource_id("music", "a", ".ana");
  EXPECT_NE(g_resource_table.records[a].data.offset, 0u);

  calls().log.clear();
  asset_group_release(t);
  EXPECT_EQ(calls().log, (Log{"release 1+3 skip 5"}));
  EXPECT_EQ(link.available, 0u);
  EXPECT_EQ(link.available_bits[0] & 0xF, 0x0u);
  EXPECT_TRUE(record(1, 1, 16).empty());
  EXPECT_EQ(g_resource_table.records[a].data.offset, 0u);
}

// One image table joined from two descriptions: a crunch image cut from a
// streamed entry and a resident DDS image. Only the crunch image is
// streamed; both end as DDS images.
TEST_F(StreamLevel, AnImageTableJoinedFromCrunchAndResidentImagesStreamsOnlyTheCrunchOne) {
  const Bytes dxt = [] {
    Bytes dds = fixture("grad64_dxt5_mips.dds");
    return Bytes(dds.begin() + 128, dds.end());
  }();
  const std::string streamed =
      "entry crunched pieces crunch=1\n"
      "table 0xDD5D961C data=level/root.bin\n"
      "item 0x5200000001 zero:224\n"
      "data stream/images.bin entry=crunched\n"
      "table 0x796B19CB data=stream/images.bin align=4 second=level/image_sizes.bin second-form=strided\n"
      "item 0x30 file:grad64_dxt5_mips.crn\n"
      "second u32:" + std::to_string(dxt.size()) + "\n";
  const std::string resident =
      "table 0x796B19CB data=maps/images.bin align=4 second=maps/image_sizes.bin second-form=strided\n"
      "item 0x31 dds:A8R8G8B8:8x8\n"
      "second dds-size:A8R8G8B8:8x8\n";
  const std::string folder = (std::filesystem::path(ZORVANE_FIXTURES) / "crunch").string();
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  ASSERT_TRUE(adbw::add_description(&w, &c, streamed, nullptr, folder));
  ASSERT_TRUE(adbw::add_description(&w, &c, resident, nullptr, folder));
  ASSERT_TRUE(c.finish()) << c.error();
  Bytes archive;
  ASSERT_TRUE(w.build(&archive)) << w.error();
  zvtest::spill(path("zorva.wad"), std::string(archive.begin(), archive.end()));
  Bytes dds;
  std::string error;
  ASSERT_TRUE(adbw::parse_bytes({"dds:A8R8G8B8:8x8"}, &dds, &error)) << error;

  link({{1}, {1, 1}}, {}, 1);
  // Only the resident image counts as available; the crunch image makes
  // the group's one crunch piece.
  const TypeLinkRecord& images = g_type_links[8];
  EXPECT_EQ(images.available, 1u);
  ASSERT_NE(images.available_bits, nullptr);
  EXPECT_EQ(images.available_bits[0] & 0x3, 0x2u);
  const LevelGroup* g = group_of(1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->items, 1u);
  ASSERT_EQ(g->run_count, 1u);
  EXPECT_EQ(g->runs[0].kind, kPieceCrunch);

  while (g_app_phase != kAppPhaseGroupIn) {
    if (g_asset_stream.state == kStreamDone) g_level_stream_flags &= static_cast<u8>(~kStreamHold);
    asset_stream_update();
    Sleep(0);
  }
  EXPECT_EQ(g_asset_stream.textures, 1u);
  EXPECT_EQ(images.available, 2u);
  const Bytes decoded = record(1, 0, 128 + dxt.size());
  ASSERT_EQ(decoded.size(), 128 + dxt.size());
  EXPECT_EQ(std::memcmp(decoded.data(), "DDS ", 4), 0);
  EXPECT_EQ(Bytes(decoded.begin() + 128, decoded.end()), dxt);
  EXPECT_EQ(record(1, 1, dds.size()), dds);
}

// Streams one group on its own records, after the link streamed nothing.
class StreamMachine : public StreamLevel {
 protected:
  void begin(u32 mask, u32 written) {
    link({{1}, {1, 1, 1, 1}, {2, 2, 2, 2}, {4, 8, 4}}, {1, 1, 1}, 0);
    asset_stream_wait();
    GroupTotals totals{};
    asset_group_sizes(g_asset_stream.groups, g_asset_stream.group_count, &totals, mask);
    u8* block = static_cast<u8*>(mem_up_take(&g_arena, totals.memory_bytes + 16, 16));
    records_.resize(totals.runs);
    layouts_.resize(totals.pieces + totals.runs);
    asset_group_layout(g_asset_stream.group_count, g_asset_stream.groups, &totals,
                       GroupPlacement{arena_offset_of(block), records_.data(), layouts_.data()}, mask);
    ASSERT_TRUE(asset_stream_begin("/host/zorva.wad", records_.data(), totals.runs));
    g_asset_stream.written = g_asset_stream.consumed = written;
  }
  u32 reads_logged() {
    u32 n = 0;
    for (const std::string& line : plat::harness::file_log()) n += line.rfind("read ", 0) == 0 ? 1 : 0;
    return n;
  }
  std::vector<StreamRecord> records_;
  std::vector<PieceLayout> layouts_;
};

TEST_F(StreamMachine, ARunWrappingTheStagingRingTakesTwoReadsAndTwoFeeds) {
  begin(8, kStagingSize - 100);  // grad64_dxt5_mips alone: 1554 bytes from 100 before the ring's end
  plat::harness::file_log_clear();
  plat::harness::file_hold("*zorva.wad");
  asset_stream_step();
  EXPECT_EQ(g_asset_stream.read_count, 2u);
  // Started at a multiple of 16.
  EXPECT_EQ(g_asset_stream.written, kStagingSize - 96 + records_[0].archive_length);
  plat::harness::file_release();
  while (g_asset_stream.read_count != 0) {
    if (!asset_stream_step()) Sleep(0);
  }
  run_to_end();
  EXPECT_EQ(reads_logged(), 2u);
  EXPECT_EQ(g_asset_stream.feeds, 2u);
  EXPECT_EQ(g_asset_stream.state, kStreamDone);
  const Bytes out(g_arena.base + records_[0].memory + 128, g_arena.base + records_[0].memory + 128 + content_.dxt[1].size());
  EXPECT_EQ(out, content_.dxt[1]);
}

TEST_F(StreamMachine, AStopEndsStreamingAtTheNextSafePoint) {
  // Complete: stopped at once.
  begin(1 | 2, 0);
  run_to_end();
  EXPECT_EQ(g_asset_stream.state, kStreamDone);
  asset_stream_stop();
  EXPECT_EQ(g_asset_stream.state, kStreamStopped);
  EXPECT_FALSE(asset_stream_step());
}

TEST_F(StreamMachine, AStopDuringReadsWaitsForThemAndTheJobs) {
  begin(4 | 8, 0);
  plat::harness::file_hold("*zorva.wad");
  asset_stream_step();
  EXPECT_GT(g_asset_stream.read_count, 0u);
  asset_stream_stop();
  EXPECT_FALSE(g_asset_stream.state == kStreamStopped);
  plat::harness::file_release();
  asset_stream_wait();
  EXPECT_EQ(g_asset_stream.state, kStreamStopped);
  EXPECT_EQ(g_asset_stream.stop_request, 0u);
  EXPECT_EQ(g_asset_stream.jobs_in_flight, 0u);
  EXPECT_EQ(g_asset_stream.read_count, 0u);
  EXPECT_EQ(g_asset_stream.request, nullptr);
}

// A read that brings fewer bytes than asked fails its run's group: the
// machine still completes, reports it, and the apply skips the group.
TEST_F(StreamMachine, AFailedReadFailsItsGroupAndIsReported) {
  struct Case {
    const char* what;
    u32 mask;
    i64 short_bytes;
    int skip;  // reads of the runs before it
  } cases[] = {{"plain run", 1, 3, 0}, {"crunch run", 4, 40, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    begin(k.mask | 2, 0);
    plat::harness::FileFault f;
    f.pattern = "*zorva.wad";
    f.call = plat::harness::FileCall::Read;
    f.short_bytes = k.short_bytes;
    f.skip = k.skip;
    f.count = 1;
    plat::harness::file_fault(f);
    testing::internal::CaptureStderr();
    run_to_end();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_asset_stream.state, kStreamDone);
    EXPECT_EQ(g_asset_stream.failed_groups, 1u);
    EXPECT_NE(err.find("zorvane: streaming: 1 group(s) failed"), std::string::npos) << err;
    ScratchScope scratch;
    ApplyTables t{};
    ASSERT_TRUE(asset_group_apply_build(&t, records_.data(), static_cast<u32>(records_.size())));
    // Only the wide items (mask 2) arrive.
    ASSERT_EQ(t.table_count, 1u);
    EXPECT_EQ(t.tables[0].table, 2u);
    EXPECT_EQ(t.resource_count, 0u);
    plat::harness::files_reset();
    asset_stream_shutdown();
    asset_level_shutdown();
    wad_wait_io();
    asset_stream_reset();
    g_wad = WadArchive{};
  }
}

// A resource whose group is not in memory has no data to read: before its
// group streams and after its group failed, the resource lookup gives null
// (never the arena's first bytes) and says which group and why; a
// preloaded resource has its data.
TEST_F(StreamMachine, AResourceOfAGroupNotInMemoryIsRefusedWithItsGroupAndWhy) {
  begin(1 | 2, 0);
  const i32 a = asset_resource_id("music", "a", ".ana");
  const i32 b = asset_resource_id("music", "b", ".ana");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  char why[160];
  u32 bytes = 99;
  EXPECT_EQ(asset_resource_data(a, &bytes), nullptr) << "streamed, not yet applied";
  EXPECT_EQ(bytes, 0u);
  const char* absent = asset_resource_absence(a, why, sizeof(why));
  ASSERT_NE(absent, nullptr);
  EXPECT_STREQ(absent, "its streamed group (mask 0x00000001) is not in memory");
  EXPECT_EQ(asset_resource_absence(b, why, sizeof(why)), nullptr);
  EXPECT_NE(asset_resource_data(b, &bytes), nullptr);
  EXPECT_EQ(bytes, 8u);

  plat::harness::FileFault f;
  f.pattern = "*zorva.wad";
  f.call = plat::harness::FileCall::Read;
  f.short_bytes = 3;
  f.count = 1;
  plat::harness::file_fault(f);
  testing::internal::CaptureStderr();
  run_to_end();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_asset_stream.failed_groups, 1u);
  {
    ScratchScope scratch;
    ApplyTables t{};
    ASSERT_TRUE(asset_group_apply_build(&t, records_.data(), static_cast<u32>(records_.size())));
    asset_group_apply(t);
  }
  EXPECT_EQ(asset_resource_data(a, &bytes), nullptr);
  absent = asset_resource_absence(a, why, sizeof(why));
  ASSERT_NE(absent, nullptr);
  EXPECT_STREQ(absent, "its streamed group (mask 0x00000001) failed: a read of its data failed");
  plat::harness::files_reset();
}

}  // namespace
