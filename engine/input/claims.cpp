// Input claims, reader records and receivers. Every code a binding reads
// goes through a reader record whose entry for that code is chained under
// the asking claim; each frame the tree hands every code to one entry,
// highest value first, a child claim competing with its parent's codes by
// its own value. Receivers are ranked by where their claim sits in the
// tree, so key events go first to the layer on top.
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/input/internal.h"
#include "platform/common/calllog.h"

namespace {

// Keeps three pools in one arena block: claims forming a tree, reader records with one entry per
// code, and receivers for key events. input_read_code chains an entry under the asking claim and
// marks it renewed, input_claims_hand_out grants codes to entries and gives each visited claim the
// snapshot, and later reads return that snapshot for granted codes. input_claims_frame_release
// then withdraws the grants and drops whatever was not renewed, so claims and reads must be
// repeated every frame. input_receivers_sort ranks receivers from the same tree.
constexpr u16 kChainEnd = 0x3FFF;
// A link packs a 14-bit reader index with two flags. A lone renewed entry holds 0xBFFF, and 0xFFFF
// once it is also granted.
constexpr u16 kLinkMask = 0x3FFF;
constexpr u16 kLinkRenewed = 0x8000;
constexpr u16 kLinkGranted = 0x4000;
constexpr u8 kNone = 255;
constexpr u32 kUnranked = 0x7FFF;

// A node of the claim tree. Parent, sibling and child are one-byte indices with 255 for none, and
// chain_head starts a separate list of waiting readers for each code.
struct ClaimRecord {
  u16 serial;
  u8 active;
  u8 renewed;
  i8 value;
  u8 parent;
  u8 next_sibling;
  u8 first_child;
  InputSnapshot* data;  // set when codes are handed out, cleared at release
  u16 chain_head[kInputCodes];
};

// A reader has one entry per code, so it can wait in only one claim's chain for that code at a
// time; asking under another claim moves it.
struct ReaderEntry {
  u16 link;  // next reader record in the owner's chain | renewed | granted
  i8 value;
  u8 owner;
};
static_assert(sizeof(ReaderEntry) == 4);

struct ReaderRecord {
  u16 serial;
  u8 active;
  ReaderEntry entries[kInputCodes];
};

struct ReceiverEntry {
  // With priority 100 the low half is 0x7F9C. A larger priority makes a smaller key, while the
  // rank in the high half outweighs any priority.
  u32 order_key;  // rank << 16 | 0x8000 - priority
  u32 claim;
  InputReceiver* object;
};
static_assert(sizeof(ReceiverEntry) == 16);

// Each pool has an active list to walk and a free list used as a stack. An index is in exactly one
// of the two.
struct Pools {
  ClaimRecord* claims;
  ReaderRecord* readers;
  ReceiverEntry* receivers;
  u32 receiver_count;
  u8 active_claims[kInputClaims];
  u8 active_claim_count;
  u8 free_claims[kInputClaims];
  u8 free_claim_count;
  u8 active_readers[kInputReaders];
  u8 active_reader_count;
  u8 free_readers[kInputReaders];
  u8 free_reader_count;
};

Pools g_pools;

// Index 0 with serial 1 gives 0x80010001. Adding 1 to the index keeps 0 free to mean no handle,
// and the top bit keeps claim handles apart from reader handles.
u32 claim_handle(u32 index) { return ((index + 1) << 16) | g_pools.claims[index].serial | 0x80000000u; }
u32 reader_handle(u32 index) { return ((index + 1) << 16) | g_pools.readers[index].serial; }

// The claim a handle names, or null when the handle is stale.
ClaimRecord* claim_of(u32 handle, u32* index = nullptr) {
  if (g_pools.claims == nullptr || (handle & 0x80000000u) == 0) return nullptr;
  // An index field of 0 wraps to a huge number here, and the range check below rejects it.
  const u32 i = ((handle >> 16) & 0x7FFF) - 1;
  if (i >= kInputClaims) return nullptr;
  ClaimRecord& c = g_pools.claims[i];
  // The serial changes when a record is released, so a handle kept from an earlier use stops
  // matching even if the record is active again.
  if (!c.active || c.serial != (handle & 0xFFFF)) return nullptr;
  if (index != nullptr) *index = i;
  return &c;
}

// Needs a place to store the index, unlike claim_of. A handle of 0 always gives null.
ReaderRecord* reader_of(u32 handle, u32* index) {
  if (g_pools.readers == nullptr || (handle & 0x80000000u) != 0) return nullptr;
  const u32 i = (handle >> 16) - 1;
  if (i >= kInputReaders) return nullptr;
  ReaderRecord& r = g_pools.readers[i];
  if (!r.active || r.serial != (handle & 0xFFFF)) return nullptr;
  *index = i;
  return &r;
}

void list_remove(u8* list, u8* count, u8 value) {
  for (u32 i = 0; i < *count; ++i) {
    if (list[i] == value) {
      // Fills the gap with the last element, so the order of the list is not kept and a caller
      // must not walk it while removing.
      list[i] = list[--*count];
      return;
    }
  }
}

// Leaves the serial alone, so that old handles stay stale after the record is reused.
void reset_claim(ClaimRecord* c) {
  c->active = 0;
  c->renewed = 0;
  c->value = 0;
  c->parent = kNone;
  c->next_sibling = kNone;
  c->first_child = kNone;
  c->data = nullptr;
  for (u16& h : c->chain_head) h = kChainEnd;
}

void reset_reader(ReaderRecord* r) {
  r->active = 0;
  for (ReaderEntry& e : r->entries) e = ReaderEntry{kChainEnd, 0, kNone};
}

// Unlinks reader `reader`'s entry for `code` from its owner's chain.
void chain_unlink(u32 owner, u32 code, u32 reader) {
  ClaimRecord& c = g_pools.claims[owner];
  u32 previous = kChainEnd;
  for (u32 r = c.chain_head[code]; r != kChainEnd; r = g_pools.readers[r].entries[code].link & kLinkMask) {
    if (r != reader) {
      previous = r;
      continue;
    }
    const u16 next = g_pools.readers[r].entries[code].link & kLinkMask;
    if (previous == kChainEnd) {
      c.chain_head[code] = next;
    } else {
      u16& link = g_pools.readers[previous].entries[code].link;
      // Replaces only the index part, because the previous entry's renewed and granted flags must
      // survive.
      link = static_cast<u16>((link & ~kLinkMask) | next);
    }
    return;
  }
}

// Parent is an index or kNone, already checked by the caller. Returns 0 when the pool is used up.
// The new claim counts as renewed, so the next frame release keeps it.
u32 take_claim(u32 parent, i8 value) {
  Pools& p = g_pools;
  if (p.free_claim_count == 0) return 0;
  const u8 i = p.free_claims[--p.free_claim_count];
  ClaimRecord& c = p.claims[i];
  reset_claim(&c);
  c.active = 1;
  c.renewed = 1;
  c.value = value;
  c.parent = static_cast<u8>(parent);
  if (parent != kNone) {
    // Appended: siblings keep the order in which they were first claimed.
    u8* link = &p.claims[parent].first_child;
    while (*link != kNone) link = &p.claims[*link].next_sibling;
    *link = i;
  }
  p.active_claims[p.active_claim_count++] = i;
  return claim_handle(i);
}

// Frees one claim without freeing its children. They lose their parent, so input_claim no longer
// accepts their handles under it, and they lapse at a later frame release unless something renews
// them.
void release_claim(u32 index) {
  Pools& p = g_pools;
  ClaimRecord& c = p.claims[index];
  if (c.parent != kNone) {
    u8* link = &p.claims[c.parent].first_child;
    while (*link != kNone && *link != index) link = &p.claims[*link].next_sibling;
    if (*link == index) *link = c.next_sibling;
  }
  for (u32 code = 0; code < kInputCodes; ++code) {
    for (u32 r = c.chain_head[code]; r != kChainEnd;) {
      ReaderEntry& e = p.readers[r].entries[code];
      // The next index is read before the entry is reset, since the reset overwrites the link.
      r = e.link & kLinkMask;
      e = ReaderEntry{kChainEnd, 0, kNone};
    }
    c.chain_head[code] = kChainEnd;
  }
  for (u32 child = c.first_child; child != kNone;) {
    ClaimRecord& k = p.claims[child];
    child = k.next_sibling;
    k.parent = kNone;
    k.next_sibling = kNone;
  }
  c.first_child = kNone;
  c.next_sibling = kNone;
  c.parent = kNone;
  c.active = 0;
  c.renewed = 0;
  c.data = nullptr;
  // Makes every handle to this claim stale before the index goes back on the free list.
  c.serial = static_cast<u16>(c.serial + 1);
  list_remove(p.active_claims, &p.active_claim_count, static_cast<u8>(index));
  p.free_claims[p.free_claim_count++] = static_cast<u8>(index);
}

void release_reader(u32 index) {
  Pools& p = g_pools;
  ReaderRecord& r = p.readers[index];
  reset_reader(&r);
  r.serial = static_cast<u16>(r.serial + 1);
  list_remove(p.active_readers, &p.active_reader_count, static_cast<u8>(index));
  p.free_readers[p.free_reader_count++] = static_cast<u8>(index);
}

struct Candidate {
  i32 key;  // -value << 16 | order among equals: codes ascending, then children in list order
  u32 id;   // code | entry's reader << 16, or 0x80000000 | child
};

// Settles the codes for one claim and, by recursion, for its subtree. The available array is
// shared by the whole walk, so a code granted anywhere is gone for all claims visited later.
void hand_out(u32 index, bool* available, InputSnapshot* snapshot) {
  Pools& p = g_pools;
  ClaimRecord& c = p.claims[index];
  Candidate candidates[kInputCodes + kInputClaims];
  u32 n = 0;
  for (u32 code = 0; code < kInputCodes; ++code) {
    u32 best = kChainEnd;
    i32 best_value = -1000;
    for (u32 r = c.chain_head[code]; r != kChainEnd;) {
      ReaderEntry& e = p.readers[r].entries[code];
      // Removes last frame's grant from every entry in the chain, including those that will not
      // win now.
      e.link &= static_cast<u16>(~kLinkGranted);
      // The strict comparison leaves a tie with the entry nearest the head, which is the one
      // linked most recently.
      if (e.value > best_value) {
        best = r;
        best_value = e.value;
      }
      r = e.link & kLinkMask;
    }
    if (best != kChainEnd && available[code]) {
      candidates[n++] = Candidate{-best_value * 65536 + static_cast<i32>(code), code | (best << 16)};
    }
  }
  u32 position = 0;
  for (u32 child = c.first_child; child != kNone; child = p.claims[child].next_sibling) {
    candidates[n++] =
        Candidate{-p.claims[child].value * 65536 + static_cast<i32>(kInputCodes + position++), 0x80000000u | child};
  }
  sort_u32_keys(candidates + n, candidates, sizeof(Candidate), 0);
  for (u32 i = 0; i < n; ++i) {
    const u32 id = candidates[i].id;
    if ((id & 0x80000000u) != 0) {
      hand_out(id & 0xFF, available, snapshot);
      continue;
    }
    const u32 code = id & 0xFFFF;
    // Checked again because a child visited earlier in this loop may have taken the code since the
    // candidates were collected.
    if (!available[code]) continue;
    p.readers[id >> 16].entries[code].link |= kLinkGranted;
    available[code] = false;
  }
  // Set even for a claim that won nothing; what a read returns still depends on the grant flag of
  // its entry.
  c.data = snapshot;
}

// Post-order over the live tree: for each child, highest value first (ties
// in child-list order), the child's own list, then the child.
void post_order(u32 index, u32* list, u32* count) {
  // A root with children A (value 1, with its own child B) and C (value 0) lists B, A, C. The root
  // itself is left for the caller to add.
  Pools& p = g_pools;
  u8 children[kInputClaims];
  u32 n = 0;
  for (u32 child = p.claims[index].first_child; child != kNone && n < kInputClaims;
       child = p.claims[child].next_sibling) {
    // Insertion keeps equal values in list order.
    u32 at = n++;
    while (at > 0 && p.claims[children[at - 1]].value < p.claims[child].value) {
      children[at] = children[at - 1];
      --at;
    }
    children[at] = static_cast<u8>(child);
  }
  for (u32 i = 0; i < n; ++i) {
    post_order(children[i], list, count);
    list[(*count)++] = claim_handle(children[i]);
  }
}

bool dispatch(bool down, u32 modifiers, u32 virtual_key, u32 key_code) {
  Pools& p = g_pools;
  for (u32 i = 0; i < p.receiver_count;) {
    // A copy, because the callback may add or remove receivers and so overwrite this place in the
    // array.
    const ReceiverEntry e = p.receivers[i];
    const auto callback = down ? e.object->key_down : e.object->key_up;
    if ((e.order_key >> 16) == kUnranked || callback == nullptr) {
      ++i;
      continue;
    }
    if (callback(e.object, key_code, virtual_key, modifiers)) return true;
    // A receiver that removed itself left the last entry in its place,
    // which has not been offered the key yet.
    if (i < p.receiver_count && p.receivers[i].object == e.object) ++i;
  }
  return false;
}

}  // namespace

size_t input_claims_arena_bytes() {
  // Must cover the three takes in input_claims_build; the last term leaves room for aligning each
  // of them to 16 bytes.
  return kInputClaims * sizeof(ClaimRecord) + kInputReaders * sizeof(ReaderRecord) +
         kInputReceivers * sizeof(ReceiverEntry) + 3 * 16;
}

void input_claims_build() {
  g_pools = Pools{};
  g_pools.claims = static_cast<ClaimRecord*>(mem_up_take(&g_arena, kInputClaims * sizeof(ClaimRecord), 16));
  g_pools.readers = static_cast<ReaderRecord*>(mem_up_take(&g_arena, kInputReaders * sizeof(ReaderRecord), 16));
  g_pools.receivers = static_cast<ReceiverEntry*>(mem_up_take(&g_arena, kInputReceivers * sizeof(ReceiverEntry), 16));
  for (u32 i = 0; i < kInputClaims; ++i) g_pools.claims[i].serial = 1;
  for (u32 i = 0; i < kInputReaders; ++i) g_pools.readers[i].serial = 1;
  input_claims_clear();
  input_receivers_clear();
}

// Drops the pointers without giving the arena memory back. From then on all handles read as stale
// and adding a receiver fails.
void input_claims_release() { g_pools = Pools{}; }

void input_claims_clear() {
  Pools& p = g_pools;
  if (p.claims == nullptr) return;
  p.active_claim_count = 0;
  p.active_reader_count = 0;
  p.free_claim_count = 0;
  p.free_reader_count = 0;
  // Free lists hand out the lowest index first.
  for (u32 i = kInputClaims; i-- > 0;) {
    ClaimRecord& c = p.claims[i];
    // Only records in use need a new serial, as no live handle names the others.
    if (c.active) c.serial = static_cast<u16>(c.serial + 1);
    reset_claim(&c);
    p.free_claims[p.free_claim_count++] = static_cast<u8>(i);
  }
  for (u32 i = kInputReaders; i-- > 0;) {
    ReaderRecord& r = p.readers[i];
    if (r.active) r.serial = static_cast<u16>(r.serial + 1);
    reset_reader(&r);
    p.free_readers[p.free_reader_count++] = static_cast<u8>(i);
  }
}

void input_receivers_clear() { g_pools.receiver_count = 0; }

bool input_claim_live(u32 claim) { return claim_of(claim) != nullptr; }

// Call every frame with the handle from the last call. A live claim under the same parent keeps
// its handle and its place among its siblings, and takes the new value. Otherwise a new claim is
// taken, and a claim still held under another parent is left to lapse. Returns 0 if the parent is
// dead or the pool is full.
u32 input_claim(u32 previous, u32 parent, i8 value) {
  u32 parent_index = 0;
  if (claim_of(parent, &parent_index) == nullptr) return 0;
  if (ClaimRecord* c = claim_of(previous); c != nullptr && c->parent == parent_index) {
    c->renewed = 1;
    c->value = value;
    return previous;
  }
  return take_claim(parent_index, value);
}

// The root is a claim with no parent and is subject to the same lapse, so it needs renewing every
// frame as well.
u32 input_claim_root_renew(u32 root) {
  if (ClaimRecord* c = claim_of(root)) {
    c->renewed = 1;
    return root;
  }
  return take_claim(kNone, 0);
}

void input_claims_hand_out(u32 root, InputSnapshot* snapshot) {
  u32 index = 0;
  if (claim_of(root, &index) == nullptr) return;
  bool available[kInputCodes];
  for (bool& a : available) a = true;
  hand_out(index, available, snapshot);
}

// Returns the snapshot only when this reader was granted the code at the last hand-out. The first
// read of a code always returns null: it just joins the chain and competes from the next hand-out
// on. A dead claim also clears the caller's reader handle.
const InputSnapshot* input_read_code(u32 claim, u32* reader, u32 code, i8 value) {
  u32 owner = 0;
  ClaimRecord* c = claim_of(claim, &owner);
  if (c == nullptr) {
    *reader = 0;
    return nullptr;
  }
  if (code >= kInputCodes) return nullptr;
  Pools& p = g_pools;
  u32 index = 0;
  if (ReaderRecord* r = reader_of(*reader, &index)) {
    ReaderEntry& e = r->entries[code];
    // The new value counts from the next hand-out; a grant already made this frame stands.
    e.value = value;
    if (e.owner == owner) {
      // Renewed whether or not it was granted, so a losing reader stays in the chain and can win
      // once the stronger one stops asking.
      e.link |= kLinkRenewed;
      return (e.link & kLinkGranted) != 0 ? c->data : nullptr;
    }
    if (e.owner != kNone) chain_unlink(e.owner, code, index);
    // Building the link from the chain head drops any old grant, which belonged to the previous
    // claim.
    e.link = static_cast<u16>(c->chain_head[code] | kLinkRenewed);
    e.owner = static_cast<u8>(owner);
    c->chain_head[code] = static_cast<u16>(index);
    return nullptr;
  }
  // With no reader record left the read gives nothing, and the caller's handle stays unset so a
  // later call can try again.
  if (p.free_reader_count == 0) return nullptr;
  const u8 i = p.free_readers[--p.free_reader_count];
  ReaderRecord& r = p.readers[i];
  reset_reader(&r);
  r.active = 1;
  p.active_readers[p.active_reader_count++] = i;
  r.entries[code] = ReaderEntry{static_cast<u16>(c->chain_head[code] | kLinkRenewed), value, static_cast<u8>(owner)};
  c->chain_head[code] = i;
  *reader = reader_handle(i);
  return nullptr;
}

// Belongs between one frame's reads and the next hand-out. Claims go first, so the entries of a
// released claim are already empty when the readers are checked. Two calls with no renewal in
// between release everything.
void input_claims_frame_release() {
  plat::calllog_record("input_claims_frame_release");
  Pools& p = g_pools;
  if (p.claims == nullptr) return;
  u8 claims[kInputClaims];
  const u32 claim_count = p.active_claim_count;
  // Works on a copy, since release_claim reorders the active list.
  std::memcpy(claims, p.active_claims, claim_count);
  for (u32 k = 0; k < claim_count; ++k) {
    ClaimRecord& c = p.claims[claims[k]];
    if (!c.active) continue;
    // A read between now and the next hand-out (a key event's) gets nothing.
    c.data = nullptr;
    if (c.renewed) {
      c.renewed = 0;
    } else {
      release_claim(claims[k]);
    }
  }
  u8 readers[kInputReaders];
  const u32 reader_count = p.active_reader_count;
  std::memcpy(readers, p.active_readers, reader_count);
  for (u32 k = 0; k < reader_count; ++k) {
    ReaderRecord& r = p.readers[readers[k]];
    bool renewed = false;
    for (u32 code = 0; code < kInputCodes; ++code) {
      ReaderEntry& e = r.entries[code];
      if ((e.link & kLinkRenewed) != 0) {
        // Clearing the renewed flag starts the next frame's test, and clearing the grant stops
        // reads until codes are handed out again.
        e.link &= static_cast<u16>(~(kLinkRenewed | kLinkGranted));
        renewed = true;
      } else if (e.owner != kNone) {
        chain_unlink(e.owner, code, readers[k]);
        e = ReaderEntry{kChainEnd, 0, kNone};
      }
    }
    // A reader with no renewed code is freed. Its handle goes stale, and the next read through it
    // takes a new record.
    if (!renewed) release_reader(readers[k]);
  }
}

void input_claims_reset_lists() {
  plat::calllog_record("input_claims_reset_lists");
  Pools& p = g_pools;
  if (p.claims == nullptr) return;
  for (u32 i = 0; i < kInputClaims; ++i) {
    p.claims[i].first_child = kNone;
    p.claims[i].next_sibling = kNone;
  }
}

// ---- Receivers --------------------------------------------------------------------------------------

bool input_receiver_add(InputReceiver* receiver, u32 claim, i32 priority) {
  Pools& p = g_pools;
  // Fails when the pools are not built or the list is full. A new receiver starts unranked and
  // gets no frame updates or keys until the next input_receivers_sort.
  if (p.receivers == nullptr || p.receiver_count >= kInputReceivers) return false;
  p.receivers[p.receiver_count] =
      ReceiverEntry{(kUnranked << 16) | (static_cast<u32>(0x8000 - priority) & 0xFFFF), claim, receiver};
  receiver->index = p.receiver_count++;
  return true;
}

void input_receiver_set_priority(InputReceiver* receiver, u32 claim, i32 priority) {
  Pools& p = g_pools;
  // The stored index is only a hint, so the entry is compared with the receiver itself; one that
  // is not registered is ignored.
  if (receiver->index >= p.receiver_count || p.receivers[receiver->index].object != receiver) return;
  p.receivers[receiver->index].claim = claim;
  // Drops the old rank, as the claim may have changed. The receiver stays silent until the next
  // sort.
  p.receivers[receiver->index].order_key = (kUnranked << 16) | (static_cast<u32>(0x8000 - priority) & 0xFFFF);
}

void input_receiver_remove(InputReceiver* receiver) {
  Pools& p = g_pools;
  const u32 i = receiver->index;
  if (i >= p.receiver_count || p.receivers[i].object != receiver) return;
  --p.receiver_count;
  if (i != p.receiver_count) {
    // The last entry fills the gap and its receiver learns its new index; otherwise its later
    // removal or priority change would be ignored.
    p.receivers[i] = p.receivers[p.receiver_count];
    p.receivers[i].object->index = i;
  }
}

u32 input_receiver_count() { return g_pools.receiver_count; }
u32 input_receiver_order_key(u32 index) {
  return index < g_pools.receiver_count ? g_pools.receivers[index].order_key : 0;
}
InputReceiver* input_receiver_at(u32 index) {
  return index < g_pools.receiver_count ? g_pools.receivers[index].object : nullptr;
}

// Ranks each receiver by its claim's place in the post-order list. With only the game claim (value
// 0) and the menu claim (value 1) under the root, the menu ranks 0, the game 1 and the root 2, so
// the engine's receiver at priority 100 gets the key 0x00027F9C.
void input_receivers_sort() {
  plat::calllog_record("input_receivers_sort");
  Pools& p = g_pools;
  if (p.receivers == nullptr) return;
  u32 ranked[kInputClaims];
  u32 n = 0;
  u32 root = 0;
  if (claim_of(g_input_menu.root_claim, &root) != nullptr) {
    post_order(root, ranked, &n);
    ranked[n++] = g_input_menu.root_claim;
  }
  for (u32 i = 0; i < p.receiver_count; ++i) {
    ReceiverEntry& e = p.receivers[i];
    // A receiver whose claim is no longer in the tree stays unranked and is passed over by
    // dispatch.
    u32 rank = kUnranked;
    for (u32 k = 0; k < n && rank == kUnranked; ++k) {
      if (ranked[k] == e.claim) rank = k;
    }
    e.order_key = (rank << 16) | (e.order_key & 0xFFFF);
  }
  sort_u32_keys(p.receivers + p.receiver_count, p.receivers, sizeof(ReceiverEntry), 0);
  // Sorting moved the entries, so the indices that removal and priority changes rely on are
  // written again.
  for (u32 i = 0; i < p.receiver_count; ++i) p.receivers[i].object->index = i;
}

bool input_dispatch_key_down(u32 modifiers, u32 virtual_key, u32 key_code) {
  return dispatch(true, modifiers, virtual_key, key_code);
}

bool input_dispatch_key_up(u32 modifiers, u32 virtual_key, u32 key_code) {
  return dispatch(false, modifiers, virtual_key, key_code);
}
