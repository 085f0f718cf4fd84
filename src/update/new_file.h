#pragma once
// A file made anew: one file per platform.

#include <cstdio>
#include <string>

namespace qv {

// Creates `path` as a new file and opens it for writing text. Never opens a
// file that is there already, nor follows a link in its place (a planted
// link must not make us write where it points). Null when it cannot be
// made; `exists` says whether that was because something is there.
std::FILE* createNewTextFile(const std::string& path, bool& exists);

}  // namespace qv
