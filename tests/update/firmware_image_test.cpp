/*
 * Checks the parts of an update that need no controller: turning image text into bytes, validating
 * the image's trailer, writing the backup note and building the server request body. Image tests
 * fill a slot with text, convert it, and only then look at the bytes or the trailer, since both
 * come from the conversion. Note tests work in a temporary folder with a fixed time, so file names
 * are known beforehand. Request tests read both the returned body and the problem text, an empty
 * body meaning refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/log_console.h"
#include "device/protocol.h"
#include "support/environment.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

// Fills the slot without a terminating zero, so textLength alone marks the end. Nothing checks the
// size here: the text must fit slot.text.
void putText(FirmwareImageSlot& slot, const std::string& text) {
    std::memcpy(slot.text, text.data(), text.size());
    slot.textLength = static_cast<std::int32_t>(text.size());
}

std::vector<std::uint8_t> imageBytes(const FirmwareImageSlot& slot) {
    return std::vector<std::uint8_t>(slot.image(), slot.image() + slot.imageLength);
}

using test::hexText;

// Payload bytes follow k * 7 + 1 cut to eight bits: 1, 8, 15 and so on, with k = 37 giving 260,
// stored as 4. The trailer is then computed over them.
std::vector<std::uint8_t> validImage(std::size_t payload) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < payload; ++k) bytes.push_back(static_cast<std::uint8_t>(k * 7 + 1));
    return test::withTrailer(bytes);
}

TEST(ImageText, Conversion) {
    const struct {
        const char* text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"3A 00 FF", {0x3A, 0x00, 0xFF}},
        {"0A1B 2C", {0x1B, 0x0B, 0x0C}},  // resumes three characters on, at the B
        {"  7F", {0x7F, 0x0F}},  // leading spaces skipped; p + 3 lands on the F
        {"AB  CD", {0xAB, 0xCD}},
        {"", {}},
    };
    // Each step reads a hexadecimal number, keeps its low byte and moves three characters on. In
    // "0A1B 2C" the first number is 0A1B, kept as 1B; the next steps start at "B 2C" and "C",
    // giving 0B and 0C.
    for (const auto& c : cases) {
        auto state = std::make_unique<ControllerState>();
        putText(state->userImage, c.text);
        EXPECT_EQ(convertImageText(state->userImage), static_cast<std::int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(imageBytes(state->userImage), c.bytes) << c.text;
    }
}

TEST(ImageText, MarkerAndChecksum) {
    const auto good = validImage(100);
    auto badMarker = good;
    // Index 100 is the first byte after the 100 payload bytes, where the trailer begins.
    badMarker[100] ^= 1;
    auto badSum = good;
    badSum[badSum.size() - 1] = static_cast<std::uint8_t>(badSum[badSum.size() - 1] ^ 0x80);
    auto badPayload = good;
    // Marker and stored checksum stay intact, so only recomputing the sum over the payload can
    // reveal this change.
    badPayload[3] ^= 4;
    const struct {
        const char* name;
        std::vector<std::uint8_t> image;
        bool valid;
    } cases[] = {
        {"valid", good, true},
        {"marker", badMarker, false},
        {"checksum", badSum, false},
        {"payload changed", badPayload, false},
        {"only the trailer", validImage(0), true},
        {"fewer than 32 bytes", std::vector<std::uint8_t>(good.end() - 31, good.end()), false},
    };
    for (const auto& c : cases) {
        auto state = std::make_unique<ControllerState>();
        // The image goes through its text form, so the trailer check sees bytes left by the real
        // conversion.
        putText(state->userImage, hexText(c.image));
        convertImageText(state->userImage);
        EXPECT_EQ(imageTrailerValid(state->userImage), c.valid) << c.name;
    }
}

// std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// The fields are joined unpadded: 2024, 3, 5, 9, 7, 2 becomes 202435972. The length therefore
// varies with the date.
TEST(BackupNote, TimestampWithoutLeadingZeros) {
    EXPECT_EQ(backupTimestamp(at(2024, 3, 5, 9, 7, 2)), "202435972");
    EXPECT_EQ(backupTimestamp(at(2025, 1, 1, 0, 0, 0)), "202511000");
    EXPECT_EQ(backupTimestamp(at(2026, 12, 31, 23, 59, 58)), "20261231235958");
}

TEST(BackupNote, WrittenIntoConfback) {
    test::TempWorkDir dir;
    auto state = std::make_unique<ControllerState>();
    state->customerName = "ABC";
    state->userVersionMajor = 1;
    state->userVersionMinor = 5;
    state->coreVersionMajor = 2;
    state->coreVersionMinor = 3;
    // Without a controller name the note has no CONTROLLER line; the second call below passes one
    // and gets it.
    EXPECT_TRUE(writeBackupNote(*state, at(2024, 3, 5, 9, 7, 2)));
    EXPECT_EQ(dir.readFile("confback/qvctrl202435972.conf"),
              test::platformText("customer = ABC\nUSER_VER = 1.5\nCORE_VER = 2.3"));
    // The same second again (another controller's update): a note of its
    // own, which says which controller it was taken from; none is replaced.
    state->customerName = "Disable";
    std::string taken;
    EXPECT_TRUE(writeBackupNote(*state, at(2024, 3, 5, 9, 7, 2), "usb:1-2", &taken));
    EXPECT_EQ(taken, "confback/qvctrl202435972-2.conf");
    EXPECT_EQ(dir.readFile("confback/qvctrl202435972-2.conf"),
              test::platformText("customer = Disable\nUSER_VER = 1.5\nCORE_VER = 2.3\nCONTROLLER = usb:1-2"));
    // Reading the first note again proves that the second call left it as it was.
    EXPECT_EQ(dir.readFile("confback/qvctrl202435972.conf"),
              test::platformText("customer = ABC\nUSER_VER = 1.5\nCORE_VER = 2.3"));
}

#ifndef _WIN32
// A link planted under the coming name (in a shared folder, with the update
// run as root, it could point at any file) is never written through.
TEST(BackupNote, APlantedLinkIsNeverWrittenThrough) {
    test::TempWorkDir dir;
    dir.writeFile("precious", "keep me");
    std::filesystem::create_directory(dir.path() + "/confback");
    // The link's name must equal what the time below produces, 2025-1-1 0:00:00 giving 202511000,
    // or the writer would never meet it. The writer treats the name as taken and moves on to -2.
    std::filesystem::create_symlink(dir.path() + "/precious", dir.path() + "/confback/qvctrl202511000.conf");
    auto state = std::make_unique<ControllerState>();
    std::string taken;
    EXPECT_TRUE(writeBackupNote(*state, at(2025, 1, 1, 0, 0, 0), "", &taken));
    EXPECT_EQ(taken, "confback/qvctrl202511000-2.conf");
    EXPECT_EQ(dir.readFile("precious"), "keep me");
}
#endif

TEST(BackupNote, ANoteThatCannotBeWrittenIsLoggedAndStopsNothing) {
    test::TempWorkDir dir;
    // A plain file holds the folder's name, so no note can be created beneath it.
    dir.writeFile("confback", "a file where the folder should be");
    std::vector<std::string> logged;
    setLogConsoleObserver([&](const std::string& line) { logged.push_back(line); });
    auto state = std::make_unique<ControllerState>();
    EXPECT_FALSE(writeBackupNote(*state, at(2025, 1, 1, 0, 0, 0)));
    // The observer holds a reference to logged, so it is removed before that vector goes out of
    // scope.
    setLogConsoleObserver({});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("confback/qvctrl202511000.conf"), std::string::npos);
}

TEST(RequestBody, ShortAndLongForms) {
    std::string problem;
    // The first argument picks the form. With false, the type "old" and version "0" are left out
    // of the body; with true they follow as TYPE and VERSION.
    EXPECT_EQ(requestBody(false, "u", "p", "VERSION", "QVA", "R1", "QVAR1", "old", "0", problem),
              "USERNAME:u,PASSWORD:p,REQ:VERSION,PRODUCTLINE:QVA,PRODUCTRELEASE:R1,FIRMWARENAME:QVAR1,PCBID:ffff");
    EXPECT_EQ(requestBody(true, "u", "p", "FIRMWARE", "QVB", "R3", "QVBR3_ABC", "user", "1.4", problem),
              "USERNAME:u,PASSWORD:p,REQ:FIRMWARE,PRODUCTLINE:QVB,PRODUCTRELEASE:R3,FIRMWARENAME:QVBR3_ABC,"
              "PCBID:ffff,TYPE:user,VERSION:1.4");
    // Empty values keep their keys, so the order and number of fields do not change.
    EXPECT_EQ(requestBody(true, "", "", "VERSION", "", "", "", "user", "0", problem),
              "USERNAME:,PASSWORD:,REQ:VERSION,PRODUCTLINE:,PRODUCTRELEASE:,FIRMWARENAME:,PCBID:ffff,"
              "TYPE:user,VERSION:0");
}

// Commas separate fields and colons end keys, so a value holding either could add or alter a
// field: "1.4,TYPE:core" would bring a second TYPE. Control characters such as newline and 0x7f
// are refused too.
TEST(RequestBody, FieldsThatWouldChangeTheBodyAreRefused) {
    const struct {
        std::string user, password, version;
        const char* field;
    } cases[] = {
        {"a,REQ:X", "p", "0", "USERNAME"},
        {"u", "pa:ss", "0", "PASSWORD"},
        {"u", "p\nq", "0", "PASSWORD"},
        {"u", "p", "1.4,TYPE:core", "VERSION"},
        {"u", std::string("p\x7f"), "0", "PASSWORD"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(requestBody(true, c.user, c.password, "VERSION", "QVB", "R3", "QVBR3", "user", c.version,
                              problem),
                  "");
        EXPECT_NE(problem.find(c.field), std::string::npos) << problem;
        // The message must name the field without revealing the password. A plain "p" may well
        // occur in ordinary wording, so those rows search for the byte 0x01 instead.
        EXPECT_EQ(problem.find(c.password == "p" ? "\x01" : c.password), std::string::npos);
    }
    std::string problem;
    // Each field is acceptable by itself; only the total is too long. "USERNAME:" and 990 letters
    // already make 999 characters, the limit the message names, before the other fields are added.
    EXPECT_EQ(requestBody(true, std::string(990, 'u'), "p", "VERSION", "QVB", "R3", "QVBR3", "user", "0",
                          problem),
              "");
    EXPECT_NE(problem.find("999"), std::string::npos);
}

}  // namespace
}  // namespace qv
