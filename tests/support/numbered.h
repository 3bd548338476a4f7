#pragma once
// A name and its number joined ("s3", "hat0").
#include <string>

namespace zvtest {

// Appended rather than joined with `+` onto a temporary: GCC 12 at -O2/-O3
// misreads "s" + std::to_string(i) as an overlapping copy when it knows the
// number's range (a loop's counter), and warnings are errors.
template <typename Number>
std::string numbered(const char* prefix, Number number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

}  // namespace zvtest
