// The type-91 row: each type-91 level's environment, its scene's links, its
// scene file's image size and its walk (tools/content/scene_rows.h).
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/curves.h"
#include "game/environments/scene91_env.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/scene_files.h"
#include "game/environments/scene_graph.h"
#include "game/environments/scene_graph_level.h"
#include "tools/content/charts.h"
#include "tools/content/scene_rows.h"

namespace content {

namespace {

constexpr u16 kRow91Type = 91;
constexpr u16 kRow91Props = 103;
constexpr u16 kRow91Markers = 122;
constexpr u16 kRow91Fog = 111;
constexpr u16 kRow91Colour = 121;
// The element types whose records the graph makes particle runs of, one
// bit of the frame image each.
constexpr u16 kRow91ParticleTypes[] = {93, 94, 110, 112, 113};

// What one level's key space holds, as owned byte copies grouped by item type. Each entry keeps
// its full key so that a failure can name the item.
struct Row91Scene {
  std::map<u16, std::vector<std::pair<u64, std::vector<u8>>>> by_type;  // the space's items by type
  std::vector<u8> nodes;                                                // the named node table
};

// A node index lies in the table, or is the record's `none`.
bool row91_node_ok(u32 node, u32 count, u32 none) { return node == none || node < count; }

// The clip item laid out as the level reader lays it: records, curve clip,
// paths. False when its parts do not fit.
bool row91_clip(const std::vector<u8>& b, std::vector<u32>* block, std::vector<SceneMotionPath>* paths,
                SceneClipSource* out) {
  // The fixed header is 32 bytes; the sizes, length and counts read below lie in bytes 8 to 31,
  // and the parts follow it.
  if (b.size() < 32) return false;
  const u32 records = row_get<u32>(b, 8), record_bytes = row_get<u32>(b, 12), curve_bytes = row_get<u32>(b, 16);
  const f32 length = row_get<f32>(b, 20);
  const u32 path_count = row_get<u32>(b, 24), path_bytes = row_get<u32>(b, 28);
  // Each part is padded to 4 bytes: with 10 record bytes the curve clip starts at 32 + 12 = 44.
  // The 64-bit sums keep sizes near the top of 32 bits from wrapping.
  const u64 curves_at = 32 + ((u64{record_bytes} + 3) & ~u64{3});
  const u64 paths_at = curves_at + ((u64{curve_bytes} + 3) & ~u64{3});
  if (path_count > kSceneMaxPaths || paths_at + path_bytes > b.size()) return false;
  const u64 bytes = paths_at - 32 + path_bytes;
  // The parts are copied into 32-bit words so that they start on a 4-byte boundary, and the spare
  // word keeps the block non-empty when every part is empty. `out` ends up pointing into `block`
  // and `paths`, so the caller must keep both alive and unresized while it uses the clip.
  block->assign((bytes + 3) / 4 + 1, 0);
  auto* base = reinterpret_cast<u8*>(block->data());
  std::memcpy(base, b.data() + 32, bytes);
  paths->assign(path_count > 0 ? path_count : 1, SceneMotionPath{});
  u64 at = paths_at - 32;
  for (u32 p = 0; p < path_count; ++p) {
    if (at + 8 > bytes) return false;
    u32 curve = 0, track_bytes = 0;
    std::memcpy(&curve, base + at, 4);
    std::memcpy(&track_bytes, base + at + 4, 4);
    // The test above ensures at + 8 <= bytes, so this subtraction cannot wrap. It bounds the track
    // before a view is made over it.
    if (track_bytes > bytes - (at + 8) || !math_spline_track_view(&(*paths)[p].track, base + at + 8, track_bytes)) {
      return false;
    }
    (*paths)[p].curve = curve;
    // A path is an 8-byte head and a track padded to 4 bytes: 10 track bytes move `at` on by 20.
    at += 8 + ((u64{track_bytes} + 3) & ~u64{3});
  }
  *out = SceneClipSource{base + (curves_at - 32), curve_bytes, base,  record_bytes, records,
                         paths->data(),           path_count,  length};
  return true;
}

}  // namespace

// For each type-91 level, finds the environment by key, gathers the items of its key space, checks
// them against the node table, and uses the counts taken on the way to predict the scene file's
// image size. A level is left early only where the next step has nothing to work on: no
// environment, no node table or no scene file.
SceneRowReport scene91_row_check(const RowDesc& d, const std::vector<SceneFileContent>& files, RowAssetId asset_id) {
  SceneRowReport r;
  char b[320];
  const auto fail = [&](u32 level, const std::string& what) {
    ++r.failures;
    std::snprintf(b, sizeof b, "scene91: level %u: %s\n", level, what.c_str());
    r.text += b;
  };
  for (const auto& level_key : row_levels(d)) {
    const u32 level = level_key.first;
    const u64 key = level_key.second;
    if (row_type(d, key) != kRow91Type) continue;
    ++r.checked;
    const u32 space = static_cast<u32>(key >> 32);
    // The key names an environment: its high word is one of the eight keys.
    i32 env = -1;
    for (u32 e = 0; e < kScene91Environments && env < 0; ++e) {
      if (kScene91EnvironmentTable[e].key == space) env = static_cast<i32>(e);
    }
    // Everything below indexes the environment tables with `env`, so a level without one cannot go
    // on.
    if (env < 0) {
      std::snprintf(b, sizeof b, "key 0x%016llX names no environment (high word 0x%08X)",
                    static_cast<unsigned long long>(key), space);
      fail(level, b);
      continue;
    }
    const SceneEnvironment& e = kScene91EnvironmentTable[env];
    std::snprintf(b, sizeof b, "scene91: level %u: environment %d (%s)\n", level, env, e.name);
    r.text += b;
    // The charts start after the input hold the environment gives the
    // players: the charts' table of holds must name this one.
    const u32 hold = e.player_time_offset > 0.0f ? static_cast<u32>(e.player_time_offset) : 0u;
    // The offset is cut to whole steps before the comparison: 64.9 would give 64, and zero or less
    // gives 0.
    if (hold != content::level_input_hold(level)) {
      std::snprintf(b, sizeof b, "the environment holds the input for %u steps, the charts' table says %u", hold,
                    content::level_input_hold(level));
      fail(level, b);
    }
    // The environment's grading asset, through the asset-id table.
    if (kScene91GradingIds[env] != 0 && !row_grading_check(d, asset_id, kScene91GradingIds[env], "scene91", &r.text)) {
      ++r.failures;
    }
    // The resource's keys: the property resource and the scene model.
    std::vector<u8> resource;
    row_bytes(d, key, &resource);
    // Zero in either key is accepted as naming nothing.
    const u64 props = row_get<u64>(resource, 0), model = row_get<u64>(resource, 8);
    if (props != 0 && row_type(d, props) != kRow91Props) {
      std::snprintf(b, sizeof b, "property resource 0x%016llX is not one", static_cast<unsigned long long>(props));
      fail(level, b);
    }
    if (model != 0) {
      const std::string why = row_model_fault(d, model);
      if (!why.empty()) fail(level, "the scene model: " + why);
    }
    // The scene's items in the key space.
    Row91Scene s;
    for (const auto& [k, item] : d.items) {
      // Items belong to a scene by the high 32 bits of their key. The level's own resource shares
      // them but was checked above, so it is left out.
      if (static_cast<u32>(k >> 32) != space || k == key) continue;
      std::vector<u8> bytes;
      if (item.named >= 0) row_named_bytes(d, item.named, &s.nodes);
      if (row_bytes(d, k, &bytes)) s.by_type[item.type].emplace_back(k, bytes);
    }
    // Returns a reference, so a type without items needs a vector that outlives the call; the
    // shared empty one makes the loops below run zero times.
    const auto items = [&s](u16 type) -> const std::vector<std::pair<u64, std::vector<u8>>>& {
      static const std::vector<std::pair<u64, std::vector<u8>>> none;
      const auto it = s.by_type.find(type);
      return it != s.by_type.end() ? it->second : none;
    };
    // The node table and the clip through the graph's own checks.
    const u32 g = row_get<u16>(s.nodes, 0);
    // The table is a run of 16-bit words: g, then g more words, the node count, and one parent per
    // node. With g = 3 the count is at byte 8 and the parents start at byte 10, so 20 nodes need
    // 50 bytes.
    const u32 count = g != 0 ? row_get<u16>(s.nodes, 2 * (g + 1)) : 0;
    if (count == 0 || s.nodes.size() < 2 * (u64{g} + 2 + count)) {
      fail(level, "the key space holds no node table");
      continue;
    }
    std::vector<u16> parents(count);
    std::memcpy(parents.data(), s.nodes.data() + 2 * (g + 2), 2 * u64{count});
    // Only the parents come from the item; the rest transforms are identities that fill the
    // table's third field.
    std::vector<Mat34> rest(count, math_mat34_identity());
    const SceneNodeTable nodes{count, parents.data(), rest.data()};
    if (!scene_graph_check_nodes(nodes)) fail(level, "the node table's parents do not precede their children");
    bool clip_found = false;
    for (const auto& [k, bytes] : items(kSceneClipType)) {
      // Of the items of the clip type, only the one with this low key word is taken as the scene's
      // clip.
      if (static_cast<u32>(k) != kSceneClipKeyLow) continue;
      clip_found = true;
      std::vector<u32> block;
      std::vector<SceneMotionPath> paths;
      SceneClipSource clip{};
      // The layout must succeed first: until then `clip` holds no pointers for the graph's check
      // to follow.
      if (!row91_clip(bytes, &block, &paths, &clip)) {
        fail(level, "the clip's parts do not fit its item");
      } else if (!scene_graph_check_clip(clip, count)) {
        fail(level, "the clip's channel records do not pass the graph's check");
      }
    }
    if (!clip_found) fail(level, "the key space holds no clip");
    // Every node the scene's records name lies in the table.
    const auto node_fault = [&](const char* what, u64 k, u32 node, u32 none) {
      // `none` is the value this field may hold besides a valid index: all ones in the field's
      // width for some records, the node count itself for others.
      if (row91_node_ok(node, count, none)) return;
      std::snprintf(b, sizeof b, "%s 0x%016llX names node %u of %u", what, static_cast<unsigned long long>(k), node,
                    count);
      fail(level, b);
    };
    // The loops below check nodes and also take these counts, which scene_image_layout needs
    // complete, so a new loop that tallies must come before that call.
    u32 instances = 0, particle_bits = 0, lights = 0, markers = 0;
    for (const auto& [k, bytes] : items(kSceneCameraType)) {
      node_fault("the camera", k, row_get<u32>(bytes, 8), 0xFFFFFFFFu);
      node_fault("the camera's target", k, row_get<u32>(bytes, 12), 0xFFFFFFFFu);
    }
    for (const auto& [k, bytes] : items(kSceneLinkType)) {
      const u32 n = row_get<u16>(bytes, 10);
      if (bytes.size() < 12 + 2 * u64{n}) {
        std::snprintf(b, sizeof b, "link 0x%016llX is shorter than its %u nodes", static_cast<unsigned long long>(k),
                      n);
        fail(level, b);
        // A short link adds nothing to `instances`, so the image size comparison can fail as well.
        // A link of 3 nodes needs 18 bytes.
        continue;
      }
      for (u32 i = 0; i < n; ++i) node_fault("link", k, row_get<u16>(bytes, 12 + 2 * i), count);
      // A link names one model but counts one instance per node: 3 nodes add 3.
      instances += n;
      const std::string why = row_model_fault(d, row_get<u64>(bytes, 0));
      if (!why.empty()) {
        std::snprintf(b, sizeof b, "link 0x%016llX: %s", static_cast<unsigned long long>(k), why.c_str());
        fail(level, b);
      }
    }
    for (const auto& [k, bytes] : items(kSceneLightType)) {
      node_fault("light", k, row_get<u16>(bytes, 6), 0xFFFFu);
      ++lights;
    }
    for (u16 type : {static_cast<u16>(kSceneBeamType), static_cast<u16>(kSceneBeamBlendType)}) {
      for (const auto& [k, bytes] : items(type)) node_fault("beam", k, row_get<u16>(bytes, 20), 0xFFFFu);
    }
    for (const auto& [k, bytes] : items(kSceneQuadType)) node_fault("quad", k, row_get<u16>(bytes, 0), count);
    for (u16 type : kRow91ParticleTypes) {
      for (const auto& [k, bytes] : items(type)) {
        node_fault("element", k, row_get<u16>(bytes, 0), count);
        // One bit per item, not per type: two items of type 93 add 2.
        ++particle_bits;
      }
    }
    for (u16 type : {kRow91Fog, kRow91Colour}) {
      for (const auto& [k, bytes] : items(type)) node_fault("volume", k, row_get<u16>(bytes, 0), 0xFFFFu);
    }
    markers = static_cast<u32>(items(kRow91Markers).size());
    // The scene file: W is the layout of the scene's counts, and a walk to
    // the last frame and back shows the stored images.
    const SceneFileContent* file = nullptr;
    // The first file with the environment's name is kept; a later one of the same name is ignored.
    for (const SceneFileContent& f : files) file = file == nullptr && f.name == e.name ? &f : file;
    if (file == nullptr) {
      fail(level, std::string("no scene file background/") + e.name + ".ma.pvs_pc");
      continue;
    }
    const f32 mask = e.description != nullptr ? e.description->mask_scale : 0.0f;
    const SceneImageLayout layout = scene_image_layout(instances, particle_bits, lights, mask, markers + 1);
    // The open gets a writable copy, so `file->bytes` stays as the reference for the comparisons
    // below.
    std::vector<u8> bytes = file->bytes;
    // The mark and the restore at the end of the level bracket all use of `frames`, so that arena
    // memory does not pile up from level to level. A `continue` between them would skip the
    // restore.
    u8* mark = mem_up_mark(&g_arena);
    SceneFrames frames{};
    if (!scene_frames_open(&frames, bytes.data(), static_cast<u32>(bytes.size()), 0, 0.0f)) {
      fail(level, std::string("the scene file: ") + scene_file_fault_name(g_scene_file_stats.last_fault));
    } else if (frames.image_bytes != layout.bytes) {
      std::snprintf(b, sizeof b,
                    "the scene file's images are %u bytes, the layout of %u instances, %u particle bits, %u lights "
                    "and %u cut bits gives %u",
                    frames.image_bytes, instances, particle_bits, lights, markers + 1, layout.bytes);
      fail(level, b);
    } else {
      // Reached only when the opened image size equals the predicted layout, so both comparisons
      // below cover whole images.
      const u16 n = scene_frames_count(&frames);
      // The images of frames 0 and N-1 are stored whole, one after the other.
      const u8* stored = file->bytes.data() + kSceneFileImages;
      // The walk goes forward first and then back. Each result is taken before the next seek,
      // because scene_frames_image gives the image of the frame the walk stands on.
      scene_frames_reset(&frames, 0.0f);
      scene_frames_seek_time(&frames, frames.clip_length);
      const bool last = frames.state->frame == n - 1 &&
                        std::memcmp(scene_frames_image(&frames), stored + frames.image_bytes, frames.image_bytes) == 0;
      scene_frames_seek_time(&frames, 0.0f);
      const bool first =
          frames.state->frame == 0 && std::memcmp(scene_frames_image(&frames), stored, frames.image_bytes) == 0;
      // When both ends differ, the message names only the last frame.
      if (!last || !first) {
        std::snprintf(b, sizeof b, "a seek 0 -> %u -> 0 does not give back the %s frame's stored image", n - 1u,
                      last ? "first" : "last");
        fail(level, b);
      }
    }
    mem_up_restore(&g_arena, mark);
  }
  std::snprintf(b, sizeof b, "zv-content-play: scene91: %u levels, %u failures\n", r.checked, r.failures);
  r.text += b;
  // No type-91 level at all counts as a failure, so an empty run does not pass.
  if (r.checked == 0) ++r.failures;
  return r;
}

}  // namespace content
