#include "ui/update/server_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#endif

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
        // Where the command line looks for the same file.
#ifdef _WIN32
        qputenv("APPDATA", QDir::toNativeSeparators(folder.path()).toLocal8Bit());
#else
        qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
#endif
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
        file.setValue(QStringLiteral("server/address"), kLongAddress);
        // Settings of the window's own beside it, in sections of their own.
        file.setValue(QStringLiteral("touchTest/targets"), 5);
        file.setValue(QStringLiteral("address"), QStringLiteral("https://not-the-server"));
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
    // Longer than any line of a .conf file: the settings file has no limit.
    const QString kLongAddress = QStringLiteral("https://firmware.example:1443/") + QString(120, QLatin1Char('p'));
};

// The window writes the file through Qt; the core reads it for both
// programs, from the same place.
TEST_F(ServerSettings, TheUserFileWhenTheEnvironmentIsSilent) {
    const QSettings written(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"),
                            QStringLiteral("qvctrl"));
    EXPECT_EQ(QDir::toNativeSeparators(QString::fromStdString(userSettingsPath())),
              QDir::toNativeSeparators(written.fileName()));
    const ServerSettingsReading reading = readServerSettings();
    ASSERT_EQ(reading.problems.size(), 1u);
    EXPECT_NE(reading.problems[0].find("lowSpeedTime in "), std::string::npos) << reading.problems[0];
    EXPECT_NE(reading.problems[0].find("is \"not a number\": not a whole number of seconds"), std::string::npos)
        << reading.problems[0];
    const FirmwareServerSettings settings = loadServerSettings();
    EXPECT_EQ(settings.baseAddress, kLongAddress.toStdString());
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

#ifdef _WIN32
namespace qv {
namespace {

// A credential as cmdkey /generic:qvctrl/USER stores it: the password as
// UTF-16 text. The settings read it for the user they name; a user without
// one gets no password and the reason in the log.
TEST_F(ServerSettings, ThePasswordFromTheCredentialManager) {
    const std::wstring target = L"qvctrl/fileuser";
    const std::wstring secret = L"cm-S\u00e9cret";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.UserName = const_cast<wchar_t*>(L"fileuser");
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret.c_str()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
    const FirmwareServerSettings settings = loadServerSettings();
    ASSERT_TRUE(static_cast<bool>(settings.passwordSource));
    EXPECT_EQ(settings.passwordSource(), "cm-S\xC3\xA9" "cret");
    EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));

    std::string problem;
    EXPECT_EQ(storedPassword(QStringLiteral("nobody-here"), problem), "");
    EXPECT_NE(problem.find("the Credential Manager holds none for qvctrl/nobody-here"), std::string::npos) << problem;
}

}  // namespace
}  // namespace qv
#endif
