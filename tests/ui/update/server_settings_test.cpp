#include "ui/update/server_settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace qv {
namespace {

const char* const kVariables[] = {kServerAddressVariable, kServerUserVariable, kServerPasswordVariable,
                                  kServerCaVariable,      kServerConnectTimeoutVariable,
                                  kServerLowSpeedTimeVariable, kServerTimeoutVariable};

class ServerSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        for (const char* variable : kVariables) qunsetenv(variable);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
        file.setValue(QStringLiteral("server/address"), QStringLiteral("https://firmware.example:1443"));
        file.setValue(QStringLiteral("server/user"), QStringLiteral("fileuser"));
        file.setValue(QStringLiteral("server/ca"), QStringLiteral("/etc/qvctrl/ca.pem"));
        file.setValue(QStringLiteral("server/connectTimeout"), 7);
        file.setValue(QStringLiteral("server/lowSpeedTime"), QStringLiteral("not a number"));
        file.setValue(QStringLiteral("server/timeout"), 90);
    }
    void TearDown() override {
        for (const char* variable : kVariables) qunsetenv(variable);
    }
    QTemporaryDir folder;
};

TEST_F(ServerSettings, TheUserFileWhenTheEnvironmentIsSilent) {
    EXPECT_EQ(serverSettingsFile(), folder.path() + QStringLiteral("/qvctrl/qvctrl.ini"));
    const FirmwareServerSettings settings = loadServerSettings();
    EXPECT_EQ(settings.baseAddress, "https://firmware.example:1443");
    EXPECT_EQ(settings.user, "fileuser");
    EXPECT_EQ(settings.caFile, "/etc/qvctrl/ca.pem");
    EXPECT_EQ(settings.connectTimeoutSeconds, 7);
    EXPECT_EQ(settings.lowSpeedSeconds, 30);  // a value that is no number keeps the default
    EXPECT_EQ(settings.transferTimeoutSeconds, 90);
    ASSERT_TRUE(static_cast<bool>(settings.passwordSource));
}

TEST_F(ServerSettings, TheEnvironmentComesFirstAndGivesThePassword) {
    qputenv(kServerAddressVariable, "https://127.0.0.1:1443");
    qputenv(kServerUserVariable, "envuser");
    qputenv(kServerPasswordVariable, "env-secret");
    qputenv(kServerLowSpeedTimeVariable, "12");
    qputenv(kServerTimeoutVariable, "45");
    const FirmwareServerSettings settings = loadServerSettings();
    EXPECT_EQ(settings.baseAddress, "https://127.0.0.1:1443");
    EXPECT_EQ(settings.user, "envuser");
    EXPECT_EQ(settings.caFile, "/etc/qvctrl/ca.pem");  // not in the environment: from the file
    EXPECT_EQ(settings.lowSpeedSeconds, 12);
    EXPECT_EQ(settings.transferTimeoutSeconds, 45);
    EXPECT_EQ(settings.passwordSource(), "env-secret");
}

}  // namespace
}  // namespace qv
