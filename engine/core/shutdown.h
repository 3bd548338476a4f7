#pragma once
// Teardown lists: each start-up step pushes one record that undoes it; a
// list runs from its last record to its first and is then empty.
#include "engine/core/types.h"

struct ShutdownRecord {
  void (*fn)(ShutdownRecord* self);
  uintptr_t data;
};

struct ShutdownList {
  ShutdownRecord* records;
  u16 capacity;
  u16 count;
};

// The shared empty function for steps with nothing to undo.
void core_nothing(ShutdownRecord* self);

// Appends a record. A full list is a programming error and ends the process.
void core_shutdown_push(ShutdownList* list, void (*fn)(ShutdownRecord*), uintptr_t data = 0);

// Runs the records from last to first, then empties the list.
void core_shutdown_list_run(ShutdownList* list);
