#pragma once
// COM as the engine uses it: apartments per thread, objects made by class
// id, the IUnknown base and BSTRs. Classes are provided by the stand-ins
// that serve them (audio, input) through plat::com_provide.
#include "platform/common/types.h"

struct GUID;
using REFCLSID = const GUID&;
using REFIID = const GUID&;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// First call on a thread: S_OK; again with the same model: S_FALSE (each
// success needs its CoUninitialize); with the other model:
// RPC_E_CHANGED_MODE, which needs none.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD model);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

using BSTR = WCHAR*;
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

bool IsEqualGUID(const GUID& a, const GUID& b);

// The interface every object answers.
extern const GUID IID_IUnknown;

namespace plat {

// Makes an object of a provided class and answers the interface asked for
// (E_NOINTERFACE when it has none).
using ComCreate = HRESULT (*)(REFIID iid, void** object);
// Enters a class into the class table, as registration would on Windows.
void com_provide(const GUID& clsid, ComCreate create);

}  // namespace plat
