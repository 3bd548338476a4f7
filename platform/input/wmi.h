#pragma once
// WMI through COM, as far as the engine's XInput test goes: the locator
// (made by CoCreateInstance), the connection to a namespace, the proxy
// blanket, the instances of a class in batches, and one property of each.
// Next returns at most the count asked; fewer than asked (WBEM_S_FALSE)
// marks the end.
#include "platform/kernel/kernel.h"

using VARTYPE = uint16_t;
using OLECHAR = WCHAR;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_BSTR = 8;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    BSTR bstrVal;
    LONG lVal;
    int64_t llVal;
  };
  void* pRecordInfo;
};
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_ACCESS_DENIED = static_cast<HRESULT>(0x80041003u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_INFINITE = -1;

constexpr DWORD RPC_C_AUTHN_NONE = 0;
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHZ_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;

extern const GUID CLSID_WbemLocator;
extern const GUID IID_IWbemLocator;

class IWbemClassObject : public IUnknown {
 public:
  virtual HRESULT Get(const WCHAR* name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  virtual HRESULT Next(LONG timeout_ms, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

class IWbemServices : public IUnknown {
 public:
  virtual HRESULT CreateInstanceEnum(BSTR class_name, LONG flags, void* context, IEnumWbemClassObject** out) = 0;
};

class IWbemLocator : public IUnknown {
 public:
  virtual HRESULT ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale, LONG security_flags,
                                BSTR authority, void* context, IWbemServices** services) = 0;
};

// Sets the authentication of a proxy (the services of a connection).
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service, OLECHAR* server_principal,
                          DWORD authn_level, DWORD imp_level, void* auth_info, DWORD capabilities);
