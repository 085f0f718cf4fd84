// The window over Windows' HID path: hidapi's Windows backend, hid.dll and
// Wine's HID stack, to the one controller of scripts/wine-hid-bed (started
// by scripts/test-wine-hid). The device thread's own timed polls, not a poll
// the test calls, must see the controller, its unplug and its return.
#include <gtest/gtest.h>
#include <windows.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "device/controller_link.h"
#include "device/controller_listing.h"
#include "device/controller_state.h"
#include "device/hidapi_backend.h"
#include "support/device_settle.h"
#include "support/same_image.h"
#include "ui/app/main_dialog.h"
#include "ui/device/device_thread.h"

namespace qv {
namespace {

// A Unix path of the bed, as Wine shows it to a Windows program.
std::wstring onWine(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c != 0; ++c) {
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    }
    return path;
}

// One word to the bed's control FIFO ("unplug", "plug").
bool tellBed(const std::string& word) {
    const char* control = std::getenv("QVCTRL_HID_BED_CONTROL");
    if (control == nullptr) return false;
    HANDLE fifo = CreateFileW(onWine(control).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (fifo == INVALID_HANDLE_VALUE) return false;
    const std::string line = word + "\n";
    DWORD written = 0;
    const bool ok = WriteFile(fifo, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    CloseHandle(fifo);
    return ok;
}

using test::sameImage;

// Wine takes some seconds to see a device come or go; the window's own
// timer polls meanwhile. A bound, not a measure.
constexpr int kPatienceMs = 60000;

// Until `shown` holds, the device thread's steps and their results applied
// at each look.
bool waitForWindow(const std::function<bool()>& shown, int patienceMs) {
    return QTest::qWaitFor(
        [&] {
            test::settle();
            return shown();
        },
        patienceMs);
}

class WineHidWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QVCTRL_HID_BED_CONTROL") == nullptr) {
            GTEST_SKIP() << "runs inside scripts/wine-hid-bed (scripts/test-wine-hid)";
        }
        test::forgetChosenController();
        ControllerLink::instance().setBackend(std::make_unique<HidapiBackend>());
    }
    void TearDown() override {
        test::settle();
        ControllerLink::instance().setBackend(nullptr);
    }
    static bool waitFor(const std::function<bool()>& shown) { return waitForWindow(shown, kPatienceMs); }
};

// Whether the bus lists a controller's configuration interface (the
// device thread's link held meanwhile).
bool listedOnTheBus() {
    DeviceThread::Borrow record;
    for (const ListedController& listed : listControllers()) {
        if (listed.configurationCollection) return true;
    }
    return false;
}

// Plugs the controller in again until `found` says a window has it. Wine
// 8.0's bus now and then takes no device up that comes soon after one went;
// then out and in again, as a person would (said).
bool plugInUntil(const std::function<bool()>& found) {
    for (int plug = 1; plug <= 3; ++plug) {
        // As a person replugs: after the bus has let the controller go.
        if (!QTest::qWaitFor([] { return !listedOnTheBus(); }, kPatienceMs / 2)) {
            std::printf("note: the bus still lists the unplugged controller\n");
        }
        QTest::qWait(1000);
        if (!tellBed("plug")) return false;
        if (waitForWindow(found, kPatienceMs / 2)) return true;
        std::printf("note: Wine's HID bus did not take the controller up again (plug %d); out and in again\n", plug);
        if (!tellBed("unplug")) return false;
    }
    return false;
}

void expectShownAsTheBedsController(const MainDialog& window) {
    const std::string& path = window.shown().openPath;
    EXPECT_EQ(path.rfind("\\\\?\\hid#", 0), 0u) << path;
    EXPECT_NE(path.find("vid_0547&pid_3003"), std::string::npos) << path;
    EXPECT_TRUE(sameImage(window.labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_ACTIVE"));
    EXPECT_EQ(window.label_product_name->text(), QStringLiteral("QVBR3"));
    EXPECT_EQ(window.labelFirmwareVersion->text(), QStringLiteral("U1.5 + C2.3"));
    EXPECT_EQ(window.labelLayout->text(), QStringLiteral("RX:142 TX:80"));
}

TEST_F(WineHidWindow, ItsPollsFollowTheControllerOutAndBackIn) {
    auto window = std::make_unique<MainDialog>();
    window->show();
    ASSERT_TRUE(window->pollTimer()->isActive());
    ASSERT_TRUE(waitFor([&] { return window->shown().present; })) << "the window never found the controller";
    window->tabWidget->setCurrentIndex(3);  // About: what it read of the controller
    expectShownAsTheBedsController(*window);
    // Where it is plugged in, as the stand-in cfgmgr32 reads it for Wine:
    // a location path, not the interface path the window falls back to.
    const std::string place = window->shown().location;
    const std::string pathBefore = window->shown().openPath;
    ASSERT_EQ(place.rfind("PCIROOT(", 0), 0u) << "no location path: " << place;

    // Unplugged: the window's own polls notice, and it falls back.
    ASSERT_TRUE(tellBed("unplug"));
    EXPECT_TRUE(waitFor([&] { return !window->shown().present; })) << "the unplug was never noticed";
    EXPECT_TRUE(sameImage(window->labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_INACTIVE"));
    EXPECT_EQ(window->label_product_name->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window->labelFirmwareVersion->text(), QStringLiteral("N/A"));

    // Plugged in again at the same place. Wine gives the replugged
    // controller a new interface path; the same window, which stays on its
    // controller by where it is plugged in, finds it there.
    EXPECT_EQ(window->shown().controller, place) << "the window let go of its controller's place";
    ASSERT_TRUE(plugInUntil([&] { return window->shown().present; })) << "the controller was not found again";
    EXPECT_EQ(window->shown().location, place);
    EXPECT_NE(window->shown().openPath, pathBefore) << "Wine gave the replugged controller its old path";
    window->tabWidget->setCurrentIndex(0);
    window->tabWidget->setCurrentIndex(3);
    expectShownAsTheBedsController(*window);
    EXPECT_TRUE(window->pollTimer()->isActive());
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(), desktop.bottom());
    qv::DeviceThread device(qv::ControllerState::instance());
    return RUN_ALL_TESTS();
}
