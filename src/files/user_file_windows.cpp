/*
 * Makes, opens and renames a user's files through Win32 handles, which streamOf turns into C
 * streams so that the shared code can write them with fwrite. openStream opens first and inspects
 * the handle it got, and only then empties the file or moves to its end. Two kinds of error meet
 * here: GetLastError codes are put into words by systemWords, while failures of the C library are
 * read from errno. A handle has one owner at a time: the function that opened it, then streamOf,
 * then the stream.
 */
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/user_file_platform.h"

// Paths are the program's 8-bit text, as the C library's open takes them:
// the A functions read them in the same code page.
namespace qv::user_file_platform {

namespace {

// The same words as on Linux where there are such.
std::string systemWords(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::strerror(ENOSPC);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::strerror(EEXIST);
    case ERROR_SHARING_VIOLATION:
        return "another program has it open";
    default:
        // A code without words of its own keeps its number: 21 gives "Windows error 21".
        return "Windows error " + std::to_string(code);
    }
}

// Takes over `handle` whatever happens: it is closed here on failure, and by the stream's fclose
// on success. Callers must not close it afterwards.
std::FILE* streamOf(HANDLE handle, LineEnds ends, std::string& why) {
    const bool text = ends == LineEnds::Text;
    // With _O_TEXT each LF grows to CR LF on its way out, so "a\n" takes three bytes in the file.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (text ? _O_TEXT : _O_BINARY));
    if (fd < 0) {
        why = std::strerror(errno);
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, text ? "w" : "wb");
    if (file == nullptr) {
        // From here the descriptor owns the handle, and _close releases both; a CloseHandle as
        // well would close it twice.
        why = std::strerror(errno);
        ::_close(fd);
    }
    return file;
}

}  // namespace

const char* const kSeparators = "/\\";

Found whatIsAt(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Found::Nothing;
    // Symbolic links and junctions alike.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Found::Link;
    // A junction, or a link to a folder, carries the directory attribute too, so this test must
    // come after the one for reparse points.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Found::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Found::Other;
    return Found::File;
}

bool mayWrite(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A path whose attributes cannot be read counts as not writable.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::FILE* createNew(const std::string& folder, const std::string& name, LineEnds ends, bool folderMayBeLink,
                     bool& exists, bool& folderIsLink, std::string& why) {
    exists = false;
    folderIsLink = !folderMayBeLink && !folder.empty() && whatIsAt(folder) == Found::Link;
    if (folderIsLink) {
        why = "it is a link";
        return nullptr;
    }
    std::string path = folder;
    // An empty folder gets no separator, which would turn a name in the working folder into one at
    // the root of the drive.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
    path += name;
    // CREATE_NEW fails on anything of that name, a link included; with
    // OPEN_REPARSE_POINT a link is never resolved on the way.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // replaceFile tries its next temporary name only when this is true, so other errors must
        // not set it.
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        why = systemWords(error);
        return nullptr;
    }
    return streamOf(handle, ends, why);
}

std::FILE* openStream(const std::string& path, Found& found, std::string& why, bool append, LineEnds ends) {
    found = whatIsAt(path);
    // The name itself is opened, a link as a link: it is then refused
    // before anything is written or emptied.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Sharing is for reading only, so a file that another program holds open for writing fails
    // here. A folder fails here as well, and `found` keeps the Folder of the first look.
    if (handle == INVALID_HANDLE_VALUE) {
        why = systemWords(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        found = known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Found::Link
                                                                                              : Found::Other;
        // `why` stays empty: the caller takes its words from `found`.
        CloseHandle(handle);
        return nullptr;
    }
    found = Found::File;
    // A fresh handle stands at offset 0, so SetEndOfFile cuts a file of 500 bytes to none.
    // Appending moves to the end instead, and the stream made from the handle goes on from there.
    const bool placed = append ? SetFilePointer(handle, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER
                               : SetEndOfFile(handle) != 0;
    if (!placed) {
        why = systemWords(GetLastError());
        CloseHandle(handle);
        return nullptr;
    }
    return streamOf(handle, ends, why);
}

bool copyMode(const std::string&, const std::string&) {
    return true;  // a read-only file is refused before it is replaced (mayWrite)
}

bool makeOneFolder(const std::string& path, bool& exists, std::string& why) {
    if (CreateDirectoryA(path.c_str(), nullptr) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    exists = error == ERROR_ALREADY_EXISTS;
    why = systemWords(error);
    return false;
}

// _commit sees only what has left the stream's buffer, so writeWhole calls fflush first.
bool syncToDisk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, which a
// reader could see half done. The write-through flag holds the call until the move is on the disk.
bool renameOver(const std::string& from, const std::string& to, std::string& why) {
    // Replaces a link at `to` itself, never what it points at.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    why = systemWords(GetLastError());
    return false;
}

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::string libraryError() { return std::strerror(errno); }

long processId() { return ::_getpid(); }

}  // namespace qv::user_file_platform
