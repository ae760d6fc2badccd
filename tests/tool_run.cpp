// Runs of the tool with its console captured, and the options that shape them.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::vector<char *> exec_list(std::vector<std::string> &words) {
    std::vector<char *> list;
    for (std::string &word : words)
        list.push_back(&word[0]);
    list.push_back(nullptr);
    return list;
}

std::vector<std::string> tool_command() {
    std::vector<std::string> words;
    if (const char *runner = std::getenv("PCMLIST_RUNNER")) {
        std::istringstream split(runner);
        for (std::string word; split >> word;)
            words.push_back(word);
    }
    const char *exe = std::getenv("PCMLIST_EXE");
    words.push_back(exe && *exe ? exe : PCMLIST_DEFAULT_EXE);
    return words;
}

bool native_run() {
    const char *runner = std::getenv("PCMLIST_RUNNER");
    return !runner || !*runner;
}

bool emulated_run() {
    const std::vector<std::string> words = tool_command();
    return words.size() > 1 && words[0].compare(0, 5, "qemu-") == 0;
}

bool linux_run() {
    return native_run() || emulated_run();
}

conversion convert(const bytes &file) {
    scratch_dir dir;
    dir.write("in.wav", file);
    conversion result;
    result.run = run_pcmlist(dir, {"in.wav", "out.txt"});
    EXPECT_EQ(result.run.errors, "");
    result.made = dir.exists("out.txt");
    if (result.made) result.output = dir.read("out.txt");
    EXPECT_TRUE(dir.read("in.wav") == file) << "the input changed";
    return result;
}

std::string fault_library() {
    const char *cross = std::getenv("PCMLIST_IO_FAULT_LIBRARY");
    if (cross && *cross) return cross;
    return native_run() ? PCMLIST_IO_FAULT : "";
}

std::vector<std::string> fault_variables() {
    // A sanitizer runtime would otherwise insist on being loaded first.
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + fault_library(),
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

std::string fault_env_words() {
    std::string words = "env ";
    for (const std::string &variable : fault_variables())
        words += "'" + variable + "' ";
    return words;
}

run_options with_faults(const std::vector<std::string> &settings) {
    run_options options;
    options.environment = settings;
    for (const std::string &variable : fault_variables())
        options.environment.push_back(variable);
    return options;
}

bool strace_usable(std::string &why) {
    // A library preloaded into every process (libfaketime, as reprotest's time variation
    // sets) is loaded into strace as well, which then need not keep to the delays it injects:
    // under libfaketime a delayed open never ends.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && *preload) {
        why = std::string(platform_skip::preloaded) + " (" + preload +
              "): strace's delays are not to be trusted";
        return false;
    }
    if (!native_run()) {
        why = platform_skip::strace_native;
        return false;
    }
    if (!program_on_path("strace")) {
        why = "strace is missing (Debian package strace)";
        return false;
    }
    // A build container may forbid tracing (ptrace) even where strace is installed.
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        why = "strace cannot trace here (ptrace not permitted)";
        return false;
    }
    return true;
}

run_options under_strace(const std::vector<std::string> &arguments, const std::string &log) {
    run_options options;
    options.wrapper = {"strace", "-qq", "-o", log};
    options.wrapper.insert(options.wrapper.end(), arguments.begin(), arguments.end());
    // LeakSanitizer cannot work under a tracer.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    return options;
}

bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// By hand, not by std::regex: gcc 12 and 14 warn inside it under ASan.
bool logged_write(const std::string &line, std::string &fd, uint64_t &asked, uint64_t &done) {
    const size_t call = line.rfind(") = "), open = line.find(", ");
    if (line.rfind("write(", 0) != 0 || call == std::string::npos || open == std::string::npos)
        return false;
    const size_t count = line.rfind(", ", call);
    const std::string asked_text = line.substr(count + 2, call - count - 2);
    const std::string done_text = line.substr(call + 4);
    if (count <= open || !all_digits(asked_text) || !all_digits(done_text)) return false;
    fd = line.substr(6, open - 6);
    asked = std::stoull(asked_text);
    done = std::stoull(done_text);
    return true;
}

void write_all(int fd, const bytes &content) {
    // A reader that stops early must end the writing, not the test process.
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < content.size();) {
        ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote <= 0) return;
        done += size_t(wrote);
    }
}

namespace {

run_result run_once(const scratch_dir &dir, const std::vector<std::string> &args,
                    const run_options &options);

// The pipe twin of a usual run; see run_pcmlist.
void compare_with_pipe(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_result &from_file) {
    const size_t largest = 16 << 20;
    struct stat info;
    if (stat(dir.path(args[0]).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        size_t(info.st_size) > largest)
        return;
    const bytes input = dir.read(args[0]);
    const bool made_output = dir.exists(args[1]);
    scratch_dir twin;
    run_options piped;
    piped.feed_stdin = [&input](int fd) { write_all(fd, input); };
    std::vector<std::string> twin_args = args;
    twin_args[0] = "/dev/stdin";
    run_result from_pipe = run_once(twin, twin_args, piped);
    SCOPED_TRACE("the same input through a pipe");
    EXPECT_EQ(from_pipe.status, from_file.status);
    EXPECT_EQ(from_pipe.console, from_file.console);
    EXPECT_EQ(from_pipe.errors, from_file.errors);
    ASSERT_EQ(twin.exists(args[1]), made_output);
    if (made_output) {
        EXPECT_TRUE(twin.read(args[1]) == dir.read(args[1])) << "outputs differ";
    }
}

} // namespace

run_result run_pcmlist(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_options &options) {
    const bool usual =
        linux_run() && args.size() == 2 && args[0] == "in.wav" && args[1] == "out.txt" &&
        !dir.exists("out.txt") && options.stdout_to.empty() && !options.console_reader_gone &&
        options.file_size_limit == 0 && !options.feed_stdin && options.environment.empty() &&
        options.wrapper.empty() && !options.own_process_group && !options.while_running;
    // A wine server started by a run under a file size limit would itself hit the limit and
    // crash: one started just before, by a run without it, is still there to serve.
    if (!linux_run() && options.file_size_limit > 0) run_once(dir, {}, run_options{});
    run_result result = run_once(dir, args, options);
    if (usual) compare_with_pipe(dir, args, result);
    return result;
}

namespace {

run_result run_once(const scratch_dir &dir, const std::vector<std::string> &args,
                    const run_options &options) {
    std::vector<std::string> words = options.wrapper;
    const std::vector<std::string> tool = tool_command();
    words.insert(words.end(), tool.begin(), tool.end());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = exec_list(words);

    // The captures live beside the scratch folder, so the tool never sees them.
    std::string console_file = dir.root + ".stdout";
    std::string errors_file = dir.root + ".stderr";
    const std::string &stdout_to = options.stdout_to;
    std::string out_target = stdout_to.empty() ? console_file : stdout_to;

    int feed[2] = {-1, -1};
    if (options.feed_stdin && pipe2(feed, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    // Decided before the fork: the child of a process with threads must not allocate.
    const bool has_sigxfsz = linux_run();
    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &set : options.environment)
            replaced = replaced || set.compare(0, name.size(), name) == 0;
        if (!replaced) variables.push_back(entry);
    }
    variables.insert(variables.end(), options.environment.begin(), options.environment.end());
    std::vector<char *> envp = exec_list(variables);
    pid_t child = fork();
    if (child == 0) {
        if (feed[0] >= 0 && dup2(feed[0], 0) < 0) _exit(127);
        if (options.own_process_group && setpgid(0, 0) != 0) _exit(127);
        // As from a shell: the signals that end a job at their default actions, whatever the
        // test runner set.
        for (int ends : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(ends, SIG_DFL);
        int out = open(out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.root.c_str()) != 0)
            _exit(127);
        int gone[2];
        if (options.console_reader_gone) {
            if (pipe(gone) != 0 || close(gone[0]) != 0 || dup2(gone[1], 1) < 0) _exit(127);
        }
        // The tool starts with the standard streams alone, as from a shell, whatever the
        // test runner left open.
        closefrom(3);
        if (options.file_size_limit > 0) {
            // As under `ulimit -f`: a write past the limit raises SIGXFSZ, whose default
            // action kills, and fails with EFBIG where the tool ignores it. Windows has no
            // such signal, so wine's process is spared it, and sees a full disk.
            rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
            signal(SIGXFSZ, has_sigxfsz ? SIG_DFL : SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    run_result result;
    std::thread feeder;
    if (feed[0] >= 0) {
        close(feed[0]);
        feeder = std::thread([&options, fd = feed[1]] {
            options.feed_stdin(fd);
            close(fd);
        });
    }
    if (child < 0) {
        if (feeder.joinable()) feeder.join();
        return result;
    }

    if (options.while_running) options.while_running(child);
    auto limit = std::chrono::seconds(options.timeout_seconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    for (;;) {
        pid_t done = waitpid(child, &wait_status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &wait_status, 0);
            ADD_FAILURE() << "pcmlist did not end within " << limit.count() << " s";
            wait_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (feeder.joinable()) feeder.join();
    if (wait_status != -1 && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (wait_status != -1 && WIFSIGNALED(wait_status)) result.ended_by = WTERMSIG(wait_status);
    if (stdout_to.empty()) result.console = read_file(console_file);
    result.errors = read_file(errors_file);
    std::remove(console_file.c_str());
    std::remove(errors_file.c_str());
    return result;
}

} // namespace
