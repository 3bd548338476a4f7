#pragma once
// The keyboard's key images, drawn by our own hand (no source images): one
// small square key cap per key name of the built-in texture names
// ("ui/keys/key_*"), its label in a 3 x 5 pixel block font, bound under
// that name, so the text icons the key prompts expand to ("<icon=key_space>")
// lay out at the key's size. Uncompressed A8R8G8B8 DDS images with their
// full mip chains, written by zv-ledmaps beside the LED maps.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ledmaps {

constexpr uint32_t kKeySize = 32;
constexpr uint32_t kKeyCount = 109;
// The key names, as the texture names give them after "ui/keys/".
extern const char* const kKeyNames[kKeyCount];
// Item keys: "KEYI" and a kind (1 image, 2 texture entry) and the key's
// index from 1.
constexpr uint64_t key_image_key(uint32_t kind, uint32_t key) {
  return uint64_t{0x4B455949u} << 32 | uint64_t{kind} << 16 | key;
}

// The label a key cap shows ("SPC", "F10", "A"); at most three glyphs.
std::string key_label(const std::string& name);
// Level 0 texels of a key's image, B, G, R, A per pixel, rows top-down: a
// light cap with a darker rim on a clear ground, the label dark and
// centred. Empty for a label with a glyph the font lacks.
std::vector<uint8_t> key_texels(const std::string& label);

struct KeyImagesOutput {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // "<name>.dds"
  std::string description;
};
KeyImagesOutput key_images_output();
// Every key has its file and its image, entry and name items; false with
// the first missing piece in *error.
bool check_key_images(const KeyImagesOutput& out, std::string* error);

}  // namespace ledmaps
