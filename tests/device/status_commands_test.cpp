/*
 * Runs the status, identity, info text and write commands against a scripted bus. A test queues a
 * reply or sets up the record, calls a command, then compares the record with the reply's bytes,
 * or the sent reports with the expected layout. Reads and writes share one ControllerState, so a
 * value read in one byte order may have to leave in another. The commands use the one
 * ControllerLink instance and open it when needed, which is why many tests also check whether it
 * stayed open.
 */
#include "device/status_commands.h"

#include <gtest/gtest.h>

#include "device/command_table.h"
#include "support/command_fixture.h"

namespace qv {
namespace {

using test::Report;

// Builds replies as the controller sends them: some status fields are scrambled and go through
// wireByteFor, while others are plain bytes.
class StatusCommands : public test::CommandTest {
protected:
    // A status reply with plausible sensor counts (80 x 142).
    Report statusReply() {
        // Each sensor count has two bytes: 3 and 11 for X, 4 and 24 for Y. A first byte of 80 or
        // 142 is the whole count, so the second is not used.
        Report r{};
        r[3] = wireByteFor(80, kMaskA);
        r[11] = wireByteFor(0, kMaskA);
        r[4] = wireByteFor(142, kMaskA);
        r[24] = wireByteFor(0, kMaskA);
        return r;
    }

    // The four texts start at bytes 0, 24, 48 and 56. The report starts out all zero, so a text
    // shorter than its slot gets its terminator from the fill.
    Report identityReply(const std::string& identity, const std::string& product,
                         const std::string& mark, const std::string& role) {
        Report r{};
        putText(r, 0, identity);
        putText(r, 24, product);
        putText(r, 48, mark);
        putText(r, 56, role);
        return r;
    }
};

TEST_F(StatusCommands, ReadStatusSendsOneRequestAndDecodesEveryField) {
    Report r = statusReply();
    r[0] = wireByteFor(1, kMaskA);
    r[1] = wireByteFor(4, kMaskA);
    r[2] = wireByteFor(10, kMaskA);
    r[5] = 7;
    r[6] = 200;
    r[7] = 250;
    r[8] = wireByteFor(2, kMaskA);
    r[9] = wireByteFor(3, kMaskA);
    // Read as a signed byte, this is -1; 0xFE in byte 15 is -2 in the same way.
    r[10] = 0xFF;
    // The high byte comes first: 0xAB then 0xCD is 0xABCD.
    r[12] = 0xAB;
    r[13] = 0xCD;
    r[14] = 0x99;
    r[15] = 0xFE;
    r[16] = 0x0F;  // left 4095
    r[17] = 0xFF;
    r[18] = 0x08;  // right 2048
    r[19] = 0x00;
    r[20] = 0x08;  // top 2048
    r[21] = 0x00;
    r[22] = 0x0F;  // bottom 4095
    r[23] = 0xFF;
    r[29] = 'S';
    // 0x9C is 156 unsigned, and 156 - 256 is -100.
    r[30] = 0x9C;  // -100
    r[31] = 2;
    r[32] = 99;
    for (int i = 0; i < 10; ++i) {
        // Values above 127 show that these ten fields are unsigned: read as signed, 200 would come
        // out as -56.
        r[33 + i] = static_cast<std::uint8_t>(200 + i);
    }
    // The eight calibration values take two bytes each, from byte 43 for the first to byte 57 for
    // the last.
    r[43] = 0x01;  // X1 = 0x0123, big-endian
    r[44] = 0x23;
    r[57] = 0xFF;  // Y4 = 0xFFFF
    r[58] = 0xFF;
    r[59] = 0x80;  // -128
    r[60] = 255;
    r[63] = 1;
    queueReply(r);

    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(bus->sent().size(), 1u);
    EXPECT_EQ(bus->sent()[0], request(0x50));
    EXPECT_EQ(bus->readCount(), 1);

    EXPECT_EQ(state->userVersionMajor, 1);
    EXPECT_EQ(state->userVersionMinor, 4);
    EXPECT_EQ(state->touchPointNum, 10);
    EXPECT_EQ(state->sensorCountX, 80);
    EXPECT_EQ(state->sensorCountY, 142);
    EXPECT_TRUE(state->touchOutputEnabled);
    EXPECT_EQ(state->threshold, 200);
    EXPECT_EQ(state->framesPerSecond, 250);
    EXPECT_EQ(state->coreVersionMajor, 2);
    EXPECT_EQ(state->coreVersionMinor, 3);
    EXPECT_EQ(state->testReady, -1);
    EXPECT_EQ(state->foilSize, 0xABCD);
    EXPECT_EQ(state->calibrateMode, -2);
    // An edge arrives on a scale of 0 to 4095 and is kept in pixels of the 1920 x 1080 screen:
    // 4095 gives 1920, and 2048 * 1920 / 4095 is 960.2, cut to 960.
    EXPECT_EQ(state->calibrateLeft, 1920);
    EXPECT_EQ(state->calibrateRight, 960);
    EXPECT_EQ(state->calibrateTop, 540);
    EXPECT_EQ(state->calibrateBottom, 1080);
    EXPECT_EQ(state->foilLayout, 'S');
    EXPECT_EQ(state->scanSetting, -100);
    EXPECT_EQ(state->noiseFilter, 2);
    EXPECT_EQ(state->customerCode, 99);
    // Listed in the order of their bytes, so entry i must hold what byte 33 + i carried.
    const std::uint8_t eightBit[] = {
        state->edgeEnhanceEnable, state->edgeEnhanceLeft, state->edgeEnhanceRight,
        state->edgeEnhanceTop,    state->edgeEnhanceBottom, state->eraserEnable,
        state->eraserBirthNum,    state->eraserForbidNum, state->eraserArea,
        state->eraserThresh,
    };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(eightBit[i], 200 + i) << i;
    }
    EXPECT_EQ(state->calibratePoints[0], 0x0123);
    EXPECT_EQ(state->calibratePoints[7], 0xFFFF);
    EXPECT_EQ(state->calibrateEnable, -128);
    EXPECT_EQ(state->userParams[0], 255);
    EXPECT_EQ(state->userParams[3], 1);
}

struct CountCase {
    int first, second, expected;
};

// A first byte below 6 is the high half of the count: 2 and 16 give 2 * 256 + 16 = 528. From 6 up
// it is the count itself and the second byte is ignored, so 6 and 200 give 6. The cases 5 and 6
// sit on either side of that limit.
TEST_F(StatusCommands, SensorCountTwoByteRule) {
    const CountCase cases[] = {
        {2, 16, 528}, {6, 200, 6}, {0, 5, 5}, {5, 255, 1535}, {255, 9, 255}, {1, 0, 256},
    };
    for (const CountCase& c : cases) {
        Report r{};
        r[3] = wireByteFor(c.first, kMaskA);
        r[11] = wireByteFor(c.second, kMaskA);
        r[4] = wireByteFor(c.first, kMaskA);
        r[24] = wireByteFor(c.second, kMaskA);
        queueReply(r);
        ASSERT_EQ(readStatus(*state), 1);
        EXPECT_EQ(state->sensorCountX, c.expected) << c.first << "/" << c.second;
        EXPECT_EQ(state->sensorCountY, c.expected) << c.first << "/" << c.second;
    }
}

// Version fields keep the whole 32-bit descrambled value, not its low byte.
TEST_F(StatusCommands, ScrambledInt32FieldsTakeThe32BitResult) {
    Report r = statusReply();
    // The byte is widened with its sign before the key is added and the mask applied, so 0x80 goes
    // in as -128 and 0xFF as -1.
    r[0] = 0x80;
    r[8] = 0xFF;
    queueReply(r);
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->userVersionMajor, (-128 + kScrambleAddKey) ^ kMaskA);
    EXPECT_EQ(state->coreVersionMajor, (-1 + kScrambleAddKey) ^ kMaskA);
}

struct ScaleCase {
    int raw, width, height, x, y;
};

// The result is raw * size / 4095 with the fraction dropped: 1 * 1920 / 4095 is 0.47 and gives 0.
// A raw value above 4095 is not held to the screen: 65535 on a width of 3840 gives 61454. The
// product has to be formed before the division, or small values would lose everything.
TEST_F(StatusCommands, AreaEdgesAreScaledWithTheScreenSize) {
    const ScaleCase cases[] = {
        {4095, 1920, 1080, 1920, 1080}, {2048, 1920, 1080, 960, 540}, {0, 1920, 1080, 0, 0},
        {1, 1920, 1080, 0, 0},          {4095, 4095, 4095, 4095, 4095}, {65535, 3840, 2160, 61454, 34567},
    };
    for (const ScaleCase& c : cases) {
        state->screenWidth = c.width;
        state->screenHeight = c.height;
        Report r = statusReply();
        // Bytes 16 and 18 are scaled with the width, 20 and 22 with the height; both edges of an
        // axis get the same raw value.
        for (int offset : {16, 18, 20, 22}) {
            r[offset] = static_cast<std::uint8_t>(c.raw >> 8);
            r[offset + 1] = static_cast<std::uint8_t>(c.raw & 0xFF);
        }
        queueReply(r);
        ASSERT_EQ(readStatus(*state), 1);
        EXPECT_EQ(state->calibrateLeft, c.x) << c.raw;
        EXPECT_EQ(state->calibrateRight, c.x) << c.raw;
        EXPECT_EQ(state->calibrateTop, c.y) << c.raw;
        EXPECT_EQ(state->calibrateBottom, c.y) << c.raw;
    }
}

TEST_F(StatusCommands, ALostStatusRequestDecodesNothingAndKeepsTheLink) {
    bus->failSendCodes = {0x50};
    // A good reply is waiting on purpose: it must be read and thrown away, since it cannot belong
    // to a request that was never sent.
    queueReply(statusReply());
    state->threshold = 24;
    state->sensorCountX = 5;
    EXPECT_EQ(readStatus(*state), -1);
    EXPECT_TRUE(ControllerLink::instance().isOpen());
    EXPECT_EQ(bus->readCount(), 1);
    EXPECT_EQ(state->threshold, 24);
    EXPECT_EQ(state->sensorCountX, 5);

    bus->failSendCodes.clear();
    // The earlier reply was used up by the failed call, so the next status needs one of its own.
    // That it decodes shows that requests and replies are in step again.
    queueReply(statusReply());
    EXPECT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->sensorCountX, 80);

    bus->failSendCodes.clear();
    // Here the request goes out and the read fails, which closes the link, unlike the lost request
    // above.
    bus->failAllReads = true;
    state->sensorCountX = 5;
    EXPECT_EQ(readStatus(*state), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    EXPECT_EQ(state->sensorCountX, 5);
}

TEST_F(StatusCommands, LoaderStatusReadsTheIdentityInstead) {
    attach(0x0547, 0x5002);
    // The identity carries no sensor counts, so this value has to survive the call.
    state->sensorCountX = 77;
    queueReply(identityReply("QVBR3.12", "Korvane QV Product", "U+C", "Loader"));
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(bus->sent().size(), 1u);
    EXPECT_EQ(bus->sent()[0], request(0x5D));
    EXPECT_EQ(state->productLine, "QVB");
    EXPECT_EQ(state->productRelease, "R3");
    EXPECT_TRUE(state->userPlusCore);
    EXPECT_EQ(state->sensorCountX, 77);
}

// Product 0x5001 is answered from fixed values, QVB and R2, for all three commands. Sending it a
// request would show up in the exchanges.
TEST_F(StatusCommands, OldLoaderNeedsNoExchange) {
    attach(0x0547, 0x5001);
    using Command = int (*)(ControllerState&);
    for (Command command : {Command(readStatus), Command(readIdentity), Command(readLoaderIdentity)}) {
        state->productLine.clear();
        state->productRelease.clear();
        // Starts as true, so that the false expected below proves the command reset it.
        state->userPlusCore = true;
        EXPECT_EQ(command(*state), 1);
        EXPECT_EQ(state->productLine, "QVB");
        EXPECT_EQ(state->productRelease, "R2");
        EXPECT_FALSE(state->userPlusCore);
    }
    EXPECT_TRUE(bus->exchanges.empty());
}

TEST_F(StatusCommands, LoaderIdentityOfTheOldLoaderDoesNotOpenTheLink) {
    // The kind is set by hand, with no link opened: for kind 10 the answer comes from the record
    // alone, before any search for a device. Kind 11 does search, as the test without a controller
    // shows.
    state->deviceKind = 10;
    EXPECT_EQ(readLoaderIdentity(*state), 1);
    EXPECT_EQ(bus->enumerations, 0);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
}

// One identity reply and what it must leave in the record. "(old)" among the expected texts means
// that the field was not touched.
struct IdentityCase {
    const char* name;
    const char* identity;
    const char* product;
    const char* mark;
    const char* role;
    int result;
    const char* line;
    const char* release;
    const char* customer;
    bool userPlusCore;
};

// The first three characters are the line; the release follows, and in the user role the customer
// is what comes after the first underscore. QVAR1_A_B gives QVA, R1 and A_B, and with no
// underscore the customer becomes "Disable". The loader role leaves the customer alone. A text
// without a release fails and empties line and release, but not the customer.
TEST_F(StatusCommands, IdentityCases) {
    const IdentityCase cases[] = {
        {"user with customer", "QVBR3_ABC", "Korvane QV Product", "U+C", "User", 1, "QVB", "R3", "ABC", true},
        {"user without customer", "QVBR3", "Korvane QV Product", "", "User", 1, "QVB", "R3", "Disable", false},
        {"customer after first underscore", "QVAR1_A_B", "Korvane QV Product", "", "User", 1, "QVA", "R1", "A_B", false},
        {"loader role", "QVBR3.12", "Korvane QV Product", "U+C", "Loader", 1, "QVB", "R3", "(old)", true},
        {"other role changes nothing", "QVMR1", "Korvane QV Product", "", "Tester", 1, "(old)", "(old)", "(old)", false},
        {"mark must match exactly", "QVBR3", "Korvane QV Product", "U+C ", "User", 1, "QVB", "R3", "Disable", false},
        {"product text must match exactly", "QVBR3", "korvane QV Product", "U+C", "User", 1, "QVB", "R3", "(old)", false},
        // A line without a release is no product: both texts or neither.
        {"user text of three characters", "QVB", "Korvane QV Product", "", "User", -1, "", "", "(old)", false},
        {"user text of four characters", "QVBR", "Korvane QV Product", "", "User", 1, "QVB", "R", "Disable", false},
        {"empty user text", "", "Korvane QV Product", "", "User", -1, "", "", "(old)", false},
        {"loader text without release", "QVB.12", "Korvane QV Product", "U+C", "Loader", -1, "", "", "(old)", true},
    };
    for (const IdentityCase& c : cases) {
        state->productLine = "(old)";
        state->productRelease = "(old)";
        state->customerName = "(old)";
        // The flag starts as true so that its reset shows. It stays true just for a mark of
        // exactly "U+C" beside the exact product text.
        state->userPlusCore = true;
        // The last case has no self-naming product text: counts 80 x 142.
        state->sensorCountX = 80;
        // With another product text the identity is not used: 80 x 142 decides, and gives QVB R3.
        state->sensorCountY = 142;
        queueReply(identityReply(c.identity, c.product, c.mark, c.role));
        EXPECT_EQ(readIdentity(*state), c.result) << c.name;
        EXPECT_EQ(state->productLine, c.line) << c.name;
        EXPECT_EQ(state->productRelease, c.release) << c.name;
        EXPECT_EQ(state->customerName, c.customer) << c.name;
        EXPECT_EQ(state->userPlusCore, c.userPlusCore) << c.name;
    }
    for (const Report& sent : bus->sent()) {
        EXPECT_EQ(sent, request(0x5D));
    }
}

struct DerivedCase {
    int x, y, result;
    const char* line;
    const char* release;
};

// The order of the counts matters: 142 x 80 is QVB R2 and 80 x 142 is QVB R3, while 24 x 48 is
// known and 48 x 24 is not. Counts that match no product fail and leave both texts empty.
TEST_F(StatusCommands, ProductsThatDoNotNameThemselvesAreKnownByTheirSensorCounts) {
    const DerivedCase cases[] = {
        {24, 48, 1, "QVM", "R1"}, {56, 96, 1, "QVA", "R1"},  {142, 80, 1, "QVB", "R2"},
        {80, 142, 1, "QVB", "R3"}, {48, 24, -1, "", ""},      {80, 143, -1, "", ""},
    };
    for (const DerivedCase& c : cases) {
        state->productLine = "X";
        state->productRelease = "Y";
        state->sensorCountX = c.x;
        state->sensorCountY = c.y;
        // The identity text is long enough to be split into line and release, so using it by
        // mistake would give ZZZ.
        queueReply(identityReply("ZZZZZ", "Touch", "", "User"));
        EXPECT_EQ(readIdentity(*state), c.result) << c.x << "x" << c.y;
        EXPECT_EQ(state->productLine, c.line) << c.x << "x" << c.y;
        EXPECT_EQ(state->productRelease, c.release) << c.x << "x" << c.y;
    }
}

// In the loader the version text is parsed even when the product and role texts are empty; the
// sensor counts are not needed for it.
TEST_F(StatusCommands, LoaderWithoutProductTextParsesTheVersionText) {
    attach(0x0547, 0x5002);
    queueReply(identityReply("QVAR1.07", "", "", ""));
    EXPECT_EQ(readIdentity(*state), 1);
    EXPECT_EQ(state->productLine, "QVA");
    EXPECT_EQ(state->productRelease, "R1");
}

struct VersionTextCase {
    const char* identity;
    bool parsed;
    const char* line;
    const char* release;
};

// The release runs from the fourth character to a dot, an underscore or the end of the text:
// QVBR10.1 gives R10. When nothing is left for it, as in QVB.1, parsing fails and both texts are
// emptied, so that no half of an old product remains.
TEST_F(StatusCommands, ParseVersionText) {
    const VersionTextCase cases[] = {
        {"QVBR3.12", true, "QVB", "R3"}, {"QVBR10.1", true, "QVB", "R10"}, {"QVB.1", false, "", ""},
        {"QVBR3", true, "QVB", "R3"},    {"QVBR3_ABC", true, "QVB", "R3"}, {"QV", false, "", ""},
        {"QVB", false, "", ""},          {"", false, "", ""},              {"QVB_X", false, "", ""},
    };
    for (const VersionTextCase& c : cases) {
        Report r{};
        putText(r, 0, c.identity);
        state->productLine = "old";
        state->productRelease = "old";
        EXPECT_EQ(parseVersionText(*state, r.data()), c.parsed) << c.identity;
        EXPECT_EQ(state->productLine, c.line) << c.identity;
        EXPECT_EQ(state->productRelease, c.release) << c.identity;
    }
}

// Texts without their terminator end with the report, never past it.
TEST_F(StatusCommands, UnterminatedTextsStayInsideTheReply) {
    // No zero anywhere: every text runs to the end of the report. The product
    // text is then 40 'A's, not the self-naming one, and 0 x 0 sensors are no product.
    Report all;
    all.fill('A');
    state->productLine = "X";
    EXPECT_EQ(identifyProduct(*state, all.data()), -1);
    EXPECT_EQ(state->productLine, "");

    // A role text that fills the report to its last byte is not "User".
    Report user = identityReply("QVBR3_ABC", "Korvane QV Product", "", "");
    const std::string role = "UserUser";
    std::copy(role.begin(), role.end(), user.begin() + 56);
    state->productLine = "old";
    // The role reads as "UserUser", which is no known role: the call succeeds and changes neither
    // line nor release.
    EXPECT_EQ(identifyProduct(*state, user.data()), 1);
    EXPECT_EQ(state->productLine, "old");

    // An identity text without its zero runs on into the product text.
    Report loader = identityReply("", "Korvane QV Product", "", "Loader");
    // All 24 bytes of the slot are filled, so the text goes on to the zero after the product text.
    // Three of the letters become the line, and the other 21 start the release.
    std::fill(loader.begin(), loader.begin() + 24, 'Q');
    parseVersionText(*state, loader.data());
    EXPECT_EQ(state->productLine, "QQQ");
    EXPECT_EQ(state->productRelease, std::string(21, 'Q') + "Korvane QV Product");
}

TEST_F(StatusCommands, LoaderIdentity) {
    attach(0x0547, 0x5002);
    queueReply(identityReply("QVBR3.12", "Korvane QV Product", "U+C", "Loader"));
    EXPECT_EQ(readLoaderIdentity(*state), 1);
    EXPECT_EQ(state->productLine, "QVB");
    EXPECT_EQ(state->productRelease, "R3");
    EXPECT_TRUE(state->userPlusCore);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x5D)});

    // The flag is true from the reply before. A failed read must drop it, or the old answer would
    // pass for the new one.
    bus->failAllReads = true;
    EXPECT_EQ(readLoaderIdentity(*state), -1);
    EXPECT_FALSE(state->userPlusCore);
}

TEST_F(StatusCommands, LoaderIdentityWithoutReleaseSetsNeitherText) {
    attach(0x0547, 0x5002);
    // A complete old product stands here, so the test tells emptied texts from texts left as they
    // were.
    state->productLine = "QVA";
    state->productRelease = "R1";
    queueReply(identityReply("QVB.12", "Korvane QV Product", "U+C", "Loader"));
    EXPECT_EQ(readLoaderIdentity(*state), -1);
    EXPECT_EQ(state->productLine, "");
    EXPECT_EQ(state->productRelease, "");
}

TEST_F(StatusCommands, ReadInfoTextLandsInInfoReport) {
    Report reply{};
    // A value other than the 3 preset for the read, so the check on infoReport[0] shows that the
    // reply replaced it.
    reply[0] = 0x42;
    putText(reply, 1, "Firmware built 2026");
    queueReply(reply);
    ASSERT_EQ(readInfoText(*state), 1);
    EXPECT_EQ(bus->sent(), std::vector<Report>{request(0x57)});
    EXPECT_EQ(bus->exchanges.back().bytes[0], 3);  // read issued with byte 0 preset
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->infoReport + 1)), "Firmware built 2026");
    EXPECT_EQ(state->infoReport[0], 0x42);
}

// The text stops at its first NUL, or at the report's end when it has none.
TEST_F(StatusCommands, InfoTextStopsAtNulOrAtTheReportsEnd) {
    const struct {
        // The case with a NUL in the middle gives its length of 7, as the string would otherwise
        // end at ABC.
        std::string bytes;  // after the report id
        std::string text;
    } cases[] = {
        {std::string("ABC\0DEF", 7), "ABC"},
        {std::string(1, '\0'), ""},
        {std::string(63, 'W'), std::string(63, 'W')},
        {std::string(62, 'W') + std::string(1, '\0'), std::string(62, 'W')},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the rest of a longer text cannot follow a shorter one.
        // With the id in byte 0, 63 characters fill the report and leave no room for a NUL.
        std::fill(std::begin(state->infoReport), std::end(state->infoReport), 0);
        state->infoReport[0] = 0x42;
        std::copy(c.bytes.begin(), c.bytes.end(), state->infoReport + 1);
        EXPECT_EQ(infoText(*state), c.text) << c.bytes.size();
    }
}

TEST_F(StatusCommands, WriteThresholdAndCalibrationAreaLayouts) {
    // One byte goes out, so 300 is sent as 300 - 256 = 44; the mode of 257 below is sent as 1.
    state->threshold = 300;
    ASSERT_EQ(writeThreshold(*state), 1);
    state->calibrateMode = 257;
    state->screenWidth = 1920;
    state->screenHeight = 1080;
    // The edges go out as they stand in the record, high byte first and not scaled back. The
    // screen size travels with them: 1920 is 0x07 0x80 and 1080 is 0x04 0x38.
    state->calibrateLeft = 0x0102;
    state->calibrateRight = 0x0304;
    state->calibrateTop = 0x0506;
    state->calibrateBottom = 0x0708;
    ASSERT_EQ(writeCalibrationArea(*state), 1);
    EXPECT_EQ(bus->sent(),
              (std::vector<Report>{
                  request(0x04, {{2, 44}}),
                  request(0x03, {{2, 1}, {3, 0x07}, {4, 0x80}, {5, 0x04}, {6, 0x38}, {7, 1}, {8, 2},
                                 {9, 3}, {10, 4}, {11, 5}, {12, 6}, {13, 7}, {14, 8}}),
              }));
}

TEST_F(StatusCommands, WriteConfigurationLayout) {
    state->threshold = 40;
    state->noiseFilter = 2;
    state->foilLayout = 'S';
    state->foilSize = 0x0123;
    // Ten different values, so that two swapped fields would show in bytes 6 to 15.
    const std::uint8_t eightBit[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::uint8_t* fields[] = {&state->edgeEnhanceEnable, &state->edgeEnhanceLeft, &state->edgeEnhanceRight,
                              &state->edgeEnhanceTop,    &state->edgeEnhanceBottom, &state->eraserEnable,
                              &state->eraserBirthNum,    &state->eraserForbidNum, &state->eraserArea,
                              &state->eraserThresh};
    for (int i = 0; i < 10; ++i) {
        *fields[i] = eightBit[i];
    }
    state->calibrateEnable = -1;
    for (int i = 0; i < 8; ++i) {
        // The values run from 0x0123 to 0x012A, so the high byte stays 0x01 and the low byte alone
        // counts up.
        state->calibratePoints[i] = 0x0123 + i;
    }
    // Sent as one byte: 266 - 256 = 10.
    state->touchPointNum = 266;
    state->calibrateMode = 0;
    // This report has one byte for each edge and takes the low one: 0x1234 leaves as 0x34. The
    // full edges travel in the area report, which mode 0 does not send.
    state->calibrateLeft = 0x1234;
    state->calibrateRight = 0x1256;
    state->calibrateTop = 0x1278;
    state->calibrateBottom = 0x129A;
    state->userParams[0] = 11;
    // Cut to a byte like the others: 278 becomes 22, and the -1 after it becomes 255.
    state->userParams[1] = 256 + 22;
    state->userParams[2] = -1;
    state->userParams[3] = 44;

    ASSERT_EQ(writeConfiguration(*state), 1);
    Report expected = request(0x0F, {{2, 2}, {3, 'S'}, {4, 0x01}, {5, 0x23}, {16, 0xFF}, {33, 10},
                                     {34, 0}, {35, 0x34}, {36, 0x56}, {37, 0x78}, {38, 0x9A},
                                     {60, 11}, {61, 22}, {62, 255}, {63, 44}});
    for (int i = 0; i < 10; ++i) {
        expected[6 + i] = eightBit[i];
    }
    for (int i = 0; i < 8; ++i) {
        expected[17 + 2 * i] = static_cast<std::uint8_t>(0x23 + i);  // low byte first
        expected[18 + 2 * i] = 0x01;
    }
    EXPECT_EQ(bus->sent(), (std::vector<Report>{request(0x04, {{2, 40}}), expected}));
}

// The status sends a point high byte first and the configuration wants it low byte first. Copying
// the two bytes across unchanged would turn 0x0123 into 0x2301.
TEST_F(StatusCommands, CalibrationPointTravelsBigEndianInAndLittleEndianOut) {
    Report r{};
    r[3] = wireByteFor(80, kMaskA);
    r[4] = wireByteFor(142, kMaskA);
    r[43] = 0x01;
    r[44] = 0x23;
    queueReply(r);
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(state->calibratePoints[0], 0x0123);
    state->calibrateMode = 0;
    ASSERT_EQ(writeConfiguration(*state), 1);
    const Report configuration = bus->sent().back();
    EXPECT_EQ(configuration[1], 0x0F);
    EXPECT_EQ(configuration[17], 0x23);
    EXPECT_EQ(configuration[18], 0x01);
}

// Threshold and configuration go out in both modes, in that order; mode 1 adds the area report
// 0x03 at the end.
TEST_F(StatusCommands, WriteConfigurationSendsTheAreaOnlyInTouchAreaMode) {
    state->calibrateMode = 0;
    ASSERT_EQ(writeConfiguration(*state), 1);
    state->calibrateMode = 1;
    ASSERT_EQ(writeConfiguration(*state), 1);
    std::vector<int> codes;
    for (const Report& sent : bus->sent()) {
        codes.push_back(sent[1]);
    }
    EXPECT_EQ(codes, (std::vector<int>{0x04, 0x0F, 0x04, 0x0F, 0x03}));
}

TEST_F(StatusCommands, WriteConfigurationStopsAtTheFirstFailedReport) {
    // Unlike a lost read request, a write that fails to go out closes the link at once, so the
    // next call has to open it again.
    bus->failSendCodes = {0x04};
    EXPECT_EQ(writeConfiguration(*state), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    ASSERT_EQ(bus->sent().size(), 1u);

    bus->failSendCodes = {0x0F};
    // In mode 1 an area report would be due, so its absence after the failed 0x0F shows that the
    // sequence stopped.
    state->calibrateMode = 1;
    EXPECT_EQ(writeConfiguration(*state), -1);
    EXPECT_EQ(bus->sent().size(), 3u);  // 0x04 then the failed 0x0F; no 0x03

    // Now the last report fails: the two before it have gone out, and the call still has to return
    // -1.
    bus->failSendCodes = {0x03};
    EXPECT_EQ(writeConfiguration(*state), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
}

TEST_F(StatusCommands, WithNoControllerEveryCommandFailsWithoutTouchingTheDevice) {
    bus->interfaces.clear();
    using Command = int (*)(ControllerState&);
    const Command commands[] = {readStatus, readIdentity, readLoaderIdentity, readInfoText,
                                writeThreshold, writeCalibrationArea, writeConfiguration};
    for (Command command : commands) {
        // Set again for each command, so that every one of them has to clear the kind itself when
        // discovery finds nothing.
        state->deviceKind = 11;
        EXPECT_EQ(command(*state), -1);
        EXPECT_EQ(state->deviceKind, 0);
    }
    EXPECT_TRUE(bus->exchanges.empty());
}

// The three frame codes share one name, and a code outside the table gives the text "unknown".
TEST(CommandTable, NamesEveryCode) {
    const std::pair<int, const char*> cases[] = {
        {0x50, "readStatus"},   {0x52, "readFrame"},      {0x53, "readFrame"},
        {0x55, "readFrame"},    {0x0F, "writeConfiguration"}, {0x5D, "readIdentity"},
        {0x0A, "writeScanSetting"}, {0x59, "enterLoader"}, {0x42, "unknown"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_STREQ(commandName(static_cast<std::uint8_t>(code)), name) << code;
    }
    // Pins the size of the table: adding or removing a code means changing this number too.
    EXPECT_EQ(std::size(kCommandTable), 22u);
}

}  // namespace
}  // namespace qv
