// Vertex declarations and placeholder shaders of the Direct3D 9 stand-in.
//
// A declaration keeps its elements after checking each one as the real
// runtime does (stream, type, method, usage and index in range, no usage
// pair twice, the end mark within 65 entries).
//
// Shaders are our placeholder bytecode: the shader model 3.0 frame (version
// token, comment tokens, end token) around a "ZSO1" comment that says what
// the shader is and what it declares:
//
//   0xFFFE0300 (vs_3_0) | 0xFFFF0300 (ps_3_0)
//   0xFFFE | n << 16, then n DWORDs:
//     "ZSO1", u32 stage (0 vertex, 1 pixel), u32 family slot, u32 program id,
//     u32 key low, u32 key high, text permutation name,
//     u32 count, {text name, u32 set (0 c, 1 b, 2 i), u32 first, u32 count} constants,
//     u32 count, {text name, u32 register, u32 type (0 2-D, 1 cube, 2 volume)} samplers,
//     u32 count, {u32 usage, u32 index} inputs,
//     zero bytes to the end of the comment
//   further comments (padding)
//   0x0000FFFF
//
// A text is a u32 byte count, the bytes, and zero bytes to a multiple of 4.
// Anything else is refused with INVALIDCALL, as the runtime refuses
// bytecode it cannot validate.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/common/violations.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {

using harness::GfxCall;

namespace {

constexpr DWORD kVs30 = 0xFFFE0300u;
constexpr DWORD kPs30 = 0xFFFF0300u;
constexpr DWORD kEndToken = 0x0000FFFFu;
// Only the low 16 bits are compared with this; the high half of a comment token is its length in
// DWORDs.
constexpr DWORD kCommentLow = 0xFFFEu;
// Streams 0 to 15 pass. CreateVertexDeclaration enforces this before the constructor shifts by the
// stream number and indexes the extents with it.
constexpr UINT kStreams = 16;
// Shared by declaration elements and shader inputs, so both hand input_bit an index from 0 to 15.
constexpr UINT kUsageIndices = 16;

// Holds a list that CreateVertexDeclaration has already checked; the constructor checks nothing
// again. The destructor is private, so the object has to live on the heap and end through Release.
class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Tracked {
 public:
  // Works out the stream mask, the extents and the input set once here, so that readers of the
  // checks need not walk the elements again.
  VertexDeclaration(Device* owner, std::vector<D3DVERTEXELEMENT9> list) : elements(std::move(list)) {
    track(this, Kind::VertexDeclaration, owner, false);
    for (const D3DVERTEXELEMENT9& e : elements) {
      checks.streams |= 1u << e.Stream;
      // The extent is one past the last byte the declaration reads from a vertex of that stream. A
      // FLOAT3 at offset 12 gives 12 + 12 = 24. The maximum is needed because elements may come in
      // any offset order.
      checks.extent[e.Stream] = std::max(checks.extent[e.Stream], static_cast<UINT>(e.Offset + decl_type_bytes(e.Type)));
      checks.inputs.add(input_bit(e.Usage, e.UsageIndex));
    }
  }
  ULONG AddRef() override { return ++refs; }
  // While child_release_last returns false the object stays and the count is returned. After the
  // delete no member may be touched, hence the literal 0.
  ULONG Release() override {
    if (!child_release_last(*this, static_cast<IDirect3DVertexDeclaration9*>(this), "vertex declaration")) return refs;
    delete this;
    return 0;
  }
  std::vector<D3DVERTEXELEMENT9> elements;
  DeclarationChecks checks;

 private:
  ~VertexDeclaration() override = default;
};

// One body serves both stages. K must belong to Interface, because find_live picks the concrete
// type to cast to by the kind that track is given here.
template <class Interface, Kind K>
class Shader final : public Interface, public Tracked {
 public:
  Shader(Device* owner, harness::GfxShaderInfo parsed) : info(std::move(parsed)) {
    track(this, K, owner, false);
    for (const harness::GfxShaderConstant& c : info.constants) {
      // Only float constants (set 0) enter the declared ranges; the b and i registers stay
      // readable through info alone.
      if (c.set == 0) checks.declared.add_range(c.first, c.count);
    }
    // Uses the same input_bit as VertexDeclaration, so a given usage and index means the same bit
    // in both sets.
    for (const harness::GfxShaderInput& in : info.inputs) checks.inputs.add(input_bit(in.usage, in.index));
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (!child_release_last(*this, static_cast<Interface*>(this), kind_name(K))) return refs;
    delete this;
    return 0;
  }
  harness::GfxShaderInfo info;
  ShaderChecks checks;

 private:
  ~Shader() override = default;
};
using VertexShader = Shader<IDirect3DVertexShader9, Kind::VertexShader>;
using PixelShader = Shader<IDirect3DPixelShader9, Kind::PixelShader>;

// Reads the "ZSO1" payload: n DWORDs at words.
class PayloadReader {
 public:
  // The count comes from a comment token whose top bit is clear, so it is at most 0x7FFF and the
  // product at most 131068 bytes.
  PayloadReader(const DWORD* words, UINT count) : bytes_(reinterpret_cast<const uint8_t*>(words)), size_(count * 4u) {}
  // at_ never passes size_, so the subtraction cannot wrap. A failed read leaves the cursor and *v
  // as they were.
  bool u32(uint32_t* v) {
    if (size_ - at_ < 4) return false;
    std::memcpy(v, bytes_ + at_, 4);
    at_ += 4;
    return true;
  }
  // Moves the cursor by the padded length, which keeps it on a multiple of 4: a text of 5 bytes
  // takes 4 for its count and 8 for its body. The count is compared with the bytes left before it
  // is rounded up, so n + 3 cannot wrap.
  bool text(std::string* out) {
    uint32_t n = 0;
    if (!u32(&n) || n > size_ - at_) return false;
    out->assign(reinterpret_cast<const char*>(bytes_ + at_), n);
    const uint32_t padded = (n + 3u) & ~3u;
    if (padded > size_ - at_) return false;
    at_ += padded;
    return true;
  }
  // Must be called first, since it looks at the start of the payload and places the cursor behind
  // the mark.
  bool magic() {
    if (size_ < 4 || std::memcmp(bytes_, "ZSO1", 4) != 0) return false;
    at_ = 4;
    return true;
  }
  // The rest of the comment must be zero.
  bool rest_is_zero() const {
    for (size_t i = at_; i < size_; ++i) {
      if (bytes_[i] != 0) return false;
    }
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// Fills info while it reads, so after a false return info may be half filled and has to be
// dropped. *why then holds the reason.
bool parse_payload(const DWORD* words, UINT count, bool vertex, harness::GfxShaderInfo* info, const char** why) {
  PayloadReader r(words, count);
  uint32_t stage = 0, lo = 0, hi = 0, n = 0;
  if (!r.magic()) {
    *why = "the first comment is not a \"ZSO1\" payload";
    return false;
  }
  *why = "the \"ZSO1\" payload is cut short";
  // *why already holds the "cut short" text, so every bare return false from here on reports that;
  // the other refusals overwrite it first.
  if (!r.u32(&stage) || !r.u32(&info->slot) || !r.u32(&info->program) || !r.u32(&lo) || !r.u32(&hi) ||
      !r.text(&info->name)) {
    return false;
  }
  // The version token has already matched the stage asked for; this makes the payload agree with
  // it.
  if (stage != (vertex ? 0u : 1u)) {
    *why = "the payload names the other stage";
    return false;
  }
  info->vertex = vertex;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  info->key = (uint64_t{hi} << 32) | lo;
  const uint32_t float_limit = vertex ? kD3DVertexConstants : kD3DPixelConstants;
  if (!r.u32(&n)) return false;
  // The count needs no limit of its own: each entry takes at least 16 bytes, so one that is too
  // large soon fails a read. The list grows by push_back rather than being reserved from n.
  for (uint32_t i = 0; i < n; ++i) {
    harness::GfxShaderConstant c;
    uint32_t set = 0;
    if (!r.text(&c.name) || !r.u32(&set) || !r.u32(&c.first) || !r.u32(&c.count)) return false;
    const uint32_t limit = set == 0 ? float_limit : 16u;
    // Subtracting avoids the wrap that first + count could have. With a limit of 16, first 14 and
    // count 2 pass, while count 3 exceeds the 2 registers left. A first equal to the limit leaves
    // 0, which no nonzero count fits.
    if (set > 2 || c.count == 0 || c.first > limit || c.count > limit - c.first) {
      *why = "a constant outside its register set";
      return false;
    }
    c.set = static_cast<uint8_t>(set);
    info->constants.push_back(std::move(c));
  }
  if (!r.u32(&n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    harness::GfxShaderSampler s;
    uint32_t type = 0;
    if (!r.text(&s.name) || !r.u32(&s.reg) || !r.u32(&type)) return false;
    // A vertex shader may name sampler registers 0 to 3 only; a pixel shader has kD3DSamplerStages
    // of them.
    if (s.reg >= (vertex ? 4u : kD3DSamplerStages) || type > 2) {
      *why = "a sampler outside the stage's registers or of no known type";
      return false;
    }
    s.type = static_cast<uint8_t>(type);
    info->samplers.push_back(std::move(s));
  }
  if (!r.u32(&n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t usage = 0, index = 0;
    if (!r.u32(&usage) || !r.u32(&index)) return false;
    // The same limits as for declaration elements; they also mean the casts to uint8_t below lose
    // nothing.
    if (usage > D3DDECLUSAGE_SAMPLE || index >= kUsageIndices) {
      *why = "an input of no known usage or index";
      return false;
    }
    info->inputs.push_back(harness::GfxShaderInput{static_cast<uint8_t>(usage), static_cast<uint8_t>(index)});
  }
  if (!r.rest_is_zero()) {
    *why = "bytes after the payload inside its comment";
    return false;
  }
  return true;
}

// Walks the tokens: the version of the stage, comments, the end token.
bool parse_shader(const DWORD* code, bool vertex, harness::GfxShaderInfo* info, const char** why) {
  // Checked first, so bytecode of the other stage is refused before its payload is read. The
  // interface passes no length: the caller must supply a stream that runs to its end token.
  if (code[0] != (vertex ? kVs30 : kPs30)) {
    *why = vertex ? "not a vs_3_0 version token" : "not a ps_3_0 version token";
    return false;
  }
  // Index in DWORDs from the start of the bytecode; it always rests on a token, never inside a
  // comment's body.
  UINT at = 1;
  bool payload = false;
  for (;;) {
    const DWORD token = code[at];
    if (token == kEndToken) break;
    // A comment has 0xFFFE in its low half and a clear top bit: 0x0005FFFE is a comment of 5
    // DWORDs.
    if ((token & 0xFFFFu) != kCommentLow || (token & 0x80000000u) != 0) {
      *why = "a token that is neither a comment nor the end";
      return false;
    }
    const UINT n = token >> 16;
    // Only the first comment is parsed. Later ones are padding and are stepped over whatever they
    // hold.
    if (!payload) {
      if (!parse_payload(code + at + 1, n, vertex, info, why)) return false;
      payload = true;
    }
    // One for the token itself plus its body.
    at += 1 + n;
  }
  if (!payload) {
    *why = "no \"ZSO1\" payload";
    return false;
  }
  // at is the index of the end token, so at + 1 counts it too. A version token, a 20-DWORD comment
  // and the end token leave at = 22, giving 23 * 4 = 92 bytes.
  info->bytes = (at + 1) * 4;
  return true;
}

// Ours and alive, or null: the harness may be handed any pointer.
template <class Object, class Interface>
const Object* find_live(const Interface* object, Kind kind) {
  // The pointer passed in is only compared, never dereferenced, so a released or foreign one is
  // harmless to look up. The kind is tested before the downcast because the cast itself checks
  // nothing, and the comparison is made on the interface base, whose address may differ from that
  // of Tracked.
  for (Tracked* t : world().live) {
    if (t->kind != kind) continue;
    const auto* o = static_cast<const Object*>(t);
    if (static_cast<const Interface*>(o) == object) return o;
  }
  return nullptr;
}

}  // namespace

// The declaration must be non-null and made by this device code, as the cast is unchecked. The
// reference lasts only as long as the object.
const std::vector<D3DVERTEXELEMENT9>& declaration_elements(IDirect3DVertexDeclaration9* declaration) {
  return static_cast<VertexDeclaration*>(declaration)->elements;
}
// Null gives 0, so callers may pass an unset binding.
uint32_t declaration_id(IDirect3DVertexDeclaration9* declaration) {
  return declaration != nullptr ? static_cast<VertexDeclaration*>(declaration)->id : 0;
}
const harness::GfxShaderInfo& shader_info(IDirect3DVertexShader9* shader) {
  return static_cast<VertexShader*>(shader)->info;
}
const harness::GfxShaderInfo& shader_info(IDirect3DPixelShader9* shader) {
  return static_cast<PixelShader*>(shader)->info;
}
const DeclarationChecks& declaration_checks(IDirect3DVertexDeclaration9* declaration) {
  return static_cast<VertexDeclaration*>(declaration)->checks;
}
const ShaderChecks& shader_checks(IDirect3DVertexShader9* shader) { return static_cast<VertexShader*>(shader)->checks; }
const ShaderChecks& shader_checks(IDirect3DPixelShader9* shader) { return static_cast<PixelShader*>(shader)->checks; }
uint32_t shader_id(IDirect3DVertexShader9* shader) {
  return shader != nullptr ? static_cast<VertexShader*>(shader)->id : 0;
}
uint32_t shader_id(IDirect3DPixelShader9* shader) {
  return shader != nullptr ? static_cast<PixelShader*>(shader)->id : 0;
}

// Size in bytes of one element, used for the stream extents. D3DCOLOR and the packed types count
// as one DWORD.
UINT decl_type_bytes(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
      return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
      return 8;
    case D3DDECLTYPE_FLOAT3:
      return 12;
    case D3DDECLTYPE_FLOAT4:
      return 16;
    // D3DDECLTYPE_UNUSED and unknown values take no room.
    default:
      return 0;
  }
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  // Comes after *out is cleared, so a refused call also leaves the caller with null; hr carries
  // the result to record.
  if (creation_refused(GfxCall::CreateVertexDeclaration, nullptr, &hr)) {
    return record(GfxCall::CreateVertexDeclaration, id, hr);
  }
  const auto refuse = [this](const char* detail) {
    violation("gfx.declaration.invalid", detail);
    return record(GfxCall::CreateVertexDeclaration, id, D3DERR_INVALIDCALL);
  };
  if (out == nullptr || elements == nullptr) return refuse("CreateVertexDeclaration without elements");
  std::vector<D3DVERTEXELEMENT9> list;
  UINT n = 0;
  // The bound is tested before the entry is read. With MAXD3DDECLLENGTH at 64, indices 0 to 64 are
  // looked at: up to 64 elements and the end mark.
  for (; n <= MAXD3DDECLLENGTH && elements[n].Stream != 0xFF; ++n) {
    const D3DVERTEXELEMENT9& e = elements[n];
    if (e.Stream >= kStreams) return refuse("an element on a stream past the last");
    if (e.Type >= D3DDECLTYPE_UNUSED) return refuse("an element of no known type");
    if (e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED) return refuse("an element of no known method");
    if (e.Usage > D3DDECLUSAGE_SAMPLE) return refuse("an element of no known usage");
    if (e.UsageIndex >= kUsageIndices) return refuse("an element's usage index is too large");
    // Streams are not compared, so TEXCOORD0 on stream 0 and again on stream 1 is refused.
    for (const D3DVERTEXELEMENT9& seen : list) {
      if (seen.Usage == e.Usage && seen.UsageIndex == e.UsageIndex) {
        return refuse("two elements with the same usage and index");
      }
    }
    list.push_back(e);
  }
  // n gets past the maximum only when no end mark was met; this must come before elements[n] is
  // read below.
  if (n > MAXD3DDECLLENGTH) return refuse("a declaration without its end element");
  const D3DVERTEXELEMENT9& end = elements[n];
  // The loop stopped on the stream number alone, so the other fields of the end mark are checked
  // here. An end mark in first place is accepted and makes an empty declaration.
  if (end.Offset != 0 || end.Type != D3DDECLTYPE_UNUSED || end.Method != 0 || end.Usage != 0 || end.UsageIndex != 0) {
    return refuse("an end element that is not D3DDECL_END");
  }
  auto* d = new (std::nothrow) VertexDeclaration(this, std::move(list));
  if (d == nullptr) return record(GfxCall::CreateVertexDeclaration, id, E_OUTOFMEMORY);
  ++world().declarations_made;
  *out = d;
  return record(GfxCall::CreateVertexDeclaration, id, S_OK);
}

HRESULT Device::CreateVertexShader(const DWORD* bytecode, IDirect3DVertexShader9** out) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreateVertexShader, nullptr, &hr)) return record(GfxCall::CreateVertexShader, id, hr);
  if (out == nullptr || bytecode == nullptr) return record(GfxCall::CreateVertexShader, id, D3DERR_INVALIDCALL);
  harness::GfxShaderInfo info;
  const char* why = "";
  // Parsing is finished before anything is allocated or counted, so refused bytecode leaves no
  // object behind.
  if (!parse_shader(bytecode, true, &info, &why)) {
    violation("gfx.shader.invalid", why);
    return record(GfxCall::CreateVertexShader, id, D3DERR_INVALIDCALL);
  }
  const uint32_t slot = info.slot;
  auto* s = new (std::nothrow) VertexShader(this, std::move(info));
  if (s == nullptr) return record(GfxCall::CreateVertexShader, id, E_OUTOFMEMORY);
  World& w = world();
  ++w.vertex_shaders_made;
  // The mask has 64 bits, and a shift by 64 or more is undefined. A shader with a higher slot is
  // still created, but its family is not marked.
  if (slot < 64) w.family_slots_seen |= uint64_t{1} << slot;
  *out = s;
  return record(GfxCall::CreateVertexShader, id, S_OK);
}

// Runs the same steps as CreateVertexShader, with the parser told to expect the pixel stage and
// its register limits.
HRESULT Device::CreatePixelShader(const DWORD* bytecode, IDirect3DPixelShader9** out) {
  HRESULT hr = S_OK;
  if (out != nullptr) *out = nullptr;
  if (creation_refused(GfxCall::CreatePixelShader, nullptr, &hr)) return record(GfxCall::CreatePixelShader, id, hr);
  if (out == nullptr || bytecode == nullptr) return record(GfxCall::CreatePixelShader, id, D3DERR_INVALIDCALL);
  harness::GfxShaderInfo info;
  const char* why = "";
  if (!parse_shader(bytecode, false, &info, &why)) {
    violation("gfx.shader.invalid", why);
    return record(GfxCall::CreatePixelShader, id, D3DERR_INVALIDCALL);
  }
  const uint32_t slot = info.slot;
  auto* s = new (std::nothrow) PixelShader(this, std::move(info));
  if (s == nullptr) return record(GfxCall::CreatePixelShader, id, E_OUTOFMEMORY);
  World& w = world();
  ++w.pixel_shaders_made;
  // Both stages mark the same mask, so a vertex and a pixel shader of slot 3 count as one family.
  if (slot < 64) w.family_slots_seen |= uint64_t{1} << slot;
  *out = s;
  return record(GfxCall::CreatePixelShader, id, S_OK);
}

}  // namespace plat::gfx

namespace plat::harness {

using gfx::Kind;

// Null, released or foreign pointers give an empty result. The elements are copied, so the result
// outlives the declaration.
GfxDeclarationInfo gfx_declaration(IDirect3DVertexDeclaration9* declaration) {
  const auto* d = gfx::find_live<gfx::VertexDeclaration>(declaration, Kind::VertexDeclaration);
  if (d == nullptr) return {};
  return GfxDeclarationInfo{d->id, d->elements};
}

GfxShaderInfo gfx_shader(IDirect3DVertexShader9* shader) {
  const auto* s = gfx::find_live<gfx::VertexShader>(shader, Kind::VertexShader);
  if (s == nullptr) return {};
  GfxShaderInfo info = s->info;
  // The parser cannot know the id; it belongs to the tracked object and is filled into the copy
  // here.
  info.id = s->id;
  return info;
}

GfxShaderInfo gfx_shader(IDirect3DPixelShader9* shader) {
  const auto* s = gfx::find_live<gfx::PixelShader>(shader, Kind::PixelShader);
  if (s == nullptr) return {};
  GfxShaderInfo info = s->info;
  info.id = s->id;
  return info;
}

// The counts rise only on successful creation. The last figure is the number of distinct slots
// below 64: shaders with slots 0, 3 and 3 give 2.
GfxMade gfx_made() {
  const gfx::World& w = gfx::world();
  return GfxMade{w.declarations_made, w.vertex_shaders_made, w.pixel_shaders_made,
                 static_cast<uint32_t>(__builtin_popcountll(w.family_slots_seen))};
}

}  // namespace plat::harness
