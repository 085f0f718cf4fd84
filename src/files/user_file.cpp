#include "files/user_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/user_file_platform.h"

namespace qv {

namespace platform = user_file_platform;
using platform::Found;

namespace {

// Enough tries to step past what killed runs left; each name is new.
constexpr int kTemporaryTries = 100;

bool isSeparator(char c) { return c != '\0' && std::strchr(platform::kSeparators, c) != nullptr; }

// `path` as its folder (with its separator; "" for the working folder) and
// its name.
std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t at = path.find_last_of(platform::kSeparators);
    if (at == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, at + 1), path.substr(at + 1)};
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || isSeparator(folder.back())) {
        return folder + name;
    }
    return folder + "/" + name;
}

FileWrite fault(FileFault kind, std::string problem) { return FileWrite{kind, std::move(problem)}; }

// What is there and may not be written over, said for people.
FileWrite leftAlone(const std::string& path, Found found) {
    switch (found) {
    case Found::Link:
        return fault(FileFault::Link, path + " is a link; it is left as it is (files are not written through links)");
    case Found::Folder:
        return fault(FileFault::Folder, path + " is a folder; it is left as it is");
    case Found::Other:
        return fault(FileFault::NotAFile, path + " is not a regular file; it is left as it is");
    case Found::Nothing:
    case Found::File:
        break;
    }
    return FileWrite{};
}

// Writes `content` to `file` and closes it: true only when every byte went
// out, reached the disk and the close raised no error. Closes it either way.
bool writeWhole(std::FILE* file, const std::string& content, std::string& why) {
    errno = 0;
    bool ok = content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = ok && std::fflush(file) == 0 && platform::syncToDisk(file);
    if (!ok) why = platform::libraryError();
    const bool closed = std::fclose(file) == 0;
    if (ok && !closed) why = platform::libraryError();
    return ok && closed;
}

std::string withWhy(const std::string& text, const std::string& why) {
    return why.empty() ? text : text + ": " + why;
}

}  // namespace

FileWrite replaceFile(const std::string& path, const std::string& content, LineEnds ends) {
    const auto [folder, name] = split(path);
    if (name.empty()) {
        return fault(FileFault::Folder, path + " names a folder, not a file");
    }
    const Found found = platform::whatIsAt(path);
    if (FileWrite refused = leftAlone(path, found); !refused.ok()) {
        return refused;
    }
    if (found == Found::File && !platform::mayWrite(path)) {
        return fault(FileFault::CannotMake, path + " cannot be written: " + std::strerror(EACCES));
    }
    // Beside it (a rename stays on its disk), hidden, and short (a long name
    // leaves no room for more).
    std::FILE* file = nullptr;
    std::string partial;
    std::string why;
    bool exists = true;
    for (int n = 1; n <= kTemporaryTries && file == nullptr && exists; ++n) {
        partial = ".qvctrl-" + std::to_string(platform::processId()) + "-" + std::to_string(n) + ".tmp";
        bool folderIsLink = false;
        file = platform::createNew(folder, partial, ends, true, exists, folderIsLink, why);
    }
    if (file == nullptr) {
        return fault(FileFault::CannotMake, withWhy(path + " cannot be written", why));
    }
    partial = joined(folder, partial);
    // Before a byte is written: a file only its owner may read stays so.
    if (found == Found::File && !platform::copyMode(path, partial)) {
        why = platform::libraryError();
        std::fclose(file);
        platform::removeFile(partial);
        return fault(FileFault::NotReplaced, withWhy(path + " cannot keep its permissions", why));
    }
    if (!writeWhole(file, content, why)) {
        platform::removeFile(partial);
        return fault(FileFault::NotWritten, withWhy(path + " could not be written in full", why));
    }
    if (!platform::renameOver(partial, path, why)) {
        platform::removeFile(partial);
        return fault(FileFault::NotReplaced, withWhy(path + " cannot be replaced", why));
    }
    return FileWrite{};
}

FileWrite writeNewFile(const std::string& folder, const std::string& name, const std::string& content,
                       LineEnds ends) {
    const std::string path = joined(folder, name);
    bool exists = false;
    bool folderIsLink = false;
    std::string why;
    std::FILE* file = platform::createNew(folder, name, ends, false, exists, folderIsLink, why);
    if (file == nullptr) {
        if (folderIsLink) {
            return leftAlone(folder, Found::Link);
        }
        // Whatever is there (a planted link too), the caller may take
        // another name; systems differ in the error they give for a folder.
        if (const Found found = platform::whatIsAt(path); exists || found != Found::Nothing) {
            return fault(FileFault::Exists, found == Found::Link ? leftAlone(path, found).problem
                                                                 : path + " is there already");
        }
        return fault(FileFault::CannotMake, withWhy(path + " cannot be written", why));
    }
    if (!writeWhole(file, content, why)) {
        platform::removeFile(path);  // its name stays free for the next try
        return fault(FileFault::NotWritten, withWhy(path + " could not be written in full", why));
    }
    return FileWrite{};
}

std::FILE* openStreamFile(const std::string& path, FileWrite& result) {
    Found found = Found::Nothing;
    std::string why;
    std::FILE* file = platform::openStream(path, found, why);
    if (file != nullptr) {
        result = FileWrite{};
        return file;
    }
    result = leftAlone(path, found);
    if (result.ok()) {
        result = fault(FileFault::CannotMake, withWhy(path + " cannot be written", why));
    }
    return nullptr;
}

FileWrite appendToFile(const std::string& path, const std::string& content, LineEnds ends) {
    Found found = Found::Nothing;
    std::string why;
    std::FILE* file = platform::openStream(path, found, why, true, ends);
    if (file == nullptr) {
        FileWrite refused = leftAlone(path, found);
        return refused.ok() ? fault(FileFault::CannotMake, withWhy(path + " cannot be written", why)) : refused;
    }
    if (!writeWhole(file, content, why)) {
        return fault(FileFault::NotWritten, withWhy(path + " could not be written in full", why));
    }
    return FileWrite{};
}

FileWrite makeFolder(const std::string& path) {
    std::string whole = path;
    while (whole.size() > 1 && isSeparator(whole.back())) {
        whole.pop_back();
    }
    if (whole.empty()) {
        return fault(FileFault::CannotMake, "a folder needs a name");
    }
    if (const Found there = platform::whatIsAt(whole); there == Found::Folder) {
        return FileWrite{};
    }
    // Each folder from the top: the ones there are taken as they are (the
    // user's own path, links included), the missing ones made; the last one
    // must be a folder itself, not a link to one.
    for (std::size_t end = 0; end != std::string::npos;) {
        end = whole.find_first_of(platform::kSeparators, end + 1);
        const std::string part = whole.substr(0, end);
        const bool last = end == std::string::npos;
        Found found = platform::whatIsAt(part);
        if (found == Found::Nothing) {
            bool exists = false;
            std::string why;
            if (!platform::makeOneFolder(part, exists, why)) {
                if (!exists) return fault(FileFault::CannotMake, withWhy(part + " cannot be made", why));
                found = platform::whatIsAt(part);  // made meanwhile by another
            } else {
                found = Found::Folder;
            }
        }
        if (found == Found::Folder || (found == Found::Link && !last)) {
            continue;
        }
        if (found == Found::Link) {
            return fault(FileFault::Link, part + " is a link; it is left as it is (a folder is not made or used through a link)");
        }
        return fault(found == Found::Nothing ? FileFault::CannotMake : FileFault::NotAFile, part + " is not a folder");
    }
    return FileWrite{};
}

}  // namespace qv
