/*
 * Turns a level's scene records into a built scene graph and drives that graph through its life.
 * Entry looks for the resource's named node table, reads the records of the same key space into
 * arena arrays, and hands them to the graph builder. A bad node table or a failed arena take ends
 * the read, a bad clip leaves the rest pose, and a bad single record is skipped while the rest go
 * on. The pointer that entry returns, null on failure, is what start, update, draw and leave take,
 * and each of them accepts null. Refusals and draw tallies gather in one global set of counts,
 * which is printed as a status line.
 */
#include "game/environments/scene_graph_level.h"

#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"

namespace {

// The key space of a resource: its key's high word; 0 for none.
u32 level_space_of(ItemHandle resource) {
  if (resource == 0) return 0;
  return asset_key_high(asset_handle_key(&g_level_scope, resource));
}

// Null means either that the arena refused or that the count was zero, so callers with a possibly
// empty list ask for at least one element. The size is computed in 64 bits so that a large count
// cannot wrap. No constructors run.
template <class T>
T* level_take(u32 count, u32 align = 16) {
  if (count == 0) return nullptr;
  return static_cast<T*>(mem_up_try(&g_arena, sizeof(T) * u64{count}, align));
}

// The named hierarchy table: g, ranges, parents, node words, names, then
// the 16-aligned rest matrices. Copied into the arena (the entry's own
// alignment is the table's).
bool level_read_nodes(u32 space, SceneNodeTable* out, u32* refusals) {
  u32 base = 0;
  const u8* data = asset_find_named_table(&g_level_scope, space, &base);
  // A missing table is not counted as a refusal: the resource simply has no graph.
  if (data == nullptr) return false;
  // Named tables lie in the database's own blob.
  const ArenaSpan& blob = g_adb_blob_span;
  const u32 at = arena_offset_of(data);
  // Bounds are proved in stages, since each size depends on a value read just before: first the
  // two bytes of g, then the header up to the count, then the whole table.
  if (!blob.contains(at, 2)) {
    ++*refusals;
    return false;
  }
  const u32 g = core_load<u16>(data);
  // The header is g + 2 words of 16 bits, the last of them the node count. A g of zero must stop
  // here, because the g - 1 in the size below would wrap.
  if (g == 0 || !blob.contains(at, 2 * (u64{g} + 2))) {
    ++*refusals;
    return false;
  }
  const u32 count = core_load<u16>(data + 2 * (g + 1));
  if (count == 0 || count > kSceneMaxNodes) {
    ++*refusals;
    return false;
  }
  // Offsets are from the table's start. With g = 1 and 3 nodes the parents end at 12, the node
  // words start at 12 and end at 24, the matrices start at 32 after rounding up to 16, and the
  // table is 32 + 3 * 48 = 176 bytes.
  const u64 parents_end = 2 * (u64{g} + 2 + count);
  const u64 words_at = (parents_end + 3) & ~u64{3};
  const u64 matrices_at = (words_at + 4 * u64{count} + 4 * (u64{g} - 1) + 15) & ~u64{15};
  const u64 bytes = matrices_at + 48 * u64{count};
  if (!blob.contains(at, bytes)) {
    ++*refusals;
    return false;
  }
  u16* parents = level_take<u16>(count, 2);
  Mat34* rest = level_take<Mat34>(count);
  if (parents == nullptr || rest == nullptr) {
    ++*refusals;
    return false;
  }
  std::memcpy(parents, data + 2 * (g + 2), 2 * u64{count});
  std::memcpy(static_cast<void*>(rest), data + matrices_at, 48 * u64{count});
  *out = SceneNodeTable{count, parents, rest};
  return true;
}

// The clip item: its parts copied into one 16-aligned block.
bool level_read_clip(u32 space, SceneClipSource* clip, u32* refusals) {
  bool found = false;
  level_each_item(kSceneClipType, space, [&](const RecordRef& r, u32 low) {
    // Only the first good item with this low key is used. A refused one clears found again, so a
    // later item with the same key still gets its turn.
    if (low != kSceneClipKeyLow || found) return;
    found = true;
    if (!r.has(0, 32)) {
      ++*refusals;
      found = false;
      return;
    }
    const u32 records = r.get<u32>(8), record_bytes = r.get<u32>(12), curve_bytes = r.get<u32>(16);
    const f32 length = r.get<f32>(20);
    const u32 paths = r.get<u32>(24), path_bytes = r.get<u32>(28);
    // Records, curves and paths follow the 32-byte head, each part starting on a multiple of 4.
    // With 10 record bytes and 6 curve bytes, the curves start at 32 + 12 = 44 and the paths at 44
    // + 8 = 52.
    const u64 curves_at = 32 + ((u64{record_bytes} + 3) & ~u64{3});
    const u64 paths_at = curves_at + ((u64{curve_bytes} + 3) & ~u64{3});
    if (paths > kSceneMaxPaths || !r.has(32, record_bytes) || !r.has(curves_at, curve_bytes) ||
        !r.has(paths_at, path_bytes)) {
      ++*refusals;
      found = false;
      return;
    }
    auto* block = static_cast<u8*>(mem_up_try(&g_arena, paths_at - 32 + path_bytes + 16, 16));
    // At least one slot is taken, because a null for zero paths would read as an arena refusal.
    auto* path_list = level_take<SceneMotionPath>(paths > 0 ? paths : 1);
    if (block == nullptr || path_list == nullptr) {
      ++*refusals;
      found = false;
      return;
    }
    std::memcpy(block, r.data + 32, paths_at - 32 + path_bytes);
    // The block leaves out the 32-byte head, so offsets into it are the record's offsets less 32.
    u64 at = paths_at - 32;
    for (u32 p = 0; p < paths; ++p) {
      // Each path is a curve index, a track byte count and the track, padded to 4 bytes. This
      // check comes first so that the subtraction in the track size test below cannot go under
      // zero.
      if (at + 8 > paths_at - 32 + path_bytes) {
        ++*refusals;
        found = false;
        return;
      }
      u32 curve = 0, track_bytes = 0;
      std::memcpy(&curve, block + at, 4);
      std::memcpy(&track_bytes, block + at + 4, 4);
      if (track_bytes > paths_at - 32 + path_bytes - (at + 8) ||
          !math_spline_track_view(&path_list[p].track, block + at + 8, track_bytes)) {
        ++*refusals;
        found = false;
        return;
      }
      path_list[p].curve = curve;
      at += 8 + ((u64{track_bytes} + 3) & ~u64{3});
    }
    *clip = SceneClipSource{block + (curves_at - 32), curve_bytes, block, record_bytes, records, path_list, paths,
                            length};
  });
  return found;
}

}  // namespace

// Fills the source in one pass over each record type. Fields not set here stay zero or null, and
// the camera fields start at -1 because 0 is a valid node. The refusals are tallied locally and
// added to the global count on every way out. Node indices and light kinds are copied unchecked,
// as that checking belongs to the graph's build.
bool scene_graph_read_level(u32 space, Scene91Graph* out) {
  u32 refusals = 0;
  SceneGraphSource& s = out->source;
  s = SceneGraphSource{};
  s.camera_node = -1;
  s.camera_target = -1;
  if (space == 0 || !level_read_nodes(space, &s.nodes, &refusals)) {
    g_scene_graph_counts.refusals += refusals;
    return false;
  }
  // The clip is stored in the enclosing object and the source points at it, so that object must
  // stay at its address while the source is in use.
  if (level_read_clip(space, &out->clip, &refusals)) s.clip = &out->clip;
  level_each_item(kSceneCameraType, space, [&](const RecordRef& r, u32) {
    if (!r.has(0, 16)) {
      ++refusals;
      return;
    }
    // If the space holds several camera items, the last one read wins.
    s.camera_node = r.get<i32>(8);
    s.camera_target = r.get<i32>(12);
  });
  // The arrays are taken at their full limits up front, so records can be appended without a
  // counting pass. Records past a limit are refused one by one.
  auto* links = level_take<SceneModelLink>(kSceneMaxLinks);
  auto* lights = level_take<SceneLightSource>(kSceneMaxLights);
  auto* beams = level_take<SceneBeamSource>(kSceneMaxBeams);
  auto* quads = level_take<SceneQuadSource>(kSceneMaxQuads);
  auto* elements = level_take<SceneElementSource>(kSceneMaxElements);
  if (links == nullptr || lights == nullptr || beams == nullptr || quads == nullptr || elements == nullptr) {
    g_scene_graph_counts.refusals += refusals + 1;
    return false;
  }
  level_each_item(kSceneLinkType, space, [&](const RecordRef& r, u32 low) {
    if (!r.has(0, 12) || s.link_count >= kSceneMaxLinks) {
      ++refusals;
      return;
    }
    const u32 n = r.get<u16>(10);
    // One element is taken even for an empty link, so that null can only mean the arena refused. A
    // link with no instances is thus kept.
    u16* nodes = level_take<u16>(n > 0 ? n : 1, 2);
    const ItemHandle model = asset_find_linked_type15(r.get<u64>(0));
    const auto* asset = model != 0 ? reinterpret_cast<const ModelAsset*>(asset_handle_item(model, 0, &g_level_scope))
                                   : nullptr;
    if (!r.has(12, 2 * u64{n}) || nodes == nullptr || asset == nullptr) {
      ++refusals;
      return;
    }
    for (u32 i = 0; i < n; ++i) nodes[i] = r.get<u16>(12 + 2 * i);
    links[s.link_count++] =
        SceneModelLink{asset_key(low, space), asset, r.get<i8>(8), r.get<u8>(9), static_cast<u16>(n), nodes};
  });
  level_each_item(kSceneLightType, space, [&](const RecordRef& r, u32) {
    if (!r.has(0, sizeof(SceneLightSource)) || s.light_count >= kSceneMaxLights) {
      ++refusals;
      return;
    }
    std::memcpy(&lights[s.light_count++], r.data, sizeof(SceneLightSource));
  });
  for (u32 type : {kSceneBeamType, kSceneBeamBlendType}) {
    level_each_item(type, space, [&](const RecordRef& r, u32) {
      if (!r.has(0, sizeof(SceneBeamSource)) || s.beam_count >= kSceneMaxBeams) {
        ++refusals;
        return;
      }
      SceneBeamSource& b = beams[s.beam_count++];
      std::memcpy(&b, r.data, sizeof(b));
      // The stored byte is overwritten: the item's type alone decides whether the beam is blended,
      // since both types share one list.
      b.blended = type == kSceneBeamBlendType ? 1 : 0;
    });
  }
  level_each_item(kSceneQuadType, space, [&](const RecordRef& r, u32) {
    if (!r.has(0, sizeof(SceneQuadSource)) || s.quad_count >= kSceneMaxQuads) {
      ++refusals;
      return;
    }
    std::memcpy(&quads[s.quad_count++], r.data, sizeof(SceneQuadSource));
  });
  for (u32 type = kSceneElementFirstType; type <= kSceneElementLastType; ++type) {
    if (type == kSceneLinkType || type == kSceneQuadType || type == kSceneBeamType || type == kSceneBeamBlendType ||
        type == 91 || type == 96 || type == 122) {
      continue;  // the graph's own items and the scene records share the range
    }
    level_each_item(type, space, [&](const RecordRef& r, u32) {
      if (!r.has(0, 4) || s.element_count >= kSceneMaxElements) {
        ++refusals;
        return;
      }
      // The parameters are not copied but point into the level record just past its first 4 bytes,
      // so the level data must outlive their use. The outer loop leaves the elements in ascending
      // type order.
      elements[s.element_count++] = SceneElementSource{type, r.get<u16>(0), 0, r.data + 4};
    });
  }
  s.links = links;
  s.lights = lights;
  s.beams = beams;
  s.quads = quads;
  s.elements = elements;
  g_scene_graph_counts.refusals += refusals;
  return true;
}

// Tests only that a node table exists, not that it is well formed, so entry can still return null
// after this gives true.
bool scene91_has_graph(ItemHandle resource) {
  const u32 space = level_space_of(resource);
  u32 base = 0;
  return space != 0 && asset_find_named_table(&g_level_scope, space, &base) != nullptr;
}

Scene91Graph* scene91_graph_enter(ItemHandle resource, const char* name, const SceneDescription* description,
                                  u32 cut_count) {
  if (!scene91_has_graph(resource)) return nullptr;
  auto* g = static_cast<Scene91Graph*>(mem_up_try(&g_arena, sizeof(Scene91Graph), 16));
  if (g == nullptr) {
    ++g_scene_graph_counts.refusals;
    return nullptr;
  }
  // Clearing gives the graph's counts a zero start, so they can be added to the global count even
  // when the build fails.
  std::memset(static_cast<void*>(g), 0, sizeof(*g));
  const u32 space = level_space_of(resource);
  // The default description: no light list, no track, no mask.
  g->description = description != nullptr ? *description : SceneDescription{space, nullptr, 0, 0, 0.0f, nullptr};
  if (!scene_graph_read_level(space, g)) return nullptr;
  if (!scene_graph_create(&g->graph, &g->description, g->source, asset_handle_key(&g_level_scope, resource),
                          cut_count, name)) {
    // The extra one counts the failed build itself, on top of what the graph's own checks refused.
    g_scene_graph_counts.refusals += g->graph.counts.refusals + 1;
    return nullptr;
  }
  SceneGraphRunCounts& c = g_scene_graph_counts;
  ++c.graphs;
  // These sizes are overwritten and so describe the latest graph built, while the graph and
  // refusal counts add up over all of them.
  c.nodes = g->graph.nodes.count;
  c.instances = g->graph.instance_count;
  c.batches = g->graph.batch_count;
  c.beams = g->graph.beam_count;
  c.quads = g->graph.quad_count;
  c.particle_runs = g->graph.particles.run_count;
  c.refusals += g->graph.counts.refusals;
  return g;
}

void scene91_graph_start(Scene91Graph* g, f32 clock) {
  if (g != nullptr) scene_graph_reset(&g->graph, true, true, clock);
}

void scene91_graph_update(Scene91Graph* g, f32 clock) {
  if (g == nullptr) return;
  // The graph's own counter keeps running, so only the growth during this call is added; adding
  // the whole value would count earlier refusals again.
  const u32 before = g->graph.counts.refusals;
  scene_graph_update(&g->graph, 1.0f, false, false, clock);
  g_scene_graph_counts.refusals += g->graph.counts.refusals - before;
}

void scene91_graph_draw(Scene91Graph* g, f32 brightness) {
  // At a brightness below 1/65536 the draw is skipped altogether, so no lights are added and no
  // counts move.
  if (g == nullptr || brightness < 1.0f / 65536.0f) return;
  const u32 before = g->graph.counts.lights_added;
  const u64 sets_before = g->graph.counts.intensity_sets;
  scene_graph_draw(&g->graph, brightness);
  g_scene_graph_counts.lights_added += g->graph.counts.lights_added - before;
  g_scene_graph_counts.intensity_sets += g->graph.counts.intensity_sets - sets_before;
}

void scene91_graph_leave(Scene91Graph* g) {
  if (g != nullptr) scene_graph_release(&g->graph);
}

void scene_graph_line_append(char* out, u32 size) {
  const size_t used = std::strlen(out);
  // Needs a terminated string in the buffer. With no room for even one more character, such as 63
  // used of 64, the line is left as it is; with less room than needed, the added text is cut short
  // but still terminated.
  if (used + 1 >= size) return;
  const SceneGraphRunCounts& c = g_scene_graph_counts;
  std::snprintf(out + used, size - used,
                ", graph nodes %u, graph instances %u, batches %u, lights added %llu, beams %u, quads %u, particle "
                "runs %u, graph refusals %u, follower intensities %llu",
                c.nodes, c.instances, c.batches, static_cast<unsigned long long>(c.lights_added), c.beams, c.quads,
                c.particle_runs, c.refusals, static_cast<unsigned long long>(c.intensity_sets));
}
