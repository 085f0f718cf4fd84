#include "ui/device/device_thread.h"

#include <QMetaObject>
#include <cassert>

#include "device/controller_link.h"

namespace qv {

namespace {
DeviceThread* theThread = nullptr;
}

std::mutex& DeviceThread::recordMutex() {
    static std::mutex mutex;
    return mutex;
}

DeviceThread::Borrow::Borrow() : lock_(recordMutex()) {}

DeviceThread::DeviceThread(ControllerState& state) : state_(state) {
    if (theThread == nullptr) {
        theThread = this;
    }
    thread_ = std::thread([this] { loop(); });
}

DeviceThread::~DeviceThread() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    thread_.join();
    if (theThread == this) {
        theThread = nullptr;
    }
}

DeviceThread& DeviceThread::current() {
    assert(theThread != nullptr);
    return *theThread;
}

bool DeviceThread::exists() { return theThread != nullptr; }

void DeviceThread::enqueue(Queued step) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        steps_.push_back(std::move(step));
    }
    queueChanged_.notify_all();
}

void DeviceThread::loop() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueChanged_.wait(lock, [this] { return stopping_ || !steps_.empty(); });
        if (steps_.empty()) {
            return;  // stopping, and every step has run
        }
        Queued step = std::move(steps_.front());
        steps_.pop_front();
        running_ = true;
        lock.unlock();
        runStep(step);
        step.run = nullptr;  // its captures go here, not under the queue lock
        lock.lock();
        running_ = false;
        queueChanged_.notify_all();
    }
}

void DeviceThread::runStep(Queued& step) {
    std::lock_guard<std::mutex> record(recordMutex());
    ControllerLink& link = ControllerLink::instance();
    if (step.chooses) {
        link.decideController(step.device);  // the technician picked another
    }
    // Made for another controller (chosen away since, or taken before it
    // was known): it must not reach the one the link takes now.
    link.refuseCommands(step.device != link.wantedDevice());
    {
        ControllerLink::Step lent(link);
        step.run(state_);
    }
    link.refuseCommands(false);
}

void DeviceThread::deliver(std::function<void()> apply) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(appliesMutex_);
        first = applies_.empty();
        applies_.push_back(std::move(apply));
    }
    // A wake-up is pending whenever applies wait. The data itself crosses
    // under appliesMutex_: the wake-up carries nothing of ours, since Qt's own
    // locks are invisible to ThreadSanitizer.
    if (first) {
        QMetaObject::invokeMethod(this, "runApplies", Qt::QueuedConnection);
    }
}

void DeviceThread::runApplies() {
    // One apply per wake-up, the next one woken before it runs: an apply that
    // opens a message box then lets the nested event loop go on with the
    // queue in order, never with later results ahead of earlier ones.
    std::function<void()> apply;
    {
        std::lock_guard<std::mutex> lock(appliesMutex_);
        if (applies_.empty()) {
            return;
        }
        apply = std::move(applies_.front());
        applies_.pop_front();
        if (!applies_.empty()) {
            QMetaObject::invokeMethod(this, "runApplies", Qt::QueuedConnection);
        }
    }
    apply();
    emit applied();
}

bool DeviceThread::busy() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return running_ || !steps_.empty();
}

void DeviceThread::settle() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return !running_ && steps_.empty(); });
        }
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(appliesMutex_);
            pending = !applies_.empty();
        }
        if (!pending) {
            return;
        }
        runApplies();
    }
}

}  // namespace qv
