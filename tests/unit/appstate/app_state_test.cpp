// The application-state commands that need no window: version, device record, active flag.
#include <gtest/gtest.h>

#include "appstate/app_state.hpp"
#include "device/identity.hpp"

namespace {

TEST(AppState, VersionIsTheContextsVersionAsJsonText) {
  shell::ShellContext ctx;
  ctx.version = "1.0.2";
  auto v = bt::appstate::get_app_version(ctx);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), "\"1.0.2\"");
}

// One test: the identity and the flag are process-wide and set once.
TEST(AppState, DeviceRecordAndActiveFlagFollowTheProcessState) {
  auto before = bt::appstate::device_info();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->dump(), R"({"device_id":"unknown","device_name":"unknown","is_active":false,"platform":")" +
                                std::string(bt::device::kPlatform) + "\"}");
  EXPECT_EQ(bt::appstate::active_mode_status()->dump(), "false");

  bt::device::ensure_device_identity(std::string("0f8fad5b-d9cb-469f-a165-70867728950e"));
  bt::device::active_device_flag().store(true);
  auto after = bt::appstate::device_info();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["device_id"], "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ((*after)["device_name"], *bt::device::device_name());
  EXPECT_EQ((*after)["is_active"], true);
  // Key order of the record: device_id, device_name, is_active, platform.
  std::string text = after->dump();
  EXPECT_LT(text.find("device_id"), text.find("device_name"));
  EXPECT_LT(text.find("device_name"), text.find("is_active"));
  EXPECT_LT(text.find("is_active"), text.find("platform"));
  EXPECT_EQ(bt::appstate::active_mode_status()->dump(), "true");
}

}  // namespace
