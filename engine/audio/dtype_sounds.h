#pragma once
// The data-type callbacks of sounds (type 28: registered in the sound
// table, given their sample data or stream location) and sound cue
// definitions (type 29: their sound ids linked to the sound table),
// installed into the registry's entries once it is built.

void audio_dtype_install();
