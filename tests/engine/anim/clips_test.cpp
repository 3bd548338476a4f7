// Curve clips, presence-mask records and XOR-delta streams: every key type
// in every out-of-range mode, the segment cache against bisection, the
// tangent special cases, the monotone Bezier clamp, seeks both ways and
// the refusal of damaged data.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/curves.h"
#include "tools/anim/anim_writer.h"

namespace {

using zvtool::CurveBlockDesc;
using zvtool::CurveChannel;
using zvtool::CurveKey;

// A clip with its evaluation state.
struct ClipRun {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> state;

  explicit ClipRun(std::vector<uint8_t> b) : bytes(std::move(b)) {
    EXPECT_EQ(anim_curve_clip_check(bytes.data(), bytes.size()), CurveRefusal::kNone);
    state.resize(anim_curve_state_size(bytes.data()) + 1);
    reset();
  }
  void reset() { anim_curve_state_init(bytes.data(), state.data()); }
  std::vector<f32> eval(f32 t) {
    std::vector<f32> out(anim_curve_value_count(bytes.data()));
    anim_eval_channel_blocks(bytes.data(), out.data(), state.data(), t);
    return out;
  }
  f32 at(f32 t) { return eval(t)[0]; }
  // A fresh state: the bisection path.
  f32 fresh(f32 t) {
    reset();
    return at(t);
  }
};

CurveBlockDesc one_channel(u32 type, u32 before, u32 after, std::vector<CurveKey> keys) {
  CurveBlockDesc b;
  b.key_type = type;
  b.mode_before = before;
  b.mode_after = after;
  CurveChannel c;
  c.keys = std::move(keys);
  b.channels.push_back(c);
  return b;
}

// Two keys (1, 0) and (3, 2) with the type's tangent floats.
std::vector<CurveKey> two_keys(u32 type) {
  switch (type) {
    case 3: return {{1.0f, {0.0f, 0.6f}}, {3.0f, {2.0f, 0.6f}}};
    case 4: return {{1.0f, {0.0f, 0.6f, 0.8f}}, {3.0f, {2.0f, 0.6f, 0.8f}}};
    case 5: return {{1.0f, {0.0f, 1.0f, 0.5f, 0.5f, 0.25f}}, {3.0f, {2.0f, 0.5f, 0.25f, 2.0f, 1.0f}}};
    default: return {{1.0f, {0.0f}}, {3.0f, {2.0f}}};
  }
}

TEST(CurveClip, EveryKeyTypeInEveryMode) {
  // Boundary slopes: before the first key and after the last.
  const f32 slope_before[6] = {0, 1.0f, 1.0f, 0.75f, 0.75f, 0.5f};
  const f32 slope_after[6] = {0, 1.0f, 1.0f, 0.75f, 4.0f / 3.0f, 0.5f};
  for (u32 type = 1; type <= 5; ++type) {
    for (u32 mode = 0; mode <= 4; ++mode) {
      SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
      ClipRun run(zvtool::write_curve_clip({one_channel(type, mode, mode, two_keys(type))}));
      ClipRun ref(zvtool::write_curve_clip({one_channel(type, 0, 0, two_keys(type))}));
      // -0.5 lies 1.5 spans before the first key's time (one span back, 0.5
      // into it); 4.5 lies 1.5 spans after it.
      f32 want_before = 0, want_after = 0;
      switch (mode) {
        case 0: want_before = 0.0f, want_after = 2.0f; break;
        case 1: want_before = -1.5f * slope_before[type], want_after = 2.0f + 1.5f * slope_after[type]; break;
        case 2: want_before = ref.fresh(1.5f), want_after = ref.fresh(2.5f); break;
        case 3: want_before = ref.fresh(1.5f) - 2.0f, want_after = ref.fresh(2.5f) + 2.0f; break;
        case 4: want_before = ref.fresh(2.5f), want_after = ref.fresh(1.5f); break;
      }
      EXPECT_NEAR(run.fresh(-0.5f), want_before, 1e-5f);
      EXPECT_NEAR(run.fresh(4.5f), want_after, 1e-5f);
      // In range every mode gives the same curve, through both keys.
      EXPECT_NEAR(run.fresh(2.2f), ref.fresh(2.2f), 1e-6f);
      EXPECT_EQ(run.fresh(1.0f), 0.0f);
      EXPECT_EQ(run.fresh(3.0f), 2.0f);
    }
  }
}

TEST(CurveClip, EdgeCases) {
  // One key, mode linear: the key's value everywhere.
  ClipRun single(zvtool::write_curve_clip({one_channel(1, 1, 1, {{2.0f, {7.0f}}})}));
  for (f32 t : {-10.0f, 2.0f, 30.0f}) EXPECT_EQ(single.fresh(t), 7.0f);

  // Cycle with offset one span past the end adds last - first once.
  ClipRun offset(zvtool::write_curve_clip({one_channel(1, 3, 3, {{0.0f, {1.0f}}, {1.0f, {3.0f}}, {2.0f, {4.0f}}})}));
  EXPECT_NEAR(offset.fresh(2.0f + 1.0f), offset.fresh(1.0f) + 3.0f, 1e-5f);
  EXPECT_NEAR(offset.fresh(-1.0f), offset.fresh(1.0f) - 3.0f, 1e-5f);

  // Oscillate at 1.5 spans returns the middle of the range, mirrored.
  ClipRun osc(zvtool::write_curve_clip({one_channel(2, 4, 4, {{0.0f, {0.0f}}, {1.0f, {5.0f}}, {4.0f, {1.0f}}})}));
  EXPECT_NEAR(osc.fresh(6.0f), osc.fresh(2.0f), 1e-5f);
  EXPECT_NEAR(osc.fresh(5.0f), osc.fresh(3.0f), 1e-5f);

  // Type 5 with every tangent a third of the segment: time is linear, so a
  // straight value run gives the straight line.
  ClipRun thirds(zvtool::write_curve_clip(
      {one_channel(5, 0, 0, {{0.0f, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f}}, {3.0f, {3.0f, 1.0f, 1.0f, 1.0f, 1.0f}}})}));
  for (f32 t : {0.3f, 1.1f, 2.9f}) EXPECT_NEAR(thirds.fresh(t), t, 1e-5f);
}

TEST(CurveClip, TangentSpecialCases) {
  auto bezier = [](f32 ox, f32 oy) {
    return zvtool::write_curve_clip(
        {one_channel(5, 0, 0, {{0.0f, {1.0f, 1.0f, 0.0f, ox, oy}}, {2.0f, {5.0f, 1.0f, 0.0f, 1.0f, 0.0f}}})});
  };
  ClipRun stepped(bezier(0.0f, 0.0f));
  ClipRun next(bezier(FLT_MAX, FLT_MAX));
  ClipRun tiny(bezier(1e-5f, -1e-5f));
  ClipRun flat(bezier(1.0f, 0.0f));
  for (f32 t : {0.01f, 1.0f, 1.99f}) {
    EXPECT_EQ(stepped.fresh(t), 1.0f);
    EXPECT_EQ(next.fresh(t), 5.0f);
    EXPECT_EQ(tiny.fresh(t), flat.fresh(t));
  }
  // The segment's own keys still hold at its ends.
  EXPECT_EQ(stepped.fresh(2.0f), 5.0f);
  EXPECT_NE(flat.fresh(1.0f), 1.0f);
}

TEST(CurveClip, ClampedBezierStaysMonotonic) {
  // Inner time controls far past the segment (h = w = 3) would fold time
  // back; the clamp keeps it monotonic. The value controls are a straight
  // line in the parameter, so the value is the parameter itself.
  ClipRun run(zvtool::write_curve_clip(
      {one_channel(5, 0, 0, {{0.0f, {0.0f, 1.0f, 0.0f, 3.0f, 1.0f / 3.0f}}, {1.0f, {1.0f, 3.0f, 1.0f / 3.0f, 1.0f, 0.0f}}})}));
  f32 prev = -1.0f;
  for (u32 i = 0; i <= 400; ++i) {
    const f32 v = run.at(static_cast<f32>(i) / 400.0f);
    EXPECT_GE(v, prev - 1e-6f) << i;
    EXPECT_GE(v, -1e-6f);
    EXPECT_LE(v, 1.0f + 1e-6f);
    prev = v;
  }
}

TEST(CurveClip, KeyHitWithinSnap) {
  ClipRun run(zvtool::write_curve_clip({one_channel(2, 0, 0, {{0.0f, {0.0f}}, {1.0f, {4.0f}}, {2.0f, {-1.0f}}})}));
  EXPECT_EQ(run.fresh(1.0f + 1.0f / 262144.0f), 4.0f);
  EXPECT_EQ(run.fresh(1.0f - 1.0f / 262144.0f), 4.0f);
  EXPECT_NE(run.fresh(1.0f - 1.0f / 4096.0f), 4.0f);
}

TEST(CurveClip, SweepsBothWaysEqualBisection) {
  for (u32 type = 1; type <= 5; ++type) {
    std::vector<CurveKey> keys;
    for (u32 i = 0; i < 12; ++i) {
      const f32 t = static_cast<f32>(i) * 0.75f + (i % 3 == 0 ? 0.1f : 0.0f);
      const f32 v = std::sin(static_cast<f32>(i));
      std::vector<f32> floats = {v};
      if (type == 3) floats.push_back(0.3f);
      if (type == 4) floats.insert(floats.end(), {-0.2f, 0.4f});
      if (type == 5) floats.insert(floats.end(), {0.2f, 0.1f, 0.25f, -0.1f});
      keys.push_back({t, floats});
    }
    CurveBlockDesc b = one_channel(type, 2, 4, keys);
    b.channels.push_back(b.channels[0]);
    b.channels[1].components = 1;
    ClipRun sweep(zvtool::write_curve_clip({b}));
    ClipRun bisect(sweep.bytes);
    for (int dir = 0; dir < 2; ++dir) {
      for (u32 i = 0; i <= 1200; ++i) {
        const f32 t = -1.0f + 0.01f * static_cast<f32>(dir == 0 ? i : 1200 - i);
        bisect.reset();
        ASSERT_EQ(sweep.eval(t), bisect.eval(t)) << "type " << type << " t " << t;
      }
    }
  }
}

TEST(CurveClip, ConstantBlocksAndStateSize) {
  CurveBlockDesc constants;
  constants.key_type = 0;
  CurveChannel c;
  c.values = {1.5f, -2.0f, 3.0f};
  constants.channels.push_back(c);
  CurveBlockDesc curve = one_channel(1, 0, 0, {{0.0f, {0.0f, 10.0f}}, {1.0f, {1.0f, 20.0f}}});
  curve.channels[0].components = 2;
  ClipRun run(zvtool::write_curve_clip({constants, curve}));
  EXPECT_EQ(anim_curve_state_size(run.bytes.data()), 20u + 36u * 2);
  EXPECT_EQ(run.eval(0.5f), (std::vector<f32>{1.5f, -2.0f, 3.0f, 0.5f, 15.0f}));
}

TEST(CurveClip, EachCorruptionRefusedAlone) {
  const std::vector<uint8_t> good = zvtool::write_curve_clip(
      {one_channel(4, 1, 2, {{0.0f, {0.0f, 0.1f, 0.2f}}, {1.0f, {1.0f, 0.1f, 0.2f}}, {2.0f, {0.0f, 0.1f, 0.2f}}})});
  ASSERT_EQ(anim_curve_clip_check(good.data(), good.size()), CurveRefusal::kNone);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    CurveRefusal want;
  };
  const Case cases[] = {
      {"short head", [](std::vector<uint8_t>& b) { b.resize(12); }, CurveRefusal::kHead},
      {"block count past the data", [](std::vector<uint8_t>& b) { b[10] = 2; }, CurveRefusal::kBlock},
      {"channel words past the data", [](std::vector<uint8_t>& b) { b[14] |= 0x7F; }, CurveRefusal::kBlock},
      {"key type 6", [](std::vector<uint8_t>& b) { b[15] = static_cast<uint8_t>((b[15] & 0x1F) | 0xC0); }, CurveRefusal::kKeyType},
      {"mode 5", [](std::vector<uint8_t>& b) { b[15] = static_cast<uint8_t>(b[15] | 0x14); }, CurveRefusal::kMode},
      {"keys past the data", [](std::vector<uint8_t>& b) { b[16] = 0x30; }, CurveRefusal::kData},
      {"truncated keys", [](std::vector<uint8_t>& b) { b.pop_back(); }, CurveRefusal::kData},
      {"decreasing times", [](std::vector<uint8_t>& b) { const f32 t = 5.0f; std::memcpy(&b[20 + 16], &t, 4); }, CurveRefusal::kKeyOrder},
      {"time not a number", [](std::vector<uint8_t>& b) { const f32 t = NAN; std::memcpy(&b[20], &t, 4); }, CurveRefusal::kKeyOrder},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    const u64 before = g_curve_stats.refused[static_cast<u32>(c.want)];
    EXPECT_EQ(anim_curve_clip_check(bad.data(), bad.size()), c.want) << c.what;
    EXPECT_EQ(g_curve_stats.refused[static_cast<u32>(c.want)], before + 1) << c.what;
  }
  // Every single-byte damage and every truncation is either refused or
  // evaluates inside its bytes.
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x7F}}) {
      std::vector<uint8_t> bad = good;
      bad[i] = v;
      for (size_t len : {bad.size(), i}) {
        std::vector<uint8_t> cut(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(len));
        if (anim_curve_clip_check(cut.data(), cut.size()) != CurveRefusal::kNone) continue;
        std::vector<uint8_t> state(anim_curve_state_size(cut.data()));
        std::vector<f32> out(anim_curve_value_count(cut.data()));
        anim_curve_state_init(cut.data(), state.data());
        for (f32 t : {-3.0f, 0.5f, 1.0f, 7.0f}) anim_eval_channel_blocks(cut.data(), out.data(), state.data(), t);
      }
    }
  }
}

// ---- Presence-mask records ----

TEST(PackedRecords, WalkStopsAtCount) {
  std::vector<uint8_t> list;
  const u32 masks[4] = {0x0u, 0x3u, 0x01000000u, 0x00AAAAAAu};
  for (u16 k = 0; k < 4; ++k) {
    const u32 size = anim_list3_entry_bytes(masks[k], static_cast<u8>(k & 1));
    std::vector<uint8_t> r(size, 0);
    std::memcpy(r.data(), &masks[k], 4);
    r[4] = static_cast<uint8_t>(k & 1);
    const u16 key = static_cast<u16>(100 + k);
    std::memcpy(&r[6], &key, 2);
    list.insert(list.end(), r.begin(), r.end());
  }
  EXPECT_EQ(anim_find_packed_record(100, list.data(), 4, list.size()), list.data());
  const u8* last = anim_find_packed_record(103, list.data(), 4, list.size());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last[6], 103);
  EXPECT_EQ(anim_find_packed_record(103, list.data(), 3, list.size()), nullptr);
  EXPECT_EQ(anim_find_packed_record(103, list.data(), 9, list.size() - 1), nullptr);
  EXPECT_EQ(anim_find_packed_record(999, list.data(), 4, list.size()), nullptr);
}

// ---- XOR-delta streams ----

struct XorRun {
  std::vector<uint8_t> anim;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buffer;

  XorRun(std::vector<std::vector<uint8_t>> f, uint16_t entries) : frames(std::move(f)) {
    anim = zvtool::write_xor_delta(frames, entries);
    buffer.resize(sizeof(XorDeltaCursor) + frames[0].size());
    EXPECT_TRUE(anim_xor_delta_reset(anim.data(), anim.size(), cursor()));
    std::memcpy(anim_xor_delta_image(cursor()), frames[0].data(), frames[0].size());
  }
  XorDeltaCursor* cursor() { return reinterpret_cast<XorDeltaCursor*>(buffer.data()); }
  std::vector<uint8_t> image() {
    const u8* p = anim_xor_delta_image(cursor());
    return std::vector<uint8_t>(p, p + frames[0].size());
  }
  u16 seek(u16 f) { return anim_xor_delta_seek(anim.data(), anim.size(), cursor(), static_cast<u32>(frames[0].size()), f); }
};

std::vector<std::vector<uint8_t>> xor_frames(u32 count, u32 size) {
  std::vector<std::vector<uint8_t>> frames(count, std::vector<uint8_t>(size));
  u32 s = 12345;
  for (u32 f = 0; f < count; ++f) {
    for (u32 i = 0; i < size; ++i) {
      s = s * 1664525u + 1013904223u;
      // Sparse changes, some far apart (skip bytes), and one frame unchanged.
      frames[f][i] = f == 0 || f == 3 || (s >> 24) > 40 ? (f == 0 ? static_cast<uint8_t>(s >> 16) : frames[f - 1][i])
                                                         : static_cast<uint8_t>(s >> 8);
    }
  }
  frames[2][size - 1] ^= 0x5A;  // a change 1000+ bytes from the previous one
  return frames;
}

TEST(XorDelta, SeeksBothWays) {
  XorRun run(xor_frames(8, 1400), 3);
  EXPECT_EQ(run.seek(5), 5);
  EXPECT_EQ(run.image(), run.frames[5]);
  EXPECT_EQ(run.seek(2), 2);
  EXPECT_EQ(run.image(), run.frames[2]);
  EXPECT_EQ(run.seek(5), 5);
  EXPECT_EQ(run.image(), run.frames[5]);
  for (u16 f : {7, 0, 6, 1, 4, 3, 7, 0}) {
    EXPECT_EQ(run.seek(f), f);
    EXPECT_EQ(run.image(), run.frames[f]) << f;
  }
  // Past the last frame: it stops at the stream's end.
  EXPECT_EQ(run.seek(40), 7);
  EXPECT_EQ(run.image(), run.frames[7]);
}

TEST(XorDelta, DamageStopsAtTheLastWholeFrame) {
  XorRun good(xor_frames(6, 300), 0);
  // A smaller image: a frame touching a position past it is not started.
  {
    XorRun run(xor_frames(6, 300), 0);
    const u64 stopped = g_curve_stats.xor_stopped;
    const u16 reached = anim_xor_delta_seek(run.anim.data(), run.anim.size(), run.cursor(), 150, 5);
    EXPECT_LT(reached, 5);
    EXPECT_EQ(g_curve_stats.xor_stopped, stopped + 1);
  }
  // A stream cut short: the seek stops at the last frame it holds whole.
  for (size_t cut = 13; cut < good.anim.size(); cut += 7) {
    XorRun run(good.frames, 0);
    run.anim.resize(cut);
    const u16 reached = run.seek(5);
    EXPECT_EQ(run.image(), run.frames[reached]) << cut;
    EXPECT_EQ(run.seek(0), 0);
    EXPECT_EQ(run.image(), run.frames[0]);
  }
  // Every byte of the stream damaged: never a read outside, and a cursor
  // whose link leads outside stops.
  for (size_t i = 0; i < good.anim.size(); ++i) {
    XorRun run(good.frames, 0);
    run.anim[i] ^= 0xA5;
    run.seek(5);
    run.seek(1);
    run.seek(6);
  }
  // A header whose entry table runs past the data.
  XorRun run(good.frames, 0);
  run.anim[2] = 0xFF;
  run.anim[3] = 0xFF;
  EXPECT_FALSE(anim_xor_delta_reset(run.anim.data(), run.anim.size(), run.cursor()));
  EXPECT_EQ(run.seek(3), 0);
}

}  // namespace
