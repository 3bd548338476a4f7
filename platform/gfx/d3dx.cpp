// The D3DX stand-in: DDS images in memory become 2-D, cube and volume
// textures. The texture is made with the device's own creation call in the
// pool asked for (the engine asks for the default pool, so a reset needs
// the texture made again from the image), and every level is copied from
// the file into its storage.
#include <cstdio>
#include <cstring>

#include "platform/common/violations.h"
#include "platform/gfx/d3dx9.h"
#include "platform/gfx/dds.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {

using harness::GfxCall;

namespace {

// Zero is not a power of two here. For others, v & (v - 1) clears the lowest set bit: 256 & 255
// leaves 0, while 300 & 299 leaves 296.
bool power_of_two(UINT v) { return v != 0 && (v & (v - 1)) == 0; }

// A size argument the stand-in can honour without resampling.
bool size_matches(UINT asked, UINT in_file) {
  if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE || asked == 0) return true;
  // D3DX_DEFAULT would round a side up to a power of two, so it is honoured only where rounding
  // changes nothing: 256 passes, 300 is refused.
  if (asked == D3DX_DEFAULT) return power_of_two(in_file);
  return asked == in_file;
}

// Counts levels until the larger side and the depth are both down to 1. A 256x64 image has 9; a
// volume of 8x4x16 has 5, because its depth takes longest to reach 1.
UINT full_chain(const DdsImage& im) {
  UINT n = 1;
  for (UINT m = im.width > im.height ? im.width : im.height, d = im.depth; m > 1 || d > 1; m >>= 1, d >>= 1) ++n;
  return n;
}

bool levels_match(UINT asked, const DdsImage& im) {
  if (asked == D3DX_FROM_FILE) return true;
  // 0 and D3DX_DEFAULT ask for the full chain, which would mean generating
  // the levels the file lacks.
  if (asked == 0 || asked == D3DX_DEFAULT) return im.levels == full_chain(im);
  return asked == im.levels;
}

// D3DFMT_UNKNOWN leaves the choice to the file just as D3DFMT_FROM_FILE does. Even close relatives
// do not match: asking for A8R8G8B8 from an X8R8G8B8 file is refused, since no conversion is done.
bool format_matches(D3DFORMAT asked, D3DFORMAT in_file) {
  return asked == D3DFMT_FROM_FILE || asked == D3DFMT_UNKNOWN || asked == in_file;
}

// The arguments of one loader call in a common shape, so that load can serve all three entry
// points. The filters and the palette are not carried, and so have no effect on the result.
struct Request {
  GfxCall call;
  D3DRESOURCETYPE kind;
  IDirect3DDevice9* device;
  const void* data;
  UINT data_size;
  UINT width;
  UINT height;
  UINT depth;
  UINT mip_levels;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  D3DCOLOR colour_key;
  D3DXIMAGE_INFO* info;
};

HRESULT refuse(const Request& r, uint32_t object, const char* detail) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s: %s", harness::gfx_call_name(r.call), detail);
  violation("gfx.d3dx.unsupported", text);
  return record(r.call, object, D3DERR_INVALIDCALL);
}

// Works in a fixed order: check pointers, read the header, compare the request with the file,
// create, then fill. Nothing is created until every check has passed, so the early returns have
// nothing to release, and *out is written only on success.
HRESULT load(const Request& r, IDirect3DBaseTexture9** out) {
  if (r.device == nullptr || r.data == nullptr || out == nullptr) {
    violation("gfx.d3dx.invalid", "a D3DX loader without device, data or output");
    // The device may be the null pointer here, so the call is recorded under object 0 instead of a
    // device id.
    return record(r.call, 0, D3DERR_INVALIDCALL);
  }
  const uint32_t object = static_cast<Device*>(r.device)->id;
  DdsImage im{};
  // The file's own kind must be the one the entry point makes: a cube map given to the 2-D loader
  // is invalid data, not a request to convert.
  if (!d3d_succeeded(dds_read(r.data, r.data_size, &im)) || im.type != r.kind) {
    return record(r.call, object, D3DXERR_INVALIDDATA);
  }
  if (!size_matches(r.width, im.width) || !size_matches(r.height, im.height) || !size_matches(r.depth, im.depth)) {
    return refuse(r, object, "a size other than the file's (no resampling)");
  }
  if (!levels_match(r.mip_levels, im)) return refuse(r, object, "a level count other than the file's");
  if (!format_matches(r.format, im.format)) return refuse(r, object, "a format other than the file's");
  if (r.colour_key != 0) return refuse(r, object, "a colour key");

  TextureStore* store = nullptr;
  HRESULT hr = S_OK;
  IDirect3DBaseTexture9* made = nullptr;
  World& w = world();
  // The flag is up only around the creation call and is lowered before the result is examined, so
  // a failed creation cannot leave it set for later textures.
  w.images_written_whole = true;
  if (r.kind == D3DRTYPE_TEXTURE) {
    IDirect3DTexture9* t = nullptr;
    // im.levels is at least 1, because dds_read turns a mip count of 0 into 1. Direct3D would take
    // a 0 here as a request for the full chain, including levels the file lacks.
    hr = r.device->CreateTexture(im.width, im.height, im.levels, r.usage, im.format, r.pool, &t, nullptr);
    made = t;
  } else if (r.kind == D3DRTYPE_CUBETEXTURE) {
    IDirect3DCubeTexture9* t = nullptr;
    // One side is enough: dds_read accepts a cube map only if its width and height are equal.
    hr = r.device->CreateCubeTexture(im.width, im.levels, r.usage, im.format, r.pool, &t, nullptr);
    made = t;
  } else {
    IDirect3DVolumeTexture9* t = nullptr;
    hr = r.device->CreateVolumeTexture(im.width, im.height, im.depth, im.levels, r.usage, im.format, r.pool, &t,
                                       nullptr);
    made = t;
  }
  w.images_written_whole = false;
  // A creation that reports success but yields no texture is answered as out of memory; otherwise
  // the device's own error code is passed on unchanged.
  if (!d3d_succeeded(hr) || made == nullptr) return record(r.call, object, d3d_succeeded(hr) ? E_OUTOFMEMORY : hr);
  store = texture_store(made);
  // The file holds the faces one after another, each its levels in order.
  const auto* bytes = static_cast<const uint8_t*>(r.data) + kDdsHeaderBytes;
  // The running pointer stays inside the caller's buffer because dds_read has already checked that
  // all faces and levels fit in data_size.
  for (UINT f = 0; f < store->faces; ++f) {
    for (UINT l = 0; l < store->levels; ++l) {
      image_bytes(store->image(f, l));
      std::vector<uint8_t>& level = store->image(f, l)->bytes;
      const uint64_t n = dds_level_bytes(im, l);
      // Takes the smaller of the storage and the file's level, so neither side is overrun if their
      // sizes differ.
      const size_t copy = level.size() < n ? level.size() : static_cast<size_t>(n);
      std::memcpy(level.data(), bytes, copy);
      // Whatever the file does not cover is poison, as in any new texture.
      std::memset(level.data() + copy, kGfxPoisonByte, level.size() - copy);
      // Advances by the level's size in the file, not by the bytes copied, so the next level
      // starts in the right place even after a shortened copy.
      bytes += n;
    }
  }
  // Filled from the file and only once the texture is complete; after any failure the caller's
  // structure is untouched.
  if (r.info != nullptr) {
    *r.info = D3DXIMAGE_INFO{im.width, im.height, im.depth, im.levels, im.format, r.kind, D3DXIFF_DDS};
  }
  *out = made;
  ++w.dds_loaded;
  return record(r.call, object, S_OK);
}

}  // namespace

}  // namespace plat::gfx

using plat::gfx::Request;
using plat::harness::GfxCall;

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size, UINT width,
                                            UINT height, UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD, DWORD, D3DCOLOR colour_key, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                            IDirect3DTexture9** out) {
  // Cleared before anything can fail, so the caller sees null after every refusal.
  if (out != nullptr) *out = nullptr;
  const Request r{GfxCall::D3DXCreateTextureFromFileInMemoryEx,
                  D3DRTYPE_TEXTURE,
                  device,
                  data,
                  data_size,
                  width,
                  height,
                  D3DX_FROM_FILE,
                  mip_levels,
                  usage,
                  format,
                  pool,
                  colour_key,
                  info};
  IDirect3DBaseTexture9* made = nullptr;
  // A null out is passed on as null, so that load reports it together with the other missing
  // arguments.
  const HRESULT hr = plat::gfx::load(r, out != nullptr ? &made : nullptr);
  // Success implies that out is not null, since load refuses a null one. The downcast holds
  // because the kind in the request selects the creation call.
  if (d3d_succeeded(hr)) *out = static_cast<IDirect3DTexture9*>(made);
  return hr;
}

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size, UINT size,
                                                UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD,
                                                DWORD, D3DCOLOR colour_key, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                                IDirect3DCubeTexture9** out) {
  if (out != nullptr) *out = nullptr;
  // The single size stands for both width and height; the depth is left to the file, where a cube
  // map has 1.
  const Request r{GfxCall::D3DXCreateCubeTextureFromFileInMemoryEx,
                  D3DRTYPE_CUBETEXTURE,
                  device,
                  data,
                  data_size,
                  size,
                  size,
                  D3DX_FROM_FILE,
                  mip_levels,
                  usage,
                  format,
                  pool,
                  colour_key,
                  info};
  IDirect3DBaseTexture9* made = nullptr;
  const HRESULT hr = plat::gfx::load(r, out != nullptr ? &made : nullptr);
  if (d3d_succeeded(hr)) *out = static_cast<IDirect3DCubeTexture9*>(made);
  return hr;
}

HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size,
                                                  UINT width, UINT height, UINT depth, UINT mip_levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, DWORD, DWORD, D3DCOLOR colour_key,
                                                  D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                                  IDirect3DVolumeTexture9** out) {
  if (out != nullptr) *out = nullptr;
  // Only this loader passes on a depth from its caller, so it must also agree with the file or be
  // one of the special values.
  const Request r{GfxCall::D3DXCreateVolumeTextureFromFileInMemoryEx,
                  D3DRTYPE_VOLUMETEXTURE,
                  device,
                  data,
                  data_size,
                  width,
                  height,
                  depth,
                  mip_levels,
                  usage,
                  format,
                  pool,
                  colour_key,
                  info};
  IDirect3DBaseTexture9* made = nullptr;
  const HRESULT hr = plat::gfx::load(r, out != nullptr ? &made : nullptr);
  if (d3d_succeeded(hr)) *out = static_cast<IDirect3DVolumeTexture9*>(made);
  return hr;
}

// ---- Harness ------------------------------------------------------------------------------------

namespace plat::harness {

// Returns a copy, so later changes to the texture do not show in it. An unknown texture or a face
// or level out of range gives an empty vector and leaves *pitch as it was.
std::vector<uint8_t> gfx_texture_bytes(IDirect3DBaseTexture9* texture, UINT face, UINT level, UINT* pitch) {
  gfx::TextureStore* s = gfx::texture_store(texture);
  if (s == nullptr || face >= s->faces || level >= s->levels) return {};
  gfx::Image* im = s->image(face, level);
  if (pitch != nullptr) *pitch = im->pitch;
  gfx::image_bytes(im);
  return im->bytes;
}

// Counts successful loads of all three kinds together; refused and failed ones are not included.
uint32_t gfx_dds_textures_loaded() { return gfx::world().dds_loaded; }

}  // namespace plat::harness
