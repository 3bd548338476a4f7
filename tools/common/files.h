#pragma once
// What every host tool needs of files and layouts: whole-file reads, writes
// that replace their target only once complete, and alignment helpers.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::vector<uint8_t>* out);
bool read_text(const std::string& path, std::string* out);
// Writes "<path>.tmp" and renames it over the target, so a failed write
// leaves the old file; the error names what failed.
bool write_file(const std::string& path, const void* data, size_t size, std::string* error);
inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  return write_file(path, bytes.data(), bytes.size(), error);
}
// Writes only when the content differs, so what depends on the file is not
// rebuilt for nothing.
bool write_file_if_changed(const std::string& path, const std::string& text, std::string* error);

// v rounded up to a multiple of a (any a; 0 and 1 leave v as it is).
inline uint32_t align_up(uint32_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }
inline bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace tools
