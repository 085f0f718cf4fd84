#pragma once
// The two workers of the firmware update: the background check and the
// update itself. Each reports back with done(), queued to the GUI thread.

#include <QThread>
#include <mutex>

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

class UpdateCheckThread : public UpdateWorker {
    Q_OBJECT

public:
    // The controller's user version, copied on the GUI thread before start().
    int userMajor = 0;
    int userMinor = 0;

protected:
    void work() override;
};

class UpdateThread : public UpdateWorker {
    Q_OBJECT

protected:
    void work() override;
};

}  // namespace qv
