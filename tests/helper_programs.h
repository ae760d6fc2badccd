// How the tests start the helper programs they mount with (bindfs, sshd and the like).
#pragma once

#include <string>

// `command` for the shell, run without LD_PRELOAD: a library preloaded into the suite (faketime,
// a sanitizer's) is the tool's business, and in a FUSE daemon it changes what the mount reports.
inline std::string without_preload(const std::string &command) {
    return "env -u LD_PRELOAD " + command;
}
