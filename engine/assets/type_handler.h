#pragma once
// Type handlers: records the game binds to data types by type-name hash at
// link hook 0 and walks at its later link hooks. The engine declares them
// so that its link passes and the game agree on one record; the game owns
// the table of handlers, their initialisers and the walks.
//
// A handler's load pass says when its load callback runs: pass 0 at hook 2
// (after the instantiate pass of the link), pass 1 at hook 7 (after a
// swapped-in group was instantiated); the binding sets pass 1, an
// initialiser may change it. The load runs only when the type is present
// with items, and its result is the handler's instance.
#include "engine/assets/adb_format.h"
#include "engine/core/arena_ref.h"
#include "engine/core/types.h"

struct TypeHandler;

struct Mat34;

// What a load callback is given besides its table: the database and its
// named entries (their data addresses, bounded by the database's data),
// and per named entry its node matrices copied into a 16-aligned array
// (matrix_counts[i] of them; both null when no array was built).
struct TypeLinkContext {
  const AdbHeader* database;
  const AdbNamedEntry* named;  // named_count entries
  u32 named_count;
  ArenaSpan data;              // where named entries' data may lie
  const Mat34* const* matrices;
  const u32* matrix_counts;
};

// The head every instance starts with: the handler, the three update
// passes of the game's frame update (each called with the pass number), an
// optional draw callback and the callback called after a load at hook 7
// (null: none).
struct TypeInstanceHead {
  TypeHandler* handler;
  void (*update[3])(TypeInstanceHead* instance, u32 pass);
  void (*draw)(TypeInstanceHead* instance);
  void (*after_swap_load)(TypeInstanceHead* instance);
};

struct TypeHandler {
  u32 name_hash;   // 0: not bound
  u16 type_id;     // registry type id (0: the registry does not know the name)
  u8 load_pass;    // 0: loads at hook 2; 1: at hook 7
  // Hook 1: flag's low byte is the type's present flag.
  void (*start)(TypeHandler* handler, u32 flag);
  // Hook 11.
  void (*shutdown)(TypeHandler* handler);
  // Hook 2 or 7: returns the handler's instance (null for none).
  TypeInstanceHead* (*load)(TypeHandler* handler, TypeTable* table, const TypeLinkContext* context);
  // Hook 5 and hook 8 (swap end), with the present flag.
  void (*link_end)(TypeHandler* handler, u32 flag);
  void (*swap_end)(TypeHandler* handler, u32 flag);
  TypeInstanceHead* instance;
};
