#pragma once
// The two workers of the firmware update: the background check and the
// update itself. Each reports back with done(), queued to the GUI thread.

#include <QThread>
#include <cstdint>
#include <mutex>
#include <optional>

#include "ui/device/device_thread.h"
#include "update/update_procedure.h"

namespace qv {

// A worker whose end is ordered before join() returns through a standard
// mutex: QThread::wait() orders it through Qt's own locks, which
// ThreadSanitizer cannot see.
class UpdateWorker : public QThread {
    Q_OBJECT

public:
    // Waits for the worker to end.
    void join();

signals:
    void done();

protected:
    void run() final;
    virtual void work() = 0;

private:
    std::mutex ended_;
};

// What one check compares with: the controller's user version and the
// connection it was read in, from the same snapshot.
struct CheckRequest {
    std::int32_t userMajor = 0;
    std::int32_t userMinor = 0;
    std::uint64_t connection = 0;
};

class UpdateCheckThread : public UpdateWorker {
    Q_OBJECT

public:
    // GUI thread. Starts a check, or, while one still runs (the controller
    // was replugged during a slow check), runs this one right after it.
    void request(const CheckRequest& check);

protected:
    void work() override;

private:
    std::mutex requestMutex_;
    std::optional<CheckRequest> pending_;
    bool checking_ = false;
};

class UpdateThread : public UpdateWorker {
    Q_OBJECT

public:
    // GUI thread, before start(): the controller the update is for. The
    // update is refused when the link takes another one by then.
    void setController(const ForController& target) { target_ = target; }

    // How the last update ended, built by the worker from the record it held,
    // taken once by the GUI thread after done() (empty when no update has
    // ended since the last take).
    std::optional<UpdateOutcome> takeOutcome();

signals:
    // From the worker, queued to the GUI thread: the step the update is in
    // and its rough share of the whole.
    void progress(const QString& step, int percent);

protected:
    void work() override;

private:
    ForController target_;
    std::mutex outcomeMutex_;
    std::optional<UpdateOutcome> outcome_;
};

}  // namespace qv
