#include "platform/CombinedRunningApplications.h"

#include <gtest/gtest.h>

namespace {

struct Listed : platform::RunningApplications {
    explicit Listed(std::vector<std::string> names) : names(std::move(names)) {}
    std::vector<std::string> localizedNames() override { return names; }
    std::vector<std::string> names;
};

TEST(CombinedRunningApplicationsTest, EachSourceInItsOrderAndANameOnlyOnce) {
    Listed x11({"XTerm", "Firefox"});
    Listed wayland({"foot", "XTerm", "org.gnome.Nautilus", "foot"});
    platform::CombinedRunningApplications combined({&x11, nullptr, &wayland});
    EXPECT_EQ(combined.localizedNames(),
              (std::vector<std::string>{"XTerm", "Firefox", "foot", "org.gnome.Nautilus"}));
    platform::CombinedRunningApplications none({});
    EXPECT_TRUE(none.localizedNames().empty());
}

} // namespace
