// Test main shared by every test executable: each test starts with clean
// stand-in records and fails on any rule violation it did not declare.
#include <gtest/gtest.h>

#include "platform/common/harness.h"

namespace {

class ViolationListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    plat::harness::violations_reset();
    plat::harness::calllog_clear();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& id : plat::harness::undeclared_violations()) {
      ADD_FAILURE() << "undeclared stand-in violation: " << id;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  plat::harness::observe_records(true);
  testing::UnitTest::GetInstance()->listeners().Append(new ViolationListener);
  return RUN_ALL_TESTS();
}
