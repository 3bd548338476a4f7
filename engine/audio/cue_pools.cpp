#include "engine/audio/cue_pools.h"

void cue_pools_init(u32, u32, u8, u8) {}
void cue_binding_table_init() {}
void cue_generator_seed(u32) {}
void cue_sound_groups_reset() {}
void cue_compact_voice_slots() {}
void cue_age_and_assign(f32) {}
void cue_steer_voices(f32) {}
