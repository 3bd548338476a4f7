// The planet city's billboard shell: the built-in layout and the atlases
// that make no shell, generation (one seed one set of bytes, the deferred
// seed, tiles and mirrored corners, the ramps), the shared frustum
// routines, and the render hook on the stand-in device: back-to-front
// order, a short grant and the ring's wrap, one registration, what a run
// sends and the pass state it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/item_types.h"
#include "game/environments/billboard_shell.h"
#include "game/environments/dyngeo.h"
#include "game/environments/env_frustum.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace bbh = plat::harness;

// The number goes into the low bits of the atlas's second word: 300 is 0x12C, so or-ing it with
// 0x04048000 gives 0x0404812C, and no bits overlap.
constexpr u32 kAtlasSlot = 300;

class BillboardShellTest : public testing::Test {
 protected:
  void SetUp() override {
    // Shells take their memory from the global arena, so rewinding to this mark drops whatever a
    // test made. No shell may be read after TearDown.
    mark_ = mem_up_mark(&g_arena);
    g_billboard_counts = BillboardCounts{};
    // The slot table is global. The old entry is kept so that TearDown can put it back; otherwise
    // the slot would go on pointing into a destroyed fixture.
    kept_ = g_texture_slots.slots[kAtlasSlot].entry;
    texture_ = TextureEntry{};
    texture_.sampler.width = 256;
    texture_.sampler.height = 128;
    g_texture_slots.slots[kAtlasSlot].entry = &texture_;
    atlas_ = BillboardAtlas{0x00020984u, kAtlasSlot | 0x04048000u, 1.0f, 2, 2};
  }
  void TearDown() override {
    g_texture_slots.slots[kAtlasSlot].entry = kept_;
    mem_up_restore(&g_arena, mark_);
  }
  // Flattens what generation wrote into one comparable block: the filled billboards, then the cell
  // offsets. The shell struct itself stays out, since its pointers differ between two equal
  // shells.
  static std::vector<u8> bytes(const BillboardShell& s) {
    std::vector<u8> out(reinterpret_cast<const u8*>(s.billboards),
                        reinterpret_cast<const u8*>(s.billboards + s.generated));
    const auto* c = reinterpret_cast<const u8*>(s.cells);
    // There is one more offset than there are cells; the last one closes the last cell.
    out.insert(out.end(), c, c + sizeof(u16) * (s.cell_count + 1u));
    return out;
  }
  u8* mark_ = nullptr;
  TextureEntry* kept_ = nullptr;
  // The slot points at this member, so it has to live until the slot is restored.
  TextureEntry texture_{};
  BillboardAtlas atlas_{};
};

TEST_F(BillboardShellTest, TheBuiltInShellLaysOutItsBandAndCells) {
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 0x5eed, &atlas_));
  EXPECT_EQ(s.band.shell.point_count, 628u);
  EXPECT_EQ(s.band.shell.ring_count, 2u);
  EXPECT_EQ(s.cell_count, 14u);
  EXPECT_EQ(s.tiles, 4u);
  // The integer division rounds down: 32767 / 2 is 16383 (0x3fff), so two tiles reach 0x7ffe, one
  // short of the full range.
  EXPECT_EQ(s.tile_width_step, 0x7fff / 2);
  EXPECT_EQ(s.tile_height_step, 0x7fff / 2);
  // Tiles 128 x 64: the widths are the factors times aspect 2, times the height.
  EXPECT_FLOAT_EQ(s.band.width_base, 0.8f * 2.0f);
  // This is 412: the factor 1.2 on the largest height 10, added to the outer radius 400 that the
  // positions below keep to.
  EXPECT_FLOAT_EQ(s.band.shell.bound_radius, 1.2f * 10.0f + 400.0f);
  // The placement: vertical scale 0.15, lifted by 18.
  EXPECT_FLOAT_EQ(s.band.local.r[1].y, 0.15f);
  // The w lane of a row is its translation, so row 1 holds the lift in y.
  EXPECT_FLOAT_EQ(s.band.local.r[1].w, 18.0f);
  ASSERT_GT(s.generated, 0u);
  EXPECT_EQ(s.capacity, s.generated) << "the unused rest is given back";
  // This holds only if the billboards are the last block init takes: giving back their tail moves
  // the arena's top to the end of the used part.
  EXPECT_EQ(mem_up_mark(&g_arena), reinterpret_cast<u8*>(s.billboards + s.generated));
  // Cell c owns the billboards from cells[c] up to, but not including, cells[c + 1]. The offsets
  // therefore start at 0, never fall and end at the total; two equal neighbours mean an empty
  // cell.
  EXPECT_EQ(s.cells[0], 0u);
  EXPECT_EQ(s.cells[s.cell_count], s.generated);
  for (u32 c = 0; c < s.cell_count; ++c) EXPECT_LE(s.cells[c], s.cells[c + 1]);
  for (u32 i = 0; i < s.generated; ++i) {
    const Billboard& b = s.billboards[i];
    // The radius runs from 360 to 400, and the extra 0.5 leaves room for rounding.
    EXPECT_NEAR(std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z), 380.0f, 20.5f);
    EXPECT_GE(b.height, 6.0f);
    EXPECT_LE(b.height, 10.0f);
    // With aspect 2, a billboard of height 6 is between 9.6 and 14.4 wide. The factors 0.999 and
    // 1.001 only absorb float error.
    EXPECT_GE(b.width, 0.8f * 2.0f * b.height * 0.999f);
    EXPECT_LE(b.width, 1.2f * 2.0f * b.height * 1.001f);
    // Alpha is the top byte. The other three bytes must be equal, so the tint is a pure grey
    // whatever the order of the colour channels.
    const u32 grey = b.colour & 0xFF, alpha = b.colour >> 24;
    EXPECT_EQ((b.colour >> 8) & 0xFF, grey);
    EXPECT_EQ((b.colour >> 16) & 0xFF, grey);
    EXPECT_GE(grey, 200u);
    EXPECT_GE(alpha, 100u);
  }
  EXPECT_EQ(g_billboard_counts.shells, 1u);
}

TEST_F(BillboardShellTest, AnAtlasWithoutWordsColumnsRowsOrHeightMakesNoShell) {
  struct Case {
    const char* what;
    BillboardAtlas atlas;
    u32 height;
  };
  // After the first case every atlas has a nonzero first word, and each has a single defect, so a
  // refusal can be traced to that defect alone.
  const Case cases[] = {
      {"both words zero", BillboardAtlas{0, 0, 1.0f, 2, 2}, 128},
      {"no columns", BillboardAtlas{1, kAtlasSlot, 1.0f, 0, 2}, 128},
      {"no rows", BillboardAtlas{1, kAtlasSlot, 1.0f, 2, 0}, 128},
      {"a texture of height 0", BillboardAtlas{1, kAtlasSlot, 1.0f, 2, 2}, 0},
      {"a slot without a texture", BillboardAtlas{1, kAtlasSlot + 1, 1.0f, 2, 2}, 128},
  };
  u32 refused = 0;
  for (const Case& c : cases) {
    texture_.sampler.height = static_cast<u16>(c.height);
    // The last case names the slot after the atlas's, which must hold no entry for the case to
    // mean anything.
    g_texture_slots.slots[kAtlasSlot + 1].entry = nullptr;
    u8* before = mem_up_mark(&g_arena);
    BillboardShell s;
    EXPECT_FALSE(env_billboard_init(&s, 1, &c.atlas)) << c.what;
    EXPECT_EQ(s.billboards, nullptr) << c.what;
    // A refused shell leaves the arena where it was, so a caller has nothing to release.
    EXPECT_EQ(mem_up_mark(&g_arena), before) << c.what;
    // The counter rises by exactly one per refusal, from 1 to 5 over the table.
    EXPECT_EQ(g_billboard_counts.no_atlas, ++refused) << c.what;
  }
  EXPECT_EQ(g_billboard_counts.shells, 0u);
}

TEST_F(BillboardShellTest, OneSeedGivesOneSetOfBytesAndAZeroSeedWaits) {
  BillboardShell a, b, other, late;
  ASSERT_TRUE(env_billboard_init(&a, 77, &atlas_));
  ASSERT_TRUE(env_billboard_init(&b, 77, &atlas_));
  ASSERT_TRUE(env_billboard_init(&other, 78, &atlas_));
  // The two shells lie at different arena addresses, so equal bytes also show that nothing
  // position-dependent is stored in them.
  EXPECT_EQ(bytes(a), bytes(b));
  EXPECT_NE(bytes(a), bytes(other));
  ASSERT_TRUE(env_billboard_init(&late, 0, &atlas_));
  // Seed 0 is a successful init that only reserves: room for all 628 points and no billboards yet.
  // The count becomes nonzero at the explicit generate call.
  EXPECT_EQ(late.generated, 0u);
  EXPECT_EQ(late.capacity, 628u);
  EXPECT_GT(env_billboard_generate(&late), 0u);
}

// Every tile's corners lie on the atlas grid; a 1 x 1 atlas spans the whole
// texture with steps 0x7fff, and a mirrored billboard has its u values
// exchanged.
TEST_F(BillboardShellTest, TilesAndMirroredCornersFollowTheAtlas) {
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 9, &atlas_));
  std::set<u32> tiles;
  for (u32 i = 0; i < s.generated; ++i) {
    const u32 c0 = s.billboards[i].corner0, c1 = s.billboards[i].corner1;
    // Each corner word packs u in its low half and v in its high half.
    const u32 u0 = c0 & 0xFFFF, u1 = c1 & 0xFFFF, v0 = c0 >> 16, v1 = c1 >> 16;
    // Mirroring swaps the two u values, so the smaller one is the tile's left edge either way.
    const u32 left = u0 < u1 ? u0 : u1;
    EXPECT_EQ(left % 0x3fff, 0u) << i;
    EXPECT_EQ((u0 > u1 ? u0 - u1 : u1 - u0), 0x3fffu) << i;
    // The subtraction is unsigned, so an exchanged v pair would wrap to a huge number and fail:
    // only u is ever mirrored.
    EXPECT_EQ(v1 - v0, 0x3fffu) << i;
    // Row times 2 plus column: v0 and left both at 0x3fff give 1 * 2 + 1 = 3. The set has to end
    // up with all of 0 to 3.
    tiles.insert((v0 / 0x3fff) * 2 + left / 0x3fff);
  }
  EXPECT_EQ(tiles.size(), 4u);
  BillboardAtlas one = atlas_;
  one.nx = one.ny = 1;
  BillboardShell w;
  ASSERT_TRUE(env_billboard_init(&w, 9, &one));
  EXPECT_EQ(w.tile_width_step, 0x7fffu);
  EXPECT_EQ(w.tile_height_step, 0x7fffu);
  u32 plain = 0, mirrored = 0;
  for (u32 i = 0; i < w.generated; ++i) {
    const u32 c0 = w.billboards[i].corner0, c1 = w.billboards[i].corner1;
    EXPECT_EQ(c0 >> 16, 0u);
    EXPECT_EQ(c1 >> 16, 0x7fffu);
    if ((c0 & 0xFFFF) == 0 && (c1 & 0xFFFF) == 0x7fff) ++plain;
    if ((c0 & 0xFFFF) == 0x7fff && (c1 & 0xFFFF) == 0) ++mirrored;
  }
  // With a single tile there are just two legal corner pairs, so the two counts must cover every
  // billboard.
  EXPECT_EQ(plain + mirrored, w.generated);
  EXPECT_GT(plain, 0u);
  EXPECT_GT(mirrored, 0u);
}

TEST_F(BillboardShellTest, RampsNarrowerThanOneUnitActAsOneUnitWide) {
  BillboardDef d = kBillboardDefCity;
  d.facing_ramp[0] = 10.0f;
  d.facing_ramp[1] = 10.25f;
  d.alpha_ramp[0] = 20.0f;
  d.alpha_ramp[1] = 5.0f;  // reversed
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 3, &atlas_, &d));
  // The values fit scale = 1 / max(end - start, 1) and offset = -start * scale. Here 10 to 10.25
  // is widened to 1, giving 1 and -10; the reversed 20 to 5 has width -15, which also becomes 1,
  // giving 1 and -20.
  EXPECT_FLOAT_EQ(s.band.facing_scale, 1.0f);
  EXPECT_FLOAT_EQ(s.band.facing_offset, -10.0f);
  EXPECT_FLOAT_EQ(s.band.alpha_scale, 1.0f);
  EXPECT_FLOAT_EQ(s.band.alpha_offset, -20.0f);
  BillboardShell city;
  ASSERT_TRUE(env_billboard_init(&city, 3, &atlas_));
  // By the same rule the city's alpha ramp is 40 wide and starts at 80: -80 / 40 = -2.
  EXPECT_FLOAT_EQ(city.band.alpha_scale, 1.0f / 40.0f);
  EXPECT_FLOAT_EQ(city.band.alpha_offset, -2.0f);
}

TEST(EnvFrustumTest, PlanesInALocalFrameAndTheRowsOfAProduct) {
  RenderCamera camera{};
  ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
  gfx_camera_set(math_mat34_identity(), &camera, pp);
  // A frame turned a quarter about y, scaled by 2 and moved.
  const Mat34 m{{Vec4{0.0f, 0.0f, 2.0f, 5.0f}, Vec4{0.0f, 2.0f, 0.0f, -3.0f}, Vec4{-2.0f, 0.0f, 0.0f, 1.0f}}};
  Vec4 local[4];
  // Moves the planes into the frame once, so that local points can be tested without transforming
  // each one. The loop below checks this against the long way round, taking the points to world
  // space.
  env_frustum_planes(camera.planes, m, local);
  const Vec4 points[] = {{0, 0, -10, 1}, {3, 1, -40, 1}, {0, 0, 10, 1}, {-30, 0, -1, 1}, {1, 50, -20, 1}};
  for (const Vec4& p : points) {
    // For example (3, 1, -40) becomes (2 * -40 + 5, 2 * 1 - 3, -2 * 3 + 1) = (-75, -1, -5).
    const Vec4 w = math_mat34_transform_point(m, p);
    for (u32 i = 0; i < 4; ++i) {
      const Vec4 wp = camera.planes.planes[i];
      // The dot product covers three lanes only, so the plane's w is added by hand.
      const f32 world_d = math_vec3_dot(wp, w) + wp.w;
      const f32 local_d = math_vec3_dot(local[i], p) + local[i].w;
      // The same side, at half the distance (the frame's unit is 2).
      EXPECT_NEAR(local_d, world_d / 2.0f, 1e-3f) << i;
    }
  }
  // Only the first two rows are multiplied. The 9s and 7s below them would show in the result if a
  // lower row were read by mistake.
  const Mat44 a{{Vec4{1, 2, 3, 4}, Vec4{-1, 0.5f, 2, 0}, Vec4{9, 9, 9, 9}, Vec4{7, 7, 7, 7}}};
  const Mat44 b = env_mat44_of(m);
  Vec4 rows[2];
  env_mat_rows_mul(a, b, rows);
  for (u32 r = 0; r < 2; ++r) {
    const f32* ar = &a.r[r].x;
    for (u32 c = 0; c < 4; ++c) {
      f32 want = 0.0f;
      for (u32 k = 0; k < 4; ++k) want += ar[k] * (&b.r[k].x)[c];
      EXPECT_FLOAT_EQ((&rows[r].x)[c], want) << r << c;
    }
  }
}

// ---- The render hook on the stand-in device -------------------------------------------------------

class BillboardHookTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_billboard_counts = BillboardCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    // The item table and the hook's remembered bin must be cleared together: a hook that still
    // thinks it is registered returns 0 and keeps a bin the table no longer knows.
    scene96_hook_forget();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    texture_ = TextureEntry{};
    texture_.sampler.width = 64;
    texture_.sampler.height = 64;
    g_texture_slots.slots[kAtlasSlot].entry = &texture_;
    atlas_ = BillboardAtlas{0x00020984u, kAtlasSlot | 0x04048000u, 1.0f, 2, 2};
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    // Being static, the set outlives each test, so its bins are cleared here and again before each
    // draw.
    static DrawListSet set;
    // Eight layers make index 7, the one draw() queues into, the last valid one.
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    gfx_dev()->BeginScene();
    // Reset last, so that only calls made by the test body can count as violations.
    bbh::violations_reset();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_texture_slots.slots[kAtlasSlot].entry = nullptr;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    scene96_hook_forget();
    g_builtin_white_entry = TextureEntry{};
    // One test lowers this global limit; without the reset, later tests would draw cut runs.
    g_billboard_vertex_limit = kBillboardFrameLimit;
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Queues one item per shell and draws them as one run; the draws made.
  std::vector<bbh::GfxSnapshot> draw(std::vector<BillboardShell*> shells) {
    // The queued nodes live in the command arena, which starts afresh here, so nodes from an
    // earlier draw() must not be used again.
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    DrawListLayer* layer = &set_->layers[7];
    std::vector<DrawItem> items;
    for (BillboardShell* s : shells) {
      BillboardItem* node = scene96_billboard_queue(layer, math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, s, 252);
      EXPECT_NE(node, nullptr);
      // The item is built by hand: the node's reference, and the hook's bin shifted up into the
      // command type bits of the key.
      if (node != nullptr) items.push_back(DrawItem{gfx_node_ref(node), scene96_hook_bin() << kCommandTypeShift, 0, 0, 0, 0});
    }
    RenderItemType* type = gfx_item_type_at(scene96_hook_bin());
    EXPECT_NE(type, nullptr);
    if (type == nullptr || items.empty()) return {};
    EXPECT_EQ(type->prepare(scene96_hook_bin(), items.data(), static_cast<u32>(items.size())), items.size());
    // Snapshots pile up over the whole test. Only those past this count belong to the run, which
    // matters when a test draws twice.
    const size_t before = bbh::gfx_snapshot_count(0);
    type->draw[0](scene96_hook_bin(), 0, items.data(), static_cast<u32>(items.size()));
    const auto all = bbh::gfx_snapshot_view(0);
    return std::vector<bbh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  // The offset is in bytes, as a stream's offset is. The vertices are copied out because a later
  // run may write over the ring.
  std::vector<BillboardVertex> ring(u32 offset, u32 vertices) const {
    const std::span<const u8> vb = bbh::gfx_buffer_view(g_dynamic_rings.vb);
    const auto* v = reinterpret_cast<const BillboardVertex*>(vb.data() + offset);
    return std::vector<BillboardVertex>(v, v + vertices);
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  TextureEntry texture_{};
  BillboardAtlas atlas_{};
};

TEST_F(BillboardHookTest, OneRegistrationGivesTheTypePlusOneThenZero) {
  const u32 types = g_item_types.count;
  const u32 first = scene96_hook_register();
  // The result is the type index plus one, which leaves 0 free to mean that nothing was
  // registered.
  EXPECT_EQ(first, types + 1u);
  EXPECT_EQ(scene96_hook_bin(), types);
  EXPECT_EQ(scene96_hook_register(), 0u);
  EXPECT_EQ(g_item_types.count, types + 1u);
  EXPECT_EQ(gfx_item_type_at(types)->prepare, &rend_prepare_keep_order);
  EXPECT_EQ(gfx_item_type_at(types)->draw_count, 1u);
  // A full table refuses: no type, no billboards, counted.
  gfx_item_types_clear();
  scene96_hook_forget();
  RenderItemType filler{nullptr, 0, 0, nullptr};
  // Fills the table until registration returns a negative index, so the hook finds no room.
  while (gfx_item_type_register(&filler) >= 0) {
  }
  EXPECT_EQ(scene96_hook_register(), 0u);
  EXPECT_EQ(g_billboard_counts.hook_refused, 1u);
  // With no type the bin reads kDrawBins. A shell can still be built in that state, but queueing
  // it returns null.
  EXPECT_EQ(scene96_hook_bin(), kDrawBins);
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 5, &atlas_));
  gfx_command_arena_begin(0);
  EXPECT_EQ(scene96_billboard_queue(&set_->layers[7], math_mat34_identity(), Vec4{0, 1, 0, 0}, &s, 252), nullptr);
}

// A run of two entries: one triangle-list draw each of permutation 1's
// format with the atlas on stage 0 and the view-projection in c0-c3; the
// declaration and shaders sent once; the pass state restored after; the
// quads far first, each the billboard its key's low half names.
TEST_F(BillboardHookTest, ARunDrawsBackToFrontWithTheAtlasAndRestoresThePass) {
  ASSERT_GT(scene96_hook_register(), 0u);
  BillboardShell a, b;
  // Seed 0 leaves this shell empty until the run reaches it, while the next one is filled at init.
  ASSERT_TRUE(env_billboard_init(&a, 0, &atlas_));
  ASSERT_TRUE(env_billboard_init(&b, 11, &atlas_));
  // The device in its pass state; the run must leave it so.
  gfx_apply_state_block_all();
  const D3DRENDERSTATETYPE watched[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZENABLE};
  std::vector<u32> before;
  for (const D3DRENDERSTATETYPE rs : watched) before.push_back(bbh::gfx_render_state(rs));
  const auto calls = draw({&a, &b});
  EXPECT_GT(a.generated, 0u) << "the first draw generates";
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(g_billboard_counts.runs, 1u);
  EXPECT_EQ(g_billboard_counts.entries, 2u);
  // Two entries share one declaration and one shader bind, since nothing between them changes
  // either.
  EXPECT_EQ(g_billboard_counts.declarations, 1u);
  EXPECT_EQ(g_billboard_counts.shader_binds, 1u);
  // The atlas slot's entry holds no image here: the white texture stands in.
  EXPECT_EQ(g_billboard_counts.white_textures, 2u);
  u32 quads = 0;
  for (const bbh::GfxSnapshot& c : calls) {
    EXPECT_EQ(c.primitive, D3DPT_TRIANGLELIST);
    EXPECT_EQ(c.primitives % 2, 0u);
    quads += c.primitives / 2;
    ASSERT_FALSE(c.streams.empty());
    EXPECT_EQ(c.streams[0].stride, sizeof(BillboardVertex));
    ASSERT_FALSE(c.samplers.empty());
    EXPECT_EQ(c.samplers[0].reg, 0u);
    bool vp = false;
    for (const auto& k : c.constants) {
      // Four registers of four floats make 64 bytes. The match must be bit-exact, so the matrix is
      // uploaded unchanged.
      if (k.vertex && k.first == 0 && k.count >= 4) vp = std::memcmp(k.values.data(), &camera_.view_projection, 64) == 0;
    }
    EXPECT_TRUE(vp);
  }
  EXPECT_EQ(quads, g_billboard_counts.drawn);
  // Guards the checks below against passing on an almost empty run.
  EXPECT_GT(quads, 20u);
  EXPECT_EQ(calls[0].rs[D3DRS_ALPHABLENDENABLE], 1u) << "word A blends";
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(bbh::gfx_render_state(watched[i]), before[i]) << i;
  EXPECT_TRUE(bbh::undeclared_violations().empty());
  // The second entry's quads: depths along the forward axis never rise
  // (by more than the key's depth unit), and each quad's centre is one of
  // the shell's billboards.
  const Mat34 world = math_mat34_mul(math_mat34_identity(), b.band.local);
  std::vector<Vec4> centres;
  for (u32 i = 0; i < b.generated; ++i) {
    centres.push_back(
        math_mat34_transform_point(world, Vec4{b.billboards[i].x, b.billboards[i].y, b.billboards[i].z, 1}));
  }
  const u32 n = calls[1].primitives / 2;
  const std::vector<BillboardVertex> v = ring(calls[1].streams[0].offset, 6 * n);
  f32 last = 1e30f;
  for (u32 i = 0; i < n; ++i) {
    const BillboardVertex& tl = v[6 * i];
    // Vertices 0 and 2 are opposite corners, so their midpoint is the billboard's centre however
    // the quad is turned.
    const BillboardVertex& br = v[6 * i + 2];
    const f32 cx = (tl.x + br.x) / 2, cy = (tl.y + br.y) / 2, cz = (tl.z + br.z) / 2;
    // The camera is the identity, so z is the depth. One key unit is 2000 / 32767, about 0.061;
    // quads closer together than that may share a key and come out in either order.
    EXPECT_LE(cz, last + 2000.0f / 32767.0f) << i;
    last = cz;
    u32 near = 0;
    for (const Vec4& c : centres) {
      near += std::fabs(c.x - cx) < 0.01f && std::fabs(c.y - cy) < 0.01f && std::fabs(c.z - cz) < 0.01f ? 1u : 0u;
    }
    EXPECT_GE(near, 1u) << i;
    EXPECT_GT(cz, 0.0f) << "in front of the camera";
    // The other two corners mix the words' halves.
    EXPECT_EQ(v[6 * i + 1].texture, (br.texture & 0xFFFF) | (tl.texture & 0xFFFF0000u));
    EXPECT_EQ(v[6 * i + 4].texture, (tl.texture & 0xFFFF) | (br.texture & 0xFFFF0000u));
  }
}

TEST_F(BillboardHookTest, ANearAlphaRampSkipsEveryBillboard) {
  ASSERT_GT(scene96_hook_register(), 0u);
  BillboardDef d = kBillboardDefCity;
  // The shell reaches about 400 out and is lifted by 18, so all of it lies nearer than the ramp's
  // start at 1000 and gets no alpha.
  d.alpha_ramp[0] = 1000.0f;
  d.alpha_ramp[1] = 2000.0f;
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 4, &atlas_, &d));
  const auto calls = draw({&s});
  // With nothing left to draw the run issues no call at all, rather than an empty one.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(g_billboard_counts.drawn, 0u);
  // Shows that the billboards got as far as the fade test and were not merely culled by the
  // frustum.
  EXPECT_GT(g_billboard_counts.faded, 20u);
}

TEST_F(BillboardHookTest, AShortGrantDrawsFewerAndAWrapStartsAtZero) {
  ASSERT_GT(scene96_hook_register(), 0u);
  BillboardShell s;
  ASSERT_TRUE(env_billboard_init(&s, 6, &atlas_));
  // Leaves 100 bytes at the end of the ring, too few for the run, so the grant has to wrap.
  g_dynamic_rings.vb_cursor = kDynamicVertexBytes - 100;
  const auto calls = draw({&s});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].streams[0].offset, 0u) << "discarded and started again at 0";
  // The counters add up over the test; this value is taken off later to get the second run's
  // share.
  const u64 full = g_billboard_counts.drawn;
  EXPECT_EQ(g_billboard_counts.cut, 0u);
  // The limit is in bytes: room for 10 quads, hence at most 20 triangles below. The quads that do
  // not fit are counted in cut.
  g_billboard_vertex_limit = 10u * kBillboardQuadBytes;
  const auto cut = draw({&s});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_LE(cut[0].primitives, 20u);
  EXPECT_LT(g_billboard_counts.drawn - full, full);
  EXPECT_GT(g_billboard_counts.cut, 0u);
}

}  // namespace
