// Faults at the report level: a request that never left the host and a reply
// that arrived short must never be decoded into the record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "support/command_fixture.h"

namespace qv {
namespace {

using test::Report;

// Holds a record with 2 x 3 sensors, so that a frame is six bytes and fits in one 64-byte reply.
// Every command in kReads can then be held to the same count of one reply. SetUp runs the base
// class first, since it sets up the state these counts go into.
class LostTransfer : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        state->sensorCountX = 2;
        state->sensorCountY = 3;
    }

    // A snapshot of every field the read commands may change.
    std::string fingerprint() const {
        // Raw bytes are compared, so a single decoded byte in the frame's first 256 or in the info
        // report changes the snapshot.
        std::string bytes(reinterpret_cast<const char*>(state->frame), 256);
        bytes.append(reinterpret_cast<const char*>(state->infoReport), sizeof state->infoReport);
        bytes += state->productLine + "|" + state->productRelease + "|" + state->customerName;
        // The bars keep neighbouring numbers apart: without them 1 then 23 would read the same as
        // 12 then 3.
        bytes += "|" + std::to_string(state->threshold) + "|" + std::to_string(state->sensorCountX) +
                 "|" + std::to_string(state->touchCount) + "|" +
                 std::to_string(state->calibrationProgress) + "|" +
                 std::to_string(state->calibrationStatus) + "|" + std::to_string(state->noiseFilter);
        return bytes;
    }

    // Replies full of non-zero bytes: anything decoded from them shows.
    void queueBusyReplies() {
        // 0x41 is also the letter 'A', so a text decoded by mistake shows as well as a number
        // does. Eight replies are more than a command here needs, so one that reads on still finds
        // data.
        Report busy;
        busy.fill(0x41);
        for (int i = 0; i < 8; ++i) {
            queueReply(busy);
        }
    }

    // The target of the block read, all zero at the start. It has to be all zero after a failed
    // read too.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(128, 0);
};

// One read command in a common shape: the record, a buffer that the block read alone uses, and the
// result. The code is the one that goes out on the wire, because the fake bus picks the request to
// lose by it.
struct ReadCase {
    const char* name;
    int code;
    bool loader;  // runs against a controller in its loader
    std::function<int(ControllerState&, std::vector<std::uint8_t>&)> command;
};

// In the loader, readStatus asks for the identity, so its row carries 0x5D and not 0x50. The frame
// codes are the letters themselves: 'S' is 0x53.
const ReadCase kReads[] = {
    {"status", 0x50, false, [](ControllerState& s, auto&) { return readStatus(s); }},
    {"identity", 0x5D, false, [](ControllerState& s, auto&) { return readIdentity(s); }},
    {"loader identity", 0x5D, true, [](ControllerState& s, auto&) { return readLoaderIdentity(s); }},
    {"status in the loader", 0x5D, true, [](ControllerState& s, auto&) { return readStatus(s); }},
    {"info text", 0x57, false, [](ControllerState& s, auto&) { return readInfoText(s); }},
    {"frame S", 0x53, false, [](ControllerState& s, auto&) { return readFrame(s, 'S'); }},
    {"frame R", 0x52, false, [](ControllerState& s, auto&) { return readFrame(s, 'R'); }},
    {"frame U", 0x55, false, [](ControllerState& s, auto&) { return readFrame(s, 'U'); }},
    {"touch points", 0x51, false, [](ControllerState& s, auto&) { return readTouchPoints(s); }},
    {"calibration progress", 0x54, false,
     [](ControllerState& s, auto&) { return readCalibrationProgress(s); }},
    {"block read", 0x5A, false,
     [](ControllerState& s, std::vector<std::uint8_t>& b) { return blockRead(b.data(), 100, 1, s); }},
};

TEST_F(LostTransfer, ALostRequestIsNeverFollowedByADecodedReply) {
    for (const ReadCase& c : kReads) {
        attach(0x0547, c.loader ? 0x5002 : 0x3003);
        bus->exchanges.clear();
        bus->replies.clear();
        queueBusyReplies();
        // Sending fails for this code alone. Reads still work, so a stale reply is there to be
        // taken for the answer.
        bus->failSendCodes = {static_cast<std::uint8_t>(c.code)};
        const std::string before = fingerprint();
        EXPECT_EQ(c.command(*state, block), -1) << c.name;
        // One reply is read and thrown away, whatever the command would read.
        EXPECT_EQ(bus->readCount(), 1) << c.name;
        EXPECT_EQ(fingerprint(), before) << c.name;
        EXPECT_EQ(block, std::vector<std::uint8_t>(128, 0)) << c.name;
        // The request stays unchecked: the link is not dropped for it.
        EXPECT_TRUE(ControllerLink::instance().isOpen()) << c.name;
        bus->failSendCodes.clear();
    }
}

TEST_F(LostTransfer, ALostRequestOnADeadHandleClosesTheLinkThroughItsReply) {
    for (const ReadCase& c : kReads) {
        attach(0x0547, c.loader ? 0x5002 : 0x3003);
        // The link has to be open beforehand, or the check that it is closed afterwards would pass
        // without the command having closed anything.
        ASSERT_TRUE(ControllerLink::instance().openLink(*state)) << c.name;
        bus->exchanges.clear();
        bus->failSendCodes = {static_cast<std::uint8_t>(c.code)};
        // The read that would throw the reply away fails as well, and it is this failure that
        // closes the link.
        bus->failAllReads = true;
        EXPECT_EQ(c.command(*state, block), -1) << c.name;
        EXPECT_FALSE(ControllerLink::instance().isOpen()) << c.name;
        bus->failSendCodes.clear();
        bus->failAllReads = false;
    }
}

TEST_F(LostTransfer, AShortReplyFailsAndClosesTheLink) {
    for (const ReadCase& c : kReads) {
        // Nothing at all, one byte, a part, and one byte less than the whole 64.
        for (int count : {0, 1, 40, 63}) {
            attach(0x0547, c.loader ? 0x5002 : 0x3003);
            bus->exchanges.clear();
            bus->replies.clear();
            queueBusyReplies();
            bus->shortTransfers = {{1, count}};  // the first reply, after the request
            const std::string before = fingerprint();
            EXPECT_EQ(c.command(*state, block), -1) << c.name << " " << count;
            EXPECT_EQ(fingerprint(), before) << c.name << " " << count;
            EXPECT_FALSE(ControllerLink::instance().isOpen()) << c.name << " " << count;
            bus->shortTransfers.clear();
        }
    }
}

TEST_F(LostTransfer, AShortLaterReplyOfAFrameFailsToo) {
    // 80 x 142 is 11360 bytes, or 177.5 reports of 64, hence 178 replies.
    state->sensorCountX = 80;
    state->sensorCountY = 142;
    bus->shortTransfers = {{100, 63}};  // request, then reply 99 of 178
    std::memset(state->frame, 0x22, 256);
    EXPECT_EQ(readFrame(*state, 'S'), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    // 99 whole replies and the short one: the 78 after it are not asked for.
    EXPECT_EQ(bus->readCount(), 100);
}

TEST_F(LostTransfer, AShortCheckedWriteFailsAndClosesTheLink) {
    // Transfer 0 is the write itself, as a checked write has no request before it. The second
    // write goes through whole, on a link that the command has opened again.
    bus->shortTransfers = {{0, 63}};
    state->threshold = 20;
    EXPECT_EQ(writeThreshold(*state), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    EXPECT_EQ(writeThreshold(*state), 1);
}

// 64 bytes are a whole report. An error of -1 and a count of 0 are as incomplete as 63.
TEST(TransferCount, OnlyAWholeReportCounts) {
    const std::pair<int, bool> cases[] = {{-1, false}, {0, false}, {1, false},
                                          {63, false}, {64, true}};
    for (const auto& [count, complete] : cases) {
        EXPECT_EQ(ControllerLink::transferComplete(count), complete) << count;
    }
}

}  // namespace
}  // namespace qv
