/*
 * Pins down how ConfigFile turns text into a table: keys are trimmed and put in upper case, values
 * are trimmed with their case kept, and an overlong line ends the reading. The content cases share
 * one parameterised test that writes the text to a temporary folder, reads it and compares
 * entries(). Separate tests cover a missing file, relative paths, lookup by key, trim and the
 * start-up file.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_dir.h"

namespace qv {
namespace {

using Entries = std::map<std::string, std::string>;

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct ReaderCase {
    const char* name;
    std::string content;
    Entries expected;
};

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

// Key + "=" + value of exactly `length` characters.
std::string lineOfLength(const std::string& key, std::size_t length) {
    // The length must be at least the key's size plus one, or the unsigned subtraction wraps. For
    // "LONG" and 99 the value gets 99 - 4 - 1 = 94 characters.
    return key + "=" + repeat('v', length - key.size() - 1);
}

// A line may hold up to 99 characters before its line end. At 100 the reading stops: earlier
// entries stay and later ones, such as B=2, are not read. An extra CR counts as text, so 98
// characters and CR CR LF make 99 and are read, while 99 characters and CR CR LF make 100.
const ReaderCase kReaderCases[] = {
    {"lower_case_key", "edge_enhance_enable=1\n", {{"EDGE_ENHANCE_ENABLE", "1"}}},
    {"spaces_and_tabs_dropped", "  ERASER_AREA\t=  12 \n", {{"ERASER_AREA", "12"}}},
    {"first_equals_splits", "A=B=C\n", {{"A", "B=C"}}},
    {"repeated_key_last_wins", "ERASER_AREA=1\nERASER_AREA=2\n", {{"ERASER_AREA", "2"}}},
    {"crlf_line_ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
    {"last_line_without_line_end", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
    {"last_crlf_line_without_line_end", "A=1\r\nB=2\r", {{"A", "1"}, {"B", "2"}}},
    {"multi_word_value_kept_whole", "CUSTOMER = Big  Screen Co \n", {{"CUSTOMER", "Big  Screen Co"}}},
    {"value_case_kept", "customer=MixedCase\n", {{"CUSTOMER", "MixedCase"}}},
    {"only_a_to_z_folded", "k\xe9y_1=x\n", {{"K\xe9Y_1", "x"}}},
    {"line_without_equals_skipped", "A=1\njust text\n\nB=2\n", {{"A", "1"}, {"B", "2"}}},
    {"empty_key_stored", "=value\n", {{"", "value"}}},
    {"empty_value_stored", "A=\n", {{"A", ""}}},
    {"all_six_white_space_characters", "\t\v\fA \r= \f\v1\t\n", {{"A", "1"}}},
    {"line_of_99_characters_read", lineOfLength("LONG", 99) + "\nB=2\n",
     {{"LONG", repeat('v', 94)}, {"B", "2"}}},
    {"line_of_99_characters_with_crlf_read", lineOfLength("LONG", 99) + "\r\nB=2\r\n",
     {{"LONG", repeat('v', 94)}, {"B", "2"}}},
    {"line_of_100_characters_ends_reading", "A=1\n" + lineOfLength("LONG", 100) + "\nB=2\n",
     {{"A", "1"}}},
    // Only the CR directly before the LF is line end: earlier CRs are line text.
    {"line_of_99_characters_then_cr_cr_lf_ends_reading",
     "A=1\n" + lineOfLength("LONG", 99) + "\r\r\nB=2\n", {{"A", "1"}}},
    {"line_of_99_characters_then_many_crs_ends_reading",
     "A=1\n" + lineOfLength("LONG", 99) + "\r\r\r\r\nB=2\n", {{"A", "1"}}},
    {"line_of_98_characters_then_cr_cr_lf_read", lineOfLength("LONG", 98) + "\r\r\nB=2\n",
     {{"LONG", repeat('v', 93)}, {"B", "2"}}},
    {"empty_file", "", {}},
    {"no_line_end_at_all", "KEY=value", {{"KEY", "value"}}},
};

// GoogleTest finds this by the argument's namespace and prints the name in place of the raw bytes
// of the row.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ConfigFileReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ConfigFileReader, ReadsEntries) {
    test::TempWorkDir dir;
    const std::string path = dir.writeFile("case.conf", GetParam().content);
    ConfigFile file(path);
    EXPECT_EQ(file.entries(), GetParam().expected);
}

// The names read like Cases/ConfigFileReader.ReadsEntries/empty_file, so a single row can be run
// by filter.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, MissingFileReadsAsEmptyTable) {
    test::TempWorkDir dir;
    ConfigFile file("does-not-exist.conf");
    EXPECT_TRUE(file.entries().empty());
    // A missing file and a missing key both give empty text, so a caller cannot tell them apart by
    // value().
    EXPECT_EQ(file.value("CUSTOMER"), "");
}

TEST(ConfigFile, RelativePathIsTakenFromWorkingDirectory) {
    test::TempWorkDir dir;
    dir.writeFile("relative.conf", "USER_VER=1.4\n");
    EXPECT_EQ(ConfigFile("relative.conf").value("USER_VER"), "1.4");
}

TEST(ConfigFile, ValueLookupTrimsButDoesNotFoldTheKey) {
    test::TempWorkDir dir;
    ConfigFile file(dir.writeFile("a.conf", "customer=ABC\n"));
    EXPECT_EQ(file.value("CUSTOMER"), "ABC");
    EXPECT_EQ(file.value(" \tCUSTOMER\n"), "ABC");
    // Stored keys are in upper case and the lookup compares as given, so the file's own spelling
    // finds nothing.
    EXPECT_EQ(file.value("customer"), "");
}

TEST(ConfigFile, TrimTable) {
    // White space inside the text stays: "\ta\tb\t" loses its outer tabs and keeps the middle one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},       {" \t\n\v\f\r", ""}, {" a ", "a"},
        {"a b", "a b"}, {"\ta\tb\t", "a\tb"}, {"x", "x"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ConfigFile::trim(input), expected) << "input: '" << input << "'";
    }
}

// The start-up file is read once per process, so each case runs in a child.
TEST(ConfigFileStartup, ReadsQvctrlConfFromWorkingDirectoryOnce) {
    // The file is changed between the two calls, so a second reading would give "Changed". The
    // outcome goes into the exit code because a failed expectation inside the child would not
    // reach the parent.
    EXPECT_EXIT(
        {
            test::TempWorkDir dir;
            dir.writeFile("qvctrl.conf", "CUSTOMER = ABC\r\nCORE_VER=2.3\nUSER_VER=1.5\n");
            const ConfigFile& first = ConfigFile::startupFile();
            dir.writeFile("qvctrl.conf", "CUSTOMER=Changed\n");
            const bool ok = first.value("CUSTOMER") == "ABC" &&
                            ConfigFile::startupFile().value("CUSTOMER") == "ABC" &&
                            &first == &ConfigFile::startupFile() &&
                            first.value("CORE_VER") == "2.3";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
