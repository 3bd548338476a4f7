#pragma once
// Kernel stand-in: memory, threads, synchronisation, counter, sleeps,
// modules, process, version resource, error texts and known folders.
// Declarations follow what the engine passes to each call and relies on.
#include <pthread.h>

#include <atomic>

#include "platform/common/types.h"

// ---- Errors ----------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

DWORD GetLastError();
void SetLastError(DWORD code);

// ---- System information and virtual memory -------------------------------
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

void GetSystemInfo(SYSTEM_INFO* info);

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_READWRITE = 0x04;

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);

// ---- Critical sections ------------------------------------------------------
// Re-entrant lock kept in the caller's memory, as the engine embeds it.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  std::atomic<long> owner;  // thread id of the holder, 0 when free
  int recursion;
  int live;  // 1 between initialise and delete
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// ---- Handles, events, waits ---------------------------------------------------
BOOL CloseHandle(HANDLE h);

HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable);
void Sleep(DWORD ms);
DWORD SleepEx(DWORD ms, BOOL alertable);

// Asynchronous procedure calls: run on the target thread at its next
// alertable wait, in the order queued.
using PAPCFUNC = void (*)(ULONG_PTR);
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data);

// ---- Threads -------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
constexpr DWORD CREATE_SUSPENDED = 0x4;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

HANDLE CreateThread(void* security, SIZE_T stack_size, LPTHREAD_START_ROUTINE fn, LPVOID param,
                    DWORD flags, DWORD* thread_id);
DWORD ResumeThread(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask);
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
constexpr DWORD STILL_ACTIVE = 259;

// ---- Counter ----------------------------------------------------------------------
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- Modules ------------------------------------------------------------------------
using FARPROC = void (*)();
HMODULE LoadLibraryA(LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR name);  // null: the program itself
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Signatures of entry points the engine looks up by name.
using PFN_timeBeginPeriod = UINT (*)(UINT period);

// ---- Process --------------------------------------------------------------------------
LPSTR GetCommandLineA();
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
BOOL IsDebuggerPresent();

struct STARTUPINFOA {
  DWORD cb;
  DWORD reserved[16];
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Must stay async-signal-safe: the crash path calls these from a fatal
// signal handler.
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, void* process_security,
                    void* thread_security, BOOL inherit_handles, DWORD flags, void* environment,
                    LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* info);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
[[noreturn]] void ExitProcess(UINT exit_code);

// ---- Version resource -------------------------------------------------------------------
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle);
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
BOOL GetVersionExA(OSVERSIONINFOA* info);

// ---- Error texts ---------------------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD LANG_USER_DEFAULT = 0x400;
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language, LPSTR buffer,
                     DWORD size, void* arguments);
HANDLE LocalFree(HANDLE memory);

// ---- Known folders and code pages ------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
extern const GUID FOLDERID_LocalAppData;
extern const GUID FOLDERID_SavedGames;

using PFN_SHGetKnownFolderPath = HRESULT (*)(const GUID* folder, DWORD flags, HANDLE token,
                                             PWSTR* path);
HRESULT SHGetKnownFolderPath(const GUID* folder, DWORD flags, HANDLE token, PWSTR* path);
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);
void CoTaskMemFree(LPVOID memory);

constexpr UINT CP_ACP = 0;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int wide_count, LPSTR out,
                        int out_size, LPCSTR default_char, BOOL* used_default);
// The system code page (Latin-1 here) widened one byte per character; a
// count of -1 converts the terminator too. 0 when the output is too small.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, WCHAR* out, int out_size);

constexpr int MAX_PATH = 260;

// ---- Stand-in extensions ----------------------------------------------------
namespace plat {

// Called once by the program's main: records the command line (argv[1..]
// joined by blanks, as the system would report it) and the executable path,
// and reads the settings the crash path needs, so that path stays
// async-signal-safe.
void process_start(int argc, char** argv);

// Gives a thread the name that tools show (the stand-in for a thread
// description).
void thread_set_name(HANDLE thread, const char* name);

// Enters an entry point into the module table under its module's name
// ("user32" and "user32.dll" are one module). The stand-ins that serve
// other modules (user interface, Direct3D 9) enter theirs before main, so
// the kernel needs no link to them.
void module_provide(const char* module, const char* entry, FARPROC fn);

}  // namespace plat

// Files: overlapped I/O, sizes, cancellation and the replace-move.
#include "platform/kernel/files.h"
// COM: apartments, objects by class id, BSTRs.
#include "platform/kernel/com.h"
