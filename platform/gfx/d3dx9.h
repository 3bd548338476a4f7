#pragma once
// D3DX stand-in: the API face of the three loaders that turn a DDS image in
// memory into a 2-D, cube or volume texture. Values from the public
// documentation. The headless implementation (platform/gfx/d3dx.cpp)
// reads the DDS container itself and does no resampling, colour keying or
// format conversion: arguments that would ask for one are refused.
#include "platform/gfx/d3d9.h"

// Size and level arguments.
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;          // sizes rounded up to a power of two; full mip chain
constexpr UINT D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;  // sizes as in the file
constexpr UINT D3DX_FROM_FILE = 0xFFFFFFFDu;        // sizes or levels as in the file
constexpr D3DFORMAT D3DFMT_FROM_FILE = static_cast<D3DFORMAT>(0xFFFFFFFDu);

// Filters.
constexpr DWORD D3DX_FILTER_NONE = 0x1;
constexpr DWORD D3DX_DEFAULT_FILTER = 0xFFFFFFFFu;

constexpr HRESULT D3DXERR_INVALIDDATA = d3d_error(2905);

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
};

// What the loaders read from the file.
struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

// Each makes the texture with the device's own creation call (so its
// faults, thread check and pool rules apply) and fills every level from the
// file. A file that is not a DDS image of the matching kind with every
// level present answers D3DXERR_INVALIDDATA; a missing device, data or
// output, or an argument the stand-in cannot honour, D3DERR_INVALIDCALL.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size, UINT width,
                                            UINT height, UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mip_filter, D3DCOLOR colour_key,
                                            D3DXIMAGE_INFO* info, PALETTEENTRY* palette, IDirect3DTexture9** out);
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size, UINT size,
                                                UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                DWORD filter, DWORD mip_filter, D3DCOLOR colour_key,
                                                D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                                IDirect3DCubeTexture9** out);
HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT data_size,
                                                  UINT width, UINT height, UINT depth, UINT mip_levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mip_filter,
                                                  D3DCOLOR colour_key, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                                  IDirect3DVolumeTexture9** out);
