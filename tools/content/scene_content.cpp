#include "tools/content/scene_content.h"

#include <cmath>
#include <cstdio>

#include "game/environments/scene_graph.h"
#include "tools/scene/scene_writer.h"

namespace content {

namespace {

constexpr float kSceneContentFps = 15.0f;
// The data types' name hashes: camera tracks (51) and their words (52).
constexpr uint32_t kSceneContentHashTrack = 0x073E8A48u;
constexpr uint32_t kSceneContentHashWords = 0x3DD73DBBu;

struct SceneContentEnv {
  const char* name;
  bool other_order;
  uint32_t markers[2];  // the frames of the scene's two markers
};
const SceneContentEnv kSceneContentEnvs[] = {
    {"mining_station/Mining_Station", false, {0, 120}},
    {"Grid/Grid_Level", true, {0, 90}},
    {"Singularity/Singularity", false, {0, 60}},
    {"Industrial/Industrial", false, {0, 90}},
};

// The four demo scenes (game/play/demo_content.desc) share their counts:
// 12 model instances (two links of 4 and 8 nodes), the particle bits of
// their four elements, 5 lights, no screen-effect mask, and the camera cut
// with two markers. Their clip runs 8 s: 121 frames at 15 a second.
constexpr uint32_t kSceneBakeInstances = 12;
constexpr uint32_t kSceneBakeParticleBits = 4;
constexpr uint32_t kSceneBakeLights = 5;
constexpr uint32_t kSceneBakeCuts = 3;
constexpr uint32_t kSceneBakeFrames = 121;

// The baked images of a scene: every instance in view (bit 0) with a
// distance band (bits 4-7) that moves with the frame; every particle bit
// set; the lights on for the first half of each beat (8 frames, 112.5
// beats a minute); the flag byte's bit 0; the camera cut at frame 0 and
// each marker's bit for a second around its frame.
std::vector<std::vector<uint8_t>> scene_content_baked(const SceneContentEnv& e) {
  const SceneImageLayout l = scene_image_layout(kSceneBakeInstances, kSceneBakeParticleBits, kSceneBakeLights, 0.0f,
                                                kSceneBakeCuts);
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t f = 0; f < kSceneBakeFrames; ++f) {
    std::vector<uint8_t> im(l.bytes, 0);
    for (uint32_t i = 0; i < kSceneBakeInstances; ++i) im[l.instances_at + i] = static_cast<uint8_t>(1u | (((i + f / 15) & 15u) << 4));
    for (uint32_t b = 0; b < kSceneBakeParticleBits; ++b) im[l.particles_at + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    for (uint32_t i = 0; i < kSceneBakeLights; ++i) im[l.lights_at + i * l.light_stride] = f % 8 < 4 ? 1 : 0;
    im[l.flag_at] = 1;
    if (f == 0) im[l.cuts_at] |= 1;
    for (uint32_t m = 0; m < 2; ++m) {
      const uint32_t at = e.markers[m];
      if (f + 15 >= at && f <= at + 15) im[l.cuts_at + (m + 1) / 8] |= static_cast<uint8_t>(1u << ((m + 1) % 8));
    }
    images.push_back(std::move(im));
  }
  return images;
}

std::string scene_content_key(uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(key));
  return text;
}

// One channel's values packed: runs of equal words become a run word.
void scene_content_pack(const std::vector<uint16_t>& values, std::vector<uint16_t>* out) {
  for (size_t i = 0; i < values.size();) {
    size_t j = i + 1;
    while (j < values.size() && values[j] == values[i] && j - i < 0x7FFF) ++j;
    if (j - i >= 3) {
      out->push_back(static_cast<uint16_t>(0x8000u + (j - i)));
      out->push_back(values[i]);
    } else {
      for (size_t k = i; k < j; ++k) out->push_back(values[k]);
    }
    i = j;
  }
}

}  // namespace

uint32_t scene_content_image_bytes() {
  return scene_image_layout(kSceneBakeInstances, kSceneBakeParticleBits, kSceneBakeLights, 0.0f, kSceneBakeCuts).bytes;
}

std::vector<SceneFileContent> scene_content_files() {
  std::vector<SceneFileContent> out;
  for (const SceneContentEnv& e : kSceneContentEnvs) {
    SceneFileContent f;
    f.name = e.name;
    std::string error;
    zvtool::write_scene_file(kSceneContentFps, scene_content_baked(e), e.other_order, &f.bytes, &error);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<CameraTrackContent> scene_content_tracks() {
  // The scattered field's fixed pose looks along (0.134, 0.028, -0.991).
  constexpr double kSharedTrackHeading = -1.436;
  std::vector<CameraTrackContent> out;
  const uint32_t n = 360, rate = 2;
  // {min, max} per channel: heading, pitch, distance, pivot height, pivot depth.
  const int16_t bounds[5][2] = {{-4, 4}, {-1, 1}, {20, 50}, {-2, 4}, {-10, 10}};
  // Types 96 and 163, then the ring corridor of level 4 (type 115).
  const uint64_t keys[3] = {0x6aa725c130084f52ull, 0x6aa725c130084f53ull, 0x6aa725c130084f54ull};
  for (uint32_t t = 0; t < 3; ++t) {
    CameraTrackContent c;
    c.key = keys[t];
    c.words_key = 0x43414D5452000000ull | t;  // "CAMTR"
    c.words = {static_cast<uint16_t>(n), 0, static_cast<uint16_t>(rate)};
    for (const auto& b : bounds) {
      c.words.push_back(static_cast<uint16_t>(b[0]));
      c.words.push_back(static_cast<uint16_t>(b[1]));
    }
    for (uint32_t ch = 0; ch < 5; ++ch) {
      std::vector<uint16_t> values;
      for (uint32_t k = 0; k < n; ++k) {
        const double s = static_cast<double>(k) / rate;
        double v = 0.0;
        switch (ch) {
          // The second track is shared by the small planet and the
          // scattered field, whose star grid stands beyond the far plane
          // of a camera looking along -z: it swings about the scattered
          // field's fixed heading, so every corner of the view meets that
          // plane. The others keep their wider swing.
          case 0:
            v = t == 1 ? kSharedTrackHeading + 0.15 * std::sin(s * 0.05) : -1.129228 + 0.5 * std::sin(s * 0.05 + t);
            break;
          case 1: v = 0.15 * std::sin(s * 0.11); break;
          case 2: v = 33.183 + (t == 0 ? 4.0 : 2.0) * std::sin(s * 0.03); break;
          case 3: v = t == 0 ? 1.0 : 0.5; break;
          default: v = 0.0; break;
        }
        const double q = (v - bounds[ch][0]) / (bounds[ch][1] - bounds[ch][0]) * 32767.0;
        values.push_back(static_cast<uint16_t>(std::lround(q < 0.0 ? 0.0 : (q > 32767.0 ? 32767.0 : q))));
      }
      scene_content_pack(values, &c.words);
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string scene_content_description(std::vector<OutFile>* files) {
  std::string desc = "# The background environments' scene files and the planet scenes' camera tracks.\n";
  for (SceneFileContent& f : scene_content_files()) {
    const std::string path = "background/" + f.name + ".ma.pvs_pc";
    desc += "resource " + path + " file:../" + path + "\n";
    files->push_back({path, std::move(f.bytes)});
  }
  char hash[16];
  std::snprintf(hash, sizeof(hash), "0x%08X", kSceneContentHashTrack);
  std::string tracks = std::string("table ") + hash + " form=strided data=content/camera_tracks.bin\n";
  std::snprintf(hash, sizeof(hash), "0x%08X", kSceneContentHashWords);
  std::string words = std::string("table ") + hash + " form=per-item data=content/camera_track_words.bin align=2\n";
  for (const CameraTrackContent& c : scene_content_tracks()) {
    tracks += "item " + scene_content_key(c.key) + " u64:" + scene_content_key(c.words_key) + " zero:8\n";
    words += "item " + scene_content_key(c.words_key);
    for (const uint16_t w : c.words) words += " u16:" + std::to_string(w);
    words += "\n";
  }
  return desc + tracks + words;
}

}  // namespace content
