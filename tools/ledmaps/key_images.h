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
// True for the one key the game's own description already names (its
// 4 x 4 test entry under "ui/keys/key_enter"): a name is bound once, so no
// image is drawn for it here.
bool key_bound_by_the_game(const std::string& name);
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

// The files and the item lines of the three tables the LED maps' output
// declares (images, texture entries, names): the database writer joins
// tables of one type only when they are declared once, so the items go into
// the maps' own table sections (key_images_join).
struct KeyImagesOutput {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // "<name>.dds"
  std::string images;
  std::string entries;
  std::string names;
};
KeyImagesOutput key_images_output();
// The LED maps' description with the key images' items at the end of each
// of its three tables; the description unchanged when one is missing.
std::string key_images_join(const std::string& maps_description, const KeyImagesOutput& keys);
// Every key has its file and its image, entry and name items (in `text`,
// the joined description); false with the first missing piece in *error.
bool check_key_images(const KeyImagesOutput& out, const std::string& text, std::string* error);

}  // namespace ledmaps
