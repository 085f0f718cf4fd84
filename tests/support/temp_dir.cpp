/*
 * Gives a test a directory of its own and makes it the process's working directory until the
 * object goes, so relative file names used by the code under test land there. The constructor
 * notes the previous directory first, since the destructor returns to it before deleting the tree.
 */
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qv::test {

TempWorkDir::TempWorkDir() {
    namespace fs = std::filesystem;
    previous_ = fs::current_path().string();
    // A name nobody has taken: create_directory fails on one that exists.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("qvctrl-test-" + std::to_string(random()));
        std::error_code failed;
        // An existing name gives false without an error, a failed creation gives false with one;
        // both lead to another random name, and path_ stays empty until one succeeds.
        if (fs::create_directory(candidate, failed)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, failed);
            path_ = candidate.generic_string();
        }
    }
    if (path_.empty()) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    fs::current_path(path_);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ignored;
    // The error_code overloads report a failed cleanup without throwing out of the destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempWorkDir::writeFile(const std::string& name, const std::string& bytes) const {
    const std::string full = path_ + "/" + name;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string TempWorkDir::readFile(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace qv::test
