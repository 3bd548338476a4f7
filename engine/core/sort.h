#pragma once
// The engine's one sort: an introspective sort (quicksort with a depth
// budget, heap sort once the budget is spent, insertion sort below eight
// elements) that allocates nothing and never recurses, instantiated per key
// type. Also the registration-list runner, the CRC-32 table and the bounded
// formatted print.
#include <cstdarg>

#include "engine/core/types.h"

// Comparator: a goes after b when the result is > 0.
using SortCompare = int (*)(const void* a, const void* b, void* user);

void sort_generic(void* end, void* start, u32 element_size, SortCompare compare, void* user);
void sort_with_compare(void* user, SortCompare compare, u32 element_size, void* start, void* end);
void sort_generic_bytes(void* end, void* start, u32 element_size, SortCompare compare, void* user);
void sort_u16_keyed(void* end, void* start, SortCompare compare, void* user);
void sort_u16_scene(void* end, void* start, u32 key_offset);
void sort_u32_text(void* end, void* start);
void sort_u32_scene(void* end, void* start);
void sort_u32_layout(void* end, void* start);
void sort_u32_lanes(void* end, void* start, u32 key_offset);
void sort_u32_keys(void* end, void* start, u32 element_size, u32 key_offset);
void sort_u32_link(void* end, void* start, u32 element_size, u32 key_offset);
void sort_u32_tables(void* end, void* start, u32 element_size, u32 key_offset);
void sort_u32_misc(void* end, void* start, u32 element_size, u32 key_offset);
void sort_rec16(void* end, void* start, u32 key_offset);
void sort_rec16_textures(void* end, void* start, u32 key_offset);
// Arrays of record pointers, ascending by f32 values of the records they
// point at: the f32 at key_offset, or the f32 at offset_a minus the f32 at
// offset_b. The records themselves do not move.
void sort_ptrs_f32(void* end, void* start, u32 key_offset);
void sort_ptrs_f32_difference(void* end, void* start, u32 offset_a, u32 offset_b);
// 24-byte records ascending by the u32 at 4, then the u64 at 16, then the u32
// at 12, then the u16 at 8 (the draw items' four keys), unsigned.
void sort_rec24_four_keys(void* end, void* start);

// What the calling thread's last sort did, for tests of the budget and the
// fallback. Kept per thread: sorts run on any thread.
struct SortStats {
  u32 heap_sorts;      // segments finished by heap sort
  u32 max_pending;     // deepest pending-segment stack
};
SortStats sort_last_stats();

// Head shared by every registration record.
struct RegistrationNode {
  RegistrationNode* next;
  uintptr_t owner_word;
  i32 priority;
  void (*init)(RegistrationNode* node);
};

// Runs a list once: lowest priority first, equal priorities in list order;
// nodes without an init function are skipped. The list is not changed.
void core_run_registrations(RegistrationNode** list);

// MSB-first CRC-32 (polynomial 0x04C11DB7), built before main.
extern u32 g_crc32_table[256];
// crc = (crc << 8) ^ table[(crc >> 24) ^ byte] over the bytes; the caller
// chooses the initial value and the final XOR.
u32 core_crc32_update(u32 crc, const void* data, size_t bytes);

// printf-style formatting into 256 bytes, cut to 255 characters and the
// terminator. Returns the count written, or -1 when the text was cut.
int gfx_sprintf256(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
