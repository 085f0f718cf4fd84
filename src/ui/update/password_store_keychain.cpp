#include "ui/update/password_store.h"

#include <QEventLoop>
#if QT_VERSION_MAJOR >= 6
#include <qt6keychain/keychain.h>
#else
#include <qt5keychain/keychain.h>
#endif

namespace qv {

// Runs on the worker thread that needs it, with its own event loop, so a
// missing keyring delays no window.
std::string storedPassword(const QString& user, std::string& problem) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kKeyringService));
    job.setAutoDelete(false);
    job.setKey(user);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() != QKeychain::NoError) {
        problem = "the keyring gave none (" + job.errorString().toStdString() + ")";
        return std::string();
    }
    return job.textData().toStdString();
}

}  // namespace qv
