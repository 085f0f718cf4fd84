/*
 * Tests readParameterFile, which splits a KEY=VALUE file into entries with line numbers and a list
 * of problems. One test reads a well-formed export with mixed line ends, the other a file of
 * mostly faulty lines, where the good line is still returned beside the problems.
 */
#include "config/parameter_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(ParameterFile, ReadsTheWindowsExportAndKeepsLinesAndOrder) {
    test::TempWorkDir dir;
    dir.writeFile("a.conf", "\xEF\xBB\xBF" "EDGE_ENHANCE_ENABLE = 1\r\n\r\n  eraser_area\t=  12 \r\nCUSTOMER=Any text\n"
                            "CALIBRATE_X1=-5");
    const ParameterFileReading reading = readParameterFile("a.conf");
    ASSERT_TRUE(reading.opened);
    EXPECT_TRUE(reading.problems.empty());
    ASSERT_EQ(reading.entries.size(), 4u);
    const struct {
        const char* key;
        const char* value;
        int line;
    } expected[] = {{"EDGE_ENHANCE_ENABLE", "1", 1},
                    {"ERASER_AREA", "12", 3},
                    {"CUSTOMER", "Any text", 4},  // no parameter: kept for the caller to name
                    {"CALIBRATE_X1", "-5", 5}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(reading.entries[k].key, expected[k].key);
        EXPECT_EQ(reading.entries[k].value, expected[k].value);
        EXPECT_EQ(reading.entries[k].line, expected[k].line);
    }
}

TEST(ParameterFile, EveryFaultyLineIsNamed) {
    test::TempWorkDir dir;
    dir.writeFile("b.conf", "ERASER_AREA=1x\nno separator\nERASER_AREA=2\nTOUCH_POINT_NUM=10\n=3\n");
    const ParameterFileReading reading = readParameterFile("b.conf");
    // All of them, not only the first: the whole file is fixed in one go.
    const std::vector<std::string> expected = {"line 1: ERASER_AREA=1x: not a whole number",
                                               "line 2: is not KEY=VALUE",
                                               "line 3: ERASER_AREA is given again (first on line 1)",
                                               "line 5: has no key before \"=\""};
    EXPECT_EQ(reading.problems, expected);
    ASSERT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.entries[0].key, "TOUCH_POINT_NUM");

    EXPECT_FALSE(readParameterFile("missing.conf").opened);
}

}  // namespace
}  // namespace qv
