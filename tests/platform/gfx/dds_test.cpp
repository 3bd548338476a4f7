// The D3DX stand-in: DDS images written by our DDS writer (and the public
// tool's files) become textures with every level's bytes; damaged headers,
// missing levels and arguments the stand-in cannot honour are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/harness.h"
#include "platform/gfx/d3dx9.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tests/platform/gfx/present_params.h"
#include "tools/dds/dds_writer.h"

namespace {

namespace h = plat::harness;
using Bytes = std::vector<uint8_t>;

// Builds DDS files in memory, hands them to the D3DX loaders and compares each texture level the
// device then holds with the bytes in the file. The files come from the writer, from the fixture
// folder, or from a good file with a few header bytes changed. Each test gets a fresh factory and
// device from the fixture, which at the end requires that no object is left alive and no
// undeclared violation was recorded, so a test must release each texture it made. This helper
// writes one file whose contents depend on the seed; a writer error fails the test but still
// returns the bytes.
Bytes dds(const ddsw::Description& d, uint32_t seed = 7) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(ddsw::write(d, ddsw::pattern(d, seed), &out, &error)) << error;
  return out;
}

// Offsets count from the start of the file with its 4-byte magic, so the header size is at 4, the
// width at 16, the level count at 28, the FourCC at 84 and the second caps word at 112. The bytes
// must already be there, as nothing is grown. memcpy is used because the position need not be
// aligned for a 32-bit write.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The harness state is shared by the whole process, so it is reset before each test, and the
// counts a test reads are its own.
class D3dx : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::gfx_reset();
    // Old violations are dropped here so that the check in TearDown sees only those of this test.
    h::violations_reset();
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &factory_), S_OK);
    D3DPRESENT_PARAMETERS p = zvtest::windowed_params();
    ASSERT_EQ(factory_->CreateDeviceEx(0, D3DDEVTYPE_HAL, zvtest::fake_window(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &p, nullptr, &device_),
              S_OK);
  }
  void TearDown() override {
    // Device and factory are objects too, so both must be gone before the live count can be 0.
    device_->Release();
    factory_->Release();
    EXPECT_EQ(h::gfx_live_objects(), 0) << "objects left alive";
    // A test that provokes a violation on purpose has to announce it with expect_violation first,
    // or it fails here.
    EXPECT_TRUE(h::undeclared_violations().empty());
    h::gfx_reset();
  }

  // The engine's arguments: sizes and levels from the file, default pool,
  // no filtering, no colour key.
  HRESULT load_2d(const Bytes& file, IDirect3DTexture9** out, D3DXIMAGE_INFO* info = nullptr) {
    // The NONPOW2 default keeps a size such as 20 x 12 as it is, where plain D3DX_DEFAULT asks for
    // rounding to powers of two.
    return D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), static_cast<UINT>(file.size()),
                                               D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0,
                                               D3DFMT_FROM_FILE, D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0,
                                               info, nullptr, out);
  }

  // Every level of every face holds the file's bytes.
  static void expect_levels(IDirect3DBaseTexture9* t, const ddsw::Description& d, const Bytes& file) {
    // Only a cube has more than one face; a volume's slices all belong to the one face of each
    // level.
    const uint32_t faces = d.kind == ddsw::Kind::Cube ? 6 : 1;
    // Stops before levels that are not there are read. A fatal failure leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(t->GetLevelCount(), d.levels);
    for (uint32_t f = 0; f < faces; ++f) {
      for (uint32_t l = 0; l < d.levels; ++l) {
        const Bytes got = h::gfx_texture_bytes(t, f, l, nullptr);
        // The offset already includes the header, as it is added to the start of the file. The
        // order in the file is all levels of one face, then the next face.
        const auto at = static_cast<size_t>(ddsw::level_offset(d, f, l));
        const Bytes want(file.begin() + at, file.begin() + at + ddsw::level_bytes(d, l));
        EXPECT_EQ(got, want) << "face " << f << " level " << l;
      }
    }
  }

  IDirect3D9Ex* factory_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
};

TEST_F(D3dx, EachKindLoadsEveryLevelIntoTheDefaultPool) {
  {
    // The four levels are 20x12, 10x6, 5x3 and 2x1. DXT1 stores 4x4 blocks of 8 bytes and rounds
    // part blocks up, so they take 15, 6, 2 and 1 blocks, or 120, 48, 16 and 8 bytes.
    const ddsw::Description d{ddsw::Kind::Flat, ddsw::Format::DXT1, 20, 12, 1, 4};
    const Bytes file = dds(d);
    IDirect3DTexture9* t = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(load_2d(file, &t, &info), S_OK);
    expect_levels(t, d, file);
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    EXPECT_EQ(desc.Width, 20u);
    EXPECT_EQ(info.Width, 20u);
    EXPECT_EQ(info.Height, 12u);
    EXPECT_EQ(info.MipLevels, 4u);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    EXPECT_EQ(h::gfx_default_pool_objects(), 1) << "a reset needs it made again";
    t->Release();
  }
  {
    // Each face holds 8x8 and 4x4 pixels of 4 bytes, 256 + 64 = 320 bytes, so the second face
    // starts 320 bytes after the first.
    const ddsw::Description d{ddsw::Kind::Cube, ddsw::Format::A8R8G8B8, 8, 8, 1, 2};
    const Bytes file = dds(d);
    IDirect3DCubeTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device_, file.data(), static_cast<UINT>(file.size()),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                                      D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr,
                                                      nullptr, &t),
              S_OK);
    expect_levels(t, d, file);
    t->Release();
  }
  {
    // Depth halves along with width and height: 4x8x4, 2x4x2 and 1x2x1, which is 128, 16 and 2
    // bytes of L8. The last level is the one whose depth and height are checked below.
    const ddsw::Description d{ddsw::Kind::Volume, ddsw::Format::L8, 4, 8, 4, 3};
    const Bytes file = dds(d);
    IDirect3DVolumeTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemoryEx(
                  device_, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                  D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_DEFAULT, D3DX_FILTER_NONE,
                  D3DX_FILTER_NONE, 0, nullptr, nullptr, &t),
              S_OK);
    expect_levels(t, d, file);
    D3DVOLUME_DESC desc{};
    t->GetLevelDesc(2, &desc);
    EXPECT_EQ(desc.Depth, 1u);
    EXPECT_EQ(desc.Height, 2u);
    t->Release();
  }
  // The loaded count covers all three kinds of texture, while the call count below is for the 2-D
  // function alone.
  EXPECT_EQ(h::gfx_dds_textures_loaded(), 3u);
  EXPECT_EQ(h::gfx_count(h::GfxCall::D3DXCreateTextureFromFileInMemoryEx), 1u);
}

// A device loss loads every texture again, onto the storage the released
// ones leave (each level's is kept for the next image of its size):
// each level holds the new file's bytes, nothing of the texture before, and
// a texture the device makes on that storage afterwards holds only poison.
TEST_F(D3dx, TexturesLoadedAgainOnKeptStorageHoldTheirFileAlone) {
  const ddsw::Description d{ddsw::Kind::Flat, ddsw::Format::A8R8G8B8, 256, 128, 1, 3};
  // Different seeds give different bytes, so anything left from the image before would show up in
  // the comparison.
  const Bytes files[] = {dds(d, 3), dds(d, 4), dds(d, 5)};
  for (const Bytes& file : files) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(load_2d(file, &t), S_OK);
    expect_levels(t, d, file);
    // Released inside the loop, so its storage is free to be taken by the next image of the same
    // size.
    t->Release();
  }
  IDirect3DTexture9* made = nullptr;
  // Same size, format and level count as the loaded files, so that each level can land on storage
  // they left.
  ASSERT_EQ(device_->CreateTexture(256, 128, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &made, nullptr), S_OK);
  for (UINT l = 0; l < 3; ++l) {
    const Bytes got = h::gfx_texture_bytes(made, 0, l, nullptr);
    // The count of poison bytes has to equal the size of the level, so a single byte left from a
    // file fails it.
    EXPECT_EQ(std::count(got.begin(), got.end(), h::kGfxPoison), static_cast<std::ptrdiff_t>(got.size()))
        << "level " << l;
  }
  made->Release();
}

TEST_F(D3dx, EveryFormatOfTheWriterLoadsWithItsOwnFormat) {
  const struct {
    ddsw::Format format;
    D3DFORMAT d3d;
  } cases[] = {{ddsw::Format::L8, D3DFMT_L8},     {ddsw::Format::A8R8G8B8, D3DFMT_A8R8G8B8},
               {ddsw::Format::X8R8G8B8, D3DFMT_X8R8G8B8}, {ddsw::Format::DXT1, D3DFMT_DXT1},
               {ddsw::Format::DXT3, D3DFMT_DXT3}, {ddsw::Format::DXT5, D3DFMT_DXT5},
               {ddsw::Format::ATI1, D3DFMT_ATI1}, {ddsw::Format::ATI2, D3DFMT_ATI2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ddsw::format_name(c.format));
    // 9x5 is no multiple of a block: the block formats need 3x2 blocks and then one for the 4x2
    // level. For L8 the rows are 9 bytes wide, so padding left between rows would show in the
    // comparison.
    const ddsw::Description d{ddsw::Kind::Flat, c.format, 9, 5, 1, 2};
    const Bytes file = dds(d);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(load_2d(file, &t), S_OK);
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    // The bytes alone cannot tell some formats apart: A8R8G8B8 and X8R8G8B8 both use 4 bytes a
    // pixel, DXT3 and DXT5 both 16 bytes a block.
    EXPECT_EQ(desc.Format, c.d3d);
    expect_levels(t, d, file);
    t->Release();
  }
}

// The public tool's files: 2-D and cube maps, mip counts of 0 (one level),
// DXT1, DXT5 and both ATI kinds, odd sizes.
TEST_F(D3dx, ThePublicToolsFilesLoadWithTheirPayloads) {
  const std::filesystem::path folder = std::filesystem::path(ZORVANE_FIXTURES) / "crunch";
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".dds") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t caps2 = 0;
    // The second caps word of the header, where bit 0x200 marks a cube map. It decides which
    // loader is called, since the 2-D one refuses a cube file.
    std::memcpy(&caps2, file.data() + 112, 4);
    IDirect3DBaseTexture9* t = nullptr;
    const bool cube = (caps2 & 0x200) != 0;
    if (cube) {
      IDirect3DCubeTexture9* c = nullptr;
      ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device_, file.data(), static_cast<UINT>(file.size()),
                                                        D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                                        D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0,
                                                        nullptr, nullptr, &c),
                S_OK);
      t = c;
    } else {
      IDirect3DTexture9* f = nullptr;
      ASSERT_EQ(load_2d(file, &f), S_OK);
      t = f;
    }
    // The payload is every face's levels, in order and packed.
    Bytes payload;
    for (UINT f = 0; f < (cube ? 6u : 1u); ++f) {
      // The level count is asked of the texture and not read from the header, where 0 also means
      // one level.
      for (UINT l = 0; l < t->GetLevelCount(); ++l) {
        const Bytes level = h::gfx_texture_bytes(t, f, l, nullptr);
        payload.insert(payload.end(), level.begin(), level.end());
      }
    }
    // Everything after the 128 header bytes has to match, so a level or face left out makes the
    // payload too short and fails as well.
    EXPECT_EQ(payload, Bytes(file.begin() + 128, file.end()));
    t->Release();
    ++loaded;
  }
  // Without a fixed count, a folder with files missing would pass with fewer images or none
  // tested.
  EXPECT_EQ(loaded, 17);
}

// What the crunch decoder writes for DXT5_xGxR: FourCC "xGxR" over DXT5
// blocks, 16 bytes each.
TEST_F(D3dx, AnXgxrImageLoadsAsItsOwnFormat) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "crunch" / "grad64_dxt5xgxr_mips.dds", std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty, and the header writes below would then land
  // outside the buffer.
  ASSERT_GT(file.size(), 128u);
  // DXT5 has the same 16-byte blocks, so changing the FourCC is enough and the payload stays as it
  // is. The bit count at 88 is set to 0, as a FourCC format does not use it.
  std::memcpy(file.data() + 84, "xGxR", 4);
  std::memset(file.data() + 88, 0, 4);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(load_2d(file, &t), S_OK);
  D3DSURFACE_DESC desc{};
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_XGXR);
  Bytes payload;
  for (UINT l = 0; l < t->GetLevelCount(); ++l) {
    const Bytes level = h::gfx_texture_bytes(t, 0, l, nullptr);
    payload.insert(payload.end(), level.begin(), level.end());
  }
  EXPECT_EQ(payload, Bytes(file.begin() + 128, file.end()));
  t->Release();
}

struct RefusedCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing; each changes the copy
  // it is given in place.
  void (*damage)(Bytes& file);
};

TEST_F(D3dx, DamagedImagesAreInvalidDataAndMakeNothing) {
  const RefusedCase cases[] = {
      {"shorter than the header", [](Bytes& f) { f.resize(127); }},
      {"another magic", [](Bytes& f) { f[3] = 'X'; }},
      {"header size not 124", [](Bytes& f) { put32(f, 4, 120); }},
      {"pixel format size not 32", [](Bytes& f) { put32(f, 76, 24); }},
      {"no pixel-format flag", [](Bytes& f) { put32(f, 8, 0x7); }},
      {"unknown FourCC", [](Bytes& f) { put32(f, 84, 0x30315844); }},
      {"masks of no format", [](Bytes& f) {
         // Flag 0x40 says uncompressed RGB in place of a FourCC, and offset 88 is the bits per
         // pixel. The masks themselves stay as the writer left them.
         put32(f, 80, 0x40);
         put32(f, 88, 16);
       }},
      {"width 0", [](Bytes& f) { put32(f, 16, 0); }},
      {"wider than 16384", [](Bytes& f) { put32(f, 16, 16385); }},
      {"16 levels", [](Bytes& f) { put32(f, 28, 16); }},
      {"more levels than the chain", [](Bytes& f) { put32(f, 28, 6); }},
      {"the last level cut short", [](Bytes& f) { f.pop_back(); }},
      {"a cube with five faces", [](Bytes& f) { put32(f, 112, 0xFE00 & ~0x8000); }},
      {"cube and volume", [](Bytes& f) { put32(f, 112, 0x200 | 0xFC00 | 0x200000); }},
      {"a cube file given to the 2-D loader", [](Bytes& f) {
         // 0xFE00 is the cube bit 0x200 with all six face bits. Six times the file is 2976 bytes,
         // more than the 2336 that a header and six faces need, so the refusal cannot be for
         // missing data.
         put32(f, 112, 0xFE00);
         f.resize(f.size() * 6);
       }},
  };
  // Five levels are the whole chain of a 16x16 image (16, 8, 4, 2, 1), so a count of 6 is already
  // one too many. The file is exactly as long as its levels need, so taking off one byte cuts the
  // last one short.
  const ddsw::Description d{ddsw::Kind::Flat, ddsw::Format::DXT5, 16, 16, 1, 5};
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file for each case, so that one damage never hides behind another.
    Bytes file = dds(d);
    c.damage(file);
    // Starts as a non-null pointer that is never followed, so the null expected below shows that
    // the loader itself clears the output on failure.
    IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{1});
    EXPECT_EQ(load_2d(file, &t), D3DXERR_INVALIDDATA);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(h::gfx_live_objects("texture"), 0);
  }
  EXPECT_EQ(h::gfx_dds_textures_loaded(), 0u);
}

TEST_F(D3dx, AMipCountOf0IsOneLevelAndBytesAfterTheLastLevelAreIgnored) {
  const ddsw::Description d{ddsw::Kind::Flat, ddsw::Format::A8R8G8B8, 4, 4, 1, 1};
  Bytes file = dds(d);
  // Offset 28 is the level count.
  put32(file, 28, 0);
  file.insert(file.end(), 32, 0xEE);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(load_2d(file, &t), S_OK);
  EXPECT_EQ(t->GetLevelCount(), 1u);
  // One 4x4 level of 4-byte pixels is 64 bytes; the 32 bytes of 0xEE behind it must not turn up in
  // the texture.
  EXPECT_EQ(h::gfx_texture_bytes(t, 0, 0, nullptr), Bytes(file.begin() + 128, file.begin() + 128 + 64));
  t->Release();
}

TEST_F(D3dx, ArgumentsThatAskForResamplingAreRefused) {
  // The width of 6 is chosen because it is not a power of two, so a request for rounding really
  // asks for another size.
  const ddsw::Description d{ddsw::Kind::Flat, ddsw::Format::L8, 6, 4, 1, 1};
  const Bytes file = dds(d);
  const auto size = static_cast<UINT>(file.size());
  IDirect3DTexture9* t = nullptr;
  // Declared before the calls, since TearDown fails the test on a violation nobody announced.
  h::expect_violation("gfx.d3dx.unsupported");
  // Another size, a power-of-two rounding of a size that is not one, levels
  // to generate, another format, a colour key.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, 8, 4, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                                D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr,
                                                &t),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, D3DX_DEFAULT, D3DX_DEFAULT,
                                                D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_DEFAULT,
                                                D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &t),
            D3DERR_INVALIDCALL);
  // A level count of 0 asks for the full chain down to 1x1, but the file has only its first level,
  // so the others would have to be made by filtering.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, D3DX_DEFAULT_NONPOW2,
                                                D3DX_DEFAULT_NONPOW2, 0, 0, D3DFMT_FROM_FILE, D3DPOOL_DEFAULT,
                                                D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &t),
            D3DERR_INVALIDCALL);
  // The file is L8, so asking for A8R8G8B8 would mean converting each pixel.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, D3DX_DEFAULT_NONPOW2,
                                                D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr,
                                                nullptr, &t),
            D3DERR_INVALIDCALL);
  // Any colour key other than 0 asks for pixels to be replaced, here opaque black.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, D3DX_DEFAULT_NONPOW2,
                                                D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                                                D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFF000000u,
                                                nullptr, nullptr, &t),
            D3DERR_INVALIDCALL);
  // One violation for each of the five calls above, so none was refused silently or reported
  // twice.
  EXPECT_EQ(h::violation_count("gfx.d3dx.unsupported"), 5);
  EXPECT_EQ(t, nullptr);
  // The sizes written out as they are in the file are fine.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), size, 6, 4, 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT,
                                                D3DX_DEFAULT_FILTER, D3DX_DEFAULT_FILTER, 0, nullptr, nullptr, &t),
            S_OK);
  // The default filters were accepted in this call because size, format and level count equal the
  // file's, which leaves nothing to filter.
  t->Release();
}

TEST_F(D3dx, TheDevicesCreationFaultsReachTheLoader) {
  const Bytes file = dds(ddsw::Description{ddsw::Kind::Flat, ddsw::Format::DXT1, 8, 8, 1, 1});
  // Makes the next single CreateTexture call fail. The image itself is good, so the error can only
  // come from the device, and the loader has to hand it on unchanged and not as invalid data.
  h::gfx_fail_calls(h::GfxCall::CreateTexture, 1, D3DERR_OUTOFVIDEOMEMORY);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(load_2d(file, &t), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t, nullptr);
  // Only textures that were really made are counted, not attempts.
  EXPECT_EQ(h::gfx_dds_textures_loaded(), 0u);
}

}  // namespace
