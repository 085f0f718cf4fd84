/*
 * Turns what is known of each controller into a line of text and keeps those lines in a combo box.
 * Entries come from two places: entryOfSnapshot describes the window's own controller from its
 * last snapshot, and readControllerList describes the listed ones, opening others for a moment
 * where that is allowed. showCurrent and showList write the entries into rows, with the device
 * name as the row's data. Opening the popup emits listWanted, and picking another row emits
 * chosen; shown_ changes only once showCurrent is given the new entry.
 */
#include "ui/app/controller_chooser.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QSignalBlocker>
#include <memory>

#include "device/controller_link.h"
#include "device/link_guards.h"
#include "device/controller_listing.h"
#include "device/controller_state.h"
#include "device/device_table.h"
#include "device/status_commands.h"

namespace qv {

namespace {

// Free functions have no tr() of their own, so these texts are looked up under the context name
// "MainDialog".
QString tr(const char* text) { return QCoreApplication::translate("MainDialog", text); }

}  // namespace

// The first condition that holds decides the text, so the order is a ranking. An entry read from a
// loader has both inLoader and read set, and must say "in its loader" rather than name a firmware.
QString chooserText(const ChooserEntry& e) {
    const QString device = QString::fromStdString(e.device);
    QString what;
    if (!e.connected) {
        what = tr("not connected");
    } else if (!e.holder.empty()) {
        what = tr("held by %1").arg(QString::fromStdString(e.holder));
    } else if (e.inLoader) {
        what = tr("in its loader");
    } else if (!e.problem.empty()) {
        what = QString::fromStdString(e.problem);
    } else if (e.read) {
        what = QString::fromStdString(e.firmware);
    }
    // Without a device name there is no place to report on, so whatever was picked above is
    // dropped.
    if (e.device.empty()) {
        return tr("no controller found");
    }
    const QString where = e.product.empty() ? device : tr("%1 at %2").arg(QString::fromStdString(e.product), device);
    return what.isEmpty() ? where : where + QStringLiteral(": ") + what;
}

// The discovery fields count only when the controller is not present. A holder goes before a lock
// problem, and that before a failed open; with none of them the controller is taken as not
// connected.
ChooserEntry entryOfSnapshot(const std::string& device, const ControllerSnapshot& s) {
    ChooserEntry entry;
    entry.device = device;
    if (s.present) {
        entry.product = s.productLine + s.productRelease;
        entry.inLoader = s.inLoader();
        entry.read = true;
        entry.firmware = firmwareName(s.userVersionMajor, s.userVersionMinor, s.coreVersionMajor, s.coreVersionMinor);
    } else if (!s.discovery.holder.empty()) {
        entry.holder = s.discovery.holder;
    } else if (!s.discovery.lockProblem.empty()) {
        entry.problem = s.discovery.lockProblem;
    } else if (s.discovery.openFailure != OpenErrorKind::None) {
        entry.problem = openProblemText(s.discovery.openFailure);
    } else {
        entry.connected = false;
    }
    return entry;
}

// The window's own controller is listed but not opened here, so its entry has no product or
// firmware; showList puts the window's current entry in its place.
std::vector<ChooserEntry> readControllerList() {
    std::vector<ChooserEntry> entries;
    ControllerLink& link = ControllerLink::instance();
    const std::string own = link.wantedDevice();
    if (link.commandsRefused()) {
        return entries;  // made for a controller chosen away from since
    }
    // Another controller is never opened while this one must not be let go
    // (a calibration, a test scan).
    const bool mayLeave = !link.keepsLockBetweenSteps();
    std::unique_ptr<ControllerState> scratch;
    for (const ListedController& c : listControllers()) {
        if (!c.configurationCollection) {
            continue;
        }
        ChooserEntry entry;
        entry.device = deviceName(c.info);
        entry.inLoader = isLoader(static_cast<std::uint8_t>(c.kind));
        entry.holder = c.holder;
        // A known holder already explains why the controller cannot be used, so a problem is noted
        // only without one. The lock's own message is preferred to the general text for the open
        // error.
        if (!c.opens && c.holder.empty()) {
            entry.problem = !c.lockProblem.empty() ? c.lockProblem : std::string(openProblemText(c.problem));
        }
        if (c.opens && entry.device != own && mayLeave) {
            // One scratch record, made at first need, serves the whole loop. Reading into it keeps
            // another controller's values out of ControllerState::instance().
            if (scratch == nullptr) {
                scratch = std::make_unique<ControllerState>();
            }
            // Read as its own while read; the window's own again after.
            const ChosenDevice chosen(link, entry.device);
            // The identity is asked for only after the status was read. If either fails, the entry
            // still goes into the list with what the listing said, and read stays false.
            if (readStatus(*scratch) > 0 && readIdentity(*scratch) > 0) {
                entry.read = true;
                entry.product = productName(*scratch);
                entry.firmware = firmwareName(*scratch);
                entry.inLoader = isLoader(*scratch);
            }
        }
        entries.push_back(entry);
    }
    return entries;
}

// activated follows the user's choice, not setCurrentIndex, but it also comes when the selected
// row is picked again; the comparison with shown_ filters that out. The "no controller found" row
// has an empty device and is ignored.
ControllerChooser::ControllerChooser(QWidget* parent) : QComboBox(parent) {
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        const QString device = itemData(index).toString();
        if (!device.isEmpty() && QString::fromStdString(shown_) != device) {
            emit chosen(device);
        }
    });
}

std::string ControllerChooser::currentDevice() const { return shown_; }

void ControllerChooser::setLine(int index, const ChooserEntry& entry) {
    const QString text = chooserText(entry);
    setItemText(index, text);
    setItemData(index, QString::fromStdString(entry.device));
    setItemData(index, text, Qt::ToolTipRole);
}

// Example: the box holds only the empty-device row and "sim-port:1" is found. findData misses it,
// the empty row is found instead and becomes its line. If "sim-port:2" comes next and is not
// listed, no empty row is left, so a new one goes in at 0 and the old line stays.
void ControllerChooser::showCurrent(const ChooserEntry& current) {
    const QSignalBlocker quiet(this);
    const QString device = QString::fromStdString(current.device);
    int index = device.isEmpty() ? -1 : findData(device);
    if (index < 0) {
        // Nothing chosen yet, or the list did not have it: the old line of
        // "no controller" (empty device) is replaced.
        index = findData(QString());
        if (index < 0) {
            insertItem(0, QString());
            index = 0;
        }
    }
    setLine(index, current);
    setCurrentIndex(index);
    shown_ = current.device;
    setToolTip(chooserText(current));
    fitPopup();
}

// Example: three old rows, a list of A and B, and B current. Row 0 becomes A, row 1 takes the
// window's own entry for B, and the third row is removed. Had C been current, it would have been
// added after B as row 2.
void ControllerChooser::showList(const std::vector<ChooserEntry>& listed, const ChooserEntry& current) {
    const QSignalBlocker quiet(this);
    // Rows are replaced in place, so that an open list stays open.
    int row = 0;
    bool currentListed = false;
    for (const ChooserEntry& entry : listed) {
        const bool isCurrent = !current.device.empty() && entry.device == current.device;
        currentListed = currentListed || isCurrent;
        if (row >= count()) {
            addItem(QString());
        }
        setLine(row++, isCurrent ? current : entry);
    }
    if (!currentListed) {
        if (row >= count()) {
            addItem(QString());
        }
        setLine(row++, current);
    }
    while (count() > row) {
        removeItem(count() - 1);
    }
    showCurrent(current);
    // Read while the list is up (it opens before the others are read): it
    // is laid out again for the lines it has now.
    if (view()->isVisible()) {
        fitPopup();
        QComboBox::showPopup();
    }
}

// The width depends on the row texts, so this has to run after they change.
void ControllerChooser::fitPopup() {
    // The list may be wider than the line: whole texts there.
    view()->setMinimumWidth(qMax(width(), view()->sizeHintForColumn(0) + 24));
}

// showList reopens the popup through the base class, not through this override, which would emit
// listWanted again for each list that arrives.
void ControllerChooser::showPopup() {
    emit listWanted();
    QComboBox::showPopup();
}

}  // namespace qv
