#pragma once
// Type 91's marks at the layout hook beyond its resource and markers: the
// environment's scene file (its resource in the archive's resource table),
// the procedural sky's style (the sphere's and the decals' textures) and,
// when the environment names one, its colour-grading asset (through song
// play's asset-id table, SceneHostOps). Each gets the level's bit
// 1 << (level + 1) (-1: the main environment, bit 0).
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "game/environments/scene_bodies.h"

struct GroupLayoutMasks;

// The sky style type 91 draws its procedural sky with (the style the four
// types without their own serve).
constexpr u32 kScene91SkyStyle = 0;
// Each environment's colour-grading id: the colour-effect layer's and the
// grading asset's (0: none).
extern const u32 kScene91GradingIds[kScene91Environments];

struct Scene91MarkCounts {
  u32 scene_files;  // scene files found in the archive and marked
  u32 missing;      // scene files the archive does not hold
  u32 sky_styles;   // sky styles whose textures were marked
  u32 gradings;     // grading ids given to the asset-id marking
};
extern Scene91MarkCounts g_scene91_mark_counts;

// The scene file of environment `env` ("background/" + name + ".ma.pvs_pc")
// gets the level's bit in the resource masks; false (counted) when the
// archive does not hold it.
bool scene91_mark_file(u32 env, GroupLayoutMasks* masks, i32 level);
// The scene file, the sky style and the grading asset of the environment
// the resource's key selects.
void scene91_mark_extras(ItemHandle resource, GroupLayoutMasks* masks, i32 level);
// Appends ", scene files marked F, sky styles marked S, grading ids marked
// G" to type 91's environment line.
void scene91_marks_line_append(char* out, u32 size);
