/*
 * Gives the platform headers their scalar widths, opaque handles and result codes. LONG and DWORD
 * stay 32 bits even where the compiler's own long is 64, so records built from them keep their
 * size.
 */
#pragma once
// Scalar and handle types of the stand-in system interfaces. These are our
// own declarations, shaped after what the engine passes and expects back.
#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using SIZE_T = size_t;
using DWORD_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using ULONG = uint32_t;
using LONG_PTR = intptr_t;
using LRESULT = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HRESULT = int32_t;
using ATOM = uint16_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = wchar_t;
using PWSTR = wchar_t*;

using HANDLE = void*;
// Left undefined so that each handle is a distinct pointer type; passing an HWND for an HMONITOR
// fails to compile.
struct HWND__;
using HWND = HWND__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using HDC = void*;

struct LARGE_INTEGER {
  int64_t QuadPart;
};

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
// A reinterpret_cast is not allowed in a constant expression, hence inline const instead of
// constexpr.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The top bit marks failure, so this is negative as an int32_t.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
