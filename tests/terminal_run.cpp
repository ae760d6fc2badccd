// The terminal driver: on_terminal.py run for the tool, its records read back.
#include "terminal_run.h"

#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Debian's own python3 first: python3-pyte installs for it, whatever else is on the path.
std::string python() {
    // The fallback has no slash in it, so execvp looks it up on PATH; the absolute path is run as
    // it stands.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs the words and waits; the exit status, or -1.
int run_and_wait(std::vector<std::string> words) {
    std::vector<char *> argv = exec_list(words);
    pid_t child = fork();
    // The child takes standard input from /dev/null, so it can't read the suite's own, while its
    // output and error streams stay the suite's. It leaves through _exit, since exit would run the
    // parent's exit handlers and flush its copied stdio buffers a second time.
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0) _exit(127);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; 127 is what a shell gives for a command it can't find,
        // so a missing program looks like an ordinary non-zero exit.
        _exit(127);
    }
    int wait_status = 0;
    // The fork failure is tested first because waitpid with -1 would wait for any child. A child
    // killed by a signal also gives -1.
    if (child < 0 || waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) return -1;
    return WEXITSTATUS(wait_status);
}

// A line end closes a line and starts none: "a\n\nb\n" gives "a", "" and "b", and empty text gives
// no lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string terminal_missing() {
    // Debian's cross C libraries, which qemu runs the other architectures' builds on, come
    // without the iconv modules the conversion for a terminal needs.
    if (emulated_run()) return platform_skip::qemu_iconv;
    // One test covers both needs: without python3 the child exits with 127, and without pyte the
    // import fails with a non-zero status too.
    if (run_and_wait({python(), "-c", "import pyte"}) != 0)
        return "no python3 with pyte (Debian package python3-pyte) to drive a terminal";
    return "";
}

bool locale_installed(const std::string &name) {
    // Builds a locale object only to see whether it can be made; the suite's own locale stays as
    // it is.
    locale_t found = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t(0));
    if (found) freelocale(found);
    return found != locale_t(0);
}

terminal_result run_on_terminal(const scratch_dir &dir, const std::vector<std::string> &args,
                                const terminal_options &options) {
    // The records live beside the scratch folder, so the tool never sees them.
    const std::string record = dir.root + ".terminal";
    std::vector<std::string> words = {python(),       PCMLIST_SOURCE "/tests/on_terminal.py",
                                      "--cwd",        dir.root,
                                      "--env",        "LC_ALL=" + options.locale,
                                      "--transcript", record + ".bytes",
                                      "--screen",     record + ".screen",
                                      "--seen",       record + ".seen",
                                      "--errors",     record + ".errors",
                                      "--status",     record + ".status"};
    // A terminal that takes escapes, whatever TERM the suite itself was given (CI's is dumb); a
    // test's own environment, which comes later, may set another.
    words.insert(words.end(), {"--env", "TERM=xterm"});
    if (!options.feed.empty()) {
        // The temporary stream is closed at the end of this statement, so the whole feed is on
        // disk before the driver starts.
        std::ofstream(record + ".feed", std::ios::binary) << options.feed;
        words.insert(words.end(), {"--feed", record + ".feed", "--feed-seconds",
                                   std::to_string(options.feed_seconds)});
    }
    if (options.file_size_limit > 0)
        words.insert(words.end(), {"--file-size-limit", std::to_string(options.file_size_limit)});
    words.insert(words.end(),
                 {"--columns", std::to_string(options.columns), "--reads", record + ".reads"});
    if (options.resize_to > 0)
        words.insert(words.end(), {"--resize", std::to_string(options.resize_to)});
    if (!options.signal.empty()) words.insert(words.end(), {"--signal", options.signal});
    if (!options.signal.empty()) words.insert(words.end(), {"--fed", record + ".fed"});
    if (!options.stall.empty())
        words.insert(words.end(), {"--stall", options.stall, "--ended-after", record + ".ended"});
    // The six-character prefix takes in both "CTRL-Z" and "CTRL-Z-BG"; an empty signal matches
    // neither.
    if (options.signal == "STOP-BG" || options.signal.compare(0, 6, "CTRL-Z") == 0)
        words.insert(words.end(),
                     {"--mark", record + ".mark", "--stopped-screen", record + ".stopped"});
    if (options.background) words.push_back("--background");
    if (options.tostop) words.push_back("--tostop");
    for (const std::string &variable : options.environment)
        words.insert(words.end(), {"--env", variable});
    // What follows is the command to run, not driver options. The wrapper comes before the tool so
    // that it gets the tool and its arguments as its own.
    words.push_back("--");
    words.insert(words.end(), options.wrapper.begin(), options.wrapper.end());
    for (const std::string &word : tool_command())
        words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());

    terminal_result result;
    const int driver = run_and_wait(words);
    if (driver == 125) ADD_FAILURE() << "pcmlist did not end in time on the terminal";
    try {
        // How the tool ended, as its wait status says: an exit with 128 + n is no signal.
        const bytes ended = read_file(record + ".status");
        // For "signal 15" the blank is at 6 and the number read is 15. It goes to ended_by and
        // status stays -1; otherwise status is set and ended_by stays 0.
        const int number = std::stoi(ended.substr(ended.find(' ') + 1));
        if (ended.compare(0, 7, "signal ") == 0)
            result.ended_by = number;
        else
            result.status = number;
        result.transcript = read_file(record + ".bytes");
        result.screen = lines_of(read_file(record + ".screen"));
        result.seen = lines_of(read_file(record + ".seen"));
        result.errors = read_file(record + ".errors");
        for (const std::string &read : lines_of(read_file(record + ".reads"))) {
            const size_t blank = read.find(' ');
            bytes block;
            // Two hex digits make one byte: in "1.25 0d41" the blank is at 4, so "0d" and "41"
            // give a carriage return and 'A', read at 1.25 s.
            for (size_t at = blank + 1; at + 1 < read.size(); at += 2)
                block += static_cast<char>(std::stoi(read.substr(at, 2), nullptr, 16));
            result.reads.emplace_back(std::stod(read.substr(0, blank)), block);
        }
        if (!options.signal.empty()) result.fed_at_signal = std::stoul(read_file(record + ".fed"));
        const bool stops =
            options.signal == "STOP-BG" || options.signal.compare(0, 6, "CTRL-Z") == 0;
        // For a hangup or a stopping signal ended_after keeps its 0, even where a stall was asked
        // for.
        if (!options.stall.empty() && options.signal != "HANGUP" && !stops)
            result.ended_after = std::stod(read_file(record + ".ended"));
        if (stops) result.continued_at = std::stoul(read_file(record + ".mark"));
        if (options.signal.compare(0, 6, "CTRL-Z") == 0)
            result.stopped_screen = lines_of(read_file(record + ".stopped"));
    } catch (const std::exception &failure) {
        // A record without a number where one is expected makes std::stoi and its kin throw. The
        // test then fails, but the run goes on with the fields filled so far, the later ones at
        // their defaults.
        ADD_FAILURE() << failure.what();
    }
    // Done after a failure as well, because runs that share a scratch folder use the same record
    // names. Names this run never made are just not removed; a new kind of record needs its suffix
    // here.
    for (const char *end : {".bytes", ".screen", ".seen", ".errors", ".feed", ".reads", ".fed",
                            ".status", ".ended", ".mark", ".stopped"})
        std::remove((record + end).c_str());
    return result;
}
