/*
 * Reads whole files into memory and writes them through a temporary file that is renamed into
 * place.
 */
#include "tools/common/files.h"

#include <cstdio>

namespace tools {

// A file that cannot be opened leaves out untouched; a read error partway leaves the bytes read so
// far in it and returns false.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool read_text(const std::string& path, std::string* out) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool write_file(const std::string& path, const void* data, size_t size, std::string* error) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + temp;
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition so that the file is closed on every path, and because
  // buffered bytes may only fail to reach the disk there.
  if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool write_file_if_changed(const std::string& path, const std::string& text, std::string* error) {
  std::string was;
  // A missing or unreadable file counts as changed and gets written.
  if (read_text(path, &was) && was == text) return true;
  return write_file(path, text.data(), text.size(), error);
}

}  // namespace tools
