#pragma once
// The file layer's start-up and teardown services: the platform layer of
// start-up calls these (see vfs.h and wad.h for the rest).

// Working folder = the executable's folder.
void vfs_chdir_exe_folder();
// Save folder, the "/host" mount, the local file device with its I/O
// thread, the main thread's file client, and the save-storage worker.
void vfs_init();
// File-system teardown after the save worker has stopped: the local
// device's stop, its deferred list, unmount, destroy, and the stop of every
// device still mounted.
void vfs_teardown();

// Mounts "/host/zorva.wad": reads, validates and relocates its header block
// and posts the preload reads; an unusable archive sets AppPhase 1.
void wad_mount();
// Archive teardown: waits for the reads still posted on the archive's
// request and closes it, so no read lands in memory after shut-down.
void wad_wait_io();
