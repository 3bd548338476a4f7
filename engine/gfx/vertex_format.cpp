// Vertex formats, their sorted index and their declarations.
#include "engine/gfx/vertex_format.h"

#include <cstring>

#include "engine/core/fatal.h"
#include "engine/core/sort.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"

// Turns element lists into numbered vertex formats, each with a D3D9 vertex declaration, held in
// one global table. Init clears the table and links the declarations to device events, then build
// fills in the fixed formats. A lookup searches a sorted array of ids and makes a new format when
// nothing matches. Adding a format just marks that array stale, and the next lookup sorts it
// again. The device callbacks drop and remake declarations in place, so ids stay the same across a
// reset.
VertexFormatTable g_vertex_formats;
u16 g_geometry_counter = 0;

const u8 kUsageDeclUsage[kUsageCodes] = {
    0,  // not valid
    D3DDECLUSAGE_POSITION,    D3DDECLUSAGE_TEXCOORD,    D3DDECLUSAGE_COLOR,       D3DDECLUSAGE_NORMAL,
    D3DDECLUSAGE_TANGENT,     D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES, D3DDECLUSAGE_TEXCOORD,
};
// Codes 2 and 8 both map to TEXCOORD, but code 8 counts from 1: its index 0 is the device's
// TEXCOORD1, the same slot as code 2 with index 1.
const u8 kUsageBaseIndex[kUsageCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1};

namespace {

constexpr u8 kNext = kUsageNextIndex;
// The device takes usage indices below this, and streams below 16.
constexpr u32 kDeclUsageIndices = 16;
constexpr u32 kStreams = 16;

// The stream is fixed at 0 and the usage index left open, so gfx_vertex_format_copy_elements has
// to number the elements before a declaration is made from them.
constexpr VertexElement el(u8 type, u8 stride, u8 offset, u8 usage) {
  return VertexElement{type, stride, 0, offset, usage, kNext};
}

// The built-in formats 1-24, all on stream 0.
struct Builtin {
  u8 count;
  VertexElement elements[3];
};
constexpr u8 F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4;
constexpr u8 S2N = D3DDECLTYPE_SHORT2N, S4 = D3DDECLTYPE_SHORT4, S4N = D3DDECLTYPE_SHORT4N;
constexpr u8 UB4N = D3DDECLTYPE_UBYTE4N;
constexpr u8 POS = kUsagePosition, TEX = kUsageTexcoord, COL = kUsageColour, NRM = kUsageNormal,
             TAN = kUsageTangent;
// Row i describes id i + 1. The stride is repeated within a row because it is stored per element
// and takes part in the format order.
const Builtin kBuiltins[kBuiltinVertexFormats] = {
    {1, {el(F2, 8, 0, POS)}},
    {1, {el(S2N, 4, 0, POS)}},
    {2, {el(F2, 12, 0, POS), el(UB4N, 12, 8, COL)}},
    {2, {el(F2, 16, 0, POS), el(F2, 16, 8, TEX)}},
    {3, {el(F2, 20, 0, POS), el(F2, 20, 8, TEX), el(UB4N, 20, 16, COL)}},
    {3, {el(F2, 16, 0, POS), el(S2N, 16, 8, TEX), el(UB4N, 16, 12, COL)}},
    {1, {el(S4, 8, 0, POS)}},
    {1, {el(F3, 12, 0, POS)}},
    {2, {el(F3, 16, 0, POS), el(UB4N, 16, 12, COL)}},
    {1, {el(S4N, 8, 0, POS)}},
    {2, {el(S4N, 12, 0, POS), el(UB4N, 12, 8, COL)}},
    {2, {el(S4N, 12, 0, POS), el(S2N, 12, 8, TEX)}},
    {2, {el(F3, 16, 0, POS), el(S2N, 16, 12, TEX)}},
    {2, {el(F3, 20, 0, POS), el(F2, 20, 12, TEX)}},
    {3, {el(F3, 24, 0, POS), el(F2, 24, 12, TEX), el(UB4N, 24, 20, COL)}},
    {3, {el(F3, 20, 0, POS), el(S2N, 20, 12, TEX), el(UB4N, 20, 16, COL)}},
    {3, {el(F3, 32, 0, POS), el(F3, 32, 12, NRM), el(F2, 32, 24, TEX)}},
    {4, {}},  // 18: four elements, below
    {3, {el(F3, 24, 0, POS), el(S4N, 24, 12, TEX), el(UB4N, 24, 20, COL)}},
    {3, {el(F3, 32, 0, POS), el(F4, 32, 12, TEX), el(UB4N, 32, 28, COL)}},
    {1, {el(F4, 16, 0, POS)}},
    {2, {el(F4, 20, 0, POS), el(UB4N, 20, 16, COL)}},
    {3, {el(F4, 36, 0, POS), el(F4, 36, 16, TEX), el(UB4N, 36, 32, COL)}},
    {3, {el(S4N, 16, 0, POS), el(UB4N, 16, 8, COL), el(UB4N, 16, 12, COL)}},
};
// Held apart because a Builtin row has room for three elements. Row 18 gives just the count of 4,
// and gfx_vertex_format_builtin returns this array in its place.
const VertexElement kBuiltin18[4] = {el(F3, 48, 0, POS), el(F3, 48, 12, NRM), el(F4, 48, 24, TAN),
                                     el(F2, 48, 40, TEX)};

// Orders ids by the formats they name, with the same comparison the binary search uses; if the two
// differed, lookups would miss.
int compare_ids(const void* a, const void* b, void*) {
  const VertexFormat& fa = g_vertex_formats.formats[*static_cast<const u8*>(a)];
  const VertexFormat& fb = g_vertex_formats.formats[*static_cast<const u8*>(b)];
  return gfx_vertex_format_compare(fa.count, fa.elements, fb.count, fb.elements);
}

void index_rebuild() {
  VertexFormatTable& t = g_vertex_formats;
  u32 n = 0;
  // Starts at 1 because id 0 stands for no format. Records with count 0 are free ids and stay out
  // of the index.
  for (u32 id = 1; id < kVertexFormatIds; ++id) {
    if (t.formats[id].count != 0) t.index[n++] = static_cast<u8>(id);
  }
  sort_generic_bytes(t.index + n, t.index, 1, compare_ids, nullptr);
  t.index_count = static_cast<u8>(n);
  t.index_stale = 0;
}

// Nulling the pointer after its release lets this run for a device event and again at shut-down
// without releasing twice.
void declarations_release() {
  for (VertexFormat& f : g_vertex_formats.formats) {
    if (f.declaration != nullptr) f.declaration->Release();
    f.declaration = nullptr;
  }
}

void declarations_destroyed(GpuResource*) { declarations_release(); }

// Expects declarations_destroyed to have run first, because gfx_create_vertex_format overwrites
// the old pointer without releasing it.
void declarations_created(GpuResource*) {
  for (VertexFormat& f : g_vertex_formats.formats) {
    if (f.count != 0) gfx_create_vertex_format(&f);
  }
  // Cached permutations name the declaration they draw with: every slot in
  // use gets its format's new object.
  for (u32 id = 0; id < kVertexFormatIds; ++id) gfx_perm_slots_rewrite(id, g_vertex_formats.formats[id].declaration);
}

const GpuResourceOps kDeclarationOps = {declarations_destroyed, declarations_created, nullptr, nullptr, nullptr};

}  // namespace

const VertexElement* gfx_vertex_format_builtin(u32 id, u32* count) {
  if (id < 1 || id > kBuiltinVertexFormats) {
    *count = 0;
    return nullptr;
  }
  *count = kBuiltins[id - 1].count;
  return id == 18 ? kBuiltin18 : kBuiltins[id - 1].elements;
}

void gfx_vertex_format_copy_elements(const VertexElement* source, u32 count, VertexElement* destination) {
  // Next free index per usage code, with 256 entries so that a u8 usage stays inside the array.
  // The two colours of format 24 become index 0 and 1.
  u8 next[256] = {};
  for (u32 i = 0; i < count; ++i) {
    VertexElement e = source[i];
    if (e.usage_index == kUsageNextIndex) e.usage_index = next[e.usage];
    // An index given outright moves the counter too: after an explicit 2, the next open element of
    // that code gets 3.
    next[e.usage] = static_cast<u8>(e.usage_index + 1);
    destination[i] = e;
  }
  // Insertion sort by stream, then offset.
  for (u32 i = 1; i < count; ++i) {
    const VertexElement e = destination[i];
    u32 j = i;
    for (; j > 0; --j) {
      const VertexElement& p = destination[j - 1];
      // Stopping on equal offsets keeps such elements in their given order.
      if (p.stream < e.stream || (p.stream == e.stream && p.offset <= e.offset)) break;
      destination[j] = p;
    }
    destination[j] = e;
  }
}

// Lists of different length are decided by count alone, so the loop can read both arrays up to one
// bound. The signed usage index makes 255 sort as -1, before 0.
int gfx_vertex_format_compare(u32 count_a, const VertexElement* a, u32 count_b, const VertexElement* b) {
  if (count_a != count_b) return count_a < count_b ? -1 : 1;
  for (u32 i = 0; i < count_a; ++i) {
    const VertexElement& x = a[i];
    const VertexElement& y = b[i];
    const int fields[6][2] = {{x.stride, y.stride},
                              {x.type, y.type},
                              {x.offset, y.offset},
                              {x.usage, y.usage},
                              {x.stream, y.stream},
                              {static_cast<i8>(x.usage_index), static_cast<i8>(y.usage_index)}};
    for (const auto& f : fields) {
      if (f[0] != f[1]) return f[0] < f[1] ? -1 : 1;
    }
  }
  return 0;
}

bool gfx_vertex_list_valid(const VertexElement* list, u32 count) {
  if (count == 0 || count > kVertexFormatElements) return false;
  for (u32 i = 0; i < count; ++i) {
    const VertexElement& e = list[i];
    if (e.type >= D3DDECLTYPE_UNUSED || e.stream >= kStreams) return false;
    // Tested before the tables are read, since the usage code indexes both kUsageBaseIndex and
    // kUsageDeclUsage.
    if (e.usage == 0 || e.usage >= kUsageCodes) return false;
    // Summed as u32 so it cannot wrap: an unresolved index of 255 gives at least 255 and is
    // refused by the next test.
    const u32 index = u32{kUsageBaseIndex[e.usage]} + e.usage_index;
    if (index >= kDeclUsageIndices) return false;
    for (u32 j = 0; j < i; ++j) {
      const VertexElement& p = list[j];
      // Compares what the device will see, not the codes, so code 2 with index 1 and code 8 with
      // index 0 clash as TEXCOORD1.
      if (kUsageDeclUsage[p.usage] == kUsageDeclUsage[e.usage] &&
          u32{kUsageBaseIndex[p.usage]} + p.usage_index == index) {
        return false;
      }
    }
  }
  return true;
}

// The list is compared as it stands, so it must already be in stored form; the same elements in
// another order would become a separate format.
u8 gfx_vertex_format_find(const VertexElement* list, u32 count) {
  VertexFormatTable& t = g_vertex_formats;
  // Archive data reaches here: a list the device would refuse would end
  // the process at its creation, so it gets no format instead.
  if (!gfx_vertex_list_valid(list, count)) {
    ++t.refused;
    return 0;
  }
  if (t.index_stale) index_rebuild();
  u32 lo = 0;
  u32 hi = t.index_count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    const VertexFormat& f = t.formats[t.index[mid]];
    const int c = gfx_vertex_format_compare(count, list, f.count, f.elements);
    if (c == 0) return t.index[mid];
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (t.runtime_count >= kRuntimeVertexFormats) {
    ++t.refused;
    return 0;
  }
  // The last of the 80 ids is 48 + 79 = 127, so the id fits the byte returned. Ids are not taken
  // back until init resets the counter.
  const u32 id = kFirstRuntimeVertexFormat + t.runtime_count++;
  VertexFormat& f = t.formats[id];
  f.count = static_cast<u8>(count);
  std::memcpy(f.elements, list, count * sizeof(VertexElement));
  gfx_create_vertex_format(&f);
  // Without this the next lookup of the same list would miss the new format and use up another id.
  t.index_stale = 1;
  return static_cast<u8>(id);
}

void gfx_create_vertex_format(VertexFormat* format) {
  D3DVERTEXELEMENT9 elements[kVertexFormatElements + 1];
  const u32 n = format->count;
  for (u32 i = 0; i < n; ++i) {
    const VertexElement& e = format->elements[i];
    const u8 code = e.usage < kUsageCodes ? e.usage : 0;
    elements[i] = D3DVERTEXELEMENT9{e.stream,
                                    e.offset,
                                    e.type,
                                    D3DDECLMETHOD_DEFAULT,
                                    kUsageDeclUsage[code],
                                    static_cast<BYTE>(kUsageBaseIndex[code] + e.usage_index)};
  }
  elements[n] = D3DDECL_END();
  format->declaration = nullptr;
  IDirect3DDevice9* device = g_gfx.device;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  // A missing device takes the same fatal path as a refusal, so the device must exist before
  // formats are built or a new one is looked up.
  if (device == nullptr || !d3d_succeeded(device->CreateVertexDeclaration(elements, &declaration)) ||
      declaration == nullptr) {
    core_fatal(kVertexFormatFailedMessage);
  }
  format->declaration = declaration;
}

void gfx_vertex_formats_init() {
  VertexFormatTable& t = g_vertex_formats;
  // Wipes the declaration pointers without releasing them, so on a restart
  // gfx_vertex_formats_release has to come first.
  std::memset(t.formats, 0, sizeof(t.formats));
  std::memset(t.index, 0, sizeof(t.index));
  t.index_count = 0;
  t.index_stale = 0;
  t.runtime_count = 0;
  t.refused = 0;
  gfx_perm_slot_arrays_clear();
  t.resource = GpuResource{&kDeclarationOps, nullptr, nullptr};
  gfx_resource_link(&t.resource);
}

void gfx_vertex_formats_build() {
  VertexFormatTable& t = g_vertex_formats;
  for (u32 id = 1; id <= kBuiltinVertexFormats; ++id) {
    u32 count = 0;
    const VertexElement* list = gfx_vertex_format_builtin(id, &count);
    VertexFormat& f = t.formats[id];
    // Resolves the open indices and sorts the elements. Stored raw, these formats could not match
    // a lookup, whose lists carry final indices.
    gfx_vertex_format_copy_elements(list, count, f.elements);
    f.count = static_cast<u8>(count);
    gfx_create_vertex_format(&f);
    t.index_stale = 1;
  }
}

void gfx_vertex_formats_release() {
  VertexFormatTable& t = g_vertex_formats;
  // A non-null ops doubles as the mark that the resource is linked, so a second call skips the
  // unlink.
  if (t.resource.ops != nullptr) gfx_resource_unlink(&t.resource);
  t.resource.ops = nullptr;
  declarations_release();
}
