// How the tests start the helper programs they run beside the tool (bindfs, sshd, tmux).
#pragma once

#include <string>

// `command` for the shell, run without LD_PRELOAD: a library preloaded into the suite (faketime,
// a sanitizer's) is the tool's business: in a FUSE daemon it changes what the mount reports,
// and some faketime releases hang tmux from its first call.
inline std::string without_preload(const std::string &command) {
    return "env -u LD_PRELOAD " + command;
}
