// The text icon table.
#include "engine/text/icons.h"

#include <cstring>

#include "platform/common/calllog.h"

namespace {

// As a next link, marks a record that is in no bucket, or the end of the free chain.
constexpr u32 kNone = 0xFFFFFFFFu;
// Link indices from here on name bucket heads, so a bucket is a ring through its head and needs no
// special case at its ends.
constexpr u32 kFirstHead = kIconRecords;

struct IconTable {
  IconRecord records[kIconRecords];
  u32 heads[kIconBuckets][2];  // next, prev
  u32 free_head;
};
IconTable g_icons;

// The {next, prev} pair of a link index.
u32* link(u32 i) { return i < kFirstHead ? &g_icons.records[i].next : g_icons.heads[i - kFirstHead]; }

// Joins the neighbours without using the hash, so a record can leave its old bucket after its name
// has changed.
void unlink(u32 i) {
  u32* l = link(i);
  if (l[0] == kNone) return;
  link(l[1])[0] = l[0];
  link(l[0])[1] = l[1];
  l[0] = l[1] = kNone;
}

void empty() {
  IconTable& t = g_icons;
  // An empty bucket's head points at itself both ways.
  for (u32 b = 0; b < kIconBuckets; ++b) t.heads[b][0] = t.heads[b][1] = kFirstHead + b;
  for (u32 i = 0; i < kIconRecords; ++i) {
    t.records[i].name_hash = 0;
    t.records[i].next = t.records[i].prev = kNone;
  }
  // Records past the built-in ones form the free chain, linked by next alone.
  for (u32 i = kIconBuiltinRecords; i < kIconRecords; ++i) {
    t.records[i].next = i + 1 < kIconRecords ? i + 1 : kNone;
  }
  t.free_head = kIconBuiltinRecords;
}

}  // namespace

void text_cache_init() {
  plat::calllog_record("text_cache_init");
  std::memset(&g_icons, 0, sizeof(g_icons));
  empty();
}

// Unlike text_cache_init, keeps the records' other fields.
void text_cache_reset() {
  plat::calllog_record("text_cache_reset");
  empty();
}

IconRecord* text_icon_get(u32 n) {
  if (n == 0 || n >= kIconRecords || g_icons.records[n].name_hash == 0) return nullptr;
  return &g_icons.records[n];
}

IconRecord* text_icon_find(u32 name_hash) {
  if (name_hash == 0) return nullptr;
  const u32 head = kFirstHead + text_icon_bucket(name_hash);
  // Record 0 is no icon: a table never set up (all links 0) ends there.
  for (u32 i = link(head)[0]; i != head && i != 0 && i < kFirstHead; i = link(i)[0]) {
    if (g_icons.records[i].name_hash == name_hash) return &g_icons.records[i];
  }
  return nullptr;
}

IconRecord* text_icon_record(u32 n) { return n < kIconRecords ? &g_icons.records[n] : nullptr; }

// The record's name hash must be set first, since it picks the bucket. Only built-in records are
// accepted; they are never in the free chain, so a next other than kNone means already linked.
void text_icon_link_head(u32 n) {
  if (n == 0 || n >= kIconBuiltinRecords) return;
  IconRecord& r = g_icons.records[n];
  if (r.next != kNone) unlink(n);
  const u32 head = kFirstHead + text_icon_bucket(r.name_hash);
  const u32 first = link(head)[0];
  r.next = first;
  r.prev = head;
  // In an empty bucket first is the head itself, so this sets the head's prev.
  link(first)[1] = n;
  link(head)[0] = n;
}
