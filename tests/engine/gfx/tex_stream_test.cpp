// Image streaming over a started device: items asked for frame by frame,
// buffers and their victims, the worker's job order, cancels, flushes and
// stops, device resets, failed jobs and the worker's life.
//
// TexStream tests drive the worker's turns on the test thread, so every
// order is fixed; TexStreamWorker tests run the real "TexStr" thread (they
// also run under ThreadSanitizer). Any device call from the worker would
// break the device's thread rule, which fails the test that made it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gfx/slots.h"
#include "engine/gfx/tex_stream.h"
#include "platform/image/harness.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/image/image_writer.h"

namespace {

namespace h = plat::harness;
using Bytes = std::vector<u8>;

constexpr u16 kFirstSlot = 700;
constexpr u16 kW = 8;
constexpr u16 kH = 4;

class TexStream : public gfxtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gfxtest::write_settings(gfxtest::kWindowed);
    start();
    tex_slots_init(kFirstDynamicSlot);
    h::image_reset();
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    ASSERT_GE(tex_find_bmp_encoder(&g_tex_bmp_encoder), 0);
    tex_stream_start();
    queues_.assign(kTexStreamQueueBufferBytes, 0);
    for (u32 i = 0; i < 8; ++i) {
      pixels_.push_back(imgw::pattern(kW, kH, imgw::Pixels::Bgr, i + 1));
      images_.push_back(imgw::write_png(kW, kH, imgw::Pixels::Bgr, pixels_.back().data()));
    }
  }
  void TearDown() override {
    TexStreamer& s = g_tex_stream;
    if (manual_) {
      // No thread ran: answer what is left, then nothing is loading.
      while (tex_stream_worker_turn() == 1) {
      }
      tex_stream_pump_responses();
      s.state = kTexStreamOff;
      s.active_count = 0;
    }
    for (u8 g = 0; g < kTexStreamGroupCapacity; ++g) {
      if (s.groups[g].prev != nullptr) tex_stream_group_release(g);
    }
    EXPECT_EQ(s.state, kTexStreamOff);
    tex_stream_teardown();
    while (hooked()) gfx_device_hook_remove(tex_stream_device_event, nullptr);
    tex_slots_shutdown();
    GdiplusShutdown(token_);
    const h::ImageCounts c = h::image_counts();
    EXPECT_EQ(c.live_images, 0u);
    EXPECT_EQ(c.allocations, 0u);
    h::image_reset();
    DeviceTest::TearDown();
  }

  static bool hooked() {
    for (u8 i = 0; i < g_gfx.hook_count; ++i) {
      if (g_gfx.hooks[i].callback == tex_stream_device_event) return true;
    }
    return false;
  }

  TexStreamItemStart item_start(u32 i, u32 image) const {
    TexStreamItemStart s{};
    s.desc = TexStreamItemDesc{1, 0xFF, 1, 3, kW, kH, 0xABC000ull + i, 2};
    s.slot = static_cast<u16>(kFirstSlot + i);
    s.source = kTexSourceMemory;
    s.length = static_cast<u32>(images_[image].size());
    s.address = images_[image].data();
    return s;
  }

  std::vector<TexStreamItemStart> items_for(u32 count) const {
    std::vector<TexStreamItemStart> v;
    for (u32 i = 0; i < count; ++i) v.push_back(item_start(i, i));
    return v;
  }

  // A started group whose worker runs only in the test's turns.
  u8 manual_group(const std::vector<TexStreamItemStart>& items, u8 buffers) {
    manual_ = true;
    TexStreamer& s = g_tex_stream;
    const TexStreamGroupDesc desc{0x55, static_cast<u16>(items.size()), buffers};
    memory_.emplace_back(tex_stream_group_bytes(desc), 0);
    tex_stream_set_queues(queues_.data());
    const u8 g = static_cast<u8>(tex_stream_group_create(desc, memory_.back().data()));
    for (const TexStreamItemStart& it : items) {
      TexStreamItem* item = tex_stream_item_add(it.desc, it.slot, g, it.length);
      item->source = it.source;
      item->address = it.address;
      item->file_offset = it.file_offset;
    }
    s.groups[g].activity = kTexGroupActive;
    ++s.active_count;
    s.state = kTexStreamRunning;
    s.frame_counter = kTexStreamFirstFrame;
    return g;
  }

  // A group started as menu panels start one: the real worker.
  u8 started_group(const std::vector<TexStreamItemStart>& items, u8 buffers) {
    const TexStreamGroupDesc desc{0x66, static_cast<u16>(items.size()), buffers};
    memory_.emplace_back(tex_stream_group_bytes(desc), 0);
    const i32 g = tex_stream_group_start(queues_.data(), desc, memory_.back().data(), items.data(),
                                         static_cast<u16>(items.size()));
    EXPECT_GE(g, 0);
    return static_cast<u8>(g);
  }

  static TexStreamItem& item(u8 g, u16 i) { return g_tex_stream.groups[g].items[i]; }
  static u16 slot(u16 i) { return static_cast<u16>(kFirstSlot + i); }
  static u32 free_buffers(u8 g) {
    u32 n = 0;
    for (TexStreamBuffer* b = g_tex_stream.groups[g].free_buffers; b != nullptr; b = b->next) ++n;
    return n;
  }
  // Worker turns until it has nothing to do, then the answers.
  static void settle() {
    while (tex_stream_worker_turn() == 1) {
    }
    tex_stream_pump_responses();
  }
  // The items of the group that are loading, by index.
  static std::vector<u16> loading(u8 g) {
    std::vector<u16> v;
    for (u16 i = 0; i < g_tex_stream.groups[g].item_count; ++i) {
      if (item(g, i).state == kTexItemLoading) v.push_back(i);
    }
    return v;
  }
  // The texture pixels a loaded item's buffer holds.
  Bytes texture_of(u8 g, u16 i) {
    IDirect3DTexture9* t = item(g, i).buffer->system_texture;
    D3DLOCKED_RECT r{};
    EXPECT_TRUE(d3d_succeeded(t->LockRect(0, &r, nullptr, 0)));
    Bytes out;
    for (u32 y = 0; y < kH; ++y) {
      const u8* row = static_cast<const u8*>(r.pBits) + static_cast<size_t>(y) * r.Pitch;
      out.insert(out.end(), row, row + kW * 4);
    }
    t->UnlockRect(0);
    return out;
  }
  Bytes expected(u32 image, u8 alpha) const {
    Bytes out;
    for (size_t p = 0; p < pixels_[image].size(); p += 3) {
      out.insert(out.end(), {pixels_[image][p], pixels_[image][p + 1], pixels_[image][p + 2], alpha});
    }
    return out;
  }

  ULONG_PTR token_ = 0;
  bool manual_ = false;
  Bytes queues_;
  std::vector<Bytes> memory_;
  std::vector<Bytes> pixels_;
  std::vector<Bytes> images_;
};

// ---- Items, frame by frame ---------------------------------------------------------------------------

TEST_F(TexStream, ALoadedImageIsBoundOnlyInFramesThatAskForItAndKeepsItsBuffer) {
  const u8 g = manual_group(items_for(1), 1);
  EXPECT_FALSE(tex_stream_item_require(slot(0), g, false));
  EXPECT_EQ(item(g, 0).state, kTexItemLoading);
  settle();
  ASSERT_EQ(item(g, 0).state, kTexItemLoaded);
  EXPECT_EQ(texture_of(g, 0), expected(0, 0xFF));
  const SamplerWord& sw = item(g, 0).entry.sampler;
  EXPECT_EQ(sw.word, 1u | 3u << 3 | 2u << 9 | 1u << 19 | 1u << 25 | 1u << 27);
  EXPECT_EQ(sw.width, kW);
  EXPECT_EQ(sw.height, kH);
  EXPECT_EQ(sw.format, 21u);

  // Frame n asks for it: bound under its key.
  tex_stream_frame();
  EXPECT_TRUE(tex_stream_item_require(slot(0), g, false));
  EXPECT_EQ(tex_slot_entry(slot(0)), &item(g, 0).entry);
  EXPECT_EQ(tex_slot_find(0xABC000u, 0), slot(0));
  EXPECT_EQ(gfx_entry_texture(item(g, 0).entry), &item(g, 0).buffer->texture->head);
  // Frame n + 1 does not: unbound, still loaded, the buffer kept.
  tex_stream_frame();
  EXPECT_EQ(tex_slot_entry(slot(0)), nullptr);
  EXPECT_EQ(item(g, 0).state, kTexItemLoaded);
  EXPECT_NE(item(g, 0).buffer, nullptr);
  EXPECT_EQ(free_buffers(g), 0u);
  // Asked for again much later: bound again without a new load.
  for (int i = 0; i < 10; ++i) tex_stream_frame();
  EXPECT_TRUE(tex_stream_item_require(slot(0), g, false));
  EXPECT_EQ(tex_slot_entry(slot(0)), &item(g, 0).entry);
}

TEST_F(TexStream, ALoadingItemNotAskedForIsCancelledAtTheSecondFrame) {
  const u8 g = manual_group(items_for(1), 1);
  tex_stream_item_require(slot(0), g, false);  // wanted 1
  tex_stream_worker_pump_requests();
  ASSERT_EQ(g_tex_stream.job_count, 1);
  tex_stream_frame();  // wanted 0
  tex_stream_worker_pump_requests();
  EXPECT_EQ(g_tex_stream.job_count, 1) << "no cancel at the first frame";
  tex_stream_frame();  // the cancel
  tex_stream_worker_pump_requests();
  EXPECT_EQ(g_tex_stream.job_count, 0);
  tex_stream_pump_responses();
  EXPECT_EQ(item(g, 0).state, kTexItemIdle);
  EXPECT_EQ(item(g, 0).buffer, nullptr);
  EXPECT_EQ(free_buffers(g), 1u);
  EXPECT_EQ(item(g, 0).failed, 0) << "a cancelled item may load again";
  tex_stream_item_require(slot(0), g, false);
  EXPECT_EQ(item(g, 0).state, kTexItemLoading);
}

TEST_F(TexStream, AnItemAskedForInFrameNKeepsItsBufferUntilFrameNPlus3) {
  const u8 g = manual_group(items_for(2), 1);
  tex_stream_item_require(slot(0), g, false);
  settle();
  tex_stream_frame();
  ASSERT_TRUE(tex_stream_item_require(slot(0), g, false));  // frame n
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    tex_stream_item_require(slot(1), g, false);
    EXPECT_EQ(item(g, 1).state, kTexItemIdle);
    EXPECT_EQ(item(g, 0).state, kTexItemLoaded);
    tex_stream_frame();
  }
  // Frame n + 3.
  tex_stream_item_require(slot(1), g, false);
  EXPECT_EQ(item(g, 1).state, kTexItemLoading);
  EXPECT_EQ(item(g, 0).state, kTexItemIdle);
  EXPECT_EQ(item(g, 0).buffer, nullptr);
  // The victim's request is back where its entry was.
  EXPECT_EQ(item(g, 0).request.width, kW);
  EXPECT_EQ(item(g, 0).request.height, kH);
  EXPECT_EQ(item(g, 0).request.address_u, 1);
  EXPECT_EQ(item(g, 0).request.address_v, 3);
  EXPECT_EQ(item(g, 0).request.filter, 2u);
  settle();
  EXPECT_EQ(texture_of(g, 1), expected(1, 0xFF));
}

TEST_F(TexStream, AListCallStartsOneLoadAndTheThirdOfThreeWaitsForTwoBuffers) {
  const u8 g = manual_group(items_for(3), 2);
  const u16 list[3] = {slot(0), slot(1), slot(2)};
  tex_stream_group_request(g, list, 3);
  EXPECT_EQ(loading(g), std::vector<u16>{0});
  tex_stream_group_request(g, list, 3);
  EXPECT_EQ(loading(g), std::vector<u16>{0}) << "nothing new while one is loading";
  settle();
  tex_stream_group_request(g, list, 3);
  EXPECT_EQ(loading(g), std::vector<u16>{1});
  settle();
  tex_stream_group_request(g, list, 3);
  EXPECT_TRUE(loading(g).empty());
  EXPECT_EQ(item(g, 2).state, kTexItemIdle) << "no buffer after its place in the list";
  // Placed first, it takes the buffer of the last in the list once that is
  // no longer wanted.
  tex_stream_frame();
  const u16 again[3] = {slot(2), slot(0), slot(1)};
  tex_stream_group_request(g, again, 3);
  EXPECT_EQ(loading(g), std::vector<u16>{2});
  EXPECT_EQ(item(g, 1).state, kTexItemIdle);
  EXPECT_EQ(item(g, 0).state, kTexItemLoaded);
}

// Each row: four items, three of them loaded with the ages and wanted
// counts given; item 3 asks (alone, or in a list); which one loses its buffer.
TEST_F(TexStream, VictimsAreChosenByPlaceThenAge) {
  struct Case {
    const char* name;
    u8 age[3];
    u8 wanted[3];
    std::vector<u16> list;  // empty: tex_stream_item_require of item 3
    int victim;             // -1: none
  };
  const Case cases[] = {
      {"the oldest", {4, 9, 2}, {0, 0, 0}, {}, 1},
      {"the first of equal ages", {7, 3, 7}, {0, 0, 0}, {}, 0},
      {"wanted items are kept", {4, 9, 2}, {0, 1, 0}, {}, 0},
      {"all wanted: none", {4, 9, 2}, {3, 1, 2}, {}, -1},
      {"list: unlisted first", {1, 1, 1}, {0, 0, 0}, {3, 0, 2}, 1},
      {"list: the last place", {1, 1, 1}, {0, 0, 0}, {3, 0, 1, 2}, 2},
      {"list: equal places (unlisted), the oldest", {1, 8, 5}, {0, 0, 0}, {3}, 1},
      {"list: only after the idle item's place", {1, 1, 1}, {0, 0, 0}, {0, 1, 2, 3}, -1},
      {"list: not wanted only", {1, 1, 1}, {0, 0, 2}, {3, 0, 1, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u8 g = manual_group(items_for(4), 3);
    for (u16 i = 0; i < 3; ++i) {
      tex_stream_item_require(slot(i), g, false);
      settle();
    }
    TexStreamBuffer* before[3];
    for (u16 i = 0; i < 3; ++i) {
      ASSERT_EQ(item(g, i).state, kTexItemLoaded);
      item(g, i).age = c.age[i];
      item(g, i).wanted = c.wanted[i];
      before[i] = item(g, i).buffer;
    }
    if (c.list.empty()) {
      tex_stream_item_require(slot(3), g, false);
    } else {
      std::vector<u16> slots;
      for (u16 i : c.list) slots.push_back(slot(i));
      tex_stream_group_request(g, slots.data(), static_cast<u16>(slots.size()));
    }
    for (u16 i = 0; i < 3; ++i) {
      EXPECT_EQ(item(g, i).state, static_cast<int>(i) == c.victim ? kTexItemIdle : kTexItemLoaded) << i;
    }
    if (c.victim >= 0) {
      EXPECT_EQ(item(g, 3).state, kTexItemLoading);
      EXPECT_EQ(item(g, 3).buffer, before[c.victim]);
      // Same size and format: the buffer keeps its textures.
      EXPECT_NE(item(g, 3).buffer->system_texture, nullptr);
      EXPECT_NE(item(g, 3).buffer->texture, nullptr);
    } else {
      EXPECT_EQ(item(g, 3).state, kTexItemIdle);
    }
    settle();
    tex_stream_group_release(g);
    gfx_device_hook_remove(tex_stream_device_event, nullptr);
    manual_ = false;
  }
}

TEST_F(TexStream, ABufferOfAnotherSizeIsMadeAgain) {
  std::vector<TexStreamItemStart> items = items_for(2);
  const Bytes wide_pixels = imgw::pattern(12, 4, imgw::Pixels::Bgr, 9);
  const Bytes wide = imgw::write_png(12, 4, imgw::Pixels::Bgr, wide_pixels.data());
  items[1].desc.width = 12;
  items[1].address = wide.data();
  items[1].length = static_cast<u32>(wide.size());
  const u8 g = manual_group(items, 1);
  tex_stream_item_require(slot(0), g, false);
  settle();
  for (int i = 0; i < 3; ++i) tex_stream_frame();
  tex_stream_item_require(slot(1), g, false);
  ASSERT_EQ(item(g, 1).state, kTexItemLoading);
  EXPECT_EQ(item(g, 1).buffer->texture, nullptr) << "the device texture was given back";
  D3DSURFACE_DESC d{};
  item(g, 1).buffer->system_texture->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 12u);
  settle();
  EXPECT_EQ(item(g, 1).state, kTexItemLoaded);
  EXPECT_EQ(item(g, 1).entry.sampler.width, 12);
}

// ---- The worker's order ------------------------------------------------------------------------------

TEST_F(TexStream, TheWorkerTakesTheGreatestPriorityAndTiesInListOrder) {
  const u8 g = manual_group(items_for(4), 4);
  // Items 0 and 1 in one frame (equal priority), then 2, then 3.
  tex_stream_item_require(slot(0), g, false);
  tex_stream_item_require(slot(1), g, false);
  tex_stream_frame();
  for (u16 i = 0; i < 2; ++i) tex_stream_item_require(slot(i), g, false);
  tex_stream_item_require(slot(2), g, false);
  tex_stream_frame();
  for (u16 i = 0; i < 3; ++i) tex_stream_item_require(slot(i), g, false);
  tex_stream_item_require(slot(3), g, false);
  // Item 1 is asked for urgently: the newest priority, tied with item 3's,
  // and item 1 stands earlier in the list. Each job taken out moves the
  // last one into its place.
  tex_stream_item_require(slot(1), g, true);
  std::vector<u16> order;
  while (tex_stream_worker_turn() == 1) {
    tex_stream_pump_responses();
    for (u16 i = 0; i < 4; ++i) {
      if (item(g, i).state == kTexItemLoaded && std::find(order.begin(), order.end(), i) == order.end()) {
        order.push_back(i);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<u16>{1, 3, 2, 0}));
}

TEST_F(TexStream, ACancelReadAfterItsJobWasTakenIsNotAnswered) {
  const u8 g = manual_group(items_for(2), 2);
  // Cancelled before the worker took it: answered cancelled, not decoded.
  tex_stream_item_require(slot(0), g, false);
  tex_stream_frame();
  tex_stream_frame();
  ASSERT_EQ(tex_stream_worker_turn(), 0);
  tex_stream_pump_responses();
  EXPECT_EQ(item(g, 0).state, kTexItemIdle);
  EXPECT_EQ(h::image_counts().loads, 0u);
  // Taken first: the cancel that comes in while it decodes finds nothing,
  // and the loaded answer is the only one.
  tex_stream_item_require(slot(1), g, false);
  ASSERT_EQ(tex_stream_worker_turn(), 1);
  const u8 cancel[4] = {g, 0, 1, 0};
  tex_stream_post_request(kTexReqCancel, cancel, 4, false);
  EXPECT_EQ(tex_stream_worker_turn(), 0);
  const RingPositions& r = g_tex_stream.responses.positions;
  EXPECT_EQ((r.write - r.read) & 1023u, 5u) << "one answer of 5 bytes";
  tex_stream_pump_responses();
  EXPECT_EQ(item(g, 1).state, kTexItemLoaded);
}

TEST_F(TexStream, SuspendingAGroupCancelsAllItsJobsAndUnbindsItsSlots) {
  const u8 g = manual_group(items_for(4), 4);
  tex_stream_item_require(slot(0), g, false);
  settle();
  tex_stream_frame();
  ASSERT_TRUE(tex_stream_item_require(slot(0), g, false));
  for (u16 i = 1; i < 4; ++i) tex_stream_item_require(slot(i), g, false);
  tex_stream_group_set_active(g, true);
  EXPECT_EQ(g_tex_stream.groups[g].activity, kTexGroupSuspended);
  EXPECT_EQ(tex_slot_entry(slot(0)), nullptr);
  // The request after the group's cancel is read as its own.
  tex_stream_post_request(kTexReqStop, nullptr, 0, false);
  EXPECT_EQ(tex_stream_worker_turn(), 2);
  g_tex_stream.worker_stop = 0;
  EXPECT_EQ(g_tex_stream.job_count, 0);
  tex_stream_pump_responses();
  EXPECT_TRUE(loading(g).empty());
  EXPECT_EQ(free_buffers(g), 3u);
  EXPECT_EQ(item(g, 0).state, kTexItemLoaded);
  tex_stream_group_set_active(g, true);
  EXPECT_EQ(g_tex_stream.groups[g].activity, kTexGroupSuspended);
  tex_stream_group_set_active(g, false);
  EXPECT_EQ(g_tex_stream.groups[g].activity, kTexGroupActive);
}

TEST_F(TexStream, AFlushDropsEveryJobAndAnswersOnlyTheFlush) {
  const u8 g = manual_group(items_for(3), 3);
  for (u16 i = 0; i < 3; ++i) tex_stream_item_require(slot(i), g, false);
  tex_stream_post_request(kTexReqFlush, nullptr, 0, false);
  EXPECT_EQ(tex_stream_worker_pump_requests(), 1);
  EXPECT_EQ(g_tex_stream.job_count, 0);
  const TexStreamRing& r = g_tex_stream.responses;
  ASSERT_EQ(r.positions.write - r.positions.read, 1u);
  EXPECT_EQ(r.data[r.positions.read], kTexRespFlushed);
  // The device hook reads that flushed answer and drops every buffer; the
  // flush it posts itself is answered when the test ends.
  tex_stream_device_event(kDeviceEventLosing, nullptr);
  for (u16 i = 0; i < 3; ++i) {
    EXPECT_EQ(item(g, i).state, kTexItemIdle);
    EXPECT_EQ(item(g, i).buffer, nullptr);
  }
  EXPECT_EQ(free_buffers(g), 3u);
}

TEST_F(TexStream, AStopEndsTheWorkerEvenWhileAnAnswerWaitsForRoom) {
  const u8 g = manual_group(items_for(1), 1);
  tex_stream_item_require(slot(0), g, false);  // a load waits in the ring
  tex_stream_post_request(kTexReqStop, nullptr, 0, false);
  // The response ring fills up (1023 bytes); the next answer pumps the
  // requests: the load is taken, then the stop abandons the answer.
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(tex_stream_post_response(kTexRespFlushed, nullptr, 0));
  EXPECT_FALSE(tex_stream_post_response(kTexRespFlushed, nullptr, 0));
  EXPECT_EQ(g_tex_stream.job_count, 1);
  EXPECT_EQ(tex_stream_worker_turn(), 2);
  EXPECT_TRUE(tex_stream_pump_responses());
  // A worker started again does the job that was left.
  g_tex_stream.worker_stop = 0;
  settle();
  EXPECT_EQ(item(g, 0).state, kTexItemLoaded);
}

TEST_F(TexStream, MoreLoadsThanTheJobListHoldsAreAnsweredCancelled) {
  const u8 g = manual_group(items_for(1), 1);
  // Sixteen jobs from elsewhere fill the list.
  g_tex_stream.job_count = kTexStreamJobCapacity;
  for (u8 i = 0; i < kTexStreamJobCapacity; ++i) g_tex_stream.jobs[i] = TexStreamJob{3, 1, i};
  tex_stream_item_require(slot(0), g, false);
  EXPECT_EQ(tex_stream_worker_pump_requests(), 1);
  g_tex_stream.job_count = 0;
  tex_stream_pump_responses();
  EXPECT_EQ(item(g, 0).state, kTexItemIdle);
  EXPECT_EQ(item(g, 0).failed, 0);
  EXPECT_EQ(free_buffers(g), 1u);
}

// ---- The real worker -----------------------------------------------------------------------------------

using TexStreamWorker = TexStream;

TEST_F(TexStreamWorker, WaitsLoadEveryItemAndReleasingTheLastGroupEndsTheWorker) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const u8 g = started_group(items_for(4), 4);
    EXPECT_EQ(g_tex_stream.state, kTexStreamRunning);
    EXPECT_EQ(g_tex_stream.frame_counter, kTexStreamFirstFrame);
    const u16 slots[4] = {slot(0), slot(1), slot(2), slot(3)};
    EXPECT_TRUE(tex_stream_wait_items(4, g, slots));
    for (u16 i = 0; i < 4; ++i) {
      EXPECT_EQ(tex_slot_entry(slot(i)), &item(g, i).entry);
      EXPECT_EQ(texture_of(g, i), expected(i, 0xFF));
    }
    EXPECT_TRUE(tex_stream_group_busy(g));  // wanted for three frames
    tex_stream_group_release(g);
    EXPECT_EQ(g_tex_stream.state, kTexStreamOff);
    EXPECT_EQ(thread_atomic_load_u8(&g_tex_stream.worker.busy), 0);
    EXPECT_EQ(tex_slot_entry(slot(0)), nullptr);
    EXPECT_EQ(g_tex_stream.slots[slot(0)].group, kTexStreamNotStreamed);
    gfx_device_hook_remove(tex_stream_device_event, nullptr);
  }
  EXPECT_EQ(gfx_pool_taken_textures(), 0u) << "every streamed texture given back";
}

TEST_F(TexStreamWorker, ADeviceResetWithJobsQueuedLeavesEveryItemIdleAndLoadsAgain) {
  const u8 g = started_group(items_for(6), 6);
  const u16 slots[6] = {slot(0), slot(1), slot(2), slot(3), slot(4), slot(5)};
  for (u16 i = 0; i < 6; ++i) tex_stream_item_require(slots[i], g, false);
  h::gfx_lose_now();
  frame();  // the hook flushes before the reset
  frame();
  for (u16 i = 0; i < 6; ++i) {
    EXPECT_EQ(item(g, i).state, kTexItemIdle) << i;
    EXPECT_EQ(item(g, i).buffer, nullptr);
  }
  EXPECT_EQ(free_buffers(g), 6u);
  EXPECT_EQ(g_tex_stream.job_count, 0);
  const RingPositions& r = g_tex_stream.responses.positions;
  EXPECT_EQ(r.read, thread_ring_load_write(&r)) << "nothing answered after the flush";
  EXPECT_TRUE(tex_stream_wait_items(6, g, slots));
  EXPECT_EQ(texture_of(g, 5), expected(5, 0xFF));
}

TEST_F(TexStreamWorker, FailedJobsEndTheWaitsAndDoNotLoadAgainUntilTheGroupIsFreed) {
  std::vector<TexStreamItemStart> items = items_for(5);
  items[1].desc.width = kW + 1;  // another size than the image's
  items[2].desc.colour = 0;      // an 8-bit texture
  items[3].source = kTexSourceFile;
  items[3].address = "/host/../x.png";
  items[3].length = 0;
  h::image_fail_decodes(1);  // the first job decoded: item 0
  const u8 g = started_group(items, 5);
  const u16 slots[5] = {slot(0), slot(1), slot(2), slot(3), slot(4)};
  tex_stream_item_require(slot(0), g, true);
  const u16 first[1] = {slot(0)};
  EXPECT_FALSE(tex_stream_wait_items(1, g, first));
  EXPECT_FALSE(tex_stream_wait_items(5, g, slots));
  for (u16 i = 0; i < 4; ++i) {
    EXPECT_EQ(item(g, i).state, kTexItemIdle) << i;
    EXPECT_EQ(item(g, i).failed, 1) << i;
  }
  EXPECT_EQ(item(g, 4).state, kTexItemLoaded);
  EXPECT_EQ(free_buffers(g), 4u);
  // Asking again starts nothing.
  EXPECT_FALSE(tex_stream_item_require(slot(0), g, true));
  EXPECT_EQ(item(g, 0).state, kTexItemIdle);
  for (int i = 0; i < 4; ++i) tex_stream_frame();
  EXPECT_FALSE(tex_stream_group_busy(g));
  tex_stream_group_release(g);
  gfx_device_hook_remove(tex_stream_device_event, nullptr);
  // A group made again starts afresh: the decode fault was used up.
  const u8 again = started_group(items_for(1), 1);
  EXPECT_TRUE(tex_stream_wait_items(1, again, first));
}

TEST_F(TexStreamWorker, EndingUseAndFreeingAGroupWithJobsInFlightWaitsForTheWorker) {
  const u8 g = started_group(items_for(4), 4);
  for (u16 i = 0; i < 4; ++i) tex_stream_item_require(slot(i), g, false);
  tex_stream_group_end_use(g);
  EXPECT_EQ(g_tex_stream.state, kTexStreamStopping);
  tex_stream_group_free_slots(g);  // no job may still write into its textures
  EXPECT_EQ(g_tex_stream.state, kTexStreamOff);
  EXPECT_EQ(gfx_pool_taken_textures(), 0u);
}

}  // namespace
