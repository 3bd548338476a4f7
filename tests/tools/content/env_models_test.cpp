// The level environments' own models: the small planet's ground tiles and
// the city's buildings pass their rule, which refuses a tile that leaves
// part of its patch bare or reaches below the sphere and a building that
// does not fill its footprint, does not stand from 0 to 1 or has no window;
// every tile link and level 5's element links of the demo description name
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/types.h"
#include "tools/content/env_models.h"

namespace {

TEST(EnvModels, TilesAndBuildingsKeepTheirShapesAndTheLinksNameThem) {
  std::string error;
  EXPECT_TRUE(content::check_env_models(content::env_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) {
         for (content::Solid& solid : s->models[0].groups[0].solids) solid.size[0] *= 0.5f;
       },
       "tile 0: does not cover its patch"},
      {[](content::ModelContentSet* s) { s->models[1].groups[0].solids[1].at[1] = -0.5f; }, "tile 1: reaches below the sphere"},
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "not three tiles and two buildings"},
      {[](content::ModelContentSet* s) {
         for (content::Solid& solid : s->models[3].groups[0].solids) solid.size[2] *= 0.5f;
       },
       "building 0: does not fill its footprint"},
      {[](content::ModelContentSet* s) {
         for (content::Solid& solid : s->models[4].groups[0].solids) solid.at[1] += 0.3f;
       },
       "building 1: does not stand from 0 to 1"},
      {[](content::ModelContentSet* s) {
         for (content::Solid& solid : s->models[3].groups[0].solids) solid.colour = 0xFF56606Cu;
       },
       "building 0: has no window"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::env_model_content();
    c.change(&set);
    error.clear();
    EXPECT_FALSE(content::check_env_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  // The five tile links ("TILE" 1-5) name the tiles' model keys.
  std::ifstream in(ZORVANE_DEMO_DESC);
  std::stringstream text;
  text << in.rdbuf();
  const std::string desc = text.str();
  for (u32 i = 1; i <= 5; ++i) {
    char head[40];
    std::snprintf(head, sizeof(head), "item 0x54494C45%08X u64:0x", i);
    const size_t at = desc.find(head);
    ASSERT_NE(at, std::string::npos) << i;
    const u64 key = std::stoull(desc.substr(at + std::strlen(head), 16), nullptr, 16);
    bool tile = false;
    for (const u32 name : content::kEnvTileNames) tile = tile || key == content::model_content_key(name, content::kEnvModelFamily);
    EXPECT_TRUE(tile) << "TILE " << i << " names 0x" << std::hex << key;
  }
  // Level 5's city lists the element keys "EL96" 0x11-0x17, each linked to
  // a building (the front end's element model's lit nodes read lights no
  // level sets, and drew black).
  const size_t record = desc.find("item 0x53434E4500000005 ");
  ASSERT_NE(record, std::string::npos);
  const size_t list = desc.find("mark:list", record);
  ASSERT_NE(list, std::string::npos);
  for (u32 i = 0x11; i <= 0x17; ++i) {
    char key[40];
    std::snprintf(key, sizeof(key), "u64:0x454C3936%08X", i);
    const size_t listed = desc.find(key, list);
    EXPECT_TRUE(listed != std::string::npos && listed < desc.find('\n', desc.find('\n', list) + 1)) << key;
    char head[40];
    std::snprintf(head, sizeof(head), "item 0x454C3936%08X u64:0x", i);
    const size_t at = desc.find(head);
    ASSERT_NE(at, std::string::npos) << i;
    const u64 model = std::stoull(desc.substr(at + std::strlen(head), 16), nullptr, 16);
    bool building = false;
    for (const u32 name : content::kEnvBuildingNames) {
      building = building || model == content::model_content_key(name, content::kEnvModelFamily);
    }
    EXPECT_TRUE(building) << "EL96 " << i << " names 0x" << std::hex << model;
  }
}

}  // namespace
