// The content of the data-type registry: the 168 registered types (id 0 is
// the empty entry of every unregistered hash) and the five fillers that
// store them. The name hashes are part of the database format.
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"

namespace {

// Ids 1 to 168 in order: id, name hash, kind, parent, alignment, second
// alignment, callback slots, reference layout, dependency layout.
constexpr TypeRow kRows[] = {
    {1, 0x2BD77B2Fu, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {2, 0x033AD559u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {3, 0x6B3CBD05u, 2, 0, 4, 4, kSlotBind | kSlotInstantiate, KeyLayout::T3, KeyLayout::KP},
    {4, 0x84F6278Fu, 1, 0, 4, 0, kSlotRelocateFirstEmpty, KeyLayout::None, KeyLayout::None},
    {5, 0xADFED51Du, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {6, 0xDD041064u, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {7, 0x2C00C48Au, 1, 0, 8, 0, 0, KeyLayout::None, KeyLayout::K8},
    {8, 0x796B19CBu, 2, 0, 4, 4, kSlotAcquire | kSlotRelease, KeyLayout::None, KeyLayout::None},
    {9, 0x673F713Cu, 2, 0, 4, 8, kSlotAcquire | kSlotInstantiate, KeyLayout::None, KeyLayout::KC1},
    {10, 0xD53303D7u, 2, 0, 16, 8, kSlotRelocateSecondEmpty | kSlotRelocateFirstEmpty | kSlotPass1, KeyLayout::KP, KeyLayout::None},
    {11, 0x284D1452u, 1, 0, 4, 0, kSlotAcquire, KeyLayout::None, KeyLayout::None},
    {12, 0x71267240u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {13, 0xD9AE087Au, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {14, 0xB61C9675u, 2, 0, 16, 8, kSlotRelocateSecond | kSlotRelocateFirst | kSlotBind | kSlotInstantiate | kSlotUninstantiate, KeyLayout::T14r, KeyLayout::T14d},
    {15, 0x79B4A119u, 2, 0, 16, 8, kSlotRelocateSecondEmpty | kSlotRelocateFirst | kSlotBind | kSlotPass2, KeyLayout::T15, KeyLayout::None},
    {16, 0x3DFEBA6Du, 1, 0, 16, 0, kSlotRelocateFirst | kSlotInstantiate, KeyLayout::None, KeyLayout::None},
    {17, 0x7E492269u, 1, 0, 16, 0, kSlotInstantiate, KeyLayout::None, KeyLayout::None},
    {18, 0xB61626EDu, 2, 0, 4, 8, kSlotRelocateSecondEmpty | kSlotRelocateFirst | kSlotBind, KeyLayout::KP, KeyLayout::None},
    {19, 0xC6DB6D55u, 2, 0, 4, 8, kSlotRelocateFirst | kSlotBind | kSlotInstantiate, KeyLayout::T19, KeyLayout::None},
    {20, 0x69DC95B5u, 2, 0, 4, 4, 0, KeyLayout::None, KeyLayout::None},
    {21, 0x003C0A06u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {22, 0x2F39963Au, 1, 0, 16, 0, kSlotRelocateFirst | kSlotAcquire, KeyLayout::None, KeyLayout::None},
    {23, 0x1671997Eu, 2, 0, 16, 8, kSlotRelocateFirst | kSlotInstantiate | kSlotPass1, KeyLayout::None, KeyLayout::T23},
    {24, 0x736B0B34u, 2, 0, 16, 8, kSlotBind, KeyLayout::T19, KeyLayout::None},
    {25, 0x3948BE09u, 1, 0, 4, 0, kSlotRelocateFirst, KeyLayout::None, KeyLayout::None},
    {26, 0x3948FB8Eu, 2, 0, 8, 8, kSlotBind, KeyLayout::T26, KeyLayout::None},
    {27, 0x31A21738u, 1, 0, 64, 0, 0, KeyLayout::None, KeyLayout::None},
    {28, 0x3F8774D9u, 2, 0, 4, 8, kSlotAcquire | kSlotInstantiate | kSlotUninstantiate, KeyLayout::None, KeyLayout::KC1},
    {29, 0x63EC9D26u, 2, 0, 4, 8, kSlotPass1, KeyLayout::T29, KeyLayout::None},
    {30, 0x122AA59Cu, 2, 0, 16, 4, kSlotBind, KeyLayout::None, KeyLayout::None},
    {31, 0x950F136Bu, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {32, 0x5C6E89B8u, 1, 0, 4, 0, kSlotPass1, KeyLayout::None, KeyLayout::None},
    {33, 0x525A2DB9u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {34, 0xACD8A189u, 0, 0, 0, 0, 0, KeyLayout::None, KeyLayout::None},
    {35, 0x0FCA571Fu, 0, 0, 0, 0, 0, KeyLayout::None, KeyLayout::None},
    {36, 0x043D5381u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {37, 0x5C51D6D7u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {38, 0x77DC9801u, 1, 0, 8, 0, kSlotInit | kSlotPass1, KeyLayout::K8, KeyLayout::None},
    {39, 0x799D060Du, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {40, 0xC185C841u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {41, 0x038E4615u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {42, 0x24D216ACu, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {43, 0x3AA4269Cu, 1, 0, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {44, 0x3AB97C35u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {45, 0x7CE78358u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {46, 0x3B2658ADu, 1, 0, 8, 0, 0, KeyLayout::S24a, KeyLayout::None},
    {47, 0xDCDBBB96u, 1, 42, 8, 0, 0, KeyLayout::S64c, KeyLayout::None},
    {48, 0xC3D811D6u, 1, 37, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {49, 0x8E25F5DCu, 1, 37, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {50, 0x52B04ABDu, 1, 42, 8, 0, 0, KeyLayout::S16e, KeyLayout::None},
    {51, 0x073E8A48u, 1, 0, 8, 0, kSlotInstantiate, KeyLayout::None, KeyLayout::KP},
    {52, 0x3DD73DBBu, 1, 0, 2, 0, 0, KeyLayout::None, KeyLayout::None},
    {53, 0x9E03CD28u, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {54, 0x6B731293u, 1, 0, 8, 0, 0, KeyLayout::K8z, KeyLayout::None},
    {55, 0x773A4A6Bu, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {56, 0x11A4384Au, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {57, 0x11E3ABADu, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {58, 0x3AEFC8BDu, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {59, 0x910B85FBu, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {60, 0xC1A3B2DBu, 1, 0, 8, 0, 0, KeyLayout::S24a, KeyLayout::None},
    {61, 0x83F9F157u, 1, 0, 8, 0, 0, KeyLayout::S24b, KeyLayout::None},
    {62, 0xE7D90EABu, 1, 0, 8, 0, 0, KeyLayout::S24b, KeyLayout::None},
    {63, 0x7E14DE70u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {64, 0x2166E044u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {65, 0x721A633Cu, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {66, 0xA68E7BACu, 1, 0, 8, 0, 0, KeyLayout::S48a, KeyLayout::None},
    {67, 0x616F94BAu, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {68, 0x0467AB8Eu, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {69, 0x7B24EA6Fu, 1, 0, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {70, 0x115ADB3Bu, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {71, 0x4E8CE661u, 1, 0, 8, 0, 0, KeyLayout::S48b, KeyLayout::None},
    {72, 0xC3EC05CAu, 1, 0, 8, 0, 0, KeyLayout::S16b, KeyLayout::None},
    {73, 0x42D6249Eu, 1, 0, 8, 0, 0, KeyLayout::S16b, KeyLayout::None},
    {74, 0xEA2946E0u, 1, 0, 8, 0, 0, KeyLayout::S24b, KeyLayout::None},
    {75, 0xD95A00B4u, 1, 0, 8, 0, 0, KeyLayout::S16b, KeyLayout::None},
    {76, 0x5173F800u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {77, 0xB080B7C2u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {78, 0xEDE31296u, 1, 0, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {79, 0xFDD1A274u, 1, 0, 8, 0, 0, KeyLayout::S16b, KeyLayout::None},
    {80, 0xDAC20F59u, 1, 0, 8, 0, 0, KeyLayout::S40a, KeyLayout::None},
    {81, 0x81A45DADu, 1, 0, 8, 0, 0, KeyLayout::S16c, KeyLayout::None},
    {82, 0xDC088BE3u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {83, 0x89A5D246u, 1, 0, 8, 0, 0, KeyLayout::S64a, KeyLayout::None},
    {84, 0xDD5D961Cu, 1, 0, 8, 0, 0, KeyLayout::S224, KeyLayout::None},
    {85, 0xC4BC0E41u, 1, 0, 8, 0, 0, KeyLayout::S40b, KeyLayout::None},
    {86, 0x91ACE8C7u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {87, 0xFC1A3E1Bu, 1, 0, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {88, 0xACBA3093u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {89, 0xC8F1A4E0u, 1, 0, 8, 0, 0, KeyLayout::K8, KeyLayout::None},
    {90, 0xBD81225Eu, 1, 0, 8, 0, 0, KeyLayout::S16b, KeyLayout::None},
    {91, 0xC45244D8u, 1, 54, 8, 0, 0, KeyLayout::S24c, KeyLayout::None},
    {92, 0x4311604Eu, 1, 54, 8, 0, 0, KeyLayout::S64b, KeyLayout::None},
    {93, 0x32A32D66u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {94, 0x68BD50FDu, 1, 57, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {95, 0x095508D3u, 1, 54, 8, 0, 0, KeyLayout::S16d, KeyLayout::None},
    {96, 0x08C50ACCu, 1, 54, 8, 0, kSlotRelocateFirst, KeyLayout::P96, KeyLayout::None},
    {97, 0xA747B33Cu, 1, 56, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {98, 0xE8D260BAu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {99, 0x89DD278Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {100, 0xD17A0E9Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {101, 0xF82447B5u, 1, 0, 8, 0, 0, KeyLayout::S32, KeyLayout::None},
    {102, 0xB618C902u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {103, 0xCF819CF9u, 1, 0, 8, 0, 0, KeyLayout::S80, KeyLayout::None},
    {104, 0x106867C0u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {105, 0x44760BC4u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {106, 0xD3ECA9FDu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {107, 0xBBEF4E8Cu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {108, 0xB42E78F6u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {109, 0x51E58FCCu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {110, 0x07EE840Du, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {111, 0xB9F8A603u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {112, 0x73152150u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {113, 0xE4B19026u, 1, 57, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {114, 0xAD3B824Eu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {115, 0xEF34F66Bu, 1, 54, 8, 0, kSlotRelocateFirst, KeyLayout::P115, KeyLayout::None},
    {116, 0x8CBFB6D2u, 1, 54, 8, 0, 0, KeyLayout::K8z, KeyLayout::None},
    {117, 0xF6B3677Cu, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {118, 0x5DCF038Eu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {119, 0xA3153BAFu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {120, 0x15883A09u, 1, 54, 8, 0, 0, KeyLayout::S16d, KeyLayout::None},
    {121, 0xE2899BF2u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {122, 0xA5BFD7D7u, 1, 0, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {123, 0x4574B876u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {124, 0xC0530015u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {125, 0x4F4E1DDDu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {126, 0xBBE1322Bu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {127, 0x9AF1588Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {128, 0xD23DDE0Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {129, 0xA3F83767u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {130, 0xEBA12C2Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {131, 0x6978177Fu, 1, 54, 8, 0, 0, KeyLayout::K8z, KeyLayout::None},
    {132, 0xC0CA9157u, 1, 54, 8, 0, 0, KeyLayout::K8z, KeyLayout::None},
    {133, 0xF3AE5A55u, 1, 56, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {134, 0xE15167E8u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {135, 0xDB6708CFu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {136, 0xEC24E25Cu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {137, 0xE9F8F92Cu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {138, 0x1AF04B6Du, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {139, 0x343CCB95u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {140, 0x5BE73CB0u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {141, 0xAB2DEB89u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {142, 0x2E2C114Eu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {143, 0x207F7169u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {144, 0xDC6D616Cu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {145, 0x3C7A1241u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {146, 0x78DF9243u, 1, 54, 8, 0, 0, KeyLayout::S16d, KeyLayout::None},
    {147, 0xA02FADE7u, 1, 0, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {148, 0x2DBA0717u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {149, 0x20D81BAEu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {150, 0x7410FB4Eu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {151, 0x3D5330F1u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {152, 0x503050C4u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {153, 0xF116B9D1u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {154, 0xB1E550F4u, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {155, 0x486A928Fu, 1, 57, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {156, 0x5B214176u, 1, 56, 4, 0, 0, KeyLayout::None, KeyLayout::None},
    {157, 0xE3E719FBu, 1, 43, 8, 0, 0, KeyLayout::S16a, KeyLayout::None},
    {158, 0x75D74C8Eu, 1, 42, 8, 0, 0, KeyLayout::S16e, KeyLayout::None},
    {159, 0x12A1B34Cu, 1, 42, 8, 0, 0, KeyLayout::S24b, KeyLayout::None},
    {160, 0xF679ADA7u, 1, 42, 8, 0, 0, KeyLayout::S48c, KeyLayout::None},
    {161, 0x148C5612u, 1, 42, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {162, 0xF3F80F7Bu, 1, 42, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {163, 0x7A27CD5Bu, 1, 54, 8, 0, kSlotRelocateFirst, KeyLayout::P163, KeyLayout::None},
    {164, 0x99CE3994u, 1, 42, 8, 0, 0, KeyLayout::S40c, KeyLayout::None},
    {165, 0x1A3A1BF0u, 1, 162, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {166, 0xD589AD8Fu, 1, 162, 1, 0, 0, KeyLayout::None, KeyLayout::None},
    {167, 0x12ACFBB1u, 1, 162, 8, 0, 0, KeyLayout::K8z, KeyLayout::None},
    {168, 0xAF854269u, 1, 0, 8, 0, 0, KeyLayout::S864, KeyLayout::None},
};
// Id 0 has no row, so the table is one shorter than kTypeCount: ids 1 to 168 against a count of
// 169. The check covers only the number of rows. Ids must also stay unique and below kTypeCount,
// because store uses them as array indices; with a repeated id the later row would overwrite the
// earlier one.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kTypeCount - 1);

// The routine of the slots that are set but do nothing.
void relocate_second_nothing(DataTypeEntry*, TypeColumn*, u32, u32) {}
// The first relocation takes one more argument than the second, a const u32*, so the two pointer
// fields need separate empty routines. An entry given one of these holds a non-null pointer,
// unlike a type whose row has no relocation bit.
void relocate_first_nothing(DataTypeEntry*, TypeColumn*, u32, u32, const u32*) {}

// Turns one row into its registry entry: plain fields are copied, key routines are chosen from the
// two layouts, and relocation routines from the slot bits. The slot bits themselves are not kept
// in the entry. A relocation pointer is written here only when its bit is set, so otherwise it
// keeps whatever the caller's entry already held. The id is not stored either; the entry's
// position in the array stands for it.
void store(DataTypeEntry* e, const TypeRow& r) {
  e->name_hash = r.hash;
  e->kind = r.kind;
  // The parent is an id, not a pointer, so the parent's entry need not be filled first. 0 means no
  // parent. Parents can chain: type 165 names 162, 162 names 42, and 42 has 0. In the table a
  // parent's id is lower than that of its children.
  e->parent = r.parent;
  // Rows 34 and 35 have kind 0 and alignment 0, so code that rounds or divides by this field must
  // not assume that a registered type has a nonzero alignment.
  e->align = r.align;
  // Nonzero exactly in the rows of kind 2, where it is 4 or 8; the rows of kind 0 and 1 hold 0. It
  // can differ from the first alignment in either direction: type 9 has 4 and 8, type 30 has 16
  // and 4.
  e->align2 = r.align2;
  // The hook is copied by value, so it has to be in g_dtype_init_hooks before the filler covering
  // this id runs; one set later does not reach the entry. The copy is made for every row whether
  // or not kSlotInit is set, and an id without a hook gets null.
  e->init = g_dtype_init_hooks[r.id];
  // The key lists, the relocations and the links that need nothing above
  // the database are the registry's own; the resource callbacks of
  // textures, geometry, materials, animation sets and sounds are installed
  // by their owners once the registry is built.
  dtype_key_routines(r.refs, r.id, &e->reference_count, &e->reference_pack);
  // References and dependencies use the same helper but separate layout columns, so a type can
  // have either, both or neither. Type 3 has T3 for references and KP for dependencies, while type
  // 7 has only a dependency layout, K8. The count and pack routines are fetched in one call from
  // one layout; changing a row's layout therefore changes both together.
  dtype_key_routines(r.deps, r.id, &e->dependency_count, &e->dependency_pack);
  // The empty routines are assigned before the real ones, so if a row ever carried both bits for
  // the same relocation, the real routine would win. No row does so now. Types 10, 15 and 18 take
  // this branch.
  if (r.slots & kSlotRelocateSecondEmpty) e->relocate_second = relocate_second_nothing;
  // The two relocations are chosen independently. Type 10 gets the empty routine for both, type 4
  // only for the first, and types 15 and 18 pair an empty second with a real first.
  if (r.slots & kSlotRelocateFirstEmpty) e->relocate_first = relocate_first_nothing;
  // Only type 14 has this bit. The routine is looked up by id, so setting the bit on another row
  // also needs a routine for that id behind dtype_relocate_second_of.
  if (r.slots & kSlotRelocateSecond) e->relocate_second = dtype_relocate_second_of(r.id);
  // The same lookup by id serves the first relocation, used by eleven rows from 14 to 163. The bit
  // alone does not say which routine is meant, so renumbering a type would have to be matched in
  // that lookup.
  if (r.slots & kSlotRelocateFirst) e->relocate_first = dtype_relocate_first_of(r.id);
  // Runs last and for every row, with the whole entry in hand, so anything it writes stands over
  // the assignments above. Moving it up would let them overwrite its work.
  dtype_links_store(r.id, e);
}

// Stores the rows whose id lies between first and last, both ends included: 8 and 32 select 25
// types. Entries outside the range are not touched by the loop.
void fill(DataTypeEntry* entries, u16 first, u16 last) {
  for (const TypeRow& r : kRows) {
    // The id is the index, so entries must point to the start of the full array, not to the first
    // entry of the range. The filler starting at 8 writes entries[8], leaving entries[0] alone.
    if (r.id >= first && r.id <= last) store(&entries[r.id], r);
  }
}

}  // namespace

// Zero-initialised, so a type has a null init hook until one is set here. It is indexed by type
// id, with element 0 unused by the fillers, and is read only while store runs.
DtypeInitHook g_dtype_init_hooks[kTypeCount] = {};

// Gives read access to the whole table without building a registry. The rows start at id 1, so the
// row at index i has id i + 1: index 41 is type 42. The count is written unconditionally, so the
// pointer must be valid. The array is static, and the caller must not free it.
const TypeRow* dtype_rows(u32* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

// The five ranges meet without gap or overlap: 7, 25, 18, 2 and 116 types, 168 in all. All five
// fillers must run on the same array for the registry to be complete.
void dtype_fill_core(DataTypeEntry* entries) { fill(entries, 1, 7); }
// This range holds every type of kind 2 except type 3, which belongs to the core range.
void dtype_fill_render(DataTypeEntry* entries) { fill(entries, 8, 32); }
// Includes types 37, 42 and 43, which are parents of other types; 42 and 43 also have children in
// the scene range.
void dtype_fill_links(DataTypeEntry* entries) { fill(entries, 33, 50); }
void dtype_fill_camera(DataTypeEntry* entries) { fill(entries, 51, 52); }
// The upper bound is written out, so a type added as id 169 needs it raised along with kTypeCount.
// The static_assert does not notice a row that falls outside all five ranges.
void dtype_fill_scene(DataTypeEntry* entries) { fill(entries, 53, 168); }
