#pragma once
// The cue side of audio start-up and of the frame step, which the cue pools
// will fill: the pools of cue instances and cue records, the cue-binding
// table, the cue generator's seeds, the sound groups and the three cue
// passes. Until then these only keep their places in start-up and in the
// frame (see README, "Not built yet").
#include "engine/core/types.h"

// Instances, cues, default instance limit, default voice limit.
void cue_pools_init(u32 instances, u32 cues, u8 instance_limit, u8 voice_limit);
// The 288-row cue-binding table.
void cue_binding_table_init();
// The cue generator's three words from one draw of the global generator.
void cue_generator_seed(u32 draw);
// No group paused; all 8 groups at volume 1.0 and rate 1.0.
void cue_sound_groups_reset();
// The frame's passes, in this order, with the frame time.
void cue_compact_voice_slots();
void cue_age_and_assign(f32 dt);
void cue_steer_voices(f32 dt);
