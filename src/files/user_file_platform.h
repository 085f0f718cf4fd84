#pragma once
// What differs between the platforms in writing a user's file: one file per
// platform, below files/user_file.h.

#include <cstdio>
#include <string>

#include "files/user_file.h"

namespace qv::user_file_platform {

enum class Found { Nothing, File, Link, Folder, Other };

// The characters that end a folder's part of a path here.
extern const char* const kSeparators;

// What is at `path` itself: a link there is not followed.
Found whatIsAt(const std::string& path);
// Whether this user may write the regular file at `path`.
bool mayWrite(const std::string& path);

// Makes `name` anew in `folder` ("" for the working folder) and opens it for
// writing: never over anything there, never through a link in its place;
// `folder` is taken when it is a link only with `folderMayBeLink`. Null on
// failure: `exists` when something is there, `folderIsLink` when the folder
// is a link, `why` in the system's words.
std::FILE* createNew(const std::string& folder, const std::string& name, LineEnds ends, bool folderMayBeLink,
                     bool& exists, bool& folderIsLink, std::string& why);

// Opens a regular file at `path` for writing, made when missing, emptied when
// there (or, with `append`, written at its end). Null when it is not taken:
// `found` says what is there, `why` the system's words.
std::FILE* openStream(const std::string& path, Found& found, std::string& why, bool append = false,
                      LineEnds ends = LineEnds::Bytes);
// Gives the file at `to` the permissions of the file at `from` (a file
// replaced keeps who may read it). True where the platform has nothing to copy.
bool copyMode(const std::string& from, const std::string& to);

// Makes one folder; `exists` when something is in its place.
bool makeOneFolder(const std::string& path, bool& exists, std::string& why);

// What was written to `file` on the disk (after fflush), true when it is.
bool syncToDisk(std::FILE* file);
// Moves `from` over `to`, replacing what `to` names itself (a link there is
// replaced, not followed).
bool renameOver(const std::string& from, const std::string& to, std::string& why);
void removeFile(const std::string& path);
// The words for the C library's last error (errno).
std::string libraryError();
long processId();

}  // namespace qv::user_file_platform
