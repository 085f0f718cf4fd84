/*
 * Checks the packaged udev rule file against the table of supported devices. Both sides become
 * sets of "vendor:product" strings, so order and repeats do not count, and an id present on one
 * side only fails the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "device/device_table.h"

namespace qv {
namespace {

// Lowercase and padded to four digits, as the rule's pattern demands: 0x5a becomes "005a".
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The packaged rule must cover exactly the ids the link accepts.
TEST(UdevRule, CoversExactlyTheSupportedDevices) {
    std::ifstream rules(std::string(QVCTRL_SOURCE_DIR) + "/packaging/linux/70-qvctrl.rules");
    ASSERT_TRUE(rules.good());
    const std::regex rule(
        R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re");
    std::set<std::string> inFile;
    std::string line;
    while (std::getline(rules, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::smatch match;
        // A line in another form ends the test here instead of being passed over.
        ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
        inFile.insert(match[1].str() + ":" + match[2].str());
    }
    std::set<std::string> supported;
    for (const SupportedDevice& device : kSupportedDevices) {
        supported.insert(hex4(device.vendorId) + ":" + hex4(device.productId));
    }
    EXPECT_EQ(inFile, supported);
}

}  // namespace
}  // namespace qv
