/*
 * Finds a command's name by scanning the table; the first matching code wins.
 */
#include "device/command_table.h"

namespace qv {

const char* commandName(std::uint8_t code) {
    for (const CommandInfo& command : kCommandTable) {
        if (command.code == code) {
            return command.name;
        }
    }
    return "unknown";
}

}  // namespace qv
