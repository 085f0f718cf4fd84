#pragma once
// qvctrl-cli run in process: exit code, standard output and error, and the
// JSON document it printed.

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/json_reader.h"

namespace qv::test {

struct Result {
    int code;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

inline Result run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::runCli(args, out, err);
    return {code, out.str(), err.str()};
}

}  // namespace qv::test
