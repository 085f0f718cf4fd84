#include "ui/update/server_settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <memory>
#include <mutex>

#include "device/log_console.h"
#include "ui/update/password_store.h"

namespace qv {

namespace {

QString environment(const char* name) { return qEnvironmentVariable(name); }

// The first non-empty of the variable and the settings key.
QString setting(const QSettings& file, const char* variable, const char* key) {
    const QString fromEnvironment = environment(variable);
    return !fromEnvironment.isEmpty() ? fromEnvironment : file.value(QLatin1String(key)).toString();
}

long seconds(const QString& text, long fallback) {
    bool ok = false;
    const long value = text.toLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// Reads the password from the system's store once, on the worker thread.
std::string keyringPassword(const QString& user) {
    std::string problem;
    const std::string password = storedPassword(user, problem);
    if (password.empty()) {
        logConsole("no firmware server password: %s\n", problem.c_str());
    }
    return password;
}

}  // namespace

QString serverSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"))
        .fileName();
}

FirmwareServerSettings loadServerSettings() {
    const QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"),
                         QStringLiteral("qvctrl"));
    FirmwareServerSettings settings;
    settings.baseAddress = setting(file, kServerAddressVariable, "server/address").toStdString();
    const QString user = setting(file, kServerUserVariable, "server/user");
    settings.user = user.toStdString();
    settings.caFile = setting(file, kServerCaVariable, "server/ca").toStdString();
    settings.traceTransfers = verboseWanted();
    settings.connectTimeoutSeconds = seconds(
        setting(file, kServerConnectTimeoutVariable, "server/connectTimeout"), settings.connectTimeoutSeconds);
    settings.lowSpeedSeconds =
        seconds(setting(file, kServerLowSpeedTimeVariable, "server/lowSpeedTime"), settings.lowSpeedSeconds);
    settings.transferTimeoutSeconds =
        seconds(setting(file, kServerTimeoutVariable, "server/timeout"), settings.transferTimeoutSeconds);

    const std::string fromEnvironment = environment(kServerPasswordVariable).toStdString();
    if (!fromEnvironment.empty()) {
        settings.passwordSource = [fromEnvironment] { return fromEnvironment; };
    } else {
        // Asked once, on first use, and kept for the process.
        auto cached = std::make_shared<std::pair<std::once_flag, std::string>>();
        settings.passwordSource = [cached, user] {
            std::call_once(cached->first, [&] { cached->second = keyringPassword(user); });
            return cached->second;
        };
    }
    return settings;
}

}  // namespace qv
