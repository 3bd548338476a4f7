// Screen effects: the mask's bit layout and its rectangles, the setters, the
// grid pass as the stand-in received it (permutations, constants, samplers,
// the cells' vertices), the slots, and the mask effect across frames.
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/gfx/rings.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/targets.h"
#include "engine/render/colour_layers.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "engine/render/resample.h"
#include "engine/render/screen_effects.h"
#include "platform/common/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/render_fixture.h"
#include "tests/engine/render/render_fixture.h"

// Rectangles compare field by field (found by argument lookup).
bool operator==(const CellRect& a, const CellRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
std::ostream& operator<<(std::ostream& o, const CellRect& r) {
  // The fields are bytes, which a stream would print as characters, so each is widened to int for
  // a readable failure message.
  return o << "{" << int(r.x0) << "," << int(r.y0) << "," << int(r.x1) << "," << int(r.y1) << "}";
}

namespace {

using plat::harness::GfxSnapshot;

constexpr const char* kMaskPermutation = "Resample:000000000000000C";
constexpr const char* kPlainPermutation = "Resample:0000000000000001";
constexpr const char* kCopyPermutation = "Resample:0000000000000000";
// The hexadecimal tail is the permutation word: 0x12 is what rend_screen_effect_word gives for a
// slot of type 4, as 0 is for type 0 and the copy. If those words change, these names have to
// change with them.
constexpr const char* kCubePermutation = "Resample:0000000000000012";

// A mask of C x R cells built cell by cell.
struct Mask {
  u32 columns;
  u32 rows;
  std::vector<u8> bytes;
  // The bytes start at zero, so every cell begins clear. The size covers whole blocks of 8 x 4
  // cells at four bytes each: 16 x 9 cells take 2 x 3 blocks, 24 bytes. The effect setter keeps a
  // pointer into this vector, so a Mask has to outlive the pass that reads it.
  Mask(u32 c, u32 r) : columns(c), rows(r), bytes(rend_mask_bytes_needed(c, r), 0) {}
  void set(u32 j, u32 i) {
    // The bit index splits into a byte and a bit within it, lowest bit first: cell 19,11 of 20
    // columns is bit 271, so byte 33, bit 7. Nothing checks the range, so the cell must lie inside
    // the grid.
    const u32 b = rend_mask_bit_index(columns, j, i);
    bytes[b >> 3] = static_cast<u8>(bytes[b >> 3] | (1u << (b & 7)));
  }
  // Sets the columns from `from` up to but not including `to`, over the full height; cells already
  // set stay set.
  void set_columns(u32 from, u32 to) {
    for (u32 i = 0; i < rows; ++i) {
      for (u32 j = from; j < to; ++j) set(j, i);
    }
  }
};

// Looks up one pixel-shader register among the constant ranges captured with a draw, skipping the
// vertex-shader ones. The first range that holds the register wins, and each register takes four
// floats: register 3 in a range that starts at 2 begins at value 4.
Vec4 fx_constant(const GfxSnapshot& s, u32 reg) {
  for (const auto& c : s.constants) {
    if (!c.vertex && reg >= c.first && reg < c.first + c.count) {
      const u32 i = (reg - c.first) * 4;
      return Vec4{c.values[i], c.values[i + 1], c.values[i + 2], c.values[i + 3]};
    }
  }
  // NaN equals nothing, so a register the draw never received fails the caller's comparison
  // instead of passing as zero.
  return Vec4{NAN, NAN, NAN, NAN};
}

// ---- Bits and rectangles ----------------------------------------------------------------------------

TEST(MaskBits, CellsAreNumberedInZOrderInsideBlocksOfEightByFour) {
  struct Case {
    u32 columns, column, row, bit;
  };
  // Inside a block the column and row bits alternate, column first. Cell 19,11 of 20 columns lies
  // in block 2 of block row 2, with three blocks a row: block 8, so 256. Its place in the block is
  // 3,3, which gives 1 + 4 for the column and 2 + 8 for the row, hence 271.
  const Case cases[] = {
      {20, 0, 0, 0},   {20, 1, 0, 1},   {20, 0, 1, 2},   {20, 2, 0, 4},    {20, 0, 2, 8},
      {20, 4, 0, 16},  {20, 7, 3, 31},  {20, 8, 0, 32},  {20, 16, 0, 64},  {20, 0, 4, 96},
      {20, 19, 11, 271}, {8, 0, 4, 32}, {9, 8, 0, 32},   {9, 0, 4, 64},    {1, 0, 5, 34},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rend_mask_bit_index(c.columns, c.column, c.row), c.bit)
        << c.columns << " columns, cell " << c.column << "," << c.row;
  }
  EXPECT_EQ(rend_mask_bytes_needed(20, 12), 36u) << "three blocks a row, three block rows";
  EXPECT_EQ(rend_mask_bytes_needed(8, 4), 4u);
  // One column and one row beyond a block each cost a whole further block: 2 x 2 blocks of four
  // bytes.
  EXPECT_EQ(rend_mask_bytes_needed(9, 5), 16u);
}

// Runs the cell-to-rectangle conversion directly, with no drawing. The mirror flag is global
// renderer state, so it is cleared after each test.
class MaskRects : public ::testing::Test {
 protected:
  void TearDown() override { g_renderer.mirror = 0; }
  std::vector<CellRect> rects(const Mask& m, u32 polarity) {
    // The converter writes into a caller's buffer and returns how many rectangles it made. One per
    // cell is the most there can be, so the buffer starts at that size and is then cut to the
    // count.
    std::vector<CellRect> out(m.columns * m.rows);
    u8* const mark = mem_up_mark(&g_arena);
    out.resize(rend_mask_cells_to_rects(out.data(), m.bytes.data(), m.columns, m.rows, polarity));
    EXPECT_EQ(mem_up_mark(&g_arena), mark) << "the scratch is released";
    return out;
  }
};

TEST_F(MaskRects, CellsMergeAlongRowsThenDownAndMirror) {
  struct Case {
    const char* name;
    // The cells are given as they are stored in the mask, before mirroring; the wanted rectangles
    // are in mirrored columns.
    std::vector<std::pair<u32, u32>> cells;  // set cells (column, row) of a 20 x 12 grid
    bool left_half;
    bool mirror;
    u32 polarity;
    std::vector<CellRect> want;
  };
  // Runs in a row merge first, then runs with the same x range in consecutive rows stack.
  // Rectangles come out in order of their top row, then from left to right. Mirroring turns the
  // columns x0 to x1 into 20 - x1 to 20 - x0, so a cell in column 0 ends up as 19 to 20.
  const Case cases[] = {
      {"no cell", {}, false, false, 0, {}},
      {"left half", {}, true, false, 0, {{0, 0, 10, 12}}},
      {"left half mirrored: the right half", {}, true, true, 0, {{10, 0, 20, 12}}},
      {"the clear cells of the left half", {}, true, false, 1, {{10, 0, 20, 12}}},
      {"the clear cells mirrored", {}, true, true, 1, {{0, 0, 10, 12}}},
      {"every cell clear, polarity 1: the whole grid", {}, false, false, 1, {{0, 0, 20, 12}}},
      {"an L: the row merges, the x ranges differ", {{0, 0}, {1, 0}, {0, 1}}, false, false, 0,
       {{0, 0, 2, 1}, {0, 1, 1, 2}}},
      {"a column of two widths: a stack passes over a rectangle beside it",
       {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 1}, {0, 2}, {1, 2}},
       false,
       false,
       0,
       {{0, 0, 2, 3}, {3, 1, 4, 2}}},
      {"a gap in a row keeps two rectangles", {{2, 5}, {4, 5}}, false, false, 0, {{2, 5, 3, 6}, {4, 5, 5, 6}}},
      {"a stack broken by a row of another width",
       {{5, 0}, {6, 0}, {5, 1}, {5, 2}, {6, 2}},
       false,
       false,
       0,
       {{5, 0, 7, 1}, {5, 1, 6, 2}, {5, 2, 7, 3}}},
      {"a mirrored cell", {{0, 11}}, false, true, 0, {{19, 11, 20, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mask m(20, 12);
    if (c.left_half) m.set_columns(0, 10);
    for (const auto& [j, i] : c.cells) m.set(j, i);
    // The converter reads the mirror flag from the renderer and not from an argument, so it has to
    // be set before the call.
    g_renderer.mirror = c.mirror ? 1 : 0;
    EXPECT_EQ(rects(m, c.polarity), c.want);
  }
}

TEST_F(MaskRects, EveryCellSetIsOneRectangleWhateverTheGridSize) {
  // Apart from the width and height of whole blocks, these grids leave padding bits in their last
  // blocks. The padding stays zero, and polarity 1 must still find nothing: a 7 x 3 grid has 21
  // cells in a block of 32 bits, and the other 11 are not clear cells.
  for (const auto& [c, r] : {std::pair<u32, u32>{20, 12}, {7, 3}, {9, 5}, {1, 1}}) {
    Mask m(c, r);
    m.set_columns(0, c);
    const std::vector<CellRect> want{{0, 0, static_cast<u8>(c), static_cast<u8>(r)}};
    EXPECT_EQ(rects(m, 0), want) << c << " x " << r;
    EXPECT_TRUE(rects(m, 1).empty());
  }
}

// ---- Setters ----------------------------------------------------------------------------------------

class ScreenEffectState : public ::testing::Test {
 protected:
  // The setters write to globals, so the state they touch is saved here and put back in TearDown.
  // Idle starts with the level bit alone, which lets a test see the mask bit being set and the
  // level bit being left as it was.
  void SetUp() override {
    saved_ = g_screen_effects;
    saved_flags_ = g_gfx.effective_flags;
    saved_capture_ = g_capture.current_mode;
    g_screen_effects.idle = kEffectLevelIdle;
  }
  void TearDown() override {
    g_screen_effects = saved_;
    g_gfx.effective_flags = saved_flags_;
    g_capture.current_mode = saved_capture_;
  }
  ScreenEffects saved_{};
  u8 saved_flags_ = 0;
  i32 saved_capture_ = -1;
};

TEST_F(ScreenEffectState, AMaskShorterThanItsGridIsRefusedAndReadsAsAllZero) {
  Mask m(20, 12);
  m.set_columns(0, 10);
  // A 20 x 12 grid needs exactly 36 bytes, so this is the shortest mask that is accepted. The
  // setter stores the pointer and does not copy the bytes.
  rend_set_effect_mask(m.bytes.data(), 36, 11.25f, 20, 12);
  EXPECT_EQ(g_screen_effects.mask, m.bytes.data());
  EXPECT_EQ(g_screen_effects.idle & kEffectMaskEmpty, 0);
  const u64 refused = g_screen_effect_stats.refused_masks;
  // One byte short of the last block: the pass would read past the end.
  rend_set_effect_mask(m.bytes.data(), 35, 11.25f, 20, 12);
  EXPECT_EQ(g_screen_effects.mask, nullptr);
  EXPECT_NE(g_screen_effects.idle & kEffectMaskEmpty, 0) << "read as all zero: the effect is off";
  EXPECT_EQ(g_screen_effect_stats.refused_masks, refused + 1);
  // A larger grid for the same bytes is refused the same way.
  rend_set_effect_mask(m.bytes.data(), 36, 11.25f, 25, 12);
  EXPECT_EQ(g_screen_effects.mask, nullptr);
  EXPECT_EQ(g_screen_effect_stats.refused_masks, refused + 2);
}

TEST_F(ScreenEffectState, AnAllZeroMaskSetsIdleBitOne) {
  Mask zero(20, 12);
  rend_set_effect_mask(zero.bytes.data(), 36, 11.25f, 20, 12);
  EXPECT_NE(g_screen_effects.idle & kEffectMaskEmpty, 0);
  EXPECT_NE(g_screen_effects.idle & kEffectLevelIdle, 0) << "bit 0 untouched";
  Mask one(20, 12);
  // The single set cell is bit 271, in byte 33 of 36, so a search for set bits that stopped early
  // would take this mask for an empty one.
  one.set(19, 11);
  rend_set_effect_mask(one.bytes.data(), 36, 11.25f, 20, 12);
  EXPECT_EQ(g_screen_effects.idle & kEffectMaskEmpty, 0);
  EXPECT_EQ(g_screen_effects.columns, 20);
  EXPECT_EQ(g_screen_effects.rows, 12);
  EXPECT_EQ(g_screen_effects.cell_size, 11.25f);
}

TEST_F(ScreenEffectState, TheFadeColourSetsTheLevelOnlyWithFadingOnAndEveryLaneAboveAByteStep) {
  struct Case {
    u8 flags;
    Vec4 colour;
    f32 level;
    bool idle;
  };
  // One step of an 8-bit channel. The comparison is strict: a lane at exactly this value leaves
  // the effect idle, and one a hundredth above it does not.
  const f32 step = 1.0f / 255.0f;
  // Flag 4 is the one that turns fading on; flag 8 neither helps nor hinders. When all four lanes
  // pass, the level is the colour's x; otherwise it is 0 and the level bit is set.
  const Case cases[] = {
      {4, {0.6f, 0.5f, 0.5f, 0.5f}, 0.6f, false},
      {4 | 8, {0.25f, 0.9f, 0.9f, 0.9f}, 0.25f, false},
      {8, {0.6f, 0.5f, 0.5f, 0.5f}, 0.0f, true},
      {4, {0.6f, 0.5f, 0.5f, step}, 0.0f, true},
      {4, {0.6f, step * 1.01f, 0.5f, 0.5f}, 0.6f, false},
      {4, {0.0f, 0.5f, 0.5f, 0.5f}, 0.0f, true},
  };
  for (const Case& c : cases) {
    g_gfx.effective_flags = c.flags;
    g_screen_effects.level = 0.33f;
    // The level bit starts as the opposite of what is expected, and the level at a value no case
    // wants, so a setter that did nothing would fail every case.
    g_screen_effects.idle = kEffectMaskEmpty | (c.idle ? 0 : kEffectLevelIdle);
    rend_set_fade_colour(c.colour);
    EXPECT_EQ(g_screen_effects.level, c.level) << int(c.flags) << " " << c.colour.x << " " << c.colour.w;
    EXPECT_EQ((g_screen_effects.idle & kEffectLevelIdle) != 0, c.idle);
    EXPECT_NE(g_screen_effects.idle & kEffectMaskEmpty, 0) << "bit 1 untouched";
  }
}

TEST_F(ScreenEffectState, SlotsReadAsTheirTypeUnlessNeutralOrACaptureIsCurrent) {
  ScreenEffectSlot& s = g_screen_effects.slots[2];
  s = ScreenEffectSlot{};
  s.type = 1;
  s.correction = kColourCorrectionNeutral;
  // Off from 1 by 2^-17, which a float can hold. It must still count as level 1, so the neutral
  // check works with a tolerance and not by equality.
  s.level = 1.0f + 1.0f / 131072.0f;
  ScreenEffectSlot out{};
  EXPECT_EQ(rend_get_effect_slot(2, &out), 0) << "level 1 and the identity read as no effect";
  EXPECT_EQ(out.type, 0);
  s.level = 0.5f;
  EXPECT_EQ(rend_get_effect_slot(2, &out), 1);
  // A level other than 1 contributes 0x1000 to the word; below, a correction other than the
  // identity contributes 0x800 while the level is back at 1.
  EXPECT_EQ(rend_screen_effect_word(out, 0), 0x1000u);
  s.level = 1.0f;
  s.correction.saturation = 0.5f;
  EXPECT_EQ(rend_get_effect_slot(2, &out), 1);
  EXPECT_EQ(rend_screen_effect_word(out, 0), 0x800u);
  g_capture.current_mode = 0;
  // A marker value that no slot holds here, so a copy made during the capture would show.
  out.type = 9;
  EXPECT_EQ(rend_get_effect_slot(2, &out), 0);
  EXPECT_EQ(out.type, 9) << "nothing copied during a capture";
  g_capture.current_mode = -1;
  g_screen_effects.slots[0].type = 1;
  g_screen_effects.slots[0].level = 0.75f;
  // Slot 0's level counts only while its type is 1. With type 2 the function returns 1, although
  // the slot still holds 0.75.
  EXPECT_EQ(rend_effect_level(), 0.75f);
  g_screen_effects.slots[0].type = 2;
  EXPECT_EQ(rend_effect_level(), 1.0f);
  ScreenEffectSlot r{};
  // Indexed by slot type. Type 1 is left out of the loop because its word depends on the level and
  // the correction, as checked above.
  const u32 words[5] = {0, 0, 0x4000, 5, 0x12};
  for (u8 t : {0, 2, 3, 4}) {
    r.type = t;
    // The second argument is joined to the type's word by OR, so its bits come through unchanged.
    EXPECT_EQ(rend_screen_effect_word(r, 0x20000), words[t] | 0x20000) << int(t);
  }
}

// ---- The grid pass ----------------------------------------------------------------------------------

class MaskPass : public gfxtest::FramePassTest {
 protected:
  // Starts each test with the effect on at level 0.6, no mask and no slot effects. The camera is
  // 16:9 while the target is 800 x 600, so a grid that took its shape from the target instead of
  // the camera would be noticed.
  void SetUp() override {
    FramePassTest::SetUp();
    saved_ = g_screen_effects;
    g_screen_effects.idle = 0;
    g_screen_effects.level = 0.6f;
    g_screen_effects.mask = nullptr;
    for (ScreenEffectSlot& s : g_screen_effects.slots) s.type = 0;
    g_screen_effects.mask_target = colour(800, 600);
    camera_.params.aspect = 16.0f / 9.0f;
  }
  // The saved effects go back before the base class tears down, so the globals no longer point at
  // this test's mask target or mask bytes.
  void TearDown() override {
    g_screen_effects = saved_;
    g_renderer.mirror = 0;
    FramePassTest::TearDown();
  }
  // The pass into a 800 x 600 target; the draws it made.
  std::vector<GfxSnapshot> run() {
    RenderTarget* into = colour(800, 600);
    rend_push_full_target(into);
    gfx_apply_target_state();
    // The pass takes over this target and releases it, so the test must not release it again. The
    // in-use count is read after this line for that reason: it has to drop by exactly one.
    RenderTarget* source = gfx_target_create(0, 800, 600, D3DFMT_A8R8G8B8);
    const u16 in_use = g_colour_targets.in_use_count;
    // The snapshot view holds earlier draws too. The count before the pass marks where its own
    // draws begin.
    const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
    u8* const mark = mem_up_mark(&g_arena);
    rend_mask_effect_pass(&camera_, source);
    EXPECT_EQ(mem_up_mark(&g_arena), mark);
    EXPECT_EQ(g_colour_targets.in_use_count, in_use - 1) << "the source is released";
    // Both stages must be empty afterwards, or the released source could stay bound as a texture
    // while it is reused as a target.
    EXPECT_EQ(gfx_stage_texture(0), nullptr);
    EXPECT_EQ(gfx_stage_texture(1), nullptr);
    gfx_target_pop();
    const auto all = plat::harness::gfx_snapshot_view(0);
    return std::vector<GfxSnapshot>(all.begin() + before, all.end());
  }
  // The cells a draw's triangles cover, through the pass's grid transform.
  static std::vector<CellRect> cells(const GfxSnapshot& s) {
    // A vertex is the cell corner times t.xy plus t.zw, and the cells are found by undoing that.
    // With t.x = 0.1 and t.z = -1, x = 0 is column 10. The transform is that of the latest pass,
    // so call this before running another one.
    const Vec4 t = g_screen_effects.grid.transform;
    const std::span<const u8> ring = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
    std::vector<CellRect> out;
    EXPECT_EQ(s.primitive, D3DPT_TRIANGLELIST);
    EXPECT_FALSE(s.streams.empty());
    if (s.streams.empty()) return out;
    EXPECT_EQ(s.streams[0].stride, 8u);
    // Each rectangle is two triangles with six unshared vertices.
    for (u32 k = 0; k < s.primitives / 2; ++k) {
      ScreenVertex v[6];
      // A rectangle that would lie beyond the ring's end stops the loop; the list then comes out
      // short and the caller's comparison fails.
      if (s.streams[0].offset + (k + 1) * sizeof(v) > ring.size()) break;
      std::memcpy(v, ring.data() + s.streams[0].offset + k * sizeof(v), sizeof(v));
      // Rounding absorbs the float error of the inverse; a plain cast would turn 9.9999 into 9.
      const auto cx = [&](f32 x) { return static_cast<u8>(std::lround((x - t.z) / t.x)); };
      const auto cy = [&](f32 y) { return static_cast<u8>(std::lround((y - t.w) / t.y)); };
      // Vertex 0 is the corner x0,y0 and vertex 2 the opposite one. The checks below pin vertices
      // 1 and 4 to the two remaining corners.
      out.push_back(CellRect{cx(v[0].x), cy(v[0].y), cx(v[2].x), cy(v[2].y)});
      EXPECT_EQ(v[1].x, v[0].x);
      EXPECT_EQ(v[1].y, v[2].y);
      EXPECT_EQ(v[4].x, v[2].x);
      EXPECT_EQ(v[4].y, v[0].y);
    }
    return out;
  }

  ScreenEffects saved_{};
};

TEST_F(MaskPass, WithoutAMaskTheEffectCoversATwentyByTwelveGridOfSquareCells) {
  const auto drawn = run();
  ASSERT_EQ(drawn.size(), 1u) << "one covering rectangle: no plain pass";
  const GfxSnapshot& s = drawn[0];
  EXPECT_TRUE(shadertest::drew(s, kMaskPermutation));
  EXPECT_EQ(g_screen_effects.grid.columns, 20);
  EXPECT_EQ(g_screen_effects.grid.rows, 12);
  EXPECT_EQ(cells(s), (std::vector<CellRect>{{0, 0, 20, 12}}));
  const Vec4 t = g_screen_effects.grid.transform;
  EXPECT_NEAR(t.x * 20.0f, 2.0f, 1e-5f) << "the grid spans the width";
  EXPECT_NEAR(t.z, -1.0f, 1e-5f);
  EXPECT_GE(t.w, 1.0f) << "and more than the height";
  // The height is 800 x 9 / 16 = 450, from the camera's aspect. A cell is 0.1 x 800 = 80 wide in
  // these units, so t.y is about -0.178 and twelve rows span 2.13, a little more than the 2 of the
  // full height.
  EXPECT_NEAR(t.x * 800.0f, -t.y * 450.0f, 1e-4f) << "square cells on a 16:9 screen";
  // Constants: the target's pixel size and the level; nothing undeclared.
  const Vec4 c2 = fx_constant(s, 2);
  EXPECT_FLOAT_EQ(c2.x, 1.0f / 800.0f);
  EXPECT_FLOAT_EQ(c2.y, 1.0f / 600.0f);
  EXPECT_FLOAT_EQ(c2.z, 0.5f / 800.0f);
  EXPECT_FLOAT_EQ(c2.w, 0.5f / 600.0f);
  const Vec4 c3 = fx_constant(s, 3);
  EXPECT_FLOAT_EQ(c3.x, 0.6f / 4.0f);
  // 1020 is 4 x 255, so this is the quarter level above, negated and divided by a byte's range.
  EXPECT_FLOAT_EQ(c3.y, -0.6f / 1020.0f);
  EXPECT_EQ(c3.z, 0.0f);
  EXPECT_TRUE(s.undeclared_ps.empty());
  EXPECT_TRUE(s.undeclared_vs.empty());
  // The scene filtered, the mask read texel by texel.
  ASSERT_EQ(s.samplers.size(), 2u);
  EXPECT_EQ(s.samplers[0].states[D3DSAMP_ADDRESSU], D3DTADDRESS_CLAMP);
  EXPECT_EQ(s.samplers[0].states[D3DSAMP_MAGFILTER], D3DTEXF_LINEAR);
  EXPECT_EQ(s.samplers[1].states[D3DSAMP_ADDRESSV], D3DTADDRESS_CLAMP);
  // Point sampling keeps neighbouring texels of the mask target from blending into each other.
  EXPECT_EQ(s.samplers[1].states[D3DSAMP_MAGFILTER], D3DTEXF_POINT);
  EXPECT_NE(s.samplers[1].texture, 0u) << "the effect-mask target";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(MaskPass, ALeftHalfMaskDrawsTheEffectThereAndCopiesTheRest) {
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "plain");
    g_renderer.mirror = mirror ? 1 : 0;
    Mask m(16, 9);
    m.set_columns(0, 8);
    // Set again for each round, since the pass is run twice and the mask has to be in place for
    // both.
    rend_set_effect_mask(m.bytes.data(), static_cast<u16>(m.bytes.size()), 9.0f, 16, 9);
    const auto drawn = run();
    ASSERT_EQ(drawn.size(), 2u);
    // The effect's draw comes first and the plain copy second; the cell checks below rely on that
    // order.
    EXPECT_TRUE(shadertest::drew(drawn[0], kMaskPermutation));
    EXPECT_TRUE(shadertest::drew(drawn[1], kPlainPermutation));
    const CellRect left{0, 0, 8, 9};
    const CellRect right{8, 0, 16, 9};
    // Mirroring swaps which half gets which draw, but the two together still cover the grid once.
    EXPECT_EQ(cells(drawn[0]), std::vector<CellRect>{mirror ? right : left});
    EXPECT_EQ(cells(drawn[1]), std::vector<CellRect>{mirror ? left : right});
    // The plain copy reads only the scene, at the target's pixel size.
    ASSERT_EQ(drawn[1].samplers.size(), 1u);
    EXPECT_FLOAT_EQ(fx_constant(drawn[1], 2).x, 1.0f / 800.0f);
    EXPECT_TRUE(drawn[1].undeclared_ps.empty());
    EXPECT_EQ(g_screen_effects.grid.cell_size, 9.0f);
  }
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(MaskPass, EveryCellSetRunsNoPlainPass) {
  Mask m(20, 12);
  m.set_columns(0, 20);
  rend_set_effect_mask(m.bytes.data(), 36, 11.25f, 20, 12);
  const auto drawn = run();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_TRUE(shadertest::drew(drawn[0], kMaskPermutation));
  // One rectangle, so two triangles, and no second draw because no cell is clear.
  EXPECT_EQ(drawn[0].primitives, 2u);
}

TEST_F(MaskPass, ScatteredCellsDrawTheirRectanglesInOneDrawEach) {
  Mask m(20, 12);
  m.set(0, 0);
  m.set(5, 5);
  m.set(6, 5);
  rend_set_effect_mask(m.bytes.data(), 36, 11.25f, 20, 12);
  const auto drawn = run();
  // However many rectangles there are, each polarity takes one draw. The two share out the 240
  // cells: 3 set, and 19 + 80 + 5 + 13 + 120 = 237 clear.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(cells(drawn[0]), (std::vector<CellRect>{{0, 0, 1, 1}, {5, 5, 7, 6}}));
  // The clear cells: row 0 from 1, rows 1-4 whole (one stack), row 5 in two
  // pieces, rows 6-11 whole.
  EXPECT_EQ(cells(drawn[1]),
            (std::vector<CellRect>{{1, 0, 20, 1}, {0, 1, 20, 5}, {0, 5, 5, 6}, {7, 5, 20, 6}, {0, 6, 20, 12}}));
}

TEST_F(MaskPass, WithoutTheEffectMaskTargetEveryCellIsCopiedPlain) {
  Mask m(20, 12);
  m.set_columns(0, 10);
  rend_set_effect_mask(m.bytes.data(), 36, 11.25f, 20, 12);
  g_screen_effects.mask_target = nullptr;  // the device refused it
  const auto drawn = run();
  // The mask is set for half the grid, yet the copy covers all of it: leaving out the masked half
  // would leave those pixels unwritten.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_TRUE(shadertest::drew(drawn[0], kPlainPermutation));
  EXPECT_EQ(cells(drawn[0]), (std::vector<CellRect>{{0, 0, 20, 12}}));
  EXPECT_EQ(plat::harness::violation_total(), 0) << "no draw with an empty sampler";
}

TEST_F(MaskPass, AColourTransformOnSlotOneGoesToItsConstants) {
  ScreenEffectSlot& s = g_screen_effects.slots[1];
  s.type = 1;
  s.correction = kColourCorrectionNeutral;
  // One tint lane away from the identity, together with a level below 1, makes the slot read as a
  // real effect and not as neutral.
  s.correction.tint[0] = 0.5f;
  s.level = 0.25f;
  const auto drawn = run();
  ASSERT_EQ(drawn.size(), 1u);
  // The permutation does not read them; the stand-in sees the writes.
  const std::vector<u32> written = drawn[0].undeclared_ps;
  // The list is compared whole, so a further register, such as 9, would fail the test just as a
  // missing one would.
  EXPECT_EQ(written, (std::vector<u32>{8, 10, 11, 12}));
}

// ---- The general draw ------------------------------------------------------------------------------

TEST_F(MaskPass, ScreenEffectDrawsWithoutAPermutationDrawNothingAndAreCounted) {
  RenderTarget* into = colour(800, 600);
  rend_push_full_target(into);
  gfx_apply_target_state();
  // One source serves all the cases, so unlike the mask pass this draw must leave its source in
  // place.
  RenderTarget* source = colour(800, 600);
  struct Case {
    u8 type;
    f32 level;
    u32 hook;
    const char* drawn;  // the permutation, none when skipped
  };
  // Type 4 is drawn by the frame (below); it needs the cube's texture.
  const Case cases[] = {{0, 1.0f, 0, kCopyPermutation},
                        {2, 1.0f, 0, nullptr},
                        {3, 1.0f, 0, nullptr},
                        {1, 0.5f, 0, nullptr},
                        {0, 1.0f, 0x4000, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    ScreenEffectSlot r{};
    r.type = c.type;
    r.correction = kColourCorrectionNeutral;
    r.level = c.level;
    const u64 missing = g_resample_stats.missing_permutations;
    const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
    // A cull mode other than the one the draw uses, so the checks can tell both that the draw
    // switched to none and that it restored the earlier mode.
    gfx_pass_send_cull(gfx_current_pass(), D3DCULL_CCW);
    rend_draw_screen_effect(source, &r, c.hook);
    const auto all = plat::harness::gfx_snapshot_view(0);
    const std::vector<GfxSnapshot> drawn(all.begin() + before, all.end());
    // A missing permutation is not an error: the draw is skipped and the counter goes up by one,
    // and the loop goes on to the next case.
    if (c.drawn == nullptr) {
      EXPECT_TRUE(drawn.empty());
      EXPECT_EQ(g_resample_stats.missing_permutations, missing + 1);
      continue;
    }
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(shadertest::drew(drawn[0], c.drawn));
    EXPECT_EQ(drawn[0].rs[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
    EXPECT_EQ(drawn[0].rs[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
    ASSERT_GE(drawn[0].samplers.size(), 1u);
    EXPECT_EQ(drawn[0].samplers[0].states[D3DSAMP_MAGFILTER], D3DTEXF_POINT);
    EXPECT_EQ(gfx_pass_cull(*gfx_current_pass()), static_cast<u32>(D3DCULL_CCW)) << "the entry's cull is back";
    EXPECT_EQ(gfx_stage_texture(0), nullptr);
    EXPECT_EQ(gfx_stage_texture(1), nullptr);
  }
  gfx_target_pop();
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

// ---- Across frames ----------------------------------------------------------------------------------

class MaskFrames : public rendertest::RendererTest {
 protected:
  std::vector<GfxSnapshot> drawn_in_last_frame(const char* permutation) {
    return shadertest::snapshots_of(permutation);
  }
};

TEST_F(MaskFrames, AMaskLastsOneFrameAndAnAllZeroMaskSwitchesTheEffectOff) {
  start_renderer();
  g_screen_effects.level = 0.5f;
  g_screen_effects.idle = 0;
  Mask left(20, 12);
  left.set_columns(0, 10);
  Mask zero(20, 12);
  // The mask is set from inside the frame, through the callback, and is dropped once that frame
  // has used it. The vectors live to the end of the test, so the stored pointer stays valid while
  // a frame reads it.
  frame([&] { rend_set_effect_mask(left.bytes.data(), 36, 11.25f, 20, 12); });
  const auto masked = drawn_in_last_frame(kMaskPermutation);
  ASSERT_EQ(masked.size(), 1u);
  EXPECT_EQ(drawn_in_last_frame(kPlainPermutation).size(), 1u) << "the clear half copied";
  // Both draws must go to the same target, or each half would end up in a picture of its own.
  EXPECT_EQ(masked[0].targets[0], shadertest::snapshots_of(kPlainPermutation)[0].targets[0]);
  EXPECT_EQ(g_screen_effects.mask, nullptr) << "the mask is spent";
  // No fresh mask: the whole grid.
  frame();
  EXPECT_EQ(drawn_in_last_frame(kMaskPermutation).size(), 1u);
  EXPECT_TRUE(drawn_in_last_frame(kPlainPermutation).empty());
  // An all-zero mask: off for its frame.
  frame([&] { rend_set_effect_mask(zero.bytes.data(), 36, 11.25f, 20, 12); });
  EXPECT_TRUE(drawn_in_last_frame(kMaskPermutation).empty());
  // A short mask reads the same.
  frame([&] { rend_set_effect_mask(left.bytes.data(), 20, 11.25f, 20, 12); });
  EXPECT_TRUE(drawn_in_last_frame(kMaskPermutation).empty());
  // An empty mask also lasts for one frame only: with nothing set, the effect is back.
  frame();
  EXPECT_EQ(drawn_in_last_frame(kMaskPermutation).size(), 1u) << "back on the whole grid";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(MaskFrames, SlotDrawsWithAPermutationGetTheirOwnSceneTarget) {
  start_renderer();
  g_screen_effects.slots[2].type = 4;
  // Type 2 gives the word 0x4000, for which there is no permutation, so this slot adds one to the
  // counter and draws nothing while slot 2 still draws.
  g_screen_effects.slots[3].type = 2;
  const u64 missing = g_resample_stats.missing_permutations;
  frame();
  EXPECT_EQ(drawn_in_last_frame(kCubePermutation).size(), 1u) << "slot 2 through the cube";
  EXPECT_EQ(g_resample_stats.missing_permutations, missing + 1) << "slot 3's word has no permutation";
  // The slots are global state, so the types are cleared again before another test runs.
  g_screen_effects.slots[2].type = 0;
  g_screen_effects.slots[3].type = 0;
}

}  // namespace
