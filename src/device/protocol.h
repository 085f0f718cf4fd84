#pragma once
// Wire constants of the controller protocol, shared by the link, the simulator
// and the test fixtures. The scrambling constants and the loader guard byte are
// fixed by the controller firmware; changing one breaks every deployed unit.

#include <cstddef>
#include <cstdint>

namespace qv {

constexpr std::size_t kReportSize = 64;
constexpr std::uint8_t kReportId = 3;

// Top-level collection that carries the configuration reports.
constexpr std::uint16_t kVendorUsagePage = 0xFF00;
constexpr std::uint16_t kVendorUsage = 1;

// descramble(b, m) = (int8(b) + kScrambleAddKey) ^ m
constexpr std::int32_t kScrambleAddKey = 0x35;
// Mask A: status reply and 'R' frames. Bit 7 is clear so that values 0..127
// survive the 32-bit descrambling unchanged.
constexpr std::int32_t kMaskA = 0x5C;
// Mask B: frames read with any other selector.
constexpr std::int32_t kMaskB = 0x96;
// Filled into bytes 2..63 of the loader switch; the controller ignores the
// request unless every one of them holds this value.
constexpr std::uint8_t kLoaderGuardByte = 0xA7;

constexpr std::size_t kMaxBlockLength = 122880;
constexpr std::size_t kBlockChunkData = 60;  // data bytes per block write chunk
constexpr std::size_t kFrameCapacity = 60064;
constexpr std::size_t kMaxTouchPoints = 30;
constexpr std::size_t kTouchPointsPerReply = 15;

// Identity reply text positions.
constexpr std::size_t kIdentityTextOffset = 0;
constexpr std::size_t kProductTextOffset = 24;
constexpr std::size_t kMarkTextOffset = 48;
constexpr std::size_t kRoleTextOffset = 56;
constexpr const char* kSelfNamingProduct = "Korvane QV Product";
constexpr const char* kUserPlusCoreMark = "U+C";

// The 16 bytes between a firmware image's payload and its checksum, shared
// with the firmware server (which keeps its own copy of them).
constexpr std::uint8_t kImageMarker[16] = {'Q', 'V', 'C', 'T', 'R', 'L', '-', 'I',
                                           'M', 'A', 'G', 'E', '-', 'E', 'N', 'D'};

// Flash status byte once the controller has copied a received image into place.
constexpr char kFlashCopied = 'c';

enum CommandCode : std::uint8_t {
    kSetTouchOutput = 0x01,
    kStartCalibration = 0x02,
    kWriteCalibrationArea = 0x03,
    kWriteThreshold = 0x04,
    kSelectCalibrationMode = 0x05,
    kWriteScanSetting = 0x0A,
    kBeginBlockWrite = 0x0B,
    kBlockWriteChunk = 0x0C,
    kFirmwareControl = 0x0D,
    kWriteConfiguration = 0x0F,
    kScanControl = 0x3F,
    kReadStatus = 0x50,
    kReadTouchPoints = 0x51,
    kReadFrameR = 0x52,
    kReadFrameS = 0x53,
    kReadCalibrationProgress = 0x54,
    kReadFrameU = 0x55,
    kReadInfoText = 0x57,
    kEnterLoader = 0x59,
    kBlockRead = 0x5A,
    kReadFlashStatus = 0x5C,
    kReadIdentity = 0x5D,
};

// Firmware control codes (request byte 2 of 0x0D).
constexpr std::uint8_t kCommitUserImage = 3;
constexpr std::uint8_t kCommitCoreImage = 2;
constexpr std::uint8_t kFinishUpdate = 4;

// Scan control argument that asks for a sensor test frame.
constexpr std::uint8_t kScanPrepareTest = 2;

// The byte the controller sends so that descramble(byte, mask) has `value` as
// its low 8 bits.
constexpr std::uint8_t scrambleByte(std::uint8_t value, std::int32_t mask) {
    return static_cast<std::uint8_t>(((value ^ mask) - kScrambleAddKey) & 0xFF);
}

}  // namespace qv
