#pragma once
// Vertex formats: the engine's compact element lists, addressed by a
// one-byte format id. Ids 1-24 are built in at renderer start-up, 25-47 stay
// free, and 48-127 are made at run time, in order, for the element lists
// that loaded meshes bring. Each format owns one vertex declaration, which
// follows the device; when the device is made again, the new declaration is
// also written into every shader-permutation slot that held the old one, so
// a draw finds shaders and declaration in one place.
//
// Lists reaching gfx_vertex_format_find come from archive data: a list the
// device would refuse, or one more than the 80 run-time formats, gets format
// 0 (no format) and makes nothing.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "platform/gfx/d3d9.h"

// One element, 6 bytes.
struct VertexElement {
  u8 type;         // D3DDECLTYPE
  u8 stride;       // of the element's stream (not part of the declaration)
  u8 stream;
  u8 offset;
  u8 usage;        // usage code, below
  u8 usage_index;  // added to the code's base index; kUsageNextIndex before copying
};
static_assert(sizeof(VertexElement) == 6);

// Usage codes (0 is not valid).
constexpr u8 kUsagePosition = 1;
constexpr u8 kUsageTexcoord = 2;
constexpr u8 kUsageColour = 3;
constexpr u8 kUsageNormal = 4;
constexpr u8 kUsageTangent = 5;
constexpr u8 kUsageBlendWeight = 6;
constexpr u8 kUsageBlendIndices = 7;
constexpr u8 kUsageTexcoord1 = 8;  // texture coordinates from index 1
constexpr u8 kUsageCodes = 9;
// In a list given to gfx_vertex_format_copy_elements: the next free index
// of the element's usage code.
constexpr u8 kUsageNextIndex = 255;

constexpr u32 kVertexFormatIds = 128;
constexpr u32 kBuiltinVertexFormats = 24;
constexpr u32 kFirstRuntimeVertexFormat = 48;
constexpr u32 kRuntimeVertexFormats = 80;
constexpr u32 kVertexFormatElements = 8;

struct VertexFormat {
  u8 count;  // 0: the id is free
  VertexElement elements[kVertexFormatElements];
  IDirect3DVertexDeclaration9* declaration;
};

struct VertexFormatTable {
  VertexFormat formats[kVertexFormatIds];
  u8 index[kVertexFormatIds];  // the used ids, in format order
  u8 index_count;
  u8 index_stale;    // set whenever a format is added
  u8 runtime_count;  // run-time formats made
  u32 refused;       // lists given format 0
  GpuResource resource;  // the declarations' device events
};

extern VertexFormatTable g_vertex_formats;
// The 16-bit id counter of the mesh resource callbacks: 1 from renderer
// start-up on, never reset.
extern u16 g_geometry_counter;

// The D3DDECLUSAGE and base usage index of each usage code.
extern const u8 kUsageDeclUsage[kUsageCodes];
extern const u8 kUsageBaseIndex[kUsageCodes];

// The element list of a built-in format (id 1-24) as given, usage indices
// kUsageNextIndex; its count through *count.
const VertexElement* gfx_vertex_format_builtin(u32 id, u32* count);

// Copies count elements into stored form: each kUsageNextIndex becomes the
// next index of its usage code, then the elements are sorted by stream, then
// offset.
void gfx_vertex_format_copy_elements(const VertexElement* source, u32 count, VertexElement* destination);
// Format order: count, then element by element stride, type, offset, usage
// code, stream (unsigned) and usage index (signed). <0, 0, >0.
int gfx_vertex_format_compare(u32 count_a, const VertexElement* a, u32 count_b, const VertexElement* b);
// True when the device would accept the list as a declaration: 1-8
// elements of known types on streams 0-15, usage codes 1-8, resolved
// indices below 16, no usage pair twice.
bool gfx_vertex_list_valid(const VertexElement* list, u32 count);
// The id of the format with this stored-form list, a new run-time format,
// or 0 when the list is not valid or no run-time id is left.
u8 gfx_vertex_format_find(const VertexElement* list, u32 count);
// Makes the record's declaration; fatal when the device refuses it.
void gfx_create_vertex_format(VertexFormat* format);
// Renderer start-up: every record free, counters 0, the permutation slot
// arrays forgotten, the declaration resource linked.
void gfx_vertex_formats_init();
// The 24 built-in formats.
void gfx_vertex_formats_build();
// Renderer shut-down: unlinks the declaration resource and releases every
// declaration.
void gfx_vertex_formats_release();

constexpr const char* kVertexFormatFailedMessage =
    "Cannot create vert format. This is most likely be because your hardware and/or driver is too old to support "
    "the game. Have you tried updating your driver?";
