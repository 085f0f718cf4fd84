#pragma once
// Emulated hidraw devices as the kernel shows them, in a umockdev test bed:
// for each interface a simulated controller lists, a HID parent (HID_ID,
// HID_NAME, HID_UNIQ, its report descriptor) with a hidraw child and a
// /dev/hidrawN node, whose feature-report ioctls the controller simulator
// answers. The real hidapi (libudev enumeration, open, ioctls) then runs
// against it. Needs the umockdev preload library (umockdev-wrapper).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller_simulator.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace qv::test {

// The report descriptor of one top-level collection with the given usage
// page and usage, holding feature report 3 of 63 bytes.
std::vector<std::uint8_t> reportDescriptor(std::uint16_t usagePage, std::uint16_t usage);

// Starts the program again under umockdev-wrapper unless its preload
// library is there already; returns only when it is (or the start failed).
void restartUnderUmockdevWrapper(int argc, char** argv);

// Acts as another user for its lifetime (the saved ids stay, so that it can
// come back): the kernel then refuses what that user may not open. With
// `wholly`, the real ids change too, so that a program started meanwhile
// runs as that user in full (the loader honours LD_PRELOAD only then).
class AsUser {
public:
    explicit AsUser(uid_t user, bool wholly = false);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    bool ok() const { return ok_; }

private:
    uid_t saved_;
    gid_t savedGroup_;
    uid_t savedReal_;
    gid_t savedRealGroup_;
    bool ok_ = false;
};
constexpr uid_t kNobody = 65534;

class HidrawTestbed {
public:
    HidrawTestbed();
    ~HidrawTestbed();
    HidrawTestbed(const HidrawTestbed&) = delete;
    HidrawTestbed& operator=(const HidrawTestbed&) = delete;

    // Whether the program runs under umockdev's preload library (which
    // umockdev-wrapper puts in LD_PRELOAD).
    static bool preloaded();

    // Puts a controller on the bus, plugged into a USB port of its own
    // ("1-1" for the first, udev's name, which its nodes have as their
    // location), or, with `onUsb` false, on no bus udev knows (no location);
    // its nodes follow the simulator from now on, at each sync().
    void add(std::shared_ptr<sim::ControllerSimulator> controller, bool onUsb = true);
    // The location hidapi's listing gives the controller's nodes ("usb:1-1").
    std::string locationOf(const sim::ControllerSimulator& controller);
    // A device that no controller answers for (another vendor's, or a
    // collection we must not open); returns its node.
    std::string addForeign(const sim::SimInterface& interface);
    // Makes the bus what the simulators show: nodes of interfaces that went
    // (unplug, loader switch) are removed, new ones added (with new numbers,
    // unless numbers are reused).
    void sync();
    // From now on a new node takes the lowest number free, as the kernel
    // numbers hidraw nodes: a controller replugged alone comes back under
    // its old name, as another node (another inode).
    void reuseFreedNumbers() { reuseNumbers_ = true; }
    // From now on nodes are made as Wine's HID bus (winebus) needs them: a
    // FIFO, on which its input-report reader blocks (an empty file reads
    // end-of-file at once and the reader spins), made only once its ioctls
    // are attached, then announced ("add") once more (at the first
    // announcement, made with the device, there is no node yet); a removed
    // node is announced too ("remove": a FIFO never fails as a gone node).
    void nodesForWine() { forWine_ = true; }

    // The /dev node of a simulator's interface ("sim:qvb-r3:config"), or "".
    std::string nodeOf(const std::string& simulatorPath);
    std::vector<std::string> nodes();
    // The node of a controller's configuration collection now, or "".
    std::string nodeOfController(const sim::ControllerSimulator& controller);
    // Removes one node (and its HID parent) without telling the simulator:
    // a device that vanishes between listing and opening.
    void removeNode(const std::string& node);
    // The feature-report ioctl after `skip` more (on any node) moves only
    // `count` bytes, as a short transfer does.
    void shortTransferOnce(int count, int skip = 0);
    // Announces every node once more ("add"): a reader that missed an
    // announcement takes its node up now; one that knows it ignores it.
    void announceAgain();
    // How many descriptors of the bed's nodes are open now, in any process
    // of the bed (a program outside ours opening a node shows here).
    std::size_t openDescriptors();
    // The bed's root folder (its /dev and /sys live under it).
    std::string root() const;
    // The node as udev leaves it without our rule: root's alone (the bed's
    // listing, and umockdev's own socket for the node, stay open to all).
    void restrictToRoot(const std::string& node);
    // The node as the udev rule leaves it for the desk user: open to all.
    void openToAll(const std::string& node);

private:
    struct Node {
        std::shared_ptr<sim::ControllerSimulator> controller;
        std::string simulatorPath;
        std::uint64_t connection = 0;
        std::uint64_t incarnation = 0;  // this node, not another later under its name
        std::string devnode;  // /dev/hidrawN
        std::string hidSyspath;
        std::string rawSyspath;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::vector<std::uint8_t> descriptor;
    };
    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    // Returns the node's /dev path.
    std::string addNode(const std::shared_ptr<sim::ControllerSimulator>& controller,
                        const sim::SimInterface& interface, std::uint64_t connection);
    int freeNumberLocked();
    void removeNodeLocked(const std::string& devnode);

    UMockdevTestbed* bed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    std::mutex mutex_;
    std::vector<std::shared_ptr<sim::ControllerSimulator>> controllers_;
    std::map<const sim::ControllerSimulator*, std::string> ports_;  // its USB device's syspath, or none
    std::map<std::string, Node> nodes_;  // by devnode
    // Each open descriptor (umockdev's client) and the node it opened, by
    // its incarnation: one opened before a replug reaches the old node only
    // (0: a node that was already gone).
    std::map<const UMockdevIoctlClient*, std::uint64_t> clients_;
    std::uint64_t incarnations_ = 0;
    // Names whose ioctl socket listens; it stays until the bed goes, so a
    // descriptor of a removed node gets ENODEV as from the kernel, where a
    // closed socket would end its program.
    std::set<std::string> attached_;
    int nextNumber_ = 0;
    bool reuseNumbers_ = false;
    bool forWine_ = false;
    int shortCount_ = -1;
    int shortSkip_ = 0;
};

}  // namespace qv::test
