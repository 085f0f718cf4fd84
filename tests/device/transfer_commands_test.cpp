/*
 * Pins the byte-level protocol and the failure behaviour of the controller's transfer commands. A
 * test sets up the fixture's bus with queued replies or planned failures, calls a command on the
 * shared controller state, then compares the recorded exchanges, the return value and the state
 * fields. Commands open the link on demand through the single ControllerLink instance, so a
 * failure that closes it is visible to the next call, which opens it again. Recorded exchanges,
 * queued replies, failure settings and logged text persist within a test, so loops and multi-part
 * tests clear them where a count or comparison must start fresh.
 */
#include "device/transfer_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/command_fixture.h"

namespace qv {
namespace {

using test::Report;

class TransferCommands : public test::CommandTest {};

// One command that sends a single report and expects no reply. The command returns 1 on success,
// and expected is the full 64-byte report, so stray bytes outside the set positions also fail the
// comparison.
struct WriteCase {
    const char* name;
    std::function<int(ControllerState&)> command;
    Report expected;
};

TEST_F(TransferCommands, SingleReportWriteLayouts) {
    Report loader = request(0x59);
    // Starts at 2 because bytes 0 and 1 keep what request() put there; the rest of the loader
    // report must be the guard byte rather than zero.
    for (int i = 2; i < 64; ++i) {
        loader[i] = kLoaderGuardByte;
    }
    // Arguments travel in byte 2. The touch output lambdas set the flag in the state first,
    // because that command takes its value from there. scanControl returns a bool, so its lambda
    // maps the result to 1 or -1 to fit the table.
    const WriteCase cases[] = {
        {"touch output on", [](ControllerState& s) { s.touchOutputEnabled = true; return setTouchOutput(s); },
         request(0x01, {{2, 1}})},
        {"touch output off", [](ControllerState& s) { s.touchOutputEnabled = false; return setTouchOutput(s); },
         request(0x01, {{2, 0}})},
        {"start calibration", [](ControllerState& s) { return startCalibration(s); }, request(0x02)},
        {"calibration mode", [](ControllerState& s) { return selectCalibrationMode(1, s); }, request(0x05, {{2, 1}})},
        {"commit user image", [](ControllerState& s) { return firmwareControl(3, s); }, request(0x0D, {{2, 3}})},
        {"finish update", [](ControllerState& s) { return firmwareControl(4, s); }, request(0x0D, {{2, 4}})},
        {"scan control", [](ControllerState& s) { return scanControl(2, s) ? 1 : -1; }, request(0x3F, {{2, 2}})},
        {"enter loader", [](ControllerState& s) { return enterLoader(s); }, loader},
    };
    for (const WriteCase& c : cases) {
        bus->exchanges.clear();
        EXPECT_EQ(c.command(*state), 1) << c.name;
        EXPECT_EQ(bus->sent(), std::vector<Report>{c.expected}) << c.name;
        EXPECT_EQ(bus->readCount(), 0) << c.name;
    }
}

// Pairs a command code with a call that sends it. A failed send must make the command report
// failure and close the link. Repeating the call with the failure removed proves that a closed
// link is not permanent: the command reopens it by itself.
TEST_F(TransferCommands, CheckedWritesCloseTheLinkOnFailure) {
    const std::pair<int, std::function<bool(ControllerState&)>> cases[] = {
        {0x01, [](ControllerState& s) { return setTouchOutput(s) == 1; }},
        {0x02, [](ControllerState& s) { return startCalibration(s) == 1; }},
        {0x05, [](ControllerState& s) { return selectCalibrationMode(0, s) == 1; }},
        {0x0D, [](ControllerState& s) { return firmwareControl(2, s) == 1; }},
        {0x0A, [](ControllerState& s) { return writeScanSetting(28, s); }},
        {0x3F, [](ControllerState& s) { return scanControl(2, s); }},
    };
    for (const auto& [code, command] : cases) {
        bus->failSendCodes = {code};
        EXPECT_FALSE(command(*state)) << code;
        EXPECT_FALSE(ControllerLink::instance().isOpen()) << code;
        bus->failSendCodes.clear();
        EXPECT_TRUE(command(*state)) << code;
    }
}

// The result of enterLoader tells whether the controller could be opened, not whether the report
// went out: a failed send still gives 1. Since the link is closed after each call, emptying the
// interface list makes the third call fail while reopening.
TEST_F(TransferCommands, EnterLoaderClosesTheLinkEvenWhenTheSendWorked) {
    ASSERT_EQ(enterLoader(*state), 1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    bus->failSendCodes = {0x59};
    EXPECT_EQ(enterLoader(*state), 1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    bus->interfaces.clear();
    EXPECT_EQ(enterLoader(*state), -1);
}

// Both commands work in the same report buffer. writeScanSetting overwrites only bytes 0 to 2, so
// bytes 3 to 63 go out as the last touch reply left them. Clearing the buffer in either command
// would change the bytes sent and fail here.
TEST_F(TransferCommands, WriteScanSettingKeepsWhatTheTouchReadLeftInTheReport) {
    Report touches{};
    for (int i = 0; i < 64; ++i) {
        // Gives the bytes recognisable nonzero values; the largest is 0xC0 + 49 = 0xF1, so none
        // wraps.
        touches[i] = static_cast<std::uint8_t>(0xC0 + (i % 50));
    }
    touches[0] = 2;
    queueReply(touches);
    ASSERT_EQ(readTouchPoints(*state), 1);
    ASSERT_TRUE(writeScanSetting(28, *state));
    Report expected = touches;
    expected[0] = 3;
    expected[1] = 0x0A;
    expected[2] = 28;
    EXPECT_EQ(bus->sent().back(), expected);
}

// replies is both the number of replies queued and the number of reads expected; mask is the value
// the descrambled bytes must have been XORed with.
struct FrameCase {
    char selector;
    int x, y;
    int replies;
    std::int32_t mask;
};

// Reads come in whole 64-byte reports, rounded up: for 'S', 80 x 142 = 11360 bytes needs 178
// reports, and 24 x 48 = 1152 needs exactly 18. 'R' takes more reports for the same sensor counts.
// A 0 x 0 frame still sends its request but reads nothing.
TEST_F(TransferCommands, FrameReadsDescrambleWithTheSelectorsMask) {
    const FrameCase cases[] = {
        {'S', 80, 142, 178, kMaskB}, {'R', 80, 142, 183, kMaskA}, {'U', 80, 142, 178, kMaskB},
        {'S', 24, 48, 18, kMaskB},   {'R', 24, 48, 20, kMaskA},  {'S', 0, 0, 0, kMaskB},
    };
    for (const FrameCase& c : cases) {
        bus->exchanges.clear();
        bus->replies.clear();
        state->sensorCountX = c.x;
        state->sensorCountY = c.y;
        std::fill(std::begin(state->frame), std::end(state->frame), 0xEE);
        for (int k = 0; k < c.replies; ++k) {
            Report reply;
            for (int i = 0; i < 64; ++i) {
                // Numbers the bytes continuously across replies, modulo 256, so a report stored at
                // the wrong offset shows up unless it is off by a multiple of four reports.
                reply[i] = static_cast<std::uint8_t>(k * 64 + i);
            }
            queueReply(reply);
        }
        ASSERT_EQ(readFrame(*state, c.selector), 1) << c.selector;
        EXPECT_EQ(bus->sent(), std::vector<Report>{request(c.selector)}) << c.selector;
        EXPECT_EQ(bus->readCount(), c.replies) << c.selector;
        // The bytes recorded for a read are those in the buffer when it was handed over, not the
        // reply: the queued replies start with 0, 64, 128 or 192, never 3. Each read must
        // therefore be prepared with 3 and the selector again, since the previous reply overwrote
        // them.
        for (const auto& exchange : bus->exchanges) {
            if (!exchange.toDevice) {
                EXPECT_EQ(exchange.bytes[0], 3);
                EXPECT_EQ(exchange.bytes[1], static_cast<std::uint8_t>(c.selector));
            }
        }
        // Counts whole reports, so the tail of the last one is stored as well: 178 x 64 = 11392
        // bytes for an 11360-byte frame.
        const int written = c.replies * 64;
        for (int i = 0; i < written; ++i) {
            const int wire = i % 256;
            ASSERT_EQ(state->frame[i], ((wire + kScrambleAddKey) % 256) ^ c.mask) << c.selector << " " << i;
        }
        EXPECT_EQ(state->frame[written], 0xEE) << "nothing past n x 64 bytes is written";
    }
}

TEST_F(TransferCommands, FrameThatWouldOverrunIsRefusedBeforeSending) {
    // The second pair is just over the limit: 300 x 201 = 60300 bytes rounds up to 943 reports, or
    // 60352 bytes. The last pair gives a negative product, which must be refused too.
    const std::pair<int, int> counts[] = {{1535, 1535}, {300, 201}, {-1, 5}};
    for (const auto& [x, y] : counts) {
        state->sensorCountX = x;
        state->sensorCountY = y;
        EXPECT_EQ(readFrame(*state, 'S'), -1) << x << "x" << y;
    }
    EXPECT_TRUE(bus->exchanges.empty());
    // The largest frame that fits: 60032 bytes in 938 reports.
    EXPECT_EQ(frameTransferSize(938, 64, 'S'), 60032);
    // The limit applies after rounding up to whole reports, so one byte more than 938 full reports
    // is already refused.
    EXPECT_EQ(frameTransferSize(60032, 1, 'S'), 60032);
    EXPECT_EQ(frameTransferSize(60033, 1, 'S'), -1);  // 939 reports would be 60096 bytes
    EXPECT_EQ(frameTransferSize(80, 142, 'R'), 183 * 64);
}

TEST_F(TransferCommands, FrameReadFailurePartWayClosesAndKeepsWhatArrived) {
    state->sensorCountX = 80;
    state->sensorCountY = 142;
    Report reply;
    reply.fill(0x10);
    queueReply(reply);
    queueReply(reply);
    bus->failExchangeAt = 3;  // request, two replies, then the third reply fails
    EXPECT_EQ(readFrame(*state, 'S'), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    // Last byte of the second reply: data is descrambled into the frame as it arrives and stays
    // there when a later read fails.
    EXPECT_EQ(state->frame[127], ((0x10 + kScrambleAddKey) % 256) ^ kMaskB);
}

// Byte 0 is the count. Points follow from byte 1, four bytes each, x then y, low byte first, so
// point i starts at 1 + 4 * i.
TEST_F(TransferCommands, TouchPoints) {
    Report reply{};
    reply[0] = 2;
    reply[1] = 0x34;  // x0 = 0x1234
    reply[2] = 0x12;
    reply[3] = 0xFF;  // y0 = 0x0FFF
    reply[4] = 0x0F;
    reply[5] = 0x01;  // x1 = 0x8001: copied bit for bit
    reply[6] = 0x80;
    reply[7] = 0x00;
    reply[8] = 0x00;
    queueReply(reply);
    state->touchPoints[2] = {77, 88};
    ASSERT_EQ(readTouchPoints(*state), 1);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x51)});
    EXPECT_EQ(state->touchCount, 2);
    EXPECT_EQ(state->touchPoints[0].x, 0x1234);
    EXPECT_EQ(state->touchPoints[0].y, 0x0FFF);
    // Compared as unsigned 16-bit so that only the bit pattern matters, whatever the sign of the
    // field.
    EXPECT_EQ(static_cast<std::uint16_t>(state->touchPoints[1].x), 0x8001);
    EXPECT_EQ(state->touchPoints[2].x, 77);  // beyond the count: kept
}

TEST_F(TransferCommands, TouchCountZeroLeavesThePoints) {
    state->touchPoints[0] = {5, 6};
    state->touchCount = 3;
    queueReply(Report{});
    ASSERT_EQ(readTouchPoints(*state), 1);
    EXPECT_EQ(state->touchCount, 0);
    EXPECT_EQ(state->touchPoints[0].x, 5);
    EXPECT_EQ(state->touchPoints[0].y, 6);
}

// Fifteen points end at byte 60; a sixteenth would need bytes 61 to 64, one past the report. The
// stored count is cut to 15 as well, so code looping over touchCount stays within the points that
// were filled.
TEST_F(TransferCommands, TouchCountAboveWhatAReplyCarriesTakesFifteen) {
    Report reply;
    reply.fill(0x01);
    reply[0] = 200;
    queueReply(reply);
    state->touchPoints[15] = {9, 9};
    ASSERT_EQ(readTouchPoints(*state), 1);
    EXPECT_EQ(state->touchCount, 15);
    EXPECT_EQ(state->touchPoints[14].x, 0x0101);
    EXPECT_EQ(state->touchPoints[15].x, 9);
}

TEST_F(TransferCommands, CalibrationProgress) {
    queueReply(bytes({{1, 0xFE}, {2, 0x00}, {3, 0x96}}));
    ASSERT_EQ(readCalibrationProgress(*state), 1);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x54)});
    // The status byte is signed, so 0xFE reads as -2, while 0x96 in the progress must come out as
    // 150 and not as a negative number.
    EXPECT_EQ(state->calibrationStatus, -2);
    EXPECT_EQ(state->calibrationProgress, 150);
}

TEST_F(TransferCommands, FlashStatusChecksRequestAndReply) {
    queueReply(bytes({{0, 'c'}}));
    char status = 0;
    ASSERT_EQ(readFlashStatus(status, *state), 1);
    EXPECT_EQ(status, 'c');
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x5C)});

    bus->failSendCodes = {0x5C};
    status = 0;
    EXPECT_EQ(readFlashStatus(status, *state), -1);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    // The one read belongs to the first call; after a failed request no reply is awaited, and the
    // caller's status is left untouched.
    EXPECT_EQ(bus->readCount(), 1);
}

struct BlockWriteCase {
    std::int32_t length;
    int reports;  // begin + chunks, or 0 when refused
};

// A write is one begin report plus one chunk per started 60 bytes: 61 bytes give 1 + 2 = 3 reports
// and 122880 give 1 + 2048 = 2049. Length 0 is valid and sends the begin report alone.
TEST_F(TransferCommands, BlockWriteReportCounts) {
    const BlockWriteCase cases[] = {
        {122880, 2049}, {122881, 0}, {61, 3}, {60, 2}, {1, 2}, {0, 1}, {120, 3},
    };
    std::vector<std::uint8_t> data(kMaxBlockLength + 1, 0x5A);
    for (const BlockWriteCase& c : cases) {
        bus->exchanges.clear();
        logged.clear();
        EXPECT_EQ(blockWrite(data.data(), c.length, *state), c.reports == 0 ? -1 : 1) << c.length;
        EXPECT_EQ(static_cast<int>(bus->sent().size()), c.reports) << c.length;
        EXPECT_EQ(logged, c.reports == 0 ? std::vector<std::string>{"size too large!\n"}
                                         : std::vector<std::string>{})
            << c.length;
    }
}

// The length is checked before the link is opened, so a refused write does not even enumerate
// devices.
TEST_F(TransferCommands, BlockWriteRefusalOpensNothing) {
    std::vector<std::uint8_t> data(kMaxBlockLength + 1);
    EXPECT_EQ(blockWrite(data.data(), 122881, *state), -1);
    EXPECT_EQ(bus->enumerations, 0);
}

// The begin report carries the length from byte 4, and each chunk carries up to 60 data bytes from
// byte 4 on. With 61 bytes, the second chunk holds only the last one.
TEST_F(TransferCommands, BlockWriteLayout) {
    std::vector<std::uint8_t> data(61);
    for (int i = 0; i < 61; ++i) {
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    ASSERT_EQ(blockWrite(data.data(), 61, *state), 1);
    const std::vector<Report> sent = bus->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], request(0x0B, {{4, 61}}));
    Report first = request(0x0C);
    for (int i = 0; i < 60; ++i) {
        first[4 + i] = static_cast<std::uint8_t>(i + 1);
    }
    EXPECT_EQ(sent[1], first);
    EXPECT_EQ(sent[2][1], 0x0C);
    EXPECT_EQ(sent[2][2], 0);
    EXPECT_EQ(sent[2][3], 0);
    EXPECT_EQ(sent[2][4], 61);

    bus->exchanges.clear();
    std::vector<std::uint8_t> large(0x012345 % kMaxBlockLength);
    ASSERT_EQ(blockWrite(large.data(), 0x01E240, *state), -1);  // 123456: too large
    std::vector<std::uint8_t> image(kMaxBlockLength);
    ASSERT_EQ(blockWrite(image.data(), 0x01D4C0, *state), 1);  // 120000
    // The length is four bytes, low byte first: 120000 = 0x0001D4C0 becomes C0 D4 01 00.
    EXPECT_EQ(bus->sent()[0], request(0x0B, {{4, 0xC0}, {5, 0xD4}, {6, 0x01}, {7, 0x00}}));
}

// A failed begin report is ignored: the ten chunks for 600 bytes still go out and the result is 1.
// A failed chunk ends the transfer and closes the link.
TEST_F(TransferCommands, BlockWriteStopsAtAFailedChunkButNotAtTheBeginReport) {
    std::vector<std::uint8_t> data(600);
    bus->failSendCodes = {0x0B};
    EXPECT_EQ(blockWrite(data.data(), 600, *state), 1);
    EXPECT_EQ(bus->sent().size(), 11u);

    bus->failSendCodes.clear();
    bus->exchanges.clear();
    // Exchanges count from 0, so this hits the third chunk. The failed send is recorded too, which
    // makes four: begin and three chunks.
    bus->failExchangeAt = 3;
    EXPECT_EQ(blockWrite(data.data(), 600, *state), -1);
    EXPECT_EQ(bus->sent().size(), 4u);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
}

// Reads also move whole 64-byte reports and store them untrimmed: asking for 100 bytes writes 128.
// The destination must have room for the length rounded up to a multiple of 64.
TEST_F(TransferCommands, BlockReadOfOneHundredBytes) {
    Report one;
    one.fill(0x11);
    Report two;
    two.fill(0x22);
    queueReply(one);
    queueReply(two);
    std::vector<std::uint8_t> destination(192, 0xEE);
    ASSERT_EQ(blockRead(destination.data(), 100, 0, *state), 1);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x5A)});
    EXPECT_EQ(bus->readCount(), 2);
    EXPECT_EQ(destination[0], 0x11);
    EXPECT_EQ(destination[63], 0x11);
    EXPECT_EQ(destination[64], 0x22);
    EXPECT_EQ(destination[127], 0x22);
    EXPECT_EQ(destination[128], 0xEE);
}

TEST_F(TransferCommands, BlockReadSelectorLimitsAndFailure) {
    std::vector<std::uint8_t> destination(kMaxBlockLength + 64);
    EXPECT_EQ(blockRead(destination.data(), 122881, 0, *state), -1);
    EXPECT_EQ(logged, std::vector<std::string>{"size too large!\n"});
    EXPECT_TRUE(bus->exchanges.empty());

    // The largest length takes 122880 / 64 = 1920 reads after a single request, which carries the
    // selector in byte 2.
    ASSERT_EQ(blockRead(destination.data(), 122880, 7, *state), 1);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x5A, {{2, 7}})});
    EXPECT_EQ(bus->readCount(), 1920);

    bus->exchanges.clear();
    bus->failAllReads = true;
    EXPECT_EQ(blockRead(destination.data(), 128, 0, *state), -1);
    // 128 bytes would need two reads; the first failure stops the transfer.
    EXPECT_EQ(bus->readCount(), 1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
}

// With no interface to open, each command must return its own failure value, -1 or false, before
// exchanging anything.
TEST_F(TransferCommands, WithNoControllerEveryCommandFails) {
    bus->interfaces.clear();
    std::uint8_t buffer[128] = {};
    char status = 0;
    EXPECT_EQ(setTouchOutput(*state), -1);
    EXPECT_EQ(startCalibration(*state), -1);
    EXPECT_EQ(selectCalibrationMode(0, *state), -1);
    EXPECT_EQ(firmwareControl(4, *state), -1);
    EXPECT_FALSE(writeScanSetting(1, *state));
    EXPECT_FALSE(scanControl(2, *state));
    EXPECT_EQ(readFrame(*state, 'R'), -1);
    EXPECT_EQ(readTouchPoints(*state), -1);
    EXPECT_EQ(readCalibrationProgress(*state), -1);
    EXPECT_EQ(readFlashStatus(status, *state), -1);
    EXPECT_EQ(enterLoader(*state), -1);
    EXPECT_EQ(blockWrite(buffer, 10, *state), -1);
    EXPECT_EQ(blockRead(buffer, 10, 0, *state), -1);
    EXPECT_TRUE(bus->exchanges.empty());
    EXPECT_EQ(state->deviceKind, 0);
}

}  // namespace
}  // namespace qv
