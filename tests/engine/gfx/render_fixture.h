#pragma once
// The device started with the whole rendering layer (renderer start-up with
// the families of the material batches), for the tests of the device frame,
// the render-target stack and the screen shapes.
#include <cstring>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "tests/engine/gfx/fixture.h"

namespace gfxtest {

class RendererTest : public DeviceTest {
 protected:
  void TearDown() override {
    if (started_) {
      gfx_renderer_shutdown();
      started_ = false;
    }
    gfx_set_family_registrations(nullptr);
    DeviceTest::TearDown();
  }
  void begin(const char* settings = kWindowed) {
    write_settings(settings);
    gfx_set_family_registrations(&g_batch_family_registrations);
    provider_.client = RenderClient{nullptr, test_provider_fill, nullptr};
    gfx_renderer_init(&provider_.client);
    started_ = true;
    camera_.kind = kCameraPerspective;
    gfx_camera_set(math_mat34_identity(), &camera_,
                   ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  }
  // A device frame: the check, then frame begin.
  void frame_begin() {
    ASSERT_TRUE(gfx_device_frame_check());
    gfx_frame_begin(&camera_);
  }
  // The back buffer pushed as the top entry over its whole size.
  void push_back_buffer(RenderTarget* depth = nullptr) {
    RenderTarget* back = &g_back_buffer_target;
    gfx_target_set_depth(1, &back, depth,
                         TargetRect{0, 0, static_cast<i16>(back->width), static_cast<i16>(back->height)},
                         kStandardViewMin, kStandardViewMax);
  }

  RenderCamera camera_{};
};

// A device frame begun over the back buffer, for passes drawn one at a time;
// the colour targets a test makes with colour() are released at tear-down,
// after the derived fixture has put its own state back.
class FramePassTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    begin();
    frame_begin();
    push_back_buffer();
    gfx_apply_target_state();
    plat::harness::violations_reset();
  }
  void TearDown() override {
    for (RenderTarget* t : made_) gfx_target_release(t);
    made_.clear();
    if (g_gfx.device != nullptr && started_) {
      gfx_target_pop();
      gfx_frame_end();
    }
    RendererTest::TearDown();
  }
  RenderTarget* colour(u16 w, u16 h) {
    RenderTarget* t = gfx_target_create(0, w, h, D3DFMT_A8R8G8B8);
    made_.push_back(t);
    return t;
  }

  std::vector<RenderTarget*> made_;
};

// The stand-in's calls of some kinds made since a mark. The mark counts
// every call recorded, the dropped ones too, so it holds once the log has
// let its oldest records go.
class CallWindow {
 public:
  CallWindow() : from_(recorded()) {}
  std::vector<plat::harness::GfxCallRecord> since() const {
    const auto all = plat::harness::gfx_calls();
    const u64 dropped = plat::harness::gfx_calls_dropped();
    size_t skip = from_ > dropped ? static_cast<size_t>(from_ - dropped) : 0;
    if (skip > all.size()) skip = all.size();
    return std::vector<plat::harness::GfxCallRecord>(all.begin() + static_cast<long>(skip), all.end());
  }
  u32 count(plat::harness::GfxCall call) const {
    u32 n = 0;
    for (const auto& r : since()) n += r.call == call ? 1 : 0;
    return n;
  }
  void reset() { from_ = recorded(); }

 private:
  static u64 recorded() { return plat::harness::gfx_calls_dropped() + plat::harness::gfx_calls().size(); }
  u64 from_;
};

}  // namespace gfxtest
