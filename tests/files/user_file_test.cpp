// How every file a user names is written: never through a link (dangling or
// not), never over what is no regular file, whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/user_file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Sorted, because a directory iteration has no fixed order and the lists are compared as a whole.
// Links are listed under their own names, dangling ones too.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each way a file is written, on a name in the working folder.
struct Writer {
    const char* name;
    std::function<FileWrite(const std::string& path, const std::string& content)> write;
};

const Writer kWriters[] = {
    {"replace", [](const std::string& path, const std::string& content) { return replaceFile(path, content); }},
    {"new", [](const std::string& path, const std::string& content) { return writeNewFile("", path, content); }},
    {"stream",
     [](const std::string& path, const std::string& content) {
         // Holds what opening came to. A null file means the open was refused and there is nothing
         // to close; otherwise the caller closes the stream, and buffered bytes are sure to be
         // handed to the system only then.
         FileWrite result;
         if (std::FILE* file = openStreamFile(path, result)) {
             std::fwrite(content.data(), 1, content.size(), file);
             std::fclose(file);
         }
         return result;
     }},
    {"append", [](const std::string& path, const std::string& content) { return appendToFile(path, content); }},
};

// What is in the file's place before it is written.
struct Place {
    const char* what;
    std::function<bool(test::TempWorkDir& dir)> make;  // false: not on this system
    std::string path;
    // Filled by position in the rows: replace, new, stream, append. The "new" writer answers
    // Exists for whatever is in the place, be it a file, a link, a folder or a pipe; the others
    // tell these apart.
    FileFault replace, fresh, stream, append;  // what each writer comes to
    std::string after;                 // what `path` holds afterwards (to the reader), when it is a file
};

// The target need not exist, which is how the dangling links are made; a relative one is resolved
// from the link's own folder.
bool makeLink(const std::string& target, const std::string& link) {
    std::error_code noLink;  // Windows without the right to make links: the case is skipped
    fs::create_symlink(target, link, noLink);
    return !noLink;
}

// Crosses each writer with each place. A place is built afresh, the folder listed and the write
// made; then the fault, the message, the content and the folder's names are checked, so a refusal
// that still left a trace would fail.
TEST(UserFile, WhatIsInThePlaceDecides) {
    test::TempWorkDir dir;
    // Shorter than the old content, 4 bytes against 12, so a write that did not cut the old file
    // would leave a visible tail.
    const std::string content = "new\n";
    const std::vector<Place> places = {
        {"nothing", [](test::TempWorkDir&) { return true; }, "f.txt", FileFault::None, FileFault::None,
         FileFault::None, FileFault::None, content},
        {"an old file", [](test::TempWorkDir& d) { return !d.writeFile("f.txt", "old old old\n").empty(); }, "f.txt",
         FileFault::None, FileFault::Exists, FileFault::None, FileFault::None, content},
        {"a link to a file", [](test::TempWorkDir&) { return makeLink("kept.txt", "f.txt"); }, "f.txt",
         FileFault::Link, FileFault::Exists, FileFault::Link, FileFault::Link, ""},
        {"a dangling link", [](test::TempWorkDir&) { return makeLink("nowhere.txt", "f.txt"); }, "f.txt",
         FileFault::Link, FileFault::Exists, FileFault::Link, FileFault::Link, ""},
        {"a folder", [](test::TempWorkDir&) { return fs::create_directory("f.txt"); }, "f.txt", FileFault::Folder,
         FileFault::Exists, FileFault::Folder, FileFault::Folder, ""},
        {"no folder to make it in", [](test::TempWorkDir&) { return true; }, "missing/f.txt", FileFault::CannotMake,
         FileFault::CannotMake, FileFault::CannotMake, FileFault::CannotMake, ""},
#ifndef _WIN32
        {"a pipe (no reader: nothing may wait for one)",
         [](test::TempWorkDir&) { return ::mkfifo("f.txt", 0600) == 0; }, "f.txt", FileFault::NotAFile,
         FileFault::Exists, FileFault::NotAFile, FileFault::NotAFile, ""},
        {"a device that takes no byte", [](test::TempWorkDir&) { return true; }, "/dev/full", FileFault::NotAFile,
         FileFault::Exists, FileFault::NotAFile, FileFault::NotAFile, ""},
#endif
    };
    for (const Writer& writer : kWriters) {
        for (const Place& place : places) {
            const std::string label = std::string(writer.name) + ", " + place.what;
            // The names are collected before the removal starts, so nothing is deleted under a
            // running iteration. remove_all takes away a link itself, not what it points to.
            for (const std::string& name : namesIn(dir.path())) fs::remove_all(name);
            dir.writeFile("kept.txt", "kept\n");
            if (!place.make(dir)) {
                continue;
            }
            const auto before = namesIn(dir.path());
            // symlink_status looks at the link itself; following it would report a dangling link
            // as not there.
            const bool wasLink = fs::is_symlink(fs::symlink_status(place.path));
            const FileWrite written = writer.write(place.path, content);
            const std::string how = writer.name;
            // "stream" has no test of its own and takes the last branch, so another writer in the
            // table needs a branch here, or it would be held to the results of "stream".
            const FileFault expected = how == "replace" ? place.replace
                                       : how == "new"   ? place.fresh
                                       : how == "append" ? place.append
                                                         : place.stream;
            EXPECT_EQ(static_cast<int>(written.fault), static_cast<int>(expected)) << label << ": " << written.problem;
            EXPECT_EQ(written.problem.empty(), written.ok()) << label;
            if (!written.ok()) {
                EXPECT_NE(written.problem.find(place.path), std::string::npos) << label << ": " << written.problem;
            }
            if (wasLink) {
                // Holds for "new" as well, whose fault is Exists: its message must still say that
                // the place is a link.
                EXPECT_NE(written.problem.find("is a link; it is left as it is"), std::string::npos) << written.problem;
            }
            EXPECT_EQ(dir.readFile("kept.txt"), "kept\n") << label << ": the link's target is untouched";
            EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere.txt"))) << label << ": nothing made where it points";
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(place.path)), wasLink) << label << ": the link stays";
            if (!place.after.empty()) {
                // An append keeps what was there before what it adds.
                const bool old = std::string(place.what) == "an old file";
                const std::string after = how == "append" && old ? "old old old\n" + place.after : place.after;
                EXPECT_EQ(dir.readFile(place.path), written.ok() ? after : "old old old\n") << label;
            }
            auto expectedNames = before;
            // The writes that succeed use a bare name in this folder, so the path can be compared
            // with the listing. For the empty place the list grows from kept.txt to f.txt and
            // kept.txt.
            if (written.ok() && std::find(before.begin(), before.end(), place.path) == before.end()) {
                expectedNames.push_back(place.path);
                std::sort(expectedNames.begin(), expectedNames.end());
            }
            EXPECT_EQ(namesIn(dir.path()), expectedNames) << label << ": nothing is left beside it";
        }
    }
}

#ifndef _WIN32
// A file replaced whole keeps who may read it: a file only its owner may
// read (a parameter export with a customer's values) stays so.
TEST(UserFile, AReplacedFileKeepsItsPermissions) {
    test::TempWorkDir dir;
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
        dir.writeFile("p.conf", "old\n");
        // chmod is not subject to the umask, so the file has exactly this mode. 0664 would lose
        // its group write bit if the new file were simply created under a umask of 022.
        ASSERT_EQ(::chmod("p.conf", mode), 0);
        ASSERT_TRUE(replaceFile("p.conf", "new\n").ok());
        struct stat after {};
        ASSERT_EQ(::stat("p.conf", &after), 0);
        // st_mode also carries the file type; the mask keeps the permission, set-id and sticky
        // bits.
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(dir.readFile("p.conf"), "new\n");
    }
}
#endif

TEST(UserFile, ANewFileInAFolderThatIsALinkIsRefused) {
    test::TempWorkDir dir;
    fs::create_directory("real");
    if (!makeLink("real", "notes")) GTEST_SKIP() << "no links on this system";
    // The name n.conf is free in there, so the folder being a link is the sole ground for the
    // refusal.
    const FileWrite written = writeNewFile("notes", "n.conf", "note");
    EXPECT_EQ(written.fault, FileFault::Link) << written.problem;
    EXPECT_NE(written.problem.find("notes is a link"), std::string::npos) << written.problem;
    EXPECT_TRUE(namesIn(dir.path() + "/real").empty());
    // Its own folder is fine.
    ASSERT_TRUE(writeNewFile("real", "n.conf", "note").ok());
    EXPECT_EQ(dir.readFile("real/n.conf"), "note");
}

TEST(UserFile, MakeFolderMakesWhatIsMissingAndNeverGoesThroughALink) {
    test::TempWorkDir dir;
    fs::create_directory("real");
    dir.writeFile("file", "x");
    const bool links = makeLink("real", "linked") && makeLink("nowhere", "dangling");
    const struct {
        const char* path;
        bool links;
        FileFault fault;
    } cases[] = {
        {"logs/2025/line-3", false, FileFault::None},
        {"logs/2025/line-3/", false, FileFault::None},  // there now
        {"real", false, FileFault::None},
        {"file", false, FileFault::NotAFile},
        {"file/sub", false, FileFault::NotAFile},
        {"linked", true, FileFault::Link},
        {"dangling", true, FileFault::Link},
        {"dangling/sub", true, FileFault::CannotMake},
        {"linked/sub", true, FileFault::None},  // the user's own path above it
    };
    // The rows run in order in one folder: the second finds what the first made. A link is refused
    // as the last part of a path but followed above it, so linked/sub makes real/sub, while
    // dangling/sub has no folder to be made in.
    for (const auto& c : cases) {
        if (c.links && !links) continue;
        const FileWrite made = makeFolder(c.path);
        EXPECT_EQ(made.fault, c.fault) << c.path << ": " << made.problem;
        if (made.ok()) {
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere"))) << "nothing made where the dangling link points";
    EXPECT_EQ(dir.readFile("file"), "x");
}

#ifndef _WIN32
// The kernel refuses what goes past a file size limit, as a full disk does;
// the limit holds for this process until the guard ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process; once it is ignored, the write fails with EFBIG
        // instead, which the code under test can report.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        // The soft limit alone is lowered. The hard one stays, so an unprivileged process can
        // raise the limit again in the destructor.
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is lifted first: if the signal were restored while it still held, a write past it
    // could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// What fits in the stream's buffer fails only when it is flushed: nothing is
// said to be written before that, the old file stays whole, and no part is
// left anywhere.
TEST(UserFile, AFileTheDiskRefusesIsNotWrittenAndTheOldOneStays) {
    test::TempWorkDir dir;
    dir.writeFile("report.txt", "the old report\n");
    const std::string content(200, 'x');
    FileWrite replaced;
    FileWrite fresh;
    {
        // The limit holds for test output too when that goes to a file, so it ends before the
        // checks, and the results are declared outside its block.
        FileSizeLimit limit(64);
        replaced = replaceFile("report.txt", content);
        fresh = writeNewFile("", "note.txt", content);
    }
    EXPECT_EQ(replaced.fault, FileFault::NotWritten) << replaced.problem;
    EXPECT_NE(replaced.problem.find("report.txt could not be written in full: File too large"), std::string::npos)
        << replaced.problem;
    EXPECT_EQ(fresh.fault, FileFault::NotWritten) << fresh.problem;
    EXPECT_EQ(dir.readFile("report.txt"), "the old report\n");
    // Neither note.txt nor a partial file beside the report may remain.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"report.txt"});
}

TEST(UserFile, AFileThisUserMayNotWriteIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
    test::TempWorkDir dir;
    dir.writeFile("locked.conf", "kept\n");
    ::chmod("locked.conf", 0444);
    // Renaming a new file over this one would need write permission on the folder alone, so the
    // kernel would not refuse that on account of the file's read-only mode; the refusal has to
    // come from replaceFile.
    const FileWrite written = replaceFile("locked.conf", "new\n");
    EXPECT_EQ(written.fault, FileFault::CannotMake) << written.problem;
    EXPECT_EQ(dir.readFile("locked.conf"), "kept\n");
}
#endif

}  // namespace
}  // namespace qv
