// Process affinity, modules and entry points, error texts, the system
// version, known folders and code-page conversion.
#include <sched.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/common/settings.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/internal.h"

// ---- Process affinity ----------------------------------------------------------

namespace {

// What GetProcessAffinityMask answers with, guarded by `lock`. `fail` wins over everything, then
// `scripted` picks `mask`; with neither set the host is asked.
struct Affinity {
  std::mutex lock;
  bool scripted = false;
  DWORD_PTR mask = 0;
  bool fail = false;
};

Affinity& affinity() {
  static Affinity a;
  return a;
}

}  // namespace

// process_mask() in the kernel code calls this and falls back to 1 on failure, so a scripted
// failure leaves SetThreadAffinityMask accepting only the lowest processor. A refused call leaves
// both output masks unwritten.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Affinity& a = affinity();
  std::lock_guard<std::mutex> guard(a.lock);
  if (a.fail) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD_PTR mask = 0;
  if (a.scripted) {
    mask = a.mask;
  } else {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
      // Bit i stands for processor i, so processors 0 and 2 give 5. Processors from 64 up have no
      // bit in the mask and are left out.
      for (unsigned i = 0; i < 64; ++i) {
        if (CPU_ISSET(i, &set)) mask |= DWORD_PTR{1} << i;
      }
    }
  }
  *process_mask = mask;
  *system_mask = mask;
  return TRUE;
}

// ---- Modules -------------------------------------------------------------------------

namespace {

struct TimerPeriods {
  std::mutex lock;
  std::vector<UINT> calls;
};

TimerPeriods& timer_periods_log() {
  static TimerPeriods t;
  return t;
}

// Only logs the request and reports success with 0; no timer of the host changes.
UINT stand_in_timeBeginPeriod(UINT period) {
  TimerPeriods& t = timer_periods_log();
  std::lock_guard<std::mutex> guard(t.lock);
  t.calls.push_back(period);
  return 0;
}

struct Entry {
  std::string module;  // lower case, without ".dll"
  std::string name;
  FARPROC fn;
};

// Gives the key under which modules are stored and compared: "D3D9.DLL" and "d3d9" both become
// "d3d9". The cast to unsigned char is needed because std::tolower is undefined for negative
// values other than EOF.
std::string lower(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "user32.dll" and "user32" name the same module.
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ".dll") == 0) out.resize(out.size() - 4);
  return out;
}

// The module table: the modules in the order their first entry point was
// provided (a module handle is its 1-based index), every entry point the
// engine may look up by name, and what tests or settings took away.
struct Modules {
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<Entry> entries;
  // Removals are kept beside the table instead of erasing from it, so handles do not shift and
  // restore_modules can bring everything back by clearing the two sets.
  std::set<std::string> removed_modules;
  std::set<std::string> removed_entries;  // "module!entry"
  bool settings_read = false;
};

// The caller holds the lock, except while modules() is still building the table. Names are only
// ever appended, because a handle is a position in that list. Providing the same module and entry
// again replaces the function in place. Entry names keep their case; module names do not.
void provide(Modules& m, const char* module, const char* entry, FARPROC fn) {
  const std::string mod = lower(module);
  bool known = false;
  for (const std::string& n : m.names) known = known || n == mod;
  if (!known) m.names.push_back(mod);
  for (Entry& e : m.entries) {
    if (e.module == mod && e.name == entry) {
      e.fn = fn;
      return;
    }
  }
  m.entries.push_back(Entry{mod, entry, fn});
}

// Made at first use, so module_provide may be called while other files' static objects are still
// being initialised, and never deleted, so lookups during exit still work. The provide calls
// inside need no lock: no other thread can reach the table until the initialiser returns.
Modules& modules() {
  static Modules* m = [] {
    auto* made = new Modules;
    // The kernel's own modules.
    provide(*made, "winmm.dll", "timeBeginPeriod", reinterpret_cast<FARPROC>(&stand_in_timeBeginPeriod));
    provide(*made, "SHELL32", "SHGetKnownFolderPath", reinterpret_cast<FARPROC>(&SHGetKnownFolderPath));
    return made;
  }();
  return *m;
}

// ZORVANE_GPU=no-d3d9 takes the graphics module away; no-ex its Ex entry
// point. The caller holds the lock.
void apply_module_settings(Modules& m) {
  // The settings are read once, at the first lookup; a change to them after that has no effect on
  // the table.
  if (m.settings_read) return;
  m.settings_read = true;
  if (plat::setting_item("ZORVANE_GPU", "no-d3d9")) m.removed_modules.insert("d3d9");
  if (plat::setting_item("ZORVANE_GPU", "no-ex")) m.removed_entries.insert("d3d9!Direct3DCreate9Ex");
}

// Module handles are 1-based indexes into the module names.
HMODULE module_find(LPCSTR name) {
  if (name == nullptr) return nullptr;
  const std::string want = lower(name);
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  apply_module_settings(m);
  for (size_t i = 0; i < m.names.size(); ++i) {
    if (m.names[i] == want && m.removed_modules.count(want) == 0) return reinterpret_cast<HMODULE>(i + 1);
  }
  return nullptr;
}

// Stands for the program itself. The value lies far above any index in the module table, so
// GetProcAddress refuses it as an invalid handle.
HMODULE self_module() { return reinterpret_cast<HMODULE>(uintptr_t{0x400000}); }

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  HMODULE m = module_find(name);
  if (m == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return m;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return self_module();
  HMODULE m = module_find(name);
  if (m == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return m;
}

// Only removed entries are checked here; removed modules are filtered in module_find. A handle
// obtained before its module was removed therefore still resolves names.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  const uintptr_t index = reinterpret_cast<uintptr_t>(module);
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  if (index == 0 || index > m.names.size() || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string& mod = m.names[index - 1];
  apply_module_settings(m);
  if (m.removed_entries.count(mod + "!" + name) != 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const Entry& e : m.entries) {
    if (e.module == mod && e.name == name) return e.fn;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

// Handles carry no reference count, so nothing is unloaded and the handle goes on working.
BOOL FreeLibrary(HMODULE module) { return module != nullptr ? TRUE : FALSE; }

// Providing an entry that was removed does not bring it back, since the removal sets are checked
// separately.
void plat::module_provide(const char* module, const char* entry, FARPROC fn) {
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  provide(m, module, entry, fn);
}

// ---- Error texts ------------------------------------------------------------------------

namespace {

const char* system_text(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.\r\n";
    case ERROR_ACCESS_DENIED: return "Access is denied.\r\n";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.\r\n";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.\r\n";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.\r\n";
    case ERROR_OPERATION_ABORTED:
      return "The I/O operation has been aborted because of either a thread exit or an application "
             "request.\r\n";
    case ERROR_DEVICE_NOT_CONNECTED: return "The device is not connected.\r\n";
    default: return nullptr;
  }
}

}  // namespace

// Handles system messages only: without FORMAT_MESSAGE_FROM_SYSTEM, or for a code system_text does
// not know, it fails the same way. The result is the length without the terminator.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size,
                     void*) {
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? system_text(message_id) : nullptr;
  if (text == nullptr) {
    SetLastError(317);  // the message number was not found
    return 0;
  }
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  // With this flag `buffer` is really the address of a char pointer, which receives a malloc'd
  // copy. The caller owns the copy and releases it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, text, n + 1);
    *reinterpret_cast<char**>(buffer) = copy;
    return n;
  }
  // The terminator needs room as well: "Access is denied.\r\n" has 19 characters, so a size of 19
  // is refused and 20 is enough.
  if (size <= n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, n + 1);
  return n;
}

HANDLE LocalFree(HANDLE memory) {
  std::free(memory);
  return nullptr;
}

// The caller must set dwOSVersionInfoSize first. The match is exact, so the larger
// OSVERSIONINFOEXA is refused too.
BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

// ---- Known folders ----------------------------------------------------------------------

const GUID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const GUID FOLDERID_SavedGames = {0x4C5C32FF, 0xBB9D, 0x43B0, {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}};

namespace {

// The data home is an absolute path: a relative one would move with the
// program's folder, which the platform layer makes the working folder.
bool data_home_ok(const char* value, std::string* why) {
  if (value[0] == '/') return true;
  *why = "not an absolute path";
  return false;
}

// The constant exists for its initialiser, which enters the rule during static initialisation.
const bool kDataHomeRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"XDG_DATA_HOME", plat::SettingKind::kText, "an absolute path (a folder, made with its parents)", nullptr, 0, 0,
     data_home_ok});

// Both known folders answer with the data home: $XDG_DATA_HOME, else
// $HOME/.local/share; empty when neither exists.
std::string data_home() {
  const char* xdg = plat::setting("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] != '\0') return xdg;
  const char* home = plat::setting("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
  return std::string();
}

}  // namespace

// The output is cleared before any check, so it is null after every failure. On success the caller
// owns the string and releases it with CoTaskMemFree, which matches the malloc here.
HRESULT SHGetKnownFolderPath(const GUID* folder, DWORD, HANDLE, PWSTR* path) {
  *path = nullptr;
  if (folder == nullptr || (std::memcmp(folder, &FOLDERID_LocalAppData, sizeof(GUID)) != 0 &&
                            std::memcmp(folder, &FOLDERID_SavedGames, sizeof(GUID)) != 0)) {
    return E_FAIL;
  }
  const std::string p = data_home();
  if (p.empty()) return E_FAIL;
  auto* wide = static_cast<WCHAR*>(std::malloc((p.size() + 1) * sizeof(WCHAR)));
  if (wide == nullptr) return E_FAIL;
  // Each byte becomes one code unit, so UTF-8 paths cross unchanged.
  for (size_t i = 0; i < p.size(); ++i) wide[i] = static_cast<unsigned char>(p[i]);
  wide[p.size()] = 0;
  *path = wide;
  return S_OK;
}

// The id must equal CSIDL_LOCAL_APPDATA exactly; one combined with a flag is refused. `path` must
// hold MAX_PATH bytes, so the longest accepted path is one byte shorter, leaving room for the
// terminator.
HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
  path[0] = '\0';
  if (csidl != CSIDL_LOCAL_APPDATA) return E_FAIL;
  const std::string p = data_home();
  if (p.empty() || p.size() >= static_cast<size_t>(MAX_PATH)) return E_FAIL;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return S_OK;
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

// The inverse of the byte-per-unit widening in SHGetKnownFolderPath: UTF-8 bytes C3 A9 travel as
// two units and come back as the same two bytes.
int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* wide, int wide_count, LPSTR out,
                        int out_size, LPCSTR, BOOL* used_default) {
  if (code_page != CP_ACP || wide == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int count = wide_count;
  // Any negative count means a terminated string: "ab" then counts as 3. With an explicit count no
  // terminator is added.
  if (count < 0) {
    count = 0;
    while (wide[count] != 0) ++count;
    ++count;  // the terminator is converted too
  }
  if (used_default != nullptr) *used_default = FALSE;
  // A size of 0 only asks for the room needed. One unit always becomes one byte, so the count is
  // exact, and `out` is not touched.
  if (out_size == 0) return count;
  if (out_size < count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const WCHAR c = wide[i];
    // Units above 0xFF have no single byte: U+20AC becomes '?' and is reported through
    // used_default.
    if (static_cast<uint32_t>(c) > 0xFF) {
      out[i] = '?';
      if (used_default != nullptr) *used_default = TRUE;
    } else {
      out[i] = static_cast<char>(c);
    }
  }
  return count;
}

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int count, WCHAR* out, int out_size) {
  if (code_page != CP_ACP || text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = count;
  if (n < 0) {
    n = 0;
    while (text[n] != 0) ++n;
    ++n;  // the terminator is converted too
  }
  if (out_size == 0) return n;
  if (out == nullptr || out_size < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Without the cast to unsigned char, a byte such as 0xE9 would be sign-extended where char is
  // signed, and WideCharToMultiByte would turn it into '?'.
  for (int i = 0; i < n; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  return n;
}

// ---- Harness ----------------------------------------------------------------------------

namespace plat::harness {

// Also ends a scripted failure, which would otherwise hide the mask. With a mask of 3,
// SetThreadAffinityMask refuses 4.
void set_process_affinity(DWORD_PTR mask) {
  Affinity& a = affinity();
  std::lock_guard<std::mutex> guard(a.lock);
  a.scripted = true;
  a.mask = mask;
  a.fail = false;
}

// Leaves a scripted mask in place, so switching the failure off returns to it.
void fail_process_affinity(bool fail) {
  Affinity& a = affinity();
  std::lock_guard<std::mutex> guard(a.lock);
  a.fail = fail;
}

void reset_process_affinity() {
  Affinity& a = affinity();
  std::lock_guard<std::mutex> guard(a.lock);
  a.scripted = false;
  a.fail = false;
}

// The module need not have been provided yet; the name is checked at lookup.
void remove_module(const char* module) {
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  m.removed_modules.insert(lower(module));
}

void remove_entry(const char* module, const char* entry) {
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  m.removed_entries.insert(lower(module) + "!" + entry);
}

void restore_modules() {
  Modules& m = modules();
  std::lock_guard<std::mutex> guard(m.lock);
  m.settings_read = true;  // restored means everything present, whatever the settings say
  m.removed_modules.clear();
  m.removed_entries.clear();
}

// Returns a copy in call order. The log is never cleared, so a test that wants only its own calls
// must compare with an earlier length.
std::vector<UINT> timer_periods() {
  TimerPeriods& t = timer_periods_log();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.calls;
}

}  // namespace plat::harness
