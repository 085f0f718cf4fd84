#pragma once
// Frames a view actually showed in the last second: a slow device gives fewer
// than the 12.5 its timer asks for.

#include <cstdint>
#include <deque>

namespace qv {

class RefreshRate {
public:
    // A frame was shown at `milliseconds` (any steady clock; non-decreasing).
    void frameAt(std::int64_t milliseconds) {
        times_.push_back(milliseconds);
        forgetBefore(milliseconds);
    }

    // Frames shown in the second up to and including `milliseconds`.
    int perSecond(std::int64_t milliseconds) {
        forgetBefore(milliseconds);
        return static_cast<int>(times_.size());
    }

private:
    void forgetBefore(std::int64_t now) {
        while (!times_.empty() && times_.front() <= now - 1000) {
            times_.pop_front();
        }
    }
    std::deque<std::int64_t> times_;
};

}  // namespace qv
