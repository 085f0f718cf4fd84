#pragma once
// The firmware server's password as the system keeps it for a user name:
// the desktop keyring on Linux (QtKeychain), the Credential Manager on
// Windows. One file per platform implements it (password_store_*.cpp).

#include <QString>
#include <string>

namespace qv {

// The keyring service, and on Windows the start of the credential's target
// ("qvctrl/USER"), under which the password is kept.
constexpr const char* kKeyringService = "qvctrl";

// Empty when the store has none; `problem` then says why.
std::string storedPassword(const QString& user, std::string& problem);

}  // namespace qv
