/*
 * Lists the command codes in one compile-time table, in ascending order, that pairs each code with
 * a name and a kind. Lookups go from code to name only.
 */
#pragma once
// Every command code with its name and kind, for logs and tests:
// commandName(0x50) gives "readStatus".

#include <cstdint>

namespace qv {

// ReadSeveral marks frame and block reads, and WriteThenClose marks enterLoader alone.
enum class CommandKind { Write, Read, ReadSeveral, WriteThenClose };

struct CommandInfo {
    std::uint8_t code;
    const char* name;
    CommandKind kind;
};

// Codes are unique but names are not: 0x52, 0x53 and 0x55 all read "readFrame", so a name in a log
// does not tell which code was sent. A second row for an existing code would never be reached by
// commandName.
constexpr CommandInfo kCommandTable[] = {
    {0x01, "setTouchOutput", CommandKind::Write},
    {0x02, "startCalibration", CommandKind::Write},
    {0x03, "writeCalibrationArea", CommandKind::Write},
    {0x04, "writeThreshold", CommandKind::Write},
    {0x05, "selectCalibrationMode", CommandKind::Write},
    {0x0A, "writeScanSetting", CommandKind::Write},
    {0x0B, "beginBlockWrite", CommandKind::Write},
    {0x0C, "blockWriteChunk", CommandKind::Write},
    {0x0D, "firmwareControl", CommandKind::Write},
    {0x0F, "writeConfiguration", CommandKind::Write},
    {0x3F, "scanControl", CommandKind::Write},
    {0x50, "readStatus", CommandKind::Read},
    {0x51, "readTouchPoints", CommandKind::Read},
    {0x52, "readFrame", CommandKind::ReadSeveral},
    {0x53, "readFrame", CommandKind::ReadSeveral},
    {0x54, "readCalibrationProgress", CommandKind::Read},
    {0x55, "readFrame", CommandKind::ReadSeveral},
    {0x57, "readInfoText", CommandKind::Read},
    {0x59, "enterLoader", CommandKind::WriteThenClose},
    {0x5A, "blockRead", CommandKind::ReadSeveral},
    {0x5C, "readFlashStatus", CommandKind::Read},
    {0x5D, "readIdentity", CommandKind::Read},
};

// The command's name, or "unknown" for a code outside the table.
const char* commandName(std::uint8_t code);

}  // namespace qv
