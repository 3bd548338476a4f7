#pragma once
// The level modes' effect presets: the shared list, set-piece modes 2 and
// 3's lists 0 and 1, and mode 2's body, pair and trio lists.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_mode_list0;
extern EmitterDef fxdef_mode_list1;
extern EmitterDef fxdef_mode_list2;
extern EmitterDef fxdef_mode_list3;
extern EmitterDef fxdef_k23_list0_0;
extern EmitterDef fxdef_k23_list0_1;
extern EmitterDef fxdef_k23_list0_2;
extern EmitterDef fxdef_k23_list0_3;
extern EmitterDef fxdef_k23_list1_0;
extern EmitterDef fxdef_k23_list1_1;
extern EmitterDef fxdef_k23_list1_2;
extern EmitterDef fxdef_k23_list1_3;
extern EmitterDef fxdef_k23_list1_4;
extern EmitterDef fxdef_kind2_body;
extern EmitterDef fxdef_kind2_pair_a;
extern EmitterDef fxdef_kind2_pair_b;
extern EmitterDef fxdef_kind2_trio_a;
extern EmitterDef fxdef_kind2_trio_b;
extern EmitterDef fxdef_kind2_trio_c;

extern const FxPresetTable g_mode_presets;

// The modes' composites, each at its composite index (fx_pools.h): mode 1's
// table rows 0 and 1-8, mode 2's arrival pool, arm pool and table row,
// mode 3's arrival pool and table row.
extern CompositeEffectDef fxcomp_kind1_a;
extern CompositeEffectDef fxcomp_kind1_b;
extern CompositeEffectDef fxcomp_kind2_pool;
extern CompositeEffectDef fxcomp_kind2_pool8;
extern CompositeEffectDef fxcomp_kind2_table;
extern CompositeEffectDef fxcomp_kind3_pool;
extern CompositeEffectDef fxcomp_kind3_table;
extern const FxCompositeTable g_mode_composites;
