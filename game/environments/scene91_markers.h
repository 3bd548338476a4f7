#pragma once
// Type 91's markers as built records and their sky domes. A marker item
// (SceneMarkerRecord, scene_bodies.h) names a frame and a node; building
// samples the node and the camera at the frame's time through the scene
// graph (a sampler the caller gives), keeps where the marker lies seen from
// that camera and how large it is, and marks the smaller of two markers
// whose spheres overlap. Each frame a marker whose bit is set in the frame
// image's camera-cut region queues one sky dome of its atmosphere preset
// around it.
//
// Our readings: the camera-cut region's bit 0 is the camera cut itself and
// bit i + 1 marker i's (the graph is created with the marker count + 1
// cuts); a marker's value is its apparent size (radius / distance); an
// overlapped marker's dome takes the pair's radius rᵢ + rⱼ + 1, so the two
// read as one glow.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/scene_bodies.h"

struct DrawListLayer;

struct alignas(16) Scene91Marker {
  Vec4 centre;     // the node's origin at the marker's frame; w: its radius
  Vec4 direction;  // unit, from the camera at that frame; w: the distance
  u8 kind;
  u8 preset;       // the atmosphere preset its dome draws with
  u8 overlapped;   // 1: a marker of larger value overlaps it
  u8 unused;
  f32 value;       // radius / distance (the radius at distance 0)
  f32 overlap;     // rᵢ + rⱼ + 1 when overlapped, else 0
  u32 node;
};
static_assert(sizeof(Scene91Marker) == 48 && offsetof(Scene91Marker, kind) == 32);

// The node's model matrix and the camera's at time t; false when the
// graph cannot give them.
using Scene91MarkerSampler = bool (*)(void* user, u32 node, f32 t, Mat34* node_matrix, Mat34* camera);

// Builds n records into out (room for n) at time (frame + 1) / fps each;
// a marker the sampler cannot place, or whose preset is past the table, is
// left out (counted). Then the overlap rule over every pair i < j:
// distance² × 1.21 < (rᵢ + rⱼ)² marks the one of smaller value. Returns
// the markers built.
u32 scene91_markers_build(const SceneMarkerRecord* records, u32 n, f32 fps, Scene91MarkerSampler sample, void* user,
                          Scene91Marker* out);
// Queues a dome (sky_dome_queue, order 250) for every marker whose bit is
// set in `cut_bits` (the camera-cut region), as bright as `brightness`;
// `counter` (or null) counts the domes the renderer draws. Returns the
// domes queued.
u32 scene91_markers_queue_domes(const Scene91Marker* markers, u32 n, const u8* cut_bits, DrawListLayer* layer,
                                f32 brightness, u64* counter);

struct Scene91MarkerBuildCounts {
  u32 built;
  u32 unplaced;    // the sampler gave no matrices
  u32 bad_preset;  // past the preset table
  u32 overlapped;
  u64 domes;       // queued
};
extern Scene91MarkerBuildCounts g_scene91_marker_counts;
