// flock(2) on the hidraw node itself, through a descriptor of our own: the
// system releases it when the process ends, however it ends, and names the
// holder in /proc/locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "device/device_lock.h"

namespace qv {

namespace {

// The process that holds a flock on the file (device, inode), from the
// kernel's own table; 0 when none is listed.
long flockHolder(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(device), minor(device),
                  static_cast<unsigned long>(inode));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, file;
        fields >> number >> type;
        if (type == "->") {
            continue;  // a waiter, not the holder
        }
        if (!(fields >> mode >> access >> pid >> file) || type != "FLOCK" || file != wanted) {
            continue;
        }
        char* end = nullptr;
        const long value = std::strtol(pid.c_str(), &end, 10);
        if (end != pid.c_str() && *end == '\0' && value > 0) {
            return value;
        }
    }
    return 0;
}

class NodeLock : public DeviceLock {
public:
    explicit NodeLock(std::string path) : path_(std::move(path)) {}
    ~NodeLock() override { give(); }

    Result take() override {
        if (fd_ >= 0) {
            return Result::Taken;
        }
        holder_.clear();
        problem_.clear();
        error_ = 0;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error_ = errno;
            problem_ = path_ + " cannot be opened to lock it: " + std::strerror(error_);
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return Result::Taken;
        }
        error_ = errno;
        struct stat node {};
        const bool known = ::fstat(fd, &node) == 0;
        ::close(fd);
        if (error_ != EWOULDBLOCK) {
            problem_ = path_ + " cannot be locked: " + std::strerror(error_);
            return Result::Failed;
        }
        const long pid = known ? flockHolder(node.st_dev, node.st_ino) : 0;
        holder_ = pid > 0 ? describeProcess(pid) : std::string("another program");
        return Result::Busy;
    }

    void give() override {
        if (fd_ >= 0) {
            ::close(fd_);  // drops the flock with the last descriptor of it
            fd_ = -1;
        }
    }

    bool held() const override { return fd_ >= 0; }

    // Our descriptor keeps the locked node alive after its device went; the
    // name may meanwhile stand for a new node (another inode), unlocked.
    bool onCurrentNode() const override {
        struct stat locked {};
        struct stat named {};
        return fd_ >= 0 && ::fstat(fd_, &locked) == 0 && ::stat(path_.c_str(), &named) == 0 &&
               locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<DeviceLock> systemDeviceLock(const std::string& path) { return std::make_unique<NodeLock>(path); }

std::string describeProcess(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    const bool printable = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
                               return std::isprint(static_cast<unsigned char>(c)) != 0;
                           });
    const std::string process = "process " + std::to_string(pid);
    return printable ? name + " (" + process + ")" : process;
}

}  // namespace qv
