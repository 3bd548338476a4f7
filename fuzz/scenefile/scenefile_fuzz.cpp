// A scene file as the archive hands it over (either byte order), after
// four bytes that seed the times. A file the check accepts is reset and
// walked to random times, forwards, backwards and by jumps: every seek
// must reach its frame (an accepted file never stops a walk), and frame 0
// and frame N-1 must show their stored images.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/scene_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  u32 seed = 0;
  std::memcpy(&seed, data, 4);
  std::vector<u8> file(data + 4, data + size);
  u8* mark = mem_up_mark(&g_arena);
  SceneFrames f{};
  if (scene_frames_open(&f, file.data(), static_cast<u32>(file.size()), 0, 0.0f)) {
    const u16 n = scene_frames_count(&f);
    const u32 w = f.image_bytes;
    const u8* first = file.data() + kSceneFileImages;
    const u8* last = first + w;
    u32 x = seed | 1u;
    for (int i = 0; i < 24; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const f32 t = (static_cast<f32>(x % 20001) / 10000.0f - 0.25f) * f.clip_length;
      if ((x >> 20) % 4 == 0) {
        scene_frames_reset(&f, t);
      } else {
        scene_frames_seek_time(&f, t);
      }
      f32 want = std::floor(f.fps * t);
      if (!(want > 0.0f)) want = 0.0f;
      if (want > static_cast<f32>(n - 1)) want = static_cast<f32>(n - 1);
      if (f.state->frame != static_cast<u16>(want)) std::abort();
      const u8* im = scene_frames_image(&f);
      if (f.state->frame == 0 && std::memcmp(im, first, w) != 0) std::abort();
      if (f.state->frame == n - 1 && std::memcmp(im, last, w) != 0) std::abort();
    }
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
