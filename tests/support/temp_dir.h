#pragma once
// A fresh temporary directory that is also the working directory while the
// object lives; removed afterwards.

#include <string>

namespace qv::test {

class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` exactly (no line-end translation) to `name` inside the directory.
    std::string writeFile(const std::string& name, const std::string& bytes) const;
    std::string readFile(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
};

}  // namespace qv::test
