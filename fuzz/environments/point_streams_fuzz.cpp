// A point-stream definition as level data hands it over: 164 bytes, then a
// seed word and two driving values. A definition that passes
// env_stream_check is set up and walked to both values (with a zero seed
// the first advance fills it) without reading or writing outside its ring:
// after every advance the ring holds exactly the window, no more than its
// capacity, and each slot is the element a fresh generation gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/arena.h"
#include "game/environments/point_streams.h"

namespace {

void check_window(const PointStream& s) {
  if (s.ring.live != s.count || s.ring.head_index != s.first || s.count > s.ring.mask + 1) std::abort();
  for (u32 j = 0; j < s.count; ++j) {
    const i32 index = s.first + static_cast<i32>(j);
    const StreamElement* e = env_stream_slot(s, index);
    if (e == nullptr) std::abort();
    const StreamElement fresh = env_stream_generate(s, index);
    if (std::memcmp(e, &fresh, sizeof(fresh)) != 0) std::abort();
    if (e->bucket > 3) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(PointStreamDef)) return 0;
  PointStreamDef def;
  std::memcpy(&def, data, sizeof(def));
  u32 seed = 0;
  f32 values[2] = {10.0f, 3.0f};
  if (size >= sizeof(def) + 4) std::memcpy(&seed, data + sizeof(def), 4);
  if (size >= sizeof(def) + 12) std::memcpy(values, data + sizeof(def) + 4, 8);
  if (env_stream_check(def) != kStreamCheckPassed) return 0;
  u8* mark = mem_up_mark(&g_arena);
  PointStream s;
  if (env_stream_init(&s, seed, &def, nullptr, values[0])) {
    for (const f32 v : values) {
      s.driving = v;
      env_stream_advance(&s);
      check_window(s);
    }
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
