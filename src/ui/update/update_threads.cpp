#include "ui/update/update_threads.h"

#include <memory>

#include "device/controller_state.h"
#include "ui/device/device_thread.h"
#include "update/update_check.h"
#include "update/update_procedure.h"

namespace qv {

void UpdateWorker::run() {
    work();
    emit done();
    std::lock_guard<std::mutex> ended(ended_);
}

void UpdateWorker::join() {
    wait();
    std::lock_guard<std::mutex> ended(ended_);
}

void UpdateCheckThread::work() {
    // The check takes seconds on a slow network: it works on a record of its
    // own, so the device thread goes on polling meanwhile.
    auto scratch = std::make_unique<ControllerState>();
    ControllerState& record = ControllerState::instance();
    {
        DeviceThread::Borrow borrow;
        scratch->productLine = record.productLine;
        scratch->productRelease = record.productRelease;
        scratch->customer = record.customer;
        scratch->deviceKind = record.deviceKind;
    }
    checkForUpdate(*scratch, userMajor, userMinor);
    {
        DeviceThread::Borrow borrow;
        record.serverVersionMajor = scratch->serverVersionMajor;
        record.serverVersionMinor = scratch->serverVersionMinor;
        record.updateState.store(scratch->updateState.load());
    }
}

void UpdateThread::work() {
    // The update owns the record and the controller until it ends.
    DeviceThread::Borrow borrow;
    runUpdate(ControllerState::instance());
}

}  // namespace qv
