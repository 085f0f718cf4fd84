#pragma once
// How the tool writes a file a user names (or names for the user in a folder
// the user works in): every writer goes through here. A link in the file's
// place, dangling or not, is never written through; a folder, a device or a
// pipe is never replaced; a whole file is written beside its place under a
// temporary name and renamed over it, so that a reader sees the old file or
// the new one; and nothing is said to be written before it is flushed and
// closed without an error.

#include <cstdio>
#include <string>

namespace qv {

// Why a file was not written.
enum class FileFault {
    None,
    Link,         // a link is in its place (or in the folder's, where that counts)
    Folder,       // a folder is in its place
    NotAFile,     // a device, a pipe or a socket is in its place
    Exists,       // something is there, and a new file never replaces anything
    CannotMake,   // the system refused to make it (no such folder, no permission)
    NotWritten,   // it could not be written in full (a full disk): nothing is kept
    NotReplaced,  // written, but it could not take the place of the old one
};

struct FileWrite {
    FileFault fault = FileFault::None;
    std::string problem;  // for people, naming the path: "x.conf is a link; it is left as it is ..."
    bool ok() const { return fault == FileFault::None; }
};

// Bytes: written as they are. Text: as this platform writes text (LF becomes
// CR LF on Windows).
enum class LineEnds { Bytes, Text };

// Replaces the file at `path` whole with `content`, or makes it. What is
// there and is no regular file (a link, a folder, a device, a pipe) is left
// as it is, and so is a file this user may not write.
FileWrite replaceFile(const std::string& path, const std::string& content, LineEnds ends = LineEnds::Bytes);

// Makes `name` in `folder` ("" for the working folder) with `content`: never
// over anything there, a link included (`Exists`: another name may be
// tried), and never in a folder that is a link (`Link`).
FileWrite writeNewFile(const std::string& folder, const std::string& name, const std::string& content,
                       LineEnds ends = LineEnds::Bytes);

// Opens `path` for a stream written as it goes (a recording), made or
// emptied: only a regular file, never through a link. Null when refused,
// with `result` saying why.
std::FILE* openStreamFile(const std::string& path, FileWrite& result);

// Adds `content` at the end of the file at `path`, made when missing: only a
// regular file, never through a link, and a pipe in its place is refused
// without waiting for a reader.
FileWrite appendToFile(const std::string& path, const std::string& content, LineEnds ends = LineEnds::Bytes);
// Makes the folder `path` when it is missing, with the missing folders above
// it. A link in its place, dangling or not, is refused (it is not followed),
// and so is anything else that is no folder.
FileWrite makeFolder(const std::string& path);

}  // namespace qv
