#pragma once
// Writer of shader sets (`FSFG`, version 4) from family manifests, with our
// placeholder shaders in them.
//
// Set layout (little-endian; offsets from the set's first byte): the
// 24-byte header ("FSFG", version, K R P N V S L, size), the key table
// {name hash, row}, the rows {vertex-shader index | pixel-shader index << 16,
// one value per parameter}, the parameter table {name hash, 1, first value,
// value count}, the name table {hash, 0}, the values, the vertex- and
// pixel-shader tables {offset, size, size}, then the bytecode.
//
// Vertex shaders are shared by the permutations that declare the same
// inputs and constants, pixel shaders by those that declare the same
// constants and samplers, and in both only where the switches the shader's
// program acts on (marked in the manifest) hold the same values: a shared
// shader carries the key and name of the first permutation that uses it,
// and its table index as its program, so a program that reads a switch
// from the key it carries must never stand for a permutation whose value
// differs.
// A shader is the shader model 3.0 frame around a "ZSO1" comment (see
// placeholder_shader) and a padding comment that sets its size:
// 256 + step x features + 4 x rank, where features counts its constants,
// samplers and inputs, rank is its place among the shaders of its table that
// declare as many (in table order, which is permutation order), and step is
// the smallest multiple of 32 not below 96 or 4 x the largest such group.
// Sizes thus grow strictly with what a shader declares and ties go by
// permutation number, so the loader's rule (smaller pixel shader, then
// smaller vertex shader) picks the intended permutation.
//
// Manifest format, one item per line ("#" starts a comment; numbers in
// decimal or 0x hexadecimal):
//   family NAME slot N                 the family and its slot
//   prefix TEXT                        of short names (default "g_NAME_")
//   switch NAME SHIFT BITS [vertex] [pixel]
//                                      one key parameter; switches tile the key from bit 0;
//                                      vertex and pixel name the shaders whose programs act
//                                      on it (a shader is shared only where it holds the same)
//   const NAME REG [COUNT]             a constant: REG c10, b0 or i0; COUNT registers (1)
//   sampler NAME REG TYPE              a sampler: REG s0-s15; TYPE 2d, cube or volume
//   derive uber                        the permutations of the uber family: one per key
//                                      of engine/batches/uber_tables.h, in order, each
//                                      declaring what uber_declares derives from its key
//   perm N key=K formats=F,...|none [inputs=U,...] [like=M] [reads=R,...]
//                                      permutation N (in order from 0): its key, the
//                                      built-in vertex formats it is drawn with, the
//                                      vertex-shader inputs (default: what all its
//                                      formats hold; position0 without formats), and
//                                      the names it reads: those of permutation M, then
//                                      these (NAME:COUNT changes a count)
// A name that does not start with "g_" gets the prefix. Constants whose
// name holds "_vsu_" belong to the vertex shader, the others and the
// samplers to the pixel shader. Inputs are position0, texcoord1, color0 ...
//
// The permutation's name is NAME ":" and its key in 16 upper-case hex
// digits; its key in the set is that name's hash (h = h x 33 + c).
#include <cstdint>
#include <string>
#include <vector>
#include "tools/common/files.h"

namespace fsfgw {

using Bytes = std::vector<uint8_t>;

uint32_t name_hash(const std::string& text);
std::string permutation_name(const std::string& family, uint64_t key);

struct Constant {
  std::string name;
  uint8_t set = 0;  // 0 c, 1 b, 2 i
  uint32_t first = 0;
  uint32_t count = 1;
};
struct Sampler {
  std::string name;
  uint32_t reg = 0;
  uint8_t type = 0;  // 0 2-D, 1 cube, 2 volume
};
struct Input {
  uint8_t usage = 0;  // D3DDECLUSAGE
  uint8_t index = 0;
  bool operator==(const Input&) const = default;
};

struct Permutation {
  uint64_t key = 0;
  std::vector<uint8_t> formats;
  std::vector<Input> inputs;
  std::vector<std::string> reads;     // full names
  std::vector<uint32_t> read_counts;  // registers of each constant read (0 for samplers)
  std::vector<std::string> cube_reads;  // samplers this permutation reads as cube maps
};

struct Switch {
  std::string name;
  uint32_t shift = 0;
  uint32_t bits = 0;
  bool vertex = false;  // the vertex shader's program acts on it
  bool pixel = false;   // the pixel shader's program acts on it
};

struct Manifest {
  std::string family;
  uint32_t slot = 0;
  std::string prefix;
  std::vector<Switch> switches;
  std::vector<Constant> constants;  // by full name
  std::vector<Sampler> samplers;
  std::vector<Permutation> permutations;
};

bool parse_manifest(const std::string& text, Manifest* out, std::string* error);

// What the shaders of an uber permutation declare, from its key alone (the
// shader side's rules, kept apart from the draw routines so the two check
// each other): the names it reads (short names take "g_PellanUber_"), the
// registers of each constant (0: the manifest's count; samplers 0), the
// samplers read as cube maps, and the vertex-shader inputs.
struct UberDeclares {
  std::vector<std::string> reads;
  std::vector<uint32_t> counts;
  std::vector<std::string> cube_reads;
  std::vector<Input> inputs;
};
UberDeclares uber_declares(uint64_t key);
// Appends the uber family's 252 permutations to a manifest without any.
bool derive_uber_permutations(Manifest* m, std::string* error);

// One shader as declared.
struct ShaderDecl {
  bool vertex = false;
  uint32_t slot = 0;
  uint32_t program = 0;
  uint64_t key = 0;
  std::string name;
  std::vector<Constant> constants;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
};
// The bytecode of a placeholder shader of `bytes` bytes (a multiple of 4);
// empty when its declarations do not fit in that size.
std::vector<uint32_t> placeholder_shader(const ShaderDecl& shader, uint32_t bytes);
// The sizes of a table's shaders by their feature counts (the rule above).
std::vector<uint32_t> shader_sizes(const std::vector<uint32_t>& features);

// Where things landed in the last set built.
struct SetLayout {
  uint32_t keys = 0, rows = 0, parameters = 0, names = 0, values = 0, vertex_table = 0, pixel_table = 0;
  uint32_t tables_end = 0;
  std::vector<ShaderDecl> vertex_shaders;  // by table index
  std::vector<ShaderDecl> pixel_shaders;
  std::vector<uint32_t> vertex_of;  // per permutation: its vertex shader
  std::vector<uint32_t> pixel_of;   // and its pixel shader
};

// Checks the manifest (keys inside the switches, formats that hold every
// vertex-shader input, registers in range and not shared inside a shader,
// sizes that fit) and builds its set.
bool build_set(const Manifest& manifest, Bytes* out, std::string* error, SetLayout* layout = nullptr);

// Copies of a good set, each broken in one way that the loader must refuse
// (loader_refuses), or that only the device refuses.
struct BrokenCopy {
  std::string name;
  Bytes bytes;
  bool loader_refuses = true;
};
std::vector<BrokenCopy> broken_copies(const Bytes& set);

// A C++ source that defines each set as `alignas(16) const uint8_t SYMBOL[]`
// and `const uint32_t SYMBOL_size`.
struct EmbeddedSet {
  std::string symbol;
  Bytes bytes;
};
std::string embed_source(const std::vector<EmbeddedSet>& sets);

using tools::read_file;
using tools::write_file;

// zv-fsfg:
//   --manifest FILE -o OUT            one set
//   --write DIR                       every DIR/NAME.fam to DIR/NAME.fsfg
//   --check DIR                       fails when a committed DIR/NAME.fsfg differs from a fresh build
//   --broken FILE DIR                 the broken copies of a set, as DIR/NAME.fsfg
//   --embed OUT SYMBOL=FILE...        the C++ source embedding the sets
int tool_main(int argc, char** argv);

}  // namespace fsfgw
