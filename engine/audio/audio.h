#pragma once
// Audio: the services start-up, the frame and teardown call. Not built yet
// beyond what those callers rely on.

void audio_init();
void audio_update();
void audio_backend_shutdown();
