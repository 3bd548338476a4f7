#pragma once
// Reader of the texture-name manifest (engine/gfx/texture_names.manifest):
// the 558 built-in texture names of slots 2 to 559, the 155 textures of the
// 24 variant groups and the 200 text icons, with the keys and hashes the
// program and the archive share. The build turns the manifest into the
// engine's tables (zv-texnames --cpp); the database writer looks names up
// in it for demo content.
//
// Manifest lines ("#" starts a comment):
//   name ID NAME                   ids 2 to 559 in order; "-" names nothing
//   variant GROUP VALUE FLAG NAME  group 207 to 289, value 0 to 359, flag 0 or 1
//   icon SLOT RATIO SIZE NAME      slots 5 to 11 and 14 to 206 in order
//
// The command-line tool:
//   zv-texnames --manifest FILE [--cpp OUT] [--list]
// checks the manifest, writes the engine's tables as C++ and lists the keys.
#include <cstdint>
#include <string>
#include <vector>

namespace texn {

constexpr uint32_t kNameCount = 558;
constexpr uint32_t kFirstNameId = 2;
constexpr uint32_t kTableACount = 205;  // ids 2 to 206
constexpr uint32_t kVariantCount = 155;
constexpr uint32_t kVariantGroups = 24;
constexpr uint32_t kFirstGroup = 207;
constexpr uint32_t kLastGroup = 289;
constexpr uint32_t kIconCount = 200;

// The system's name hash: h = h * 33 + c over the bytes as signed
// characters, from 0, wrapping at 32 bits.
uint32_t name_hash(const std::string& text);
// A texture name's key: low word the name hash of the name, high word the
// name hash of its folder (before the last "/") without its top bit; 0 for
// "-".
uint64_t texture_key(const std::string& name);

struct Name {
  uint32_t id;
  std::string name;
  uint64_t key;
};

struct Variant {
  uint32_t group;
  uint32_t value;
  uint32_t flag;
  std::string name;
  uint64_t key;
};

struct Icon {
  uint32_t slot;
  float ratio;
  float size;
  std::string name;
  uint32_t hash;
};

struct Manifest {
  std::vector<Name> names;
  std::vector<Variant> variants;
  std::vector<Icon> icons;

  // The key of a built-in or variant texture name; false when the manifest
  // has no such name.
  bool key_of(const std::string& name, uint64_t* key) const;
};

// False (with error naming the line) for a malformed line, counts other
// than 558, 155 and 200, ids or slots out of order, a group outside 207 to
// 289, a group's rows apart, other than 24 groups, a value above 359, a
// flag other than 0 or 1, or two names with one key (or two icons with one
// hash).
bool parse(const std::string& text, Manifest* out, std::string* error);
bool read(const std::string& path, Manifest* out, std::string* error);

// The engine's tables as a C++ source.
std::string cpp_source(const Manifest& manifest);

int tool_main(int argc, char** argv);

}  // namespace texn
