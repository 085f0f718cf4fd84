/*
 * Feeds hand-made server replies to the shared response scanner and checks what it leaves in an
 * image slot and in the controller state. Each test goes through scan, which resets the scanner,
 * passes the reply on in consecutive chunks and returns a snapshot to compare. Together the tests
 * fix that cuts do not change the result, that the first "data" or "ver" key decides how later
 * strings are collected, and that overlong text stops at the slot's limit.
 */
#include "update/response_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace {

struct Scanned {
    std::string text;
    int collectMode;
    int major;
    int minor;
};

// Feeds `reply` in chunks cut at the given positions.
Scanned scan(const std::string& reply, std::vector<std::size_t> cuts = {}) {
    // The cuts must ascend, since each chunk length is an unsigned difference.
    auto state = std::make_unique<ControllerState>();
    // -1 marks a version that the scanner never stored.
    state->serverVersionMajor = -1;
    state->serverVersionMinor = -1;
    FirmwareImageSlot& slot = state->userImage;
    ResponseScanner& scanner = ResponseScanner::instance();
    // The scanner is one shared object, so what an earlier reply left in it must go first.
    scanner.reset();
    std::size_t from = 0;
    cuts.push_back(reply.size());
    for (std::size_t cut : cuts) {
        scanner.feed(reply.data() + from, cut - from, slot, *state);
        from = cut;
    }
    return {std::string(reinterpret_cast<const char*>(slot.text), slot.textLength), slot.collectMode,
            state->serverVersionMajor, state->serverVersionMinor};
}

bool operator==(const Scanned& a, const Scanned& b) {
    return a.text == b.text && a.collectMode == b.collectMode && a.major == b.major && a.minor == b.minor;
}

TEST(ResponseScanner, SplitAtEveryPositionGivesTheSameResult) {
    const std::string replies[] = {
        R"({"name": "QVBR3", "data": "0A 1B x2C", "other": "FF"})",
        R"({"status": "ok", "ver": "2.07"})",
    };
    for (const std::string& reply : replies) {
        const Scanned whole = scan(reply);
        // Cuts at 0 and at the end produce empty chunks, which must change nothing.
        for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
            EXPECT_TRUE(scan(reply, {cut}) == whole) << reply << " cut at " << cut;
            for (std::size_t second = cut; second <= reply.size(); second += 3) {
                EXPECT_TRUE(scan(reply, {cut, second}) == whole) << reply << " cuts " << cut << "," << second;
            }
        }
    }
}

TEST(ResponseScanner, Cases) {
    // In the first row "x" and the key "other" hold no upper-case hex and vanish, while "FF" is
    // appended, giving "0A 1B 2CFF". In the "ver before data" row the minor number ends as 2, not
    // 7, once "data" has joined the text.
    const struct {
        const char* name;
        std::string reply;
        Scanned expected;
    } cases[] = {
        {"data keeps hex, spaces, and later strings", R"({"data": "0A 1B x2C", "other": "FF"})",
         {"0A 1B 2CFF", 1, -1, -1}},
        {"lower-case hex is dropped", R"({"data": "0a 1B ff"})", {"0 1B ", 1, -1, -1}},
        {"version 2.07", R"({"ver": "2.07"})", {"2.07", 2, 2, 7}},
        {"version without a dot", R"({"ver": "3"})", {"3", 2, 3, 3}},
        {"version token of 10 characters is ignored", R"({"ver": "1234567.89"})", {"", 2, -1, -1}},
        // Every short token after "ver" is version text, the key "data" too.
        {"ver before data collects no image", R"({"ver": "2.7", "data": "0A 1B 2C 3D 4E"})",
         {"2.7data", 2, 2, 2}},
        {"a 404 page without quotes", "<html><body><h1>404 Not Found</h1></body></html>",
         {"", 0, -1, -1}},
        {"keys only count while looking", R"({"data": "ver", "x": "A1"})", {"A1", 1, -1, -1}},
    };
    for (const auto& c : cases) {
        const Scanned got = scan(c.reply);
        EXPECT_EQ(got.text, c.expected.text) << c.name;
        EXPECT_EQ(got.collectMode, c.expected.collectMode) << c.name;
        EXPECT_EQ(got.major, c.expected.major) << c.name;
        EXPECT_EQ(got.minor, c.expected.minor) << c.name;
    }
}

TEST(ResponseScanner, LongDataWithSpacesIsCollectedWhole) {
    std::string data;
    while (data.size() < 20000) {
        data += "3C ";
    }
    // The loop ends at 20001 characters, so this drops the last space.
    data.resize(20000);
    const Scanned got = scan("{\"data\": \"" + data + "\"}");
    EXPECT_EQ(got.text, data);
}

TEST(ResponseScanner, AStringWithoutSpacesBeyondTheBufferIsNotOverrun) {
    const std::string data(25000, 'A');
    const Scanned got = scan("{\"data\": \"" + data + "\", \"more\": \"B\"}");
    EXPECT_EQ(got.text, data + "B");
    // A key of 12000 characters must not keep the later "ver" from being recognised.
    const Scanned key = scan("{\"" + std::string(12000, 'k') + "\": \"x\", \"ver\": \"1.2\"}");
    EXPECT_EQ(key.major, 1);
    EXPECT_EQ(key.minor, 2);
}

TEST(ResponseScanner, TheSlotIsNeverOverrun) {
    std::string data;
    while (data.size() < FirmwareImageSlot::kImageOffset + 5000) {
        data += "AB ";
    }
    const Scanned got = scan("{\"data\": \"" + data + "\"}");
    // Text beyond the place where the image begins is dropped, not written.
    EXPECT_EQ(got.text.size(), FirmwareImageSlot::kImageOffset);
}

}  // namespace
}  // namespace qv
