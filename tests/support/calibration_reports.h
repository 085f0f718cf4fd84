#pragma once
// What a calibration wrote, read back from the simulator's report log.

#include <vector>

#include "controller_simulator.h"

namespace qv::test {

// A touch-area write (0x03): mode, screen width and height, left, right,
// top and bottom, as sent.
inline std::vector<int> areaWrite(const sim::ReportRecord& record) {
    std::vector<int> fields = {record.bytes[2]};
    for (int k = 0; k < 6; ++k) {
        fields.push_back(record.bytes[3 + 2 * k] << 8 | record.bytes[4 + 2 * k]);
    }
    return fields;
}

}  // namespace qv::test
