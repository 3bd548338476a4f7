#pragma once
// The environments' generated content: the scene files of the demo's
// background environments (frame images walked by song time) and the two
// fixed camera tracks of the planet scenes, with their lines of the
// archive's description.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/content.h"

namespace content {

struct SceneFileContent {
  std::string name;  // the environment's name; the file is "background/" + name + ".ma.pvs_pc"
  std::vector<uint8_t> bytes;
};
// Environments 0, 1, 2 and 6: 15 frames a second over their scenes' 8 s
// clip, each image the size the scene graph's layout gives the demo
// scenes' counts; environment 1's file is written in the other byte order.
std::vector<SceneFileContent> scene_content_files();
// The images' size: the scene graph's layout of the demo scenes' counts.
uint32_t scene_content_image_bytes();

struct CameraTrackContent {
  uint64_t key;        // the type-51 record's key
  uint64_t words_key;  // the type-52 word item's key
  std::vector<uint16_t> words;
};
// The tracks of keys 0x6aa725c130084f52, 0x6aa725c130084f53 (the planet
// scenes) and 0x6aa725c130084f54 (level 4's ring corridor): three minutes
// at two keys a second, the constant channels as runs.
std::vector<CameraTrackContent> scene_content_tracks();

// The scene files as archive files and their resource lines, then the two
// tables of the tracks.
std::string scene_content_description(std::vector<OutFile>* files);

}  // namespace content
