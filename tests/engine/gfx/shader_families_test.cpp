// The shader families' side of the material batches: the filters, the
// marks and permutation bytes the start-up families end with, the exact
// "ProShade" key lookup, the material layer and the two families the batch
// kinds register (the uber family and "BuildingShade").
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/vertex_format.h"
#include "shaders/sets.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

using plat::harness::GfxCall;

// Checks shader families in three ways: filters and lookups called on plain values, each committed
// manifest rebuilt with the shader writer, and families registered on a harness device that can be
// lost and made again. The plain TESTs need no device; the TEST_F cases start one first, through
// begin() or gfx_renderer_init, and then register. Loaded families are read back by slot with
// gfx_family, where slots 0, 1 and 2 hold the start-up families and 4 and 6 those of the batch
// kinds. Expected values come from tables here, from the key arrays and from harness counters.
class ShaderFamilies : public gfxtest::FormatsTest {};

// Reads a permutation's marks back as format ids: an id counts as marked once its slot pointer is
// set. The ids come out ascending because f counts up, so an expected list has to be sorted before
// it is compared. Id 0 is not looked at.
std::vector<u8> families_marked(const ShaderPermutation* p) {
  std::vector<u8> out;
  for (u32 f = 1; f < kVertexFormatIds; ++f) {
    if (*gfx_perm_slot_of(p, f) != nullptr) out.push_back(static_cast<u8>(f));
  }
  return out;
}

// ---- Shared shaders ----

// The stand-in's reference programs read some switches of the key their
// shader carries (a shared shader carries its first permutation's): in
// every committed set, each permutation's vertex and pixel shaders agree
// with the permutation's own key on the bits their family's programs read,
// so no permutation draws with another's program (the bloom's copy
// variant once drew as the plain copy).
TEST(SharedShaders, EveryPermutationsShadersCarryTheKeyBitsItsProgramsRead) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(ZV_SHADERS_DIR)) {
    if (e.path().extension() == ".fam") files.push_back(e.path());
  }
  // A directory iterator gives no fixed order; sorting makes the failures of two runs comparable.
  std::sort(files.begin(), files.end());
  // Without a minimum, a wrong or empty directory would leave the loop below nothing to check and
  // the test would pass.
  ASSERT_GE(files.size(), 8u);
  u32 checked = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    fsfgw::Bytes text;
    ASSERT_TRUE(fsfgw::read_file(path.string(), &text));
    fsfgw::Manifest m;
    std::string error;
    ASSERT_TRUE(fsfgw::parse_manifest(std::string(text.begin(), text.end()), &m, &error)) << error;
    fsfgw::Bytes set;
    fsfgw::SetLayout l;
    // Only the layout is used here: vertex_of[i] and pixel_of[i] give the index of permutation i's
    // shader in the lists of shared shaders.
    ASSERT_TRUE(fsfgw::build_set(m, &set, &error, &l)) << error;
    // One mask for each stage of the family's slot: the key bits that stage's program reads. Bits
    // outside the mask may differ between a permutation and the shader it shares.
    const u64 vertex_bits = plat::harness::gfx_program_key_bits(m.slot, true);
    const u64 pixel_bits = plat::harness::gfx_program_key_bits(m.slot, false);
    for (size_t i = 0; i < m.permutations.size(); ++i) {
      const u64 key = m.permutations[i].key;
      // The XOR leaves the bits where the two keys differ, and the mask keeps those the program
      // reads. With mask 0x10000, keys 0x10000 and 0 leave 0x10000 and fail, while keys that
      // differ only in bit 0 leave 0 and pass.
      EXPECT_EQ((l.vertex_shaders[l.vertex_of[i]].key ^ key) & vertex_bits, 0u)
          << "permutation " << i << " draws with the vertex program of " << l.vertex_shaders[l.vertex_of[i]].name;
      EXPECT_EQ((l.pixel_shaders[l.pixel_of[i]].key ^ key) & pixel_bits, 0u)
          << "permutation " << i << " draws with the pixel program of " << l.pixel_shaders[l.pixel_of[i]].name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 500u);
  // Pins one mask that must not be zero: with masks of 0 the two checks in the loop would hold for
  // any pair of keys.
  EXPECT_EQ(plat::harness::gfx_program_key_bits(0, false), 0x10000u) << "Resample's copy variant";
}

// ---- Edge cases ----

TEST(ShaderFamilyEdges, ProShadeKeysAreFoundByExactMatchOnly) {
  struct Case {
    u32 low, high;
    i32 index;
  };
  // Low word 0x8000 gives 28, 35 or 36 as the high word is 0, 1 or 2, so a lookup by the low word
  // alone would fail here. High word 4 has a known low word and still finds nothing.
  const Case cases[] = {
      {0x8000, 0, 28}, {0x8000, 1, 35}, {0x8000, 2, 36}, {0x20C0, 0, 1}, {0x20C0, 0x108, 23},
      {0x8000, 4, -1}, {0, 0, -1},      {0xFFFFFFFF, 0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perm_proshade_index(c.low, c.high), c.index) << std::hex << c.high << ":" << c.low;
  }
  const std::set<u64> keys(std::begin(kProShadeKeys), std::end(kProShadeKeys));
  u32 neighbours_that_are_keys = 0;
  for (u32 i = 0; i < kProShadePermutations; ++i) {
    const u64 k = kProShadeKeys[i];
    // Each key must come back as its own index, which also proves that no key stands in the table
    // twice.
    EXPECT_EQ(perm_proshade_index(static_cast<u32>(k), static_cast<u32>(k >> 32)), static_cast<i32>(i));
    for (u32 bit = 0; bit < 64; ++bit) {
      // Flips a single bit of the key, 64 times per key. A lookup that ignored some bit would find
      // the original key again instead of giving -1.
      const u64 n = k ^ (u64{1} << bit);
      if (keys.count(n) != 0) {
        ++neighbours_that_are_keys;
        continue;
      }
      EXPECT_EQ(perm_proshade_index(static_cast<u32>(n), static_cast<u32>(n >> 32)), -1) << std::hex << n;
    }
  }
  // Each pair of keys one bit apart is counted from both ends, so 82 stands for 41 pairs. A
  // changed key table can change this number.
  EXPECT_EQ(neighbours_that_are_keys, 82u);
}

// A filter works in place: it moves the passing indices to the front of the list, in their old
// order, and returns how many there are.
TEST(ShaderFamilyEdges, FiltersKeepWhatPassesInOrderAndDropIndicesPastTheTable) {
  struct Case {
    const char* what;
    PermFilterFn filter;
    std::vector<u8> list;
    // Reads as mask, wanted value, excluding mask, excluded value. An index stays when key & first
    // equals second and key & third does not equal fourth. The pair 0, 1 at the end excludes
    // nothing, since key & 0 is never 1; the same pair in front lets nothing pass.
    PermutationFilter f;
    std::vector<u8> kept;
  };
  const std::vector<Case> cases = {
      // Bits 7-8 of key 0x100 equal 2: dropped.
      {"building", perm_filter_building, {0, 1, 2, 3}, {0x3C, 0, 0x180, 0x100}, {1, 2, 3}},
      {"planet glow", perm_filter_planet, {0, 1, 2, 3}, {0x80, 0x80, 0, 1}, {1}},
      {"planet other", perm_filter_planet, {3, 2, 1, 0}, {0x80, 0, 0, 1}, {3, 2, 0}},
      // A number past the family's permutations is dropped, never read.
      {"past the table", perm_filter_planet, {4, 200, 2, 255}, {0, 0, 0, 1}, {2}},
      {"nothing passes", perm_filter_resample, {0, 1, 2}, {0, 1, 0, 1}, {}},
      // The high word of a 64-bit key counts: 35 and 36 differ only there.
      {"proshade high word", perm_filter_proshade, {28, 35, 36, 37}, {0x300000000ull, 0x200000000ull, 0, 1}, {36}},
      // Excluded value: every uber key with skinning 0 goes.
      {"uber skinned", perm_filter_uber, {0, 1, 2, 3, 9, 166, 252}, {0, 0, 3, 0}, {1, 2, 3, 166}},
      {"resample lights", perm_filter_resample, {0, 23, 24, 62, 63}, {0x1F, 0xA, 0, 1}, {24, 62}},
  };
  for (const Case& c : cases) {
    // The filter writes into the list it is given, so each case runs on a copy.
    std::vector<u8> list = c.list;
    // What lies behind the returned count is left over from the filtering, so the list is cut to n
    // before it is compared.
    const u32 n = c.filter(list.data(), static_cast<u32>(list.size()), nullptr, &c.f);
    list.resize(n);
    EXPECT_EQ(list, c.kept) << c.what;
  }
}

TEST(ShaderFamilyEdges, MaterialLayersByClassAndBlend) {
  struct Case {
    u8 layer_class;
    u32 blend;  // state bits 4-13
    u8 layer;
  };
  const Case cases[] = {
      {0, 0x1, 4},   {0, 0x18, 4},  {1, 0x1, 24},  {1, 0x11, 7},  {2, 0x1, 25},  {2, 0x89, 25},
      {3, 0x1, 24},  {3, 0x11, 9},  {3, 0x18, 9},  {3, 0x19, 8},  {4, 0x1, 1},   {4, 0x18, 20},
      // Bit 14 and above are not part of the blend.
      {3, 0x401, 24}, {1, 0xC01, 24},
      // Archive data past the known classes: read as class 0.
      {5, 0x1, 4},   {255, 0x18, 4},
  };
  for (const Case& c : cases) {
    // The state word and the class byte are the two parts the test fills in; both offsets have to
    // lie inside these 16 bytes.
    u8 material[16] = {};
    // Blend 0x11 becomes word 0x8110. Blend 0x401 becomes 0xC010: its upper bit lands on bit 14,
    // outside the blend, so class 3 must give layer 24 just as it does for blend 0x1.
    const u32 word = (c.blend << 4) | 0x8000u;  // alpha test on: outside the blend
    std::memcpy(material + kMaterialStateWord, &word, 4);
    material[kMaterialLayerClass] = c.layer_class;
    // The counter runs on across cases, so its growth is compared and not its value: one for
    // classes 5 and 255, none for 0 to 4.
    const u32 mended = g_perm_stats.layer_classes_mended;
    EXPECT_EQ(batch_material_layer(material), c.layer) << int{c.layer_class} << " " << std::hex << c.blend;
    EXPECT_EQ(g_perm_stats.layer_classes_mended, mended + (c.layer_class > 4 ? 1u : 0u));
  }
}

// ---- Start-up ----

// The vertex formats and permutation bytes each permutation of the three
// start-up families ends with.
struct Ends {
  std::vector<u8> formats;
  // The low and the high byte of the permutation's tag. 255, 255 is tag 0xFFFF; 0, 255 is 0xFF00;
  // 255, 1 is 0x01FF.
  u8 first, second;
};
// The row number is the permutation's index in kProShadeKeys, so rows must keep the order of the
// keys. An empty list means that no format is marked at start-up.
const Ends kProShadeEnds[kProShadePermutations] = {
    {{8, 10}, 255, 255},  // 0
    {{15, 16}, 0, 255},  // 1
    {{15, 16}, 0, 255},  // 2
    {{15, 16}, 0, 255},  // 3
    {{15, 16}, 0, 255},  // 4
    {{15, 16}, 0, 255},  // 5
    {{15, 16}, 0, 255},  // 6
    {{15, 16}, 0, 255},  // 7
    {{9, 11}, 255, 255},  // 8
    {{8, 10}, 255, 255},  // 9
    {{8, 10}, 255, 255},  // 10
    {{8, 10}, 255, 255},  // 11
    {{}, 0, 255},  // 12
    {{}, 0, 255},  // 13
    {{}, 255, 1},  // 14
    {{}, 0, 1},  // 15
    {{}, 0, 1},  // 16
    {{}, 0, 1},  // 17
    {{}, 0, 1},  // 18
    {{}, 0, 1},  // 19
    {{}, 0, 1},  // 20
    {{}, 0, 255},  // 21
    {{}, 0, 255},  // 22
    {{15, 16}, 0, 255},  // 23
    {{}, 255, 255},  // 24
    {{}, 0, 255},  // 25
    {{}, 0, 255},  // 26
    {{}, 255, 255},  // 27
    {{1, 21}, 255, 255},  // 28
    {{3}, 255, 255},  // 29
    {{5, 6}, 0, 255},  // 30
    {{5, 6}, 0, 255},  // 31
    {{5, 6}, 0, 255},  // 32
    {{5, 6}, 0, 255},  // 33
    {{4}, 0, 255},  // 34
    {{1, 21}, 255, 255},  // 35
    {{1, 21}, 255, 255},  // 36
    {{4}, 0, 255},  // 37
    {{}, 0, 1},  // 38
    {{}, 0, 1},  // 39
    {{}, 0, 255},  // 40
    {{}, 255, 255},  // 41
    {{}, 255, 255},  // 42
    {{}, 255, 255},  // 43
    {{}, 255, 255},  // 44
    {{}, 255, 255},  // 45
    {{}, 0, 255},  // 46
    {{}, 0, 255},  // 47
    {{}, 255, 255},  // 48
    {{}, 255, 255},  // 49
    {{19, 20}, 0, 255},  // 50
    {{19, 20}, 0, 255},  // 51
    {{19, 20}, 0, 255},  // 52
    {{9, 11}, 0, 255},  // 53
    {{9, 11}, 0, 255},  // 54
    {{9, 11}, 0, 255},  // 55
    {{9, 11}, 0, 255},  // 56
    {{1, 21}, 0, 255},  // 57
    {{1, 21}, 0, 255},  // 58
    {{1, 21}, 0, 255},  // 59
    {{1, 21}, 0, 255},  // 60
    {{1, 21}, 0, 255},  // 61
    {{1, 21}, 0, 255},  // 62
    {{}, 0, 255},  // 63
    {{}, 0, 255},  // 64
    {{}, 0, 255},  // 65
    {{}, 0, 255},  // 66
    {{}, 0, 255},  // 67
};

// Indices 23 to 62 carry two formats. Outside that range there is one: 1 for the indices in the
// set, 4 for the others, so index 0 gives 4 and index 22 gives 1.
std::vector<u8> resample_formats_of(u32 i) {
  if (i >= 23 && i <= 62) return {1, 21};
  static const std::set<u32> on_one = {1, 2, 3, 5, 7, 10, 11, 15, 17, 22};
  return {static_cast<u8>(on_one.count(i) != 0 ? 1 : 4)};
}

TEST_F(ShaderFamilies, StartUpEndsWithTheFormatAndByteColumns) {
  begin();
  // The table has to be set before the run that reads it. It is taken away again right after, so
  // that a later start-up in this process does not find it.
  gfx_set_family_registrations(&g_batch_family_registrations);
  gfx_run_family_registrations();
  gfx_set_family_registrations(nullptr);
  const ShaderFamily* resample = gfx_family(0);
  const ShaderFamily* proshade = gfx_family(1);
  const ShaderFamily* planet = gfx_family(2);
  ASSERT_TRUE(resample != nullptr && proshade != nullptr && planet != nullptr);
  EXPECT_EQ(resample->filter, &perm_filter_resample);
  EXPECT_EQ(proshade->filter, &perm_filter_proshade);
  EXPECT_EQ(planet->filter, &perm_filter_planet);
  for (u32 i = 0; i < kResamplePermutations; ++i) {
    EXPECT_EQ(families_marked(&resample->permutations[i]), resample_formats_of(i)) << "Resample " << i;
    // Tag 0xFFFF is 255 in both bytes, the same state that rows 255, 255 of the ProShade table
    // describe.
    EXPECT_EQ(resample->permutations[i].tag, 0xFFFF);
  }
  for (u32 i = 0; i < kProShadePermutations; ++i) {
    SCOPED_TRACE("ProShade " + std::to_string(i));
    std::vector<u8> want = kProShadeEnds[i].formats;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(families_marked(&proshade->permutations[i]), want);
    const u16 tag = proshade->permutations[i].tag;
    EXPECT_EQ(tag & 0xFF, kProShadeEnds[i].first);
    EXPECT_EQ(tag >> 8, kProShadeEnds[i].second);
  }
  // Only the glow permutation draws with format 24.
  const std::vector<u8> planet_formats[4] = {{10}, {24}, {10}, {10}};
  for (u32 i = 0; i < kPlanetPermutations; ++i) {
    EXPECT_EQ(families_marked(&planet->permutations[i]), planet_formats[i]) << "Planet " << i;
  }
  // A second run marks again and writes no bytes: a byte changed since
  // stays as it is.
  gfx_family(1)->permutations[14].tag = 0x1234;
  perm_register_proshade();
  EXPECT_EQ(gfx_family(1)->permutations[14].tag, 0x1234);
}

// ---- The batch kinds' families ----

struct KindFamily {
  // Also picks the key table in the tests below: 4 means kUberKeys and anything else
  // kBuildingKeys. A third family added to the list needs its own branch there.
  u32 slot;
  const char* name;
  void (*reg)();
  const u8* set;
  u32 set_size;
  u32 permutations;
  PermFilterFn filter;
};
std::vector<KindFamily> kind_families() {
  return {{4, "PellanUber", perm_register_uber, kShaderSetPellanUber, kShaderSetPellanUber_size, kUberPermutations,
           perm_filter_uber},
          {6, "BuildingShade", perm_register_building, kShaderSetBuildingShade, kShaderSetBuildingShade_size,
           kBuildingPermutations, perm_filter_building}};
}

TEST_F(ShaderFamilies, TheKindsFamiliesLoadOnceAndMarkNothing) {
  begin();
  for (const KindFamily& k : kind_families()) {
    SCOPED_TRACE(k.name);
    // The harness count is a running total, so the test takes it before the first call and again
    // after it. The second call must leave it where it was.
    const u32 vs_before = plat::harness::gfx_count(GfxCall::CreateVertexShader);
    k.reg();
    ShaderFamily* family = gfx_family(k.slot);
    ASSERT_NE(family, nullptr);
    const u32 made = plat::harness::gfx_count(GfxCall::CreateVertexShader);
    EXPECT_GT(made, vs_before);
    k.reg();
    EXPECT_EQ(gfx_family(k.slot), family);
    EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateVertexShader), made) << "a second call loads nothing";
    EXPECT_EQ(family->permutation_count, k.permutations);
    EXPECT_EQ(family->filter, k.filter);
    for (u32 i = 0; i < family->permutation_count; ++i) {
      EXPECT_EQ(family->permutations[i].tag, 0xFFFF);
      EXPECT_TRUE(families_marked(&family->permutations[i]).empty()) << i;
      // Each permutation's pixel shader names the key of the first
      // permutation that shares it (its own when none before does).
      const auto ps = plat::harness::gfx_shader(family->permutations[i].shaders.ps);
      // Finds the lowest permutation that has the same pixel shader. The loop needs no bound,
      // because it stops at i itself at the latest.
      u32 first = 0;
      while (family->permutations[first].shaders.ps != family->permutations[i].shaders.ps) ++first;
      EXPECT_EQ(ps.key, k.slot == 4 ? kUberKeys[first] : kBuildingKeys[first]);
    }
  }
  // Two entries after four calls: a repeated registration adds none, and the list keeps the order
  // in which the families came.
  EXPECT_EQ(g_families.list_count, 2u);
  EXPECT_EQ(g_families.list[0].name_hash, perm_name_hash("PellanUber"));
  EXPECT_EQ(g_families.list[1].name_hash, perm_name_hash("BuildingShade"));
  // The kinds mark through the filter path.
  const PermutationFilter glass{0x3C, 0, 0x180, 0x100};
  // Marks format 17 for the permutations the filter lets through. Permutation 0 is dropped for
  // bits 7-8 of its key, and 1 to 3 must end with 17 and no other format.
  gfx_perm_ensure_range(gfx_family(6), 17, &glass);
  EXPECT_TRUE(families_marked(&gfx_family(6)->permutations[0]).empty());
  for (u32 i = 1; i < 4; ++i) EXPECT_EQ(families_marked(&gfx_family(6)->permutations[i]), std::vector<u8>{17});
}

TEST_F(ShaderFamilies, BrokenCopiesOfTheKindsSetsAreRefusedAndTheSlotStaysEmpty) {
  begin();
  for (const KindFamily& k : kind_families()) {
    SCOPED_TRACE(k.name);
    const fsfgw::Bytes good(k.set, k.set + k.set_size);
    // One name hash per permutation, in permutation order. The description below points into this
    // vector, so it must be complete before that and outlive the load.
    std::vector<u32> hashes;
    for (u32 i = 0; i < k.permutations; ++i) {
      hashes.push_back(k.slot == 4 ? perm_key_name_hash("PellanUber", kUberKeys[i])
                                   : perm_key_name_hash("BuildingShade", kBuildingKeys[i]));
    }
    u32 refused = 0;
    for (const fsfgw::BrokenCopy& c : fsfgw::broken_copies(good)) {
      // Some copies are changed in ways the loader does not refuse; they say nothing about refusal
      // and are left out.
      if (!c.loader_refuses) continue;
      SCOPED_TRACE(c.name);
      std::vector<u8> aligned(c.bytes.size() + 16);
      // Rounds up to a 16-byte boundary, so alignment plays no part in the result: an address
      // ending in 8 moves on by 8, an aligned one by 0. The shift is 15 at most, which the 16
      // spare bytes cover.
      u8* at = aligned.data() + (16 - reinterpret_cast<uintptr_t>(aligned.data()) % 16) % 16;
      std::memcpy(at, c.bytes.data(), c.bytes.size());
      const ShaderFamilyDesc desc{k.filter, perm_name_hash(k.name), at, 0xFFFF, 0, static_cast<u8>(k.permutations),
                                  nullptr, hashes.data()};
      // Capturing must be ended before it can start again. The check in between is an EXPECT,
      // which does not return, so the two calls stay paired.
      testing::internal::CaptureStderr();
      EXPECT_EQ(gfx_load_shader_family(k.slot, &desc), nullptr);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("is refused"), std::string::npos) << err;
      // The slot must be empty after every refusal; the next copy then starts from the same state.
      EXPECT_EQ(gfx_family(k.slot), nullptr);
      ++refused;
    }
    // Counted per family, so a list of copies that shrank, or was mostly skipped, cannot pass
    // unnoticed.
    EXPECT_GE(refused, 14u);
  }
}

// Every family through renderer start-up, a lost device's reset and the
// device made again; shut down leaves nothing alive.
TEST_F(ShaderFamilies, AllFiveSetsSurviveLossAndResetAndLeaveNothingAlive) {
  static const FamilyRegisterFn kFive[1] = {+[] {
    perm_register_resample();
    perm_register_proshade();
    perm_register_planet();
    perm_register_uber();
    perm_register_building();
  }};
  // Static, because start-up is handed the table by pointer. A single function registers all five
  // families, in the order of its calls.
  static const FamilyRegistrations kTable = {kFive, 1, 0};
  gfx_set_family_registrations(&kTable);
  provider_.client = RenderClient{nullptr, gfxtest::test_provider_fill, nullptr};
  gfx_renderer_init(&provider_.client);
  gfx_set_family_registrations(nullptr);
  ASSERT_EQ(g_families.list_count, 5u);
  const int shaders = plat::harness::gfx_live_objects("vertex shader") + plat::harness::gfx_live_objects("pixel shader");
  const u8* sets[5] = {kShaderSetResample, kShaderSetProShade, kShaderSetPlanet, kShaderSetPellanUber,
                       kShaderSetBuildingShade};
  int want = 0;
  for (const u8* s : sets) {
    FsfgHeader h;
    // The expected numbers are read from the headers of the embedded sets, so they follow the sets
    // when those are built again.
    std::memcpy(&h, s, sizeof(h));
    want += h.vertex_shaders + h.pixel_shaders;
  }
  EXPECT_EQ(shaders, want);
  const u32 resets = device().resets;
  // Arms the loss for the very next present. The first frame below runs into it, and by the end of
  // the second exactly one reset must have happened.
  plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
  frame();
  frame();
  EXPECT_EQ(device().resets, resets + 1) << "the reset was refused";
  // The same total as before the loss: a smaller one would mean lost shaders, a larger one shaders
  // made twice without a release.
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex shader") + plat::harness::gfx_live_objects("pixel shader"), want);
  ASSERT_TRUE(gfx_device_recreate());
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex shader") + plat::harness::gfx_live_objects("pixel shader"), want);
  const ShaderFamily* uber = gfx_family(4);
  for (u32 i = 0; i < uber->permutation_count; ++i) {
    EXPECT_NE(uber->permutations[i].shaders.vs, nullptr);
    EXPECT_NE(uber->permutations[i].shaders.ps, nullptr);
  }
  gfx_renderer_shutdown();
  // Without a name the harness counts live objects of every kind, so anything left over shows and
  // not only shaders.
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
}

}  // namespace
