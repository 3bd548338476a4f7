// The uber draw executor over runs of 1,000 items of kind 47 position 3
// (colour-mapped), beside a naive routine that sends every declared value
// for every item: one mesh and block, blocks alternating, meshes
// alternating. Then 1,000 items of kind 47 position 122 (sun, fog,
// shadow, ground fog, four point lights) beside a naive routine sending
// every group for every item: material, selection and volumes shared;
// selections alternating; ground volumes alternating. Then 1,000 items of
// kind 164 position 1 (second light colours, sun ramp, rim, the maps and
// specular) with one block, and of kind 160 position 0 with two fabric
// blocks alternating, each beside a naive routine. The device
// operations only count their calls, so the times are the routines' own
// (the stand-in's share apart). Counters: device calls and ns per item of
// each (items per ms for the lit runs), and their ratios (executor over
// naive).
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/material_item.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/material_kinds.h"
#include "engine/batches/uber_kinds.h"
#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/texture.h"
#include "engine/render/lights.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"

#include "bench/render/counting_ops.h"

namespace {

// Three benchmarks of one shape: save the globals to be changed, install the counting operations,
// lay out items in the arena, then in each iteration run permdraw_execute and a naive loop over
// the same draw array, with the shared call counter zeroed before each. The naive loops for the
// lit position and the small kinds also read lights, volumes and rim values from globals, so the
// scene must be set up before the timed loop. Afterwards the globals are put back and the arena
// mark is restored, since some of them point at locals of the benchmark.
constexpr u32 kPdItems = 1000;

// Every declared value for every item: declaration, shaders, streams,
// indices, the colour map, the whole state word, c0-c3, the draw.
void pd_naive(const ShaderPermutation* perm, const Mat44& clip, DrawItem* first, u32 count) {
  // An indexed item makes 9 counted calls here, the declaration lookup not being one of them. The
  // single restore after the loop brings 1,000 items to 9,001 calls, so naive_calls_per_item reads
  // 9.001.
  const PermDrawOps& ops = g_permdraw_ops;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    ops.set_declaration(ops.declaration(perm, it.mesh->vertex_format));
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    ops.bind_streams(it.mesh);
    if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
    ops.bind_stage(it.block->colour_map, 0);
    ops.apply_state(it.state_low);
    Mat34 w = math_mat34_translate_local(it.local, Vec4{it.mesh->offset[0], it.mesh->offset[1], it.mesh->offset[2], 1});
    // Scaling x, y and z of each row scales the matrix's columns, so the mesh scale acts on the
    // vertex first and the translation in w is left alone. With scale 2, the row (1, 0, 0, 5)
    // becomes (2, 0, 0, 5) and takes a vertex at x = 3 to 11.
    for (Vec4& r : w.r) r = Vec4{r.x * it.mesh->scale[0], r.y * it.mesh->scale[1], r.z * it.mesh->scale[2], r.w};
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    ops.draw(it.mesh);
  }
  ops.restore_state(0);
}

void BM_PermDrawBesideNaive(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  // A copy of the whole table, because the assignment below overwrites the global that the
  // executor and the naive routine go through.
  const PermDrawOps saved = g_permdraw_ops;
  g_permdraw_ops = kBenchCountingOps;
  {
    std::vector<ShaderPermutation> perms(uber_tables::kUberPermutations);
    ShaderFamily family{};
    family.slot = 4;
    family.permutation_count = uber_tables::kUberPermutations;
    family.permutations = perms.data();
    for (ShaderPermutation& p : perms) p.family = &family;
    RenderCamera camera = world.camera;
    gfx_camera_stack_begin(&camera);
    BatchMesh meshes[2]{};
    // The two meshes are filled alike, so when they alternate it is the mesh's address that
    // changes and not its contents.
    for (BatchMesh& m : meshes) {
      m.primitive_count = 1, m.flags = 1, m.primitive_type = 4, m.vertex_format = 5;
      // A value-initialised mesh would have scale 0, which would flatten every world matrix built
      // from it.
      for (f32& s : m.scale) s = 1.0f;
    }
    TextureEntry tex{0xFFFF, kNoSlot, {64}, {}};
    K47MaterialBlock blocks[2]{};
    // Both blocks share one texture. When blocks alternate, the block pointer changes from item to
    // item while the colour map behind it stays the same.
    for (K47MaterialBlock& b : blocks) b.head.colour_map = &tex;
    auto* items = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem) * kPdItems, 16));
    std::vector<DrawItem> draw(kPdItems);
    const u32 mode = static_cast<u32>(state.range(0));  // 0 shared, 1 blocks alternate, 2 meshes alternate
    for (u32 i = 0; i < kPdItems; ++i) {
      std::memset(static_cast<void*>(&items[i]), 0, sizeof(MaterialRenderItem));
      // Only one thing varies per mode: in mode 2 the items use meshes 0, 1, 0, 1 with block 0, in
      // mode 1 blocks 0, 1, 0, 1 with mesh 0, and in mode 0 everything but the translation is
      // shared.
      items[i].mesh = &meshes[mode == 2 ? i & 1 : 0];
      items[i].block = &blocks[mode == 1 ? i & 1 : 0].head;
      items[i].state_low = 0x50;
      items[i].local = math_mat34_identity();
      items[i].local.r[0].w = static_cast<f32>(i);
      // The node is an offset from the arena base, which gfx_item_node turns back into the item;
      // this is why the items are taken from g_arena.
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(&items[i]) - g_arena.base);
    }
    const u8 position = 3;
    // The map turns a position into an index in the permutation array. The naive routine is handed
    // the resulting permutation, while the executor gets the map and the position.
    const ShaderPermutation* perm = &perms[uber_tables::kKind47Map[position]];
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, naive{};
    u64 our_calls = 0, naive_calls = 0;
    for (auto _ : state) {
      g_bench_device_calls = 0;
      const auto t0 = Clock::now();
      permdraw_execute(&family, uber_tables::kKind47Map, position, draw.data(), kPdItems);
      const auto t1 = Clock::now();
      our_calls += g_bench_device_calls;
      g_bench_device_calls = 0;
      pd_naive(perm, camera.view_projection, draw.data(), kPdItems);
      const auto t2 = Clock::now();
      naive_calls += g_bench_device_calls;
      ours += t1 - t0;
      naive += t2 - t1;
    }
    // The sink sums the first component of each constant upload. Using it here keeps the compiler
    // from discarding those reads and the work that produced the values.
    benchmark::DoNotOptimize(g_bench_device_sink);
    bench_report_beside(state, static_cast<double>(state.iterations()) * kPdItems, our_calls, naive_calls, ours, naive);
    gfx_camera_stack_end();
  }
  g_permdraw_ops = saved;
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_PermDrawBesideNaive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---- Position 122: the lighting groups ----

constexpr u32 kPdLitPosition = 122;

// Every group of the position for every item: the run set-up (shaders,
// sun, shadow, fog colour), the mesh and material (streams, indices, the
// three maps, the specular colour), the whole state word, c0-c3, the eye
// and normal matrices, the shadow matrix, all four lights, the ground and
// fog constants, the draw.
void pd_naive_lit(const ShaderPermutation* perm, const RenderCamera& camera, DrawItem* first, u32 count) {
  // An indexed item makes 31 counted calls: 30 for the set-up, material, matrices, lights and
  // volumes, and the draw. With the one restore, 1,000 items give 31,001.
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet& ls = rend_get_frame_record()->light_sets[0];
  // The three published lists are used without a null check, so the caller has to publish all of
  // them before this runs.
  const FrameLightList* lights = g_light_lists.published_frame;
  const GroundList* grounds = g_light_lists.published_a;
  const FadeList* fades = g_light_lists.published_b;
  const ShadowConstantBlock& sb = g_current_constant_block;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    // The item stores the address of the block's head. Casting back to the full block relies on
    // the head being its first member and on the item really carrying a kind 47 block.
    const auto& b = *reinterpret_cast<const K47MaterialBlock*>(it.block);
    // The low half of the hash key packs three 8-bit fields: the fade id from bit 3, the ground id
    // from bit 11 and the light selection from bit 19. The word 0x4000808 unpacks to fade 1,
    // ground 1 and selection 128.
    const u32 word = static_cast<u32>(first[i].hash_key);
    ops.set_declaration(ops.declaration(perm, it.mesh->vertex_format));
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    ops.ps_constants(15, &ls.colours_a[0], 1);
    ops.ps_constants(14, &ls.colours_b[0], 1);
    // The light's direction is the negated third column of the basis, with w 0. It then goes
    // through the view matrix, as the normal matrix for c15 does, so the two meet in the same
    // space.
    const Vec4 d{-ls.basis.r[0].z, -ls.basis.r[1].z, -ls.basis.r[2].z, 0.0f};
    const Vec4 dv = math_mat34_transform_vector(camera.view, d);
    ops.ps_constants(13, &dv, 1);
    ops.bind_stage(sb.binding, 3);
    ops.set_sampler_border(3, 0xFFFFFFFFu);
    ops.ps_constants(25, &sb.size, 1);
    // The colour is kept as the bit patterns of floats in integer fields, so it is reinterpreted
    // here; a numeric conversion would give huge values.
    const Vec4 fog{std::bit_cast<f32>(ls.desc.values[0]), std::bit_cast<f32>(ls.desc.values[1]),
                   std::bit_cast<f32>(ls.desc.values[2]), 1.0f};
    ops.ps_constants(23, &fog, 1);
    ops.bind_streams(it.mesh);
    if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
    ops.bind_stage(b.head.colour_map, 0);
    ops.bind_stage(b.head.normal_map, 1);
    ops.bind_stage(b.specular_map, 2);
    const Vec4 shine{b.specular_colour[0], b.specular_colour[1], b.specular_colour[2], b.specular_power};
    ops.ps_constants(10, &shine, 1);
    ops.apply_state(it.state_low);
    Mat34 w = math_mat34_translate_local(it.local, Vec4{it.mesh->offset[0], it.mesh->offset[1], it.mesh->offset[2], 1});
    for (Vec4& r : w.r) r = Vec4{r.x * it.mesh->scale[0], r.y * it.mesh->scale[1], r.z * it.mesh->scale[2], r.w};
    const Mat44 c = math_mat44_mul_mat34(camera.view_projection, w);
    ops.vs_constants(0, c.r, 4);
    // The normal matrix is taken from the world matrix with the mesh scale already in it, and only
    // then rotated into view space.
    const Mat34 n = math_mat34_mul_rotation(camera.view, math_mat34_normal_matrix(w));
    ops.vs_constants(15, n.r, 3);
    const Mat34 e = math_mat34_mul(camera.view, w);
    ops.vs_constants(12, e.r, 3);
    const Mat34 l = math_mat34_mul(sb.matrix, w);
    ops.vs_constants(25, l.r, 3);
    // The top three bits of the selection name the table, which is also the number of lights per
    // selection, and the low five bits pick the row. The 1 skips the table's leading count byte.
    // Selection 129 means table 4, row 1, so it starts at byte 5 and yields lights 4 to 7 in the
    // bench's table.
    const u32 sel = (word >> 19) & 0xFF;
    const u8* set = lights->tables[sel >> 5] + 1 + (sel & 31) * (sel >> 5);
    Vec4 radii{};
    // The count is fixed at four, so the selection must come from table 4; a row of a smaller
    // table has fewer indices than are read here.
    for (u32 k = 0; k < 4; ++k) {
      const FrameLight& f = lights->lights[set[k]];
      const Vec4 two[2] = {Vec4{f.x, f.y, f.z, f.inverse_radius}, Vec4{f.r, f.g, f.b, f.radius_squared}};
      // Each light takes two registers: light 0 goes to c45 and c46, light 3 to c51 and c52. The
      // inverse radii are also gathered into one vector, sent to c43 after the loop.
      ops.ps_constants(45 + 2 * k, two, 2);
      (&radii.x)[k] = f.inverse_radius;
    }
    ops.ps_constants(43, &radii, 1);
    // Ids in the word count from 1, so id 1 is entry 0. An id of 0 must not reach this line or the
    // fade lookup below.
    const GroundVolume& g = grounds->entries[((word >> 11) & 0xFF) - 1];
    const Vec4 gl{std::bit_cast<f32>(g.light[0]), std::bit_cast<f32>(g.light[1]), std::bit_cast<f32>(g.light[2]), 0.0f};
    ops.ps_constants(21, &gl, 1);
    // Sends the ground fog minus its weight times the scene's fog colour. With ground x 0.2,
    // weight 0.5 and fog x 0.4 the result is 0.2 - 0.5 * 0.4 = 0. The last component is 0 too,
    // since fog.w is 1.
    const Vec4 gd{g.fog_colour.x - g.fog_colour.w * fog.x, g.fog_colour.y - g.fog_colour.w * fog.y,
                  g.fog_colour.z - g.fog_colour.w * fog.z, g.fog_colour.w - g.fog_colour.w * fog.w};
    ops.ps_constants(11, &gd, 1);
    const Vec4 p = g.ground_plane;
    // Multiplies the plane by the world matrix from the left, which moves it into the mesh's own
    // space: its value at an untransformed vertex equals the world plane's value at the
    // transformed one. The bench's items move along x only, so the plane (0, 1, 0, 1) stays as it
    // is.
    const Vec4 plane{p.x * w.r[0].x + p.y * w.r[1].x + p.z * w.r[2].x, p.x * w.r[0].y + p.y * w.r[1].y + p.z * w.r[2].y,
                     p.x * w.r[0].z + p.y * w.r[1].z + p.z * w.r[2].z,
                     p.x * w.r[0].w + p.y * w.r[1].w + p.z * w.r[2].w + p.w};
    ops.vs_constants(24, &plane, 1);
    const FadeVolume& f = fades->entries[((word >> 3) & 0xFF) - 1];
    const Vec4 pair{f.zero, f.distance_fade, 0.0f, 0.0f};
    ops.vs_constants(20, &pair, 1);
    ops.draw(it.mesh);
  }
  ops.restore_state(0);
}

void BM_PermDrawLitBesideNaive(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  const PermDrawOps saved = g_permdraw_ops;
  // Copies, not references: the set-up below overwrites the list pointers, light set 0, its
  // selection and the constant block in place, and the copies are what puts them back.
  const LightLists saved_lists = g_light_lists;
  RenderFrameRecord* record = rend_get_frame_record();
  const i8 saved_set = record->light_set;
  const LightSet saved_light = record->light_sets[0];
  const ShadowConstantBlock saved_block = g_current_constant_block;
  g_permdraw_ops = kBenchCountingOps;
  {
    std::vector<ShaderPermutation> perms(uber_tables::kUberPermutations);
    ShaderFamily family{};
    family.slot = 4;
    family.permutation_count = uber_tables::kUberPermutations;
    family.permutations = perms.data();
    for (ShaderPermutation& p : perms) p.family = &family;
    RenderCamera camera = world.camera;
    gfx_camera_stack_begin(&camera);
    TextureEntry tex{0xFFFF, kNoSlot, {64}, {}};
    // Linear fog in light set 0, selected.
    LightDesc desc{};
    desc.type = 3;
    desc.values[0] = std::bit_cast<u32>(0.4f);
    desc.inner = 4.0f;
    desc.outer = 40.0f;
    rend_expand_light_params(&desc, 1);
    // The naive routine reads light_sets[0] directly, so set 0 must also be the selected one for
    // both routines to work from the same light.
    record->light_set = 0;
    g_current_constant_block.binding = &tex;
    g_current_constant_block.matrix = math_mat34_identity();
    // Eight lights; table 4 holds two selections of four.
    FrameLight light_array[8]{};
    // The inverse radius 0.25 and the squared radius 16 both describe a radius of 4; keep them
    // consistent when changing either.
    for (u32 i = 0; i < 8; ++i) light_array[i] = FrameLight{static_cast<f32>(i), 1.0f, 0.0f, 0.25f, 1.0f, 0.5f, 0.25f, 16.0f};
    u8 table4[rend_light_table_bytes(4)]{};
    // The first byte is the number of selections, followed by four light indices for each: bytes 1
    // to 4 are lights 0 to 3, bytes 5 to 8 are lights 4 to 7.
    table4[0] = 2;
    for (u8 i = 0; i < 8; ++i) table4[1 + i] = i;
    FrameLightList lights{};
    lights.count = 8;
    lights.capacity = 8;
    lights.lights = light_array;
    lights.tables[4] = table4;
    // Static, so the contents carry over between the runs for the three arguments; the set-up
    // writes the same fields again each time.
    static GroundList grounds{};
    grounds.count = 2;
    grounds.capacity = kGroundCapacity;
    // The two volumes differ in light colour (0.3 and 0.4 in x) and in plane offset (0 and 1), so
    // alternating them changes the constants themselves and not just the id.
    for (u32 i = 0; i < 2; ++i) {
      GroundVolume& g = grounds.entries[i];
      g.id = static_cast<u8>(i + 1);
      g.flags = kGroundFog;
      g.light[0] = std::bit_cast<u32>(0.3f + 0.1f * static_cast<f32>(i));
      g.fog_colour = Vec4{0.2f, 0.3f, 0.4f, 0.5f};
      g.ground_plane = Vec4{0.0f, 1.0f, 0.0f, static_cast<f32>(i)};
    }
    static FadeList fades{};
    fades.count = 1;
    fades.capacity = kFadeCapacity;
    fades.entries[0].id = 1;
    fades.entries[0].distance_fade = 0.5f;
    // These pointers lead to objects of this benchmark, and the light list is a local, so the
    // saved lists have to be put back before anyone else reads the globals.
    g_light_lists.published_frame = &lights;
    g_light_lists.published_a = &grounds;
    g_light_lists.published_b = &fades;

    BatchMesh mesh{};
    mesh.primitive_count = 1, mesh.flags = 1, mesh.primitive_type = 4, mesh.vertex_format = 5;
    for (f32& s : mesh.scale) s = 1.0f;
    K47MaterialBlock block{};
    block.head.colour_map = &tex;
    block.head.normal_map = &tex;
    block.specular_map = &tex;
    block.specular_power = 16.0f;
    auto* items = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem) * kPdItems, 16));
    std::vector<DrawItem> draw(kPdItems);
    const u32 mode = static_cast<u32>(state.range(0));  // 0 shared, 1 selections alternate, 2 grounds alternate
    for (u32 i = 0; i < kPdItems; ++i) {
      std::memset(static_cast<void*>(&items[i]), 0, sizeof(MaterialRenderItem));
      items[i].mesh = &mesh;
      items[i].block = &block.head;
      items[i].state_low = 0x50;
      items[i].features = 0x8000;
      items[i].local = math_mat34_identity();
      items[i].local.r[0].w = static_cast<f32>(i);
      // Selection 128 is row 0 of table 4 and 129 is row 1. In mode 1 the items go 128, 129, 128
      // with ground 1; in mode 2 the ground id goes 1, 2, 1 with selection 128.
      const u32 selection = (4u << 5) | (mode == 1 ? i & 1 : 0);
      const u32 ground = mode == 2 ? 1 + (i & 1) : 1;
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(&items[i]) - g_arena.base);
      // The shifts must match those that pd_naive_lit unpacks. The second item's key is 0x4080808
      // when selections alternate and 0x4001008 when grounds do.
      draw[i].hash_key = (1u << 3) | (ground << 11) | (selection << 19);
    }
    const ShaderPermutation* perm = &perms[uber_tables::kKind47Map[kPdLitPosition]];
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, naive{};
    u64 our_calls = 0, naive_calls = 0;
    for (auto _ : state) {
      g_bench_device_calls = 0;
      const auto t0 = Clock::now();
      permdraw_execute(&family, uber_tables::kKind47Map, kPdLitPosition, draw.data(), kPdItems);
      const auto t1 = Clock::now();
      our_calls += g_bench_device_calls;
      g_bench_device_calls = 0;
      pd_naive_lit(perm, camera, draw.data(), kPdItems);
      const auto t2 = Clock::now();
      naive_calls += g_bench_device_calls;
      ours += t1 - t0;
      naive += t2 - t1;
    }
    benchmark::DoNotOptimize(g_bench_device_sink);
    bench_report_beside(state, static_cast<double>(state.iterations()) * kPdItems, our_calls, naive_calls, ours, naive);
    gfx_camera_stack_end();
  }
  g_permdraw_ops = saved;
  // Runs after the inner scope has ended, so from here on no global still points at the local
  // lights or texture.
  g_light_lists = saved_lists;
  record->light_set = saved_set;
  record->light_sets[0] = saved_light;
  g_current_constant_block = saved_block;
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_PermDrawLitBesideNaive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The small kinds' naive routines: every group of the position for every
// item. Kind 164 position 1: the second colours, VS c18, the ramp, the
// rim, stages 0-2, PS c10, the state word, c0-c3, eye and normals. Kind
// 160 position 0: PS c13, stage 0, the fabric constants, the state word,
// c0-c3, eye and normals.
void pd_naive_kinds(bool rim, const ShaderPermutation* perm, const RenderCamera& camera, DrawItem* first,
                    u32 count) {
  // An indexed item makes 19 counted calls for kind 164 and 15 for kind 160. The restore at the
  // end adds one per run.
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet& ls = rend_get_frame_record()->light_sets[0];
  // The eye's world position is the translation column of the camera's own matrix, not of its view
  // matrix.
  const Vec4 eye{camera.camera.r[0].w, camera.camera.r[1].w, camera.camera.r[2].w, 0.0f};
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    ops.set_declaration(ops.declaration(perm, it.mesh->vertex_format));
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    // Unlike in the lit routine, the direction is not taken through the view matrix: the normals
    // and the eye vector below are in world space as well.
    const Vec4 d{-ls.basis.r[0].z, -ls.basis.r[1].z, -ls.basis.r[2].z, 0.0f};
    if (rim) {
      const auto& b = *reinterpret_cast<const K47MaterialBlock*>(it.block);
      ops.ps_constants(15, &ls.colours_a[1], 1);
      ops.ps_constants(14, &ls.colours_b[1], 1);
      ops.vs_constants(18, &d, 1);
      // The counting operation ignores the texture it is given, so this bench does not have to set
      // the ramp.
      ops.bind_stage(g_batch_sun_ramp, 5);
      const Vec4 r[2] = {g_rim_light_params.first, g_rim_light_params.second};
      ops.ps_constants(11, r, 2);
      ops.bind_streams(it.mesh);
      if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
      ops.bind_stage(b.head.colour_map, 0);
      ops.bind_stage(b.head.normal_map, 1);
      ops.bind_stage(b.specular_map, 2);
      const Vec4 shine{b.specular_colour[0], b.specular_colour[1], b.specular_colour[2], b.specular_power};
      ops.ps_constants(10, &shine, 1);
      // Bit 14 is added to the item's own state, so the bench's 0x50 is applied as 0x4050.
      ops.apply_state(it.state_low | 0x4000);
    } else {
      const auto& b = *reinterpret_cast<const FabricMaterialBlock*>(it.block);
      ops.ps_constants(13, &d, 1);
      ops.bind_streams(it.mesh);
      if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
      ops.bind_stage(b.head.colour_map, 0);
      const Vec4& a = ls.colours_a[0];
      const Vec4& sc = ls.colours_b[0];
      // Scales the light's ambient colour by the block's factor and then adds the block's offset.
      // With the bench's 0.2, scale 1 and offset 0 the result stays 0.2.
      const Vec4 amb{a.x * b.ambient_scale + b.ambient_offset[0], a.y * b.ambient_scale + b.ambient_offset[1],
                     a.z * b.ambient_scale + b.ambient_offset[2], a.w * b.ambient_scale + b.ambient_offset[3]};
      const Vec4 sun{sc.x * b.sun_scale, sc.y * b.sun_scale, sc.z * b.sun_scale, sc.w * b.sun_scale};
      u8 sh[4], em[4];
      // The packed colours are split into bytes in memory order. On a little-endian machine
      // 0xFF808080 gives 128, 128, 128, 255.
      std::memcpy(sh, &b.sheen, 4);
      std::memcpy(em, &b.emissive, 4);
      // The sheen is multiplied by the sun colour but the emissive colour is not. A sheen byte of
      // 128 under sun 0.9 becomes 128 / 255 * 0.9, about 0.45. The three vectors fill c17 to c19.
      const Vec4 three[3] = {Vec4{sh[0] / 255.0f * sc.x, sh[1] / 255.0f * sc.y, sh[2] / 255.0f * sc.z, sh[3] / 255.0f * sc.w},
                             Vec4{em[0] / 255.0f, em[1] / 255.0f, em[2] / 255.0f, em[3] / 255.0f},
                             Vec4{b.fabric_args[0], b.fabric_args[1], b.fabric_args[2], 0.0f}};
      ops.ps_constants(15, &amb, 1);
      ops.ps_constants(14, &sun, 1);
      ops.ps_constants(17, three, 3);
      ops.apply_state(it.state_low);
    }
    Mat34 w = math_mat34_translate_local(it.local, Vec4{it.mesh->offset[0], it.mesh->offset[1], it.mesh->offset[2], 1});
    for (Vec4& r : w.r) r = Vec4{r.x * it.mesh->scale[0], r.y * it.mesh->scale[1], r.z * it.mesh->scale[2], r.w};
    const Mat44 c = math_mat44_mul_mat34(camera.view_projection, w);
    ops.vs_constants(0, c.r, 4);
    // Subtracting the eye and then negating every row gives a matrix that takes a vertex to the
    // vector from its world position to the eye. With the eye at (0, 0, 10) and a vertex landing
    // on (1, 0, 4), the result is (-1, 0, 6).
    Mat34 e = math_mat34_translate(w, Vec4{-eye.x, -eye.y, -eye.z, 0.0f});
    for (Vec4& r : e.r) r = Vec4{-r.x, -r.y, -r.z, -r.w};
    ops.vs_constants(12, e.r, 3);
    const Mat34 n = math_mat34_normal_matrix(w);
    ops.vs_constants(4, n.r, 3);
    ops.draw(it.mesh);
  }
  ops.restore_state(0);
}

// Arg 0: kind 164 position 1, one block. Arg 1: kind 160 position 0, two
// fabric blocks alternating.
void BM_PermDrawKindsBesideNaive(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  const PermDrawOps saved = g_permdraw_ops;
  RenderFrameRecord* record = rend_get_frame_record();
  const i8 saved_set = record->light_set;
  const LightSet saved_light = record->light_sets[0];
  const RimLightParams saved_rim = g_rim_light_params;
  g_permdraw_ops = kBenchCountingOps;
  {
    const bool rim = state.range(0) == 0;
    std::vector<ShaderPermutation> perms(uber_tables::kUberPermutations);
    ShaderFamily family{};
    family.slot = 4;
    family.permutation_count = uber_tables::kUberPermutations;
    family.permutations = perms.data();
    for (ShaderPermutation& p : perms) p.family = &family;
    RenderCamera camera = world.camera;
    gfx_camera_stack_begin(&camera);
    TextureEntry tex{0xFFFF, kNoSlot, {64}, {}};
    record->light_set = 0;
    // A reference into the frame record, so the colour writes below change global state;
    // saved_light undoes them.
    LightSet& ls = record->light_sets[0];
    ls.colours_a[0] = Vec4{0.2f, 0.2f, 0.2f, 1.0f}, ls.colours_b[0] = Vec4{0.9f, 0.9f, 0.9f, 1.0f};
    ls.colours_a[1] = Vec4{0.3f, 0.2f, 0.2f, 1.0f}, ls.colours_b[1] = Vec4{1.0f, 0.8f, 0.6f, 1.0f};
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f, 8.0f}, {1.0f, 0.6f, 0.0f, 0.0f}};
    BatchMesh mesh{};
    mesh.primitive_count = 1, mesh.flags = 1, mesh.primitive_type = 4, mesh.vertex_format = 5;
    for (f32& s : mesh.scale) s = 1.0f;
    K47MaterialBlock lit{};
    lit.head.colour_map = &tex, lit.head.normal_map = &tex, lit.specular_map = &tex;
    lit.specular_power = 8.0f;
    FabricMaterialBlock cloth[2]{};
    for (u32 k = 0; k < 2; ++k) {
      cloth[k].head.colour_map = &tex;
      cloth[k].ambient_scale = 1.0f;
      cloth[k].sun_scale = 1.0f;
      cloth[k].sheen = 0xFF808080u;
      // The sole difference between the two cloth blocks, 1 against 2, so alternating them changes
      // a constant's value as well as the block pointer.
      cloth[k].fabric_args[0] = 1.0f + static_cast<f32>(k);
    }
    auto* items = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem) * kPdItems, 16));
    std::vector<DrawItem> draw(kPdItems);
    for (u32 i = 0; i < kPdItems; ++i) {
      std::memset(static_cast<void*>(&items[i]), 0, sizeof(MaterialRenderItem));
      items[i].mesh = &mesh;
      // Two unrelated block types are stored through their common head. The item does not say
      // which one it is, so the map, the position and the naive routine's rim flag must be chosen
      // by the same condition.
      items[i].block = rim ? &lit.head : &cloth[i & 1].head;
      items[i].state_low = 0x50;
      items[i].local = math_mat34_identity();
      items[i].local.r[0].w = static_cast<f32>(i);
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(&items[i]) - g_arena.base);
    }
    const u8* map = rim ? uber_tables::kKind164Map : uber_tables::kKind160Map;
    const u32 position = rim ? 1 : 0;
    const ShaderPermutation* perm = &perms[map[position]];
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, naive{};
    u64 our_calls = 0, naive_calls = 0;
    for (auto _ : state) {
      g_bench_device_calls = 0;
      const auto t0 = Clock::now();
      permdraw_execute(&family, map, position, draw.data(), kPdItems);
      const auto t1 = Clock::now();
      our_calls += g_bench_device_calls;
      g_bench_device_calls = 0;
      pd_naive_kinds(rim, perm, camera, draw.data(), kPdItems);
      const auto t2 = Clock::now();
      naive_calls += g_bench_device_calls;
      ours += t1 - t0;
      naive += t2 - t1;
    }
    benchmark::DoNotOptimize(g_bench_device_sink);
    bench_report_beside(state, static_cast<double>(state.iterations()) * kPdItems, our_calls, naive_calls, ours, naive);
    gfx_camera_stack_end();
  }
  g_permdraw_ops = saved;
  // The rim parameters, the light set and its selection are global, so leaving them changed would
  // alter what later benchmarks in the same process see.
  g_rim_light_params = saved_rim;
  record->light_set = saved_set;
  record->light_sets[0] = saved_light;
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_PermDrawKindsBesideNaive)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
