#pragma once
// The text icon table: 329 icon records (201, then a pool of 128 kept on a
// free list) and 1024 bucket heads of circular chains by name hash. The
// "icon" tag of the text mark-up draws an icon found by name hash or by
// number; numbers 1 to 200 are the built-in icons the texture set-up
// writes (tex_icons_register), each drawing one texture slot.
//
// The chains link by index, so a record keeps its 72 bytes: indices 0 to
// 328 are records, 329 to 1352 the bucket heads.
#include "engine/core/types.h"

constexpr u32 kIconRecords = 329;
constexpr u32 kIconBuiltinRecords = 201;
constexpr u32 kIconBuckets = 1024;

// The block an icon is drawn with: measure mode, advance, ascent, descent,
// line pad, scale x and y, offset x and y, texture rectangle u, v, u, v,
// rotation.
constexpr u32 kIconParams = 14;

struct IconRecord {
  u32 name_hash;  // 0: empty
  u32 slot;       // the texture slot it draws
  f32 params[kIconParams];
  u32 next;  // chain links (indices); the free-list link in the pool
  u32 prev;
};
static_assert(sizeof(IconRecord) == 72);

// Sets the table up: every record empty, the chains empty, the pool's
// free list in array order.
void text_cache_init();
// Empties it again (start-up after init, and shut-down).
void text_cache_reset();

// Icon n when 1 <= n < 329 and it is in use, else null.
IconRecord* text_icon_get(u32 n);
// The icon of a name hash through its bucket, or null.
IconRecord* text_icon_find(u32 name_hash);
// The bucket of a name hash: (h XOR h >> 10 XOR h >> 20) AND 1023.
inline u32 text_icon_bucket(u32 name_hash) { return (name_hash ^ (name_hash >> 10) ^ (name_hash >> 20)) & 1023u; }

// Record n (n < 329) to be written, then linked at the head of the bucket
// of its name hash (leaving a chain it is in first).
IconRecord* text_icon_record(u32 n);
void text_icon_link_head(u32 n);
