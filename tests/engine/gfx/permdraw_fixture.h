/*
 * Runs the uber draw executor without a device and keeps what it asked for as a list that tests
 * can compare. PermDraw::run turns item descriptions into render items in the arena, empties
 * g_calls and calls permdraw_execute, whose operations SetUp has replaced with kRecordingOps.
 * Those append to g_calls in call order, and trace and calls_of read the list until the next run
 * clears it. Separately, declared_all joins the shader writer's rules with the manifest to tell
 * which registers and samplers an uber key declares. The operations, light set, reflection hook
 * and camera stack are global, so SetUp and TearDown must stay paired.
 */
#pragma once
// The uber executor's test fixture: what the shaders declare (the writer's
// rules and the manifest), a recording of the device operations, and a
// fixture that runs items at a kind's position and restores what it
// changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/material_item.h"
#include "engine/batches/material_k47.h"
#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/passes.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

using permdraw::kUberPlans;
using permdraw::UberPlan;

// ---- What the shaders declare, from the writer's rules and the manifest ----

struct Declared {
  // stages and cubes hold one bit per sampler register, 1 << reg, so a byte covers registers 0 to
  // 7.
  permdraw::RegisterSet vs, ps;
  u8 stages = 0, cubes = 0;
};

// Built on the first call and kept for the life of the process, in the order of kUberKeys, so an
// uber index is also an index here. A file or parse failure is therefore reported in whichever
// test calls first.
inline const std::vector<Declared>& declared_all() {
  static const std::vector<Declared> all = [] {
    // EXPECT and not ASSERT: the lambda returns a value, and a fatal assertion can return only
    // from a void function.
    fsfgw::Bytes text;
    EXPECT_TRUE(fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/pellanuber.fam", &text));
    fsfgw::Manifest m;
    std::string error;
    EXPECT_TRUE(fsfgw::parse_manifest(std::string(text.begin(), text.end()), &m, &error)) << error;
    std::vector<Declared> out;
    for (uint64_t key : uber_tables::kUberKeys) {
      const fsfgw::UberDeclares d = fsfgw::uber_declares(key);
      Declared r;
      // The rules give names and the manifest gives registers, so the two are joined by name. A
      // name is looked up among constants and samplers alike, and one found in neither adds
      // nothing.
      for (size_t i = 0; i < d.reads.size(); ++i) {
        for (const fsfgw::Constant& c : m.constants) {
          if (c.name != d.reads[i]) continue;
          // The marker in the name decides between the vertex and the pixel set. A count of 0 from
          // the rules means the manifest's full count.
          const bool vertex = c.name.find("_vsu_") != std::string::npos;
          (vertex ? r.vs : r.ps).add(c.first, d.counts[i] != 0 ? d.counts[i] : c.count);
        }
        for (const fsfgw::Sampler& s : m.samplers) {
          if (s.name == d.reads[i]) r.stages |= static_cast<u8>(1u << s.reg);
        }
      }
      for (const std::string& cube : d.cube_reads) {
        for (const fsfgw::Sampler& s : m.samplers) {
          if (s.name == cube) r.cubes |= static_cast<u8>(1u << s.reg);
        }
      }
      out.push_back(r);
    }
    return out;
  }();
  return all;
}

// ---- A recording of the device operations ----

struct Call {
  // reg and count carry different things by op: A and R keep the state word in reg, M adds the
  // changed bits in count, and B keeps its colour in count. values is filled for v and p alone.
  std::string op;
  u32 reg = 0, count = 0;
  std::vector<f32> values;
  const void* what = nullptr;
};
// Not inline, and inside an unnamed namespace, so each source file that includes this header has
// its own list.
std::vector<Call> g_calls;
std::set<u32> g_empty_formats;  // formats whose declaration slot is empty

inline IDirect3DVertexDeclaration9* rec_declaration(const ShaderPermutation*, u32 format) {
  if (g_empty_formats.count(format) != 0) return nullptr;
  // A made-up address that differs by format, enough to compare and not to be dereferenced. Format
  // 5 gives 0x1000 + 80 = 0x1050.
  return reinterpret_cast<IDirect3DVertexDeclaration9*>(static_cast<uintptr_t>(0x1000 + format * 16));
}
inline void rec_push(const char* op, u32 reg = 0, u32 count = 0, const void* what = nullptr) {
  g_calls.push_back(Call{op, reg, count, {}, what});
}
// The entries are matched to the fields of PermDrawOps by position. Several share a signature, VS
// and PS for instance, so swapping two would still compile and record the wrong op.
const PermDrawOps kRecordingOps = {
    rec_declaration,
    [](IDirect3DVertexDeclaration9* d) { rec_push("D", 0, 0, d); },
    [](const ShaderPermutation* p) { rec_push("VS", 0, 0, p); },
    [](const ShaderPermutation* p) { rec_push("PS", 0, 0, p); },
    [](const BatchMesh* m) {
      rec_push("S", 0, 0, m);
      return true;
    },
    [](const BatchMesh* m) { rec_push("I", 0, 0, m); },
    [](u32 reg, const Vec4* v, u32 n) {
      rec_push("v", reg, n);
      // Copies the floats, since the caller's array may be gone or reused when a test reads them.
      // It relies on x, y, z and w lying one after another across the n vectors.
      g_calls.back().values.assign(&v->x, &v->x + 4 * n);
    },
    [](u32 reg, const Vec4* v, u32 n) {
      rec_push("p", reg, n);
      g_calls.back().values.assign(&v->x, &v->x + 4 * n);
    },
    [](const TextureEntry* e, u32 stage) { rec_push("T", stage, 0, e); },
    [](u32 stage) { rec_push("U", stage); },
    [](u32 w) { rec_push("A", w); },
    [](u32 w, u32 changed) { rec_push("M", w, changed); },
    [](u32 w) { rec_push("R", w); },
    [](const BatchMesh* m) { rec_push((m->flags & 1) != 0 ? "XI" : "X", 0, 0, m); },
    [](u32 reg, u32 n) {
      // Zeroed registers read as constants of zeros.
      rec_push("p", reg, n);
      g_calls.back().values.assign(4 * n, 0.0f);
    },
    [](u32 stage, u32 colour) { rec_push("B", stage, colour); },
};

inline std::string hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof(b), "%x", v);
  return b;
}

// "D VS PS S I T0 A10 v0 X R10": the calls in order; constants by their
// first register, states by their word.
inline std::string trace() {
  std::string s;
  for (const Call& c : g_calls) {
    if (!s.empty()) s += ' ';
    if (c.op == "v" || c.op == "p" || c.op == "T" || c.op == "U") {
      s += c.op;
      s += std::to_string(c.reg);
    } else if (c.op == "A" || c.op == "R") {
      s += c.op;
      s += hex(c.reg);
    } else if (c.op == "M") {
      // The new word, then the bits that changed: going from 4050 to 4060 is written M4060/30.
      s += 'M';
      s += hex(c.reg);
      s += '/';
      s += hex(c.count);
    } else {
      s += c.op;
    }
  }
  return s;
}

// The pointers lead into g_calls and die at the next run. Ops without a register were recorded
// with 0, so shaders are found with calls_of("VS", 0).
inline std::vector<const Call*> calls_of(const std::string& op, u32 reg) {
  std::vector<const Call*> out;
  for (const Call& c : g_calls) {
    if (c.op == op && c.reg == reg) out.push_back(&c);
  }
  return out;
}

inline Mat34 identity() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }
inline Mat44 identity44() { return Mat44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

inline BatchMesh mesh(u8 format, bool indexed, f32 scale = 1.0f, Vec4 offset = {}) {
  BatchMesh m{};
  m.primitive_count = 1;
  m.flags = indexed ? 1 : 0;
  m.primitive_type = 4;
  m.vertex_format = format;
  // The fourth scale stays 1 and the fourth offset below stays 0, whatever the arguments hold.
  for (u32 c = 0; c < 4; ++c) m.scale[c] = c < 3 ? scale : 1.0f;
  m.offset[0] = offset.x, m.offset[1] = offset.y, m.offset[2] = offset.z, m.offset[3] = 0.0f;
  return m;
}

// Holds pointers only for mesh, block and palette, so those objects must outlive the run.
struct ItemDesc {
  const BatchMesh* mesh;
  const void* block;
  u32 low = 0, high = 0;
  u8 flags_a = 0, flags_b = 0;
  u32 mode = 0;
  const PaletteEntry* palette = nullptr;
  Mat34 local = identity();
  Mat34 previous = identity();
  u64 features = 0;
};

class PermDraw : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ops_ = g_permdraw_ops;
    g_permdraw_ops = kRecordingOps;
    g_calls.clear();
    g_empty_formats.clear();
    g_permdraw_counts = PermDrawCounts{};
    saved_counts_ = g_batch_counts;
    // One blank permutation per uber, so the address &perms_[u] tells which uber's shaders were
    // set. The resize must come before data() is taken below.
    perms_.resize(uber_tables::kUberPermutations);
    family_.slot = 4;
    family_.permutation_count = uber_tables::kUberPermutations;
    family_.permutations = perms_.data();
    for (ShaderPermutation& p : perms_) p.family = &family_;
    camera_.view_projection = identity44();
    camera_.applied_view_projection = identity44();
    camera_.camera = identity();
    camera_.view = identity();
    gfx_camera_stack_begin(&camera_);
    // Saves the two things that light_set() lets a test change: the selected index and the
    // contents of set 0.
    saved_set_ = rend_get_frame_record()->light_set;
    saved_light_ = rend_get_frame_record()->light_sets[0];
    saved_reflect_ = g_permdraw_reflection;
    // The three entries have equal contents, so a recording tells them apart by address.
    for (TextureEntry* e : {&tex_a_, &tex_b_, &tex_c_}) *e = TextureEntry{0xFFFF, kNoSlot, {64}, {}};
  }
  void TearDown() override {
    gfx_camera_stack_end();
    rend_get_frame_record()->light_set = saved_set_;
    rend_get_frame_record()->light_sets[0] = saved_light_;
    g_permdraw_reflection = saved_reflect_;
    g_permdraw_ops = saved_ops_;
    g_batch_counts = saved_counts_;
    mem_up_restore(&g_arena, mark_);
  }

  // Runs the items at a position of a kind's map.
  bool run(const u8* map, u32 position, const std::vector<ItemDesc>& items, bool all = false) {
    std::vector<DrawItem> draw(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      auto* it = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem), 16));
      EXPECT_NE(it, nullptr);
      // Fields that ItemDesc does not cover then read as zero.
      std::memset(static_cast<void*>(it), 0, sizeof(*it));
      const ItemDesc& d = items[i];
      it->mesh = d.mesh;
      // The description holds an untyped pointer, so the block passed in must begin with its
      // MaterialBlock head.
      it->block = static_cast<const MaterialBlock*>(d.block);
      it->state_low = d.low;
      it->state_high = d.high;
      it->node.bounds = d.flags_a;
      it->node.visibility = d.flags_b;
      it->skin_palette = d.palette;
      it->local = d.local;
      it->previous = d.previous;
      it->features = d.features;
      // The executor gets an item as a 32-bit byte offset from the arena base, not as a pointer.
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(it) - g_arena.base);
      draw[i].hash_key = d.mode;
    }
    g_calls.clear();
    return permdraw_execute(&family_, map, position, draw.data(), static_cast<u32>(draw.size()), all);
  }
  K47MaterialBlock block(const TextureEntry* colour) {
    K47MaterialBlock b{};
    b.head.colour_map = colour;
    b.head.normal_map = &tex_b_;
    b.specular_map = &tex_c_;
    b.ambient_map = &tex_c_;
    b.specular_power = 10.0f;
    b.reflection_mode = -1;
    return b;
  }
  LightSet& light_set() {
    rend_get_frame_record()->light_set = 0;
    return rend_get_frame_record()->light_sets[0];
  }

  u8* mark_ = nullptr;
  PermDrawOps saved_ops_{};
  BatchCounts saved_counts_{};
  std::vector<ShaderPermutation> perms_;
  ShaderFamily family_{};
  RenderCamera camera_{};
  i8 saved_set_ = kNoLightSet;
  LightSet saved_light_{};
  PermDrawReflectionFn saved_reflect_ = nullptr;
  TextureEntry tex_a_{}, tex_b_{}, tex_c_{};
};

const u8* const k47 = uber_tables::kKind47Map;
const u8* const k50 = uber_tables::kKind50Map;

}  // namespace
