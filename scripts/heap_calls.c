// Counts a process's heap calls (malloc, calloc, realloc and the aligned
// ones; operator new reaches malloc) and keeps a histogram of their call
// stacks, eight return addresses deep, written at exit as module+offset
// (addr2line turns them into lines). Loaded with LD_PRELOAD; two runs of
// different lengths, compared, show what a stretch of frames allocates
// (docs/pictures.md, "Cost without pictures"). setarch -R keeps the
// addresses the same from run to run.
//
//   gcc -O2 -shared -fPIC -o /tmp/heap_calls.so scripts/heap_calls.c
//   HEAP_CALLS_OUT=calls.txt LD_PRELOAD=/tmp/heap_calls.so program
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

enum { kDepth = 8, kSlots = 65536 };

struct Slot {
  void* pc[kDepth];
  unsigned long count;
  int used;
};

static struct Slot slots[kSlots];
static pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long total;
// Set while this thread records: the unwinder's own heap calls are counted
// but not unwound again.
static __thread int recording;

static void record(void) {
  __atomic_add_fetch(&total, 1, __ATOMIC_RELAXED);
  if (recording) return;
  recording = 1;
  void* pcs[kDepth + 2] = {0};
  backtrace(pcs, kDepth + 2);  // the first two are this function and the hook
  uint64_t hash = 1469598103934665603ull;
  for (int i = 2; i < kDepth + 2; ++i) {
    hash ^= (uint64_t)(uintptr_t)pcs[i];
    hash *= 1099511628211ull;
  }
  pthread_mutex_lock(&slots_lock);
  for (unsigned k = 0; k < kSlots; ++k) {
    struct Slot* s = &slots[(hash + k) % kSlots];
    if (!s->used) {
      s->used = 1;
      memcpy(s->pc, pcs + 2, sizeof(s->pc));
      s->count = 1;
      break;
    }
    if (memcmp(s->pc, pcs + 2, sizeof(s->pc)) == 0) {
      ++s->count;
      break;
    }
  }
  pthread_mutex_unlock(&slots_lock);
  recording = 0;
}

void* malloc(size_t n) {
  record();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  record();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  record();
  return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  record();
  void* p = __libc_memalign(alignment, n);
  if (p == NULL) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) {
  record();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
  record();
  return __libc_memalign(alignment, n);
}

__attribute__((destructor)) static void write_histogram(void) {
  recording = 1;
  const char* path = getenv("HEAP_CALLS_OUT");
  FILE* f = path != NULL ? fopen(path, "w") : stderr;
  if (f == NULL) return;
  fprintf(f, "total %lu\n", total);
  for (unsigned k = 0; k < kSlots; ++k) {
    if (!slots[k].used) continue;
    fprintf(f, "%lu", slots[k].count);
    for (int i = 0; i < kDepth; ++i) {
      Dl_info info;
      void* pc = slots[k].pc[i];
      if (pc != NULL && dladdr(pc, &info) && info.dli_fname != NULL) {
        const char* base = strrchr(info.dli_fname, '/');
        fprintf(f, " %s+0x%lx", base != NULL ? base + 1 : info.dli_fname,
                (unsigned long)((char*)pc - (char*)info.dli_fbase));
      } else {
        fprintf(f, " %p", pc);
      }
    }
    fprintf(f, "\n");
  }
  if (path != NULL) fclose(f);
}
