// The colour cube's kernels against a plain scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/render/cube.h"

namespace {

// One entry is four floats, x, y and z holding red, green and blue; w is unused and stays 0.
struct alignas(16) FloatCube {
  Vec4 e[kCubeEntries];
};
// Four bytes an entry in the order blue, green, red, 0, which is why the checks below read channel
// c at offset 2 - c.
struct ByteCube {
  u8 b[kCubeByteBytes];
};

constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
// Mixes the channels, with an offset and negative weights, so results
// leave 0..1 on both sides.
constexpr Mat34 kMix = {{{1.2f, -0.3f, 0.1f, 0.05f}, {-0.2f, 0.9f, 0.4f, -0.1f}, {0.3f, 0.3f, 0.6f, 0.0f}}};

// Red runs fastest and blue slowest. Entry 291 is 1 x 256 + 2 x 16 + 3, so red is 3/15, green 2/15
// and blue 1/15.
f32 channel(u32 index, u32 c) {
  const u32 v = c == 0 ? index % 16 : c == 1 ? (index / 16) % 16 : index / 256;
  return static_cast<f32>(v) / 15.0f;
}

// The scalar reference of one entry: input curve, matrix, output curve.
void reference(const Mat34& m, u32 index, const f32* in, f32 a[3], f32 b[3], bool pre, bool post, f32 out[3]) {
  f32 c[3];
  // A negative base with a fractional exponent would give NaN, so the curve clamps at 0 first.
  // Without the curve a negative input goes into the matrix as it is.
  for (u32 k = 0; k < 3; ++k) c[k] = pre ? std::pow(std::max(in[k], 0.0f), a[k]) : in[k];
  (void)index;
  for (u32 r = 0; r < 3; ++r) {
    const Vec4& row = m.r[r];
    f32 o = row.x * c[0] + row.y * c[1] + row.z * c[2] + row.w;
    // The same clamp applies before the output curve; without that curve the result may stay
    // outside 0..1.
    if (post) o = std::pow(std::max(o, 0.0f), b[r]);
    out[r] = o;
  }
}

// Clamping comes before rounding, so the largest sum is 255.5, which floors to 255 and cannot
// wrap. A value of 0.5 gives 127.5 and rounds up to 128.
u8 to_byte(f32 v) { return static_cast<u8>(std::floor(std::min(std::max(255.0f * v, 0.0f), 255.0f) + 0.5f)); }

TEST(ColourCube, IdentityStepsByAFifteenth) {
  FloatCube cube;
  rend_cube_identity(cube.e);
  for (u32 n = 0; n < kCubeEntries; ++n) {
    for (u32 c = 0; c < 3; ++c) ASSERT_NEAR((&cube.e[n].x)[c], channel(n, c), 1e-6f) << n;
    ASSERT_EQ(cube.e[n].w, 0.0f);
  }
}

TEST(ColourCube, IdentityBytesAreRoundedChannelsInBlueGreenRedOrder) {
  ByteCube bytes;
  // The fill pattern exposes any byte the kernel leaves unwritten, the fourth of each entry
  // included, since that one must come out as 0.
  std::memset(bytes.b, 0xAB, sizeof(bytes.b));
  rend_cube_build_bytes(kIdentity, bytes.b, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  for (u32 n = 0; n < kCubeEntries; ++n) {
    const u32 i = n % 16, j = (n / 16) % 16, k = n / 256;
    // One grid step is 255 / 15 = 17, so the exact bytes are 0, 17, 34 up to 255 and the rounding
    // only absorbs float error.
    ASSERT_EQ(bytes.b[4 * n + 2], static_cast<u8>(std::floor(255.0f * i / 15.0f + 0.5f))) << n;
    ASSERT_EQ(bytes.b[4 * n + 1], static_cast<u8>(std::floor(255.0f * j / 15.0f + 0.5f))) << n;
    ASSERT_EQ(bytes.b[4 * n + 0], static_cast<u8>(std::floor(255.0f * k / 15.0f + 0.5f))) << n;
    ASSERT_EQ(bytes.b[4 * n + 3], 0) << n;
  }
}

TEST(ColourCube, EveryFormClampsWhereItShould) {
  // Byte forms clamp at once; the float forms keep values outside 0..1
  // until the conversion.
  ByteCube direct;
  rend_cube_bytes(kMix, direct.b);
  FloatCube floats;
  rend_cube_build_floats(kMix, floats.e);
  bool below = false;
  bool above = false;
  for (u32 n = 0; n < kCubeEntries; ++n) {
    for (u32 c = 0; c < 3; ++c) {
      const f32 v = (&floats.e[n].x)[c];
      // With kMix red runs from -0.3 + 0.05 = -0.25 to 1.2 + 0.1 + 0.05 = 1.35. Both flags must be
      // set, or the clamps would go untested.
      below |= v < 0.0f;
      above |= v > 1.0f;
    }
  }
  EXPECT_TRUE(below && above) << "the matrix leaves 0..1 both ways";
  ByteCube converted;
  rend_cube_to_bytes(floats.e, converted.b);
  for (u32 n = 0; n < kCubeEntries; ++n) {
    for (u32 c = 0; c < 3; ++c) {
      const u8 want = to_byte((&floats.e[n].x)[c]);
      ASSERT_EQ(converted.b[4 * n + 2 - c], want) << n << " " << c;
      // The conversion must match exactly, as it starts from the same floats. The direct form
      // computes its own values and may round to the neighbouring byte.
      ASSERT_LE(std::abs(direct.b[4 * n + 2 - c] - want), 1) << n << " " << c;
    }
    ASSERT_EQ(converted.b[4 * n + 3], 0);
    ASSERT_EQ(direct.b[4 * n + 3], 0);
  }
}

TEST(ColourCube, ExponentsWithinAn128thOfOneCountAsOne) {
  // The limit is 1/128, about 0.0078: 0.995 is off by 0.005 and passes, 0.99 is off by 0.01 and
  // does not. The fourth component counts as well.
  EXPECT_TRUE(rend_cube_exponent_is_one(Vec4{0.995f, 1.0f, 1.005f, 1.0f}));
  EXPECT_FALSE(rend_cube_exponent_is_one(Vec4{1.0f, 0.99f, 1.0f, 1.0f}));
  EXPECT_FALSE(rend_cube_exponent_is_one(Vec4{1.0f, 1.0f, 1.0f, 1.01f}));
  // 0.995 builds the cube without the curve: identical to exponent 1.
  ByteCube one;
  ByteCube near_one;
  ByteCube curved;
  rend_cube_build_bytes(kMix, one.b, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  rend_cube_build_bytes(kMix, near_one.b, Vec4{0.995f, 0.995f, 0.995f, 0.995f}, Vec4{1, 1, 1, 1});
  rend_cube_build_bytes(kMix, curved.b, Vec4{0.99f, 0.99f, 0.99f, 0.99f}, Vec4{1, 1, 1, 1});
  EXPECT_EQ(std::memcmp(one.b, near_one.b, sizeof(one.b)), 0);
  EXPECT_NE(std::memcmp(one.b, curved.b, sizeof(one.b)), 0);
}

TEST(ColourCube, PowerVariantsAgreeWithAScalarReference) {
  const Vec4 a{0.5f, 2.2f, 1.0f / 2.2f, 1.0f};
  const Vec4 b{2.0f, 0.7f, 1.4f, 1.0f};
  f32 ea[3] = {a.x, a.y, a.z};
  f32 eb[3] = {b.x, b.y, b.z};
  const Vec4 one{1, 1, 1, 1};
  struct Case {
    bool pre;
    bool post;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "pre " << c.pre << " post " << c.post);
    ByteCube bytes;
    rend_cube_build_bytes(kMix, bytes.b, c.pre ? a : one, c.post ? b : one);
    // The in-place form over a cube with negative entries.
    FloatCube in;
    rend_cube_floats(kMix, in.e);
    // The in-place call overwrites its input, so the reference needs a copy of the starting
    // values. They come from kMix unclamped and so include negatives for the input curve.
    std::vector<Vec4> start(in.e, in.e + kCubeEntries);
    rend_cube_apply_matrix(in.e, kMix, c.pre ? a : one, c.post ? b : one);
    for (u32 n = 0; n < kCubeEntries; ++n) {
      f32 id[3] = {channel(n, 0), channel(n, 1), channel(n, 2)};
      f32 want[3];
      reference(kMix, n, id, ea, eb, c.pre, c.post, want);
      for (u32 k = 0; k < 3; ++k) {
        ASSERT_LE(std::abs(bytes.b[4 * n + 2 - k] - to_byte(want[k])), 1) << n << " " << k;
      }
      f32 s[3] = {start[n].x, start[n].y, start[n].z};
      reference(kMix, n, s, ea, eb, c.pre, c.post, want);
      for (u32 k = 0; k < 3; ++k) {
        // The tolerance is absolute up to 1 and relative above it, since the curves can enlarge
        // values and their float error with them.
        ASSERT_NEAR((&in.e[n].x)[k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k]))) << n << " " << k;
      }
    }
  }
}

TEST(ColourCube, OutputCurvesKeepThePowersEdgeValues) {
  // The identity passes each red value to the curve unchanged and leaves
  // green and blue at 0, so both the value and 0 meet every exponent.
  // Values below the smallest normal float count as 0, and results below it
  // are 0.
  constexpr Mat34 kIdentityRows = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const f32 values[] = {0.0f, 1e-40f, 1e-20f, 0.25f, 1.0f, 3.0f, 1e30f, __builtin_inff()};
  constexpr u32 kValues = sizeof(values) / sizeof(values[0]);
  // Both flushes matter: 1e-40 counts as 0, so exponent -0.5 gives infinity, and 1e-20 to the
  // power 2.2 is about 1e-44, which becomes 0.
  auto want = [](f32 x, f32 e) {
    const f32 r = std::pow(x < 1.17549435e-38f ? 0.0f : x, e);
    return r < 1.17549435e-38f ? 0.0f : r;
  };
  for (const f32 e : {0.0f, -0.5f, 0.45f, 2.2f}) {
    SCOPED_TRACE(::testing::Message() << "exponent " << e);
    FloatCube cube;
    for (u32 n = 0; n < kCubeEntries; ++n) cube.e[n] = Vec4{values[n % kValues], 0.0f, 0.0f, 0.0f};
    rend_cube_apply_post(cube.e, kIdentityRows, Vec4{e, e, e, 1.0f});
    for (u32 n = 0; n < kValues; ++n) {
      const f32 got[3] = {cube.e[n].x, cube.e[n].y, cube.e[n].z};
      const f32 expect[3] = {want(values[n], e), want(0.0f, e), want(0.0f, e)};
      for (u32 k = 0; k < 3; ++k) {
        // Infinity has no usable distance and a relative tolerance of 0 allows nothing, so these
        // two results are compared exactly.
        if (std::isinf(expect[k]) || expect[k] == 0.0f) {
          EXPECT_EQ(got[k], expect[k]) << values[n] << " " << k;
        } else {
          EXPECT_NEAR(got[k], expect[k], 2e-5f * std::fabs(expect[k])) << values[n] << " " << k;
        }
      }
    }
  }
}

TEST(ColourCube, StoredCubesReadBackAndBlendWithTheIdentity) {
  ByteCube stored;
  for (u32 n = 0; n < kCubeEntries; ++n) {
    // Different odd multipliers give the three channels different bytes, so a swapped channel
    // shows; entry 1 holds 7, 13 and 29.
    stored.b[4 * n + 0] = static_cast<u8>(n * 7);
    stored.b[4 * n + 1] = static_cast<u8>(n * 13);
    stored.b[4 * n + 2] = static_cast<u8>(n * 29);
    stored.b[4 * n + 3] = 0;
  }
  FloatCube cube;
  ByteCube back;
  // 0.9995 counts as one: the stored cube unchanged.
  rend_cube_from_texture(stored.b, cube.e, Vec4{0.9995f, 0.9995f, 0.9995f, 0.9995f});
  rend_cube_to_bytes(cube.e, back.b);
  // The round trip is exact because a byte divided by 255 and multiplied back lies well within
  // half a step of itself.
  EXPECT_EQ(std::memcmp(stored.b, back.b, sizeof(back.b)), 0);
  // 0.0005 counts as zero: the identity.
  FloatCube identity;
  rend_cube_identity(identity.e);
  rend_cube_from_texture(stored.b, cube.e, Vec4{0.0005f, 0.0005f, 0.0005f, 0.0005f});
  EXPECT_EQ(std::memcmp(cube.e, identity.e, sizeof(cube.e)), 0);
  // A quarter: a quarter of the stored colour and three quarters of the
  // identity.
  rend_cube_from_texture(stored.b, cube.e, Vec4{0.25f, 0.25f, 0.25f, 0.25f});
  for (u32 n = 0; n < kCubeEntries; ++n) {
    for (u32 k = 0; k < 3; ++k) {
      // For entry 1 red is stored as 29 and the identity is 1/15, so the blend is 0.25 x 29/255 +
      // 0.75/15, about 0.0784.
      const f32 want = 0.25f * stored.b[4 * n + 2 - k] / 255.0f + 0.75f * channel(n, k);
      ASSERT_NEAR((&cube.e[n].x)[k], want, 1e-5f) << n << " " << k;
    }
  }
}

}  // namespace
