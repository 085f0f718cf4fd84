// The hidraw tests need umockdev's preload library in the process from its
// start: without it, the program starts itself again under umockdev-wrapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/hidraw_testbed.h"

int main(int argc, char** argv) {
    if (!qv::test::HidrawTestbed::preloaded()) {
        std::vector<char*> args;
        args.push_back(const_cast<char*>("umockdev-wrapper"));
        for (int k = 0; k < argc; ++k) {
            args.push_back(argv[k]);
        }
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
