// Colour-effect layers: the slots and id map, the fold into the cube, the
// upload into the volume texture, and the grading pass of the frame.
#include <cstring>
#include <vector>

#include "engine/render/colour_layers.h"
#include "engine/render/cube.h"
#include "platform/gfx/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// Post effects on (display flag bit 3).
constexpr const char* kPostEffects = "100 100 800 600 0 8 ";

// The fixed 0.1 in row 1's w adds an offset to green, so a fold that dropped the fourth column or
// mixed up the rows would change the bytes.
ColourMatrixData matrix(f32 gain, f32 in, f32 out) {
  ColourMatrixData d{};
  d.matrix = math_mat34_identity();
  d.matrix.r[0].x = gain;
  d.matrix.r[1].w = 0.1f;
  d.input_scale = in;
  d.output_scale = out;
  return d;
}

ColourLayerDesc weight(f32 w) { return ColourLayerDesc{w, 1.0f, {0.0f, 0.0f}, {0, 0}}; }

class ColourLayersTest : public rendertest::RendererTest {
 protected:
  void set(u32 id, f32 w, const ColourMatrixData& d, u8 kind = 1) {
    rend_color_layer_set(weight(w), id, kind, &d, sizeof(d));
  }
  // An empty vector stands for a volume not yet made, so a comparison with a full cube fails
  // instead of reading through a null pointer.
  std::vector<u8> uploaded() {
    const GpuTexture* v = g_colour_layer_state.volume;
    if (v == nullptr) return {};
    return plat::harness::gfx_texture_bytes(v->head.texture, 0, 0, nullptr);
  }
};

TEST_F(ColourLayersTest, SlotsFillByIdAndFreeOnRemoval) {
  start_renderer(kPostEffects);
  const ColourMatrixData d = matrix(1.2f, 1.0f, 1.0f);
  // Ids 0, 3, 6 up to 21 take slots 0 to 7 in turn. Past id 0 the slot and the id differ, so the
  // checks below have to go through id_map.
  for (u32 id = 0; id < 8; ++id) set(id * 3, 0.5f, d);
  EXPECT_EQ(g_colour_layers.count, 8);
  set(30, 0.5f, d);
  EXPECT_EQ(g_colour_layers.count, 8) << "a ninth id is ignored";
  EXPECT_EQ(g_colour_layers.id_map[30], kNoColourLayer);
  set(3, 0.75f, d);
  EXPECT_EQ(g_colour_layer_state.slots[g_colour_layers.id_map[3]].desc.weight, 0.75f) << "an id present updates";
  // The result is the number of layers left, 7 of 8. Filling the gap from the end keeps the used
  // slots contiguous, and id_map has to follow the moved layer.
  EXPECT_EQ(rend_color_layer_remove(0), 7u);
  EXPECT_EQ(g_colour_layers.id_map[21], 0) << "the last slot moved into the freed one";
  EXPECT_EQ(g_colour_layer_state.slots[0].id, 21);
  set(30, 0.5f, d);
  EXPECT_EQ(g_colour_layers.count, 8) << "now it finds a slot";
  EXPECT_EQ(rend_color_layer_remove(0), 0u) << "an id without a slot";
  set(30, 0.0f, d);
  EXPECT_EQ(g_colour_layers.count, 7) << "weight 0 removes";
  EXPECT_EQ(g_colour_layers.id_map[30], kNoColourLayer);
  // Ids above 31 and data above 64 bytes are refused.
  rend_color_layer_set(weight(0.5f), 32, 1, &d, sizeof(d));
  // One byte over the limit, with a valid id and a free slot at count 7, so the size alone can
  // cause the refusal.
  u8 big[65] = {};
  rend_color_layer_set(weight(0.5f), 1, 1, big, sizeof(big));
  EXPECT_EQ(g_colour_layers.count, 7);
  EXPECT_EQ(g_colour_layers.id_map[1], kNoColourLayer);
}

TEST_F(ColourLayersTest, ComplementaryLayersFoldAsOneGroupAndUploadTheCube) {
  start_renderer(kPostEffects);
  // Sorted by id: 2 then 9; 2's output scale times 9's input scale is 1.
  const ColourMatrixData second = matrix(0.8f, 0.5f, 1.0f);
  // Id 9 is set before id 2 below, so the sort has to swap the slots. Between the layers the
  // exponents multiply to 2.0 x 0.5 = 1 and the curves cancel, which lets one matrix stand for
  // both.
  const ColourMatrixData first = matrix(1.3f, 1.0f, 2.0f);
  set(9, 0.5f, second);
  set(2, 1.0f, first);
  frame();
  EXPECT_EQ(g_colour_layer_state.slots[0].id, 2) << "sorted by id";
  EXPECT_EQ(g_colour_layers.id_map[9], 1);
  EXPECT_EQ(g_colour_layer_state.generation, 1u);
  // The expected cube: 2's matrix, then 9's blended half way with the
  // identity, with 2's input scale and 9's output scale.
  Mat34 half;
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 4; ++c) {
      (&half.r[r].x)[c] = 0.5f * (&second.matrix.r[r].x)[c] + 0.5f * (r == c ? 1.0f : 0.0f);
    }
  }
  // The right-hand factor is applied first. Red's gain comes to 0.9 x 1.3 = 1.17 and green's
  // offset to 0.1 + 0.05 = 0.15.
  const Mat34 m = math_mat34_mul(half, first.matrix);
  std::vector<u8> want(kCubeByteBytes);
  rend_cube_build_bytes(m, want.data(), Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  EXPECT_EQ(uploaded(), want) << "the uploaded volume is the cube byte for byte";
  // The grading pass drew the scene through the cube.
  const auto graded = shadertest::snapshots_of("Resample:0000000000000012");
  ASSERT_EQ(graded.size(), 1u);
  ASSERT_EQ(graded[0].samplers.size(), 2u);
  EXPECT_EQ(graded[0].samplers[1].type, D3DRTYPE_VOLUMETEXTURE);
  EXPECT_EQ(graded[0].samplers[1].states[D3DSAMP_ADDRESSW], D3DTADDRESS_CLAMP);
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(ColourLayersTest, PostEffectsOffAppliesNothingUnlessAFoldIsForced) {
  start_renderer();
  set(4, 1.0f, matrix(1.5f, 1.0f, 1.0f));
  frame();
  EXPECT_EQ(g_colour_layer_state.generation, 0u);
  EXPECT_TRUE(shadertest::snapshots_of("Resample:0000000000000012").empty());
  // The layer set above is still in its slot, so one forced fold is enough to build the cube and
  // draw the grading pass once.
  g_colour_layer_state.forced_folds = 1;
  frame();
  EXPECT_EQ(g_colour_layer_state.generation, 1u);
  EXPECT_EQ(g_colour_layer_state.forced_folds, 0);
  EXPECT_EQ(shadertest::snapshots_of("Resample:0000000000000012").size(), 1u);
  frame();
  EXPECT_EQ(g_colour_layer_state.generation, 1u) << "the forced fold is spent";
}

TEST_F(ColourLayersTest, SeveralGroupsFoldThroughTheScratchCube) {
  start_renderer(kPostEffects);
  const ColourMatrixData a = matrix(1.3f, 1.0f, 2.0f);
  const ColourMatrixData b = matrix(0.7f, 1.0f, 1.0f);  // 2 x 1 is not 1: a second group
  set(1, 1.0f, a);
  set(2, 1.0f, b);
  frame();
  std::vector<Vec4> floats(kCubeEntries);
  rend_cube_identity(floats.data());
  // The scales act as curve exponents. The exponent 2 after a's matrix is not undone by b's input
  // exponent 1, so the two matrices cannot be multiplied into one; the float cube carries a's
  // result to b without rounding.
  rend_cube_apply_matrix(floats.data(), a.matrix, Vec4{1, 1, 1, 1}, Vec4{2, 2, 2, 2});
  rend_cube_apply_matrix(floats.data(), b.matrix, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  std::vector<u8> want(kCubeByteBytes);
  rend_cube_to_bytes(floats.data(), want.data());
  EXPECT_EQ(uploaded(), want);
  // A kind-0 layer without its texture folds as the identity, counted.
  const u32 refused = g_colour_layer_state.lookups_refused;
  // With both matrix layers gone the lookup layer is alone in the fold, so the expected cube is
  // the plain identity.
  rend_color_layer_remove(1);
  rend_color_layer_remove(2);
  const u16 index = 3;
  rend_color_layer_set(weight(1.0f), 5, kColourLayerLookup, &index, sizeof(index));
  frame();
  EXPECT_EQ(g_colour_layer_state.lookups_refused, refused + 1);
  rend_cube_identity(floats.data());
  rend_cube_to_bytes(floats.data(), want.data());
  EXPECT_EQ(uploaded(), want);
}

}  // namespace
