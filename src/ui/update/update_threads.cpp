#include "ui/update/update_threads.h"

#include <memory>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "ui/device/device_thread.h"
#include "update/update_check.h"
#include "update/update_procedure.h"
#include "update/update_return.h"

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

void UpdateCheckThread::request(const CheckRequest& check) {
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        pending_ = check;
        if (checking_) {
            return;  // the running worker takes it next
        }
        checking_ = true;
    }
    join();  // a worker that has just taken its last request is ending
    start();
}

namespace {

// One check on a record of its own (it takes seconds on a slow network, and
// the device thread goes on polling meanwhile); its result lands only while
// the controller is still the one it was asked for.
void runCheck(const CheckRequest& check) {
    auto scratch = std::make_unique<ControllerState>();
    ControllerState& record = ControllerState::instance();
    {
        DeviceThread::Borrow borrow;
        if (record.connection != check.connection) {
            return;
        }
        scratch->productLine = record.productLine;
        scratch->productRelease = record.productRelease;
        scratch->customer = record.customer;
        scratch->deviceKind = record.deviceKind;
    }
    checkForUpdate(*scratch, check.userMajor, check.userMinor);
    DeviceThread::Borrow borrow;
    if (record.connection != check.connection) {
        return;  // lost meanwhile: the new connection has its own check
    }
    record.serverVersionMajor = scratch->serverVersionMajor;
    record.serverVersionMinor = scratch->serverVersionMinor;
    record.updateState.store(scratch->updateState.load());
}

}  // namespace

void UpdateCheckThread::work() {
    bool first = true;
    for (;;) {
        CheckRequest check;
        {
            std::lock_guard<std::mutex> lock(requestMutex_);
            if (!pending_ && !first) {
                checking_ = false;
                return;
            }
            if (pending_) {
                check = *pending_;
                pending_.reset();
            } else {
                // Started directly, without a request: one check on what the
                // record holds now.
                DeviceThread::Borrow borrow;
                const ControllerState& record = ControllerState::instance();
                check = {record.userVersionMajor, record.userVersionMinor, record.connection};
            }
        }
        first = false;
        runCheck(check);
    }
}

namespace {

// The version the check found on the server, which the controller must run
// after the update; not known when the record holds none (no check ran).
FirmwareVersion checkedServerVersion(const ControllerState& record) {
    return record.serverVersionMajor > 0 ? FirmwareVersion{record.serverVersionMajor, record.serverVersionMinor}
                                         : FirmwareVersion{};
}


}  // namespace

void UpdateThread::work() {
    // The update owns the record and the controller until it ends.
    DeviceThread::Borrow borrow;
    ControllerLink& link = ControllerLink::instance();
    link.refuseCommands(target_.device != link.wantedDevice());
    const UpdateObserver saved = updateObserver();
    updateObserver().progress = [this](const std::string& step, int percent) {
        emit progress(QString::fromStdString(step), percent);
    };
    UpdateOutcome outcome;
    {
        ControllerLink::Step lent(link);
        // Done only when the controller runs the server's version.
        ControllerState& record = ControllerState::instance();
        outcome = updateAndAwaitReturn(record, fetchFirmwareImage, checkedServerVersion(record)).outcome;
    }
    link.refuseCommands(false);
    updateObserver() = saved;
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    outcome_ = std::move(outcome);
}

std::optional<UpdateOutcome> UpdateThread::takeOutcome() {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    std::optional<UpdateOutcome> taken = std::move(outcome_);
    outcome_.reset();
    return taken;
}

}  // namespace qv
