#pragma once
// Audio: the services start-up, the frame and teardown call. Not built yet
// beyond what those callers rely on: start-up carves the sound table
// (sounds.h) that the level link registers sounds in.

void audio_init();
void audio_update();
void audio_backend_shutdown();
