// Shader families: registration of the three start-up families against
// their manifests, slots that are taken, re-creation, refused sets, marking
// through a filter, and the feature table of family 0.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/level.h"
#include "engine/assets/stream.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/vertex_format.h"
#include "shaders/sets.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/shaders/fsfg_writer.h"

namespace {

using gfxtest::DeviceTest;
using plat::harness::GfxCall;


// Reads and parses the manifest `name`.fam from the shader directory. ASSERT macros need a void
// function, so a file that can't be read or parsed is recorded as a failure and the helper still
// returns. Callers must therefore check the number of permutations with ASSERT before they index
// into it.
fsfgw::Manifest manifest(const std::string& name) {
  fsfgw::Bytes text;
  EXPECT_TRUE(fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/" + name + ".fam", &text)) << name;
  fsfgw::Manifest m;
  std::string error;
  EXPECT_TRUE(fsfgw::parse_manifest(std::string(text.begin(), text.end()), &m, &error)) << error;
  return m;
}

// Copies the header out of the front of the set, because a plain byte array gives no promise of
// the alignment a FsfgHeader pointer would need.
FsfgHeader header_of(const u8* set) {
  FsfgHeader h;
  std::memcpy(&h, set, sizeof(h));
  return h;
}

// The Planet descriptor as its registration builds it, without switches.
const u32* planet_hashes() {
  // Static because the descriptor keeps only a pointer to the hashes, which must outlive this
  // call. Each call writes the same values again, so pointers handed out earlier stay correct.
  static u32 hashes[kPlanetPermutations];
  for (u32 i = 0; i < kPlanetPermutations; ++i) hashes[i] = perm_key_name_hash("Planet", kPlanetKeys[i]);
  return hashes;
}
// Returned by value, so a test can change one member, as the filter test does, without affecting
// the others.
ShaderFamilyDesc desc_of_good() {
  return ShaderFamilyDesc{nullptr, perm_name_hash("Planet"), kShaderSetPlanet, 0xFFFF, 0, kPlanetPermutations,
                          nullptr, planet_hashes()};
}

class Families : public gfxtest::FormatsTest {
 protected:
  // Sums the create calls of both shader stages. Tests take it before and after a load: an
  // unchanged sum shows that nothing was created, not even an object that was released again at
  // once.
  static u32 shaders_made() {
    return plat::harness::gfx_count(GfxCall::CreateVertexShader) + plat::harness::gfx_count(GfxCall::CreatePixelShader);
  }
};

// What one family must look like once it is registered: its slot, its hashed name, the manifest it
// was built from and its compiled set.
struct FamilyCase {
  u32 slot;
  const char* name;
  const char* file;
  const u8* set;
  u16 tag;
};
// The rows stand in registration order, since the first test compares row n with entry n of the
// family list.
const FamilyCase kFamilies[] = {
    {0, "Resample", "resample", kShaderSetResample, 0xFFFF},
    {1, "ProShade", "proshade", kShaderSetProShade, 0xFF00},
    {2, "Planet", "planet", kShaderSetPlanet, 0xFFFF},
};

// The formats whose slot array marks the permutation.
std::vector<u8> marked_formats(const ShaderPermutation* p) {
  std::vector<u8> out;
  // Id 0 is left out, and the rising walk gives a sorted result. A list in any other order has to
  // be sorted before it is compared with this one.
  for (u32 f = 1; f < kVertexFormatIds; ++f) {
    if (*gfx_perm_slot_of(p, f) != nullptr) out.push_back(static_cast<u8>(f));
  }
  return out;
}

TEST_F(Families, RegistrationCreatesEveryShaderAndMarksTheManifestsFormats) {
  // The formats must exist before the registrations run, because marking a permutation stores the
  // format's declaration pointer in its slot.
  begin();
  gfx_set_family_registrations(&g_batch_family_registrations);
  // Taken after begin(), whose device start carves its own pools, so the difference below counts
  // the registrations' memory alone.
  const u8* arena_before = mem_up_mark(&g_arena);
  gfx_run_family_registrations();
  EXPECT_LE(static_cast<u64>(mem_up_mark(&g_arena) - arena_before), g_batch_family_registrations.arena_bytes)
      << "registration takes more arena than start-up reserves";
  // The table pointer is global. It is cleared so that a later renderer start-up doesn't run these
  // registrations again.
  gfx_set_family_registrations(nullptr);

  // The expected totals come from the set headers, which count a shader once however many
  // permutations use it. Adding up the permutations would give too many.
  u32 vertex = 0, pixel = 0;
  for (const FamilyCase& c : kFamilies) {
    const FsfgHeader h = header_of(c.set);
    vertex += h.vertex_shaders;
    pixel += h.pixel_shaders;
  }
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateVertexShader), vertex);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreatePixelShader), pixel);
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex shader"), static_cast<int>(vertex));
  EXPECT_EQ(plat::harness::gfx_live_objects("pixel shader"), static_cast<int>(pixel));
  ASSERT_EQ(g_families.list_count, 3u);

  for (u32 n = 0; n < 3; ++n) {
    const FamilyCase& c = kFamilies[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(g_families.list[n].name_hash, perm_name_hash(c.name));
    EXPECT_EQ(g_families.list[n].slot, c.slot);
    const ShaderFamily* family = gfx_family(c.slot);
    ASSERT_NE(family, nullptr);
    const fsfgw::Manifest m = manifest(c.file);
    // An ASSERT, as the loop below indexes the manifest with the family's own count.
    ASSERT_EQ(family->permutation_count, m.permutations.size());
    fsfgw::Bytes built;
    fsfgw::SetLayout layout;
    std::string error;
    // The set is built again from the manifest only for its layout, whose pixel_of gives the pixel
    // program of each permutation.
    ASSERT_TRUE(fsfgw::build_set(m, &built, &error, &layout)) << error;
    for (u32 i = 0; i < family->permutation_count; ++i) {
      SCOPED_TRACE("permutation " + std::to_string(i));
      const ShaderPermutation& p = family->permutations[i];
      const fsfgw::Permutation& want = m.permutations[i];
      const auto vs = plat::harness::gfx_shader(p.shaders.vs);
      const auto ps = plat::harness::gfx_shader(p.shaders.ps);
      ASSERT_NE(vs.id, 0u);
      ASSERT_NE(ps.id, 0u);
      // The pixel shader is its row's: shared by the permutations that
      // declare the same, it carries the first one's key and name.
      const u32 program = layout.pixel_of[i];
      // Finds the first permutation with the same program. With pixel_of = {0, 1, 0}, permutation
      // 2 has program 0 and the walk stops at 0, so the shader must carry permutation 0's key. It
      // stops at i at the latest, since i itself matches.
      u32 first = 0;
      while (layout.pixel_of[first] != program) ++first;
      EXPECT_EQ(ps.slot, c.slot);
      EXPECT_EQ(ps.key, m.permutations[first].key);
      EXPECT_EQ(ps.name, fsfgw::permutation_name(c.name, m.permutations[first].key));
      EXPECT_EQ(ps.program, program);
      EXPECT_EQ(vs.slot, c.slot);
      // ProShade's bytes follow from each key.
      EXPECT_EQ(p.tag, c.slot == 1 ? perm_proshade_tag(want.key) : c.tag);
      // The pixel shader's byte count sits in the upper 16 bits and the vertex shader's in the
      // lower: 0x120 and 0x80 bytes give 0x01200080.
      EXPECT_EQ(p.size_word, ps.bytes << 16 | vs.bytes);
      // The index is found from the permutation's address alone, so the pointer must be to the
      // family's own entry and not to a copy.
      EXPECT_EQ(gfx_permutation_index(&p), i);
      // Marked for the manifest's formats, and each of them holds every
      // input the vertex shader declares.
      std::vector<u8> formats = want.formats;
      // The manifest lists formats in its own order, while marked_formats returns them rising.
      std::sort(formats.begin(), formats.end());
      EXPECT_EQ(marked_formats(&p), formats);
      for (u8 f : formats) {
        const auto decl = plat::harness::gfx_declaration(g_vertex_formats.formats[f].declaration);
        for (const auto& in : vs.inputs) {
          // An input is matched by usage and usage index only. Stream, offset and data type may
          // differ from format to format.
          const bool held = std::any_of(decl.elements.begin(), decl.elements.end(), [&](const D3DVERTEXELEMENT9& e) {
            return e.Usage == in.usage && e.UsageIndex == in.index;
          });
          EXPECT_TRUE(held) << "format " << int{f} << " lacks input " << int{in.usage} << "." << int{in.index};
        }
      }
    }
  }
}

// Renderer start-up: the family slots are cleared, the formats made, and
// the registrations run after them, in table order.
std::vector<std::string> g_steps;
// Notes what start-up has done by the time the first registration runs. Slot 5 was filled by the
// test and must be empty again, and format 24, the last built-in, must have its declaration. It
// then loads Planet for the second registration to find.
void first_registration() {
  g_steps.push_back(std::string("first:") + (gfx_family(5) == nullptr ? "slots clear" : "slot 5 taken") + "," +
                    (g_vertex_formats.formats[24].declaration != nullptr ? "formats made" : "no formats"));
  perm_register_planet();
}
// Sees Planet in slot 2 only if the first registration ran before it, which proves the table
// order.
void second_registration() { g_steps.push_back(gfx_family(2) != nullptr ? "second:planet loaded" : "second:none"); }
const FamilyRegisterFn kTestRegistrations[2] = {first_registration, second_registration};
const FamilyRegistrations kTestTable = {kTestRegistrations, 2, 0};

TEST_F(Families, RendererStartUpRunsTheRegistrationsAfterTheFormatsAndShutDownReleasesThem) {
  // A leftover family in a slot that none of the three real families uses, so only the clearing at
  // start-up can empty it.
  static ShaderFamily stale{};
  g_families.slots[5] = &stale;
  g_steps.clear();
  gfx_set_family_registrations(&kTestTable);
  // begin() isn't called here, because gfx_renderer_init opens the device itself. started_ stays
  // false, so the fixture's teardown doesn't stop a device that this test has already shut down.
  provider_.client = RenderClient{nullptr, gfxtest::test_provider_fill, nullptr};
  gfx_renderer_init(&provider_.client);
  gfx_set_family_registrations(nullptr);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"first:slots clear,formats made", "second:planet loaded"}));
  EXPECT_EQ(g_geometry_counter, 1);
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex declaration"), 24);
  gfx_renderer_shutdown();
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
  // The pointer must be cleared as well as the object released, or a later start could take the
  // old declaration for a live one.
  EXPECT_EQ(g_vertex_formats.formats[1].declaration, nullptr);
}

TEST_F(Families, ATakenSlotLoadsNothingAndStillMarks) {
  begin();
  perm_register_planet();
  const ShaderFamily* planet = gfx_family(2);
  ASSERT_NE(planet, nullptr);
  const u32 made = shaders_made();
  // A second registration of the same family must create no shader, keep the same family object
  // and add no second entry to the list.
  perm_register_planet();
  EXPECT_EQ(shaders_made(), made);
  EXPECT_EQ(gfx_family(2), planet);
  EXPECT_EQ(g_families.list_count, 1u);

  // Slot 0 held by another family: the Resample registration loads nothing
  // and marks what that family has.
  const ShaderFamilyDesc other = desc_of_good();
  // Planet's set goes into slot 0, where Resample would normally load, so the two families differ
  // in name and in number of permutations.
  ASSERT_NE(gfx_load_shader_family(0, &other), nullptr);
  const u32 before = shaders_made();
  perm_register_resample();
  EXPECT_EQ(shaders_made(), before);
  EXPECT_EQ(gfx_family(0)->permutation_count, kPlanetPermutations);
  // Null here means that the slot is taken, not that the set is bad. The family already there has
  // to be fetched with gfx_family.
  EXPECT_EQ(gfx_load_shader_family(0, &other), nullptr) << "a slot is filled once";
}

TEST_F(Families, AfterReCreationEveryPermutationNamesTheNewShaders) {
  begin();
  perm_register_resample();
  perm_register_planet();
  // Ids are compared rather than pointers, since a new object may be given the address of one just
  // released.
  struct Ids {
    u32 vs, ps;
  };
  auto ids_of = [](const ShaderFamily* f) {
    std::vector<Ids> out;
    for (u32 i = 0; i < f->permutation_count; ++i) {
      out.push_back(Ids{plat::harness::gfx_shader(f->permutations[i].shaders.vs).id,
                        plat::harness::gfx_shader(f->permutations[i].shaders.ps).id});
    }
    return out;
  };
  const auto resample = ids_of(gfx_family(0));
  const auto planet = ids_of(gfx_family(2));
  // The old ids are collected before this call, because it replaces the shader objects they were
  // read from.
  ASSERT_TRUE(gfx_device_recreate());
  // The live count must equal one full set for each family. A higher number would mean that old
  // shaders were kept, or that a shared one was created once per permutation.
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex shader") + plat::harness::gfx_live_objects("pixel shader"),
            static_cast<int>(header_of(kShaderSetResample).vertex_shaders + header_of(kShaderSetResample).pixel_shaders +
                             header_of(kShaderSetPlanet).vertex_shaders + header_of(kShaderSetPlanet).pixel_shaders));
  const auto resample_now = ids_of(gfx_family(0));
  const auto planet_now = ids_of(gfx_family(2));
  for (size_t i = 0; i < resample.size(); ++i) {
    EXPECT_NE(resample_now[i].vs, 0u);
    EXPECT_NE(resample_now[i].ps, 0u);
    EXPECT_NE(resample_now[i].vs, resample[i].vs) << i;
    EXPECT_NE(resample_now[i].ps, resample[i].ps) << i;
  }
  for (size_t i = 0; i < planet.size(); ++i) {
    EXPECT_NE(planet_now[i].ps, 0u);
    EXPECT_NE(planet_now[i].ps, planet[i].ps) << i;
  }
  // The permutations that share a vertex shader share the new one.
  const ShaderFamily* f = gfx_family(0);
  // Permutations 12 and 14 use one vertex shader, so both must point at the same new object and
  // not at two equal ones.
  EXPECT_EQ(f->permutations[12].shaders.vs, f->permutations[14].shaders.vs);
  // The first bind after the re-creation must reach the device for both stages.
  gfx_bind_shader_pair(&f->permutations[5]);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::SetVertexShader), 1u);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::SetPixelShader), 1u);
}

TEST_F(Families, BrokenSetsAreRefusedBeforeAnythingIsMade) {
  begin();
  const fsfgw::Bytes good(kShaderSetPlanet, kShaderSetPlanet + kShaderSetPlanet_size);
  const auto copies = fsfgw::broken_copies(good);
  // Guards the loop: with an empty list of copies the test would pass without checking anything.
  ASSERT_GE(copies.size(), 14u);
  for (const fsfgw::BrokenCopy& c : copies) {
    SCOPED_TRACE(c.name);
    // Everything but the bytes matches the good descriptor, so a refusal can only come from the
    // damage in the set.
    const ShaderFamilyDesc desc{nullptr, perm_name_hash("Planet"), c.bytes.data(), 0xFFFF, 0, kPlanetPermutations,
                                nullptr, planet_hashes()};
    // Both counters keep growing from copy to copy, so each pass compares with its own starting
    // values.
    const u32 made = shaders_made();
    const u32 refused = g_families.refused;
    testing::internal::CaptureStderr();
    const ShaderFamily* family = gfx_load_shader_family(2, &desc);
    const std::string err = testing::internal::GetCapturedStderr();
    // A refusal must leave no trace but the counter and the message. The slot in particular stays
    // empty, so the next copy can be tried in it.
    if (c.loader_refuses) {
      EXPECT_EQ(family, nullptr);
      EXPECT_EQ(gfx_family(2), nullptr);
      EXPECT_EQ(shaders_made(), made);
      EXPECT_EQ(g_families.refused, refused + 1);
      EXPECT_NE(err.find("(slot 2) is refused"), std::string::npos) << err;
      continue;
    }
    // Only the device can tell: that shader is left null.
    plat::harness::expect_violation("gfx.shader.invalid");
    // The load as a whole succeeds. Only permutation 0 lacks its pixel shader, and permutation 1
    // shows that the others are still created.
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->permutations[0].shaders.ps, nullptr);
    EXPECT_NE(family->permutations[1].shaders.ps, nullptr);
    // A filled slot accepts no second load, so it is emptied by hand for the next copy.
    g_families.slots[2] = nullptr;
  }
  // Shows that the refusals above came from the damage, and that they left the slot usable.
  const ShaderFamilyDesc planet = desc_of_good();
  EXPECT_NE(gfx_load_shader_family(2, &planet), nullptr) << "the good set loads";
}

// A filter callback shortens the list before anything is marked.
std::vector<u32> g_filter_seen;
// Moves the odd entries to the front in place and returns how many there are: {0, 1, 2, 3} becomes
// 1, 3 with a count of 2. kept never passes i, so no entry is overwritten before it is read.
// Entries beyond the returned count must not be used.
u32 keep_odd(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter) {
  g_filter_seen = {count, family->slot, static_cast<u32>(filter->a)};
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    if (list[i] % 2 == 1) list[kept++] = list[i];
  }
  return kept;
}

TEST_F(Families, MarkingGoesThroughTheFamilysFilterFirst) {
  begin();
  ShaderFamilyDesc desc = desc_of_good();
  desc.filter = keep_odd;
  ShaderFamily* family = gfx_load_shader_family(2, &desc);
  ASSERT_NE(family, nullptr);
  const PermutationFilter filter{0x80, 0, 0, 1};
  // The range call offers all four permutations to the filter, which is why the recorded count is
  // 4.
  gfx_perm_ensure_range(family, 7, &filter);
  EXPECT_EQ(g_filter_seen, (std::vector<u32>{4, 2, 0x80}));
  const u8 list[] = {0, 1, 2};
  // Only three indices are offered, and the filter cuts them down to {1}.
  gfx_perm_ensure_list(family, 3, 9, list, &filter);
  EXPECT_EQ(g_filter_seen, (std::vector<u32>{3, 2, 0x80}));
  // Permutations 0 and 2 get nothing, 1 gets formats 7 and 9, and 3 gets only 7, because the list
  // for format 9 didn't contain it.
  for (u32 i = 0; i < 4; ++i) {
    std::vector<u8> want;
    if (i % 2 == 1) want.push_back(7);
    if (i == 1) want.push_back(9);
    EXPECT_EQ(marked_formats(&family->permutations[i]), want) << i;
  }
  EXPECT_EQ(*gfx_perm_slot_of(&family->permutations[1], 7), g_vertex_formats.formats[7].declaration);
}

// A slot array first made while a level group streams (the upward cursor
// above the stream's bookkeeping, which the swap-in gives back) is not
// handed back with it: what the cursor takes next leaves it alone.
TEST_F(Families, ASlotArrayMadeWhileAGroupStreamsOutlivesTheSwapIn) {
  begin();
  const ShaderFamilyDesc desc = desc_of_good();
  const ShaderFamily* family = gfx_load_shader_family(2, &desc);  // registration alone makes no slot array
  ASSERT_NE(family, nullptr);
  const u32 format = 1;
  IDirect3DVertexDeclaration9* declaration = g_vertex_formats.formats[format].declaration;
  ASSERT_NE(declaration, nullptr);
  // Sets the point to which the swap-in gives the arena back. Whatever is taken upward from here
  // on is lost at that moment.
  g_asset_stream.records_mark = mem_up_mark(&g_arena);
  // The first request for a slot makes the array, after the mark was set. Had it come from the
  // upward cursor, the swap-in would give it back.
  ASSERT_EQ(*gfx_perm_slot_get(&family->permutations[0], format), declaration);
  // The phase is kept across the swap-in and put back, so that a change to it doesn't reach later
  // tests.
  const u8 phase = g_app_phase;
  asset_stream_swap_in();
  g_app_phase = phase;
  g_asset_stream = AssetStreamState{};
  // Takes 64 KiB from the cursor and fills it with a pattern that isn't null. If the slot array
  // lay in the returned memory, the checks below would read 0xAB bytes instead of a declaration or
  // null.
  std::memset(mem_up_take(&g_arena, 1 << 16, 16), 0xAB, 1 << 16);
  EXPECT_EQ(*gfx_perm_slot_of(&family->permutations[0], format), declaration);
  for (u32 i = 1; i < family->permutation_count; ++i) {
    EXPECT_EQ(*gfx_perm_slot_of(&family->permutations[i], format), nullptr) << i;
  }
}

TEST_F(Families, EveryFeatureWordOfFamilyZeroIsItsPermutationsKey) {
  const fsfgw::Manifest m = manifest("resample");
  // An ASSERT, since the loop below indexes 64 entries without asking for the size.
  ASSERT_EQ(m.permutations.size(), 64u);
  std::set<u32> words;
  for (u32 i = 0; i < 64; ++i) {
    const u32 key = static_cast<u32>(m.permutations[i].key);
    // The lookup must give the manifest position back for each key, and the engine's key table
    // must hold the keys in that same order.
    EXPECT_EQ(gfx_resample_feature_index(key), static_cast<int>(i)) << std::hex << key;
    EXPECT_EQ(kResampleKeys[i], key) << i;
    words.insert(key);
  }
  // Every other word: the neighbours and one-bit changes of the table's words.
  int others = 0;
  for (u32 key : words) {
    // Each key gives 34 candidates: two neighbours and 32 single-bit changes. The unsigned
    // arithmetic wraps at both ends, so keys 0 and 0xFFFFFFFF need no special case.
    std::vector<u32> near = {key + 1, key - 1};
    for (u32 b = 0; b < 32; ++b) near.push_back(key ^ (1u << b));
    for (u32 w : near) {
      // A neighbour can itself be a key of the table, and then it has an index and not -1.
      if (words.count(w) != 0) continue;
      ++others;
      EXPECT_EQ(gfx_resample_feature_index(w), -1) << std::hex << w;
    }
  }
  // At most 64 x 34 = 2176 candidates exist. The lower limit shows that enough of them lie outside
  // the table for the loop to have tested something.
  EXPECT_GT(others, 1000);
}

}  // namespace
