/*
 * Holds the global service table, constant-initialized so that every slot is callable even before
 * other static initializers run.
 */
#include "engine/core/progress_link.h"

namespace {

bool default_startup() { return true; }
void default_service() {}
u16 default_input_options() { return 0; }
// Leaves both outputs unwritten, so a caller must test the result before reading them.
bool default_volume_steps(u8*, u8*) { return false; }
f32 default_audio_offset() { return 1.0f / 60.0f; }
i32 default_save_state() { return 0; }
u8* default_saved_key_bindings() { return nullptr; }
i32 default_language_index() { return 0; }

// Matched to the fields by position: swapping two entries of the same signature would still
// compile.
constexpr ProgressLink kProgressLinkDefaults = {
    default_startup, default_service, default_service, default_service, default_service, default_service,
    default_service, default_service, default_service, default_service, default_service, default_input_options,
    default_volume_steps, default_audio_offset, default_audio_offset, default_save_state, default_saved_key_bindings,
    default_service, default_language_index};

}  // namespace

ProgressLink g_progress_link = kProgressLinkDefaults;

void core_progress_link_defaults() { g_progress_link = kProgressLinkDefaults; }
