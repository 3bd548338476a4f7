// Device resources across loss and recreation, the pools and their
// exhaustion, the dynamic rings and the render-target caches.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/texture.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/support/child.h"

namespace {

using gfxtest::DeviceTest;
using gfxtest::write_settings;
using plat::harness::GfxCall;

constexpr const char* kResWindowed = "100 100 800 600 0 0 ";

// SetUp writes the settings but leaves the device stopped. Each test calls begin() itself, so a
// child-process test can arm a device failure before start() runs.
class Resources : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    write_settings(kResWindowed);
  }
  void begin() {
    start();
    gfx_target_handles_init();
  }
  // A loss at the next present, noticed and reset by the frame after.
  void lose_and_reset() {
    // The first frame's present reports the loss and the second frame resets the device, so two
    // frames are needed. The count saved here must rise by exactly one. A failed ASSERT returns
    // from this helper only, and the calling test carries on.
    const u32 resets = device().resets;
    plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
    frame();
    frame();
    ASSERT_EQ(device().resets, resets + 1) << "the reset was refused";
  }
  // This counts device textures, not engine records or handles, so it can be 0 while a
  // RenderTarget handle is still held, as after a loss.
  static int live_textures() { return plat::harness::gfx_live_objects("texture"); }
};

// ---- Events -----------------------------------------------------------------------------------

struct ResourceRecorder {
  // Must stay the first member, because note() casts the GpuResource pointer straight back to a
  // ResourceRecorder.
  GpuResource res;
  char name;
};
// Shared by the callbacks below, which receive nothing but the resource. Clear it before each step
// whose events are compared.
std::string g_resource_events;

// Appends the slot letter, the resource's name and a space, so slot L on resource a reads "La ".
void note(GpuResource* r, char slot) {
  g_resource_events += slot;
  g_resource_events += reinterpret_cast<ResourceRecorder*>(r)->name;
  g_resource_events += ' ';
}
// The letters follow the table's slot order: D, C, L, R. The expected strings therefore show which
// slots ran as well as the order of the resources.
const GpuResourceOps kResourceRecorderOps = {[](GpuResource* r) { note(r, 'D'); }, [](GpuResource* r) { note(r, 'C'); },
                                     [](GpuResource* r) { note(r, 'L'); }, [](GpuResource* r) { note(r, 'R'); },
                                     nullptr};

TEST_F(Resources, EventsReachResourcesInCreationOrderSlotBySlot) {
  begin();
  ResourceRecorder a{{&kResourceRecorderOps, nullptr, nullptr}, 'a'};
  ResourceRecorder b{{&kResourceRecorderOps, nullptr, nullptr}, 'b'};
  ResourceRecorder c{{&kResourceRecorderOps, nullptr, nullptr}, 'c'};
  gfx_resource_link(&a.res);
  gfx_resource_link(&b.res);
  gfx_resource_link(&c.res);
  g_resource_events.clear();
  lose_and_reset();
  // A reset runs two slots only, L then R, and each slot finishes for all the linked resources
  // before the next begins. D and C stay silent because the device itself is kept.
  EXPECT_EQ(g_resource_events, "La Lb Lc Ra Rb Rc ");
  g_resource_events.clear();
  // Taking out the middle resource checks that its neighbours a and c are still reached, in their
  // old order.
  gfx_resource_unlink(&b.res);
  ASSERT_TRUE(gfx_device_recreate());
  // Recreation runs all four slots, in the order L, D, C, R.
  EXPECT_EQ(g_resource_events, "La Lc Da Dc Ca Cc Ra Rc ");
  // The recorders are locals, so they must leave the list before the test returns. Otherwise the
  // fixture's tear-down would find pointers to dead stack memory.
  gfx_resource_unlink(&a.res);
  gfx_resource_unlink(&c.res);
}

// ---- Buffers --------------------------------------------------------------------------------------

TEST_F(Resources, DefaultPoolBuffersComeBackWithTheirContentsAfterLossAndRecreation) {
  begin();
  // The refill records name their data in the arena, as level data does.
  auto* vertices = static_cast<u8*>(mem_up_take(&g_arena, 96, 4));
  auto* indices = static_cast<u16*>(mem_up_take(&g_arena, 24, 4));
  // The product is cut to a byte, so i = 37 gives 259, stored as 3. Neighbouring bytes always
  // differ, which makes a refill shifted by one byte show up.
  for (int i = 0; i < 96; ++i) vertices[i] = static_cast<u8>(i * 7);
  for (int i = 0; i < 12; ++i) indices[i] = static_cast<u16>(1000 + i);
  BufferCopySource vsrc{{0}, ArenaRef<u8>::of(vertices), 96};
  BufferCopySource isrc{{0}, ArenaRef<u8>::of(reinterpret_cast<u8*>(indices)), 24};
  // Vertex buffers are sized in bytes and index buffers in indices: 12 indices here are the 24
  // bytes named in isrc.
  GpuBuffer* vb = gfx_vb_create(96, gfx_restore_from_copy, &vsrc);
  GpuBuffer* ib = gfx_ib_create(12, gfx_restore_from_copy, &isrc);
  ASSERT_NE(vb, nullptr);
  ASSERT_NE(ib, nullptr);
  // The first fill is made by hand, with the same callback and record that creation was given for
  // later refills.
  gfx_restore_from_copy(vb, &vsrc);
  gfx_restore_from_copy(ib, &isrc);
  // The expected bytes are copied out before the loss, so the comparison does not lean on the
  // arena still holding them.
  const std::vector<u8> want_v(vertices, vertices + 96);
  const std::vector<u8> want_i(reinterpret_cast<u8*>(indices), reinterpret_cast<u8*>(indices) + 24);

  // The stand-in refuses a reset while any default-pool object lives, so a
  // successful reset proves every one was released first.
  lose_and_reset();
  EXPECT_NE(vb->vb, nullptr);
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(vb->vb), want_v);
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(ib->ib), want_i);

  // Recreation is tested apart from the reset because it takes a longer path, running the D and C
  // slots too. The device buffer is read through vb->vb afresh each time, since the object behind
  // the record is replaced.
  ASSERT_TRUE(gfx_device_recreate());
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(vb->vb), want_v);
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(ib->ib), want_i);
  gfx_vb_release(vb);
  gfx_ib_release(ib);
  EXPECT_EQ(gfx_pool_taken_buffers(), 0u);
}

TEST_F(Resources, AStaticBufferTheDeviceRefusesIsNull) {
  begin();
  // Armed after begin(), because start-up creates the vertex ring. Armed earlier, the failure
  // would hit the ring and stop the program instead.
  plat::harness::gfx_fail_calls(GfxCall::CreateVertexBuffer, 1, D3DERR_OUTOFVIDEOMEMORY);
  plat::harness::gfx_fail_calls(GfxCall::CreateIndexBuffer, 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(gfx_vb_create(64, nullptr, nullptr), nullptr);
  EXPECT_EQ(gfx_ib_create(64, nullptr, nullptr), nullptr);
  EXPECT_EQ(gfx_pool_taken_buffers(), 0u) << "the records went back";
}

// The fourth argument of gfx_ib_create picks the behaviour on an empty pool: with true the caller
// gets null, without it the program ends with a message.
TEST_F(Resources, LevelDataGetsNullFromAnEmptyPoolTheEngineStopsWithAMessage) {
  begin();
  std::vector<GpuBuffer*> taken;
  for (GpuBuffer* b; (b = gfx_ib_create(1, nullptr, nullptr, true)) != nullptr;) taken.push_back(b);
  // The full count is available, so nothing made during start-up holds a record from this pool.
  EXPECT_EQ(taken.size(), kIndexBufferRecords);
  for (GpuBuffer* b : taken) gfx_ib_release(b);

  // The fatal path ends the process, so it runs in a child. The loop asks for one buffer more than
  // the pool holds, and the return of 0 is reached only if that last request did not stop the
  // program.
  const auto r = zvtest::run_in_child([] {
    for (u32 i = 0; i <= kIndexBufferRecords; ++i) gfx_ib_create(1, nullptr, nullptr);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("[Zorvane] Zorvane ran out of index buffer records."), std::string::npos) << r.err;
}

TEST_F(Resources, TextureAndShaderRecordsAreMadeAgainFromTheirSources) {
  begin();
  GpuTexture* t = tex_create_from_dds(kBuiltinTextureDds, sizeof(kBuiltinTextureDds));
  ASSERT_NE(t, nullptr);
  // Counts the loads so far: 1 after creation, 2 after the reset and 3 after recreation, so each
  // step loads the source exactly once.
  const auto loads = [] { return plat::harness::gfx_dds_textures_loaded(); };
  EXPECT_EQ(loads(), 1u);
  const TextureEntry binding{0xFFFF, 0xFFFF, ArenaRef<TextureHead>::of(&t->head),
                             {kDefaultSamplerWord, 0, 1, 1, 1, D3DFMT_L8}};
  // Stage 2 holds the texture when the device is lost, so the loss is also tried with the texture
  // bound.
  gfx_bind_texture_stage(&binding, 2);
  // The smallest placeholder vertex shader: a "ZSO1" comment that declares nothing.
  const DWORD bytecode[] = {0xFFFE0300u, 0x000AFFFEu, 0x314F535Au, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0000FFFFu};
  GpuShader* vs = gfx_vs_create(bytecode);
  ASSERT_NE(vs, nullptr);
  ShaderUser first{};
  ShaderUser second{};
  // The users form a chain from vs->users through first to second, whose zeroed link ends it.
  // Checking both after recreation shows that the whole chain is updated, not just its head.
  first.next_vs_user = &second;
  vs->users = &first;

  lose_and_reset();
  EXPECT_EQ(loads(), 2u);
  EXPECT_NE(t->head.texture, nullptr);
  ASSERT_TRUE(gfx_device_recreate());
  EXPECT_EQ(loads(), 3u);
  EXPECT_NE(vs->vs, nullptr);
  EXPECT_EQ(first.vs, vs->vs) << "the users hold the new shader";
  EXPECT_EQ(second.vs, vs->vs);

  // Giving the record back unbinds it from its stage first.
  gfx_bind_texture_stage(&binding, 2);
  gfx_texture_release(t);
  EXPECT_EQ(gfx_stage_texture(2), nullptr);
  EXPECT_EQ(gfx_pool_taken_textures(), 0u);
  EXPECT_EQ(live_textures(), 0);
  // The shader's list still points at the locals first and second, so it has to be released before
  // they go out of scope.
  gfx_shader_release(vs);
  // A source the device refuses gives no record.
  plat::harness::gfx_fail_calls(GfxCall::CreateTexture, 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(tex_create_from_dds(kBuiltinTextureDds, sizeof(kBuiltinTextureDds)), nullptr);
  EXPECT_EQ(gfx_pool_taken_textures(), 0u);
}

// ---- Rings ------------------------------------------------------------------------------------------

struct ReserveCase {
  const char* name;
  u32 cursor;
  u32 bytes;
  u32 offset;  // expected
  // True when the reservation must restart the ring at 0, seen as the buffer's generation rising
  // by one.
  bool discards;
};

TEST_F(Resources, VertexRingReservationsRoundUpAndDiscardWhenTheyPassTheEnd) {
  begin();
  // Cursors round up to a multiple of 4 before the end is checked. With 5 bytes left the start
  // moves to end - 4, and 4 bytes finish exactly at the end, which is allowed. With 3 left it
  // moves to the end itself, so the ring is discarded. In the last case 16 MiB + 24 MiB passes the
  // end, though 24 MiB alone fits.
  const ReserveCase cases[] = {
      {"aligned", 16, 100, 16, false},
      {"odd cursor rounds up", 13, 4, 16, false},
      {"8 left, odd cursor, fits after rounding", kDynamicVertexBytes - 9, 4, kDynamicVertexBytes - 8, false},
      {"rounded end exactly at the limit", kDynamicVertexBytes - 5, 4, kDynamicVertexBytes - 4, false},
      {"rounded end past the limit", kDynamicVertexBytes - 3, 4, 0, true},
      {"too big for what is left", 0x1000000, 0x1800000, 0, true},
  };
  for (const ReserveCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_dynamic_rings.vb_cursor = c.cursor;
    const u32 generation = plat::harness::gfx_buffer_generation(g_dynamic_rings.vb);
    const RingRange r = gfx_dynvb_reserve(c.bytes);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(g_dynamic_rings.vb_cursor, c.offset + c.bytes);
    EXPECT_EQ(plat::harness::gfx_buffer_generation(g_dynamic_rings.vb), generation + (c.discards ? 1 : 0));
  }
  // Larger than the ring: refused, nothing moves.
  g_dynamic_rings.vb_cursor = 64;
  // A request no discard could satisfy is turned down before the cursor is touched, so the data
  // already in the ring stays usable.
  EXPECT_EQ(gfx_dynvb_reserve(kDynamicVertexBytes + 1).offset, kRingRefused);
  EXPECT_EQ(g_dynamic_rings.vb_cursor, 64u);
}

// An aligned reservation may grant less than was asked, so callers must read r.bytes. With 5 MiB
// left, a request for 10 MiB gets those 5 in place. With 3 MiB left, the ring is discarded and all
// 10 are granted from offset 0.
TEST_F(Resources, AlignedReservationsNeedOnlyFourMegabytesToStay) {
  begin();
  constexpr u32 kMiB = 0x100000;
  g_dynamic_rings.vb_cursor = kDynamicVertexBytes - 5 * kMiB;
  u32 generation = plat::harness::gfx_buffer_generation(g_dynamic_rings.vb);
  RingRange r = gfx_dynvb_reserve_aligned(16, 10 * kMiB);
  EXPECT_EQ(r.offset, kDynamicVertexBytes - 5 * kMiB);
  EXPECT_EQ(r.bytes, 5 * kMiB);
  EXPECT_EQ(plat::harness::gfx_buffer_generation(g_dynamic_rings.vb), generation);
  EXPECT_EQ(g_dynamic_rings.vb_cursor, r.offset) << "the caller advances it";

  g_dynamic_rings.vb_cursor = kDynamicVertexBytes - 3 * kMiB;
  r = gfx_dynvb_reserve_aligned(16, 10 * kMiB);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.bytes, 10 * kMiB);
  EXPECT_EQ(plat::harness::gfx_buffer_generation(g_dynamic_rings.vb), generation + 1);

  // Cursor 100 rounds up to 128 for an alignment of 64. Advancing by the 40 bytes used gives 168,
  // and the other 216 of the 256 granted stay free for the next reservation.
  g_dynamic_rings.vb_cursor = 100;
  r = gfx_dynvb_reserve_aligned(64, 256);
  EXPECT_EQ(r.offset, 128u);
  EXPECT_EQ(r.bytes, 256u);
  gfx_dynvb_advance(40);
  EXPECT_EQ(g_dynamic_rings.vb_cursor, 168u);
}

// The argument counts indices, while the result and the cursor are in bytes: 3 indices from offset
// 6 leave the cursor at 12.
TEST_F(Resources, IndexReservationsAreUnalignedAndDiscardAtTheEnd) {
  begin();
  g_dynamic_rings.ib_cursor = 6;
  EXPECT_EQ(gfx_dynib_reserve(3), 6u);
  EXPECT_EQ(g_dynamic_rings.ib_cursor, 12u);
  // Ten bytes hold exactly five indices, so this fills the ring to its end without a discard and
  // the next single index starts again at 0.
  g_dynamic_rings.ib_cursor = kDynamicIndexBytes - 10;
  EXPECT_EQ(gfx_dynib_reserve(5), kDynamicIndexBytes - 10);
  EXPECT_EQ(gfx_dynib_reserve(1), 0u) << "discarded";
  // Half the byte size plus one, in indices, is two bytes more than the ring holds. The refusal
  // leaves the cursor at 2, where the single index before it ended.
  EXPECT_EQ(gfx_dynib_reserve(kDynamicIndexBytes / 2 + 1), kRingRefused);
  EXPECT_EQ(g_dynamic_rings.ib_cursor, 2u);
}

TEST_F(Resources, EveryFrameDiscardsBothRingsAndStagedVerticesReachTheirRange) {
  begin();
  const u32 generation = plat::harness::gfx_buffer_generation(g_dynamic_rings.vb);
  g_dynamic_rings.vb_cursor = 1000;
  g_dynamic_rings.ib_cursor = 1000;
  frame();
  EXPECT_EQ(g_dynamic_rings.vb_cursor, 0u);
  EXPECT_EQ(g_dynamic_rings.ib_cursor, 0u);
  EXPECT_EQ(plat::harness::gfx_buffer_generation(g_dynamic_rings.vb), generation + 1);

  u8* mark = mem_up_mark(&g_arena);
  auto* staged = static_cast<u8*>(mem_up_take(&g_arena, 48, 4));
  u8 expected[48];
  // The pattern is kept in a second array because the upload hands the staged memory back to the
  // arena, after which it must not be read.
  for (int i = 0; i < 48; ++i) staged[i] = expected[i] = static_cast<u8>(0xA0 + i);
  const RingRange r = gfx_dynvb_reserve(48);
  gfx_dynvb_upload_arena(StagedRange{staged, staged + 48, r.offset});
  EXPECT_EQ(mem_up_mark(&g_arena), mark);  // the staged bytes are handed back
  const std::span<const u8> ring = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
  EXPECT_EQ(std::memcmp(ring.data() + r.offset, expected, 48), 0);
  // Bytes staged in scratch reach the ring too, and leave the upward cursor
  // where it is (it must not jump up to them).
  {
    ScratchScope scope;
    auto* scratch = static_cast<u8*>(mem_scratch_take(&g_arena, 48, 4));
    for (int i = 0; i < 48; ++i) scratch[i] = expected[i] = static_cast<u8>(0x40 + i);
    const RingRange s = gfx_dynvb_reserve(48);
    gfx_dynvb_upload_arena(StagedRange{scratch, scratch + 48, s.offset});
    EXPECT_EQ(mem_up_mark(&g_arena), mark);
    EXPECT_EQ(std::memcmp(plat::harness::gfx_buffer_view(g_dynamic_rings.vb).data() + s.offset, expected, 48), 0);
  }
  // The rings survive a loss and are discarded again afterwards.
  lose_and_reset();
  EXPECT_NE(g_dynamic_rings.vb, nullptr);
  EXPECT_NE(g_dynamic_rings.ib, nullptr);
}

// The failure is armed before start(), so it meets the vertex ring's creation during start-up.
// Unlike a static buffer, which comes back as null, the ring has no fallback and the process ends,
// hence the child.
TEST_F(Resources, ADynamicVertexRingThatCannotBeMadeIsFatal) {
  const auto r = zvtest::run_in_child([this] {
    plat::harness::gfx_fail_calls(GfxCall::CreateVertexBuffer, 1, D3DERR_OUTOFVIDEOMEMORY);
    start();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find(std::string("[Zorvane] ") + kDynamicVertexMessage), std::string::npos) << r.err;
}

// ---- Render targets ----------------------------------------------------------------------------------

TEST_F(Resources, ColourTargetsAreReusedBySizeAndReleasedAfterThirtyIdleFrames) {
  begin();
  RenderTarget* t = gfx_target_create(7, 256, 128, D3DFMT_A8R8G8B8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tag, 7);
  auto* entry = static_cast<ColourTargetEntry*>(t->entry);
  IDirect3DBaseTexture9* texture = entry->head.texture;
  gfx_target_release(t);
  frame();
  frame();
  const u32 creates = plat::harness::gfx_count(GfxCall::CreateTexture);
  // The tag plays no part in the match: a request with tag 8 gets the texture first made for tag
  // 7, as size and format agree.
  t = gfx_target_create(8, 256, 128, D3DFMT_A8R8G8B8);
  EXPECT_EQ(static_cast<ColourTargetEntry*>(t->entry)->head.texture, texture) << "used two frames ago: reused";
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateTexture), creates);
  // Another size or format is another texture.
  RenderTarget* other = gfx_target_create(0, 256, 128, D3DFMT_R32F);
  EXPECT_NE(static_cast<ColourTargetEntry*>(other->entry)->head.texture, texture);
  EXPECT_EQ(live_textures(), 2);

  // Released in the same frame: each goes after 31 idle frames, one per
  // frame.
  gfx_target_release(t);
  gfx_target_release(other);
  // Idle time counts from the latest release. Counted from the first one, t would already be 2 +
  // 31 = 33 frames idle after this loop and gone.
  for (int i = 0; i < 31; ++i) frame();
  EXPECT_EQ(live_textures(), 2);
  frame();
  EXPECT_EQ(live_textures(), 1);
  frame();
  EXPECT_EQ(live_textures(), 0);
}

TEST_F(Resources, AFullCacheEvictsItsOldestAvailableTarget) {
  begin();
  void* oldest = nullptr;
  // Each target gets its own width, starting at 16, so no request can reuse an earlier texture and
  // the cache really fills up.
  for (u32 i = 0; i < kColourTargetRecords; ++i) {
    RenderTarget* t = gfx_target_create(0, static_cast<u16>(16 + i), 16, D3DFMT_A8R8G8B8);
    if (i == 0) oldest = t->entry;
    gfx_target_release(t);
    // One frame is enough to make the first target older than the rest, and far too few for the
    // idle limit to release it.
    if (i == 0) frame();  // the first is the oldest
  }
  EXPECT_EQ(live_textures(), static_cast<int>(kColourTargetRecords));
  RenderTarget* fresh = gfx_target_create(0, 999, 16, D3DFMT_A8R8G8B8);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->entry, oldest) << "the oldest record was evicted and made again";
  // An unchanged count shows that the evicted texture was released, not just dropped from its
  // record.
  EXPECT_EQ(live_textures(), static_cast<int>(kColourTargetRecords));
  gfx_target_release(fresh);
}

TEST_F(Resources, LossDetachesTargetsThatStayValidAndGetNewObjects) {
  begin();
  RenderTarget* colour = gfx_target_create(1, 64, 64, D3DFMT_A8R8G8B8);
  RenderTarget* depth = gfx_depth_target_create(2, 64, 64, 0);
  ASSERT_NE(depth, nullptr);
  D3DSURFACE_DESC desc{};
  depth->surface->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  TextureEntry binding{};
  gfx_binding_from_target(colour, &binding);
  EXPECT_EQ(binding.sampler.word, 0x0A080A09u);
  EXPECT_EQ(binding.slot, 0xFFFF);
  EXPECT_EQ(binding.sampler.width, 64);
  // Binding the colour target makes the loss clear stage 3 as well. A target still alive at that
  // point would have the reset refused.
  gfx_bind_texture_stage(&binding, 3);

  lose_and_reset();
  // The handles outlive the loss but are empty. They must go through gfx_target_acquire before
  // their surfaces are used again.
  EXPECT_EQ(colour->entry, nullptr);
  EXPECT_EQ(colour->surface, nullptr);
  EXPECT_EQ(depth->entry, nullptr);
  EXPECT_EQ(live_textures(), 0);
  EXPECT_EQ(gfx_stage_texture(3), nullptr) << "unbound before release";
  EXPECT_TRUE(gfx_target_acquire(colour));
  EXPECT_TRUE(gfx_target_acquire(depth));
  EXPECT_NE(colour->surface, nullptr);
  // Both targets are back, yet only the colour one counts as a texture.
  EXPECT_EQ(live_textures(), 1);
  gfx_target_unbind_release(colour);
  gfx_target_release(depth);
}

TEST_F(Resources, AllColourRecordsInUseIsFatal) {
  const auto r = zvtest::run_in_child([this] {
    begin();
    // Distinct widths rule out reuse, so each pass takes a new record and the last pass asks for
    // one more than exist.
    for (u32 i = 0; i <= kColourTargetRecords; ++i) {
      RenderTarget* t = gfx_target_create(0, static_cast<u16>(16 + i), 16, D3DFMT_A8R8G8B8);
      // Keep the entry, return the handle so the 32 handles last.
      if (t != nullptr) t->entry = nullptr;
      gfx_target_release(t);
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find(std::string("[Zorvane] ") + kTargetsExhausted), std::string::npos) << r.err;
}

}  // namespace
