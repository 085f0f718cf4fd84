/*
 * Turns the backend's interface list into entries that say whether a supported controller can be
 * opened now and, if not, why. Each interface is filtered by its id pair. A configuration
 * collection is then compared with the link's own open path, locked, and opened for a trial, and
 * the first step that settles the question fills the entry. Without a backend, or when enumeration
 * fails, the result is empty and the caller's flag tells this apart from a list with no
 * controllers.
 */
#include "device/controller_listing.h"

#include <memory>

#include "device/controller_link.h"
#include "device/device_table.h"

namespace qv {

namespace {

// The static string outlives the call, so the returned pointer stays valid; the advice is fetched
// once, on the first call.
const char* permissionDeniedText() {
    static const std::string text = std::string("permission denied. ") + permissionAdvice();
    return text.c_str();
}

}  // namespace

const char* openProblemText(OpenErrorKind kind) {
    switch (kind) {
    case OpenErrorKind::Permission:
        return permissionDeniedText();
    case OpenErrorKind::Busy:
        return "another program holds it open";
    case OpenErrorKind::Other:
        return "it cannot be opened";
    default:
        return "";
    }
}

std::vector<ListedController> listControllers(bool* listedAtAll) {
    std::vector<ListedController> listed;
    HidBackend* backend = ControllerLink::instance().backend();
    std::vector<HidInterfaceInfo> interfaces;
    const bool gotList = backend != nullptr && backend->enumerate(interfaces);
    if (listedAtAll != nullptr) {
        *listedAtAll = gotList;
    }
    if (!gotList) {
        return listed;
    }
    for (const HidInterfaceInfo& info : interfaces) {
        const int kind = deviceKindFor(info.vendorId, info.productId);
        if (kind == kNoDevice) {
            continue;
        }
        ListedController entry;
        entry.info = info;
        entry.kind = kind;
        entry.configurationCollection = info.usagePage == kVendorUsagePage && info.usage == kVendorUsage;
        entry.node = info.path.rfind("/", 0) == 0 ? describeNodeAccess(info.path) : std::string();
        // This program's own controller (a bundle lists while it holds it).
        const ControllerLink& link = ControllerLink::instance();
        // The link's own path is settled here, before a lock is asked for or a second open is
        // tried.
        if (entry.configurationCollection && link.isOpen() && link.openInterface().path == info.path) {
            entry.opens = true;
            listed.push_back(entry);
            continue;
        }
        // Opened only for a moment, but never under another program's hands.
        std::unique_ptr<DeviceLock> lock = entry.configurationCollection ? backend->lockFor(info.path) : nullptr;
        // No lock object counts as taken. That covers a backend that gives none, which still gets
        // the trial open, and other collections, which skip it and are listed with opens false and
        // no problem.
        const DeviceLock::Result locked = lock != nullptr ? lock->take() : DeviceLock::Result::Taken;
        if (locked == DeviceLock::Result::Busy) {
            entry.error = deviceBusyError();
            entry.problem = OpenErrorKind::Busy;
            entry.holder = lock->holder();
        } else if (locked == DeviceLock::Result::Failed) {
            // A lock failure without a code becomes -1, so the entry does not show 0, the value
            // for no error.
            entry.error = lock->error() != 0 ? lock->error() : -1;
            entry.problem = classifyOpenError(entry.error);
            if (entry.problem == OpenErrorKind::None) {
                entry.problem = OpenErrorKind::Other;
            }
            entry.lockProblem = lock->problem();
        } else if (entry.configurationCollection) {
            // The lock object lives to the end of this pass, so it outlasts both the open and the
            // close.
            std::unique_ptr<HidDevice> device = backend->openPath(info.path);
            entry.opens = device != nullptr;
            if (device != nullptr) {
                device->close();
            } else {
                entry.error = backend->lastError();
                entry.problem = classifyOpenError(entry.error);
                // An entry that failed to open must carry a reason, since None reads as no problem
                // and gives an empty text.
                if (entry.problem == OpenErrorKind::None) {
                    entry.problem = OpenErrorKind::Other;
                }
            }
        }
        listed.push_back(entry);
    }
    return listed;
}

}  // namespace qv
