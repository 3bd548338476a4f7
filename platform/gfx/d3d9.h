/*
 * Declares the part of Direct3D 9 that the engine calls: result codes, values, plain records and
 * abstract interfaces. Control starts at one of the two create functions, whose object answers
 * adapter queries and makes a device; the device then creates resources, takes state and draws,
 * and a swap chain or PresentEx shows the frame. Objects are reference counted, and their
 * protected destructors stop callers from deleting through an interface pointer. Behaviour belongs
 * to the backend that implements the classes.
 */
#pragma once
// Direct3D 9 stand-in: the API face. Our own declarations of the calls,
// records and values the engine uses, with values from the public
// documentation. Interfaces are abstract classes so that another backend
// can implement them; the headless one lives in this folder.
//
// Only what the engine calls is declared. Later areas add their methods to
// these interfaces and their records below.
#include "platform/common/types.h"
#include "platform/kernel/kernel.h"


// ---- Results ------------------------------------------------------------------
constexpr HRESULT d3d_error(uint32_t code) {
  // The high half 0x8876 sets the failure bit and the Direct3D facility, and code fills the low
  // half, so it must stay below 0x10000. For 2156 (0x86C) the result is 0x8876086C.
  return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = d3d_error(2072);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = d3d_error(2087);
constexpr HRESULT D3DERR_NOTFOUND = d3d_error(2150);
constexpr HRESULT D3DERR_MOREDATA = d3d_error(2151);
constexpr HRESULT D3DERR_DEVICELOST = d3d_error(2152);
constexpr HRESULT D3DERR_DEVICENOTRESET = d3d_error(2153);
constexpr HRESULT D3DERR_NOTAVAILABLE = d3d_error(2154);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = d3d_error(380);
constexpr HRESULT D3DERR_INVALIDCALL = d3d_error(2156);
constexpr HRESULT D3DERR_DEVICEREMOVED = d3d_error(2160);
constexpr HRESULT D3DERR_DEVICEHUNG = d3d_error(2164);
// These lack the failure bit and therefore pass d3d_succeeded; a caller that cares must compare
// with the exact value.
constexpr HRESULT S_PRESENT_MODE_CHANGED = static_cast<HRESULT>(0x08760877u);
constexpr HRESULT S_PRESENT_OCCLUDED = static_cast<HRESULT>(0x08760878u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// Tests the sign, not equality with S_OK, so S_FALSE (1) counts as success too.
constexpr bool d3d_succeeded(HRESULT hr) { return hr >= 0; }

// ---- Values ---------------------------------------------------------------------
constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// The DWORD base fixes the enum at four bytes, which the record sizes asserted further down depend
// on.
enum D3DFORMAT : DWORD {
  D3DFMT_UNKNOWN = 0,
  // Channels are named from high bits to low: alpha is bits 24 to 31 and blue bits 0 to 7, so
  // little-endian memory holds B, G, R, A.
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_A8 = 28,
  D3DFMT_L8 = 50,
  D3DFMT_A8L8 = 51,
  D3DFMT_D24S8 = 75,
  // A format for index buffers, not pixels: two bytes per index.
  D3DFMT_INDEX16 = 101,
  D3DFMT_R32F = 114,
  // Four-character codes keep the first letter in the lowest byte: 0x44 'D', 0x58 'X', 0x54 'T',
  // 0x31 '1'.
  D3DFMT_DXT1 = 0x31545844,  // 'DXT1'
  D3DFMT_DXT3 = 0x33545844,  // 'DXT3'
  D3DFMT_DXT5 = 0x35545844,  // 'DXT5'
  D3DFMT_ATI1 = 0x31495441,  // 'ATI1'
  D3DFMT_ATI2 = 0x32495441,  // 'ATI2'
  D3DFMT_XGXR = 0x52784778,  // 'xGxR': DXT5 blocks with the red channel in alpha
};

enum D3DDEVTYPE : DWORD {
  D3DDEVTYPE_HAL = 1,
  D3DDEVTYPE_REF = 2,
};

// Values from 2 up equal the sample count. NONMASKABLE does not mean one sample; there the quality
// level selects the mode.
enum D3DMULTISAMPLE_TYPE : DWORD {
  D3DMULTISAMPLE_NONE = 0,
  D3DMULTISAMPLE_NONMASKABLE = 1,
  D3DMULTISAMPLE_2_SAMPLES = 2,
  D3DMULTISAMPLE_4_SAMPLES = 4,
  D3DMULTISAMPLE_8_SAMPLES = 8,
  D3DMULTISAMPLE_16_SAMPLES = 16,
};

enum D3DSWAPEFFECT : DWORD {
  D3DSWAPEFFECT_DISCARD = 1,
  D3DSWAPEFFECT_FLIP = 2,
  D3DSWAPEFFECT_COPY = 3,
};

enum D3DSCANLINEORDERING : DWORD {
  D3DSCANLINEORDERING_UNKNOWN = 0,
  D3DSCANLINEORDERING_PROGRESSIVE = 1,
  D3DSCANLINEORDERING_INTERLACED = 2,
};

enum D3DRESOURCETYPE : DWORD {
  D3DRTYPE_SURFACE = 1,
  D3DRTYPE_VOLUME = 2,
  D3DRTYPE_TEXTURE = 3,
  D3DRTYPE_VOLUMETEXTURE = 4,
  D3DRTYPE_CUBETEXTURE = 5,
  D3DRTYPE_VERTEXBUFFER = 6,
  D3DRTYPE_INDEXBUFFER = 7,
};

// The pool decides what outlives a device reset: default-pool resources must be released and made
// again, while managed ones are restored by the runtime. System-memory textures are the source
// side of UpdateTexture.
enum D3DPOOL : DWORD {
  D3DPOOL_DEFAULT = 0,
  D3DPOOL_MANAGED = 1,
  D3DPOOL_SYSTEMMEM = 2,
  D3DPOOL_SCRATCH = 3,
};

constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

// The nonzero intervals are bits, and D3DCAPS9::PresentationIntervals is a mask of them. DEFAULT
// is 0, so testing the mask for it with & finds nothing.
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_TWO = 0x2;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Used when asking CheckDeviceFormat whether a render-target format supports blending; it is not a
// creation flag.
constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x00080000;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;

constexpr DWORD D3DLOCK_READONLY = 0x10;
// DISCARD gives up the old contents in exchange for memory the GPU is not reading. NOOVERWRITE
// promises to leave data used by pending draws alone. Both are meant for D3DUSAGE_DYNAMIC
// resources.
constexpr DWORD D3DLOCK_DISCARD = 0x2000;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;

// These bits choose which of the colour, z and stencil arguments of Clear are used.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

using D3DCOLOR = DWORD;

enum D3DBACKBUFFER_TYPE : DWORD {
  D3DBACKBUFFER_TYPE_MONO = 0,
  D3DBACKBUFFER_TYPE_LEFT = 1,
  D3DBACKBUFFER_TYPE_RIGHT = 2,
};

// Queries: only occlusion queries are made.
enum D3DQUERYTYPE : DWORD {
  D3DQUERYTYPE_EVENT = 8,
  D3DQUERYTYPE_OCCLUSION = 9,
};
constexpr DWORD D3DISSUE_END = 1u << 0;
// An occlusion query counts the pixels that pass the depth test between BEGIN and END, so its
// result can be ready only after END is issued.
constexpr DWORD D3DISSUE_BEGIN = 1u << 1;
// Pushes queued commands to the driver; without it a polling loop could wait on an END that has
// not been submitted.
constexpr DWORD D3DGETDATA_FLUSH = 1u << 0;

// Faces come in axis pairs: face / 2 gives the axis and an odd value means the negative side, so 3
// is negative Y.
enum D3DCUBEMAP_FACES : DWORD {
  D3DCUBEMAP_FACE_POSITIVE_X = 0,
  D3DCUBEMAP_FACE_NEGATIVE_X = 1,
  D3DCUBEMAP_FACE_POSITIVE_Y = 2,
  D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
  D3DCUBEMAP_FACE_POSITIVE_Z = 4,
  D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

enum D3DTEXTUREFILTERTYPE : DWORD {
  D3DTEXF_NONE = 0,
  D3DTEXF_POINT = 1,
  D3DTEXF_LINEAR = 2,
  D3DTEXF_ANISOTROPIC = 3,
};

// Draw calls count primitives, not vertices. Ten triangles take 30 vertices as a list but 12 as a
// strip or fan; ten lines take 20 as a list and 11 as a strip.
enum D3DPRIMITIVETYPE : DWORD {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
};

// Render states (D3DRENDERSTATETYPE), the ones with a documented meaning.
enum D3DRENDERSTATETYPE : DWORD {
  D3DRS_ZENABLE = 7,
  D3DRS_FILLMODE = 8,
  D3DRS_SHADEMODE = 9,
  D3DRS_ZWRITEENABLE = 14,
  D3DRS_ALPHATESTENABLE = 15,
  D3DRS_LASTPIXEL = 16,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ZFUNC = 23,
  D3DRS_ALPHAREF = 24,
  D3DRS_ALPHAFUNC = 25,
  D3DRS_DITHERENABLE = 26,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_FOGENABLE = 28,
  D3DRS_SPECULARENABLE = 29,
  D3DRS_FOGCOLOR = 34,
  D3DRS_FOGTABLEMODE = 35,
  // Float states travel as the float's bit pattern inside the DWORD: 1.0f is passed as 0x3F800000,
  // not as 1. The same goes for states such as D3DRS_POINTSIZE and D3DRS_DEPTHBIAS.
  D3DRS_FOGSTART = 36,
  D3DRS_FOGEND = 37,
  D3DRS_FOGDENSITY = 38,
  D3DRS_RANGEFOGENABLE = 48,
  D3DRS_STENCILENABLE = 52,
  D3DRS_STENCILFAIL = 53,
  D3DRS_STENCILZFAIL = 54,
  D3DRS_STENCILPASS = 55,
  D3DRS_STENCILFUNC = 56,
  D3DRS_STENCILREF = 57,
  D3DRS_STENCILMASK = 58,
  D3DRS_STENCILWRITEMASK = 59,
  D3DRS_TEXTUREFACTOR = 60,
  // Only the ends of this run are named; state n of 0 to 7 is 128 + n. Wraps 8 to 15 sit apart,
  // from 198 to 205.
  D3DRS_WRAP0 = 128,
  D3DRS_WRAP7 = 135,
  D3DRS_CLIPPING = 136,
  D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139,
  D3DRS_FOGVERTEXMODE = 140,
  D3DRS_COLORVERTEX = 141,
  D3DRS_LOCALVIEWER = 142,
  D3DRS_NORMALIZENORMALS = 143,
  D3DRS_DIFFUSEMATERIALSOURCE = 145,
  D3DRS_SPECULARMATERIALSOURCE = 146,
  D3DRS_AMBIENTMATERIALSOURCE = 147,
  D3DRS_EMISSIVEMATERIALSOURCE = 148,
  D3DRS_VERTEXBLEND = 151,
  D3DRS_CLIPPLANEENABLE = 152,
  D3DRS_POINTSIZE = 154,
  D3DRS_POINTSIZE_MIN = 155,
  D3DRS_POINTSPRITEENABLE = 156,
  D3DRS_POINTSCALEENABLE = 157,
  D3DRS_POINTSCALE_A = 158,
  D3DRS_POINTSCALE_B = 159,
  D3DRS_POINTSCALE_C = 160,
  D3DRS_MULTISAMPLEANTIALIAS = 161,
  D3DRS_MULTISAMPLEMASK = 162,
  D3DRS_PATCHEDGESTYLE = 163,
  D3DRS_DEBUGMONITORTOKEN = 165,
  D3DRS_POINTSIZE_MAX = 166,
  D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
  // A channel mask for render target 0. Targets 1 to 3 use 190 to 192, so the state cannot be
  // computed as 168 plus the target.
  D3DRS_COLORWRITEENABLE = 168,
  D3DRS_TWEENFACTOR = 170,
  D3DRS_BLENDOP = 171,
  D3DRS_POSITIONDEGREE = 172,
  D3DRS_NORMALDEGREE = 173,
  D3DRS_SCISSORTESTENABLE = 174,
  D3DRS_SLOPESCALEDEPTHBIAS = 175,
  D3DRS_ANTIALIASEDLINEENABLE = 176,
  D3DRS_MINTESSELLATIONLEVEL = 178,
  D3DRS_MAXTESSELLATIONLEVEL = 179,
  D3DRS_ADAPTIVETESS_X = 180,
  D3DRS_ADAPTIVETESS_Y = 181,
  D3DRS_ADAPTIVETESS_Z = 182,
  D3DRS_ADAPTIVETESS_W = 183,
  D3DRS_ENABLEADAPTIVETESSELLATION = 184,
  // When on, the CCW states below govern counter-clockwise faces and the plain stencil states the
  // clockwise ones. Reference and masks are shared by both.
  D3DRS_TWOSIDEDSTENCILMODE = 185,
  D3DRS_CCW_STENCILFAIL = 186,
  D3DRS_CCW_STENCILZFAIL = 187,
  D3DRS_CCW_STENCILPASS = 188,
  D3DRS_CCW_STENCILFUNC = 189,
  D3DRS_COLORWRITEENABLE1 = 190,
  D3DRS_COLORWRITEENABLE2 = 191,
  D3DRS_COLORWRITEENABLE3 = 192,
  D3DRS_BLENDFACTOR = 193,
  D3DRS_SRGBWRITEENABLE = 194,
  D3DRS_DEPTHBIAS = 195,
  D3DRS_WRAP8 = 198,
  D3DRS_WRAP15 = 205,
  // While this is off, alpha blends with the same factors and operation as colour, and the next
  // three states have no effect.
  D3DRS_SEPARATEALPHABLENDENABLE = 206,
  D3DRS_SRCBLENDALPHA = 207,
  D3DRS_DESTBLENDALPHA = 208,
  D3DRS_BLENDOPALPHA = 209,
};
// Sizes an array indexed directly by state: the highest is 209, so 210 slots reach it. The
// numbering has gaps, so an index below the limit need not be a named state.
constexpr DWORD kD3DRenderStateLimit = 210;  // one past the last state

enum D3DSAMPLERSTATETYPE : DWORD {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_ADDRESSW = 3,
  D3DSAMP_BORDERCOLOR = 4,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
  D3DSAMP_MIPFILTER = 7,
  D3DSAMP_MIPMAPLODBIAS = 8,
  // Index of the largest level that may be sampled: 0 allows the whole chain, 2 skips the two
  // biggest levels.
  D3DSAMP_MAXMIPLEVEL = 9,
  D3DSAMP_MAXANISOTROPY = 10,
  D3DSAMP_SRGBTEXTURE = 11,
  D3DSAMP_ELEMENTINDEX = 12,
  D3DSAMP_DMAPOFFSET = 13,
};
// The highest type is 13, so 14 slots allow direct indexing, with slot 0 unused.
constexpr DWORD kD3DSamplerStateLimit = 14;
constexpr DWORD kD3DSamplerStages = 16;
// Counted in registers of four floats, so filling all 256 reads 1024 floats. start + count must
// stay within the limit.
constexpr UINT kD3DVertexConstants = 256;
constexpr UINT kD3DPixelConstants = 224;

// Each factor scales one side before D3DBLENDOP combines them. SRCALPHA with INVSRCALPHA at alpha
// 0.25 gives 0.25 of the source plus 0.75 of the destination.
enum D3DBLEND : DWORD {
  D3DBLEND_ZERO = 1,
  D3DBLEND_ONE = 2,
  D3DBLEND_SRCCOLOR = 3,
  D3DBLEND_INVSRCCOLOR = 4,
  D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6,
  D3DBLEND_DESTALPHA = 7,
  D3DBLEND_INVDESTALPHA = 8,
  D3DBLEND_DESTCOLOR = 9,
  D3DBLEND_INVDESTCOLOR = 10,
  D3DBLEND_SRCALPHASAT = 11,
  D3DBLEND_BOTHSRCALPHA = 12,
  D3DBLEND_BOTHINVSRCALPHA = 13,
  D3DBLEND_BLENDFACTOR = 14,
  D3DBLEND_INVBLENDFACTOR = 15,
  D3DBLEND_SRCCOLOR2 = 16,
  D3DBLEND_INVSRCCOLOR2 = 17,
};

enum D3DBLENDOP : DWORD {
  D3DBLENDOP_ADD = 1,
  D3DBLENDOP_SUBTRACT = 2,
  D3DBLENDOP_REVSUBTRACT = 3,
  D3DBLENDOP_MIN = 4,
  D3DBLENDOP_MAX = 5,
};

// The incoming value is the left operand, so LESS passes a pixel nearer than the stored depth.
// Value minus 1 is a bit set of less (1), equal (2) and greater (4): LESSEQUAL is 4, and 3 is 1 +
// 2.
enum D3DCMPFUNC : DWORD {
  D3DCMP_NEVER = 1,
  D3DCMP_LESS = 2,
  D3DCMP_EQUAL = 3,
  D3DCMP_LESSEQUAL = 4,
  D3DCMP_GREATER = 5,
  D3DCMP_NOTEQUAL = 6,
  D3DCMP_GREATEREQUAL = 7,
  D3DCMP_ALWAYS = 8,
};

// The cull mode names the winding that is thrown away, not the one that is kept.
enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DFILLMODE : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3 };
enum D3DFOGMODE : DWORD { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum D3DZBUFFERTYPE : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };

// The SAT operations clamp and the plain ones wrap: in an 8-bit buffer, 255 stays 255 under
// INCRSAT and becomes 0 under INCR.
enum D3DSTENCILOP : DWORD {
  D3DSTENCILOP_KEEP = 1,
  D3DSTENCILOP_ZERO = 2,
  D3DSTENCILOP_REPLACE = 3,
  D3DSTENCILOP_INCRSAT = 4,
  D3DSTENCILOP_DECRSAT = 5,
  D3DSTENCILOP_INVERT = 6,
  D3DSTENCILOP_INCR = 7,
  D3DSTENCILOP_DECR = 8,
};

// For coordinate 1.25, WRAP samples at 0.25, MIRROR at 0.75 and CLAMP at the edge, while BORDER
// returns D3DSAMP_BORDERCOLOR.
enum D3DTEXTUREADDRESS : DWORD {
  D3DTADDRESS_WRAP = 1,
  D3DTADDRESS_MIRROR = 2,
  D3DTADDRESS_CLAMP = 3,
  D3DTADDRESS_BORDER = 4,
  D3DTADDRESS_MIRRORONCE = 5,
};


// Unlike the two bits after it, this one reports a restriction on texture sizes, not an ability.
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x2;
constexpr DWORD D3DPTEXTURECAPS_CUBEMAP = 0x800;
constexpr DWORD D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;

// Packs major and minor, each of which must fit in a byte, under a tag for vertex shaders: (3, 0)
// gives 0xFFFE0300. Within one tag, a newer version compares greater.
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | (major << 8) | minor; }
// The tag differs from the vertex one, so compare only with PixelShaderVersion; (2, 0) gives
// 0xFFFF0200.
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | (major << 8) | minor; }

// ---- Records ----------------------------------------------------------------------
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  // Anything but NONE requires D3DSWAPEFFECT_DISCARD.
  D3DMULTISAMPLE_TYPE MultiSampleType;
  // Must be below the count that CheckDeviceMultiSampleType reports; with 4 levels the valid
  // values are 0 to 3.
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  // Matters only when EnableAutoDepthStencil is set.
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  // Must be 0 for a windowed device.
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DDISPLAYMODEEX {
  // The caller stores sizeof the record here before passing it in.
  UINT Size;
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
  D3DSCANLINEORDERING ScanLineOrdering;
};
// Six four-byte fields make 24. Adding or widening a field stops the build here instead of
// silently changing the Size that callers pass.
static_assert(sizeof(D3DDISPLAYMODEEX) == 24);

struct D3DDISPLAYMODEFILTER {
  UINT Size;
  D3DFORMAT Format;
  D3DSCANLINEORDERING ScanLineOrdering;
};
static_assert(sizeof(D3DDISPLAYMODEFILTER) == 12);

constexpr int MAX_DEVICE_IDENTIFIER_STRING = 512;

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[MAX_DEVICE_IDENTIFIER_STRING];
  char Description[MAX_DEVICE_IDENTIFIER_STRING];
  char DeviceName[32];
  // Holds four 16-bit version parts, the most significant in the top word.
  LARGE_INTEGER DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};

struct D3DRASTER_STATUS {
  BOOL InVBlank;
  UINT ScanLine;
};

// The capabilities the engine reads. later: the limits the shader issues
// check.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD PresentationIntervals;
  DWORD TextureCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  float MaxPointSize;
  // Compare with D3DVS_VERSION(major, minor), not a bare number, because the value includes the
  // tag bits.
  DWORD VertexShaderVersion;
  DWORD PixelShaderVersion;
};

// Incomplete on purpose of use: the present calls need only a pointer to it.
struct RGNDATA;

struct D3DVIEWPORT9 {
  DWORD X;
  DWORD Y;
  DWORD Width;
  DWORD Height;
  float MinZ;
  float MaxZ;
};

// Step between rows by Pitch, which may exceed width times pixel size. In a 32-bit format pixel
// (x, y) is at y * Pitch + x * 4 bytes. In the DXT formats a row is a row of 4x4 blocks, so a
// 64-wide DXT1 level has 16 blocks of 8 bytes, 128 in all, per row.
struct D3DLOCKED_RECT {
  int Pitch;
  void* pBits;
};

// Voxel (x, y, z) starts at z * SlicePitch + y * RowPitch + x times the voxel size.
struct D3DLOCKED_BOX {
  int RowPitch;
  int SlicePitch;
  void* pBits;
};

// Right, Bottom and Back are exclusive: Left 0 and Right 4 cover four columns. Front and Back come
// last, which matters when the box is brace-initialised.
struct D3DBOX {
  UINT Left;
  UINT Top;
  UINT Right;
  UINT Bottom;
  UINT Front;
  UINT Back;
};

// Describes one level, not the whole texture: level 2 of a 256x128 texture reports 64x32.
struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

struct D3DVOLUME_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Width;
  UINT Height;
  UINT Depth;
};

struct D3DVERTEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
  // Zero when the vertex layout comes from a vertex declaration.
  DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
};

// One element of a vertex declaration; the list ends with D3DDECL_END.
struct D3DVERTEXELEMENT9 {
  // Selects the SetStreamSource slot the element is read from; Offset is in bytes from the start
  // of that stream's vertex.
  WORD Stream;
  WORD Offset;
  BYTE Type;
  BYTE Method;
  BYTE Usage;
  BYTE UsageIndex;
};
// Stream 0xFF with type 17 (D3DDECLTYPE_UNUSED) ends a list. CreateVertexDeclaration receives no
// length, so a list without this mark would be read past its end.
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return D3DVERTEXELEMENT9{0xFF, 0, 17, 0, 0, 0}; }
// A full list therefore needs an array of 65 slots.
constexpr UINT MAXD3DDECLLENGTH = 64;  // elements before the end mark

// An N suffix means normalised: byte 51 reaches the shader as 51.0 through UBYTE4 and as 51 / 255
// = 0.2 through UBYTE4N.
enum D3DDECLTYPE : BYTE {
  D3DDECLTYPE_FLOAT1 = 0,
  D3DDECLTYPE_FLOAT2 = 1,
  D3DDECLTYPE_FLOAT3 = 2,
  D3DDECLTYPE_FLOAT4 = 3,
  D3DDECLTYPE_D3DCOLOR = 4,
  D3DDECLTYPE_UBYTE4 = 5,
  D3DDECLTYPE_SHORT2 = 6,
  D3DDECLTYPE_SHORT4 = 7,
  D3DDECLTYPE_UBYTE4N = 8,
  D3DDECLTYPE_SHORT2N = 9,
  D3DDECLTYPE_SHORT4N = 10,
  D3DDECLTYPE_USHORT2N = 11,
  D3DDECLTYPE_USHORT4N = 12,
  D3DDECLTYPE_UDEC3 = 13,
  D3DDECLTYPE_DEC3N = 14,
  D3DDECLTYPE_FLOAT16_2 = 15,
  D3DDECLTYPE_FLOAT16_4 = 16,
  D3DDECLTYPE_UNUSED = 17,  // the end mark only
};

enum D3DDECLMETHOD : BYTE {
  D3DDECLMETHOD_DEFAULT = 0,
  D3DDECLMETHOD_PARTIALU = 1,
  D3DDECLMETHOD_PARTIALV = 2,
  D3DDECLMETHOD_CROSSUV = 3,
  D3DDECLMETHOD_UV = 4,
  D3DDECLMETHOD_LOOKUP = 5,
  D3DDECLMETHOD_LOOKUPPRESAMPLED = 6,
};

// Usage and UsageIndex together match an element to a shader input: TEXCOORD with index 1 feeds
// the input declared as texcoord1.
enum D3DDECLUSAGE : BYTE {
  D3DDECLUSAGE_POSITION = 0,
  D3DDECLUSAGE_BLENDWEIGHT = 1,
  D3DDECLUSAGE_BLENDINDICES = 2,
  D3DDECLUSAGE_NORMAL = 3,
  D3DDECLUSAGE_PSIZE = 4,
  D3DDECLUSAGE_TEXCOORD = 5,
  D3DDECLUSAGE_TANGENT = 6,
  D3DDECLUSAGE_BINORMAL = 7,
  D3DDECLUSAGE_TESSFACTOR = 8,
  // Positions already in screen space, which bypass vertex processing.
  D3DDECLUSAGE_POSITIONT = 9,
  D3DDECLUSAGE_COLOR = 10,
  D3DDECLUSAGE_FOG = 11,
  D3DDECLUSAGE_DEPTH = 12,
  D3DDECLUSAGE_SAMPLE = 13,
};

// ---- Interfaces -------------------------------------------------------------------------
class IDirect3DDevice9;
// Needed early because IDirect3D9Ex::CreateDeviceEx names the class before it is defined.
class IDirect3DDevice9Ex;
class IDirect3DSwapChain9;

// Device children. Every one answers AddRef and Release; the resource kinds
// below add what the engine calls.
class IDirect3DSurface9 {
 public:
  virtual ULONG AddRef() = 0;
  // Returns the remaining count. After giving up its reference, a caller must not use the pointer
  // again.
  virtual ULONG Release() = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // pBits points at the corner of rect, or of the whole surface when rect is null, and is valid
  // only until UnlockRect.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;

 protected:
  virtual ~IDirect3DSurface9() = default;
};

// The common base lets SetTexture and UpdateTexture accept every texture kind; GetType tells which
// derived class a pointer may be cast to.
class IDirect3DBaseTexture9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual D3DRESOURCETYPE GetType() = 0;
  virtual DWORD GetLevelCount() = 0;

 protected:
  virtual ~IDirect3DBaseTexture9() = default;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface arrives with its own reference, so the caller releases it even though it is part
  // of the texture.
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;

 protected:
  ~IDirect3DTexture9() override = default;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // Face and level together pick a surface, so a cube with 5 levels has 6 * 5 = 30 of them.
  virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                           DWORD flags) = 0;
  virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

 protected:
  ~IDirect3DCubeTexture9() override = default;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  // Depth halves along with width and height: level 1 of 64x64x16 is 32x32x8.
  virtual HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
  virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
  virtual HRESULT UnlockBox(UINT level) = 0;

 protected:
  ~IDirect3DVolumeTexture9() override = default;
};

class IDirect3DVertexBuffer9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Offset and size are in bytes; passing 0 for both locks the whole buffer.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

 protected:
  virtual ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DIndexBuffer9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Offsets are bytes here too: index n of a D3DFMT_INDEX16 buffer starts at 2 * n.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

 protected:
  virtual ~IDirect3DIndexBuffer9() = default;
};

// Declarations and shaders: the engine only makes, binds and releases them.
class IDirect3DVertexDeclaration9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DVertexShader9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IDirect3DVertexShader9() = default;
};

class IDirect3DPixelShader9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IDirect3DPixelShader9() = default;
};

// An asynchronous query. GetData answers S_FALSE until the result is ready.
class IDirect3DQuery9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual D3DQUERYTYPE GetType() = 0;
  virtual DWORD GetDataSize() = 0;
  virtual HRESULT Issue(DWORD flags) = 0;
  // S_FALSE passes d3d_succeeded, so a polling loop must compare with S_OK before it reads data,
  // and must stop on an error such as D3DERR_DEVICELOST.
  virtual HRESULT GetData(void* data, DWORD size, DWORD flags) = 0;

 protected:
  virtual ~IDirect3DQuery9() = default;
};

// Answers adapter questions before a device exists. The usual order is to list modes, check
// formats and multisampling, and then call CreateDevice.
class IDirect3D9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  // mode counts from 0 up to one less than GetAdapterModeCount for the same format; the index has
  // no meaning in another format's list.
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  // Usage and resource type are part of the question: a format may work as a texture yet be
  // refused as a render target.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format,
                                             BOOL windowed, D3DMULTISAMPLE_TYPE samples,
                                             DWORD* quality_levels) = 0;
  // Support for a depth format alone does not prove that it pairs with a given colour target, so
  // this check follows CheckDeviceFormat.
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT target_format, D3DFORMAT depth_format) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  // params is written as well as read: the runtime can fill in fields left at zero, such as the
  // back buffer size of a windowed device.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

 protected:
  virtual ~IDirect3D9() = default;
};

class IDirect3D9Ex : public IDirect3D9 {
 public:
  // Use the same filter here and in EnumAdapterModesEx, or the count and the mode indexes refer to
  // different lists.
  virtual UINT GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) = 0;
  virtual HRESULT EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                                     D3DDISPLAYMODEEX* out) = 0;
  // fullscreen_mode must be null for a windowed device.
  virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode,
                                 IDirect3DDevice9Ex** device) = 0;

 protected:
  ~IDirect3D9Ex() override = default;
};

class IDirect3DSwapChain9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // source and dest are for D3DSWAPEFFECT_COPY chains; the other swap effects need null. A null
  // window means the device window given at creation.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                          DWORD flags) = 0;
  // The chain's back buffer (index 0), with a reference the caller releases.
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) = 0;

 protected:
  virtual ~IDirect3DSwapChain9() = default;
};

class IDirect3DDevice9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Drives recovery: on D3DERR_DEVICELOST keep waiting, on D3DERR_DEVICENOTRESET release
  // default-pool resources and call Reset, on S_OK go on drawing.
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) = 0;
  // Fails while default-pool resources are still held. After success the device states are back at
  // their defaults, so a caller that caches states must drop its cache and set them again.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  virtual HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) = 0;
  // Adds a reference to the surface; one still held makes a later Reset fail.
  virtual HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) = 0;

  // Resources. The shared-handle arguments of the real calls must be null.
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** out, HANDLE* shared) = 0;
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** out, HANDLE* shared) = 0;
  // levels 0 asks for the full chain down to 1x1: 256x64 gives 9 levels, since 256 halves eight
  // times.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** out, HANDLE* shared) = 0;
  virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture9** out, HANDLE* shared) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** out,
                                      HANDLE* shared) = 0;
  // With discard set, the contents are undefined once another depth surface is bound. samples and
  // quality must match the render target used with it.
  virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
                                            IDirect3DSurface9** out, HANDLE* shared) = 0;
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** out) = 0;
  // No length is passed: the bytecode begins with a version token such as 0xFFFE0300 and runs to
  // its end token.
  virtual HRESULT CreateVertexShader(const DWORD* bytecode, IDirect3DVertexShader9** out) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* bytecode, IDirect3DPixelShader9** out) = 0;
  // Copies from a system-memory texture to a default-pool one of the same kind and format.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* destination,
                              const RECT* destination_rect, D3DTEXTUREFILTERTYPE filter) = 0;

  // Scene, targets and clearing.
  virtual HRESULT BeginScene() = 0;
  // Closes the pair opened by BeginScene; draws belong between the two, and presenting comes
  // after.
  virtual HRESULT EndScene() = 0;
  // With count 0 and null rects the current viewport is cleared, not the whole target, so a
  // leftover small viewport leaves the rest untouched.
  virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
  // Setting target 0 resets the viewport to the full surface, so SetViewport must come afterwards.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  // plane is four floats. The plane takes effect only when its bit is set in
  // D3DRS_CLIPPLANEENABLE: index 2 needs bit 0x4.
  virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;

  // States.
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  // The device keeps a reference to a bound texture, so releasing it elsewhere does not free it
  // until the stage is changed or set to null.
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;

  // Geometry, shaders and constants.
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* indices) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  // count is in four-float registers: start 4 with count 2 reads 8 floats and fills registers 4
  // and 5.
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;

  // Draws.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitives) = 0;
  // base_vertex is added to each index, while min_index and vertices describe the range before
  // that addition. Indexes 0 to 3 with base 100 mean min_index 0, vertices 4, and read vertices
  // 100 to 103.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int base_vertex, UINT min_index, UINT vertices,
                                       UINT start_index, UINT primitives) = 0;

  // Queries.
  virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) = 0;

 protected:
  virtual ~IDirect3DDevice9() = default;
};

class IDirect3DDevice9Ex : public IDirect3DDevice9 {
 public:
  // Unlike Reset, this does not require default-pool textures and buffers to be released first.
  virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreen_mode) = 0;
  virtual HRESULT PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                            DWORD flags) = 0;
  // Occlusion and mode changes come back as success codes, so check for the S_PRESENT values as
  // well as for failure.
  virtual HRESULT CheckDeviceState(HWND window) = 0;
  virtual HRESULT WaitForVBlank(UINT swap_chain) = 0;

 protected:
  ~IDirect3DDevice9Ex() override = default;
};

// ---- Entry points of "d3d9.dll" (looked up by name) --------------------------------------
IDirect3D9* Direct3DCreate9(UINT sdk_version);
// Reports failure through the HRESULT, where Direct3DCreate9 returns a null pointer. The PFN types
// below must keep matching these signatures, because the compiler cannot check a pointer that was
// looked up by name.
HRESULT Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out);

using PFN_Direct3DCreate9 = IDirect3D9* (*)(UINT sdk_version);
using PFN_Direct3DCreate9Ex = HRESULT (*)(UINT sdk_version, IDirect3D9Ex** out);
