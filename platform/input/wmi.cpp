// WMI over the device world: the locator class (entered into COM's class
// table before main), the cimv2 namespace and its Win32_PNPEntity
// instances, one per scripted DeviceID.
#include <cwchar>
#include <string>

#include "platform/input/internal.h"

using inputsa::ObjectKind;
using inputsa::world;

const GUID CLSID_WbemLocator = {0x5A560201u, 0x1D1F, 0x11E0, {'Z', 'V', 'W', 'B', 'E', 'M', 'L', 'C'}};
const GUID IID_IWbemLocator = {0x5A560202u, 0x1D1F, 0x11E0, {'Z', 'V', 'W', 'B', 'E', 'M', 'L', 'I'}};

namespace {

// These values index world().wmi_fail, and the harness function wmi_fail fills that array by
// casting a WmiFault to int, so both enumerations must keep the same order.
enum Fault { kFaultCom, kFaultLocator, kFaultConnect, kFaultClass };

// Folds only the letters A to Z, so the result does not depend on the locale. The end is tested
// after the comparison, so a string that is merely a prefix of the other fails at its terminator.
// Neither pointer may be null.
bool equal_no_case(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    const auto x = static_cast<wchar_t>(*a >= L'A' && *a <= L'Z' ? *a - L'A' + L'a' : *a);
    const auto y = static_cast<wchar_t>(*b >= L'A' && *b <= L'Z' ? *b - L'A' + L'a' : *b);
    if (x != y) return false;
    if (x == L'\0') return true;
  }
}

// Reference counting shared by the WMI objects; each kind is counted live.
template <class Base, ObjectKind kKind>
class Counted : public Base {
 public:
  Counted() { inputsa::track(kKind, 1); }
  ULONG AddRef() override { return ++refs_; }
  // The creator's reference is the initial 1 in refs_, so an object handed to a caller needs one
  // Release and no AddRef. The new count is kept in a local because refs_ is gone after the
  // delete. The live count drops only here, so objects must end through Release.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      inputsa::track(kKind, -1);
      delete this;
    }
    return left;
  }
  HRESULT QueryInterface(const GUID&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  ULONG refs_ = 1;
};

class ClassObject final : public Counted<IWbemClassObject, ObjectKind::WmiObject> {
 public:
  explicit ClassObject(std::wstring device_id) : device_id_(std::move(device_id)) {}
  HRESULT Get(const WCHAR* name, LONG, VARIANT* value, LONG*, LONG*) override {
    if (name == nullptr || value == nullptr) return WBEM_E_INVALID_PARAMETER;
    if (!equal_no_case(name, L"DeviceID")) return WBEM_E_NOT_FOUND;
    // VariantInit overwrites without freeing, so a caller that reuses one VARIANT must call
    // VariantClear between reads. The string stored here is a fresh allocation that the caller
    // then owns.
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(device_id_.c_str());
    return WBEM_S_NO_ERROR;
  }

 private:
  std::wstring device_id_;
};

// Holds its own copy of the scripted ids, so entries added later do not show up in an enumeration
// already under way. next_ only moves forward; a new pass needs a new enumerator.
class EnumObject final : public Counted<IEnumWbemClassObject, ObjectKind::WmiEnum> {
 public:
  explicit EnumObject(std::vector<std::wstring> entries) : entries_(std::move(entries)) {}
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr || count == 0) return WBEM_E_INVALID_PARAMETER;
    inputsa::log("wmi Next " + std::to_string(count));
    ULONG n = 0;
    while (n < count && next_ < entries_.size()) objects[n++] = new ClassObject(entries_[next_++]);
    *returned = n;
    // With 4 entries and a count of 2, two calls return 2 objects and WBEM_S_NO_ERROR, and a third
    // returns 0 and WBEM_S_FALSE. A full batch therefore does not tell the caller that the end was
    // reached.
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<std::wstring> entries_;
  size_t next_ = 0;
};

class ServicesObject final : public Counted<IWbemServices, ObjectKind::WmiServices> {
 public:
  HRESULT CreateInstanceEnum(BSTR class_name, LONG, void*, IEnumWbemClassObject** out) override {
    if (out == nullptr) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    // The null test must come first, since equal_no_case reads through both pointers. A scripted
    // fault gives the same answer as an unknown class, and neither adds to the enumeration count.
    if (class_name == nullptr || world().wmi_fail[kFaultClass] || !equal_no_case(class_name, L"Win32_PNPEntity")) {
      inputsa::log("wmi CreateInstanceEnum refused");
      return WBEM_E_INVALID_CLASS;
    }
    inputsa::log("wmi CreateInstanceEnum Win32_PNPEntity");
    ++world().wmi_enumerations;
    *out = new EnumObject(world().wmi_entries);
    return WBEM_S_NO_ERROR;
  }
};

class LocatorObject final : public Counted<IWbemLocator, ObjectKind::WmiLocator> {
 public:
  HRESULT ConnectServer(BSTR network_resource, BSTR, BSTR, BSTR, LONG, BSTR, void*, IWbemServices** services) override {
    if (services == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    if (world().wmi_fail[kFaultConnect]) {
      inputsa::log("wmi ConnectServer refused");
      return WBEM_E_ACCESS_DENIED;
    }
    // Both spellings name the same namespace, with and without the local machine prefix. The
    // scripted refusal above is tested earlier, so it wins even when the name is wrong.
    if (network_resource == nullptr ||
        (!equal_no_case(network_resource, L"\\\\.\\root\\cimv2") && !equal_no_case(network_resource, L"root\\cimv2"))) {
      inputsa::log("wmi ConnectServer refused");
      return WBEM_E_INVALID_NAMESPACE;
    }
    inputsa::log("wmi ConnectServer root\\cimv2");
    *services = new ServicesObject;
    return WBEM_S_NO_ERROR;
  }
};

// Reached through CoCreateInstance, which has already set the result to null, so the early returns
// leave it that way. When both faults are on, the COM one decides the answer.
HRESULT create_locator(const GUID& iid, void** object) {
  if (world().wmi_fail[kFaultCom]) return CO_E_NOTINITIALIZED;
  if (world().wmi_fail[kFaultLocator]) return REGDB_E_CLASSNOTREG;
  if (!IsEqualGUID(iid, IID_IWbemLocator)) return E_NOINTERFACE;
  inputsa::log("wmi CoCreateInstance WbemLocator");
  *object = static_cast<IWbemLocator*>(new LocatorObject);
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  *v = VARIANT{};
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // Only the VT_BSTR tag marks an owned string. The tag is reset below, so clearing the same
  // variant twice frees the string once.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  *v = VARIANT{};
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD, OLECHAR*, DWORD authn_level, DWORD imp_level,
                          void*, DWORD) {
  if (proxy == nullptr) return E_INVALIDARG;
  // The service is logged as signed, so RPC_C_AUTHN_DEFAULT (0xFFFFFFFF) appears as -1, while the
  // two levels are logged unsigned.
  inputsa::log("wmi CoSetProxyBlanket " + std::to_string(static_cast<int32_t>(authn_service)) + " " +
               std::to_string(authn_level) + " " + std::to_string(imp_level));
  return S_OK;
}

// Referenced by the link (see platform/input/CMakeLists.txt), so the
// locator class is entered in every program that uses the stand-in.
extern "C" const int zorvane_input_wmi_class = [] {
  // Runs while static objects are being initialised. The class table is built on first use, so the
  // order in which source files are initialised does not matter.
  plat::com_provide(CLSID_WbemLocator, create_locator);
  return 1;
}();

namespace plat::harness {

void wmi_entry(const std::string& device_id) {
  // Widens byte by byte without decoding, so ids are expected to be plain ASCII.
  world().wmi_entries.push_back(std::wstring(device_id.begin(), device_id.end()));
}

void wmi_fail(WmiFault fault, bool on) { world().wmi_fail[static_cast<int>(fault)] = on; }

int wmi_enumerations() { return world().wmi_enumerations; }

}  // namespace plat::harness
