// The game's side of the link: the hook table's install rule, the binding
// table and its bound list, the load passes of hooks 2 and 7, a hash the
// registry does not know, and the group-mask rule of hook 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/lit_batch.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/arena.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_types.h"
#include "game/play/game_module.h"
#include "game/play/type_handlers.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tests/game/play/node_hierarchy_fixture.h"

namespace {

using dttest::Level;
using dttest::Rec;

// The trailing numbers are the type indices the registry gives for these hashes. The tests below
// compare against them as plain literals, so a change in the registry's numbering shows up as
// failures there.
constexpr u32 kHooksHashPlaced = 0x525A2DB9u;    // 33
constexpr u32 kHooksHashLed = 0x77DC9801u;       // 38
constexpr u32 kHooksHashCueNames = 0x3B2658ADu;  // 46

// Builds the hex form used for hashes and item keys in the level description text and in failure
// messages. The longest result is "0x", 16 digits and a terminator, 19 bytes, so 24 is enough for
// any u64.
std::string hooks_hex(u64 v) {
  char b[24];
  std::snprintf(b, sizeof(b), "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// ADD_FAILURE records the parser's message but does not stop the test, so callers wrap the result
// in ASSERT_TRUE to keep from linking a half-described level.
bool hooks_add(Level& level, const std::string& text) {
  if (!adbw::add_description(&level.w, &level.c, text)) {
    ADD_FAILURE() << level.c.error();
    return false;
  }
  return true;
}

// ---- Install rule ----

void other_hook() {}

// One starting state of the global hook pointer and the expected owner of that pointer after
// game_install_ops.
struct InstallCase {
  const char* name;
  bool root_present;
  int installed_version;  // -1: nothing installed
  bool game_installed;
};

// Drives the install rule through its two inputs, the root type's present flag and the version of
// the table already in place. No level is linked: the flag is written directly. The boundary lies
// between 9, which gives way, and 10, which stays.
TEST(GameInstall, TheTableIsInstalledOnlyWithARootTypeAndOverOlderVersions) {
  const InstallCase cases[] = {
      {"no root type, nothing installed", false, -1, false},
      {"no root type, version 9 installed", false, 9, false},
      {"nothing installed", true, -1, true},
      {"version 9 is replaced", true, 9, true},
      {"version 10 is kept", true, 10, false},
      {"version 11 is kept", true, 11, false},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppOps other{};
    other.link_begin = other_hook;
    // With nothing installed the version is irrelevant, because g_app_ops is null in that case;
    // the 0 only avoids converting -1 to an unsigned value.
    other.version = c.installed_version < 0 ? 0 : static_cast<u32>(c.installed_version);
    g_app_ops = c.installed_version < 0 ? nullptr : &other;
    g_type_links[kTypeGameRoot].present = c.root_present ? 1 : 0;
    game_install_ops();
    if (c.game_installed) {
      ASSERT_NE(g_app_ops, nullptr);
      EXPECT_EQ(g_app_ops->version, kAppOpsVersion);
      EXPECT_EQ(g_app_ops->link_begin, game_hook_link_begin);
      EXPECT_EQ(g_app_ops->types_instantiated, game_hook_types_instantiated);
      EXPECT_EQ(g_app_ops->swap_instantiated, game_hook_swap_instantiated);
      EXPECT_EQ(g_app_ops->shutdown, game_hook_shutdown);
    } else {
      // When the game declines, the pointer itself must be unchanged, so the check compares
      // addresses and not just versions.
      EXPECT_EQ(g_app_ops, c.installed_version < 0 ? nullptr : &other);
    }
  }
  // Both globals outlive the test. The last case leaves g_app_ops pointing at the loop's local
  // table, which no longer exists here, so it has to be cleared before other tests read it.
  g_type_links[kTypeGameRoot].present = 0;
  g_app_ops = nullptr;
}

// ---- Binding ----

// What the recording bind and load functions saw.
struct Recorded {
  std::vector<u16> bound;               // type of each bind call
  std::vector<std::pair<u16, u8>> loads;  // {type, pass it ran in}
  std::vector<const TypeTable*> tables;
  // The tests set this label just before they start a load, and record_load copies it. It is not
  // read from the handler, so it shows which call triggered the load; 255 means no test has set
  // it.
  u8 pass = 255;
};
Recorded g_rec;

// Stands in for a real load callback: it notes the type, the current label and the table it was
// handed, and returns null because it makes no instance.
TypeInstanceHead* record_load(TypeHandler* h, TypeTable* table, const TypeLinkContext*) {
  g_rec.loads.push_back({h->type_id, g_rec.pass});
  g_rec.tables.push_back(table);
  return nullptr;
}
void bind_pass0(TypeHandler* h) {
  g_rec.bound.push_back(h->type_id);
  h->load_pass = 0;
  h->load = record_load;
}
// Leaves load_pass as the binding set it. The hook test below sees such a type load only at hook
// 7, so a freshly bound record must default to pass 1.
void bind_pass1(TypeHandler* h) {
  g_rec.bound.push_back(h->type_id);
  h->load = record_load;
}

// Fixture for tests that bind handlers. It starts each test with an empty recording and leaves no
// bound callbacks behind in the global handler table.
class GameHooks : public dttest::DataTypes {
 protected:
  void SetUp() override {
    dttest::DataTypes::SetUp();
    g_rec = Recorded{};
  }
  void TearDown() override {
    // Binding zero rows is the way to unbind: a binding clears the records first and then has
    // nothing to add. It runs before the base teardown, so the recording callbacks are gone by the
    // time the level's state is taken down.
    game_type_handlers_bind_rows(nullptr, 0);
    dttest::DataTypes::TearDown();
  }
  // Returns the types in stored order, without sorting, so comparing the result checks the order
  // of the list as well as its contents.
  std::vector<u16> bound_types() const {
    std::vector<u16> v;
    for (u32 i = 0; i < g_type_bound.count; ++i) v.push_back(g_type_bound.records[i]->type_id);
    return v;
  }
};

// Checks the real row table in two steps. First each hash must resolve to a distinct non-zero
// type, since two rows of one type would write the same record. Then the real binding runs and the
// list is compared with the 21 expected types.
TEST_F(GameHooks, EveryRowNamesARegisteredTypeOnceAndOnlyRowsWithABindFunctionBind) {
  std::set<u16> types;
  for (const TypePair& row : g_type_pairs) {
    const u16 type = dtype_find(row.name_hash);
    EXPECT_NE(type, 0) << hooks_hex(row.name_hash);
    EXPECT_TRUE(types.insert(type).second) << "type " << type << " twice";
  }
  game_type_handlers_bind();
  // A row that gains or loses its bind function changes this list, so the literal must be updated
  // together with the row table.
  EXPECT_EQ(bound_types(),
            (std::vector<u16>{26, 33, 36, 38, 46, 47, 50, 91, 96, 115, 120, 131, 132, 158, 160, 161, 163, 164, 165, 166, 167}));
  EXPECT_EQ(g_type_bound.unknown, 0u);
  for (u32 i = 0; i < g_type_bound.count; ++i) {
    const TypeHandler* h = g_type_bound.records[i];
    // The bound list holds pointers into g_type_handlers, indexed by type, not copies. A change
    // made through either route is therefore seen by the other.
    EXPECT_EQ(h, &g_type_handlers[h->type_id]);
    EXPECT_EQ(dtype_find(h->name_hash), h->type_id);
  }
  // The material kinds and the scene types bind their start callbacks (91,
  // 163 and 115 a shutdown as well).
  EXPECT_EQ(g_type_handlers[47].start, batch_k47_start);
  EXPECT_EQ(g_type_handlers[160].start, batch_k160_start);
  EXPECT_EQ(g_type_handlers[91].start, scene91_register);
  EXPECT_EQ(g_type_handlers[91].shutdown, scene91_unregister);
  EXPECT_EQ(g_type_handlers[96].shutdown, nullptr);
  EXPECT_EQ(g_type_handlers[163].shutdown, scene163_unregister);
  EXPECT_EQ(g_type_handlers[115].shutdown, scene115_unregister);
  EXPECT_EQ(g_type_handlers[167].start, batch_k167_start);
  EXPECT_EQ(g_type_handlers[158].start, batch_building_start);
  EXPECT_EQ(g_type_handlers[161].start, batch_holo_start);
}

// Rows are given as 46, 38, 33. The bind functions run in that row order, which g_rec.bound shows,
// while the bound list comes out as 33, 38, 46. The order in which bind functions run must not be
// confused with the order of the list.
TEST_F(GameHooks, TheBoundListIsInAscendingTypeIndexWhateverTheRowOrder) {
  const TypePair rows[] = {{kHooksHashCueNames, bind_pass1}, {kHooksHashLed, bind_pass1}, {kHooksHashPlaced, bind_pass1}};
  game_type_handlers_bind_rows(rows, 3);
  EXPECT_EQ(g_rec.bound, (std::vector<u16>{46, 38, 33}));
  EXPECT_EQ(bound_types(), (std::vector<u16>{33, 38, 46}));
  // A second binding starts from cleared records.
  const TypePair one[] = {{kHooksHashLed, bind_pass1}};
  game_type_handlers_bind_rows(one, 1);
  EXPECT_EQ(bound_types(), (std::vector<u16>{38}));
  // A zero name hash marks a record as unbound, and the lookup then answers null instead of
  // handing out the empty record.
  EXPECT_EQ(g_type_handlers[46].name_hash, 0u);
  EXPECT_EQ(game_type_handler_of(46), nullptr);
}

// The unknown hash comes first on purpose: the binding must count it and carry on to the next row.
// Since dtype_find answers 0 for an unknown hash, record 0 is checked too, to show that the row's
// bind function was not run on it.
TEST_F(GameHooks, AHashTheRegistryDoesNotKnowBindsNothing) {
  Level level;
  ASSERT_TRUE(hooks_add(level, "table " + hooks_hex(kHooksHashCueNames) + " form=strided data=t/cues.bin\nitem 0x4600000001 zero:24\n"));
  ASSERT_TRUE(link(level));
  const TypePair rows[] = {{0x0BADF00Du, bind_pass0}, {kHooksHashCueNames, bind_pass0}};
  game_type_handlers_bind_rows(rows, 2);
  EXPECT_EQ(g_rec.bound, (std::vector<u16>{46}));
  EXPECT_EQ(g_type_bound.unknown, 1u);
  EXPECT_EQ(bound_types(), (std::vector<u16>{46}));
  EXPECT_EQ(g_type_handlers[0].name_hash, 0u);
  EXPECT_EQ(g_type_handlers[0].load, nullptr);
  g_rec.pass = 0;
  game_type_handlers_load(0);
  // Only the known type's table reaches a load callback.
  ASSERT_EQ(g_rec.loads.size(), 1u);
  EXPECT_EQ(g_rec.loads[0].first, 46);
}

// Follows the two passes through the real hook functions. Type 46 asks for pass 0 and loads at
// hook 2, type 33 keeps the default pass and loads at hook 7, and type 38 is bound but never
// loaded because it has no items.
TEST_F(GameHooks, Hook2LoadsPassZeroAndHook7PassOneOnlyForTypesWithItems) {
  Level level;
  ASSERT_TRUE(hooks_add(level, "table " + hooks_hex(kHooksHashCueNames) + " form=strided data=t/cues.bin\nitem 0x4600000001 zero:24\n" +
                             "table " + hooks_hex(kHooksHashPlaced) + " form=strided data=t/placed.bin\nitem 0x50000001 u64:0\n"));
  ASSERT_TRUE(link(level));
  // 38 is bound with a load but the level has no table of it.
  const TypePair rows[] = {{kHooksHashPlaced, bind_pass1}, {kHooksHashCueNames, bind_pass0}, {kHooksHashLed, bind_pass0}};
  game_type_handlers_bind_rows(rows, 3);
  // The labels 2 and 7 are hook numbers, not pass numbers, so the expected pairs read as {type,
  // hook}.
  g_rec.pass = 2;
  game_hook_types_instantiated();
  g_rec.pass = 7;
  // The counter is global and may already be above zero from earlier work, so the test compares
  // the difference across the hook and not an absolute value.
  const u32 full_resets = g_scene_light_counts.full_resets;
  game_hook_swap_instantiated();
  EXPECT_EQ(g_rec.loads, (std::vector<std::pair<u16, u8>>{{46, 2}, {33, 7}}));
  // The swap-in resets the scene lights once, with the rim block.
  EXPECT_EQ(g_scene_light_counts.full_resets, full_resets + 1);
  ASSERT_EQ(g_rec.tables.size(), 2u);
  EXPECT_EQ(g_rec.tables[0]->item_count, 1u);
  EXPECT_EQ(g_rec.tables[1]->item_count, 1u);
}

// ---- Group masks ----

struct MaskCase {
  // In these masks bit 0 means resident, bits 1 to 10 are the levels and bits from 11 upward are
  // the further (ship) groups, of which the first further_groups are valid. With three groups the
  // valid ship bits are 11, 12 and 13.
  const char* name;
  u32 further_groups;
  u32 mask;
  u32 expected;
};

// The cases pin both sides of each limit. Four levels stay and five collapse to 1. For ship groups
// the cases fit "keep while twice the count is below g": 3 of 8 gives 6 < 8 and stays, 4 of 8
// gives 8 and becomes 1, and 1 of 1 becomes 1. A mix of level and ship bits also becomes 1. Bits
// past g are dropped first, so a mask holding nothing else counts as empty, and an empty mask is
// resident.
TEST(GroupMasks, NormalisingKeepsWhatFewGroupsWantAndMakesTheRestResident) {
  const MaskCase cases[] = {
      {"four levels kept", 0, 0x1Eu, 0x1Eu},
      {"five levels give 1", 0, 0x3Eu, 1},
      {"ten levels give 1", 0, kGroupLevels, 1},
      {"one level kept", 0, 1u << 10, 1u << 10},
      {"bit 0 gives exactly 1", 0, 0x7FFFFFFu, 1},
      {"bit 0 with one level gives exactly 1", 0, 0x3u, 1},
      {"empty mask with g = 0", 0, 0, 1},
      {"only unknown groups with g = 0", 0, 0xFFFFF800u, 1},
      {"level plus ship gives 1", 3, (1u << 2) | (1u << 11), 1},
      {"one of three ship groups kept", 3, 1u << 12, 1u << 12},
      {"two of three ship groups give 1", 3, (1u << 11) | (1u << 13), 1},
      {"ship bits past g are dropped", 3, (1u << 12) | (1u << 15), 1u << 12},
      {"one of eight ship groups kept", 8, 1u << 18, 1u << 18},
      {"four of eight ship groups give 1", 8, 0xFu << 11, 1},
      {"three of eight ship groups kept", 8, 0x7u << 11, 0x7u << 11},
      {"one ship group of one gives 1", 1, 1u << 11, 1},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(game_group_mask_normalise(c.mask, c.further_groups), c.expected) << c.name;
  }
}

// A level with a root record of g further groups and six items whose masks
// the markers set before hook 3 normalises them.
TEST_F(GameHooks, Hook3NormalisesEveryItemsMaskWithTheRootRecordsGroups) {
  Level level;
  // The root record is 224 bytes: 216 zeros, then the level count at byte 216 and the further
  // group count at byte 217. It asks for 12 levels, and game_root_counts is expected to cap that
  // at 10.
  std::string d = "table 0xDD5D961C data=level/root.bin\nitem 0x8400000001 zero:216 u8:12 u8:3 zero:6\n";
  d += "table " + hooks_hex(kHooksHashCueNames) + " form=strided data=t/cues.bin\n";
  for (u32 i = 0; i < 6; ++i) d += "item " + hooks_hex(0x4600000001ull + i) + " zero:24\n";
  ASSERT_TRUE(hooks_add(level, d));
  ASSERT_TRUE(link(level));
  const GameRootCounts root = game_root_counts();
  EXPECT_EQ(root.levels, 10u);
  EXPECT_EQ(root.further_groups, 3u);
  // With g = 3 the six marks cover an empty mask, four levels, five levels, one ship group of
  // three, two of three, and a level mixed with a ship group. Only the second and fourth survive
  // unchanged.
  const u32 marked[6] = {0, 0x1E, 0x3E, 1u << 12, (1u << 11) | (1u << 12), (1u << 3) | (1u << 13)};
  const u32 expected[6] = {1, 0x1E, 1, 1u << 12, 1, 1};
  const u32 cue_table = g_type_table_map[46];
  // 255 in the type-to-table map means the level has no table of that type; indexing the mask rows
  // with it would run out of bounds.
  ASSERT_NE(cue_table, 255u);
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  const TypeTable* tables = db->tables.get(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    // The extra element keeps the row from being empty, so data() points at real storage even for
    // a table without items. The row pointers are taken from these vectors, which must not be
    // resized until the hook has run.
    table_masks[t].assign(tables[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  for (u32 i = 0; i < 6; ++i) table_masks[cue_table][i] = marked[i];
  std::vector<u32> resources(g_resource_table.count + 1, 0);
  GroupLayoutMasks masks{rows.data(), resources.data()};
  game_hook_instance_layout(&masks);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(table_masks[cue_table][i], expected[i]) << i;
  // Nothing marked the root item, so its empty mask turned into 1: normalising covers the other
  // tables too, not just the one the test filled in.
  EXPECT_EQ(table_masks[g_type_table_map[kTypeGameRoot]][0], 1u);
  // The class counters agree with the two masks that stayed non-resident: 0x1E as a level mask and
  // 1 << 12 as a ship group mask.
  EXPECT_EQ(g_game_mask_classes.levels, 1u);
  EXPECT_EQ(g_game_mask_classes.further, 1u);
}

// ---- Root objects ----

namespace roots {

// The leading digits of these keys only echo the type for the reader; the type of an item comes
// from the table that link_roots puts it in. kNothing is put in no table, so it resolves to
// nothing.
constexpr u64 kLevelScene0 = 0x7100000001ull;  // type 71, names resource 0x9100000001
constexpr u64 kLevelSceneOther = 0x7100000002ull;  // type 71, names an unregistered type's item
constexpr u64 kResource = 0x9100000001ull;     // type 91 (registered)
constexpr u64 kFrontResource = 0x9100000002ull;
constexpr u64 kUnregistered = 0x1200000001ull;  // type 12 (no scene type)
constexpr u64 kNothing = 0x5555000001ull;

std::vector<std::pair<u32, i32>> g_created;  // {resource handle, -}
std::vector<i32> g_marked;
u32 g_made = 0;

// Hands out 0x1001, 0x1002 and so on: distinct, non-null, but not real memory. These instances may
// be compared or passed back to mark, never dereferenced.
void* create(u32 handle) {
  g_created.push_back({handle, 0});
  return reinterpret_cast<void*>(uintptr_t{0x1000} + ++g_made);
}
// Records only the level index it is called with and leaves the masks alone, so the tests can see
// which roots were visited and in what order.
void mark(void* instance, GroupLayoutMasks*, i32 level) {
  g_marked.push_back(level);
  EXPECT_NE(instance, nullptr);
}
// Only the create and mark entries are filled in; the remaining callbacks are null.
const LevelSceneTypeOps kOps = {create, mark, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Lays out a root record: level keys from byte 0 in 8-byte slots, the front end's key at 80, then
// the two counts at 216 and 217. Ten level keys exactly fill the space before 80; an eleventh
// would be overwritten by the front end's key. The size checks let a caller build a record too
// short to hold the counts.
Rec root_record(const std::vector<u64>& keys, u64 frontend, u8 n, u8 g, size_t size = 224) {
  Rec r(size);
  for (size_t i = 0; i < keys.size(); ++i) r.u64(8 * i, keys[i]);
  if (size >= 88) r.u64(80, frontend);
  if (size >= 218) {
    r.b[216] = n;
    r.b[217] = g;
  }
  return r;
}

// A type-71 record: the scene resource's key at byte 0, room for four attachment keys at bytes 8
// to 39, and the attachment count at byte 40. The keys stay zero here, so only the count is
// exercised.
Rec level_scene(u64 resource, u8 attachments) {
  Rec r(48);
  r.u64(0, resource);
  r.b[40] = attachments;
  return r;
}

}  // namespace roots

// Adds a scene type registry holding just type 91 to the binding fixture, and a level whose root
// record each test supplies.
class RootObjects : public GameHooks {
 protected:
  void SetUp() override {
    GameHooks::SetUp();
    roots::g_created.clear();
    roots::g_marked.clear();
    roots::g_made = 0;
    // The registry is global with a fixed number of places, so it is emptied before registering;
    // type 91 must be in it before game_bind_root_objects looks up its operations.
    scene_types_reset();
    ASSERT_TRUE(scene_type_register(91, &roots::kOps));
  }
  void TearDown() override {
    scene_types_reset();
    // The bound roots hold fake instances and refer to this test's level, so they are dropped
    // before the base fixture takes the level down.
    g_game_roots = GameRoots{};
    GameHooks::TearDown();
  }
  // Links a level where level scene 0 leads to a registered type and asks for six attachments,
  // while the other scene leads to type 12, which has no operations. Binding is left to the test,
  // so that it can change the registry first.
  void link_roots(const Rec& root) {
    Level level;
    level.table(kTypeGameRoot, {0x8400000001ull}, {root});
    level.table(71, {roots::kLevelScene0, roots::kLevelSceneOther},
                {roots::level_scene(roots::kResource, 6), roots::level_scene(roots::kUnregistered, 1)});
    level.table(91, {roots::kResource, roots::kFrontResource}, {Rec(24), Rec(24)});
    level.table(12, {roots::kUnregistered}, {Rec(8)});
    ASSERT_TRUE(link(level));
  }
};

TEST_F(RootObjects, EachLevelKeyMakesItsSceneThroughTheRegisteredTypeAndTheRestGetNoOperations) {
  // Twelve levels ask for ten; nine further groups for eight. Level 0 names
  // a type-71 record of a registered scene type; level 1 names the scene
  // resource itself (not type 71); level 2 a type-71 record whose scene
  // type never registered; level 3 nothing; the rest no key.
  link_roots(roots::root_record({roots::kLevelScene0, roots::kResource, roots::kLevelSceneOther, roots::kNothing},
                                roots::kFrontResource, 12, 9));
  game_bind_root_objects();
  const GameRoots& r = g_game_roots;
  EXPECT_EQ(r.level_count, 10u);
  EXPECT_EQ(r.further, 8u);
  // A create call is made only for a root whose scene type has operations, so the count proves
  // that the other nine levels did not reach the callback.
  ASSERT_EQ(roots::g_created.size(), 2u) << "level 0's scene and the front end's";
  EXPECT_EQ(r.levels[0].ops, &roots::kOps);
  EXPECT_NE(r.levels[0].instance, nullptr);
  EXPECT_EQ(r.levels[0].sub_count, 4) << "at most four attachments";
  for (u32 i = 1; i < 10; ++i) {
    EXPECT_EQ(r.levels[i].ops, nullptr) << i;
    EXPECT_EQ(r.levels[i].instance, nullptr) << i;
  }
  // Levels 1 to 9 have no operations, which gives 9; the front end has them and does not add to
  // the count.
  EXPECT_EQ(r.without_ops, 9u);
  EXPECT_EQ(r.frontend_present, 1);
  EXPECT_EQ(r.frontend.ops, &roots::kOps);
  // Hook 3: the level root marks with its index, the front end with -1;
  // the entries without operations are skipped.
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  const TypeTable* tables = db->tables.get(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    table_masks[t].assign(tables[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  std::vector<u32> resources(g_resource_table.count + 1, 0);
  GroupLayoutMasks masks{rows.data(), resources.data()};
  game_hook_instance_layout(&masks);
  EXPECT_EQ(roots::g_marked, (std::vector<i32>{0, -1}));
}

// At 200 bytes the record still contains the front end's key at byte 80 but not the counts at 216
// and 217. The whole record is then ignored, front end included, rather than read in part.
TEST_F(RootObjects, AShortRootRecordGivesNoLevelsAndNoFrontEnd) {
  link_roots(roots::root_record({roots::kLevelScene0}, roots::kFrontResource, 1, 1, 200));
  game_bind_root_objects();
  EXPECT_EQ(g_game_roots.level_count, 0u);
  EXPECT_EQ(g_game_roots.further, 0u);
  EXPECT_EQ(g_game_roots.frontend_present, 0);
  EXPECT_TRUE(roots::g_created.empty());
}

TEST_F(RootObjects, WithoutARegisteredSceneTypeTheFrontEndHasNoOperations) {
  // Undoes the registration made in SetUp. It has to happen before the binding, which is when
  // operations are looked up.
  scene_types_reset();
  link_roots(roots::root_record({}, roots::kFrontResource, 0, 0));
  game_bind_root_objects();
  // The front end counts as present because its key resolves, even though no scene type can run
  // it. Callers must therefore check ops as well as frontend_present.
  EXPECT_EQ(g_game_roots.frontend_present, 1);
  EXPECT_EQ(g_game_roots.frontend.ops, nullptr);
  EXPECT_EQ(g_game_roots.without_ops, 1u);
  EXPECT_TRUE(roots::g_created.empty());
}

// The attachments of a level's type-71 record: a key of another type is
// skipped and past four keys the first four count; the model comes through
// its link, the companion effect item by the effect key of the record's
// key space, the node translations from the stored rest poses composed
// through their parents (the numbered nodes stop at the first missing one),
// the anchor and depth defaults, the three bytes and the flags.
TEST_F(RootObjects, AttachmentsAreBuiltFromTheLevelsType60Records) {
  constexpr u32 kHigh = 0x41435431;   // the model's key space
  constexpr u32 kBare = 0x41435432;   // a key space with no link, nodes or effect
  constexpr u32 kBody = 0x424F4459;
  // Numbered node names are a common base plus the digit's character code, so kN1 and kN3 differ
  // by 2 and the value between them, node 2, is left out on purpose.
  constexpr u32 kN1 = 1175009123u + '1';
  constexpr u32 kN3 = 1175009123u + '3';
  constexpr u32 kDepth = 0x8527705Bu;
  const u64 k1 = asset_key(0xA1, kHigh);
  const u64 k2 = asset_key(0xA2, kBare);
  Level level;
  level.table(kTypeGameRoot, {0x8400000001ull}, {roots::root_record({roots::kLevelScene0}, roots::kFrontResource, 1, 0)});
  Rec scene(48);
  scene.u64(0, roots::kResource);
  // The first key names a type-71 item, so it takes one of the four places but yields no
  // attachment. Byte 40 says five, the cap makes it four, and three entries remain: k1, k2 and k1
  // again.
  const u64 keys[4] = {roots::kLevelSceneOther, k1, k2, k1};  // a fifth is named by the count only
  for (u32 i = 0; i < 4; ++i) scene.u64(8 + 8 * i, keys[i]);
  scene.b[40] = 5;
  level.table(71, {roots::kLevelScene0, roots::kLevelSceneOther}, {scene, roots::level_scene(roots::kUnregistered, 0)});
  level.table(91, {roots::kResource, roots::kFrontResource}, {Rec(24), Rec(24)});
  level.table(12, {roots::kUnregistered}, {Rec(8)});
  // Two attachments: scale, then bytes 12-19.
  auto attachment = [](u64 link, f32 scale, const std::vector<u8>& bytes) {
    Rec r(24);
    r.u64(0, link).f32(8, scale);
    for (u32 i = 0; i < 8; ++i) r.u8(12 + i, bytes[i]);
    return r;
  };
  level.table(60, {k1, k2},
              {attachment(asset_key(0x4C4E4B00, kHigh), 1.5f, {1, 0, 1, 0, 0x16, 0x17, 0x18, 1}),
               attachment(asset_key(0x4C4E4B00, kBare), 0.5f, {0, 1, 0, 1, 0, 3, 0, 0})},
              true);
  // The link item holds the model's key, and only the kHigh space has one. The second attachment
  // names a link that is in no table, so it must come out with no model, emitter or points.
  level.table(44, {asset_key(0x4C4E4B00, kHigh)}, {Rec(8).u64(0, asset_key(0x4D4F444C, kHigh))}, true);
  level.table2(24, {asset_key(0xFA9A1E49u, kHigh)}, {dttest::two(Rec(32), Rec(8))}, false, false, 16);
  // The model: body at (0, 0, 1); node 1 at (2, 0, 0) and node 3 at
  // (5, 5, 5) under it, node 2 missing; the depth node at (0, 0, 3).
  adbw::MaterialDesc material;
  material.kind = 7;
  level.table2(10, {0x4D41544C00000001ull}, {adbw::material(material)}, false, false, 16);
  adbw::GeometryDesc geometry;
  geometry.bounds = {1, 1, 1, 1};
  level.table2(14, {0x47454F4D00000001ull}, {adbw::geometry(geometry)}, false, false, 16);
  adbw::ModelDesc md;
  md.high = kHigh;
  md.materials = {0x4D41544C00000001ull};
  md.geometries = {0x47454F4D00000001ull};
  md.meshes = {{0, 0, 0, -1}};
  md.nodes = {kBody, kN1, kN3, kDepth};
  level.table2(15, {asset_key(0x4D4F444C, kHigh)}, {adbw::model(md)}, false, false, 16);
  // The translations are relative to the parent and follow the order of md.nodes: body, node 1,
  // node 3, depth node. The node items added below tie each node's key to its index in this list.
  playtest::add_node_hierarchy(level, {kHigh, {1, 0, 4, 0, 1, 1, 1}, {md.nodes.begin(), md.nodes.end()},
                                        {{{0, 0, 1}}, {{2, 0, 0}}, {{5, 5, 5}}, {{0, 0, 3}}}});
  std::vector<u64> node_keys;
  for (u32 n : md.nodes) node_keys.push_back(asset_key(n, kHigh));
  playtest::add_node_items(level, 0x4E4F4445, node_keys, {0, 1, 2, 3});
  ASSERT_TRUE(link(level));
  game_bind_root_objects();
  const GameRoots& r = g_game_roots;
  const LevelSceneEntry& e = r.levels[0].scene;
  EXPECT_EQ(e.root_ops, &roots::kOps);
  ASSERT_EQ(e.count, 3) << "the first four keys, one of them not of type 60";
  // Three attachments but two points: the two k1 entries have one point each and k2 has none.
  EXPECT_EQ(r.attachments, 3u);
  EXPECT_EQ(r.attachment_points, 2u);
  const SceneAttachment& a = e.entries[0];
  EXPECT_NE(a.actor_model, nullptr);
  EXPECT_NE(a.model_item, 0u);
  EXPECT_NE(a.emitter, nullptr);
  // Node 3 exists, but the search counts up from 1 and ends at the gap, so (5, 5, 5) must not
  // appear.
  ASSERT_EQ(a.point_count, 1) << "node 2 is missing";
  // Node 1's own (2, 0, 0) added to the body's (0, 0, 1) gives (2, 0, 1). A z of 0 here would mean
  // the parent was left out.
  EXPECT_FLOAT_EQ(a.points[0][0], 2.0f);
  EXPECT_FLOAT_EQ(a.points[0][1], 0.0f);
  EXPECT_FLOAT_EQ(a.points[0][2], 1.0f) << "through the body";
  EXPECT_FLOAT_EQ(a.offset[2], 0.0f) << "no anchor node";
  // The depth node's z of 3 plus the body's 1, composed in the same way as the points.
  EXPECT_FLOAT_EQ(a.depth_factor, 4.0f);
  EXPECT_FLOAT_EQ(a.scale, 1.5f);
  EXPECT_EQ(a.preset, 0x17);
  EXPECT_EQ(a.byte18, 0x18);
  EXPECT_EQ(a.byte16, 0x16);
  // The first record has bytes 12, 14 and 19 set and the second has 13 and 15. Their expected
  // flags, 0x1A and 0x05, share no bit.
  EXPECT_EQ(a.flags, 0x02 | 0x10 | 0x08);
  const SceneAttachment& b = e.entries[1];
  EXPECT_EQ(b.actor_model, nullptr);
  EXPECT_EQ(b.model_item, 0u);
  EXPECT_EQ(b.emitter, nullptr);
  EXPECT_EQ(b.point_count, 0);
  EXPECT_FLOAT_EQ(b.depth_factor, 0.0f) << "the anchor's z";
  EXPECT_EQ(b.preset, 3);
  EXPECT_EQ(b.flags, 0x04 | 0x01);
  EXPECT_EQ(e.entries[2].point_count, 1);
  // The layout hook gives the attachments' model and its effect companion
  // level 0's group bit (bit 1); the attachment without a link marks
  // nothing, nor does the record itself.
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  const TypeTable* tables = db->tables.get(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    table_masks[t].assign(tables[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  GroupLayoutMasks masks{rows.data(), nullptr};
  // Calls the marking step directly, not hook 3, because the hook would go on to normalise the
  // masks and turn each empty one into 1. The zero masks expected for k1 and k2 below would then
  // be lost.
  game_mark_root_objects(&masks);
  EXPECT_EQ(r.assets_marked, 2u) << "k1 twice; k2 has no link, the type-71 key is no attachment";
  // Finds an item's mask from its key: the key resolves to a handle of whatever type, and the
  // handle gives the table row and the item within it. An unresolved key fails the check and
  // yields 0 instead of indexing with a null handle.
  const auto mask_of = [&](u64 key) {
    const ItemHandle h = dtype_resolve(&g_level_scope, key, kAnyType);
    EXPECT_NE(h, 0u) << std::hex << key;
    return h != 0 ? table_masks[asset_handle_table_index(h)][asset_handle_item_index(h)] : 0u;
  };
  EXPECT_EQ(mask_of(asset_key(0x4D4F444C, kHigh)) & 2u, 2u) << "the model";
  EXPECT_EQ(mask_of(asset_key(0xFA9A1E49u, kHigh)) & 2u, 2u) << "its effect companion";
  EXPECT_EQ(mask_of(k1), 0u) << "the attachment record itself";
  EXPECT_EQ(mask_of(k2), 0u);
}

TEST(SceneTypes, TheTableHoldsSevenTypesFoundByIdInRegistrationOrder) {
  scene_types_reset();
  const LevelSceneTypeOps a{};
  const LevelSceneTypeOps b{};
  // Fills the table to its limit. Type 3 alone gets the second operations object; both objects are
  // empty, so the address is what shows that the lookup matched by id.
  for (u32 id = 1; id <= kSceneTypes; ++id) EXPECT_TRUE(scene_type_register(id, id == 3 ? &b : &a));
  EXPECT_FALSE(scene_type_register(99, &a)) << "full";
  EXPECT_FALSE(scene_type_register(8, nullptr));
  EXPECT_EQ(scene_type_find(3), &b);
  EXPECT_EQ(scene_type_find(99), nullptr);
  // Besides checking that a reset empties the table, this removes the pointers to the two local
  // operations objects before they go out of scope.
  scene_types_reset();
  EXPECT_EQ(scene_type_find(3), nullptr);
}

// ---- Node matrices of the load passes ----

struct MatrixSeen {
  bool called = false;
  bool arrays = false;
  u32 count0 = 0;
  f32 x1 = 0.0f;
  bool aligned = false;
  u8* scratch_mark = nullptr;
};
MatrixSeen g_seen;

// Takes its readings during the load, because the matrix arrays exist only while the pass runs.
// The checks on the arrays and counts come before any element is read, so a context without
// matrices is recorded, not dereferenced.
TypeInstanceHead* matrix_load(TypeHandler*, TypeTable*, const TypeLinkContext* ctx) {
  g_seen.called = true;
  g_seen.scratch_mark = mem_scratch_mark(&g_arena);
  g_seen.arrays = ctx->matrices != nullptr && ctx->matrix_counts != nullptr;
  if (g_seen.arrays && ctx->named_count > 0) {
    g_seen.count0 = ctx->matrix_counts[0];
    // Reads the second matrix, not the first, so a wrong stride or a copy of only one element
    // would show. The x translation sits in the w of row 0.
    if (g_seen.count0 > 1) g_seen.x1 = ctx->matrices[0][1].r[0].w;
    g_seen.aligned = reinterpret_cast<uintptr_t>(ctx->matrices[0]) % 16 == 0;
  }
  return nullptr;
}
void bind_matrix_pass0(TypeHandler* h) {
  h->load_pass = 0;
  h->load = matrix_load;
}

// Writes an unrotated matrix as three rows of four floats with x in the last place of the first
// row. The leading space lets several be joined on one "named" line.
std::string matrix_text(f32 x) {
  return " f32:1 f32:0 f32:0 f32:" + std::to_string(x) + " f32:0 f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0";
}

TEST_F(GameHooks, LoadPassesCopyTheNamedMatricesOnTheDownwardCursorOnlyWhenATableQualifies) {
  Level level;
  ASSERT_TRUE(hooks_add(level, "named 0x4E414D31" + matrix_text(10) + matrix_text(20) + matrix_text(30) + "\n" + "table " +
                             hooks_hex(kHooksHashCueNames) + " form=strided data=t/cues.bin\nitem 0x4600000001 zero:24\n"));
  ASSERT_TRUE(link(level));
  // A pass with no qualifying handler builds nothing.
  const TypePair rows[] = {{kHooksHashCueNames, bind_matrix_pass0}, {kHooksHashLed, bind_matrix_pass0}};
  game_type_handlers_bind_rows(rows, 2);
  // Starts the global counters from zero so that the totals below belong to this test's two passes
  // alone.
  g_load_pass_counts = GameLoadPassCounts{};
  u8* const mark = mem_scratch_mark(&g_arena);
  // Both handlers are bound to pass 0, so pass 1 finds nothing to load and must not spend scratch
  // memory on matrices.
  game_type_handlers_load(1);
  EXPECT_FALSE(g_seen.called);
  EXPECT_EQ(g_load_pass_counts.matrix_builds, 0u);
  // Pass 0: type 46 has items (38 has no table): the arrays are built
  // below the cursor, read by the load, and given back after it.
  game_type_handlers_load(0);
  ASSERT_TRUE(g_seen.called);
  EXPECT_TRUE(g_seen.arrays);
  EXPECT_EQ(g_seen.count0, 3u);
  // The translations are 10, 20 and 30, so index 1 holds 20.
  EXPECT_EQ(g_seen.x1, 20.0f);
  EXPECT_TRUE(g_seen.aligned);
  // The scratch cursor moves down as memory is taken, so a lower mark inside the load proves the
  // arrays were still held at that moment. The equality check after it proves they were released.
  EXPECT_LT(g_seen.scratch_mark, mark);
  EXPECT_EQ(mem_scratch_mark(&g_arena), mark) << "the cursor is restored";
  EXPECT_EQ(g_load_pass_counts.matrix_builds, 1u);
  EXPECT_EQ(g_load_pass_counts.loads[0], 1u);
  // g_seen is a global that SetUp does not clear; without this a repeated run would find called
  // already true at the pass 1 check.
  g_seen = MatrixSeen{};
}

}  // namespace

// ---- Texture slots of hook 1 ----

// The sampler set-up ends with the twelve level kinds' texture sets: each
// sky preset's anisotropy and mip bias reach its textures' slots (presets
// 5-11 bias by -1, after 0-4's -1.5), and only slots holding a texture
// count.
TEST(GameTextureSlots, TheLevelKindSetsGiveTheSkyTexturesTheirSampling) {
  tex_slots_init(kFirstDynamicSlot);
  TextureEntry sky[2] = {};
  // Both entries begin with the default sampler, so the values checked later must come from the
  // set-up.
  for (TextureEntry& e : sky) e.sampler.word = kDefaultSamplerWord;
  tex_slot_bind(295, &sky[0], 0x5A950000u, 7);
  tex_slot_bind(296, &sky[1], 0x5A960000u, 7);
  // The result counts applications, not textures: each preset touches both filled slots, giving
  // two per preset.
  EXPECT_EQ(game_texture_slots_setup(), 2 * kAtmoPresets);
  for (const TextureEntry& e : sky) {
    // Anisotropy is the five-bit field starting at bit 19 of the sampler word.
    EXPECT_EQ((e.sampler.word >> 19) & 31, 2u);
    // The bias is fixed point with 2048 steps per unit, so -1 is stored as -2048, while the
    // earlier presets' -1.5 would be -3072. Seeing -2048 shows that the later presets were applied
    // last.
    EXPECT_EQ(e.sampler.lod_bias, -2048);
  }
  tex_slot_clear(296);
  EXPECT_EQ(game_texture_slots_setup(), kAtmoPresets) << "an empty slot takes nothing";
  tex_slot_clear(295);
  EXPECT_EQ(game_texture_slots_setup(), 0u);
  // The slots refer to entries local to this test, so they are emptied and shut down before those
  // entries go out of scope.
  tex_slots_shutdown();
}
