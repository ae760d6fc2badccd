// A test whose tool or setup is missing here: a skip on a machine that may lack it, a failure
// in a stage that installed every tool its tests need (PCMLIST_REQUIRE_TOOLS=1), where a skip
// would hide that the tool or its setup is broken. The skips that are right for the platform
// or the release stay skips in every stage: they are all named in platform_skips below.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline bool tools_required() {
    const char *set = std::getenv("PCMLIST_REQUIRE_TOOLS");
    return set && *set && std::strcmp(set, "0") != 0;
}

// The reasons for a skip that no stage can mend, each with why it is right where it is given.
// Besides these, tests say so themselves with a plain GTEST_SKIP where they are for the other
// platform (the Windows build's tests on Linux, the Linux cases under wine), need a native or
// an emulated run, or find a kernel setting or fakeroot that leaves nothing to test.
namespace platform_skip {
constexpr char not_linux[] = "mounts are a Linux case";
constexpr char needs_root[] = "this mount needs root";
constexpr char preloaded[] = "LD_PRELOAD is set";
constexpr char strace_native[] = "strace runs this machine's own build alone";
constexpr char qemu_iconv[] = "under qemu the cross C library has no iconv modules";
constexpr char no_unionfs[] = "unionfs-fuse is not in this release";
constexpr char fault_native[] = "the fault library loads into Linux runs alone";
} // namespace platform_skip

struct platform_skip_reason {
    const char *reason;
    const char *why_right;
};

constexpr platform_skip_reason platform_skips[] = {
    {platform_skip::not_linux, "the Windows build under wine has no Linux mounts"},
    {platform_skip::needs_root, "a package built as a user (Rules-Requires-Root: no)"},
    {platform_skip::preloaded,
     "a library preloaded into every process (reprotest's libfaketime) makes strace's delays "
     "untrustworthy; the Preloaded tests see these skips"},
    {platform_skip::strace_native, "wine and qemu runs: strace traces the native build alone"},
    {platform_skip::qemu_iconv, "Debian's cross C libraries come without iconv modules"},
    {platform_skip::no_unionfs, "Debian 13 has no unionfs-fuse package"},
    {platform_skip::fault_native, "the fault library cannot load into the Windows build"},
};

// Whether a skip's text begins with one of platform_skips.
inline bool right_for_platform(const std::string &why) {
    for (const platform_skip_reason &skip : platform_skips)
        if (why.compare(0, std::strlen(skip.reason), skip.reason) == 0) return true;
    return false;
}

// Whether `program` is an executable file in a folder of PATH (or /usr/sbin, /sbin): found
// without a shell or a redirection, so that a broken /dev/null or sh is not taken for it
// missing.
inline bool program_on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "") + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string file = (folder.empty() ? "." : folder) + "/" + program;
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// SKIP_MISSING("bindfs cannot mount here: " << run.errors); ends the test (or the helper
// function it stands in) as GTEST_SKIP and GTEST_FAIL do. A reason of platform_skips stays a
// skip.
#define SKIP_MISSING(why)                                                                          \
    do {                                                                                           \
        std::ostringstream skip_text_;                                                             \
        skip_text_ << why;                                                                         \
        if (tools_required() && !right_for_platform(skip_text_.str()))                             \
            GTEST_FAIL() << skip_text_.str()                                                       \
                         << " (PCMLIST_REQUIRE_TOOLS: this stage has every tool)";                 \
        else                                                                                       \
            GTEST_SKIP() << skip_text_.str();                                                      \
    } while (0)
