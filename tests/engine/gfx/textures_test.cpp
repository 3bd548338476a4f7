// Texture records: DDS images of each kind (our writer's and the public
// tool's), raw rows, system-memory copies and empty volumes, each made
// again with the same bytes after a loss and a reset; shared keys counted;
// images that cannot be made leave nothing behind; the built-in texture;
// alpha bits per format.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/assets/stream.h"
#include "engine/core/arena.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/targets.h"
#include "engine/gfx/texture.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/dds/dds_writer.h"

namespace {

using gfxtest::DeviceTest;
using plat::harness::GfxCall;
using Bytes = std::vector<uint8_t>;

using gfxtest::kWindowed;

// The seed fixes the payload, so two calls with the same description and seed give the same file.
// A failed write is reported with the writer's own message but does not stop the test, since
// EXPECT lets the helper return what it has.
Bytes dds(const ddsw::Description& d, uint32_t seed = 5) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(ddsw::write(d, ddsw::pattern(d, seed), &out, &error)) << error;
  return out;
}

// Opened in binary mode so that no byte is translated on the way in. A file that cannot be opened
// gives an empty vector instead of an error, so a caller has to notice emptiness itself.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The rows come back without padding, which later comparisons rely on: a 5 x 2 L8 level gives
// exactly 10 bytes. The null argument is the row pitch, which only the rows test asks for.
Bytes level_bytes(const GpuTexture* t, u32 face, u32 level) {
  return plat::harness::gfx_texture_bytes(t->head.texture, face, level, nullptr);
}

// Each test body begins with a windowed device already started. The two helpers carry the main
// claim of these tests: drop the device's textures, then compare what was made again with the
// bytes of the source.
class Textures : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gfxtest::write_settings(kWindowed);
    start();
  }
  // A loss at the next present, noticed and reset by the frame after.
  void lose_and_reset() {
    // The count is taken before the loss, so the check below asks for exactly one more reset and
    // works however many the test has already caused.
    const u32 resets = device().resets;
    plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
    frame();
    frame();
    // ASSERT leaves only this helper. The calling test goes on after a refused reset, so its later
    // checks may fail as a result of this one.
    ASSERT_EQ(device().resets, resets + 1) << "the reset was refused";
  }
  // Every face and level of a record holds the file's bytes.
  static void expect_file_bytes(const GpuTexture* t, const ddsw::Description& d, const Bytes& file) {
    ASSERT_NE(t->head.texture, nullptr);
    // Flat images and volumes are read through face 0; only a cube has the other five.
    const u32 faces = d.kind == ddsw::Kind::Cube ? 6 : 1;
    for (u32 f = 0; f < faces; ++f) {
      for (u32 l = 0; l < d.levels; ++l) {
        // The offset counts from the start of the file, header included, because it is added to
        // file.begin() without any correction.
        const auto at = static_cast<size_t>(ddsw::level_offset(d, f, l));
        EXPECT_EQ(level_bytes(t, f, l), Bytes(file.begin() + at, file.begin() + at + ddsw::level_bytes(d, l)))
            << "face " << f << " level " << l;
      }
    }
  }
};

// The same records are checked in three states, one after the other: freshly made, after a loss
// and reset, and after the device was created anew. The record pointers never change; only the
// device textures behind them do.
TEST_F(Textures, DdsImagesBecomeTheirKindAndKeepTheirBytesOverLossResetAndRecreation) {
  struct Case {
    const char* name;
    ddsw::Description d;
    u8 type;
    D3DFORMAT format;
  };
  // The description reads kind, format, width, height, depth, levels. The flat case has a full
  // chain of 24x16, 12x8, 6x4, 3x2 and 1x1, so its last levels are smaller than a DXT block; the
  // cube stops at 2 of its 4 possible levels. The record types are 1 for flat, 2 for volume and 3
  // for cube.
  const Case cases[] = {
      {"2-D DXT1 with levels", {ddsw::Kind::Flat, ddsw::Format::DXT1, 24, 16, 1, 5}, 1, D3DFMT_DXT1},
      {"cube A8R8G8B8", {ddsw::Kind::Cube, ddsw::Format::A8R8G8B8, 8, 8, 1, 2}, 3, D3DFMT_A8R8G8B8},
      {"volume L8", {ddsw::Kind::Volume, ddsw::Format::L8, 8, 4, 2, 3}, 2, D3DFMT_L8},
  };
  // The images live as long as the records do. When the outer vector grows it moves each Bytes,
  // which keeps its buffer, so an address already passed to tex_create_from_dds stays valid.
  std::vector<Bytes> files;
  std::vector<GpuTexture*> records;
  for (const Case& c : cases) {
    files.push_back(dds(c.d));
    records.push_back(tex_create_from_dds(files.back().data(), static_cast<u32>(files.back().size())));
    ASSERT_NE(records.back(), nullptr) << c.name;
  }
  // The rounds build on each other: round 2 recreates the device with textures that round 1 has
  // already made again once.
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      lose_and_reset();
    }
    if (round == 2) {
      ASSERT_TRUE(gfx_device_recreate());
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      const GpuTexture* t = records[i];
      EXPECT_EQ(t->head.type, c.type);
      EXPECT_EQ(t->kind, kTextureFromSource);
      EXPECT_EQ(t->desc.width, 0u) << "a DDS record has no description";
      EXPECT_EQ(t->source_size, files[i].size());
      // Both start at 0, which no case has as a size, so a call that wrote nothing would fail the
      // checks.
      u32 w = 0;
      u32 h = 0;
      tex_get_size(t, &w, &h);
      EXPECT_EQ(w, c.d.width);
      EXPECT_EQ(h, c.d.height);
      EXPECT_EQ(tex_level_format(t), static_cast<u32>(c.format));
      expect_file_bytes(t, c.d, files[i]);
    }
  }
  // Release also returns the record to its pool, which is why the count of taken textures falls to
  // zero.
  for (GpuTexture* t : records) gfx_texture_release(t);
  EXPECT_EQ(gfx_pool_taken_textures(), 0u);
}

TEST_F(Textures, ThePublicToolsDdsFilesLoadAsTheirKind) {
  const std::filesystem::path folder = std::filesystem::path(ZORVANE_FIXTURES) / "crunch";
  std::vector<Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".dds") files.push_back(read_file(entry.path()));
  }
  // Without this count a folder with files missing would pass, as the loop below would simply
  // check fewer. The iteration order is unspecified, and nothing here depends on it.
  ASSERT_EQ(files.size(), 17u);
  for (const Bytes& file : files) {
    // The second caps word of a DDS header lies at byte 112 of the file, counting the 4 magic
    // bytes. Bit 0x200 marks a cube map, so the file itself says whether type 3 or type 1 is
    // expected. It is copied out with memcpy because a byte buffer promises no alignment for a
    // u32.
    u32 caps2 = 0;
    std::memcpy(&caps2, file.data() + 112, 4);
    GpuTexture* t = tex_create_from_dds(file.data(), static_cast<u32>(file.size()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->head.type, (caps2 & 0x200) != 0 ? 3 : 1);
    // The levels are joined in the order a DDS file stores them: all levels of face 0, then all of
    // face 1, and so on.
    Bytes payload;
    for (u32 f = 0; f < (t->head.type == 3 ? 6u : 1u); ++f) {
      for (u32 l = 0; l < t->head.texture->GetLevelCount(); ++l) {
        const Bytes b = level_bytes(t, f, l);
        payload.insert(payload.end(), b.begin(), b.end());
      }
    }
    // 4 magic bytes and a 124-byte header make 128. Comparing up to the end of the file also
    // catches a level or face that was not made, since the payload would then be too short.
    EXPECT_EQ(payload, Bytes(file.begin() + 128, file.end()));
    gfx_texture_release(t);
  }
}

TEST_F(Textures, RowsCopiesAndEmptyVolumesAreMadeAgainByTheirRules) {
  // 3 x 2 A8R8G8B8 rows of 16 bytes (4 of padding), held in the other
  // byte order; 5 x 2 L8 rows of 8 bytes.
  Bytes argb(32);
  // Every byte differs, 0x10 to 0x2F, so a swapped byte or a row read from the wrong place cannot
  // go unnoticed.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<u8>(0x10 + i);
  Bytes lum(16);
  for (size_t i = 0; i < lum.size(); ++i) lum[i] = static_cast<u8>(0xA0 + i);
  // The description reads width, height, depth, bytes per source row, format. The row size is
  // given apart from the width because the source rows carry padding: 3 pixels take 12 of the 16
  // bytes.
  GpuTexture* a = tex_create_from_rows(TextureDescription{3, 2, 1, 16, D3DFMT_A8R8G8B8}, argb.data());
  GpuTexture* l = tex_create_from_rows(TextureDescription{5, 2, 1, 8, D3DFMT_L8}, lum.data());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(l, nullptr);
  UINT pitch = 0;
  const Bytes first = plat::harness::gfx_texture_bytes(a->head.texture, 0, 0, &pitch);
  ASSERT_EQ(pitch, 12u);
  for (u32 y = 0; y < 2; ++y) {
    for (u32 x = 0; x < 3; ++x) {
      for (u32 k = 0; k < 4; ++k) {
        // Each pixel is turned round within its 4 bytes and the padding is skipped. For x 2, y 1,
        // k 0 the result byte 20 must equal source byte 16 + 8 + 3 = 27, which holds 0x2B.
        EXPECT_EQ(first[y * 12 + x * 4 + k], argb[y * 16 + x * 4 + (3 - k)]) << x << "," << y << " byte " << k;
      }
    }
  }
  const Bytes lum_first = level_bytes(l, 0, 0);
  // L8 has one byte per pixel and nothing to reverse, so only the padding goes: the second row
  // starts at byte 8 of the source and at byte 5 of the result.
  EXPECT_EQ(Bytes(lum_first.begin(), lum_first.begin() + 5), Bytes(lum.begin(), lum.begin() + 5));
  EXPECT_EQ(Bytes(lum_first.begin() + 5, lum_first.end()), Bytes(lum.begin() + 8, lum.begin() + 13));

  // A system-memory texture copied into the default pool.
  IDirect3DTexture9* system = nullptr;
  ASSERT_EQ(g_gfx.device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), S_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(system->LockRect(0, &locked, nullptr, 0), S_OK);
  // The 64 bytes are written in one run, which takes the rows to be 16 bytes apart, 4 pixels of 4
  // bytes. The values fall from 200 to 137, all different.
  for (int i = 0; i < 64; ++i) static_cast<u8*>(locked.pBits)[i] = static_cast<u8>(200 - i);
  system->UnlockRect(0);
  GpuTexture* copy = tex_create_from_texture(TextureDescription{4, 4, 1, 16, D3DFMT_X8R8G8B8}, system);
  ASSERT_NE(copy, nullptr);
  const Bytes copied = level_bytes(copy, 0, 0);
  // Unlike the A8R8G8B8 rows above, a copy from a texture keeps the byte order as it is.
  EXPECT_EQ(copied, plat::harness::gfx_texture_bytes(system, 0, 0, nullptr));

  // The last argument picks the pool: false gives a default-pool volume, true one in system
  // memory. The kind of the record keeps that choice, so that the volume can be made again in the
  // same pool.
  GpuTexture* volume = tex_create_empty_volume(TextureDescription{4, 4, 8, 0, D3DFMT_L8}, false);
  GpuTexture* system_volume = tex_create_empty_volume(TextureDescription{2, 2, 2, 0, D3DFMT_A8R8G8B8}, true);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(system_volume, nullptr);
  EXPECT_EQ(volume->head.type, 2);
  EXPECT_EQ(volume->kind, kTextureEmptyVolume);
  EXPECT_EQ(system_volume->kind, kTextureEmptyVolumeSystem);

  lose_and_reset();
  // The reversal has to start from the original rows each time. Turning rows that were already
  // turned would bring back the source order, and this comparison with the first result would
  // fail.
  EXPECT_EQ(plat::harness::gfx_texture_bytes(a->head.texture, 0, 0, nullptr), first) << "reversed again";
  EXPECT_EQ(level_bytes(l, 0, 0), lum_first);
  EXPECT_EQ(level_bytes(copy, 0, 0), copied);
  ASSERT_NE(volume->head.texture, nullptr);
  D3DVOLUME_DESC vd{};
  // The cast holds because the record's type was checked to be 2, a volume.
  static_cast<IDirect3DVolumeTexture9*>(volume->head.texture)->GetLevelDesc(0, &vd);
  EXPECT_EQ(vd.Depth, 8u);
  EXPECT_EQ(vd.Pool, D3DPOOL_DEFAULT);
  static_cast<IDirect3DVolumeTexture9*>(system_volume->head.texture)->GetLevelDesc(0, &vd);
  EXPECT_EQ(vd.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(volume->head.texture->GetLevelCount(), 1u);

  for (GpuTexture* t : {a, l, copy, volume, system_volume}) gfx_texture_release(t);
  // CreateTexture gave the test a reference of its own, which the test drops once the records are
  // gone.
  system->Release();
}

// A shared texture is named by a low and a high key word. The test takes three keys with four
// acquires and then undoes them one by one, checking after each step that only the named record is
// touched.
TEST_F(Textures, ASharedKeyIsOneRecordCountedTwiceUntilItsLastRelease) {
  const Bytes file = dds(ddsw::Description{ddsw::Kind::Flat, ddsw::Format::DXT5, 8, 8, 1, 1});
  const auto size = static_cast<u32>(file.size());
  GpuTexture* first = tex_acquire(0x1234, 0x55, file.data(), size);
  ASSERT_NE(first, nullptr);
  // The same key is the same record whatever image comes with it; the
  // same low word with another high word is another texture.
  EXPECT_EQ(tex_acquire(0x1234, 0x55, nullptr, 0), first);
  GpuTexture* other = tex_acquire(0x1234, 0x56, file.data(), size);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  // Adding the number of buckets to the low word changes the key but not its bucket, so two
  // entries have to share one and be told apart by the full key.
  GpuTexture* same_bucket = tex_acquire(0x1234 + kTextureHashBuckets, 0x55, file.data(), size);
  ASSERT_NE(same_bucket, nullptr);
  u32 refs = 0;
  EXPECT_EQ(tex_find_shared(0x1234, 0x55, &refs), first);
  // Two acquires give 2; looking the key up does not count as a use.
  EXPECT_EQ(refs, 2u);
  EXPECT_EQ(tex_shared_count(), 3u);
  EXPECT_EQ(gfx_pool_taken_textures(), 3u);

  // True means that the key was found, not that the texture went away: this first release only
  // lowers the count from 2 to 1.
  EXPECT_TRUE(tex_release(0x1234, 0x55));
  EXPECT_EQ(tex_find_shared(0x1234, 0x55, &refs), first);
  EXPECT_EQ(refs, 1u);
  EXPECT_NE(first->head.texture, nullptr) << "still in use";
  EXPECT_TRUE(tex_release(0x1234, 0x55));
  EXPECT_EQ(tex_find_shared(0x1234, 0x55, &refs), nullptr);
  // A lookup that misses writes 0 to the count; the variable still held 1 from the lookup before.
  EXPECT_EQ(refs, 0u);
  EXPECT_FALSE(tex_release(0x1234, 0x55));
  EXPECT_EQ(tex_shared_count(), 2u);
  EXPECT_EQ(gfx_pool_taken_textures(), 2u);
  EXPECT_EQ(tex_find_shared(0x1234 + kTextureHashBuckets, 0x55), same_bucket) << "its neighbour in the bucket stays";
  EXPECT_TRUE(tex_release(0x1234, 0x56));
  EXPECT_TRUE(tex_release(0x1234 + kTextureHashBuckets, 0x55));
  EXPECT_EQ(plat::harness::gfx_live_objects("texture"), 0);
}

// Each refusal comes at another point of the acquire, and each has to undo whatever was set up
// before it: the record, the shared entry and the device texture. Each attempt uses a new key, so
// an entry left by one cannot hide in the next.
TEST_F(Textures, ImagesThatCannotBeMadeLeaveNoRecordNodeOrReference) {
  Bytes file = dds(ddsw::Description{ddsw::Kind::Flat, ddsw::Format::DXT1, 8, 8, 1, 1});
  const auto size = static_cast<u32>(file.size());
  Bytes damaged = file;
  damaged[0] = 'X';
  const auto nothing_left = [](u32 key) {
    EXPECT_EQ(gfx_pool_taken_textures(), 0u);
    EXPECT_EQ(tex_shared_count(), 0u);
    EXPECT_EQ(tex_find_shared(key, 1), nullptr);
    EXPECT_EQ(plat::harness::gfx_live_objects("texture"), 0);
  };
  EXPECT_EQ(tex_acquire(1, 1, damaged.data(), size), nullptr) << "refused by D3DX";
  nothing_left(1);
  EXPECT_EQ(tex_acquire(2, 1, file.data(), kDdsHeaderBytes - 1), nullptr) << "shorter than its header";
  nothing_left(2);
  // A null image is refused for a new key, whereas a key already shared accepts it because no
  // image is needed there.
  EXPECT_EQ(tex_acquire(3, 1, nullptr, size), nullptr);
  nothing_left(3);
  plat::harness::gfx_fail_calls(GfxCall::CreateTexture, 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(tex_acquire(4, 1, file.data(), size), nullptr) << "refused by the device";
  nothing_left(4);

  // Level data finds the record pool empty.
  std::vector<GpuTexture*> held;
  // Taking every record leaves none for the acquire. The lambda above cannot be used here, as it
  // expects no records taken while the test itself holds them all.
  for (u32 i = 0; i < kTextureRecords; ++i) held.push_back(gfx_texture_take(true));
  EXPECT_EQ(tex_acquire(5, 1, file.data(), size), nullptr);
  EXPECT_EQ(tex_shared_count(), 0u);
  // The records go back with give, not release, because no texture was ever made in them.
  for (GpuTexture* t : held) gfx_texture_give(t);

  // A later acquire of a refused key starts afresh.
  ASSERT_NE(tex_acquire(1, 1, file.data(), size), nullptr);
  u32 refs = 0;
  tex_find_shared(1, 1, &refs);
  // A count of 2 would mean that the refused first attempt with this key had left its entry
  // behind.
  EXPECT_EQ(refs, 1u);
  EXPECT_TRUE(tex_release(1, 1));
}

TEST_F(Textures, TheBuiltinTextureIsOneBlackLuminancePixelInSlot1) {
  // Our writer makes the same 129 bytes for a 1 x 1 L8 image of one level.
  Bytes written;
  std::string error;
  ASSERT_TRUE(ddsw::write(ddsw::Description{ddsw::Kind::Flat, ddsw::Format::L8, 1, 1, 1, 1}, Bytes{0}, &written,
                          &error))
      << error;
  // The 129 bytes are the 128 of the header and one pixel. Comparing the whole array also ties its
  // header fields to what the writer produces.
  EXPECT_EQ(Bytes(kBuiltinTextureDds, kBuiltinTextureDds + sizeof(kBuiltinTextureDds)), written);

  gfx_texture_slots_reset(kFirstDynamicSlot);
  tex_builtin_create();
  const TextureEntry& e = g_builtin_texture_entry;
  // The slot points at the global entry itself, not at a copy.
  EXPECT_EQ(tex_slot_entry(1), &e);
  EXPECT_EQ(e.slot, 1);
  EXPECT_EQ(tex_slot_find(kBuiltinTextureKeyLow, kBuiltinTextureKeyHigh), 1);
  const TextureHead* head = gfx_entry_texture(e);
  ASSERT_NE(head, nullptr);
  // The cast from the head back to the record depends on the head being at the very start of
  // GpuTexture.
  const auto* record = reinterpret_cast<const GpuTexture*>(head);
  EXPECT_EQ(head->type, 1);
  EXPECT_EQ(plat::harness::gfx_texture_bytes(head->texture, 0, 0, nullptr), Bytes{0}) << "black";
  EXPECT_EQ(tex_level_format(record), static_cast<u32>(D3DFMT_L8));
  EXPECT_EQ(e.sampler.width, 1);
  EXPECT_EQ(e.sampler.height, 1);
  EXPECT_EQ(e.sampler.depth, 1);
  EXPECT_EQ(e.sampler.lod_bias, 0);
  EXPECT_EQ(e.sampler.format, static_cast<u32>(D3DFMT_L8));
  // Wrap in U and V, W unset, type 1, one level.
  EXPECT_EQ(e.sampler.word, (kDefaultSamplerWord & ~(7u << 6)) | 1u << 25 | 1u << 27);

  // Bound at a stage, it is the device's texture there; after a reset the
  // entry names the same record with a new device texture.
  gfx_bind_texture_stage(&e, 0);
  EXPECT_EQ(plat::harness::gfx_stage_texture(0), head->texture);
  lose_and_reset();
  // The entry keeps pointing at the same head over the reset, so only the texture pointer inside
  // it has to be renewed.
  EXPECT_EQ(gfx_entry_texture(e), head);
  ASSERT_NE(head->texture, nullptr);
  EXPECT_EQ(plat::harness::gfx_texture_bytes(head->texture, 0, 0, nullptr), Bytes{0});
  tex_slots_shutdown();
}

// A crunch file as the built-in image is decoded through the decoder
// thread before it becomes the texture of slot 1; the decoded image stays as
// the texture's source over a reset. One that cannot be decoded leaves the
// slot without a texture and gives its block back.
TEST_F(Textures, ACrunchBuiltinImageIsDecodedFirst) {
  // Decoding needs the asset stream, so it is set up before the first case and shut down after the
  // last.
  asset_stream_reset();
  // Zero levels marks an image that must fail. The others have full chains of 7 levels: 64 down to
  // 1, and 100, 50, 25, 12, 6, 3, 1.
  struct Case {
    const char* name;
    u32 width, height, levels;
    D3DFORMAT format;
  } cases[] = {{"grad64_dxt5_mips", 64, 64, 7, D3DFMT_DXT5},
               {"npot100x60_dxt1_mips", 100, 60, 7, D3DFMT_DXT1},
               {"bad_grad64_dxt5_mips_truncated_half", 0, 0, 0, D3DFMT_UNKNOWN},
               {"bad_grad64_dxt5_mips_header_size", 0, 0, 0, D3DFMT_UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = std::filesystem::path(ZORVANE_FIXTURES) / "crunch";
    const Bytes crn = read_file(dir / (std::string(c.name) + ".crn"));
    ASSERT_FALSE(crn.empty());
    gfx_texture_slots_reset(kFirstDynamicSlot);
    // Taken before the image is decoded, so that a failed case can show the arena back at exactly
    // this point.
    const u8* mark = mem_up_mark(&g_arena);
    // Captured only where a message is expected; each capture is ended by the GetCapturedStderr
    // call in the failure branch.
    if (c.levels == 0) testing::internal::CaptureStderr();
    tex_builtin_create_from(crn.data(), static_cast<u32>(crn.size()));
    const TextureEntry& e = g_builtin_texture_entry;
    EXPECT_EQ(tex_slot_entry(1), &e);
    const TextureHead* head = gfx_entry_texture(e);
    if (c.levels == 0) {
      EXPECT_NE(testing::internal::GetCapturedStderr().find("built-in crunch image cannot be decoded"),
                std::string::npos);
      EXPECT_EQ(head, nullptr);
      EXPECT_EQ(mem_up_mark(&g_arena), mark);
      tex_slots_shutdown();
      // A failed case has no record to release, so it closes the slots and skips the rest.
      continue;
    }
    ASSERT_NE(head, nullptr);
    // The expected pixels come from the DDS file of the same name, again after its 128-byte
    // header.
    const Bytes dds = read_file(dir / (std::string(c.name) + ".dds"));
    const auto* record = reinterpret_cast<const GpuTexture*>(head);
    EXPECT_EQ(tex_level_format(record), static_cast<u32>(c.format));
    EXPECT_EQ(e.sampler.width, c.width);
    EXPECT_EQ(e.sampler.height, c.height);
    EXPECT_EQ((e.sampler.word >> 27) & 15, c.levels);
    // Reads through the record at each call, so the second use sees the texture made after the
    // reset and not the old one.
    auto levels = [&] {
      Bytes all;
      for (u32 l = 0; l < c.levels; ++l) {
        const Bytes b = level_bytes(record, 0, l);
        all.insert(all.end(), b.begin(), b.end());
      }
      return all;
    };
    EXPECT_EQ(levels(), Bytes(dds.begin() + 128, dds.end()));
    // The image's block stays taken: later blocks do not overwrite it.
    std::memset(mem_up_take(&g_arena, 1 << 16, 16), 0xAB, 1 << 16);
    if (&c == &cases[0]) {
      lose_and_reset();
      EXPECT_EQ(levels(), Bytes(dds.begin() + 128, dds.end()));
    }
    tex_slots_shutdown();
    gfx_texture_release(const_cast<GpuTexture*>(record));
  }
  asset_stream_shutdown();
}

// Plain TEST without the fixture, as the function needs only a format code and no device.
// Four-character codes hold their first letter in the lowest byte, so the last letter decides the
// order: ATI2 ends in 0x32 and lies above DXT1, ATI1 ties on 0x31 and falls below it. The rows
// probe both sides of such limits.
TEST(TextureFormats, AlphaBitsPerFormat) {
  const struct {
    u32 format;
    u32 bits;
  } cases[] = {
      {0x31545844, 1},   // DXT1
      {0x32545844, 8},   // DXT2
      {0x33545844, 8},   // DXT3
      {0x35545844, 8},   // DXT5
      {0x32495441, 8},   // ATI2: a code above DXT1 and below the YUV ones
      {0x31495441, 0},   // ATI1: below DXT1, not a plain format with alpha
      {0x32595559, 0},   // YUY2
      {0x42475247, 0},   // G8R8_G8B8
      {0x59565955, 0},   // UYVY, above G8R8_G8B8
      {20, 8},           // R8G8B8
      {21, 8},           // A8R8G8B8
      {22, 0},           // X8R8G8B8
      {25, 1},           // A1R5G5B5
      {26, 4},           // A4R4G4B4
      {28, 8},           // A8
      {31, 2},           // A2B10G10R10
      {32, 8},           // A8B8G8R8
      {35, 2},           // A2R10G10B10
      {36, 16},          // A16B16G16R16
      {50, 0},           // L8
      {51, 8},           // A8L8
      {67, 2},           // A2W10V10U10
      {113, 16},         // A16B16G16R16F
      {114, 0},          // R32F
      {116, 32},         // A32B32G32R32F
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx_format_alpha_bits(c.format), c.bits) << std::hex << c.format;
}

}  // namespace
