#include "ui/update/password_store.h"

#include <windows.h>
#include <wincred.h>

namespace qv {

// A generic credential whose target is "qvctrl/USER", as
// cmdkey /generic:qvctrl/USER /user:USER /pass stores it: the password as
// UTF-16 text in the credential's blob.
std::string storedPassword(const QString& user, std::string& problem) {
    const std::wstring target = (QString::fromLatin1(kKeyringService) + QLatin1Char('/') + user).toStdWString();
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = GetLastError();
        problem = error == ERROR_NOT_FOUND
                      ? "the Credential Manager holds none for " + QString::fromStdWString(target).toStdString()
                      : "the Credential Manager could not be read (error " + std::to_string(error) + ")";
        return std::string();
    }
    const auto* text = reinterpret_cast<const char16_t*>(credential->CredentialBlob);
    const QString password = QString::fromUtf16(text, static_cast<int>(credential->CredentialBlobSize / 2));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return password.toStdString();
}

}  // namespace qv
