#include <gtest/gtest.h>

#include <thread>

#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr GUID kClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// It differs from kClass only in the last byte, so a lookup that compares less than the whole GUID
// would confuse the two.
constexpr GUID kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr GUID kInterface = {0xABCDEF01, 0x2345, 0x6789, {8, 7, 6, 5, 4, 3, 2, 1}};

class Thing : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is kept in a local because the object, and refs with it, is gone after the delete.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  ULONG refs = 1;
};

HRESULT make_thing(REFIID iid, void** object) {
  // The interface is checked before anything is allocated, so a refused request leaves nothing to
  // free.
  if (!IsEqualGUID(iid, kInterface)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(new Thing);
  return S_OK;
}

TEST(KernelCom, ApartmentsCountPerThreadAndRefuseTheOtherModel) {
  // A new thread begins with no COM state of its own, whatever other tests did on the main thread.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The apartment-threaded call of a later subsystem on the same thread:
    // refused, and it needs no CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    // The S_OK and S_FALSE calls both count and each needs its CoUninitialize. The refused call
    // adds nothing, hence 2 and not 3.
    EXPECT_EQ(plat::harness::com_balance(), 2);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(plat::harness::com_balance(), 0);
    // Once balanced, the thread may take the other model.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  EXPECT_EQ(plat::harness::com_balance(), 0);  // this thread never initialised
  plat::harness::expect_violation("kernel.com.unbalanced_uninitialize");
  CoUninitialize();
  EXPECT_EQ(plat::harness::violation_count("kernel.com.unbalanced_uninitialize"), 1);
}

TEST(KernelCom, ObjectsComeFromProvidedClassesAndPlannedFailures) {
  plat::com_provide(kClass, make_thing);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, &object), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, kInterface, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kOther, &object), E_NOINTERFACE);
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, &object), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);

  // Two creations fail with the planned error, and the third reaches the factory again.
  plat::harness::com_fail_create(kClass, 2, E_FAIL);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, &object), E_FAIL);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, &object), E_FAIL);
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kInterface, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  // A failure planned for a class nobody provides yet waits for it.
  plat::harness::com_fail_create(kOther, -1, E_FAIL);
  EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, kInterface, &object), E_FAIL);
  plat::harness::com_reset();
  // The reset drops the planned failure but not this thread's initialisation: the answer is class
  // not registered, not COM uninitialised.
  EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, kInterface, &object), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST(KernelCom, StringsKnowTheirLength) {
  BSTR s = SysAllocString(L"Win32_PNPEntity");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 15u);
  EXPECT_EQ(s[15], L'\0');
  SysFreeString(s);
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
