#pragma once
// The line under the main window's tabs that shows which controller the
// window works on, and lists the others for the technician to pick one.

#include <QComboBox>
#include <string>
#include <vector>

#include "device/controller_snapshot.h"

namespace qv {

// One controller as the line lists it.
struct ChooserEntry {
    std::string device;    // what --device names it by
    std::string product;   // "QVBR3"; empty when it could not be read
    std::string firmware;  // "U1.5 + C2.3"
    bool inLoader = false;
    std::string holder;    // another program holds it
    std::string problem;   // it cannot be opened, and why
    bool connected = true;
    bool read = false;     // product and firmware were read from it
};

// "QVBR3 at sim-port:2: U1.5 + C2.3", "sim-port:1: held by qvctrl-cli
// (process 42)", "sim-port:2: in its loader", "sim-port:9: not connected".
QString chooserText(const ChooserEntry& entry);

// The window's own controller as its last read showed it (`device` is the
// chosen one; empty before one was found).
ChooserEntry entryOfSnapshot(const std::string& device, const ControllerSnapshot& shown);

// Device thread: every controller's configuration collection the backend
// lists, each but the link's own opened for a moment (under its lock, never
// while another program holds it) for its product and firmware; then the
// link takes its own again. Only the technician's opening of the list asks
// for this: it is the one step that reaches other controllers, and it only
// reads.
std::vector<ChooserEntry> readControllerList();

class ControllerChooser : public QComboBox {
    Q_OBJECT

public:
    explicit ControllerChooser(QWidget* parent);

    // The controller the window is on, as its last read showed it: its own
    // line, selected; the others stay as last listed.
    void showCurrent(const ChooserEntry& current);
    // A fresh list; `current` replaces the window's own line in it.
    void showList(const std::vector<ChooserEntry>& listed, const ChooserEntry& current);
    std::string currentDevice() const;

    void showPopup() override;

signals:
    // The list is about to open: the window reads it afresh.
    void listWanted();
    // The technician picked another controller than the one shown.
    void chosen(const QString& device);

private:
    void setLine(int index, const ChooserEntry& entry);
    void fitPopup();

    std::string shown_;  // the device of the window's own line
};

}  // namespace qv
