// COM apartments per thread, the class table that the audio and input
// stand-ins fill, and BSTRs.
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "platform/common/violations.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/kernel.h"

namespace {

// The apartment of the calling thread: the model of its first successful
// initialisation and how many successes are still to be balanced.
struct Apartment {
  int count = 0;
  // Meaningful only while count is above 0, since the initial 0 equals COINIT_MULTITHREADED.
  DWORD model = 0;
};
thread_local Apartment t_apartment;

struct ClassEntry {
  GUID clsid;
  plat::ComCreate create;
  // Above 0, that many creations fail; below 0, creation keeps failing; 0 means no planned
  // failure.
  int fail_count;
  HRESULT fail_hr;
};

struct Classes {
  std::mutex lock;
  std::vector<ClassEntry> entries;
};

Classes& classes() {
  static Classes* c = new Classes;  // outlives the stand-ins' static objects
  return *c;
}

// The caller holds the table's lock, and the pointer is good only while it does, because adding an
// entry may move the others.
ClassEntry* find(Classes& c, const GUID& clsid) {
  for (ClassEntry& e : c.entries) {
    if (IsEqualGUID(e.clsid, clsid)) return &e;
  }
  return nullptr;
}

}  // namespace

const GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD model) {
  Apartment& a = t_apartment;
  if (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  if (a.count > 0 && a.model != model) return RPC_E_CHANGED_MODE;
  const bool first = a.count == 0;
  // Once the count is back at 0 the thread may choose the other model.
  a.model = model;
  ++a.count;
  return first ? S_OK : S_FALSE;
}

void CoUninitialize() {
  Apartment& a = t_apartment;
  // The count stays at 0 here. Below 0 it would pass the == 0 test in CoCreateInstance as if the
  // thread were initialised.
  if (a.count == 0) {
    plat::violation("kernel.com.unbalanced_uninitialize", "CoUninitialize without a matching initialisation");
    return;
  }
  --a.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // The function is copied out under the lock and called after its release, so a create function
  // may use the class table itself without deadlock.
  plat::ComCreate create = nullptr;
  {
    Classes& c = classes();
    std::lock_guard<std::mutex> guard(c.lock);
    ClassEntry* e = find(c, clsid);
    if (e == nullptr) return REGDB_E_CLASSNOTREG;
    // A count of 2 fails two calls with fail_hr and lets the third through. This comes before the
    // null test on create, so a class that is planned but not yet provided reports its planned
    // error first.
    if (e->fail_count != 0) {
      if (e->fail_count > 0) --e->fail_count;
      return e->fail_hr;
    }
    create = e->create;
  }
  if (create == nullptr) return REGDB_E_CLASSNOTREG;
  return create(iid, object);
}

// A BSTR is preceded by its length in bytes, as the system keeps it.
BSTR SysAllocString(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::wcslen(text);
  // Room for the length prefix, the text and its terminator. With a 4-byte WCHAR, "abc" takes 4 +
  // 16 = 20 bytes and the prefix holds 12, as the terminator is not counted.
  auto* block = static_cast<uint8_t*>(::operator new(sizeof(uint32_t) + (n + 1) * sizeof(WCHAR), std::nothrow));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(n * sizeof(WCHAR));
  std::memcpy(block, &bytes, sizeof(bytes));
  auto* out = reinterpret_cast<WCHAR*>(block + sizeof(uint32_t));
  std::memcpy(out, text, (n + 1) * sizeof(WCHAR));
  return out;
}

// The block starts at the prefix, ahead of the text, so only pointers that came from
// SysAllocString may be passed.
void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  ::operator delete(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

// Reads the prefix instead of scanning for the terminator: 12 bytes of 4-byte characters give 3.
UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof(bytes));
  return bytes / sizeof(WCHAR);
}

void plat::com_provide(const GUID& clsid, ComCreate create) {
  Classes& c = classes();
  std::lock_guard<std::mutex> guard(c.lock);
  // Only the create function is replaced, so a failure planned before the class was provided stays
  // in force.
  if (ClassEntry* e = find(c, clsid)) {
    e->create = create;
    return;
  }
  c.entries.push_back(ClassEntry{clsid, create, 0, S_OK});
}

namespace plat::harness {

// Covers the calling thread alone, as the apartment is thread-local.
int com_balance() { return t_apartment.count; }

void com_fail_create(const GUID& clsid, int count, HRESULT hr) {
  Classes& c = classes();
  std::lock_guard<std::mutex> guard(c.lock);
  if (ClassEntry* e = find(c, clsid)) {
    e->fail_count = count;
    e->fail_hr = hr;
    return;
  }
  // Planned before the class is provided: the entry waits for it.
  c.entries.push_back(ClassEntry{clsid, nullptr, count, hr});
}

void com_reset() {
  Classes& c = classes();
  std::lock_guard<std::mutex> guard(c.lock);
  // The entries stay, because classes entered before main would not be entered again.
  for (ClassEntry& e : c.entries) e.fail_count = 0;
}

}  // namespace plat::harness
