#pragma once
// Virtual file system and game archive: the services start-up and teardown
// call. Not built yet beyond what those callers rely on.

// Working folder = the executable's folder.
void vfs_chdir_exe_folder();
// Save folder, the "/host" mount, the local file device with its I/O
// thread, and the save-storage worker.
void vfs_init();
// File-system teardown after the save worker has stopped: the local
// device's stop, its deferred list, unmount, destroy, and every device
// still mounted.
void vfs_teardown();

// Mounts "/host/zorva.wad"; an unusable archive sets AppPhase 1.
void wad_mount();
void wad_wait_io();
