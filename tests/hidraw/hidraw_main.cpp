// The hidraw tests need umockdev's preload library in the process from its
// start: without it, the program starts itself again under umockdev-wrapper.
#include <gtest/gtest.h>

#include "support/hidraw_testbed.h"

int main(int argc, char** argv) {
    qv::test::restartUnderUmockdevWrapper(argc, argv);
    if (!qv::test::HidrawTestbed::preloaded()) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
