// The level environments' own models: the small planet's ground tiles pass
// their rule, which refuses a tile that leaves part of its patch bare or
// reaches below the sphere, and every tile link of the demo description
// names one of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/types.h"
#include "tools/content/env_models.h"

namespace {

TEST(EnvModels, TheGroundTilesCoverTheirPatchesAndTheLinksNameThem) {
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
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "not three tiles"},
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
}

}  // namespace
