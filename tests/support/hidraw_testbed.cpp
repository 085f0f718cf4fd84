/*
 * Puts simulated controllers into a umockdev test bed as HID devices with hidraw nodes, so that a
 * program opening /dev/hidrawN reaches a simulator. sync() compares what each controller lists
 * with the nodes there are, then removes and adds nodes until they agree. Ioctls on a node arrive
 * in handle(), which answers questions about descriptor and ids from the node's record and passes
 * feature reports on to the controller. Test threads and umockdev's thread share the records, so
 * mutex_ guards them; addNode and the functions ending in Locked expect it to be held already.
 */
#include "support/hidraw_testbed.h"

#include <linux/hidraw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qv::test {

namespace {

constexpr std::size_t kReportSize = 64;
// A feature request carries its buffer length inside the request number, so handle() compares type
// and number with these and takes the length separately.
constexpr std::uint32_t kHidIoctlType = 'H';
constexpr std::uint32_t kSetFeatureNr = 0x06;
constexpr std::uint32_t kGetFeatureNr = 0x07;

// Pads with zeros to `digits`, whatever the name says: 0x547 gives "0547" with 4 and "00000547"
// with 8.
std::string hex4(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

// Describes one application collection with a single feature report. The report id and 63 data
// bytes together make the 64 bytes of kReportSize.
std::vector<std::uint8_t> reportDescriptor(std::uint16_t usagePage, std::uint16_t usage) {
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    // Items are little-endian: usage page 0xFF00 is written 06 00 FF. The logical maximum takes
    // two bytes because a single FF would be read as -1.
    return {0x06, low(usagePage), high(usagePage),  // Usage Page (16 bits)
            0x0A, low(usage),     high(usage),      // Usage (16 bits)
            0xA1, 0x01,                             // Collection (Application)
            0x85, 0x03,                             //   Report ID 3
            0x15, 0x00, 0x26, 0xFF, 0x00,           //   Logical 0..255
            0x75, 0x08, 0x95, 0x3F,                 //   63 bytes of 8 bits
            0x0A, low(usage),     high(usage),      //   Usage
            0xB1, 0x02,                             //   Feature (Data, Variable)
            0xC0};                                  // End Collection
}

HidrawTestbed::HidrawTestbed() {
    bed_ = umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    // Each signal hands `this` back to a static callback, so the test bed has to stay at one
    // address as long as the handler lives.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&HidrawTestbed::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&HidrawTestbed::onClientConnected), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&HidrawTestbed::onClientVanished), this);
}

HidrawTestbed::~HidrawTestbed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> devnodes;
        // The names are copied first because removeNodeLocked erases from the map being walked.
        for (const auto& [devnode, node] : nodes_) devnodes.push_back(devnode);
        for (const std::string& devnode : devnodes) removeNodeLocked(devnode);
        for (const std::string& devnode : attached_) {
            GError* error = nullptr;
            umockdev_testbed_detach_ioctl(bed_, devnode.c_str(), &error);
            g_clear_error(&error);
        }
    }
    g_object_unref(handler_);
    g_object_unref(bed_);
}

// Replaces the process by itself run under the wrapper, which preloads umockdev's library. In the
// new process preloaded() holds, so this does not repeat. It returns only when the library is
// already there or the wrapper could not be started; the caller then goes on without it.
void restartUnderUmockdevWrapper(int argc, char** argv) {
    if (HidrawTestbed::preloaded()) {
        return;
    }
    std::vector<char*> args = {const_cast<char*>("umockdev-wrapper")};
    for (int k = 0; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    execvp("umockdev-wrapper", args.data());
    std::perror("umockdev-wrapper");
}

// Takes on another user's identity until the object goes; the user's number serves as the group's
// too. With `wholly` the real ids change along with the effective ones.
AsUser::AsUser(uid_t user, bool wholly)
    : saved_(geteuid()), savedGroup_(getegid()), savedReal_(getuid()), savedRealGroup_(getgid()) {
    if (wholly) {
        // The group goes first, as a process that has given up root may no longer change it. The
        // -1 leaves the saved ids alone, and these are what let the destructor go back.
        ok_ = setresgid(user, user, static_cast<gid_t>(-1)) == 0 && setresuid(user, user, static_cast<uid_t>(-1)) == 0;
    } else {
        ok_ = setegid(user) == 0 && seteuid(user) == 0;
    }
}

AsUser::~AsUser() {
    // The reverse order of the constructor: the user comes back first, since setting the groups
    // needs its rights.
    if (setresuid(savedReal_, saved_, static_cast<uid_t>(-1)) != 0 ||
        setresgid(savedRealGroup_, savedGroup_, static_cast<gid_t>(-1)) != 0) {
        std::abort();  // a test that cannot become itself again must not go on
    }
}

void HidrawTestbed::openToAll(const std::string& node) {
    // Does the folder and the ioctl sockets as well; after it only the node's own mode is left to
    // widen.
    restrictToRoot(node);
    chmod((root() + node).c_str(), 0666);
}

// Closes the node alone. The bed's root and everything below its ioctl folder are opened up, so
// that another user is stopped by the node's mode and not by the bed's own files.
void HidrawTestbed::restrictToRoot(const std::string& node) {
    chmod(root().c_str(), 0755);
    chmod((root() + node).c_str(), 0600);
    chmod((root() + "/ioctl").c_str(), 0777);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root() + "/ioctl")) {
        chmod(entry.path().c_str(), 0777);
    }
}

// Looks at the environment only, which is how the library gets into a process at its start.
bool HidrawTestbed::preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::string HidrawTestbed::root() const {
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    // The bed hands out an allocated copy, which is ours to free.
    std::string text = root;
    g_free(root);
    return text;
}

// Registers the controller and gives it nodes at once through sync(). With `onUsb` its HID devices
// hang below a USB device of their own.
void HidrawTestbed::add(std::shared_ptr<sim::ControllerSimulator> controller, bool onUsb) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string port;
        if (onUsb) {
            // A USB device in its own port of root hub 1, as the kernel names it.
            const std::string name = "1-" + std::to_string(ports_.size() + 1);
            gchar* usb = umockdev_testbed_add_device(bed_, "usb", name.c_str(), nullptr, "idVendor", "0547",
                                                     "idProduct", "3003", nullptr, "DEVTYPE", "usb_device", nullptr);
            port = usb != nullptr ? usb : "";
            g_free(usb);
        }
        // An empty port marks a controller without a USB parent. It still counts in ports_.size(),
        // so after one such controller a USB one gets "1-2". Stored before the next line moves the
        // pointer away.
        ports_[controller.get()] = port;
        controllers_.push_back(std::move(controller));
    }
    // Outside the block above because sync() locks mutex_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    sync();
}

// The last part of the USB device's path with a prefix: a path ending in "/1-2" gives "usb:1-2".
// Empty for a controller that is unknown or not on USB.
std::string HidrawTestbed::locationOf(const sim::ControllerSimulator& controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = ports_.find(&controller);
    if (found == ports_.end() || found->second.empty()) return std::string();
    return "usb:" + found->second.substr(found->second.rfind('/') + 1);
}

std::string HidrawTestbed::addForeign(const sim::SimInterface& interface) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a controller, sync() never touches this node, and handle() refuses feature reports
    // on it while still answering for its descriptor and ids.
    return addNode(nullptr, interface, 0);
}

// Without reuse each number is given once, so a replugged device gets a new name. With reuse the
// lowest free one is taken: with hidraw0 and hidraw2 present, that is 1.
int HidrawTestbed::freeNumberLocked() {
    if (!reuseNumbers_) {
        return nextNumber_++;
    }
    int number = 0;
    while (nodes_.count("/dev/hidraw" + std::to_string(number)) != 0) {
        ++number;
    }
    // Keeps the counter above every number given here, so that nodes do not collide if reuse is
    // switched off later.
    nextNumber_ = std::max(nextNumber_, number + 1);
    return number;
}

// Needed after a controller's interfaces or connection change, as nodes follow only when this
// runs. Without a change it does nothing.
void HidrawTestbed::sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& controller : controllers_) {
        const std::vector<sim::SimInterface> listed = controller->interfaces();
        const std::uint64_t connection = controller->connection();
        // Gone, or come back as another device: the old node goes.
        std::vector<std::string> stale;
        for (const auto& [devnode, node] : nodes_) {
            if (node.controller != controller) continue;
            const bool stillListed = std::any_of(listed.begin(), listed.end(), [&](const sim::SimInterface& i) {
                return i.path == node.simulatorPath && i.vendorId == node.vendorId && i.productId == node.productId;
            });
            if (!stillListed || node.connection != connection) stale.push_back(devnode);
        }
        // Done after the walk, since it erases from nodes_, and before the adding: an interface
        // that came back on a new connection now counts as absent and gets a fresh node below.
        for (const std::string& devnode : stale) removeNodeLocked(devnode);
        for (const sim::SimInterface& interface : listed) {
            const bool present = std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& entry) {
                return entry.second.controller == controller && entry.second.simulatorPath == interface.path;
            });
            if (!present) addNode(controller, interface, connection);
        }
    }
}

// Makes the HID device and its hidraw child, then the file that programs open, and returns that
// file's path as seen inside the bed.
std::string HidrawTestbed::addNode(const std::shared_ptr<sim::ControllerSimulator>& controller,
                                   const sim::SimInterface& interface, std::uint64_t connection) {
    const int number = freeNumberLocked();
    // In the kernel's form of bus, vendor, product and a running number: number 0 with ids 0547
    // and 3003 gives "0003:0547:3003.0001".
    const std::string hidName = "0003:" + hex4(interface.vendorId, 4) + ":" + hex4(interface.productId, 4) + "." +
                                hex4(static_cast<std::uint32_t>(number + 1), 4);
    const std::string hidId = "0003:" + hex4(interface.vendorId, 8) + ":" + hex4(interface.productId, 8);
    const std::string uniq = "SN" + std::to_string(number);
    const auto port = controller != nullptr ? ports_.find(controller.get()) : ports_.end();
    const char* parent = port != ports_.end() && !port->second.empty() ? port->second.c_str() : nullptr;
    // The kernel's physical path of a USB HID device: its host controller
    // (here one at PCI 0000:00:14.0), the port path below the root hub, the
    // interface. Wine reads it (the interface as MI_), and so does the stand-in
    // cfgmgr32 that gives Windows programs under Wine the location path.
    std::string portPath = "1";
    if (parent != nullptr) {
        const std::string name = port->second.substr(port->second.rfind('/') + 1);  // "1-2": bus 1, port 2
        portPath = name.substr(name.find('-') + 1);
    }
    const std::string physical = "usb-0000:00:14.0-" + portPath + "/input" + std::to_string(number);
    gchar* hid = umockdev_testbed_add_device(bed_, "hid", hidName.c_str(), parent, nullptr,  //
                                             "HID_ID", hidId.c_str(), "HID_NAME", "Touch controller", "HID_UNIQ",
                                             uniq.c_str(), "HID_PHYS", physical.c_str(), nullptr);
    Node node;
    node.controller = controller;
    node.simulatorPath = interface.path;
    node.connection = connection;
    node.vendorId = interface.vendorId;
    node.productId = interface.productId;
    node.descriptor = reportDescriptor(interface.usagePage, interface.usage);
    node.hidSyspath = hid;
    // Tells this node from an earlier one of the same name; onClientConnected notes it for each
    // descriptor, and handle() compares the two.
    node.incarnation = ++incarnations_;
    // hidapi reads usage page and usage from the parent's report descriptor.
    umockdev_testbed_set_attribute_binary(bed_, hid, "report_descriptor", node.descriptor.data(),
                                          static_cast<gint>(node.descriptor.size()));
    const std::string rawName = "hidraw" + std::to_string(number);
    node.devnode = "/dev/" + rawName;
    const std::string dev = "245:" + std::to_string(number);
    gchar* raw = umockdev_testbed_add_device(bed_, "hidraw", rawName.c_str(), hid, "dev", dev.c_str(), nullptr,
                                             "DEVNAME", node.devnode.c_str(), nullptr);
    umockdev_testbed_set_attribute_link(bed_, raw, "device", "..");
    node.rawSyspath = raw;
    // The node itself; its ioctls come to onIoctl. For Wine, attached
    // before the node exists: a reader that opens it at once must reach us.
    GError* error = nullptr;
    // Outside Wine a plain file stands for the node, and it is there before the ioctls are
    // attached.
    if (!forWine_) std::ofstream(root() + node.devnode).flush();
    // A name used before is still attached, as removal leaves the attachment in place, so it must
    // not be attached again. A failure is only printed, and the node is recorded all the same.
    if (attached_.count(node.devnode) == 0) {
        if (umockdev_testbed_attach_ioctl(bed_, node.devnode.c_str(), handler_, &error)) {
            attached_.insert(node.devnode);
        } else {
            std::fprintf(stderr, "hidraw test bed: %s\n", error != nullptr ? error->message : "attach failed");
            g_clear_error(&error);
        }
    }
    if (forWine_) {
        mkfifo((root() + node.devnode).c_str(), 0666);
        // Sent once the FIFO exists, so that whoever hears of the device can open it.
        umockdev_testbed_uevent(bed_, raw, "add");
    }
    g_free(raw);
    g_free(hid);
    // Still under mutex_: a client that connected as soon as the file appeared waits in the
    // callbacks until the record is here.
    nodes_[node.devnode] = node;
    return node.devnode;
}

// For a controller's node this lasts only until the next sync(), which adds a new one if the
// interface is still listed.
void HidrawTestbed::removeNode(const std::string& devnode) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeNodeLocked(devnode);
}

void HidrawTestbed::removeNodeLocked(const std::string& devnode) {
    const auto found = nodes_.find(devnode);
    if (found == nodes_.end()) return;
    if (forWine_) {
        // Winebus lets a device go on its "remove" alone: the FIFO it reads
        // never fails as a vanished kernel node does.
        umockdev_testbed_uevent(bed_, found->second.rawSyspath.c_str(), "remove");
    }
    // Its ioctl socket stays (see attached_).
    umockdev_testbed_remove_device(bed_, found->second.hidSyspath.c_str());
    // Errors are passed over, as a file that is already gone is what is wanted.
    std::error_code ignored;
    std::filesystem::remove(root() + devnode, ignored);
    // The bed leaves its links of the device behind, which the kernel takes
    // away: a device added again under the same name needs them gone.
    const std::string& hid = found->second.hidSyspath;
    std::filesystem::remove(root() + "/sys/class/hid/" + hid.substr(hid.rfind('/') + 1), ignored);
    const std::string raw = devnode.substr(devnode.rfind('/') + 1);
    std::filesystem::remove(root() + "/sys/class/hidraw/" + raw, ignored);
    std::filesystem::remove(root() + "/dev/.node/" + raw, ignored);
    // Comes last because `hid` and the paths used above live in this entry.
    nodes_.erase(found);
}

// The first match, or an empty string when no node has this simulator path. Where two controllers
// use the same path, nodeOfController tells them apart.
std::string HidrawTestbed::nodeOf(const std::string& simulatorPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [devnode, node] : nodes_) {
        if (node.simulatorPath == simulatorPath) return devnode;
    }
    return std::string();
}

std::string HidrawTestbed::nodeOfController(const sim::ControllerSimulator& controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [devnode, node] : nodes_) {
        const std::string& path = node.simulatorPath;
        // Passes over the digitizer's node, so the result is another interface of the same
        // controller.
        if (node.controller.get() == &controller && path.find(":digitizer") == std::string::npos) return devnode;
    }
    return std::string();
}

std::vector<std::string> HidrawTestbed::nodes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> list;
    for (const auto& [devnode, node] : nodes_) list.push_back(devnode);
    return list;
}

// Repeats the "add" event for every node without changing any, so that a listener that came late
// hears of them too.
void HidrawTestbed::announceAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [devnode, node] : nodes_) umockdev_testbed_uevent(bed_, node.rawSyspath.c_str(), "add");
}

// Counts clients between their connect and vanish signals, those whose node has since been removed
// included.
std::size_t HidrawTestbed::openDescriptors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

// Arms one short transfer: `skip` feature reports pass in full, then one reports `count` bytes. A
// negative count disarms it.
void HidrawTestbed::shortTransferOnce(int count, int skip) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortCount_ = count;
    shortSkip_ = skip;
}

int HidrawTestbed::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    // TRUE tells umockdev that the request was dealt with here.
    return static_cast<HidrawTestbed*>(self)->handle(client) ? TRUE : FALSE;
}

void HidrawTestbed::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* bed = static_cast<HidrawTestbed*>(self);
    std::lock_guard<std::mutex> lock(bed->mutex_);
    const auto found = bed->nodes_.find(umockdev_ioctl_client_get_devnode(client));
    // Remembers which node the descriptor was opened on, since the name alone may later belong to
    // another; 0 when no node had that name.
    bed->clients_[client] = found != bed->nodes_.end() ? found->second.incarnation : 0;
}

void HidrawTestbed::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* bed = static_cast<HidrawTestbed*>(self);
    std::lock_guard<std::mutex> lock(bed->mutex_);
    bed->clients_.erase(client);
}

// Runs on umockdev's own thread, once per ioctl of any process in the bed.
bool HidrawTestbed::handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    // A lock that can be let go early, as the exchange with the simulator must run without it.
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = nodes_.find(devnode);
    const auto opened = clients_.find(client);
    // Gone, or a new node under the name this descriptor's node had.
    if (found == nodes_.end() || (opened != clients_.end() && opened->second != found->second.incarnation)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    // A copy, because the entry may be removed once the lock is gone; its shared pointer also
    // keeps the controller alive through the exchange.
    Node node = found->second;
    GError* error = nullptr;
    if (request == HIDIOCGRDESCSIZE) {
        // The argument is an address in the client's memory. Resolving it gives a local copy, and
        // what is written there goes back on completion.
        UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
        *reinterpret_cast<int*>(size->data) = static_cast<int>(node.descriptor.size());
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
        auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data->data);
        // The size goes along with the bytes, so the reader knows how much of the fixed-size
        // `value` is filled.
        descriptor->size = static_cast<__u32>(node.descriptor.size());
        std::copy(node.descriptor.begin(), node.descriptor.end(), descriptor->value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == HIDIOCGRAWINFO) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), &error);
        auto* info = reinterpret_cast<hidraw_devinfo*>(data->data);
        info->bustype = 3;  // USB
        // The kernel's fields are signed: an id of 0x8000 or more turns negative but keeps its 16
        // bits.
        info->vendor = static_cast<__s16>(node.vendorId);
        info->product = static_cast<__s16>(node.productId);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // Takes the request apart: a set-feature call for 64 bytes has type 'H', number 6 and size 64.
    // Anything else gets ENOTTY, the usual answer to an ioctl a device does not know.
    const std::uint32_t nr = _IOC_NR(request);
    const std::size_t length = _IOC_SIZE(request);
    if (_IOC_TYPE(request) != kHidIoctlType || (nr != kSetFeatureNr && nr != kGetFeatureNr) || length == 0) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    if (node.controller == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EPIPE);  // nobody answers reports there
        return true;
    }
    int shortCount = -1;
    // The skip count falls only while a short transfer is armed. With count 10 and skip 1, the
    // first report finds 1 and passes in full; the second finds 0, is cut to 10, and disarms it.
    if (shortCount_ >= 0 && shortSkip_-- == 0) {
        shortCount = shortCount_;
        shortCount_ = -1;
    }
    lock.unlock();  // the simulator may hold the exchange (a test's hold)
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, length, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
    }
    // A longer buffer still moves one report of 64 bytes, and the client is told so.
    const std::size_t moved = std::min(length, kReportSize);
    // Passes the connection the node was made for, not the controller's present one, so the
    // simulator can tell a descriptor from before a replug.
    const bool ok = nr == kSetFeatureNr
                        ? node.controller->setFeature(node.connection, node.simulatorPath, data->data, moved)
                        : node.controller->getFeature(node.connection, node.simulatorPath, data->data, moved);
    if (!ok) {
        // A controller that has left the bus answers as the kernel does then.
        umockdev_ioctl_client_complete(client, -1, node.controller->pluggedIn() ? EPIPE : ENODEV);
        return true;
    }
    // Only the count is short: the simulator has already had the whole exchange, so the client has
    // to go by the number returned.
    umockdev_ioctl_client_complete(client, shortCount >= 0 ? shortCount : static_cast<long>(moved), 0);
    return true;
}

}  // namespace qv::test
