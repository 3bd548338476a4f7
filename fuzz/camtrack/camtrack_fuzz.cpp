// The u16 words of a camera track's item after four bytes that seed the
// times and pick the user's fades. Words that make a track or not, every
// sample and blend at random times (also negative and far past the end)
// stays within the keys and gives finite values; the pitch stays within
// ±π/2.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/camera_tracks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 18)) return 0;
  u32 seed = 0;
  std::memcpy(&seed, data, 4);
  std::vector<u16> words((size - 4) / 2);
  if (!words.empty()) std::memcpy(words.data(), data + 4, words.size() * 2);
  u8* mark = mem_up_mark(&g_arena);
  CameraTrackState s{};
  camera_track_decode(&s.track, words.data(), static_cast<u32>(words.size()));
  const CameraTrackParams p = {{0.5f, 0.1f, 2.0f, 0.0f}, {0.5f, 1.5f, 0.75f, 1.0f}, {0.1f, 0.2f, 1.0f, 0.0f},
                               {1.0f, 0.5f, 1.0f, 1.0f}, {0.0f, 0.3f, 0.0f, 0.0f}, static_cast<f32>(seed & 3),
                               static_cast<f32>((seed >> 2) & 3), nullptr};
  s.params = &p;
  s.kick.shake = &kCameraTrackShake;
  const f32 duration = static_cast<f32>(s.track.count) / static_cast<f32>(s.track.rate);
  u32 x = seed | 1u;
  for (int i = 0; i < 16; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const f32 t = (static_cast<f32>(x % 30001) / 10000.0f - 1.0f) * duration;
    Vec4 v, vv, o, ov;
    camera_track_sample(s.track, t, &v, &vv, &o, &ov);
    const Mat34 m = camera_track_blend(&s, t);
    for (const f32 f : {v.x, v.y, v.z, v.w, o.x, o.y, o.z, o.w, s.values.x, s.values.y}) {
      if (!std::isfinite(f)) std::abort();
    }
    if (!std::isfinite(m.r[1].z) || std::fabs(m.r[1].z) > 1.0001f) std::abort();
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
