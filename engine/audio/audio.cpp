#include "engine/audio/audio.h"

#include "engine/audio/sounds.h"
#include "platform/common/calllog.h"

void audio_init() {
  plat::calllog_record("audio_init");
  audio_sound_table_init();
}
void audio_update() { plat::calllog_record("audio_update"); }
void audio_backend_shutdown() { plat::calllog_record("audio_backend_shutdown"); }
