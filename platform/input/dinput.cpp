// DirectInput 8 over the device world.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/input/internal.h"
#include "platform/ui/ui.h"

using inputsa::DiDevice;
using inputsa::DiKind;
using inputsa::DiObject;
using inputsa::ObjectKind;
using inputsa::world;

namespace {

// Gives callers emulated game controllers whose state lives in world(), where the harness
// functions at the end attach, unplug and set them. DirectInput8Create yields an InterfaceObject,
// which enumerates devices and creates a DeviceObject per request. A DeviceObject holds only a
// device id and looks the device up on each call, so several objects can share one device's ranges
// and values. A caller sets a data format, acquires, then reads state. Harness changes touch only
// the shared device, and each object notices an unplug at its next Poll or GetDeviceState.
constexpr GUID make_guid(uint32_t n) {
  return GUID{0x5A560000u + n, 0x1D1F, 0x11E0, {'Z', 'V', 'D', 'I', 'N', 'P', 'U', 'T'}};
}

}  // namespace

// IsEqualGUID matches objects and interfaces by these values, so every number passed to make_guid
// here has to stay distinct.
const GUID GUID_XAxis = make_guid(1);
const GUID GUID_YAxis = make_guid(2);
const GUID GUID_ZAxis = make_guid(3);
const GUID GUID_RxAxis = make_guid(4);
const GUID GUID_RyAxis = make_guid(5);
const GUID GUID_RzAxis = make_guid(6);
const GUID GUID_Slider = make_guid(7);
const GUID GUID_Button = make_guid(8);
const GUID GUID_Key = make_guid(9);
const GUID GUID_POV = make_guid(10);
const GUID GUID_Unknown = make_guid(11);
const GUID IID_IDirectInput8A = make_guid(0x100);
const GUID IID_IDirectInputDevice8A = make_guid(0x101);
const GUID IID_IDirectInputJoyConfig8 = make_guid(0x102);

namespace {

constexpr DWORD kOptionalAny = DIDFT_OPTIONAL | DIDFT_ANYINSTANCE;

// The standard extended joystick format: every object optional.
const DIOBJECTDATAFORMAT* joystick2_objects() {
  // The 140 entries follow the start of DIJOYSTATE2: axes at 0 to 20, sliders at 24 and 28, hats
  // at 32 to 44, buttons at 48 to 175. The rest of the 272-byte structure has no entry, so
  // GetDeviceState leaves it zero.
  static DIOBJECTDATAFORMAT objects[6 + 2 + 4 + 128];
  static bool made = false;
  if (!made) {
    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    size_t n = 0;
    for (DWORD i = 0; i < 6; ++i) objects[n++] = {axes[i], i * 4, DIDFT_AXIS | kOptionalAny, 0};
    for (DWORD i = 0; i < 2; ++i) objects[n++] = {&GUID_Slider, 24 + i * 4, DIDFT_AXIS | kOptionalAny, 0};
    for (DWORD i = 0; i < 4; ++i) objects[n++] = {&GUID_POV, 32 + i * 4, DIDFT_POV | kOptionalAny, 0};
    // The null type accepts a button object of whatever GUID; the button bits in the type still
    // restrict the match to buttons.
    for (DWORD i = 0; i < 128; ++i) objects[n++] = {nullptr, 48 + i, DIDFT_BUTTON | kOptionalAny, 0};
    made = true;
  }
  return objects;
}

}  // namespace

// SetDataFormat compares against the address of this object when a device refuses other formats,
// so a copy with equal contents does not count as this format.
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT),
                                      DIDF_ABSAXIS,         sizeof(DIJOYSTATE2),
                                      6 + 2 + 4 + 128,      joystick2_objects()};

namespace {

// Tests whether a set of DIDFT bits includes the object's kind. Axis and button masks hold two
// bits each, and either one is enough.
bool kind_matches(DWORD type, DiKind kind) {
  switch (kind) {
    case DiKind::Axis: return (type & DIDFT_AXIS) != 0;
    case DiKind::Button: return (type & DIDFT_BUTTON) != 0;
    case DiKind::Pov: return (type & DIDFT_POV) != 0;
  }
  return false;
}

// Builds the identifier that EnumObjects reports in dwType and that the range properties take back
// in dwObj. Button 12 gives 0x4 | 12 << 8 = 0xC04, and axis 3 gives 0x302. Both sides must use
// this function, because they compare the whole value.
DWORD type_of(const DiObject& o) {
  const DWORD kind = o.kind == DiKind::Axis ? DIDFT_ABSAXIS : (o.kind == DiKind::Button ? DIDFT_PSHBUTTON : DIDFT_POV);
  return kind | DIDFT_MAKEINSTANCE(o.instance);
}

// Wide text to the ANSI code page: Latin-1 as an identity map.
void to_ansi(const std::wstring& text, char* out, size_t size) {
  // Text is cut at size - 1 characters to leave room for the terminator, so size must be at least
  // 1.
  size_t n = 0;
  for (; n < text.size() && n + 1 < size; ++n) {
    const wchar_t c = text[n];
    out[n] = static_cast<char>(c <= 0xFF ? c : L'?');
  }
  out[n] = '\0';
}

// One entry of the accepted data format: where to write in the caller's buffer and which device
// object supplies the value. Entries without an object are kept, because a missing hat still has
// to be written as centred.
struct Mapping {
  DWORD offset;
  DiKind kind;
  int object;  // index into the device's objects, -1 when the format's entry found none
};

// One caller's handle on a device. Acquisition and data format belong to the handle, while axis
// ranges and input values belong to the shared device.
class DeviceObject final : public IDirectInputDevice8A {
 public:
  explicit DeviceObject(unsigned id) : id_(id) { inputsa::track(ObjectKind::DiDevice, 1); }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IDirectInputDevice8A)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      // Gives back this object's share of the device's acquired_by count, which would otherwise
      // stay raised after the object is gone.
      set_acquired(false);
      inputsa::track(ObjectKind::DiDevice, -1);
      delete this;
    }
    return left;
  }

  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override {
    DiDevice* d = device();
    if (callback == nullptr) return DIERR_INVALIDPARAM;
    if (d == nullptr) return DIERR_INPUTLOST;
    // Iterates over a copy, so a callback that changes the device's objects does not disturb the
    // loop.
    const std::vector<DiObject> objects = d->objects;
    DWORD offset = 0;
    for (const DiObject& o : objects) {
      // With no kind bit in flags, as with DIDFT_ALL, every object is reported.
      const DWORD kind = flags & (DIDFT_AXIS | DIDFT_BUTTON | DIDFT_POV);
      const DWORD size = o.kind == DiKind::Button ? 1 : 4;
      if (kind == 0 || kind_matches(kind, o.kind)) {
        DIDEVICEOBJECTINSTANCEA info{};
        info.dwSize = sizeof(info);
        info.guidType = *o.type;
        info.dwOfs = offset;
        info.dwType = type_of(o);
        std::snprintf(info.tszName, sizeof(info.tszName), "%s", o.name.c_str());
        if (callback(&info, ref) == DIENUM_STOP) break;
      }
      // The offset also advances past objects the filter skipped, so an object reports the same
      // offset whatever the flags. Two axes, a hat and a button lie at 0, 4, 8 and 12.
      offset += size;
    }
    return DI_OK;
  }

  HRESULT GetProperty(const GUID* property, DIPROPHEADER* header) override {
    DiDevice* d = device();
    if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (d == nullptr) return DIERR_INPUTLOST;
    // Property ids are small numbers in pointer form, so they are compared as pointers;
    // IsEqualGUID would read through them.
    if (property == DIPROP_VIDPID) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      // The vendor takes the low half and the product the high half: vendor 0x1234 with product
      // 0x5678 gives 0x56781234.
      reinterpret_cast<DIPROPDWORD*>(header)->dwData =
          static_cast<DWORD>(d->vendor) | (static_cast<DWORD>(d->product) << 16);
      return DI_OK;
    }
    if (property == DIPROP_PRODUCTNAME) {
      if (header->dwSize != sizeof(DIPROPSTRING) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      auto* s = reinterpret_cast<DIPROPSTRING*>(header);
      // A long name is cut so that the terminator still fits in wsz.
      const size_t n = std::min<size_t>(d->name.size(), MAX_PATH - 1);
      std::copy(d->name.begin(), d->name.begin() + static_cast<long>(n), s->wsz);
      s->wsz[n] = L'\0';
      return DI_OK;
    }
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE) || header->dwHow != DIPH_BYID) return DIERR_INVALIDPARAM;
      for (const DiObject& o : d->objects) {
        // The caller must pass the exact dwType from EnumObjects; an instance number without the
        // axis bit finds nothing.
        if (o.kind == DiKind::Axis && type_of(o) == header->dwObj) {
          reinterpret_cast<DIPROPRANGE*>(header)->lMin = o.min;
          reinterpret_cast<DIPROPRANGE*>(header)->lMax = o.max;
          return DI_OK;
        }
      }
      return static_cast<HRESULT>(0x80070002u);  // DIERR_NOTFOUND
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) override {
    DiDevice* d = device();
    if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (d == nullptr) return DIERR_INPUTLOST;
    if (property != DIPROP_RANGE) return DIERR_UNSUPPORTED;
    if (acquired_) return DIERR_ACQUIRED;
    const auto* r = reinterpret_cast<const DIPROPRANGE*>(header);
    // dwSize is tested first, so the two limits are read only from a header that claims to be a
    // DIPROPRANGE. An empty or reversed range is refused, which keeps the bounds in order for the
    // clamp in GetDeviceState.
    if (header->dwSize != sizeof(DIPROPRANGE) || r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
    bool found = false;
    // DIPH_DEVICE changes every axis, DIPH_BYID only the one whose type_of value matches. Another
    // dwHow returns at the first axis, before a range has been altered.
    for (DiObject& o : d->objects) {
      if (o.kind != DiKind::Axis) continue;
      if (header->dwHow == DIPH_BYID && type_of(o) != header->dwObj) continue;
      if (header->dwHow != DIPH_BYID && header->dwHow != DIPH_DEVICE) return DIERR_UNSUPPORTED;
      o.min = r->lMin;
      o.max = r->lMax;
      found = true;
    }
    if (!found) return static_cast<HRESULT>(0x80070002u);  // DIERR_NOTFOUND
    inputsa::log("di SetProperty range " + std::to_string(id_) + " " + std::to_string(r->lMin) + " " +
                 std::to_string(r->lMax));
    return DI_OK;
  }

  // Needs a plugged device and an accepted data format. A handle that is already acquired returns
  // DI_NOEFFECT and keeps its old unplug count, so a loss since then is still reported by
  // check_live.
  HRESULT Acquire() override {
    DiDevice* d = device();
    if (d == nullptr || !d->plugged) return DIERR_UNPLUGGED;
    if (!format_set_) return DIERR_INVALIDPARAM;
    if (acquired_) return DI_NOEFFECT;
    // Remembers how often the device had been unplugged, so that check_live can detect an unplug
    // even when the device is back by the next call.
    unplugs_ = d->unplugs;
    set_acquired(true);
    inputsa::log("di Acquire " + std::to_string(id_));
    return DI_OK;
  }

  HRESULT Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    set_acquired(false);
    return DI_OK;
  }

  // Clears the buffer and fills it through mappings_, reading the device's current values. The
  // size must equal the accepted format's dwDataSize, which is what keeps the offsets checked in
  // SetDataFormat inside the buffer.
  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (data == nullptr) return DIERR_INVALIDPARAM;
    if (!format_set_) return DIERR_NOTINITIALIZED;
    if (size != format_size_) return DIERR_INVALIDPARAM;
    if (const HRESULT hr = check_live(); hr != DI_OK) return hr;
    // No null test is needed here, because check_live returns DI_OK only when the device was
    // found.
    const DiDevice* d = device();
    auto* bytes = static_cast<uint8_t*>(data);
    std::memset(bytes, 0, size);
    for (const Mapping& m : mappings_) {
      if (m.object < 0) {
        // All bits set means a centred hat. The zero left by memset would read as a hat pushed up.
        if (m.kind == DiKind::Pov) std::memset(bytes + m.offset, 0xFF, 4);
        continue;
      }
      const DiObject& o = d->objects[static_cast<size_t>(m.object)];
      if (m.kind == DiKind::Button) {
        // DirectInput reports a pressed button in the high bit of its byte, so any nonzero value
        // becomes 0x80.
        bytes[m.offset] = o.value != 0 ? 0x80 : 0;
        continue;
      }
      LONG v = o.value;
      if (m.kind == DiKind::Axis) {
        // An axis that was never set rests at the middle of its range: 0 to 65535 gives 32767, and
        // -1000 to 1000 gives 0. The subtraction is done in 64 bits because the span of a wide
        // range does not fit in a LONG. Set values are stored unclamped and limited here, so a
        // later range change applies to them too.
        v = o.value_set ? std::clamp(o.value, o.min, o.max)
                        : static_cast<LONG>(o.min + (static_cast<int64_t>(o.max) - o.min) / 2);
      }
      std::memcpy(bytes + m.offset, &v, 4);
    }
    return DI_OK;
  }

  // Matches each format entry to a device object and keeps the result for GetDeviceState. The
  // mappings are built in a local vector and stored only after the last check, so a refused format
  // leaves the previous one in force.
  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    DiDevice* d = device();
    if (format == nullptr) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    if (d == nullptr) return DIERR_INPUTLOST;
    const std::string note = "di SetDataFormat " + std::to_string(id_) + " " + std::to_string(format->dwDataSize);
    if (format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) ||
        format->dwDataSize == 0 || format->dwDataSize % 4 != 0 || (format->dwNumObjs > 0 && format->rgodf == nullptr)) {
      inputsa::log(note + " refused");
      return DIERR_INVALIDPARAM;
    }
    std::vector<Mapping> mappings;
    // Marks objects already given to an entry, so two entries cannot share one. With two sliders,
    // the first slider entry gets the first and the second entry the other.
    std::vector<bool> taken(d->objects.size(), false);
    for (DWORD i = 0; i < format->dwNumObjs; ++i) {
      const DIOBJECTDATAFORMAT& e = format->rgodf[i];
      DiKind kind;
      // An entry with several kind bits takes the first match in the order axis, hat, button; one
      // with none is refused.
      if ((e.dwType & DIDFT_AXIS) != 0)
        kind = DiKind::Axis;
      else if ((e.dwType & DIDFT_POV) != 0)
        kind = DiKind::Pov;
      else if ((e.dwType & DIDFT_BUTTON) != 0)
        kind = DiKind::Button;
      else {
        inputsa::log(note + " refused");
        return DIERR_INVALIDPARAM;
      }
      const DWORD width = kind == DiKind::Button ? 1 : 4;
      // The value must end inside the data, and four-byte values must be aligned. With a size of
      // 176, a button may sit at 175 but an axis at 172 at the latest.
      if (e.dwOfs + width > format->dwDataSize || (width == 4 && e.dwOfs % 4 != 0)) {
        inputsa::log(note + " refused");
        return DIERR_INVALIDPARAM;
      }
      // All sixteen instance bits set is the wildcard; any other number must equal the object's
      // instance.
      const bool any = (e.dwType & DIDFT_ANYINSTANCE) == DIDFT_ANYINSTANCE;
      int found = -1;
      // Takes the first free object that fits, so both the entry order and the device's object
      // order decide the pairing.
      for (size_t k = 0; k < d->objects.size() && found < 0; ++k) {
        const DiObject& o = d->objects[k];
        if (taken[k] || o.kind != kind) continue;
        if (e.pguid != nullptr && !IsEqualGUID(*e.pguid, *o.type)) continue;
        if (!any && o.instance != DIDFT_GETINSTANCE(e.dwType)) continue;
        found = static_cast<int>(k);
      }
      if (found < 0 && (e.dwType & DIDFT_OPTIONAL) == 0) {
        // The format needs an object this device lacks.
        inputsa::log(note + " refused");
        return DIERR_INVALIDPARAM;
      }
      if (found >= 0) taken[static_cast<size_t>(found)] = true;
      // An optional entry without a match is stored with object -1.
      mappings.push_back({e.dwOfs, kind, found});
    }
    if (d->refuse_format && format != &c_dfDIJoystick2) {
      inputsa::log(note + " refused");
      return DIERR_INVALIDPARAM;
    }
    mappings_ = std::move(mappings);
    format_set_ = true;
    format_size_ = format->dwDataSize;
    // Copied to the device so that di_format_size can report it without access to this handle.
    d->format_size = format_size_;
    inputsa::log(note);
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    // Each mask isolates one pair of flags, and the result must equal exactly one of them. Flags
    // 0x5 pass; 0x3 holds both exclusive bits and no ground bit, so it is refused.
    const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    if (acquired_) return DIERR_ACQUIRED;
    if ((exclusive != DISCL_EXCLUSIVE && exclusive != DISCL_NONEXCLUSIVE) ||
        (ground != DISCL_FOREGROUND && ground != DISCL_BACKGROUND)) {
      return DIERR_INVALIDPARAM;
    }
    if (!IsWindow(window)) return E_HANDLE;
    // The level is checked and logged but not stored, so it has no effect on later calls.
    inputsa::log("di SetCooperativeLevel " + std::to_string(id_) + " 0x" + inputsa::hex(flags, 1));
    return DI_OK;
  }

  // Reads no input, but can end the acquisition just as GetDeviceState does, using up the single
  // DIERR_INPUTLOST.
  HRESULT Poll() override {
    if (const HRESULT hr = check_live(); hr != DI_OK) return hr;
    return DI_OK;
  }

 private:
  DiDevice* device() const { return inputsa::device_by_id(id_); }

  // The one place that changes acquired_. Returning early when nothing changes keeps the device's
  // acquired_by equal to the number of handles holding it.
  void set_acquired(bool on) {
    if (acquired_ == on) return;
    acquired_ = on;
    if (DiDevice* d = device()) d->acquired_by += on ? 1 : -1;
  }

  // An unplugged device loses its acquisition: INPUTLOST once, then
  // NOTACQUIRED until it is acquired again.
  HRESULT check_live() {
    DiDevice* d = device();
    if (!acquired_) return DIERR_NOTACQUIRED;
    // The count comparison catches an unplug and replug between two calls: acquired at count 0,
    // unplugged to 1, plugged in again, the device looks present but the acquisition is still
    // lost.
    if (d == nullptr || !d->plugged || d->unplugs != unplugs_) {
      set_acquired(false);
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }

  // An id rather than a pointer, since attaching another device can reallocate the world's vector.
  unsigned id_;
  // Starts at 1 for the caller that receives the new object.
  ULONG refs_ = 1;
  bool acquired_ = false;
  bool format_set_ = false;
  DWORD format_size_ = 0;
  unsigned unplugs_ = 0;
  std::vector<Mapping> mappings_;
};

class JoyConfigObject final : public IDirectInputJoyConfig8 {
 public:
  JoyConfigObject() { inputsa::track(ObjectKind::DiJoyConfig, 1); }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IDirectInputJoyConfig8)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      inputsa::track(ObjectKind::DiJoyConfig, -1);
      delete this;
    }
    return left;
  }
  HRESULT GetConfig(UINT id, DIJOYCONFIG* config, DWORD) override {
    if (config == nullptr || config->dwSize != sizeof(DIJOYCONFIG)) return DIERR_INVALIDPARAM;
    inputsa::log("di GetConfig " + std::to_string(id));
    if (id != 0) return DIERR_NOMOREITEMS;
    // The first device that is both preferred and plugged wins. Only guidInstance is written; the
    // other fields stay as the caller left them.
    for (const DiDevice& d : world().devices) {
      if (d.preferred && d.plugged) {
        config->guidInstance = d.guid;
        return DI_OK;
      }
    }
    return DIERR_NOMOREITEMS;
  }

 private:
  ULONG refs_ = 1;
};

// The root object, which creates device handles and owns one lazily made configuration object.
class InterfaceObject final : public IDirectInput8A {
 public:
  InterfaceObject() { inputsa::track(ObjectKind::DiInterface, 1); }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualGUID(iid, IID_IDirectInput8A)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    if (IsEqualGUID(iid, IID_IDirectInputJoyConfig8)) {
      // One configuration object for the interface's life, handed out
      // again: a rescan asking for it takes no heap call.
      if (config_ == nullptr) {
        config_ = new JoyConfigObject;
      }
      // This reference is the caller's, on top of the one config_ holds, so a caller may keep the
      // configuration object after the interface is released.
      config_->AddRef();
      *object = static_cast<IDirectInputJoyConfig8*>(config_);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      inputsa::track(ObjectKind::DiInterface, -1);
      if (config_ != nullptr) config_->Release();
      delete this;
    }
    return left;
  }

  HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** device, IUnknown* outer) override {
    if (device == nullptr) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // An unplugged device is refused in the same way as an unknown GUID, although EnumDevices can
    // still list it.
    DiDevice* d = inputsa::device_by_guid(instance);
    if (d == nullptr || !d->plugged) {
      inputsa::log("di CreateDevice refused");
      return DIERR_DEVICENOTREG;
    }
    inputsa::log("di CreateDevice " + std::to_string(d->id));
    ++world().devices_created;
    *device = new DeviceObject(d->id);
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD device_class, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD flags) override {
    if (callback == nullptr) return DIERR_INVALIDPARAM;
    // Counted before the class filter, so di_scans also includes calls that report no device.
    ++world().scans;
    inputsa::log("di EnumDevices");
    if (device_class != DI8DEVCLASS_GAMECTRL && device_class != DI8DEVCLASS_ALL) return DI_OK;
    const std::vector<DiDevice> devices = world().devices;  // the callback may change the world
    for (const DiDevice& d : devices) {
      // Without DIEDFL_ATTACHEDONLY, unplugged devices are listed as well.
      if ((flags & DIEDFL_ATTACHEDONLY) != 0 && !d.plugged) continue;
      DIDEVICEINSTANCEA info{};
      info.dwSize = sizeof(info);
      info.guidInstance = d.guid;
      info.guidProduct = GUID{static_cast<uint32_t>(d.vendor) | (static_cast<uint32_t>(d.product) << 16),
                              0,
                              0,
                              {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
      info.dwDevType = 0x14;  // a joystick
      to_ansi(d.name, info.tszInstanceName, sizeof(info.tszInstanceName));
      to_ansi(d.name, info.tszProductName, sizeof(info.tszProductName));
      info.wUsagePage = 1;
      info.wUsage = 4;
      if (callback(&info, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

 private:
  ULONG refs_ = 1;
  JoyConfigObject* config_ = nullptr;  // the interface's own reference
};

}  // namespace

HRESULT DirectInput8Create(HINSTANCE, DWORD version, const GUID& iid, LPVOID* out, IUnknown* outer) {
  if (out == nullptr) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // Only version 0x0800 passes; lower and higher numbers get different errors.
  if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (!IsEqualGUID(iid, IID_IDirectInput8A)) return DIERR_NOINTERFACE;
  inputsa::log("di DirectInput8Create");
  *out = static_cast<IDirectInput8A*>(new InterfaceObject);
  return DI_OK;
}

// ---- Harness ------------------------------------------------------------------------------------

namespace plat::harness {

namespace {

// Maps a harness axis name to its type. Null for an unknown name makes di_attach leave that axis
// out.
const GUID* axis_type(const std::string& name) {
  if (name == "x") return &GUID_XAxis;
  if (name == "y") return &GUID_YAxis;
  if (name == "z") return &GUID_ZAxis;
  if (name == "rx") return &GUID_RxAxis;
  if (name == "ry") return &GUID_RyAxis;
  if (name == "rz") return &GUID_RzAxis;
  if (name == "slider") return &GUID_Slider;
  return nullptr;
}

// Decodes UTF-8 by taking the payload bits of the lead byte and adding six from each following
// byte. The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of the string
// yields the bits read so far.
std::wstring widen_utf8(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned code = c;
    size_t extra = 0;
    if (c >= 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      extra = 1;
    }
    ++i;
    for (size_t k = 0; k < extra && i < s.size(); ++k, ++i)
      code = (code << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    out += static_cast<wchar_t>(code);
  }
  return out;
}

// An object's name, its kind and number ("hat0", "b12"). Appended rather
// than joined with `+` onto a temporary: GCC 12 at -O2/-O3 misreads that
// join as an overlapping copy when it knows the number's range.
std::string di_object_name(const char* kind, int number) {
  std::string name = kind;
  name += std::to_string(number);
  return name;
}

}  // namespace

// Builds the device from its description, then adds it or replaces the one with the same id.
// Objects are stored as axes, hats, buttons, which is also the order in which EnumObjects reports
// them.
void di_attach(const DiDeviceDesc& desc) {
  DiDevice d;
  d.id = desc.id;
  d.guid = desc.guid;
  d.vendor = desc.vendor;
  d.product = desc.product;
  d.name = widen_utf8(desc.name);
  d.preferred = desc.preferred;
  DWORD axis_instance = 0;
  for (const std::string& a : desc.axes) {
    if (const GUID* type = axis_type(a)) {
      // The instance number rises only for recognised names, so a skipped one leaves no gap. An
      // axis starts with the range 0 to 65535 and no value set, and therefore reads as centred.
      d.objects.push_back({DiKind::Axis, type, axis_instance++, 0, 0, 65535, false, a});
    }
  }
  for (int i = 0; i < desc.hats; ++i) {
    // A hat starts at -1, the centred value, since 0 is a direction.
    d.objects.push_back({DiKind::Pov, &GUID_POV, static_cast<DWORD>(i), -1, 0, 0, true, di_object_name("hat", i)});
  }
  for (int i = 0; i < desc.buttons; ++i) {
    d.objects.push_back({DiKind::Button, &GUID_Button, static_cast<DWORD>(i), 0, 0, 0, true, di_object_name("b", i)});
  }
  if (DiDevice* existing = inputsa::device_by_id(desc.id)) {
    // Existing handles find the replacement by id. They still compare against the old unplug count
    // and will later take their share off acquired_by, so both numbers must carry over.
    d.unplugs = existing->unplugs;
    d.acquired_by = existing->acquired_by;
    *existing = std::move(d);
    return;
  }
  world().devices.push_back(std::move(d));
}

// Counts only the change from plugged to unplugged, so a repeated call adds nothing. Handles stay
// acquired until their next check_live.
void di_unplug(unsigned id) {
  if (DiDevice* d = inputsa::device_by_id(id); d != nullptr && d->plugged) {
    d->plugged = false;
    ++d->unplugs;
  }
}

void di_replug(unsigned id) {
  // The unplug count stays as it is, so handles acquired before the unplug still lose their
  // acquisition.
  if (DiDevice* d = inputsa::device_by_id(id)) d->plugged = true;
}

void di_refuse_format(unsigned id, bool refuse) {
  if (DiDevice* d = inputsa::device_by_id(id)) d->refuse_format = refuse;
}

// Sets the first object with the given name, such as "x" or "b12"; "hat" is another way to say
// "hat0". With two sliders, "slider" reaches only the first. False means the device or the object
// does not exist.
bool di_set(unsigned id, const std::string& field, long value) {
  DiDevice* d = inputsa::device_by_id(id);
  if (d == nullptr) return false;
  for (DiObject& o : d->objects) {
    const bool hat0 = field == "hat" && o.kind == DiKind::Pov && o.instance == 0;
    if (o.name == field || hat0) {
      o.value = static_cast<LONG>(value);
      o.value_set = true;
      return true;
    }
  }
  return false;
}

int di_scans() { return world().scans; }
int di_devices_created() { return world().devices_created; }

// True while at least one handle counts as acquired, which after an unplug lasts until that handle
// polls, reads, unacquires or is destroyed.
bool di_acquired(unsigned id) {
  DiDevice* d = inputsa::device_by_id(id);
  return d != nullptr && d->acquired_by > 0;
}

DWORD di_format_size(unsigned id) {
  DiDevice* d = inputsa::device_by_id(id);
  return d != nullptr ? d->format_size : 0;
}

// Reports the range last set through any handle on the device. The outputs are written only when
// the axis is found.
bool di_axis_range(unsigned id, const std::string& axis, LONG* min, LONG* max) {
  DiDevice* d = inputsa::device_by_id(id);
  if (d == nullptr) return false;
  for (const DiObject& o : d->objects) {
    if (o.kind == DiKind::Axis && o.name == axis) {
      *min = o.min;
      *max = o.max;
      return true;
    }
  }
  return false;
}

}  // namespace plat::harness
