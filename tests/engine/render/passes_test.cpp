// The layer passes over the renderer started as the program starts it: the
// camera, set-up and light set each layer is drawn with, empty layers, the
// multi-layer set-up, the near-layer scene capture, the depth passes and
// the mid-layer collection size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx/draw_items.h"
#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using plat::harness::GfxCall;

// What a command's callback found when its pass dispatched it.
struct Seen {
  u32 layer;
  i8 light_set;
  const RenderCamera* camera;
  f32 zmin;
  f32 zmax;
  // Taken from the pass state as the callback ran, not read back from the device.
  bool depth_write;
  u32 depth_func;
  u32 cull;
  u8 pass_kind;
  u32 colour_count;
  const RenderTarget* colour[2];
  u32 slot2_pixel;  // the first pixel of named slot 2's texture, 0 when empty
  // Needed besides the pixel, since a bound texture whose first pixel is black also reads as 0.
  bool slot2_bound;
};
// One entry per dispatched command, in drawing order. Frames append to it, so prepare() empties it
// before each fresh start.
std::vector<Seen> g_seen;
// Each entry holds its own index. A command's user pointer refers to its layer's entry, which must
// still exist when the frame dispatches the command, long after the queueing call has returned.
u32 g_layers[kDrawListLayers];

u32 first_pixel16(const TextureEntry* e) {
  TextureHead* head = gfx_entry_texture(*e);
  if (head == nullptr) return 0;
  // The cast holds only for textures backed by a colour target entry, as the scene copy in slot 2
  // is.
  const auto* entry = reinterpret_cast<const ColourTargetEntry*>(head);
  UINT pitch = 0;
  const std::vector<uint8_t> bytes = plat::harness::gfx_surface_bytes(entry->surface, &pitch);
  u16 v = 0;
  // A surface with fewer than two bytes leaves the value at 0, the same as an empty slot.
  if (bytes.size() >= 2) std::memcpy(&v, bytes.data(), 2);
  return v;
}

// Copies the state in force at the moment of dispatch. Much of it is popped again when the pass
// ends, so it cannot be read after the frame.
void record(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  Seen s{};
  s.layer = *static_cast<const u32*>(user);
  s.light_set = rend_get_frame_record()->light_set;
  s.camera = gfx_camera_current();
  const RenderTargetEntry* top = gfx_target_top();
  s.zmin = top->minimum[2];
  s.zmax = top->maximum[2];
  const PassState* p = gfx_current_pass();
  s.depth_write = (p->flags & kPassDepthWrite) != 0;
  // The low three bits hold the Direct3D comparison less one, because D3DCMP values run from 1 to
  // 8: a stored 3 is D3DCMP_LESSEQUAL (4) and a stored 7 is D3DCMP_ALWAYS (8).
  s.depth_func = (p->depth & 7) + 1;
  s.cull = gfx_pass_cull(*p);
  s.pass_kind = gfx_get_pass_state()->pass_kind;
  s.colour_count = top->colour_count;
  s.colour[0] = top->colour[0];
  // With a single target bound the second entry is not read, so the field is null unless a second
  // target is in use.
  s.colour[1] = top->colour_count > 1 ? top->colour[1] : nullptr;
  const TextureEntry* slot2 = tex_slot_entry(2);
  s.slot2_bound = slot2 != nullptr;
  s.slot2_pixel = slot2 != nullptr ? first_pixel16(slot2) : 0;
  g_seen.push_back(s);
}

// Fills the current colour target's viewport with red (R5G6B5 0xF800).
void paint_red(const ShaderPermutation* p, IDirect3DVertexDeclaration9** d, u32 a, u32 b, void* user) {
  // The state is recorded before the clear, so the entry shows what the command found and not what
  // it painted.
  record(p, d, a, b, user);
  // Red is the low byte of this colour, unlike in a D3DCOLOR, where the low byte is blue.
  gfx_clear(0x000000FFu, D3DCLEAR_TARGET);
}

class LayerPasses : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    prepare();
  }
  // Kept apart from SetUp so that a test which restarts the renderer can run it again.
  void prepare() {
    g_seen.clear();
    for (u32 l = 0; l < kDrawListLayers; ++l) g_layers[l] = l;
    find_pair();
  }
  // A state pair whose permutation and declaration exist, so type 4 runs
  // its items.
  void find_pair() {
    // A b_ of 0 means nothing has been found yet. Formats start at 1, so even family 0 with
    // permutation 0 gives a value other than 0. After a restart b_ is still set, so the search is
    // skipped and the first pair is used again.
    for (u32 slot = 0; slot < kFamilySlots && b_ == 0; ++slot) {
      const ShaderFamily* f = gfx_family(slot);
      if (f == nullptr) continue;
      for (u32 p = 0; p < f->permutation_count && b_ == 0; ++p) {
        for (u32 format = 1; format < kVertexFormatIds; ++format) {
          IDirect3DVertexDeclaration9** decl = gfx_perm_declaration(&f->permutations[p], format);
          if (decl != nullptr && *decl != nullptr) {
            // The family goes in from bit 26, the permutation from bit 18 and the vertex format
            // from bit 11. Family 1, permutation 29 and format 16 give 0x04748000.
            b_ = (slot << 26) | (p << 18) | (format << 11);
            // This leaves only the format loop; the two outer loops stop because b_ is no longer
            // 0.
            break;
          }
        }
      }
    }
    ASSERT_NE(b_, 0u);
  }
  // A command in a layer, in view of every camera (z = 40); flags added to
  // its node's.
  DrawCommand* queue(u32 layer, u16 flags = 0, DrawCommandFn fn = record, u8 order = kOrderCommon) {
    DrawCommand* c =
        rend_push_draw_cmd(rend_layer(layer), Vec4{0, 0, 40, 1}, order, 0, b_, fn, &g_layers[layer], kUnboundedBox);
    EXPECT_NE(c, nullptr);
    // The flags are added after the push because rend_push_draw_cmd takes none. They are or-ed in
    // so that the ones the push itself set stay.
    if (c != nullptr) c->node.head.flags = static_cast<u16>(c->node.head.flags | flags);
    return c;
  }
  // Finds the first entry of a layer, or null when the layer was not drawn. The pointer goes into
  // g_seen, so it must not be kept across another frame.
  const Seen* seen(u32 layer) {
    for (const Seen& s : g_seen) {
      if (s.layer == layer) return &s;
    }
    return nullptr;
  }
  u32 b_ = 0;
};

// ---- Cameras, set-ups and light sets --------------------------------------------------------------

// kMap: into the distortion map, layer 10 blended over it, layer 11
// replacing it with culling off.
enum Setup { kOpaque, kTransparent, kFullscreen, kMap };
struct LayerCase {
  u32 layer;
  int camera;  // 0, 1, or -1 for the frame's source camera
  Setup setup;
  i8 light_set;
};

TEST_F(LayerPasses, EachLayerIsDrawnWithItsCameraSetUpAndLightSet) {
  const LayerCase cases[] = {
      {0, -1, kFullscreen, 0},   {1, 1, kOpaque, 3},        {2, -1, kOpaque, 0},        {3, -1, kOpaque, 0},
      {4, 0, kOpaque, 2},        {5, -1, kTransparent, 0},  {6, -1, kTransparent, 0},   {7, -1, kTransparent, 0},
      {8, -1, kTransparent, 0},  {9, -1, kTransparent, 0},  {10, -1, kTransparent, 0},  {11, -1, kMap, 0},
      {12, -1, kFullscreen, 0},  {13, -1, kTransparent, 0}, {14, -1, kFullscreen, 0},   {15, -1, kTransparent, 0},
      {16, -1, kTransparent, 0}, {17, -1, kFullscreen, 0},  {18, 1, kTransparent, 3},   {19, 1, kTransparent, 3},
      {20, 1, kTransparent, 3},  {21, 1, kTransparent, 3},  {22, 1, kTransparent, 3},   {23, 1, kFullscreen, 3},
  };
  frame([&] {
    // One command in each layer is enough, since the pass state is the same for whatever the layer
    // holds.
    for (const LayerCase& c : cases) queue(c.layer);
  });
  const DrawLists* lists = gfx_get_draw_lists();
  for (const LayerCase& c : cases) {
    SCOPED_TRACE("layer " + std::to_string(c.layer));
    const Seen* s = seen(c.layer);
    ASSERT_NE(s, nullptr);
    const bool map = c.layer == 10 || c.layer == 11;
    EXPECT_EQ(s->colour[0] == g_post.distortion_map, map) << "the distortion layers draw into the map";
    // Layer 11 is the only such case. Layer 10 also draws into the map but goes on to the camera
    // and state checks as an ordinary transparent layer.
    if (c.setup == kMap) {
      EXPECT_EQ(s->cull, static_cast<u32>(D3DCULL_NONE));
      continue;
    }
    const RenderCamera* want = c.camera < 0 ? &g_default_camera : &lists->cameras[c.camera];
    EXPECT_EQ(s->camera, want);
    // The depth range is cut into three slices: camera 1 has 0 to 0.125, the source camera 0.125
    // to 0.9375 and camera 0 the rest up to 1. Whatever camera 1 draws therefore lies in front of
    // the scene, and whatever camera 0 draws lies behind it.
    const f32 zmin = c.camera == 1 ? 0.0f : c.camera == 0 ? 0.9375f : 0.125f;
    const f32 zmax = c.camera == 1 ? 0.125f : c.camera == 0 ? 1.0f : 0.9375f;
    EXPECT_EQ(s->zmin, zmin);
    EXPECT_EQ(s->zmax, zmax);
    EXPECT_EQ(s->light_set, c.light_set);
    EXPECT_EQ(s->depth_write, c.setup == kOpaque);
    EXPECT_EQ(s->depth_func, c.setup == kFullscreen ? static_cast<u32>(D3DCMP_ALWAYS)
                                                    : static_cast<u32>(D3DCMP_LESSEQUAL));
    if (c.setup == kFullscreen) {
      EXPECT_EQ(s->cull, static_cast<u32>(D3DCULL_NONE));
    }
    EXPECT_EQ(s->pass_kind, 0);
  }
  EXPECT_EQ(g_render_counters.layers_drawn, 22u);
}

TEST_F(LayerPasses, WithTheForegroundSplitLayersTwoAndSixTakeLightSetOne) {
  g_renderer.foreground_split = 1;
  frame([&] {
    for (u32 l : {2u, 3u, 5u, 6u}) queue(l);
  });
  // Layers 3 and 5 are the control: the split must leave them on light set 0.
  for (const auto& [layer, set] : {std::pair{2u, 1}, {3u, 0}, {5u, 0}, {6u, 1}}) {
    const Seen* s = seen(layer);
    ASSERT_NE(s, nullptr) << layer;
    EXPECT_EQ(s->light_set, set) << layer;
  }
}

// ---- Empty layers and the multi-layer set-up ------------------------------------------------------

TEST_F(LayerPasses, ASetBitOfAnEmptyLayerChangesNoState) {
  frame();  // the frame's own state settles
  rend_frame_begin();
  rend_frame_setup();
  gfx_layer_bins_total(&gfx_get_draw_lists()->set);
  RenderTarget* back = &g_back_buffer_target;
  gfx_target_set_depth(1, &back, nullptr, TargetRect{0, 0, 800, 600}, kStandardViewMin, kStandardViewMax);
  // Applies the target just pushed before the device calls are counted, so that its own calls are
  // not charged to the empty passes below.
  gfx_apply_target_state();
  const size_t calls = plat::harness::gfx_calls().size();
  const u64 pushes = g_render_counters.pass_pushes;
  const u8* const mark = mem_up_mark(&g_arena);
  SplitPlan splits{};
  ShadowReceive receive{};
  const PassContext context{&g_default_camera, &splits, &receive};
  // Every bit of the mask is set, so only the emptiness of the bins can keep the passes from
  // touching any state.
  rend_draw_layer(1, 1, ~u64{0}, false, 4, 4);
  rend_draw_layers(&context, ~u64{0}, rend_push_opaque_state, 0, 4, 4);
  rend_draw_background_layer();
  rend_draw_layer_fullscreen(&context);
  rend_draw_near_layers(~u64{0}, true);
  rend_draw_mid_layers(&context);
  rend_draw_final_layer();
  EXPECT_EQ(plat::harness::gfx_calls().size(), calls) << "no device call";
  EXPECT_EQ(g_render_counters.pass_pushes, pushes);
  // The camera and target stacks and the arena mark are checked as well, since a pass could push
  // and pop, or take memory, without a device call.
  EXPECT_EQ(g_camera_stack.top, 1);
  EXPECT_EQ(g_target_stack.changed, 0);
  EXPECT_EQ(mem_up_mark(&g_arena), mark);
  gfx_target_pop();
  rend_frame_finish();
}

// A global because the set-up is passed as a plain function pointer, which cannot carry a captured
// counter.
u32 g_setups = 0;
void counting_setup(u32 argument) {
  ++g_setups;
  // Pushes a real state as well, so the pass has something to pop and the first item can be seen
  // with depth writes off.
  rend_push_transparent_state(argument);
}

TEST_F(LayerPasses, SeveralLayersInOnePassRunTheSetUpOnceAndPopOnce) {
  frame();
  rend_frame_begin();
  // One command in layer 8 and two in layer 9, so a set-up run per layer would count 2 and one run
  // per item 3.
  queue(8);
  queue(9);
  queue(9);
  rend_frame_setup();
  gfx_layer_bins_total(&gfx_get_draw_lists()->set);
  RenderTarget* back = &g_back_buffer_target;
  gfx_target_set_depth(1, &back, nullptr, TargetRect{0, 0, 800, 600}, kStandardViewMin, kStandardViewMax);
  SplitPlan splits{};
  splits.split_count = 1;
  // The single split reaches far past z = 40, where the commands lie.
  splits.distances[1] = 1e30f;
  ShadowReceive receive{};
  const PassContext context{&g_default_camera, &splits, &receive};
  g_setups = 0;
  const u64 pushes = g_render_counters.pass_pushes;
  // Layer 7 is empty: the set-up waits for layer 8.
  rend_draw_layers(&context, rend_layer_bit(7) | rend_layer_bit(8) | rend_layer_bit(9), counting_setup, 0, 4, 4);
  EXPECT_EQ(g_setups, 1u);
  EXPECT_EQ(g_render_counters.pass_pushes, pushes + 1);
  EXPECT_EQ(g_pass_stack.index, 0u) << "one pop after the last layer";
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].layer, 8u);
  EXPECT_FALSE(g_seen[0].depth_write) << "the set-up ran before the first item";
  g_setups = 0;
  // With only an empty layer in the mask, the set-up must not run at all.
  rend_draw_layers(&context, rend_layer_bit(7), counting_setup, 0, 4, 4);
  EXPECT_EQ(g_setups, 0u);
  gfx_target_pop();
  // The commands were queued outside frame(), so the bins are emptied by hand.
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  rend_frame_finish();
}

// ---- The near-layer scene capture ----------------------------------------------------------------

TEST_F(LayerPasses, TheCaptureIsTakenJustBeforeTheFirstSamplingItem) {
  frame([&] {
    // Queued first with the same order, the sampling item still draws after
    // the painting one of its layer.
    queue(20, kNodeSamplesScene);
    queue(20, 0, paint_red);
    queue(21, kNodeSamplesScene);
    // Queued last but drawn first: the layer number decides before the queueing order does.
    queue(19);
  });
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[0].layer, 19u);
  EXPECT_FALSE(g_seen[0].slot2_bound) << "layer 19 draws without capture";
  EXPECT_EQ(g_seen[1].layer, 20u);
  EXPECT_FALSE(g_seen[1].slot2_bound) << "the painting item draws before the capture";
  EXPECT_EQ(g_seen[2].layer, 20u);
  EXPECT_TRUE(g_seen[2].slot2_bound);
  // 0xF800 is full red in R5G6B5. A capture taken before the painting item would not hold it.
  EXPECT_EQ(g_seen[2].slot2_pixel, 0xF800u) << "the copy holds the scene as the painting item left it";
  EXPECT_EQ(g_seen[3].layer, 21u);
  EXPECT_TRUE(g_seen[3].slot2_bound) << "one capture serves the later layers of the call";
  EXPECT_EQ(tex_slot_entry(2), nullptr) << "the slot is emptied after the pass";
}

TEST_F(LayerPasses, ARefusedCaptureLeavesSlotTwoEmptyAndTheItemsStillDraw) {
  // The failure is armed from inside a draw, after the frame's earlier work, so that the next
  // texture creation is the one made for the capture.
  const auto arm = [](const ShaderPermutation* p, IDirect3DVertexDeclaration9** d, u32 a, u32 b, void* user) {
    record(p, d, a, b, user);
    plat::harness::gfx_fail_calls(GfxCall::CreateTexture, 1, D3DERR_OUTOFVIDEOMEMORY);
  };
  frame([&] {
    queue(20, 0, arm);
    queue(20, kNodeSamplesScene);
    queue(22, kNodeSamplesScene);
  });
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_FALSE(g_seen[1].slot2_bound);
  // Only one creation was made to fail, so an empty slot here shows that the capture is not tried
  // again for the later layer.
  EXPECT_FALSE(g_seen[2].slot2_bound);
  EXPECT_EQ(g_seen[2].layer, 22u);
}

// ---- Depth passes --------------------------------------------------------------------------------

struct PrepassCase {
  bool mask;
  bool multisampled;
};

TEST_F(LayerPasses, TheDepthPrepassWritesLinearDepthWithAndWithoutTheMask) {
  for (const PrepassCase c : {PrepassCase{false, true}, PrepassCase{true, false}, PrepassCase{true, true}}) {
    SCOPED_TRACE(std::string(c.mask ? "mask" : "no mask") + (c.multisampled ? ", multisampled" : ""));
    // The multisampling choice is made when the renderer starts, so each case needs a new start
    // and a new prepare().
    restart();
    start_renderer(c.multisampled ? rendertest::kMultisampled : gfxtest::kWindowed);
    prepare();
    // Level 0 turns the mask on, and the idle level turns it off.
    g_screen_effects.idle = c.mask ? 0 : kEffectLevelIdle;
    // The depth passes select colour nodes with bit 1.
    frame([&] {
      for (u32 l : {1u, 2u, 3u, 4u}) queue(l, kNodeLargeTest);
    });
    const RenderTarget* prepass = g_prepass_targets.current;
    ASSERT_NE(prepass, nullptr);
    EXPECT_EQ(prepass->format, D3DFMT_R32F);
    EXPECT_EQ(prepass->width, g_back_buffer_target.width);
    // Multiplying a view depth by this puts the far plane at 1.
    EXPECT_EQ(g_depth_reciprocal, 1.0f / g_default_camera.params.far_distance);
    std::vector<u32> depth_layers;
    for (const Seen& s : g_seen) {
      // The same commands are drawn again by the colour passes, so only the entries that had the
      // prepass target bound are counted.
      if (s.colour[0] != prepass) continue;
      depth_layers.push_back(s.layer);
      // With the mask the split is on: layers 3 and 4 write the mask as a
      // second target; 1 and 2 follow in the foreground depth pass, depth only.
      const bool masked = c.mask && s.layer >= 3;
      EXPECT_EQ(s.pass_kind, masked ? 3 : 1) << s.layer;
      EXPECT_EQ(s.colour_count, masked ? 2u : 1u) << s.layer;
      if (masked) {
        EXPECT_NE(s.colour[1], nullptr);
      }
    }
    // With the mask, the foreground layers 1 and 2 come after 3 and 4 instead of before them.
    const std::vector<u32> want = c.mask ? std::vector<u32>{3, 4, 1, 2} : std::vector<u32>{1, 2, 3, 4};
    EXPECT_EQ(depth_layers, want);
    const RenderTarget* first = prepass;
    // A second frame makes the first one's target the previous one.
    frame();
    EXPECT_EQ(g_prepass_targets.previous, first) << "the last frame's target is kept one frame";
    g_screen_effects.idle = kEffectLevelIdle;
  }
}

// ---- Mid layers -----------------------------------------------------------------------------------

TEST_F(LayerPasses, LargeScenesCollectTheMidLayersAtACoarserSize) {
  struct SizeCase {
    u32 w, h, cw, ch;
  };
  // Both sides are divided by the same whole number: 1 for 640 x 480, 2 for 800 x 600 and 1280 x
  // 720, 4 for 1920 x 1080 and 5 for 2560 x 1440. One pixel beyond 1280 already moves the divisor
  // from 2 to 3: 1281 / 3 = 427 and 720 / 3 = 240.
  for (const SizeCase c : {SizeCase{1920, 1080, 480, 270}, SizeCase{1280, 720, 640, 360}, SizeCase{800, 600, 400, 300},
                           SizeCase{640, 480, 640, 480}, SizeCase{1281, 720, 427, 240}, SizeCase{2560, 1440, 512, 288}}) {
    u32 w = 0, h = 0;
    rend_mid_collect_size(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.cw) << c.w << " x " << c.h;
    EXPECT_EQ(h, c.ch) << c.w << " x " << c.h;
  }
  frame([&] { queue(12); });
  EXPECT_EQ(g_mid_collect_width, 400u) << "the 800 x 600 window";
  EXPECT_EQ(g_mid_collect_height, 300u);
}

}  // namespace

// ---- Through the device ---------------------------------------------------------------------------

namespace {

// The shading family's permutation without constants or samplers, with the
// quads' vertex formats.
constexpr u32 kPair = (1u << 26) | (29u << 18);
// Vertex format numbers moved to bit 11, where they can be or-ed with kPair, whose format bits are
// 0.
constexpr u32 kWorldQuad = 16u << 11;
constexpr u32 kScreenQuad = 5u << 11;
constexpr u32 kBand = 3u << 11;

TEST_F(LayerPasses, QueuedQuadsReachTheDeviceWithTheirPassesViewportsAndStates) {
  frame([&] {
    rend_queue_band_quad(rend_layer(1), kOrderCommon, D3DPT_TRIANGLELIST, kPair | kBand, 0.5f, 0.4f, 0xFF00FF00u);
    rend_push_draw_cmd_sized(0xFFFFFFFFu, Vec4{0, 0, 12, 0}, 1.0f, rend_layer(7), kOrderCommon, 0, kPair | kWorldQuad,
                             0.0f);
    ui_draw_quad_cmd(0xFFFFFFFFu, rend_layer(17), 0, 0, kPair | kScreenQuad, 0, 0, 0.5f, 0.5f, 0, 0, 1, 1);
    rend_queue_band_quad(rend_layer(23), kOrderCommon, D3DPT_TRIANGLELIST, kPair | kBand, 1.0f, -1.0f, 0x20000000u);
  });
  const auto shots = plat::harness::gfx_snapshot_view();
  // One device draw for each quad, in layer order, which the table below follows.
  ASSERT_EQ(shots.size(), 4u);
  struct Want {
    // The stride tells which vertex format the draw was bound with: 12 bytes for the band quads,
    // 20 for the sprite and the screen quad.
    UINT stride;
    float min_z, max_z;
    DWORD z_write;
    DWORD z_func;
  } const want[4] = {
      {12, 0.0f, 0.125f, TRUE, D3DCMP_LESSEQUAL},      // layer 1: camera 1, opaque
      {20, 0.125f, 0.9375f, FALSE, D3DCMP_LESSEQUAL},  // layer 7: transparent
      {20, 0.125f, 0.9375f, FALSE, D3DCMP_ALWAYS},     // layer 17: full-screen
      {12, 0.0f, 0.125f, FALSE, D3DCMP_ALWAYS},        // layer 23: final
  };
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(shots[i].streams.empty());
    EXPECT_EQ(shots[i].streams[0].stride, want[i].stride);
    // A quad is two triangles.
    EXPECT_EQ(shots[i].primitives, 2u);
    EXPECT_FLOAT_EQ(shots[i].viewport.MinZ, want[i].min_z);
    EXPECT_FLOAT_EQ(shots[i].viewport.MaxZ, want[i].max_z);
    EXPECT_EQ(shots[i].rs[D3DRS_ZWRITEENABLE], want[i].z_write);
    // Turning the depth test off and comparing with ALWAYS both let every pixel through, so either
    // is accepted.
    if (want[i].z_func == D3DCMP_ALWAYS) {
      EXPECT_TRUE(shots[i].rs[D3DRS_ZENABLE] == D3DZB_FALSE || shots[i].rs[D3DRS_ZFUNC] == D3DCMP_ALWAYS);
    } else {
      EXPECT_EQ(shots[i].rs[D3DRS_ZFUNC], want[i].z_func);
    }
  }
  EXPECT_EQ(shots[3].rs[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
}

}  // namespace
