#pragma once
// The render-item types: the code that draws each kind of draw node. The
// collector puts the nodes of bin k into items of type k; the type's prepare
// callback fills their sort keys; each run of the sorted items goes to one
// of the type's draw callbacks. Seven types are built in as numbers 0 to 6;
// other subsystems register theirs after them. The built-in types key their
// items by the order in which their callbacks and user records first appear
// in the bin, never by where those lie, so every build and run draws alike.
//
// Every draw sends only what differs from the previous item: the state pair
// is compared by XOR and each class of state (declaration, shaders, each
// texture stage, render states) has its own mask; after a run the pass
// state is restored with its last pair. State words come from level data:
// an item whose pair names a permutation or declaration that does not exist
// is skipped and counted, never dereferenced.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/items.h"

// The 32-bit sort key of a state pair.
u32 rend_state_key(u32 a, u32 b);
// Primitives drawn from n vertices (or indices) of a primitive type; 0 for
// a type that is not one.
u32 rend_primitive_count(u32 type, u32 n);

// Registers the seven built-in types as numbers 0 to 6 (renderer start-up,
// after the shader families).
void rend_register_item_types();
// A prepare callback for other subsystems' types: state key = the item's
// index within its bin, hash key 0, so the sort keeps collection order.
u32 rend_prepare_keep_order(u32 type, DrawItem* first, u32 count);

// ---- Node layouts of types 1, 5 and 6 ------------------------------------------------------------

using CallbackRecordFn = void (*)(DrawItem* first, u32 count);
struct CallbackRecord {
  CallbackRecordFn draw;
};
// Consecutive items of one record are drawn by one call of its callback.
struct alignas(16) CallbackRecordNode {
  DrawNode node;
  const CallbackRecord* record;
};
static_assert(sizeof(CallbackRecordNode) == 96);

struct alignas(16) PassVariantNode {
  DrawNode node;
  u32 a;
  u32 b;
  u8 format;            // the vertex format for passes other than kind 0
  u8 permutation_odd;   // for pass kinds 1 and 3
  u8 permutation_two;   // for pass kind 2
  u8 unused;
  DrawCommandFn callback;
  void* user;
};
static_assert(sizeof(PassVariantNode) == 112);

// The pair is stored before the node; the node has no bounds (flag bit 0).
struct CompactCommand {
  u32 a;
  u32 b;
  DrawNodeHead head;
  DrawCommandFn callback;
  void* user;
};
static_assert(sizeof(CompactCommand) == 32 && offsetof(CompactCommand, head) == 8);

// Type 5's pair as the current pass kind rewrites it.
void rend_pass_variant_pair(const PassVariantNode* node, u32 pass_kind, u32* a, u32* b);
