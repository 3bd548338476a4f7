// The particle renderer: start-up pieces and the draw of the particle
// list's runs.
#include "engine/fx/fx_render.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/math/random.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_keys.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/vertex_format.h"
#include "engine/render/screen_effects.h"

FxBuffers g_fx_buffers{};
Vec4 g_fx_noise[kFxNoiseVectors]{};
FxFogSetting g_fx_fog{};

// ---- Start-up pieces ---------------------------------------------------------------------------

namespace {

// Locks the whole buffer, lets `write` fill it, unlocks; nothing when the
// buffer has no device object or refuses the lock.
template <class Write>
void fx_fill_vertices(GpuBuffer* record, Write write) {
  // On any failure the buffer keeps whatever contents it had and nothing is reported; the fill
  // counters of the callers have already gone up by then.
  if (record == nullptr || record->vb == nullptr) return;
  void* data = nullptr;
  if (!d3d_succeeded(record->vb->Lock(0, record->length, &data, 0)) || data == nullptr) return;
  write(static_cast<u8*>(data));
  record->vb->Unlock();
}

}  // namespace

// Each vertex is nothing but its own number within a batch, as a float. The draw sends the batch's
// first particle in kFxRegBatch, so one static buffer serves every batch. The function's address
// also matters: fx_buffer_alive recognises the record by it.
void fx_fill_index_buffer(GpuBuffer* record, void*) {
  ++g_fx_buffers.fills[0];
  fx_fill_vertices(record, [](u8* out) {
    for (u32 i = 0; i < kFxPointBatch; ++i) {
      const f32 v = static_cast<f32>(i);
      std::memcpy(out + 4u * i, &v, 4);
    }
  });
}

void fx_fill_quad_buffer(GpuBuffer* record, void*) {
  ++g_fx_buffers.fills[1];
  fx_fill_vertices(record, [](u8* out) {
    // The word is read as four normalised bytes (D3DDECLTYPE_UBYTE4N), lowest byte first: the low
    // two are the corner, going round (0,0), (0,1), (1,1), (1,0), and the high two are the quad's
    // number. Quad 300 is 0x012C, so its bytes 2 and 3 are 44 and 1.
    constexpr u32 kCorners[4] = {0x0000u, 0xFF00u, 0xFFFFu, 0x00FFu};
    for (u32 q = 0; q < kFxQuadBatch; ++q) {
      for (u32 c = 0; c < 4; ++c) {
        const u32 w = (q << 16) | kCorners[c];
        std::memcpy(out + 16u * q + 4u * c, &w, 4);
      }
    }
  });
}

void fx_fill_quad_indices(GpuBuffer* record, void*) {
  ++g_fx_buffers.fills[2];
  if (record == nullptr || record->ib == nullptr) return;
  void* data = nullptr;
  // An index buffer's length counts indices, as fx_buffers_create passes it, while Lock takes
  // bytes; hence the factor 2, which the vertex buffers do not need.
  if (!d3d_succeeded(record->ib->Lock(0, record->length * 2u, &data, 0)) || data == nullptr) return;
  auto* out = static_cast<u16*>(data);
  for (u32 q = 0; q < kFxQuadBatch; ++q) {
    // Indices are 16 bits wide, so a batch may hold at most 16384 quads before 4 * q + 3 wraps.
    // Quad 5 becomes 20, 21, 22 and 22, 23, 20: two triangles sharing the diagonal from its first
    // to its third corner.
    const u16 b = static_cast<u16>(4u * q);
    const u16 six[6] = {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2), static_cast<u16>(b + 2),
                        static_cast<u16>(b + 3), b};
    std::memcpy(out + 6u * q, six, sizeof(six));
  }
  record->ib->Unlock();
}

namespace {

// True when the record is one of the device's linked resources and still
// ours (a renderer start-up after a shut-down carves its pools again, and
// a record from before may be someone else's by now).
bool fx_buffer_alive(const GpuBuffer* b, BufferRestoreFn fill) {
  // The restore callback is compared first because it rejects a reused record cheaply; the walk
  // then proves that the record is still linked. The list is a ring, so it ends on coming back to
  // the head, and a null link ends it too.
  if (b == nullptr || b->restore != fill) return false;
  const GpuResource* head = g_gfx.resources;
  if (head == nullptr) return false;
  const GpuResource* r = head;
  do {
    if (r == &b->res) return true;
    r = r->next;
  } while (r != head && r != nullptr);
  return false;
}

}  // namespace

void fx_buffers_create() {
  // One dead buffer drops all three pointers, so the set is made again together. The old records
  // are not released here, since their memory may already belong to someone else. The fill counts
  // are carried over because they run across renderers.
  if (!fx_buffer_alive(g_fx_buffers.indices, fx_fill_index_buffer) ||
      !fx_buffer_alive(g_fx_buffers.quads, fx_fill_quad_buffer) ||
      !fx_buffer_alive(g_fx_buffers.quad_indices, fx_fill_quad_indices)) {
    // Made by an earlier renderer: made again for this one.
    const u32 fills[3] = {g_fx_buffers.fills[0], g_fx_buffers.fills[1], g_fx_buffers.fills[2]};
    g_fx_buffers = FxBuffers{};
    std::memcpy(g_fx_buffers.fills, fills, sizeof(fills));
  }
  if (g_fx_buffers.indices == nullptr) {
    // The fill is handed over as the restore callback, which is also what fx_buffer_alive
    // compares, and the call after it writes the first contents. The size must agree with the loop
    // in the fill, which does not check the buffer's length.
    g_fx_buffers.indices = gfx_vb_create(4u * kFxPointBatch, fx_fill_index_buffer, nullptr);
    fx_fill_index_buffer(g_fx_buffers.indices, nullptr);
  }
  if (g_fx_buffers.quads == nullptr) {
    g_fx_buffers.quads = gfx_vb_create(16u * kFxQuadBatch, fx_fill_quad_buffer, nullptr);
    fx_fill_quad_buffer(g_fx_buffers.quads, nullptr);
  }
  if (g_fx_buffers.quad_indices == nullptr) {
    g_fx_buffers.quad_indices = gfx_ib_create(6u * kFxQuadBatch, fx_fill_quad_indices, nullptr);
    fx_fill_quad_indices(g_fx_buffers.quad_indices, nullptr);
  }
}

void fx_noise_init(u32 seed) {
  // The generator is local and seeded from the argument, so the same seed gives the same table and
  // no other random stream is disturbed.
  RandState st{};
  rand_state_from_seed(&st, seed);
  for (Vec4& v : g_fx_noise) {
    // A unit 4-vector: four lanes in [-1, 1), drawn again while too short.
    f32 l[4] = {0, 0, 0, 0};
    f32 len2 = 0.0f;
    // Points outside the unit ball are rejected as well as tiny ones; normalising whatever the
    // cube gave would crowd the directions towards its corners. If 64 tries run out, a vector that
    // is too long can still be normalised, so only the too short one needs the fixed axis below.
    for (u32 tries = 0; tries < 64 && !(len2 > 1e-4f && len2 <= 1.0f); ++tries) {
      len2 = 0.0f;
      for (f32& x : l) {
        // Dropping 8 bits leaves 24, which a float holds exactly, so no draw rounds up to 1: zero
        // gives -1 and the largest value gives 1 - 2^-23.
        x = static_cast<f32>(rand_next_u32(&st) >> 8) * (2.0f / 16777216.0f) - 1.0f;
        len2 += x * x;
      }
    }
    if (!(len2 > 1e-4f)) {
      l[0] = 1.0f;
      len2 = 1.0f;
    }
    const f32 k = 1.0f / std::sqrt(len2);
    // With a unit vector each lane lies between about -8.03 and 97.41.
    v = Vec4{44.687805f + 52.721283f * l[0] * k, 44.687805f + 52.721283f * l[1] * k,
             44.687805f + 52.721283f * l[2] * k, 44.687805f + 52.721283f * l[3] * k};
  }
}

// Turns the two key words of a permutation into what the draw must supply. fx_formats_create and
// fx_render_callback both go through it, which is what keeps the declarations made at start-up in
// step with the formats the draw asks for. A key bit read differently in only one of the places
// would leave a run without its declaration.
FxKeyPlan fx_key_plan(u32 low, u32 high) {
  auto bit = [](u32 w, u32 b) { return ((w >> b) & 1u) != 0; };
  auto field = [](u32 w, u32 shift, u32 bits) { return (w >> shift) & ((1u << bits) - 1u); };
  FxKeyPlan p{};
  const u32 layout = field(low, 8, 2);
  const bool own = layout == 3 || bit(low, 10);
  const u32 dir = field(high, 23, 2);
  const bool directed = field(low, 4, 2) != 0 && (dir == 2 || dir == 3);
  const u32 cone = field(high, 15, 2);
  const u32 radius = field(high, 8, 3);
  // Any seeded attribute makes the draw send the seed and salt registers. A radius field of 2 or
  // more and a cone field of 3 are the seeded forms, the same tests that
  // fx_send_initial_attributes uses.
  const bool random_attr = bit(low, 18) || bit(low, 21) || bit(low, 26) || bit(low, 30) || bit(low, 31) ||
                           bit(high, 4) || radius >= 2 || cone == 3 || bit(high, 19);
  // The conditional operator binds last, so the whole chain of alternatives is its condition. A
  // cone field counts only together with a radius or a directed velocity, the same condition under
  // which fx_load_definition sends the cone arguments.
  p.random = random_attr || bit(low, 14) || bit(low, 15) || (cone != 0 && (radius != 0 || directed)) ? 1 : 0;
  p.own_vertices = own ? 1 : 0;
  // The renderer picks an own-vertex format by layout: L10 draws a
  // position and a seed, layout 3 alone positions only.
  if (own) {
    // Bit 10 wins over the layout field: with both set, the vertices carry a seed and take 20
    // bytes instead of 16.
    p.format = bit(low, 10) ? kFxFormatOwnSeed : kFxFormatOwn;
  } else {
    p.quads = bit(low, 2) ? 1 : 0;
    p.format = p.quads != 0 ? kFxFormatQuads : kFxFormatPoints;
  }
  // Stays 0 for own-vertex keys, so fx_send_path runs only for packets that have a computed
  // window.
  p.path_layout = (!bit(low, 10) && (layout == 1 || layout == 2)) ? static_cast<u8>(layout) : 0;
  p.boxes = static_cast<u8>(field(high, 13, 2));
  // Decides which time ramp fx_draw_entry sends: from the switch time to the window's end when
  // something attenuates, otherwise one over the elapsed time.
  p.attenuates = (bit(low, 15) || bit(low, 19) || bit(low, 23) || bit(low, 27) || bit(high, 1) || bit(high, 6) ||
                  bit(high, 11) || bit(high, 21))
                     ? 1
                     : 0;
  return p;
}

void fx_formats_create() {
  // The index or corner word is the shader's blend-indices input, an own
  // vertex its blend-weight input.
  const VertexElement quads[1] = {{D3DDECLTYPE_UBYTE4N, 4, 0, 0, kUsageBlendIndices, kUsageNextIndex}};
  const VertexElement points[1] = {{D3DDECLTYPE_FLOAT1, 4, 0, 0, kUsageBlendIndices, kUsageNextIndex}};
  const VertexElement own[1] = {{D3DDECLTYPE_FLOAT4, 16, 0, 0, kUsageBlendWeight, kUsageNextIndex}};
  // The seed sits at byte 16, behind the four position floats. The stride of 20 must match the one
  // fx_draw_entry binds for this format.
  const VertexElement seeded[2] = {{D3DDECLTYPE_FLOAT4, 20, 0, 0, kUsageBlendWeight, kUsageNextIndex},
                                   {D3DDECLTYPE_FLOAT1, 20, 0, 16, kUsageBlendIndices, kUsageNextIndex}};
  struct Row {
    u8 id;
    const VertexElement* elements;
    u32 count;
  };
  const Row rows[4] = {{kFxFormatQuads, quads, 1}, {kFxFormatPoints, points, 1}, {kFxFormatOwn, own, 1},
                       {kFxFormatOwnSeed, seeded, 2}};
  for (const Row& r : rows) {
    VertexFormat& f = g_vertex_formats.formats[r.id];
    // A format that already has a declaration is left alone, so calling this again does no harm to
    // formats in use.
    if (f.count != 0 && f.declaration != nullptr) continue;
    gfx_vertex_format_copy_elements(r.elements, r.count, f.elements);
    f.count = static_cast<u8>(r.count);
    // The elements and their count have to be in place first, since the format record is the only
    // argument the creation gets.
    gfx_create_vertex_format(&f);
    g_vertex_formats.index_stale = 1;
  }
  ShaderFamily* family = gfx_family(kParticleFamilySlot);
  if (family == nullptr) return;
  for (u32 i = 0; i < family->permutation_count && i < kParticlePermutations; ++i) {
    const FxKeyPlan plan = fx_key_plan(kParticleKeyTable.rows[i].low, kParticleKeyTable.rows[i].high);
    if (plan.own_vertices != 0) {
      // Both own-vertex declarations, so whichever format the draw takes
      // finds its slot filled.
      gfx_perm_slot_get(&family->permutations[i], kFxFormatOwn);
      gfx_perm_slot_get(&family->permutations[i], kFxFormatOwnSeed);
    } else {
      gfx_perm_slot_get(&family->permutations[i], plan.format);
    }
  }
}

// ---- Windows -----------------------------------------------------------------------------------

FxWindow fx_window(f64 start, f64 end, f64 time, const f32 rate[5], f32 budget) {
  // Rebases the window on the last period boundary h at or before its start, so that the numbers
  // sent as floats stay small however long the clock has run. With start 10.25, end 20, time 11,
  // rate 8 and period 4: j is 2.25, h is 8, u is 3, and the particles are 18 to 23, as first is
  // floor(18) and last is ceil(24), exclusive.
  FxWindow w{};
  const f64 r = rate[0];
  const f64 period = rate[1];
  // The comparisons are written negated so that a NaN fails them too. The end is not tested: an
  // infinite one is legal and simply loses to the time in the fmin below. A refused window returns
  // with drawable false.
  if (!(std::isfinite(r) && r > 0.0) || !(std::isfinite(period) && period > 0.0) || !(budget >= 1.0f) ||
      !(budget <= 2147483648.0f) || !std::isfinite(start) || !std::isfinite(time)) {
    return w;
  }
  f64 j = std::fmod(start, period);
  // fmod keeps the sign of its dividend. A start of -1 with period 4 gives -1, corrected to 3, so
  // h becomes -4 and stays at or below the start.
  if (j < 0.0) j += period;
  const f64 h = start - j;
  const f64 u = std::fmin(time - h, end - h);
  f64 first = std::floor(j * r);
  if (first < 1.0) first = 0.0;
  const f64 last = std::ceil(r * u);
  w.base = h;
  w.span = u;
  // More than 2^30 particles in one window is no window a definition can
  // mean; it draws nothing rather than wrap an index.
  if (!(last > first) || !(last <= 1073741824.0)) return w;
  // The number of particles emitted before the base, rounded to the nearest whole one and reduced
  // by the budget. In the example above that is 64, and a budget of 50 makes it 14. It changes
  // with the base, so the seeds count on across period boundaries although the indices start
  // afresh.
  f64 seed = std::fmod(std::floor(h * r + 0.5), static_cast<f64>(budget));
  if (seed < 0.0) seed += budget;
  w.first = static_cast<u32>(first);
  w.last = static_cast<u32>(last);
  // Rounding can reach the budget itself, and the modulo folds that back to 0. The budget was
  // checked to be at least 1, so the divisor is not zero.
  w.seed_base = static_cast<u32>(std::nearbyint(seed)) % static_cast<u32>(budget);
  w.drawable = true;
  return w;
}

// ---- The draw ----------------------------------------------------------------------------------

namespace {

FxPacketDrawnFn g_fx_drawn_hook = nullptr;

constexpr u32 kFxPsTile = 2;
constexpr u32 kFxPsFog = 3;
constexpr u32 kFxPsGamma = 4;
constexpr u32 kFxPsAlphaMix = 5;
constexpr u32 kFxPsColourMatrix = 6;
constexpr i32 kFxAlphaPass = -1;  // the pass's own alpha function and reference

void fx_vs(u32 reg, const f32* data, u32 registers) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetVertexShaderConstantF(reg, data, registers);
}
void fx_vs4(u32 reg, f32 x, f32 y, f32 z, f32 w) {
  const f32 v[4] = {x, y, z, w};
  fx_vs(reg, v, 1);
}
void fx_ps(u32 reg, const f32* data, u32 registers) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(reg, data, registers);
}
void fx_rs(D3DRENDERSTATETYPE state, u32 value) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetRenderState(state, value);
}

// Values packed four per register, padded with `pad`, at most 3 registers.
struct FxPack {
  f32 v[12];
  u32 n;
  void add(f32 x) {
    if (n < 12) v[n++] = x;
  }
  u32 registers() const { return (n + 3) / 4; }
  void send(u32 reg, f32 pad = 0.0f) {
    // Only the last, partly filled register is padded: 5 values take 2 registers, and v[5] to v[7]
    // get the pad. An empty pack sends nothing and leaves the device's registers as they were.
    for (u32 i = n; i < 4 * registers(); ++i) v[i] = pad;
    if (n != 0) fx_vs(reg, v, registers());
  }
};

// The state of one callback run. It mirrors what the device currently holds, so that consecutive
// packets of one definition send only their own constants. Anything that changes the device behind
// it must update the matching member, or a needed send is skipped.
struct FxRun {
  FxKeyPlan plan;
  u32 low;
  u32 high;
  const EmitterDef* def;  // the definition whose constants are on the device
  EmitterFields f;
  bool def_drawable;       // its texture slot holds a texture
  u32 state_word;
  // False until the first definition is loaded; state_word means nothing before that, and the end
  // of the run restores pass state only when this is set.
  bool have_word;
  u32 texture_slot;
  i32 alpha_ref;           // kFxAlphaPass while the pass's own is on the device
  bool alpha_changed;
  f32 point_scale;
  f32 size_factor_sent;    // the factor the size values went out with
  const RenderCamera* camera;
};

bool fx_bit(u32 w, u32 b) { return ((w >> b) & 1u) != 0; }
u32 fx_field(u32 w, u32 shift, u32 bits) { return (w >> shift) & ((1u << bits) - 1u); }

// Attribute slots of the compiled arrays: life, speed, size, radius, spin,
// cone, stretch.
constexpr u32 kFxAttrSlot[7] = {0, 1, 2, 3, 4, 5, 6};

// The initial attributes: fixed values, seeded scales and offsets, and the
// oscillation widths and offsets, with the size values times `size`.
void fx_send_initial_attributes(const FxRun& run, f32 size) {
  // The key alone decides which attributes are present, seeded or oscillating; the definition
  // supplies just the values. Called at each change of definition and again for points when the
  // scale changes, since the size values are stored already multiplied.
  const u32 L = run.low;
  const u32 H = run.high;
  const EmitterFields& f = run.f;
  const u32 speed = fx_field(L, 25, 2);
  const u32 radius = fx_field(H, 8, 3);
  const u32 cone = fx_field(H, 15, 2);
  const bool stretch = fx_field(H, 3, 2) != 0;
  struct Attr {
    bool present, random, osc;
  };
  const Attr attrs[7] = {
      {true, fx_bit(L, 18), fx_bit(L, 20)},
      {speed != 0, speed == 2, fx_bit(L, 28)},
      {true, fx_bit(L, 21), fx_bit(L, 24)},
      {radius != 0, radius >= 2, fx_bit(H, 12)},
      {fx_bit(L, 30), fx_bit(L, 31), fx_bit(H, 2)},
      {cone >= 2, cone == 3, false},
      {stretch, fx_bit(H, 4), fx_bit(H, 7)},
  };
  FxPack fixed{}, scale{}, offset{}, osc_scale{}, osc_offset{};
  // Only attribute 2 is scaled, in its base, seeded and oscillating values alike, so an
  // oscillating size keeps its proportions at every scale.
  auto k = [size](u32 a) { return a == 2 ? size : 1.0f; };
  // Oscillating attributes go first so that the oscillation values line up with the front of the
  // seeded ones. If life is seeded and size is seeded and oscillates, size takes lane 0 of scale,
  // offset and both oscillation packs, and life takes lane 1 of scale and offset.
  for (u32 pass = 0; pass < 2; ++pass) {
    for (u32 a = 0; a < 7; ++a) {
      const Attr& at = attrs[a];
      if (!at.present || !at.random || at.osc != (pass == 0)) continue;
      const u32 s = kFxAttrSlot[a];
      scale.add(f.attr_scale[s] * k(a));
      offset.add(f.attr_offset[s] * k(a));
      if (at.osc) {
        osc_scale.add(f.osc_scale[s] * k(a));
        osc_offset.add(f.osc_offset[s] * k(a));
      }
    }
  }
  for (u32 a = 0; a < 7; ++a) {
    if (attrs[a].present && !attrs[a].random) fixed.add(f.attr_offset[kFxAttrSlot[a]] * k(a));
  }
  // Seven values fill at most two registers and the six that can oscillate also two, so the packs
  // stay clear of each other and of register 45, where the colour offset goes.
  fixed.send(29);
  scale.send(31);
  offset.send(34);
  osc_scale.send(41);
  osc_offset.send(43);
}

bool fx_texture_bound(u32 slot) {
  const TextureEntry* e = tex_slot_entry(slot);
  return e != nullptr && gfx_entry_texture(*e) != nullptr;
}

void fx_alpha_ref(FxRun& run, i32 ref) {
  // All negative references are folded into one value, so the comparison below sees two of them as
  // equal and sends nothing.
  if (ref < 0) ref = kFxAlphaPass;
  if (ref == run.alpha_ref) return;
  const PassState& p = *gfx_current_pass();
  if (ref == kFxAlphaPass) {
    fx_rs(D3DRS_ALPHAFUNC, gfx_pass_alpha_func(p));
    fx_rs(D3DRS_ALPHAREF, p.alpha_ref);
  } else {
    fx_rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    fx_rs(D3DRS_ALPHAREF, static_cast<u32>(ref > 255 ? 255 : ref));
    run.alpha_changed = true;
  }
  run.alpha_ref = ref;
}

// The definition's state and constants (a change of definition).
void fx_load_definition(FxRun& run, const EmitterDef* def, f32 size_factor) {
  // Loads what stays constant over packets sharing a definition. Blocks that a packet may carry
  // itself, rate and boxes, are sent here only when their offset in the packet is 0; otherwise
  // fx_draw_entry sends them for each packet.
  run.def = def;
  run.f = emit_def_load(def);
  const EmitterFields& f = run.f;
  ++g_fx_render_counts.definitions;
  run.texture_slot = f.texture_out & 0x7FFu;
  run.def_drawable = fx_texture_bound(run.texture_slot);
  // The first definition applies its whole state word, because the device's state is not known
  // yet. Later ones apply only the bits that differ from the previous word, within the mask.
  if (!run.have_word) {
    gfx_apply_state_word(f.state_word);
  } else if (f.state_word != run.state_word) {
    gfx_apply_state_word_masked(f.state_word, (f.state_word ^ run.state_word) & 0x1FFFF0u);
  }
  run.state_word = f.state_word;
  run.have_word = true;
  if (run.def_drawable) gfx_bind_texture_stage(tex_slot_entry(run.texture_slot), 0);
  fx_alpha_ref(run, f.alpha_ref);

  const u32 L = run.low;
  const u32 H = run.high;
  const FxKeyPlan& plan = run.plan;
  const bool streams = plan.format == kFxFormatQuads || plan.format == kFxFormatPoints;
  if (f.rate_block_at == 0 && streams) fx_vs(kFxRegEmit, &f.rate[2], 1);
  const u32 motion = fx_field(L, 4, 2);
  if (motion == 3) {
    fx_vs(12, &f.drag_exp, 1);
    fx_vs(11, f.accel_drag, 1);
  } else if (motion == 2) {
    fx_vs(11, f.accel_half, 1);
  }
  const u32 dir = fx_field(H, 23, 2);
  if (motion != 0) {
    if (dir == 3) fx_vs(23, f.dir_scale, 1);
    if (fx_bit(H, 25)) fx_vs(24, f.velocity_add_out, 1);
    if (fx_bit(H, 26)) fx_vs(25, f.velocity_madd, 1);
  }
  if (plan.boxes != 0 && f.boxes_at == 0) {
    f32 boxes[24] = {};
    // A box is 8 floats, or two registers. The key's field has two bits, so at most 3 boxes fill
    // the 24 floats and registers 13 to 18, just below the cone arguments at 19.
    std::memcpy(boxes, f.box_ranges, 8u * sizeof(f32) * plan.boxes);
    fx_vs(13, boxes, 2u * plan.boxes);
  }
  const u32 radius = fx_field(H, 8, 3);
  const u32 cone = fx_field(H, 15, 2);
  const bool directed = motion != 0 && (dir == 2 || dir == 3);
  const bool perturb = fx_bit(L, 7) || (cone != 0 && (radius != 0 || directed));
  if (perturb) fx_vs(19, f.cone_args, 1);
  const bool stretch = fx_field(H, 3, 2) != 0;
  const bool rotation = fx_field(L, 29, 2) != 0;
  if (fx_bit(L, 11) || fx_bit(L, 12)) {
    fx_vs(20, f.tile_args, 2);
    // This pixel constant is needed for points, and for quads only when they both rotate and
    // stretch.
    if (plan.quads == 0 || (rotation && stretch)) fx_ps(kFxPsTile, &f.tile_args[9], 1);
  }
  FxPack anim{};
  if (fx_bit(L, 22)) {
    anim.add(f.anim_pairs[0]);
    anim.add(f.anim_pairs[1]);
  }
  if (rotation && fx_bit(H, 0)) {
    anim.add(f.anim_pairs[2]);
    anim.add(f.anim_pairs[3]);
  }
  if (stretch && fx_bit(H, 5)) {
    anim.add(f.anim_pairs[4]);
    anim.add(f.anim_pairs[5]);
  }
  if (anim.n != 0) {
    // Pairs (0, 1) fill the last register.
    while (anim.n % 4 != 0) {
      // Values are added in pairs, so the count is even and the loop ends on a full register. One
      // pair gets a single (0, 1) beside it, three pairs get one in the second register.
      anim.add(0.0f);
      anim.add(1.0f);
    }
    anim.send(49);
  }
  const bool colour = fx_field(H, 18, 2) != 0;
  if (colour && fx_bit(H, 20)) fx_vs(51, f.colour_anim, 2);
  const bool speed = fx_field(L, 25, 2) != 0;
  // The same packing by presence as above: at most six values, registers 53 and 54, ahead of the
  // colour attenuation at 55.
  FxPack atten{};
  if (fx_bit(L, 19)) atten.add(f.atten_minus_one[0]);
  if (motion != 0 && speed && fx_bit(L, 27)) atten.add(f.atten_minus_one[1]);
  if (fx_bit(L, 23)) atten.add(f.atten_minus_one[2]);
  if (radius != 0 && fx_bit(H, 11)) atten.add(f.atten_minus_one[3]);
  if (rotation && fx_bit(H, 1)) atten.add(f.atten_minus_one[4]);
  if (stretch && fx_bit(H, 6)) atten.add(f.atten_minus_one[5]);
  atten.send(53);
  if (colour && fx_bit(H, 21)) fx_vs(55, f.colour_atten_minus_one, 1);
  fx_send_initial_attributes(run, size_factor);
  // Remembered so that fx_draw_entry does not send the same sizes again for the first packet of
  // the definition.
  run.size_factor_sent = size_factor;
  fx_vs(45, f.colour_offset, 1);
  if (fx_bit(H, 19)) fx_vs(46, f.colour_scale_out, 1);
  if (fx_bit(H, 22)) fx_vs(47, f.colour_osc_offset, 1);
  if (fx_bit(H, 19) && fx_bit(H, 22)) fx_vs(48, f.colour_osc_scale, 1);
  if (fx_field(H, 28, 2) == 1) fx_ps(kFxPsColourMatrix, f.colour_matrix, 3);
  if (fx_bit(H, 30)) {
    // The style flag replaces the definition's own gamma with the renderer's effect level, read at
    // the time of loading.
    const f32 g = (f.style_flags & kEmitStyleGammaEffect) != 0 ? rend_effect_level() : f.gamma;
    const f32 v[4] = {g, g, g, g};
    fx_ps(kFxPsGamma, v, 1);
  }
  if (fx_bit(L, 6)) {
    static const f32 kMix[2][4] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.3086f, 0.6094f, 0.082f, 0.0f}};
    fx_ps(kFxPsAlphaMix, kMix[f.alpha_luma != 0 ? 1 : 0], 1);
  }
}

// A record's fields as the draw reads them: a split record takes its
// source's definition, transform, seed and blocks with its own window.
struct FxEntry {
  const EmitPacketNode* packet;
  f64 start;
  f64 end;
};

bool fx_entry_of(const DrawItem& item, FxEntry* out) {
  const auto* node = gfx_item_node<DrawNode>(item);
  // The type is tested before any cast to a longer node, because split and packet nodes have
  // different layouts behind the common head. The caller skips an entry whose source or definition
  // is null.
  if (emit_packet_type(*node) == kEmitSplitType) {
    const auto* split = reinterpret_cast<const EmitSplitNode*>(node);
    if (split->source == nullptr) return false;
    *out = FxEntry{split->source, split->start, split->end};
  } else {
    const auto* p = reinterpret_cast<const EmitPacketNode*>(node);
    *out = FxEntry{p, p->window_start, p->window_end};
  }
  return out->packet->def != nullptr;
}

Mat34 fx_packet_transform(const EmitPacketNode& p) {
  Mat34 m;
  for (u32 r = 0; r < 3; ++r) m.r[r] = Vec4{p.transform[r][0], p.transform[r][1], p.transform[r][2], p.transform[r][3]};
  return m;
}

void fx_send_path(const FxRun& run, const EmitPacketNode& p, const FxWindow& w, f64 j) {
  // Layout 2 takes a three-row frame for each point, layout 1 one position. What the packet stores
  // is a separate choice: type 2 holds frames, type 1 positions, and the loop below converts
  // between them.
  const u32 per = run.plan.path_layout == 2 ? 3u : 1u;
  const u8 type = run.f.packet_type;
  const u32 point_vec4s = type == 2 ? 3u : 1u;
  const auto* path = reinterpret_cast<const EmitPathFields*>(reinterpret_cast<const u8*>(&p) + sizeof(EmitPacketNode));
  const bool has_path = (type == 1 || type == 2) && path->path_points != nullptr && path->path_count != 0 &&
                        std::isfinite(path->path_interval) && path->path_interval > 0.0f;
  Vec4 regs[kFxPathRegisters];
  if (!has_path) {
    // A key may ask for a path that the packet lacks. A single zero point, or the identity frame,
    // with a zero interval factor then replaces whatever the previous packet left in the
    // registers.
    f32 args[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    fx_vs(kFxRegPathArgs, args, 1);
    if (per == 1) {
      regs[0] = Vec4{0, 0, 0, 0};
    } else {
      const Mat34 id = math_mat34_identity();
      for (u32 r = 0; r < 3; ++r) regs[r] = id.r[r];
    }
    fx_vs(kFxRegPath, &regs[0].x, per);
    return;
  }
  const u32 k = path->path_count;
  const u32 wrap = path->path_wrap != nullptr ? path->path_extra : 0;
  const i64 m = static_cast<i64>(k + wrap) - 1;
  const f64 iv = path->path_interval;
  const f64 d = path->path_time - w.base;
  // The path's time belongs to its last point, so point i lies at oldest + i * iv on the window's
  // clock. With 5 points, an interval of 0.5 and d at 3, oldest is 1. For j 1.7 and span 2.6, lo
  // is floor(1.4) = 1 and hi is ceil(3.2) = 4, which encloses the window on both sides.
  const f64 oldest = d - static_cast<f64>(m) * iv;
  auto clamp = [m](f64 x) {
    // The tests come before the cast because converting a NaN or an out-of-range double to an
    // integer is undefined; a NaN ends up at 0.
    if (!(x > 0.0)) return i64{0};
    return x >= static_cast<f64>(m) ? m : static_cast<i64>(x);
  };
  i64 lo = clamp(std::floor((j - oldest) / iv));
  const i64 hi = clamp(std::ceil((w.span - oldest) / iv));
  const i64 max_points = static_cast<i64>(kFxPathRegisters / per);
  if (hi - lo + 1 > max_points) {
    // Keep the newest points below the noise table.
    lo = hi - max_points + 1;
    ++g_fx_render_counts.path_cut;
  }
  // The first argument is the time of the first point sent, not of the path's oldest, so it moves
  // along when lo does. In the example it is 1.5.
  const f32 args[4] = {static_cast<f32>(oldest + static_cast<f64>(lo) * iv), static_cast<f32>(1.0 / iv), 0.0f, 0.0f};
  fx_vs(kFxRegPathArgs, args, 1);
  u32 n = 0;
  for (i64 i = lo; i <= hi; ++i) {
    // Indices run on from the main array into the wrap array, which makes the two pieces one path
    // in time order.
    const Vec4* src = static_cast<u32>(i) < k ? path->path_points + static_cast<u32>(i) * point_vec4s
                                              : path->path_wrap + (static_cast<u32>(i) - k) * point_vec4s;
    if (per == 1) {
      // A stored frame keeps its translation in the fourth lane of each row, so a position is
      // gathered from the three w lanes.
      regs[n++] = type == 2 ? Vec4{src[0].w, src[1].w, src[2].w, 1.0f} : src[0];
    } else if (point_vec4s == 3) {
      for (u32 r = 0; r < 3; ++r) regs[n++] = src[r];
    } else {
      const Mat34 t = math_mat34_from_translation(src[0]);
      for (u32 r = 0; r < 3; ++r) regs[n++] = t.r[r];
    }
  }
  fx_vs(kFxRegPath, &regs[0].x, n);
}

void fx_send_oscillation(const FxRun& run, const EmitPacketNode& p, f64 h) {
  const u32 o = fx_field(run.low, 16, 2);
  if (o == 0) return;
  const EmitterFields& f = run.f;
  f32 y = 0.0f;
  // A nonzero offset gives the packet its own time shift, read by memcpy from within the packet;
  // without one the shift is 0.
  if (f.osc_at != 0) std::memcpy(&y, reinterpret_cast<const u8*>(&p) + f.osc_at, 4);
  const f64 fr = f.osc_args[0];
  const f32 a = f.osc_args[1];
  const f32 c = f.osc_args[2];
  // With key bit 3 set, a field of 1 leaves the choice of waveform to the definition's osc_mode;
  // other field values fix it by themselves.
  const bool fallback = fx_bit(run.low, 3);
  const bool linear = o == 2 || (o == 1 && fallback && f.osc_mode == 2);
  const bool phase = o == 3 || (o == 1 && fallback && f.osc_mode == 3);
  const f64 arg = fr * (static_cast<f64>(y) + h);
  f32 regs[8] = {};
  if (linear) {
    // The half shift puts the middle of the ramp at a whole arg: there the fraction is 0.5 and 2a
    // * 0.5 - a is 0. The reduction is done in double, before the cast, so a large clock does not
    // cost precision.
    const f64 x = arg + 0.5;
    regs[0] = static_cast<f32>(fr);
    regs[1] = static_cast<f32>(x - std::floor(x));
    regs[4] = 2.0f * a;
    regs[5] = -a;
    regs[6] = c;
    regs[7] = fallback ? static_cast<f32>(f.osc_mode) : 0.0f;
  } else if (phase) {
    regs[0] = static_cast<f32>(fr);
    regs[1] = static_cast<f32>(arg - std::floor(arg));
  } else {
    f64 angle = arg - 1.5707964;
    // Wraps the angle into [-pi, pi) in double precision. For arg 10 the angle is 8.4292, one full
    // turn comes off, and 2.1460 is sent.
    angle -= 6.283185307179586 * std::floor(angle * 0.15915494309189535 + 0.5);
    regs[0] = static_cast<f32>(fr);
    regs[1] = static_cast<f32>(angle);
    regs[2] = a;
    regs[3] = c;
  }
  // The key's field declares one register, or two for the linear form.
  fx_vs(27, regs, o == 2 ? 2 : 1);
}

// The packet's constants and its draw calls; whether a call was made.
bool fx_draw_entry(FxRun& run, const FxEntry& e) {
  const EmitPacketNode& p = *e.packet;
  const EmitterFields& f = run.f;
  const FxKeyPlan& plan = run.plan;
  const bool streams = plan.format == kFxFormatQuads || plan.format == kFxFormatPoints;
  const f32* rate = f.rate;
  f32 own_rate[5];
  if (f.rate_block_at != 0) {
    // The packet's own block replaces all five rate values, so both the window and the emission
    // register below must read through rate and not f.rate.
    std::memcpy(own_rate, reinterpret_cast<const u8*>(&p) + f.rate_block_at, sizeof(own_rate));
    rate = own_rate;
  }
  FxWindow w{};
  f64 j = 0.0;
  if (streams) {
    w = fx_window(e.start, e.end, p.time, rate, f.budget);
    if (!w.drawable) {
      ++g_fx_render_counts.empty;
      return false;
    }
    j = e.start - w.base;
  } else {
    const auto* v = reinterpret_cast<const EmitVertexFields*>(reinterpret_cast<const u8*>(&p) + sizeof(EmitPacketNode));
    // Own-vertex packets have no window. They need packet type 3, a valid offset into the dynamic
    // ring and at least one vertex, and otherwise count as empty.
    if (f.packet_type != 3 || v->vertex_offset < 0 || v->vertex_count == 0 || g_dynamic_rings.vb == nullptr) {
      ++g_fx_render_counts.empty;
      return false;
    }
  }
  // Point sizes carry the packet's scale: another scale sends them again.
  if (plan.quads == 0) {
    // Quads need no such resend, because their scale travels in the corner axes sent below.
    const f32 factor = run.point_scale * p.scale;
    if (factor != run.size_factor_sent) {
      fx_send_initial_attributes(run, factor);
      run.size_factor_sent = factor;
      ++g_fx_render_counts.size_resends;
    }
  }
  const Mat34 m = fx_packet_transform(p);
  const Mat44 clip = math_mat44_mul_mat34(run.camera->view_projection, m);
  fx_vs(0, &clip.r[0].x, 4);
  const u32 L = run.low;
  const u32 H = run.high;
  const bool stretch = fx_field(H, 3, 2) != 0;
  const u32 motion = fx_field(L, 4, 2);
  const u32 dir = fx_field(H, 23, 2);
  const u32 radius = fx_field(H, 8, 3);
  const u32 cone = fx_field(H, 15, 2);
  const bool perturb = fx_bit(L, 7) || (cone != 0 && (radius != 0 || (motion != 0 && (dir == 2 || dir == 3))));
  const bool fog = fx_bit(H, 27);
  const bool cam_pos = stretch || perturb || fog;
  if ((plan.quads != 0 && !stretch) || cam_pos) {
    // The particles are computed in the packet's own space, so the camera's axes and position are
    // brought there through the inverse, and only the final position goes through clip.
    const Mat34 inv = math_mat34_inverse(m);
    const Mat34& cam = run.camera->camera;
    if (plan.quads != 0 && !stretch) {
      Vec4 left = math_mat34_transform_vector(inv, math_mat34_column(cam, 0));
      Vec4 up = math_mat34_transform_vector(inv, math_mat34_column(cam, 1));
      fx_vs4(4, left.x * p.scale, left.y * p.scale, left.z * p.scale, 0.0f);
      fx_vs4(5, up.x * p.scale, up.y * p.scale, up.z * p.scale, 0.0f);
    }
    if (cam_pos) {
      const Vec4 pos = math_mat34_transform_point(inv, math_mat34_column(cam, 3));
      fx_vs4(6, pos.x, pos.y, pos.z, 1.0f);
    }
  }
  if (fog) {
    if ((f.style_flags & kEmitStyleFogDistance) != 0) {
      const Vec4 eye = math_mat34_column(run.camera->camera, 3);
      const Vec4 fwd = math_mat34_column(run.camera->camera, 2);
      // The depth of the packet's origin along the camera's forward axis, not its straight
      // distance. It is taken once, so all particles of the packet share one fog value.
      const f32 dist = (m.r[0].w - eye.x) * fwd.x + (m.r[1].w - eye.y) * fwd.y + (m.r[2].w - eye.z) * fwd.z;
      fx_vs4(26, dist * g_fx_fog.scale, g_fx_fog.bias, 0.0f, 0.0f);
    } else {
      fx_vs4(26, 0.0f, 1.0f, 0.0f, 0.0f);
    }
  }
  if (f.rate_block_at != 0 && streams) fx_vs4(kFxRegEmit, rate[2], rate[3], rate[4], 0.0f);
  if (plan.boxes != 0 && f.boxes_at != 0) {
    f32 boxes[24] = {};
    // A packet may carry fewer boxes than the key reads; the rest are sent as zeros instead of
    // being read past its block.
    const u32 own = f.box_count < plan.boxes ? f.box_count : plan.boxes;
    std::memcpy(boxes, reinterpret_cast<const u8*>(&p) + f.boxes_at, 8u * sizeof(f32) * own);
    fx_vs(13, boxes, 2u * plan.boxes);
  }
  if (plan.random != 0) {
    fx_vs4(kFxRegSeed, static_cast<f32>(w.seed_base) * f.budget_recip, f.budget_recip, f.budget, 0.0f);
    f32 salt[4];
    // The salt follows from the packet's seed alone, so redrawing the packet at another time keeps
    // its random values.
    rand_fill_seeded(static_cast<u32>(p.seed), salt, 4);
    fx_vs(8, salt, 1);
  }
  fx_send_oscillation(run, p, w.base);
  if (plan.path_layout != 0) fx_send_path(run, p, w, j);

  if (!streams) {
    const auto* v = reinterpret_cast<const EmitVertexFields*>(reinterpret_cast<const u8*>(&p) + sizeof(EmitPacketNode));
    const u32 stride = plan.format == kFxFormatOwn ? 16u : 20u;
    fx_vs4(kFxRegBatch, static_cast<f32>(p.time), 0.0f, 0.0f, 0.0f);
    if (IDirect3DDevice9* d = gfx_dev()) d->SetStreamSource(0, g_dynamic_rings.vb, static_cast<u32>(v->vertex_offset), stride);
    g_gfx_vertex_count_word = v->vertex_bytes / stride;
    gfx_draw_primitive(D3DPT_POINTLIST, 0, v->vertex_count);
    ++g_fx_render_counts.calls;
    g_fx_render_counts.indices += v->vertex_count;
    return true;
  }
  const f64 t_rel = p.time - w.base;
  f64 a = 0.0;
  f64 b = 0.0;
  const f64 sw = p.switch_time;
  if (plan.attenuates != 0) {
    // Gives a ramp a * t + b that is 0 at the switch time and 1 at the window's end. With base 8,
    // switch 10 and end 14, a is 0.25 and b is -0.5; at time 12, t is 4 and the ramp 0.5.
    a = 1.0 / (e.end - sw);
    b = -(sw - w.base) * a;
  } else {
    a = 1.0 / t_rel;
  }
  // An endless window or a switch at infinity has no ramp to run.
  if (!std::isfinite(a) || !std::isfinite(b)) a = b = 0.0;
  const u32 batch = plan.quads != 0 ? kFxQuadBatch : kFxPointBatch;
  bool drew = false;
  // The static buffers hold one batch, so larger windows take several calls, each with its own
  // first index in kFxRegBatch. With a batch of 1000, particles 0 to 2499 would go out as 1000,
  // 1000 and 500. fx_window caps last at 2^30.
  for (u32 first = w.first; first < w.last; first += batch) {
    const u32 n = w.last - first < batch ? w.last - first : batch;
    fx_vs4(kFxRegBatch, static_cast<f32>(t_rel), static_cast<f32>(first), static_cast<f32>(a), static_cast<f32>(b));
    if (plan.quads != 0) {
      gfx_draw_indexed_primitive(D3DPT_TRIANGLELIST, 0, 0, 4u * n, 0, 2u * n);
    } else {
      gfx_draw_primitive(D3DPT_POINTLIST, 0, n);
    }
    ++g_fx_render_counts.calls;
    g_fx_render_counts.indices += n;
    drew = true;
  }
  return drew;
}

}  // namespace

void fx_render_drawn_hook_set(FxPacketDrawnFn fn) { g_fx_drawn_hook = fn; }

// Draws one run of list items that share a permutation; callback is its index in the key table.
// All checks come before the first device change, so a run that cannot draw leaves the device
// untouched and counts in no_shaders.
void fx_render_callback(u32, u32 callback, DrawItem* first, u32 count) {
  g_fx_render_counts.entries += count;
  if (count == 0 || callback >= kParticlePermutations) return;
  ShaderFamily* family = gfx_family(kParticleFamilySlot);
  const RenderCamera* camera = gfx_camera_current();
  IDirect3DDevice9* device = gfx_dev();
  FxRun run{};
  run.low = kParticleKeyTable.rows[callback].low;
  run.high = kParticleKeyTable.rows[callback].high;
  run.plan = fx_key_plan(run.low, run.high);
  run.camera = camera;
  run.alpha_ref = kFxAlphaPass;
  const bool streams = run.plan.format == kFxFormatQuads || run.plan.format == kFxFormatPoints;
  GpuBuffer* stream = run.plan.quads != 0 ? g_fx_buffers.quads : g_fx_buffers.indices;
  IDirect3DVertexDeclaration9** decl = nullptr;
  if (family != nullptr && callback < family->permutation_count) {
    decl = gfx_perm_declaration(&family->permutations[callback], run.plan.format);
  }
  if (decl == nullptr || *decl == nullptr || camera == nullptr || device == nullptr ||
      (streams && (stream == nullptr || stream->vb == nullptr)) ||
      (run.plan.quads != 0 && (g_fx_buffers.quad_indices == nullptr || g_fx_buffers.quad_indices->ib == nullptr))) {
    ++g_fx_render_counts.no_shaders;
    return;
  }
  ++g_fx_render_counts.runs;
  const bool points = run.plan.quads == 0;
  device->SetVertexDeclaration(*decl);
  gfx_bind_shader_pair(&family->permutations[callback]);
  if (streams) {
    device->SetStreamSource(0, stream->vb, 0, 4);
    g_gfx_vertex_count_word = stream->length / 4u;
    if (!points) device->SetIndices(g_fx_buffers.quad_indices->ib);
  }
  if (points) {
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    const f32 height = static_cast<f32>(g_gfx.params.BackBufferHeight);
    // Half the back buffer's height times the projection's vertical scale turns a size into pixels
    // at unit depth. A height of 1080 and a scale of 1.5 give 810.
    run.point_scale = height * std::fabs(camera->projection.r[1].y) * 0.5f;
  } else {
    run.point_scale = 1.0f;
  }
  fx_vs(kFxRegNoise, &g_fx_noise[0].x, kFxNoiseVectors);
  if (fx_bit(run.high, 27)) fx_ps(kFxPsFog, &g_fx_fog.colour.x, 1);
  if (run.plan.path_layout != 0) {
    // Every path register gets a value once per run, so a packet's shorter
    // path never leaves the shader reading a register nobody wrote.
    static const Vec4 kZero[kFxPathRegisters] = {};
    fx_vs(kFxRegPath, &kZero[0].x, kFxPathRegisters);
  }
  for (u32 i = 0; i < count; ++i) {
    FxEntry e{};
    if (!fx_entry_of(first[i], &e)) continue;
    const EmitterDef* def = e.packet->def;
    // run.def starts null, so the first usable entry always loads. Only neighbours are compared: a
    // definition that comes back after another is loaded again.
    if (def != run.def) fx_load_definition(run, def, points ? run.point_scale * e.packet->scale : 1.0f);
    if (!run.def_drawable) {
      ++g_fx_render_counts.no_texture;
      continue;
    }
    // The hook hears only of packets that led to a draw call, and for a split record it gets the
    // source packet.
    if (fx_draw_entry(run, e) && g_fx_drawn_hook != nullptr) g_fx_drawn_hook(e.packet);
  }
  if (points) device->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
  // The pass's own alpha test and state are put back for whatever the pass draws next; the state
  // word tells the restore what this run had applied last.
  if (run.alpha_changed) fx_alpha_ref(run, kFxAlphaPass);
  if (run.have_word) gfx_restore_pass_state(run.state_word);
}
