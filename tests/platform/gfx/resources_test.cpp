// The Direct3D 9 stand-in's resources and device state: buffer storage and
// the lock rules, textures with levels and pitches, copies and clears, the
// state tables with their defaults, and the counters of sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/harness.h"
#include "tests/platform/gfx/draw_setup.h"
#include "tests/platform/gfx/present_params.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"
#include "tests/support/child.h"
#include "tests/support/heap_count.h"

namespace {

namespace h = plat::harness;

using zvtest::fake_window;
using zvtest::windowed_params;

class GfxResources : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::gfx_reset();
    h::gfx_log_enable(true);
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &factory_), S_OK);
    D3DPRESENT_PARAMETERS p = windowed_params();
    ASSERT_EQ(factory_->CreateDeviceEx(0, D3DDEVTYPE_HAL, fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                       nullptr, &device_),
              S_OK);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
    factory_->Release();
    EXPECT_EQ(h::gfx_live_objects(), 0) << "objects left alive";
    h::gfx_reset();
  }

  IDirect3DVertexBuffer9* vb(UINT length, DWORD usage) {
    IDirect3DVertexBuffer9* b = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(length, usage, 0, D3DPOOL_DEFAULT, &b, nullptr), S_OK);
    return b;
  }

  IDirect3D9Ex* factory_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
};

// ---- Render targets of changing sizes --------------------------------------------------------------

// A pass whose target follows a moving region makes a target of a new size
// most frames and lets an older one go: past the first few, that takes no
// heap call, and each new target answers with its own size and format.
TEST_F(GfxResources, TargetsMadeAndLetGoInTurnTakeNoHeapCall) {
  if (!test_heap_counted()) GTEST_SKIP() << "the heap calls are not counted in this build";
  struct Kind {
    D3DFORMAT format;
    DWORD usage;
  };
  const Kind kinds[] = {{D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET}, {D3DFMT_R32F, D3DUSAGE_RENDERTARGET}};
  uint64_t calls = 0;
  IDirect3DTexture9* held = nullptr;  // one target alive across each turn, as a cache keeps them
  for (int round = 0; round < 300; ++round) {
    const Kind& k = kinds[round % 2];
    const UINT w = 16 + static_cast<UINT>(round * 7 % 300);
    const UINT hgt = 9 + static_cast<UINT>(round * 13 % 200);
    const uint64_t before = test_heap_calls();
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(w, hgt, 1, k.usage, k.format, D3DPOOL_DEFAULT, &t, nullptr), S_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), S_OK);
    D3DSURFACE_DESC d{};
    ASSERT_EQ(s->GetDesc(&d), S_OK);
    s->Release();
    if (held != nullptr) held->Release();
    held = t;
    if (round >= 8) calls += test_heap_calls() - before;
    ASSERT_EQ(d.Width, w) << "round " << round;
    ASSERT_EQ(d.Height, hgt) << "round " << round;
    ASSERT_EQ(d.Format, k.format) << "round " << round;
    ASSERT_EQ(d.Usage, k.usage) << "round " << round;
  }
  held->Release();
  EXPECT_EQ(calls, 0u);
}

// ---- Buffer locks ----------------------------------------------------------------------------------

struct LockCase {
  const char* name;
  DWORD usage;
  UINT offset;
  UINT size;
  DWORD flags;
  HRESULT result;
  const char* rule;  // null: no violation
};

TEST_F(GfxResources, BufferLockRulesAnswerAsTheRealInterface) {
  const LockCase cases[] = {
      {"whole static", D3DUSAGE_WRITEONLY, 0, 0, 0, S_OK, nullptr},
      {"range at the end", D3DUSAGE_WRITEONLY, 60, 4, 0, S_OK, nullptr},
      {"past the end", D3DUSAGE_WRITEONLY, 60, 8, 0, D3DERR_INVALIDCALL, "gfx.lock.out_of_range"},
      {"offset past the end", D3DUSAGE_WRITEONLY, 65, 1, 0, D3DERR_INVALIDCALL, "gfx.lock.out_of_range"},
      {"discard on static", D3DUSAGE_WRITEONLY, 0, 0, D3DLOCK_DISCARD, D3DERR_INVALIDCALL,
       "gfx.lock.discard_on_static"},
      {"no-overwrite on static", D3DUSAGE_WRITEONLY, 0, 4, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL,
       "gfx.lock.nooverwrite_on_static"},
      {"discard on dynamic", D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, 0, D3DLOCK_DISCARD, S_OK, nullptr},
      {"no-overwrite on dynamic", D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 8, 8, D3DLOCK_NOOVERWRITE, S_OK, nullptr},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexBuffer9* b = vb(64, c.usage);
    if (c.rule != nullptr) h::expect_violation(c.rule);
    void* data = nullptr;
    EXPECT_EQ(b->Lock(c.offset, c.size, &data, c.flags), c.result);
    if (c.result == S_OK) {
      EXPECT_NE(data, nullptr);
      EXPECT_EQ(b->Unlock(), S_OK);
    }
    b->Release();
  }
}

TEST_F(GfxResources, NestedLocksAndUnpairedUnlocksAreRefused) {
  IDirect3DVertexBuffer9* b = vb(64, D3DUSAGE_WRITEONLY);
  void* data = nullptr;
  h::expect_violation("gfx.lock.unlock_without_lock");
  EXPECT_EQ(b->Unlock(), D3DERR_INVALIDCALL);
  ASSERT_EQ(b->Lock(0, 16, &data, 0), S_OK);
  h::expect_violation("gfx.lock.nested");
  EXPECT_EQ(b->Lock(16, 16, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(b->Unlock(), S_OK);
  EXPECT_EQ(b->Unlock(), D3DERR_INVALIDCALL);
  b->Release();
}

TEST_F(GfxResources, DiscardGivesAFreshPoisonedGenerationAndNoOverwriteMustAvoidDrawnRanges) {
  IDirect3DVertexBuffer9* b = vb(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  void* data = nullptr;
  ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
  std::memset(data, 0x11, 256);
  b->Unlock();
  const uint32_t first = h::gfx_buffer_generation(b);

  // A draw of vertices 2..5 (stride 16) reads bytes [32, 96).
  zvtest::DrawSetup setup;
  ASSERT_TRUE(setup.make(device_));
  setup.bind(device_);
  ASSERT_EQ(device_->BeginScene(), S_OK);
  ASSERT_EQ(device_->SetStreamSource(0, b, 0, 16), S_OK);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), S_OK);
  // Writing after the drawn range is what no-overwrite is for.
  EXPECT_EQ(b->Lock(96, 32, &data, D3DLOCK_NOOVERWRITE), S_OK);
  b->Unlock();
  // Writing over it is the fault the rule catches; the call still succeeds.
  h::expect_violation("gfx.lock.nooverwrite_drawn");
  EXPECT_EQ(b->Lock(64, 8, &data, D3DLOCK_NOOVERWRITE), S_OK);
  b->Unlock();
  EXPECT_EQ(plat::harness::violation_count("gfx.lock.nooverwrite_drawn"), 1);

  // After a discard the drawn ranges belong to the old generation.
  ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
  EXPECT_EQ(h::gfx_buffer_generation(b), first + 1);
  EXPECT_EQ(static_cast<uint8_t*>(data)[40], h::kGfxPoison);
  b->Unlock();
  EXPECT_EQ(b->Lock(32, 64, &data, D3DLOCK_NOOVERWRITE), S_OK);
  b->Unlock();
  ASSERT_EQ(device_->EndScene(), S_OK);
  b->Release();
  setup.release();
}

// Bytes written in one generation are never seen in a later one: after a
// DISCARD only what was written since reads as anything but poison, on
// every page of a buffer whose length is not a whole number of pages.
TEST_F(GfxResources, AfterADiscardOnlyWhatWasWrittenSinceIsSeen) {
  struct Write {
    UINT offset;
    UINT size;
  };
  constexpr UINT kLength = 3 * 4096 + 100;
  const Write writes[] = {
      {0, 16}, {4090, 12}, {8000, 4000}, {kLength - 8, 8}, {0, kLength},
  };
  IDirect3DVertexBuffer9* b = vb(kLength, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  void* data = nullptr;
  ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
  std::memset(data, 0x11, kLength);
  b->Unlock();
  for (const Write& w : writes) {
    SCOPED_TRACE(w.offset);
    // The frame's own DISCARD of the whole buffer, then a write after it.
    ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
    b->Unlock();
    ASSERT_EQ(b->Lock(w.offset, w.size, &data, D3DLOCK_NOOVERWRITE), S_OK);
    std::memset(data, 0x22, w.size);
    b->Unlock();
    // Seen through the storage and through a later lock alike.
    const std::vector<uint8_t> bytes = h::gfx_buffer_bytes(b);
    ASSERT_EQ(bytes.size(), kLength);
    const std::span<const uint8_t> view = h::gfx_buffer_view(b);
    ASSERT_EQ(view.size(), kLength);
    ASSERT_EQ(b->Lock(0, 0, &data, 0), S_OK);
    const auto* locked = static_cast<const uint8_t*>(data);
    for (UINT i = 0; i < kLength; ++i) {
      const uint8_t want = i >= w.offset && i < w.offset + w.size ? 0x22 : h::kGfxPoison;
      ASSERT_EQ(bytes[i], want) << "byte " << i;
      ASSERT_EQ(view[i], want) << "byte " << i;
      ASSERT_EQ(locked[i], want) << "byte " << i;
    }
    b->Unlock();
  }
  b->Release();
}

// Pages of the buffer that hold a copy of their own (present, not a shared
// page of a file), by the process's page map; -1 when it cannot be read.
int private_pages(const void* at, size_t length) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(at) / page;
  const uintptr_t last = (reinterpret_cast<uintptr_t>(at) + length - 1) / page;
  std::vector<uint64_t> entries(last - first + 1);
  const auto want = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
  const bool read_all = pread(fd, entries.data(), static_cast<size_t>(want), static_cast<off_t>(first * 8)) == want;
  close(fd);
  if (!read_all) return -1;
  int count = 0;
  for (const uint64_t entry : entries) {
    const bool present = (entry >> 63) & 1;
    const bool file_or_shared = (entry >> 61) & 1;
    count += present && !file_or_shared ? 1 : 0;
  }
  return count;
}

// The dynamic ring's life in a frame: one DISCARD of the whole buffer, then
// a few small writes. Storage is taken only for what is written, so neither
// making the buffer (again at every reset) nor its discards cost anything
// in proportion to its 32 MiB.
TEST_F(GfxResources, ABufferHoldsStorageOnlyForWhatWasWrittenSinceItsDiscard) {
  constexpr UINT kLength = 32u << 20;
  constexpr UINT kWrite = 64u << 10;
  const int most = static_cast<int>(kWrite / static_cast<UINT>(sysconf(_SC_PAGESIZE))) + 1;
  for (int made = 0; made < 2; ++made) {
    SCOPED_TRACE(made);
    IDirect3DVertexBuffer9* b = vb(kLength, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    void* data = nullptr;
    ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
    void* const whole = data;
    b->Unlock();
    const int fresh = private_pages(whole, kLength);
    if (fresh < 0) GTEST_SKIP() << "no page map to read";
    EXPECT_EQ(fresh, 0);
    for (UINT frame = 0; frame < 4; ++frame) {
      ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
      b->Unlock();
      ASSERT_EQ(b->Lock(frame * kWrite, kWrite, &data, D3DLOCK_NOOVERWRITE), S_OK);
      std::memset(data, 0x33, kWrite);
      b->Unlock();
      EXPECT_LE(private_pages(whole, kLength), most);
    }
    // Reading takes no storage either.
    EXPECT_EQ(h::gfx_buffer_bytes(b)[kLength - 1], h::kGfxPoison);
    EXPECT_LE(private_pages(whole, kLength), most);
    b->Release();
  }
}

// A DISCARD of a long span poisons, in place, just the pages written since
// the last one, found page by page: whatever pattern the writes left (more
// separate runs of pages than one look at the page map answers, one run
// over everything, a byte at the very end, writes through the DISCARD's
// own pointer), nothing of them is seen afterwards.
TEST_F(GfxResources, AfterADiscardOfALongSpanNoWrittenPageIsSeen) {
  const UINT page = static_cast<UINT>(sysconf(_SC_PAGESIZE));
  const UINT length = 400 * page + 12;
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> write;
  };
  const Case cases[] = {
      {"every other page of the first 300",
       [&](uint8_t* p) {
         for (UINT k = 0; k < 300; k += 2) p[static_cast<size_t>(k) * page + (k % page)] = 0x5A;
       }},
      {"every byte", [&](uint8_t* p) { std::memset(p, 0x5B, length); }},
      {"the last byte", [&](uint8_t* p) { p[length - 1] = 0x5C; }},
      {"nothing", [](uint8_t*) {}},
      {"the first and the middle pages", [&](uint8_t* p) {
         p[0] = 0x5D;
         std::memset(p + 200 * page - 8, 0x5E, 16);
       }},
  };
  IDirect3DVertexBuffer9* b = vb(length, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      void* data = nullptr;
      ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
      c.write(static_cast<uint8_t*>(data));
      b->Unlock();
      ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
      b->Unlock();
      const std::span<const uint8_t> view = h::gfx_buffer_view(b);
      ASSERT_EQ(view.size(), length);
      for (UINT i = 0; i < length; ++i) ASSERT_EQ(view[i], h::kGfxPoison) << "byte " << i;
    }
  }
  b->Release();
}

// A write past the end of a buffer, or through a pointer kept after the
// buffer was released (and another made, as at a reset), faults at once
// instead of landing in some other buffer: with the page after each buffer
// carrying a guard mark and as an inaccessible mapping of its own, for the
// small buffers on pages of their own and the large ones on the poison
// file's. Past the last page and after the release, the child first tells
// the address sanitizer the byte is fine, so that the pages' protection
// alone must stop the write.
TEST_F(GfxResources, WritesPastTheEndOrAfterTheReleaseFault) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* name;
    bool release_first;
    size_t at;
    bool pages_alone;
  };
  for (const bool marks : {true, false}) {
    for (const UINT large : {0u, 1u << 20}) {
      SCOPED_TRACE(marks ? "guard marks" : "pages after as mappings");
      SCOPED_TRACE(large != 0 ? "large" : "small");
      h::gfx_buffer_guard_marks(marks);
      // Sizes of their own, so that none takes storage another made.
      const UINT length = large + (marks ? 1000 : static_cast<UINT>(5 * page + 1000));
      std::vector<Case> cases = {
          {"after the release", true, 0, true},
          {"past the last page", false, (length + page - 1) / page * page, true},
      };
#if defined(__SANITIZE_ADDRESS__)
      cases.push_back({"just past the end", false, length, false});
#endif
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DVertexBuffer9* b = vb(length, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
        void* data = nullptr;
        ASSERT_EQ(b->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
        static_cast<uint8_t*>(data)[0] = 0x43;
        b->Unlock();
        if (c.release_first) {
          b->Release();
          b = vb(length, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
        }
        const zvtest::ChildResult r = zvtest::run_in_child([&] {
          volatile uint8_t* const at = static_cast<volatile uint8_t*>(data) + c.at;
          if (c.pages_alone) ASAN_UNPOISON_MEMORY_REGION(const_cast<uint8_t*>(at), 1);
          *at = 0x44;
          return 0;
        });
        EXPECT_FALSE(r.exited && r.exit_code == 0) << r.err;
        b->Release();
      }
    }
  }
}

// A device loss releases every default-pool buffer and the game makes them
// again: buffers of the same sizes come back on storage released a while
// before, holding only poison whatever the old ones held, their pages past
// the end still faulting on a write; a pointer kept after a release faults
// on a write for as long as its storage is not handed out again. With the
// page after each buffer carrying a guard mark and as a mapping of its own.
TEST_F(GfxResources, BuffersMadeAgainAfterReleasesFindTheirStorageClean) {
  const UINT page = static_cast<UINT>(sysconf(_SC_PAGESIZE));
  constexpr int kBuffers = 100;
  constexpr int kCycles = 4;
  for (const bool marks : {true, false}) {
    SCOPED_TRACE(marks ? "guard marks" : "pages after as mappings");
    h::gfx_buffer_guard_marks(marks);
    const UINT extra = marks ? 0 : 20 * page;  // storage of sizes of its own
    const UINT sizes[] = {16 + extra, page + extra, 3 * page + 5 + extra, 70000 + extra};
    std::vector<const uint8_t*> seen;
    int reused = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      SCOPED_TRACE(cycle);
      std::vector<IDirect3DVertexBuffer9*> made;
      std::vector<uint8_t*> kept;
      std::vector<int> on_kept_storage;
      for (int i = 0; i < kBuffers; ++i) {
        const UINT length = sizes[i % 4];
        IDirect3DVertexBuffer9* b = vb(length, D3DUSAGE_WRITEONLY);
        ASSERT_NE(b, nullptr);
        const std::span<const uint8_t> view = h::gfx_buffer_view(b);
        ASSERT_EQ(view.size(), length);
        for (UINT k = 0; k < length; ++k) ASSERT_EQ(view[k], h::kGfxPoison) << "buffer " << i << ", byte " << k;
        if (std::find(seen.begin(), seen.end(), view.data()) != seen.end()) {
          ++reused;
          on_kept_storage.push_back(i);
        }
        seen.push_back(view.data());
        void* data = nullptr;
        ASSERT_EQ(b->Lock(0, 0, &data, 0), S_OK);
        std::memset(data, 0x70 + cycle, length);
        b->Unlock();
        made.push_back(b);
        kept.push_back(static_cast<uint8_t*>(data));
      }
      // A loss comes at a Present.
      ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
      // The faults, in the last cycle (each is a child process): past the
      // end of buffers on kept storage, and through kept pointers.
      if (cycle + 1 < kCycles) {
        for (IDirect3DVertexBuffer9* b : made) b->Release();
        continue;
      }
      ASSERT_GE(on_kept_storage.size(), 2u);
      for (const int i : {on_kept_storage.front(), on_kept_storage.back()}) {
        const size_t past = (sizes[i % 4] + page - 1) / page * page;
        const zvtest::ChildResult r = zvtest::run_in_child([&] {
          uint8_t* const at = kept[static_cast<size_t>(i)] + past;
          ASAN_UNPOISON_MEMORY_REGION(at, 1);  // the page's protection alone
          *static_cast<volatile uint8_t*>(at) = 0x44;
          return 0;
        });
        EXPECT_FALSE(r.exited && r.exit_code == 0) << "buffer " << i << ": " << r.err;
      }
      for (IDirect3DVertexBuffer9* b : made) b->Release();
      // Through a pointer kept after the release, once any later call came.
      EXPECT_EQ(device_->TestCooperativeLevel(), S_OK);
      for (const int i : {0, kBuffers - 1}) {
        const zvtest::ChildResult r = zvtest::run_in_child([&] {
          uint8_t* const at = kept[static_cast<size_t>(i)];
          ASAN_UNPOISON_MEMORY_REGION(at, 1);  // the page's protection alone
          *static_cast<volatile uint8_t*>(at) = 0x45;
          return 0;
        });
        EXPECT_FALSE(r.exited && r.exit_code == 0) << "buffer " << i << ": " << r.err;
      }
    }
    EXPECT_GT(reused, kBuffers);
  }
}

// Losses at every frame: the buffers made again after a loss take the
// storage of the loss before, all of it, so that it stays in a run or two
// of neighbours; the storage let go of together is made read-only in a
// step per run, and writable again in a step per run when it is taken
// (without guard marks, a step more for each buffer's page after).
TEST_F(GfxResources, ALossChangesTheProtectionOfItsBuffersInAStepPerRun) {
  const UINT page = static_cast<UINT>(sysconf(_SC_PAGESIZE));
  constexpr int kBuffers = 100;  // more than are kept back by count
  constexpr int kLosses = 4;
  for (const bool marks : {true, false}) {
    SCOPED_TRACE(marks ? "guard marks" : "pages after as mappings");
    h::gfx_buffer_guard_marks(marks);
    // Sizes no other test uses, and each round its own.
    const UINT first = marks ? 51 : 61;
    const UINT sizes[] = {first * page + 1, (first + 2) * page + 2, (first + 4) * page + 3, (first + 6) * page + 4};
    auto storage = [&](const std::vector<IDirect3DVertexBuffer9*>& set) {
      std::vector<const uint8_t*> at;
      for (IDirect3DVertexBuffer9* b : set) at.push_back(h::gfx_buffer_view(b).data());
      std::sort(at.begin(), at.end());
      return at;
    };
    // Runs of neighbours: a buffer's storage is its pages and the page after.
    auto runs = [&](const std::vector<IDirect3DVertexBuffer9*>& set) {
      std::vector<std::pair<const uint8_t*, size_t>> at;
      for (IDirect3DVertexBuffer9* b : set) {
        const std::span<const uint8_t> v = h::gfx_buffer_view(b);
        at.emplace_back(v.data(), (v.size() + page - 1) / page * page + page);
      }
      std::sort(at.begin(), at.end());
      uint64_t n = 0;
      for (size_t i = 0; i < at.size(); ++i) n += i == 0 || at[i - 1].first + at[i - 1].second != at[i].first;
      return n;
    };
    auto make_set = [&] {
      std::vector<IDirect3DVertexBuffer9*> set;
      for (int i = 0; i < kBuffers; ++i) {
        IDirect3DVertexBuffer9* b = vb(sizes[i % 4], D3DUSAGE_WRITEONLY);
        void* data = nullptr;
        EXPECT_EQ(b->Lock(0, 0, &data, 0), S_OK);
        std::memset(data, 0x31 + i, 64);
        static_cast<uint8_t*>(data)[sizes[i % 4] - 1] = 0x5A;
        b->Unlock();
        set.push_back(b);
      }
      return set;
    };
    std::vector<std::vector<const uint8_t*>> placed;
    std::vector<IDirect3DVertexBuffer9*> set = make_set();
    placed.push_back(storage(set));
    const bool marked = marks && h::gfx_buffer_guard_marks_kept();
    for (int loss = 1; loss <= kLosses; ++loss) {
      SCOPED_TRACE(loss);
      ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
      const uint64_t released_runs = runs(set);
      EXPECT_LE(released_runs, 2u);
      const uint64_t before_release = h::gfx_buffer_protection_steps();
      for (IDirect3DVertexBuffer9* b : set) b->Release();
      EXPECT_EQ(device_->TestCooperativeLevel(), S_OK);
      EXPECT_EQ(h::gfx_buffer_protection_steps() - before_release, released_runs);
      const uint64_t before_making = h::gfx_buffer_protection_steps();
      set = make_set();
      placed.push_back(storage(set));
      if (loss >= 2) {
        // On the storage of the loss before, all of it.
        EXPECT_EQ(placed[static_cast<size_t>(loss)], placed[static_cast<size_t>(loss) - 2]);
        EXPECT_EQ(h::gfx_buffer_protection_steps() - before_making, runs(set) + (marked ? 0 : kBuffers));
      } else {
        // Nothing released in this frame is taken again.
        for (const uint8_t* at : placed[1]) {
          EXPECT_EQ(std::count(placed[0].begin(), placed[0].end(), at), 0);
        }
      }
    }
    for (IDirect3DVertexBuffer9* b : set) b->Release();
  }
}

// A loss at every frame, with a few buffers made later than the others in
// the time between two resets (none before the first): the storage each
// reset lets go of is one run, made read-only in one step, once the
// buffers come back on the storage of the reset before the last.
TEST_F(GfxResources, BuffersMadeLaterLieWithTheOthersOfTheirReset) {
  const UINT page = static_cast<UINT>(sysconf(_SC_PAGESIZE));
  constexpr int kBuffers = 100;  // more than are kept back by count
  constexpr int kLater = 6;
  constexpr int kResets = 8;
  h::gfx_buffer_guard_marks(true);
  // Sizes no other test uses.
  const UINT sizes[] = {81 * page + 1, 83 * page + 2};
  const UINT later = 85 * page + 3;
  std::vector<IDirect3DVertexBuffer9*> set;
  for (int reset = 0; reset <= kResets; ++reset) {
    SCOPED_TRACE(reset);
    for (int i = 0; i < kBuffers; ++i) set.push_back(vb(sizes[i % 2], D3DUSAGE_WRITEONLY));
    ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    if (reset > 0) {
      for (int i = 0; i < kLater; ++i) set.push_back(vb(later, D3DUSAGE_WRITEONLY));
    }
    ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    for (IDirect3DVertexBuffer9* b : set) b->Release();
    set.clear();
    const uint64_t before = h::gfx_buffer_protection_steps();
    EXPECT_EQ(device_->TestCooperativeLevel(), S_OK);
    if (reset >= 3) {
      EXPECT_EQ(h::gfx_buffer_protection_steps() - before, 1u);
    }
    D3DPRESENT_PARAMETERS p = windowed_params();
    ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK);
  }
}

// A loss at every frame, with a buffer made among the others only in every
// other time of its span: in the times without it, its storage is made
// writable with its neighbours' and not taken. The storage each reset lets
// go of is still one run, made read-only in one step, and each time's
// buffers take theirs back in one step.
TEST_F(GfxResources, StorageNotTakenInATimeChangesWithItsNeighbours) {
  const UINT page = static_cast<UINT>(sysconf(_SC_PAGESIZE));
  constexpr int kBuffers = 100;  // more than are kept back by count
  constexpr int kResets = 12;
  h::gfx_buffer_guard_marks(true);
  const bool marked = h::gfx_buffer_guard_marks_kept();
  // Sizes no other test uses, on pages of their own.
  const UINT sizes[] = {41 * page + 1, 43 * page + 2};
  const UINT now_and_then = 47 * page + 3;
  std::vector<IDirect3DVertexBuffer9*> set;
  for (int reset = 0; reset <= kResets; ++reset) {
    SCOPED_TRACE(reset);
    const uint64_t before_making = h::gfx_buffer_protection_steps();
    for (int i = 0; i < kBuffers; ++i) {
      set.push_back(vb(sizes[i % 2], D3DUSAGE_WRITEONLY));
      if (i == kBuffers / 2 && reset % 4 == 0) set.push_back(vb(now_and_then, D3DUSAGE_WRITEONLY));
    }
    // Without guard marks, each buffer's page after takes a step of its own.
    if (reset >= 2 && marked) {
      EXPECT_EQ(h::gfx_buffer_protection_steps() - before_making, 1u);
    }
    ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(device_->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    for (IDirect3DVertexBuffer9* b : set) b->Release();
    set.clear();
    const uint64_t before = h::gfx_buffer_protection_steps();
    EXPECT_EQ(device_->TestCooperativeLevel(), S_OK);
    EXPECT_EQ(h::gfx_buffer_protection_steps() - before, 1u);
    D3DPRESENT_PARAMETERS p = windowed_params();
    ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK);
  }
}

TEST_F(GfxResources, ResetIsRefusedWhileADefaultPoolBufferLives) {
  IDirect3DVertexBuffer9* b = vb(64, D3DUSAGE_WRITEONLY);
  D3DPRESENT_PARAMETERS p = windowed_params();
  h::expect_violation("gfx.reset.default_pool_alive");
  EXPECT_EQ(device_->ResetEx(&p, nullptr), D3DERR_INVALIDCALL);
  b->Release();
  EXPECT_EQ(device_->ResetEx(&p, nullptr), S_OK);
}

TEST_F(GfxResources, ScriptedCreationFailuresComeFirst) {
  h::gfx_fail_calls(h::GfxCall::CreateVertexBuffer, 1, D3DERR_OUTOFVIDEOMEMORY);
  IDirect3DVertexBuffer9* b = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t{1});
  EXPECT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &b, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(b, nullptr);
  b = vb(64, 0);
  b->Release();
}

// ---- Textures ---------------------------------------------------------------------------------------

struct PitchCase {
  D3DFORMAT format;
  UINT width;
  UINT level;
  int pitch;  // of that level
};

TEST_F(GfxResources, TextureLevelsHaveThePitchesOfTheirFormats) {
  const PitchCase cases[] = {
      {D3DFMT_A8R8G8B8, 64, 0, 256}, {D3DFMT_A8R8G8B8, 64, 3, 32}, {D3DFMT_R5G6B5, 10, 0, 20},
      {D3DFMT_L8, 13, 0, 13},        {D3DFMT_R32F, 8, 1, 16},      {D3DFMT_DXT1, 64, 0, 128},
      {D3DFMT_DXT1, 10, 0, 24},      {D3DFMT_DXT5, 64, 0, 256},    {D3DFMT_ATI1, 16, 0, 32},
      {D3DFMT_ATI2, 16, 4, 16},  // 1x1: one block
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width << " level " << c.level);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(c.width, c.width, 0, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(c.level, &r, nullptr, 0), S_OK);
    EXPECT_EQ(r.Pitch, c.pitch);
    t->UnlockRect(c.level);
    t->Release();
  }
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device_->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  EXPECT_EQ(t->GetLevelCount(), 7u);  // 64x16 down to 1x1
  D3DSURFACE_DESC d{};
  ASSERT_EQ(t->GetLevelDesc(5, &d), S_OK);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_EQ(d.Height, 1u);
  t->Release();
}

TEST_F(GfxResources, CubeAndVolumeTexturesLockPerFaceAndPerSlice) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &r, nullptr, 0), S_OK);
  EXPECT_EQ(r.Pitch, 64);
  cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
  cube->Release();

  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(16, 16, 16, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr), S_OK);
  EXPECT_EQ(volume->GetLevelCount(), 5u);
  D3DLOCKED_BOX box{};
  ASSERT_EQ(volume->LockBox(1, &box, nullptr, 0), S_OK);
  EXPECT_EQ(box.RowPitch, 8);
  EXPECT_EQ(box.SlicePitch, 64);
  volume->UnlockBox(1);
  volume->Release();
}

TEST_F(GfxResources, StaticDefaultPoolTexturesDoNotLockAndUpdateTextureCopiesTheirLevels) {
  IDirect3DTexture9* gpu = nullptr;
  IDirect3DTexture9* sys = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), S_OK);
  ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), S_OK);
  D3DLOCKED_RECT r{};
  h::expect_violation("gfx.lock.static_default_texture");
  EXPECT_EQ(gpu->LockRect(0, &r, nullptr, 0), D3DERR_INVALIDCALL);
  for (UINT level = 0; level < 2; ++level) {
    ASSERT_EQ(sys->LockRect(level, &r, nullptr, 0), S_OK);
    std::memset(r.pBits, static_cast<int>(0x40 + level), static_cast<size_t>(r.Pitch) * (8 >> level));
    sys->UnlockRect(level);
  }
  EXPECT_EQ(device_->UpdateTexture(sys, gpu), S_OK);
  for (UINT level = 0; level < 2; ++level) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(gpu->GetSurfaceLevel(level, &s), S_OK);
    UINT pitch = 0;
    const std::vector<uint8_t> bytes = h::gfx_surface_bytes(s, &pitch);
    EXPECT_EQ(bytes.front(), 0x40 + level);
    EXPECT_EQ(bytes.back(), 0x40 + level);
    s->Release();
  }
  // The wrong way round is refused.
  h::expect_violation("gfx.update_texture.invalid");
  EXPECT_EQ(device_->UpdateTexture(gpu, sys), D3DERR_INVALIDCALL);
  gpu->Release();
  sys->Release();
}

TEST_F(GfxResources, StretchRectCopiesAndConvertsPlainFormatsOnlyIntoTargets) {
  IDirect3DTexture9* src = nullptr;
  IDirect3DTexture9* dst = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &src, nullptr), S_OK);
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &dst, nullptr),
            S_OK);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(src->LockRect(0, &r, nullptr, 0), S_OK);
  auto* px = static_cast<uint32_t*>(r.pBits);
  for (int i = 0; i < 16; ++i) px[i] = (i % 4 < 2) ? 0xFFFF0000u : 0xFF0000FFu;  // left red, right blue
  src->UnlockRect(0);
  IDirect3DSurface9* s = nullptr;
  IDirect3DSurface9* d = nullptr;
  ASSERT_EQ(src->GetSurfaceLevel(0, &s), S_OK);
  ASSERT_EQ(dst->GetSurfaceLevel(0, &d), S_OK);
  EXPECT_EQ(device_->StretchRect(s, nullptr, d, nullptr, D3DTEXF_POINT), S_OK);
  UINT pitch = 0;
  const std::vector<uint8_t> out = h::gfx_surface_bytes(d, &pitch);
  ASSERT_EQ(pitch, 4u);
  EXPECT_EQ(out[0] | (out[1] << 8), 0xF800);  // red in 5:6:5
  EXPECT_EQ(out[2] | (out[3] << 8), 0x001F);  // blue

  h::expect_violation("gfx.stretch_rect.invalid");
  EXPECT_EQ(device_->StretchRect(d, nullptr, s, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);  // not a target
  const RECT outside{0, 0, 3, 3};
  EXPECT_EQ(device_->StretchRect(s, nullptr, d, &outside, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  s->Release();
  d->Release();
  src->Release();
  dst->Release();
}

// Point filtering over odd sizes, both ways and with each conversion: every
// destination texel holds the source texel under its centre, converted.
TEST_F(GfxResources, StretchRectTakesTheTexelUnderEachCentre) {
  struct Case {
    UINT sw, sh;
    D3DFORMAT sf;
    UINT dw, dh;
    D3DFORMAT df;
    RECT from;
  };
  const Case cases[] = {
      {13, 9, D3DFMT_A8R8G8B8, 7, 5, D3DFMT_R5G6B5, {0, 0, 13, 9}},     // the scene capture's halving
      {13, 9, D3DFMT_X8R8G8B8, 7, 5, D3DFMT_A8R8G8B8, {0, 0, 13, 9}},   // alpha forced opaque
      {5, 3, D3DFMT_A8R8G8B8, 17, 11, D3DFMT_X8R8G8B8, {0, 0, 5, 3}},   // enlarged
      {16, 16, D3DFMT_A8R8G8B8, 5, 7, D3DFMT_A8R8G8B8, {3, 2, 14, 15}},  // a part, same format
      {6, 6, D3DFMT_R5G6B5, 9, 4, D3DFMT_A8R8G8B8, {1, 1, 6, 5}},       // 5:6:5 widened
  };
  auto bytes_of = [](D3DFORMAT f) { return f == D3DFMT_R5G6B5 ? 2u : 4u; };
  auto argb_of = [](D3DFORMAT f, const uint8_t* p) {
    if (f == D3DFMT_R5G6B5) {
      const uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8));
      const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return f == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
  };
  auto stored = [](D3DFORMAT f, uint32_t argb) {
    if (f != D3DFMT_R5G6B5) return argb;
    return (((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
    IDirect3DTexture9* src = nullptr;
    IDirect3DTexture9* dst = nullptr;
    ASSERT_EQ(device_->CreateTexture(c.sw, c.sh, 1, 0, c.sf, D3DPOOL_MANAGED, &src, nullptr), S_OK);
    ASSERT_EQ(device_->CreateTexture(c.dw, c.dh, 1, D3DUSAGE_RENDERTARGET, c.df, D3DPOOL_DEFAULT, &dst, nullptr),
              S_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(src->LockRect(0, &r, nullptr, 0), S_OK);
    const UINT sb = bytes_of(c.sf);
    for (UINT y = 0; y < c.sh; ++y) {
      for (UINT x = 0; x < c.sw; ++x) {
        const uint32_t v = 0x40000000u * (x % 4) + 0x00010307u * (y * 37 + x * 11 + 5);  // each texel its own
        std::memcpy(static_cast<uint8_t*>(r.pBits) + y * static_cast<UINT>(r.Pitch) + x * sb, &v, sb);
      }
    }
    const std::vector<uint8_t> source(static_cast<uint8_t*>(r.pBits),
                                      static_cast<uint8_t*>(r.pBits) + c.sh * static_cast<UINT>(r.Pitch));
    const UINT source_pitch = static_cast<UINT>(r.Pitch);
    src->UnlockRect(0);
    IDirect3DSurface9* s = nullptr;
    IDirect3DSurface9* d = nullptr;
    ASSERT_EQ(src->GetSurfaceLevel(0, &s), S_OK);
    ASSERT_EQ(dst->GetSurfaceLevel(0, &d), S_OK);
    EXPECT_EQ(device_->StretchRect(s, &c.from, d, nullptr, D3DTEXF_POINT), S_OK);
    UINT pitch = 0;
    const std::vector<uint8_t> out = h::gfx_surface_bytes(d, &pitch);
    const UINT db = bytes_of(c.df);
    const LONG fw = c.from.right - c.from.left;
    const LONG fh = c.from.bottom - c.from.top;
    int wrong = 0;
    for (UINT y = 0; y < c.dh; ++y) {
      for (UINT x = 0; x < c.dw; ++x) {
        const LONG sx = c.from.left + static_cast<LONG>((2 * x + 1) * fw / (2 * c.dw));
        const LONG sy = c.from.top + static_cast<LONG>((2 * y + 1) * fh / (2 * c.dh));
        const uint8_t* sp = source.data() + static_cast<size_t>(sy) * source_pitch + static_cast<size_t>(sx) * sb;
        uint32_t want = 0;
        if (c.sf == c.df) {
          std::memcpy(&want, sp, sb);
        } else {
          want = stored(c.df, argb_of(c.sf, sp));
        }
        uint32_t got = 0;
        std::memcpy(&got, out.data() + y * pitch + x * db, db);
        if (got != want && ++wrong <= 3) ADD_FAILURE() << "texel " << x << "," << y << ": " << got << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
    s->Release();
    d->Release();
    src->Release();
    dst->Release();
  }
}

TEST_F(GfxResources, ClearFillsTheTargetAndTheDepthSurface) {
  IDirect3DTexture9* t = nullptr;
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
            S_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            S_OK);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &s), S_OK);

  h::expect_violation("gfx.clear.no_depth");
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);

  ASSERT_EQ(device_->SetRenderTarget(0, s), S_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(depth), S_OK);
  const RECT corner{2, 2, 4, 4};
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030u, 1.0f, 7),
            S_OK);
  ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFFFFFFu, 0.0f, 0), S_OK);
  UINT pitch = 0;
  std::vector<uint8_t> colour = h::gfx_surface_bytes(s, &pitch);
  uint32_t texel;
  std::memcpy(&texel, colour.data(), 4);
  EXPECT_EQ(texel, 0xFF102030u);
  std::memcpy(&texel, colour.data() + 3 * pitch + 12, 4);
  EXPECT_EQ(texel, 0xFFFFFFFFu);
  std::vector<uint8_t> z = h::gfx_surface_bytes(depth, &pitch);
  std::memcpy(&texel, z.data(), 4);
  EXPECT_EQ(texel, 0xFFFFFF07u);  // depth 1.0 in 24 bits, stencil 7

  // Target 0 may not become null.
  h::expect_violation("gfx.target.invalid");
  EXPECT_EQ(device_->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  s->Release();
  t->Release();
  depth->Release();
}

// A device loss releases every target and depth surface and makes them
// again: the storage of a released image is used again by the next one of
// its size, and still holds nothing of what was drawn into it before.
TEST_F(GfxResources, StorageOfAReleasedImageIsUsedAgainAndHoldsOnlyPoison) {
  constexpr UINT kSide = 256;  // large enough to be kept
  void* before = nullptr;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IDirect3DTexture9* t = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->CreateTexture(kSide, kSide, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t,
                                     nullptr),
              S_OK);
    ASSERT_EQ(device_->CreateDepthStencilSurface(kSide, kSide, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                 nullptr),
              S_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), S_OK);
    UINT pitch = 0;
    for (IDirect3DSurface9* fresh : {s, depth}) {
      const std::vector<uint8_t> bytes = h::gfx_surface_bytes(fresh, &pitch);
      ASSERT_EQ(bytes.size(), size_t{kSide} * kSide * 4);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), h::kGfxPoison), static_cast<std::ptrdiff_t>(bytes.size()))
          << "a fresh image holds only poison";
    }
    ASSERT_EQ(device_->SetRenderTarget(0, s), S_OK);
    ASSERT_EQ(device_->SetDepthStencilSurface(depth), S_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030u, 1.0f, 7),
              S_OK);
    ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), S_OK);
    // A lockable texture of the same size shows where its storage lies.
    IDirect3DTexture9* lockable = nullptr;
    ASSERT_EQ(device_->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &lockable, nullptr), S_OK);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(lockable->LockRect(0, &r, nullptr, 0), S_OK);
    if (round == 1) {
      EXPECT_EQ(r.pBits, before) << "the released storage is used again";
    }
    before = r.pBits;
    std::memset(r.pBits, 0x11, size_t{kSide} * kSide * 4);
    ASSERT_EQ(lockable->UnlockRect(0), S_OK);
    lockable->Release();
    ASSERT_EQ(device_->SetRenderTarget(0, h::gfx_back_buffer()), S_OK);
    s->Release();
    t->Release();
    depth->Release();
  }
}

// ---- States ------------------------------------------------------------------------------------------

TEST_F(GfxResources, StatesStartAtTheirDocumentedDefaultsAndResetRestoresThem) {
  EXPECT_EQ(h::gfx_render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(h::gfx_render_state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  EXPECT_EQ(h::gfx_render_state(D3DRS_COLORWRITEENABLE3), 0xFu);
  EXPECT_EQ(h::gfx_render_state(D3DRS_STENCILMASK), 0xFFFFFFFFu);
  EXPECT_EQ(h::gfx_sampler_state(15, D3DSAMP_ADDRESSW), static_cast<DWORD>(D3DTADDRESS_WRAP));
  EXPECT_EQ(h::gfx_sampler_state(3, D3DSAMP_MAXANISOTROPY), 1u);

  const float c[4] = {1, 2, 3, 4};
  ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), S_OK);
  ASSERT_EQ(device_->SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), S_OK);
  ASSERT_EQ(device_->SetVertexShaderConstantF(255, c, 1), S_OK);
  EXPECT_TRUE(h::gfx_vs_constant_written(255));
  D3DPRESENT_PARAMETERS p = windowed_params();
  p.BackBufferWidth = 640;
  ASSERT_EQ(device_->ResetEx(&p, nullptr), S_OK);
  EXPECT_EQ(h::gfx_render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(h::gfx_sampler_state(2, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_FALSE(h::gfx_vs_constant_written(255));
  D3DVIEWPORT9 v{};
  device_->GetViewport(&v);
  EXPECT_EQ(v.Width, 640u);
}

TEST_F(GfxResources, SettersCountSetsAndRedundantSetsPerState) {
  h::gfx_state_counts_clear();
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);  // the default: redundant
  device_->SetSamplerState(4, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetSamplerState(4, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(h::gfx_render_state_sets(D3DRS_ALPHABLENDENABLE), 2u);
  EXPECT_EQ(h::gfx_render_state_redundant(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(h::gfx_render_state_redundant(D3DRS_CULLMODE), 1u);
  EXPECT_EQ(h::gfx_render_state_sets_total(), 3u);
  EXPECT_EQ(h::gfx_sampler_state_sets(4, D3DSAMP_ADDRESSU), 2u);
  EXPECT_EQ(h::gfx_sampler_state_redundant(4, D3DSAMP_ADDRESSU), 1u);
}

struct BadCall {
  const char* name;
  HRESULT (*call)(IDirect3DDevice9*);
};

TEST_F(GfxResources, ValuesOutsideTheirRangesAreRefused) {
  const float c[4] = {};
  static const float* constants = c;
  const BadCall cases[] = {
      {"blend factor 0xFFFF", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_SRCBLEND, 0xFFFF); }},
      {"blend op 0", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_BLENDOP, 0); }},
      {"cull 4", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_CULLMODE, 4); }},
      {"point sprites 2", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_POINTSPRITEENABLE, 2); }},
      {"point size 256.5 past the caps",
       [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_POINTSIZE_MAX, 0x43804000u); }},
      {"point size -1", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_POINTSIZE_MAX, 0xBF800000u); }},
      {"point size NaN", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_POINTSIZE_MAX, 0x7FC00000u); }},
      {"address 0", [](IDirect3DDevice9* d) { return d->SetSamplerState(0, D3DSAMP_ADDRESSW, 0); }},
      {"stage 16", [](IDirect3DDevice9* d) { return d->SetSamplerState(16, D3DSAMP_ADDRESSU, 1); }},
      {"texture stage 16", [](IDirect3DDevice9* d) { return d->SetTexture(16, nullptr); }},
      {"vertex constant 256", [](IDirect3DDevice9* d) { return d->SetVertexShaderConstantF(255, constants, 2); }},
      {"pixel constant 224", [](IDirect3DDevice9* d) { return d->SetPixelShaderConstantF(224, constants, 1); }},
      {"stream offset 2", [](IDirect3DDevice9* d) { return d->SetStreamSource(0, nullptr, 2, 16); }},
      {"clip plane 6", [](IDirect3DDevice9* d) { return d->SetClipPlane(6, constants); }},
  };
  for (const BadCall& b : cases) {
    SCOPED_TRACE(b.name);
    h::violations_reset();
    EXPECT_EQ(b.call(device_), D3DERR_INVALIDCALL);
    EXPECT_FALSE(h::undeclared_violations().empty());
    h::violations_reset();
  }
  EXPECT_EQ(device_->SetRenderState(D3DRS_POINTSIZE_MAX, 0x43800000u), S_OK) << "the caps' 256";
  EXPECT_EQ(device_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE), S_OK);
  EXPECT_EQ(device_->SetPixelShaderConstantF(223, c, 1), S_OK);
  EXPECT_EQ(device_->SetClipPlane(5, c), S_OK);
}

TEST_F(GfxResources, ReleasedObjectsLeaveTheirBindings) {
  IDirect3DVertexBuffer9* b = vb(64, 0);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  ASSERT_EQ(device_->SetStreamSource(0, b, 0, 16), S_OK);
  ASSERT_EQ(device_->SetTexture(3, t), S_OK);
  EXPECT_EQ(h::gfx_stage_texture(3), t);
  b->Release();
  t->Release();
  EXPECT_EQ(h::gfx_stream(0).buffer, nullptr);
  EXPECT_EQ(h::gfx_stage_texture(3), nullptr);
}

}  // namespace
