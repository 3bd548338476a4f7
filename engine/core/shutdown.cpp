/*
 * Keeps teardown records as a stack in storage the caller supplies.
 */
#include "engine/core/shutdown.h"

#include "engine/core/fatal.h"

void core_nothing(ShutdownRecord*) {}

void core_shutdown_push(ShutdownList* list, void (*fn)(ShutdownRecord*), uintptr_t data) {
  if (list->count >= list->capacity) core_fatal("Internal error: a shut-down list is full.");
  list->records[list->count] = ShutdownRecord{fn, data};
  ++list->count;
}

void core_shutdown_list_run(ShutdownList* list) {
  while (list->count > 0) {
    // Lowered before the call, so a record pushed by fn takes this same slot and runs next.
    --list->count;
    ShutdownRecord* r = &list->records[list->count];
    r->fn(r);
  }
}
