#include "tools/shaders/fsfg_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fsfgw {

namespace {

// D3DDECLUSAGE values of the inputs we declare.
constexpr uint8_t kPosition = 0, kBlendWeight = 1, kBlendIndices = 2, kNormal = 3, kTexcoord = 5, kTangent = 6,
                  kColor = 10;

struct UsageName {
  const char* name;
  uint8_t usage;
};
constexpr UsageName kUsageNames[] = {{"position", kPosition}, {"blendweight", kBlendWeight},
                                     {"blendindices", kBlendIndices}, {"normal", kNormal},
                                     {"texcoord", kTexcoord},   {"tangent", kTangent},
                                     {"color", kColor}};

// What each built-in vertex format (1-24) holds, as {usage, index}. Kept
// apart from the engine's own table so that the two check each other.
const std::vector<Input> kFormatInputs[25] = {
    {},
    {{kPosition, 0}},
    {{kPosition, 0}},
    {{kPosition, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}},
    {{kPosition, 0}},
    {{kPosition, 0}, {kColor, 0}},
    {{kPosition, 0}},
    {{kPosition, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}, {kNormal, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kNormal, 0}, {kTangent, 0}, {kTexcoord, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}},
    {{kPosition, 0}, {kColor, 0}},
    {{kPosition, 0}, {kTexcoord, 0}, {kColor, 0}},
    {{kPosition, 0}, {kColor, 0}, {kColor, 1}},
};

constexpr uint32_t kVertexFloatConstants = 256;
constexpr uint32_t kPixelFloatConstants = 224;
constexpr uint32_t kSmallSets = 16;  // bool and integer registers
constexpr uint32_t kSamplers = 16;
constexpr uint32_t kShaderBytesMax = 0xFFFF;

constexpr uint32_t kVs30 = 0xFFFE0300u;
constexpr uint32_t kPs30 = 0xFFFF0300u;
constexpr uint32_t kEndToken = 0x0000FFFFu;

bool parse_number(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  try {
    size_t used = 0;
    *out = std::stoull(text, &used, 0);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

bool parse_input(const std::string& text, Input* out) {
  for (const UsageName& u : kUsageNames) {
    const size_t n = std::strlen(u.name);
    uint64_t index = 0;
    if (text.compare(0, n, u.name) == 0 && parse_number(text.substr(n), &index) && index < 16) {
      *out = Input{u.usage, static_cast<uint8_t>(index)};
      return true;
    }
  }
  return false;
}

// "c10" -> set 0, first 10.
bool parse_register(const std::string& text, char* kind, uint32_t* index) {
  uint64_t n = 0;
  if (text.size() < 2 || !parse_number(text.substr(1), &n) || n > 0xFFFF) return false;
  *kind = text[0];
  *index = static_cast<uint32_t>(n);
  return true;
}

void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}

void put_text(Bytes* b, const std::string& text) {
  put32(b, static_cast<uint32_t>(text.size()));
  b->insert(b->end(), text.begin(), text.end());
  while (b->size() % 4 != 0) b->push_back(0);
}

std::string hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(v));
  return text;
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// The inputs every one of the formats holds, in the first format's order.
std::vector<Input> common_inputs(const std::vector<uint8_t>& formats) {
  if (formats.empty()) return {Input{kPosition, 0}};
  std::vector<Input> out;
  for (const Input& in : kFormatInputs[formats[0]]) {
    bool everywhere = true;
    for (uint8_t f : formats) {
      const auto& list = kFormatInputs[f];
      if (std::find(list.begin(), list.end(), in) == list.end()) everywhere = false;
    }
    if (everywhere) out.push_back(in);
  }
  return out;
}

}  // namespace

uint32_t name_hash(const std::string& text) {
  uint32_t h = 0;
  for (char c : text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

std::string permutation_name(const std::string& family, uint64_t key) { return family + ":" + hex16(key); }

std::vector<uint32_t> shader_sizes(const std::vector<uint32_t>& features) {
  std::map<uint32_t, uint32_t> group;
  uint32_t largest = 0;
  for (uint32_t f : features) largest = std::max(largest, ++group[f]);
  const uint32_t step = (std::max(96u, 4 * largest) + 31) / 32 * 32;
  std::map<uint32_t, uint32_t> rank;
  std::vector<uint32_t> sizes;
  for (uint32_t f : features) sizes.push_back(256 + step * f + 4 * rank[f]++);
  return sizes;
}

// ---- Manifest ----

bool parse_manifest(const std::string& text, Manifest* out, std::string* error) {
  Manifest m;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto where = [&](const std::string& what) { return "line " + std::to_string(number) + ": " + what; };
  auto full = [&](const std::string& name) { return name.rfind("g_", 0) == 0 ? name : m.prefix + name; };
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) continue;
    uint64_t a = 0, b = 0;
    if (w[0] == "family" && w.size() == 4 && w[2] == "slot" && parse_number(w[3], &a) && a < 32) {
      m.family = w[1];
      m.slot = static_cast<uint32_t>(a);
      if (m.prefix.empty()) m.prefix = "g_" + m.family + "_";
    } else if (w[0] == "prefix" && w.size() == 2) {
      m.prefix = w[1];
    } else if (w[0] == "switch" && w.size() >= 4 && w.size() <= 6 && parse_number(w[2], &a) &&
               parse_number(w[3], &b) && b >= 1 && a + b <= 64) {
      Switch s{w[1], static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
      for (size_t i = 4; i < w.size(); ++i) {
        if (w[i] == "vertex" && !s.vertex) {
          s.vertex = true;
        } else if (w[i] == "pixel" && !s.pixel) {
          s.pixel = true;
        } else {
          return fail(error, where("a switch's programs are vertex and pixel, each once, not " + w[i]));
        }
      }
      m.switches.push_back(s);
    } else if (w[0] == "const" && (w.size() == 3 || w.size() == 4)) {
      Constant c;
      char kind = 0;
      c.name = full(w[1]);
      if (!parse_register(w[2], &kind, &c.first) || (kind != 'c' && kind != 'b' && kind != 'i')) {
        return fail(error, where("a constant's register is c, b or i and a number"));
      }
      c.set = kind == 'c' ? 0 : (kind == 'b' ? 1 : 2);
      if (w.size() == 4) {
        if (!parse_number(w[3], &a) || a == 0 || a > 256) return fail(error, where("a constant's count"));
        c.count = static_cast<uint32_t>(a);
      }
      m.constants.push_back(c);
    } else if (w[0] == "sampler" && w.size() == 4) {
      Sampler s;
      char kind = 0;
      s.name = full(w[1]);
      if (!parse_register(w[2], &kind, &s.reg) || kind != 's') return fail(error, where("a sampler's register is s and a number"));
      if (w[3] == "2d") {
        s.type = 0;
      } else if (w[3] == "cube") {
        s.type = 1;
      } else if (w[3] == "volume") {
        s.type = 2;
      } else {
        return fail(error, where("a sampler's type is 2d, cube or volume"));
      }
      m.samplers.push_back(s);
    } else if (w[0] == "derive" && w.size() == 2 && w[1] == "uber") {
      std::string why;
      if (!derive_uber_permutations(&m, &why)) return fail(error, where(why));
    } else if (w[0] == "perm" && w.size() >= 2 && parse_number(w[1], &a)) {
      if (a != m.permutations.size()) return fail(error, where("permutations are numbered in order from 0"));
      Permutation p;
      bool have_key = false, have_formats = false, have_inputs = false;
      for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos) return fail(error, where("expected NAME=VALUE, got " + w[i]));
        const std::string k = w[i].substr(0, eq);
        const std::string v = w[i].substr(eq + 1);
        if (k == "key" && parse_number(v, &p.key)) {
          have_key = true;
        } else if (k == "formats") {
          have_formats = true;
          if (v == "none") continue;
          for (const std::string& f : split(v, ',')) {
            if (!parse_number(f, &b) || b < 1 || b > 24) return fail(error, where("formats are built-in ids 1-24"));
            p.formats.push_back(static_cast<uint8_t>(b));
          }
        } else if (k == "inputs") {
          have_inputs = true;
          for (const std::string& s : split(v, ',')) {
            Input input;
            if (!parse_input(s, &input)) return fail(error, where("unknown input " + s));
            p.inputs.push_back(input);
          }
        } else if (k == "like") {
          if (!parse_number(v, &b) || b >= m.permutations.size()) return fail(error, where("like= names an earlier permutation"));
          p.reads = m.permutations[b].reads;
          p.read_counts = m.permutations[b].read_counts;
        } else if (k == "reads") {
          for (const std::string& r : split(v, ',')) {
            const size_t colon = r.find(':');
            const std::string name = full(r.substr(0, colon));
            uint32_t count = 0;
            if (colon != std::string::npos) {
              if (!parse_number(r.substr(colon + 1), &b) || b == 0 || b > 256) return fail(error, where("a count in " + r));
              count = static_cast<uint32_t>(b);
            }
            const auto at = std::find(p.reads.begin(), p.reads.end(), name);
            if (at == p.reads.end()) {
              p.reads.push_back(name);
              p.read_counts.push_back(count);
            } else {
              p.read_counts[static_cast<size_t>(at - p.reads.begin())] = count;
            }
          }
        } else {
          return fail(error, where("unknown or bad " + w[i]));
        }
      }
      if (!have_key || !have_formats) return fail(error, where("a permutation needs key= and formats="));
      if (!have_inputs) p.inputs = common_inputs(p.formats);
      m.permutations.push_back(std::move(p));
    } else {
      return fail(error, where("cannot read: " + line));
    }
  }
  if (m.family.empty()) return fail(error, "no family line");
  if (m.permutations.empty()) return fail(error, "no permutations");
  *out = std::move(m);
  return true;
}

// ---- Placeholder shaders ----

std::vector<uint32_t> placeholder_shader(const ShaderDecl& s, uint32_t bytes) {
  Bytes p;
  p.insert(p.end(), {'Z', 'S', 'O', '1'});
  put32(&p, s.vertex ? 0 : 1);
  put32(&p, s.slot);
  put32(&p, s.program);
  put32(&p, static_cast<uint32_t>(s.key));
  put32(&p, static_cast<uint32_t>(s.key >> 32));
  put_text(&p, s.name);
  put32(&p, static_cast<uint32_t>(s.constants.size()));
  for (const Constant& c : s.constants) {
    put_text(&p, c.name);
    put32(&p, c.set);
    put32(&p, c.first);
    put32(&p, c.count);
  }
  put32(&p, static_cast<uint32_t>(s.samplers.size()));
  for (const Sampler& x : s.samplers) {
    put_text(&p, x.name);
    put32(&p, x.reg);
    put32(&p, x.type);
  }
  put32(&p, static_cast<uint32_t>(s.inputs.size()));
  for (const Input& in : s.inputs) {
    put32(&p, in.usage);
    put32(&p, in.index);
  }
  const uint32_t n = static_cast<uint32_t>(p.size() / 4);
  // Version, payload comment, padding comment, end.
  if (bytes % 4 != 0 || bytes / 4 < n + 4 || n > 0x7FFF) return {};
  const uint32_t pad = bytes / 4 - n - 4;
  if (pad > 0x7FFF) return {};
  std::vector<uint32_t> words;
  words.push_back(s.vertex ? kVs30 : kPs30);
  words.push_back(0xFFFEu | (n << 16));
  for (uint32_t i = 0; i < n; ++i) words.push_back(get32(p, i * 4));
  words.push_back(0xFFFEu | (pad << 16));
  words.insert(words.end(), pad, 0);
  words.push_back(kEndToken);
  return words;
}

// ---- Sets ----

namespace {

// A constant or sampler a permutation reads, resolved.
struct Resolved {
  std::vector<Constant> vs_constants;
  std::vector<Constant> ps_constants;
  std::vector<Sampler> samplers;
};

bool resolve(const Manifest& m, const Permutation& p, size_t number, Resolved* out, std::string* error) {
  const std::string who = "permutation " + std::to_string(number);
  for (size_t i = 0; i < p.reads.size(); ++i) {
    const std::string& name = p.reads[i];
    const auto c = std::find_if(m.constants.begin(), m.constants.end(), [&](const Constant& x) { return x.name == name; });
    const auto s = std::find_if(m.samplers.begin(), m.samplers.end(), [&](const Sampler& x) { return x.name == name; });
    if (c != m.constants.end()) {
      Constant k = *c;
      if (p.read_counts[i] != 0) k.count = p.read_counts[i];
      const bool vertex = name.find("_vsu_") != std::string::npos;
      (vertex ? out->vs_constants : out->ps_constants).push_back(k);
    } else if (s != m.samplers.end()) {
      if (p.read_counts[i] != 0) return fail(error, who + ": a count on sampler " + name);
      out->samplers.push_back(*s);
      if (std::find(p.cube_reads.begin(), p.cube_reads.end(), name) != p.cube_reads.end()) {
        out->samplers.back().type = 1;
      }
    } else {
      return fail(error, who + " reads " + name + ", which the manifest does not declare");
    }
  }
  // Registers in range, and no two names of one shader on one register.
  auto check_constants = [&](const std::vector<Constant>& list, uint32_t floats, const char* stage) {
    for (size_t i = 0; i < list.size(); ++i) {
      const Constant& a = list[i];
      const uint32_t limit = a.set == 0 ? floats : kSmallSets;
      if (a.first + a.count > limit) return fail(error, who + ": " + a.name + " lies past the " + stage + " registers");
      for (size_t j = 0; j < i; ++j) {
        const Constant& b = list[j];
        if (a.set == b.set && a.first < b.first + b.count && b.first < a.first + a.count) {
          return fail(error, who + ": " + a.name + " and " + b.name + " share a register of one " + stage);
        }
      }
    }
    return true;
  };
  if (!check_constants(out->vs_constants, kVertexFloatConstants, "vertex shader")) return false;
  if (!check_constants(out->ps_constants, kPixelFloatConstants, "pixel shader")) return false;
  for (size_t i = 0; i < out->samplers.size(); ++i) {
    if (out->samplers[i].reg >= kSamplers) return fail(error, who + ": sampler past s15");
    for (size_t j = 0; j < i; ++j) {
      if (out->samplers[i].reg == out->samplers[j].reg) {
        return fail(error, who + ": " + out->samplers[i].name + " and " + out->samplers[j].name + " share a sampler");
      }
    }
  }
  return true;
}

// The values of the key's switches that a shader's program acts on: two
// permutations that differ in one of them run different programs, even
// where they declare the same.
std::string acted_on(const Manifest& m, uint64_t key, bool vertex) {
  std::string id;
  for (const Switch& s : m.switches) {
    if (!(vertex ? s.vertex : s.pixel)) continue;
    id += s.name + "=" + std::to_string((key >> s.shift) & ((uint64_t{1} << s.bits) - 1)) + ";";
  }
  return id;
}

// A vertex shader's identity: its inputs, the constants it declares and
// the switches its program acts on.
std::string vertex_identity(const Manifest& m, uint64_t key, const std::vector<Input>& inputs,
                            const std::vector<Constant>& constants) {
  std::string id = acted_on(m, key, true) + "|";
  for (const Input& in : inputs) id += std::to_string(in.usage) + "." + std::to_string(in.index) + ";";
  id += "|";
  for (const Constant& c : constants) id += c.name + ":" + std::to_string(c.count) + ";";
  return id;
}

// A pixel shader's identity: the constants and samplers it declares and
// the switches its program acts on.
std::string pixel_identity(const Manifest& m, uint64_t key, const std::vector<Constant>& constants,
                           const std::vector<Sampler>& samplers) {
  std::string id = acted_on(m, key, false) + "|";
  for (const Constant& c : constants) {
    id += c.name + ":" + std::to_string(c.set) + "." + std::to_string(c.first) + "." + std::to_string(c.count) + ";";
  }
  id += "|";
  for (const Sampler& x : samplers) id += x.name + ":" + std::to_string(x.reg) + "." + std::to_string(x.type) + ";";
  return id;
}

}  // namespace

bool build_set(const Manifest& m, Bytes* out, std::string* error, SetLayout* layout) {
  // The switches tile the key from bit 0 without gaps.
  uint32_t bits = 0;
  for (const Switch& s : m.switches) {
    if (s.shift != bits) return fail(error, "switch " + s.name + " does not start where the one before ends");
    bits += s.bits;
  }
  if (m.switches.size() > 0xFFFF || m.permutations.size() > 0xFFFF) return fail(error, "too many switches or permutations");
  std::set<uint64_t> keys;
  std::set<uint32_t> hashes;
  for (size_t i = 0; i < m.permutations.size(); ++i) {
    const Permutation& p = m.permutations[i];
    if (bits < 64 && (p.key >> bits) != 0) return fail(error, "permutation " + std::to_string(i) + "'s key is wider than the switches");
    if (!keys.insert(p.key).second) return fail(error, "permutation " + std::to_string(i) + "'s key is taken");
    if (!hashes.insert(name_hash(permutation_name(m.family, p.key))).second) {
      return fail(error, "permutation " + std::to_string(i) + "'s name hash is taken");
    }
    for (uint8_t f : p.formats) {
      for (const Input& in : p.inputs) {
        const auto& held = kFormatInputs[f];
        if (std::find(held.begin(), held.end(), in) == held.end()) {
          return fail(error, "permutation " + std::to_string(i) + ": vertex format " + std::to_string(f) +
                                 " lacks an input its vertex shader reads");
        }
      }
    }
  }

  SetLayout l;
  std::map<std::string, uint32_t> vertex_ids;
  std::map<std::string, uint32_t> pixel_ids;
  for (size_t i = 0; i < m.permutations.size(); ++i) {
    const Permutation& p = m.permutations[i];
    Resolved r;
    if (!resolve(m, p, i, &r, error)) return false;
    const std::string id = vertex_identity(m, p.key, p.inputs, r.vs_constants);
    auto found = vertex_ids.find(id);
    if (found == vertex_ids.end()) {
      const uint32_t program = static_cast<uint32_t>(l.vertex_shaders.size());
      found = vertex_ids.emplace(id, program).first;
      l.vertex_shaders.push_back(ShaderDecl{true, m.slot, program, p.key, permutation_name(m.family, p.key),
                                            r.vs_constants, {}, p.inputs});
    }
    l.vertex_of.push_back(found->second);
    const std::string pid = pixel_identity(m, p.key, r.ps_constants, r.samplers);
    auto pfound = pixel_ids.find(pid);
    if (pfound == pixel_ids.end()) {
      const uint32_t program = static_cast<uint32_t>(l.pixel_shaders.size());
      pfound = pixel_ids.emplace(pid, program).first;
      l.pixel_shaders.push_back(ShaderDecl{false, m.slot, program, p.key, permutation_name(m.family, p.key),
                                           r.ps_constants, r.samplers, {}});
    }
    l.pixel_of.push_back(pfound->second);
  }

  // Parameter values: the values each switch takes, ascending.
  std::vector<std::vector<uint32_t>> values(m.switches.size());
  for (size_t s = 0; s < m.switches.size(); ++s) {
    std::set<uint32_t> seen;
    for (const Permutation& p : m.permutations) {
      seen.insert(static_cast<uint32_t>((p.key >> m.switches[s].shift) & ((uint64_t{1} << m.switches[s].bits) - 1)));
    }
    values[s].assign(seen.begin(), seen.end());
  }
  // Names: the modules of the names the shaders read ("g_Resample", "g_engine").
  std::vector<std::string> modules;
  for (const Permutation& p : m.permutations) {
    for (const std::string& r : p.reads) {
      const std::string module = r.substr(0, r.find('_', 2));
      if (std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
    }
  }

  const uint32_t K = static_cast<uint32_t>(m.permutations.size());
  const uint32_t P = static_cast<uint32_t>(m.switches.size());
  const uint32_t N = static_cast<uint32_t>(modules.size());
  const uint32_t V = static_cast<uint32_t>(l.vertex_shaders.size());
  const uint32_t S = static_cast<uint32_t>(l.pixel_shaders.size());
  uint32_t L = 0;
  for (const auto& v : values) L += static_cast<uint32_t>(v.size());
  if (L > 0xFFFF) return fail(error, "too many parameter values");

  l.keys = 24;
  l.rows = l.keys + 8 * K;
  l.parameters = l.rows + 4 * K * (P + 1);
  l.names = l.parameters + 16 * P;
  l.values = l.names + 8 * N;
  l.vertex_table = l.values + 4 * L;
  l.pixel_table = l.vertex_table + 12 * V;
  l.tables_end = l.pixel_table + 12 * S;

  Bytes b;
  b.insert(b.end(), {'F', 'S', 'F', 'G'});
  const uint16_t counts[8] = {4,
                              static_cast<uint16_t>(K),
                              static_cast<uint16_t>(K),
                              static_cast<uint16_t>(P),
                              static_cast<uint16_t>(N),
                              static_cast<uint16_t>(V),
                              static_cast<uint16_t>(S),
                              static_cast<uint16_t>(L)};
  for (uint16_t c : counts) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  put32(&b, 0);  // size, below
  for (uint32_t i = 0; i < K; ++i) {
    put32(&b, name_hash(permutation_name(m.family, m.permutations[i].key)));
    put32(&b, i);
  }
  for (uint32_t i = 0; i < K; ++i) {
    put32(&b, l.vertex_of[i] | (l.pixel_of[i] << 16));
    for (const Switch& s : m.switches) {
      put32(&b, static_cast<uint32_t>((m.permutations[i].key >> s.shift) & ((uint64_t{1} << s.bits) - 1)));
    }
  }
  uint32_t first = 0;
  for (uint32_t s = 0; s < P; ++s) {
    put32(&b, name_hash(m.switches[s].name));
    put32(&b, 1);
    put32(&b, first);
    put32(&b, static_cast<uint32_t>(values[s].size()));
    first += static_cast<uint32_t>(values[s].size());
  }
  for (const std::string& module : modules) {
    put32(&b, name_hash(module));
    put32(&b, 0);
  }
  for (const auto& v : values) {
    for (uint32_t x : v) put32(&b, x);
  }

  // Shader tables, then the bytecode in table order.
  std::vector<std::vector<uint32_t>> code;
  auto make_table = [&](const std::vector<ShaderDecl>& table) {
    std::vector<uint32_t> features;
    for (const ShaderDecl& s : table) {
      features.push_back(static_cast<uint32_t>(s.constants.size() + s.samplers.size() + s.inputs.size()));
    }
    const std::vector<uint32_t> sizes = shader_sizes(features);
    for (size_t i = 0; i < table.size(); ++i) {
      if (sizes[i] > kShaderBytesMax) return fail(error, table[i].name + ": the shader would pass 65535 bytes");
      code.push_back(placeholder_shader(table[i], sizes[i]));
      if (code.back().empty()) return fail(error, table[i].name + ": its declarations do not fit its size");
    }
    return true;
  };
  if (!make_table(l.vertex_shaders) || !make_table(l.pixel_shaders)) return false;
  uint32_t at = l.tables_end;
  for (const auto& c : code) {
    const uint32_t size = static_cast<uint32_t>(c.size() * 4);
    put32(&b, at);
    put32(&b, size);
    put32(&b, size);
    at += size;
  }
  for (const auto& c : code) {
    for (uint32_t w : c) put32(&b, w);
  }
  set32(&b, 20, static_cast<uint32_t>(b.size()));
  *out = std::move(b);
  if (layout != nullptr) *layout = std::move(l);
  return true;
}

// ---- Broken copies ----

std::vector<BrokenCopy> broken_copies(const Bytes& set) {
  std::vector<BrokenCopy> out;
  if (set.size() < 24) return out;
  auto u16at = [&](size_t at) { return static_cast<uint32_t>(set[at] | (set[at + 1] << 8)); };
  const uint32_t K = u16at(6), R = u16at(8), P = u16at(10), N = u16at(12), V = u16at(14), S = u16at(16),
                 L = u16at(18);
  const uint32_t keys = 24, rows = keys + 8 * K, params = rows + 4 * R * (P + 1), names = params + 16 * P,
                 values = names + 8 * N, vtable = values + 4 * L, ptable = vtable + 12 * V, end = ptable + 12 * S;
  auto copy = [&](const std::string& name, bool loader) -> Bytes& {
    out.push_back(BrokenCopy{name, set, loader});
    return out.back().bytes;
  };
  {
    Bytes& b = copy("bad-magic", true);
    b[0] = 'X';
  }
  {
    Bytes& b = copy("bad-version", true);
    b[4] = 3;
  }
  {
    Bytes& b = copy("tables-past-size", true);
    set32(&b, 20, end - 4);
  }
  {
    Bytes& b = copy("key-row-past-table", true);
    set32(&b, keys + 4, R);
  }
  {
    Bytes& b = copy("row-vertex-shader-past-table", true);
    set32(&b, rows, (get32(set, rows) & 0xFFFF0000u) | V);
  }
  {
    Bytes& b = copy("row-pixel-shader-past-table", true);
    set32(&b, rows, (get32(set, rows) & 0xFFFFu) | (S << 16));
  }
  if (P > 0) {
    Bytes& b = copy("parameter-values-past-table", true);
    set32(&b, params + 8, L);
    set32(&b, params + 12, 1);
  }
  {
    Bytes& b = copy("shader-outside-set", true);
    set32(&b, vtable, static_cast<uint32_t>(set.size()));
  }
  {
    Bytes& b = copy("shader-inside-tables", true);
    set32(&b, ptable, end - 12);
  }
  {
    Bytes& b = copy("shader-sizes-differ", true);
    set32(&b, vtable + 8, get32(set, vtable + 8) + 4);
  }
  {
    Bytes& b = copy("shader-of-other-stage", true);
    set32(&b, get32(set, ptable), kVs30);
  }
  {
    Bytes& b = copy("shader-without-end", true);
    const uint32_t last = get32(set, ptable) + get32(set, ptable + 4) - 4;
    set32(&b, last, 0);
  }
  {
    Bytes& b = copy("comment-past-shader", true);
    const uint32_t first = get32(set, ptable) + 4;
    set32(&b, first, 0x7FFFFFFEu);
  }
  {
    Bytes& b = copy("missing-key", true);
    set32(&b, keys, get32(set, keys) ^ 0x5A5A5A5Au);
  }
  if (K > 1) {
    Bytes& b = copy("equal-keys", true);
    set32(&b, keys + 8, get32(set, keys));
  }
  {
    // The frame is sound; only the device can tell the payload is not ours.
    Bytes& b = copy("payload-not-ours", false);
    b[get32(set, ptable) + 8] = 'X';
  }
  return out;
}

// ---- Embedding ----

std::string embed_source(const std::vector<EmbeddedSet>& sets) {
  std::string s =
      "// Generated by zv-fsfg --embed from the shader sets in shaders/; do not edit.\n"
      "#include <cstdint>\n\n";
  for (const EmbeddedSet& e : sets) {
    s += "extern const uint8_t " + e.symbol + "[];\nextern const uint32_t " + e.symbol + "_size;\n";
    s += "alignas(16) const uint8_t " + e.symbol + "[" + std::to_string(e.bytes.size()) + "] = {";
    for (size_t i = 0; i < e.bytes.size(); ++i) {
      if (i % 16 == 0) s += "\n   ";
      char hex[8];
      std::snprintf(hex, sizeof(hex), " 0x%02x,", e.bytes[i]);
      s += hex;
    }
    s += "\n};\nconst uint32_t " + e.symbol + "_size = " + std::to_string(e.bytes.size()) + ";\n\n";
  }
  return s;
}

// ---- Files and the command ----

namespace {

bool build_file(const std::string& manifest_path, Bytes* out) {
  Bytes text;
  if (!read_file(manifest_path, &text)) {
    std::fprintf(stderr, "zv-fsfg: cannot read %s\n", manifest_path.c_str());
    return false;
  }
  Manifest m;
  std::string error;
  if (!parse_manifest(std::string(text.begin(), text.end()), &m, &error) || !build_set(m, out, &error)) {
    std::fprintf(stderr, "zv-fsfg: %s: %s\n", manifest_path.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::vector<std::filesystem::path> manifests_in(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".fam") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: zv-fsfg --manifest FILE -o OUT | --write DIR | --check DIR | --broken SET DIR | "
               "--embed OUT SYMBOL=FILE...\n");
  return 2;
}

}  // namespace

int tool_main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string error;
  if (a.size() == 4 && a[0] == "--manifest" && a[2] == "-o") {
    Bytes set;
    if (!build_file(a[1], &set)) return 1;
    if (!write_file(a[3], set, &error)) {
      std::fprintf(stderr, "zv-fsfg: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (a.size() == 2 && (a[0] == "--write" || a[0] == "--check")) {
    const auto list = manifests_in(a[1]);
    if (list.empty()) {
      std::fprintf(stderr, "zv-fsfg: no manifests (*.fam) in %s\n", a[1].c_str());
      return 1;
    }
    int stale = 0;
    for (const auto& path : list) {
      Bytes fresh;
      if (!build_file(path.string(), &fresh)) return 1;
      std::filesystem::path blob = path;
      blob.replace_extension(".fsfg");
      if (a[0] == "--write") {
        if (!write_file(blob.string(), fresh, &error)) {
          std::fprintf(stderr, "zv-fsfg: %s\n", error.c_str());
          return 1;
        }
        continue;
      }
      Bytes committed;
      if (!read_file(blob.string(), &committed) || committed != fresh) {
        std::fprintf(stderr, "zv-fsfg: %s is not a fresh build of %s (run zv-fsfg --write %s)\n",
                     blob.string().c_str(), path.filename().string().c_str(), a[1].c_str());
        ++stale;
      }
    }
    return stale == 0 ? 0 : 1;
  }
  if (a.size() == 3 && a[0] == "--broken") {
    Bytes set;
    if (!read_file(a[1], &set)) {
      std::fprintf(stderr, "zv-fsfg: cannot read %s\n", a[1].c_str());
      return 1;
    }
    for (const BrokenCopy& c : broken_copies(set)) {
      if (!write_file(a[2] + "/" + c.name + ".fsfg", c.bytes, &error)) {
        std::fprintf(stderr, "zv-fsfg: %s\n", error.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (a.size() >= 2 && a[0] == "--embed") {
    std::vector<EmbeddedSet> sets;
    for (size_t i = 2; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) return usage();
      EmbeddedSet e{a[i].substr(0, eq), {}};
      if (!read_file(a[i].substr(eq + 1), &e.bytes)) {
        std::fprintf(stderr, "zv-fsfg: cannot read %s\n", a[i].substr(eq + 1).c_str());
        return 1;
      }
      sets.push_back(std::move(e));
    }
    const std::string source = embed_source(sets);
    if (!write_file(a[1], Bytes(source.begin(), source.end()), &error)) {
      std::fprintf(stderr, "zv-fsfg: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return usage();
}

}  // namespace fsfgw
