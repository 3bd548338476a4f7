#pragma once
// The renderer over the graphics stand-in, started for one benchmark and
// stopped at its end as the program starts and stops it (renderer start-up
// with the material batches' families and the render-item types, the
// renderer's own start-up, frame record and per-play reset; then the same
// in reverse). The stop releases every object the start made and hands the
// arena back to where the start found it, so the benchmarks run in any
// order, each on a fresh device, and the stand-in's exit summary reads 0
// objects alive. The save folder the device reads its settings from is a
// temporary one of this process.
#include "engine/core/types.h"
#include "engine/gfx/camera.h"

namespace renderbench {

class RenderWorld {
 public:
  // aspect: the camera's width over height.
  explicit RenderWorld(f32 aspect = 1.0f);
  ~RenderWorld();
  RenderWorld(const RenderWorld&) = delete;
  RenderWorld& operator=(const RenderWorld&) = delete;

  RenderCamera camera{};

 private:
  u8* arena_mark_ = nullptr;
};

}  // namespace renderbench
