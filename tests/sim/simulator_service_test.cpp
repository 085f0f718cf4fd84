// The simulated-controller service's messages: framing, each request and its
// reply, and requests that are malformed or name what is not there.
#include "service/simulator_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "controller_simulator.h"
#include "device/protocol.h"
#include "simulator_profiles.h"

namespace qv::sim {
namespace {

using wire::Message;
using wire::Op;
using wire::Reader;
using wire::Status;
using wire::Writer;

// Encodes one message as code, two length bytes with the high byte first, then payload, and
// decodes it from each shorter prefix, from a doubled buffer and from a header that announces too
// much.
TEST(SimWire, FramesComeWholeOrNotAtAll) {
    const std::vector<std::uint8_t> frame = wire::encodeMessage(7, {1, 2, 3});
    ASSERT_EQ(frame, (std::vector<std::uint8_t>{7, 0, 3, 1, 2, 3}));
    // Cuts of 0 to 2 bytes end inside the header and cuts of 3 to 5 inside the payload; all must
    // ask for more rather than give a partial message.
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        Message message;
        // Starts at a value the decoder would not give, so the 0 below must have been written by
        // the call.
        std::size_t used = 99;
        EXPECT_EQ(wire::decodeMessage(frame.data(), cut, message, used), wire::Decoded::NeedMore) << cut;
        EXPECT_EQ(used, 0u);
    }
    // Two frames back to back, 12 bytes: the first decode must take 6 and leave the second frame
    // for the next call.
    std::vector<std::uint8_t> two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    Message message;
    std::size_t used = 0;
    ASSERT_EQ(wire::decodeMessage(two.data(), two.size(), message, used), wire::Decoded::Complete);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(message.code, 7);
    EXPECT_EQ(message.payload, (std::vector<std::uint8_t>{1, 2, 3}));
    // 0x10 * 256 + 0x01 = 4097. Only the header is present, yet the answer is Bad and not
    // NeedMore, so a reader does not wait for a payload it would refuse anyway.
    const std::uint8_t tooLong[] = {1, 0x10, 0x01};  // 4097 bytes announced
    EXPECT_EQ(wire::decodeMessage(tooLong, sizeof tooLong, message, used), wire::Decoded::Bad);
}

// What no frame carries is refused whole, never cut short: a text past 255
// bytes, a payload past the frame's limit.
TEST(SimWire, WhatIsTooLongIsAnErrorNotCutShort) {
    // An empty vector is the error sign. It cannot be mistaken for a frame, since even an empty
    // payload gives a header.
    EXPECT_TRUE(wire::encodeMessage(1, std::vector<std::uint8_t>(wire::kMaxPayload + 1)).empty());
    // The limit itself still fits; only one byte more is refused.
    EXPECT_EQ(wire::encodeMessage(1, std::vector<std::uint8_t>(wire::kMaxPayload)).size(),
              wire::kHeaderSize + wire::kMaxPayload);
    // One length byte and 255 characters make 256, the longest text that one length byte can
    // announce.
    const std::vector<std::uint8_t> fits = Writer().text(std::string(255, 'x')).take();
    EXPECT_EQ(fits.size(), 256u);
    // The byte written after the text shows that a later field does not hide the failure: the
    // taken payload still encodes to nothing.
    const std::vector<std::uint8_t> tooLong = Writer().text(std::string(256, 'x')).u8(1).take();
    EXPECT_TRUE(wire::encodeMessage(2, tooLong).empty());
}

// Gives each test two fresh simulators behind one service, so claims and connections do not leak
// between tests. The simulators' place in the vector, counted from 1, is the number in their
// paths: `first` is sim1, `second` is sim2. The tests keep both pointers to change or inspect a
// simulator behind the service's back.
class Service : public ::testing::Test {
protected:
    Service() {
        first = std::make_shared<ControllerSimulator>();
        second = std::make_shared<ControllerSimulator>(*findSimulatorProfile("qva-r1"));
        service = std::make_unique<SimulatorService>(std::vector<std::shared_ptr<ControllerSimulator>>{first, second});
    }
    // Hands a request straight to the service, with no transport between, and decodes the frame it
    // returns. The reply must be exactly one whole frame. `client` is the identity that claims are
    // checked against; tests that don't care about it all act as client 1.
    Message ask(Op op, std::vector<std::uint8_t> payload = {}, std::uint64_t client = 1) {
        const std::vector<std::uint8_t> frame =
            service->reply({static_cast<std::uint8_t>(op), std::move(payload)}, client);
        Message reply;
        std::size_t used = 0;
        EXPECT_EQ(wire::decodeMessage(frame.data(), frame.size(), reply, used), wire::Decoded::Complete);
        EXPECT_EQ(used, frame.size());
        return reply;
    }
    std::shared_ptr<ControllerSimulator> first;
    std::shared_ptr<ControllerSimulator> second;
    std::unique_ptr<SimulatorService> service;
};

// Reads the list reply field by field. The order of the reads is the wire layout: path, vendor,
// product, page, usage, place.
TEST_F(Service, ListsEveryControllersInterfacesUnderItsNumber) {
    const Message reply = ask(Op::List);
    ASSERT_EQ(reply.code, static_cast<std::uint8_t>(Status::Ok));
    Reader in(reply.payload);
    std::uint16_t count = 0;
    ASSERT_TRUE(in.u16(count));
    // Two controllers with two interfaces each.
    ASSERT_EQ(count, 4);
    std::vector<std::string> paths;
    std::vector<std::string> places;
    for (int k = 0; k < count; ++k) {
        std::string path;
        std::string place;
        std::uint16_t vendor = 0, product = 0, page = 0, usage = 0;
        // The reads stop at the first missing field, and ASSERT then ends the test, so a short
        // reply never adds half-filled entries.
        ASSERT_TRUE(in.text(path) && in.u16(vendor) && in.u16(product) && in.u16(page) && in.u16(usage) &&
                    in.text(place));
        paths.push_back(path);
        places.push_back(place);
    }
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(paths, (std::vector<std::string>{"sim1:qvb-r3:digitizer", "sim1:qvb-r3:config",
                                               "sim2:qva-r1:digitizer", "sim2:qva-r1:config"}));
    // Both interfaces of a controller share one place, numbered like the path.
    EXPECT_EQ(places, (std::vector<std::string>{"sim-port:1", "sim-port:1", "sim-port:2", "sim-port:2"}));
}

// Opens paths that exist and paths that miss in different ways, then moves one report each way on
// an open connection and checks that a replug ends it.
TEST_F(Service, OpensAndMovesReportsOnlyForWhatIsThere) {
    // The simulator's own open error has to reach the client unchanged, which tells EBUSY apart
    // from the service's ENOENT for unknown paths.
    second->setOpenError(EBUSY);
    // The misses surround the valid numbers 1 and 2: 0 lies below, 3 just above and 99999 far
    // above. The others have an unknown interface, no simulator prefix, or a number with nothing
    // after it.
    const struct {
        std::string path;
        Status status;
        std::uint32_t error;  // when refused
    } opens[] = {
        {"sim1:qvb-r3:config", Status::Ok, 0},   {"sim2:qva-r1:config", Status::Failed, EBUSY},
        {"sim3:qvb-r3:config", Status::Failed, ENOENT}, {"sim0:qvb-r3:config", Status::Failed, ENOENT},
        {"sim1:qvb-r3:nothing", Status::Failed, ENOENT}, {"/dev/hidraw0", Status::Failed, ENOENT},
        {"sim99999:x", Status::Failed, ENOENT},  {"sim1", Status::Failed, ENOENT},
    };
    for (const auto& c : opens) {
        const Message reply = ask(Op::Open, Writer().text(c.path).take());
        EXPECT_EQ(reply.code, static_cast<std::uint8_t>(c.status)) << c.path;
        // Nobody has claimed a controller here, so a refused open carries the error number and
        // nothing else.
        Reader in(reply.payload);
        if (c.status == Status::Failed) {
            std::uint32_t error = 0;
            EXPECT_TRUE(in.u32(error) && in.atEnd()) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
    // A status read: the request, then its reply, on the connection the open gave.
    const Message open = ask(Op::Open, Writer().text("sim1:qvb-r3:config").take());
    // A successful open answers with a 64-bit connection, which later Set and Get requests must
    // repeat after the path.
    Reader opened(open.payload);
    std::uint64_t connection = 0;
    ASSERT_TRUE(opened.u64(connection));
    // The remaining 62 bytes are zero; a Set has to carry all 64 report bytes.
    std::uint8_t request[64] = {3, 0x50};
    EXPECT_EQ(ask(Op::Set, Writer().text("sim1:qvb-r3:config").u64(connection).bytes(request, 64).take()).code, 0);
    const Message status = ask(Op::Get, Writer().text("sim1:qvb-r3:config").u64(connection).take());
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.payload.size(), 64u);
    // A handle from before a replug is dead.
    first->unplug();
    first->plug();
    // The path is valid again after the replug, so only the old connection can be the reason for
    // the failure.
    EXPECT_EQ(ask(Op::Get, Writer().text("sim1:qvb-r3:config").u64(connection).take()).code,
              static_cast<std::uint8_t>(Status::Failed));
}

// A controller belongs to one client at a time: the others are refused
// and told who has it, its reports are the holder's alone, the claim lasts
// through the loader (a new path), and a client that goes gives it back.
TEST_F(Service, OneClientAtATimeHoldsAController) {
    // Collects the service's log lines in order; the whole list is compared near the end, so each
    // request added to this test before that point may change it.
    std::vector<std::string> log;
    service->setReportLog([&log](const std::string& line) { log.push_back(line); });
    service->clientCame(1, "qvctrl (process 11)");
    service->clientCame(2, "qvctrl-cli (process 22)");
    const auto claim = [this](std::uint64_t client, const std::string& path) {
        return ask(Op::Claim, Writer().text(path).take(), client);
    };
    // A refused claim carries an error number and then the holder's text. Both fields are read for
    // an unknown controller too, so that reply must have the same layout.
    const auto refusal = [](const Message& reply) {
        Reader in(reply.payload);
        std::uint32_t error = 0;
        std::string holder;
        EXPECT_TRUE(in.u32(error) && in.text(holder) && in.atEnd());
        return std::make_pair(error, holder);
    };
    ASSERT_EQ(claim(1, "sim1:qvb-r3:config").code, 0);
    EXPECT_EQ(claim(1, "sim1:qvb-r3:config").code, 0) << "again: still its own";
    const Message refused = claim(2, "sim1:qvb-r3:config");
    EXPECT_EQ(refused.code, static_cast<std::uint8_t>(Status::Failed));
    EXPECT_EQ(refusal(refused), std::make_pair(std::uint32_t{EBUSY}, std::string("qvctrl (process 11)")));
    EXPECT_EQ(claim(2, "sim2:qva-r1:config").code, 0) << "another controller is free";
    EXPECT_EQ(refusal(claim(2, "sim9:qvb-r3:config")).first, std::uint32_t{ENOENT});

    // Client 2 can neither open controller 1 nor move its reports.
    const Message open = ask(Op::Open, Writer().text("sim1:qvb-r3:config").take(), 1);
    Reader opened(open.payload);
    std::uint64_t connection = 0;
    ASSERT_TRUE(opened.u64(connection));
    // Claiming is not the only guarded request: client 2 is also refused an Open, and below a Set
    // with client 1's own valid connection.
    EXPECT_EQ(ask(Op::Open, Writer().text("sim1:qvb-r3:config").take(), 2).code,
              static_cast<std::uint8_t>(Status::Failed));
    std::uint8_t request[64] = {3, 0x50};
    const std::vector<std::uint8_t> set = Writer().text("sim1:qvb-r3:config").u64(connection).bytes(request, 64).take();
    // The same bytes fail for client 2 and pass for client 1, so the sender's identity decides and
    // not the request.
    EXPECT_EQ(ask(Op::Set, set, 2).code, static_cast<std::uint8_t>(Status::Failed));
    EXPECT_EQ(ask(Op::Set, set, 1).code, 0);
    EXPECT_EQ(ask(Op::Get, Writer().text("sim1:qvb-r3:config").u64(connection).take(), 1).code, 0);

    // The claim stays through the loader, whose path is new.
    first->setLoaderDelay(std::chrono::milliseconds(0));
    std::uint8_t enter[64] = {3, 0x59};
    // Bytes 2 to 63 all hold the guard byte, behind the two bytes that begin the request.
    std::fill(enter + 2, enter + 64, kLoaderGuardByte);
    ask(Op::Set, Writer().text("sim1:qvb-r3:config").u64(connection).bytes(enter, 64).take(), 1);
    ASSERT_TRUE(first->inLoader());
    // The claim was made under the config path and is still found under the loader path: it
    // belongs to controller 1, not to the text of a path.
    EXPECT_EQ(refusal(claim(2, "sim1:qvb-r3:loader")).second, "qvctrl (process 11)");

    // Given back by a release, or by a client that goes.
    EXPECT_EQ(ask(Op::Release, Writer().text("sim1:qvb-r3:loader").take(), 2).code, 0);
    EXPECT_EQ(claim(2, "sim1:qvb-r3:loader").code, static_cast<std::uint8_t>(Status::Failed))
        << "another's release gives back nothing";
    EXPECT_EQ(ask(Op::Release, Writer().text("sim1:qvb-r3:loader").take(), 1).code, 0);
    EXPECT_EQ(claim(2, "sim1:qvb-r3:loader").code, 0);
    // Client 2 holds both controllers by now. Its going must free both, which the two claims by
    // client 1 show.
    service->clientWent(2);
    EXPECT_EQ(claim(1, "sim1:qvb-r3:loader").code, 0);
    EXPECT_EQ(claim(1, "sim2:qva-r1:config").code, 0);

    // Expected once for each of client 2's three refused claims. Its refused Open and Set, the
    // claim on sim9, the repeated claim by the holder and the release by a stranger leave no line.
    const std::string waited = "client 2 controller 1 refused (held by client 1)";
    EXPECT_EQ(log, (std::vector<std::string>{"client 1 controller 1 claim (qvctrl (process 11))",
                                             waited,
                                             "client 2 controller 2 claim (qvctrl-cli (process 22))",
                                             "client 1 controller 1 set 0x50",
                                             "client 1 controller 1 get",
                                             "client 1 controller 1 set 0x59",
                                             waited,
                                             waited,
                                             "client 1 controller 1 release",
                                             "client 2 controller 1 claim (qvctrl-cli (process 22))",
                                             "client 2 controller 1 release",
                                             "client 2 controller 2 release",
                                             "client 1 controller 1 claim (qvctrl (process 11))",
                                             "client 1 controller 2 claim (qvctrl (process 11))"}));

    // A controller pulled out is free when it comes back.
    EXPECT_EQ(ask(Op::Unplug, {1}).code, 0);
    // The payload is a single byte, the controller's number.
    EXPECT_EQ(ask(Op::Plug, {1}).code, 0);
    // Client 1 held this controller and never released it; the unplug alone ended its claim.
    EXPECT_EQ(claim(2, "sim1:qvb-r3:config").code, 0);
}

// Whether a client's claim stands: its own only, through the loader, and
// never past an unplug (a controller that came back is another device).
TEST_F(Service, AClaimStandsUntilItsControllerIsUnplugged) {
    // Every status but Ok counts as "does not stand", so an unknown controller and another's claim
    // look alike here. The malformed request is checked by its exact status below.
    const auto stands = [this](std::uint64_t client, const std::string& path) {
        return ask(Op::Claimed, Writer().text(path).take(), client).code == static_cast<std::uint8_t>(Status::Ok);
    };
    EXPECT_FALSE(stands(1, "sim1:qvb-r3:config")) << "nobody claimed it";
    ASSERT_EQ(ask(Op::Claim, Writer().text("sim1:qvb-r3:config").take(), 1).code, 0);
    EXPECT_TRUE(stands(1, "sim1:qvb-r3:config"));
    // The controller has not entered its loader in this test, so the answer follows from its
    // number and not from an interface that is present.
    EXPECT_TRUE(stands(1, "sim1:qvb-r3:loader")) << "the same controller under its loader's path";
    EXPECT_FALSE(stands(2, "sim1:qvb-r3:config")) << "another client's claim";
    EXPECT_FALSE(stands(1, "sim2:qva-r1:config"));
    EXPECT_FALSE(stands(1, "sim9:qvb-r3:config"));
    EXPECT_EQ(ask(Op::Claimed, {}, 1).code, static_cast<std::uint8_t>(Status::BadRequest));
    EXPECT_EQ(ask(Op::Unplug, {1}).code, 0);
    EXPECT_EQ(ask(Op::Plug, {1}).code, 0);
    // Same client, same path, plugged in again: the claim does not come back with the controller.
    EXPECT_FALSE(stands(1, "sim1:qvb-r3:config"));
}

// Plugs and unplugs through the service and reads the result from the simulators themselves, so
// that a reply of 0 without an effect would show.
TEST_F(Service, PlugAndUnplugByNumber) {
    EXPECT_EQ(ask(Op::Unplug, {2}).code, 0);
    EXPECT_FALSE(second->pluggedIn());
    EXPECT_TRUE(first->pluggedIn());
    EXPECT_EQ(ask(Op::Plug, {2}).code, 0);
    EXPECT_TRUE(second->pluggedIn());
    // 3 is one past the last controller and 0 one below the first. Both requests are well formed,
    // so they are Failed and not BadRequest.
    EXPECT_EQ(ask(Op::Unplug, {3}).code, static_cast<std::uint8_t>(Status::Failed));
    EXPECT_EQ(ask(Op::Unplug, {0}).code, static_cast<std::uint8_t>(Status::Failed));
}

// Sends requests with unknown codes or a payload of the wrong length, and expects the same bare
// refusal for each.
TEST_F(Service, MalformedRequestsAreRefusedAndChangeNothing) {
    // A proper path and connection, then 63 zero bytes: one short of a report.
    std::vector<std::uint8_t> shortSet = Writer().text("sim1:qvb-r3:config").u64(1).take();
    shortSet.resize(shortSet.size() + 63);
    // Complete as a Get, plus one byte; left-over bytes make a request malformed.
    std::vector<std::uint8_t> longGet = Writer().text("sim1:qvb-r3:config").u64(1).u8(0).take();
    // The request code is a plain byte here, so that codes such as 0 and 99 can be sent. The text
    // cut short announces 10 characters and brings 2.
    const struct {
        const char* name;
        std::uint8_t op;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"unknown request", 99, {}},
        {"request code 0", 0, {}},
        {"list with a payload", 1, {0}},
        {"open without a path", 2, {}},
        {"open with a path cut short", 2, {10, 's', 'i'}},
        {"set with 63 report bytes", 3, shortSet},
        {"get with a byte too many", 4, longGet},
        {"unplug without a number", 6, {}},
        {"plug with two bytes", 5, {1, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> frame = service->reply({c.op, c.payload});
        // Compares the raw frame: the status, then a length of 0, so a malformed request gets no
        // error number.
        EXPECT_EQ(frame, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(Status::BadRequest), 0, 0})) << c.name;
    }
    // A refused request must not have reached the simulator: it is still plugged in and has logged
    // no report.
    EXPECT_TRUE(first->pluggedIn());
    EXPECT_TRUE(first->log().empty());
}

}  // namespace
}  // namespace qv::sim
