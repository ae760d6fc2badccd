// The shared test helpers: scratch folders, running the tool, building WAVE files.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives the tool from outside as a child process and supplies the bytes its results are compared
// with. A test puts input into a scratch folder, starts the tool through run_pcmlist or
// run_on_terminal with that folder as the working directory, and gets back its status and captured
// texts. PCMLIST_RUNNER and PCMLIST_EXE decide what is started, and command_prefix turns them into
// words for both ways of running. Captures are named after the folder's own path, so two runs on
// one folder must not overlap. The text and WAVE builders at the end share no state with the runs.
scratch_dir::scratch_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pcmlist-test-XXXXXX";
    // mkdtemp overwrites the six X's in this very buffer, so afterwards `pattern` holds the real
    // folder name.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

scratch_dir::~scratch_dir() {
    std::string command = "rm -rf '" + root + "'";
    // A failed removal is printed, not thrown: an exception leaving a destructor would end the
    // test process.
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", root.c_str());
}

namespace {

// Does nothing unless PCMLIST_SAVE_INPUTS names a folder. Inputs over 65536 bytes and names
// without the .wav ending are passed over, and a copy that cannot be written goes unreported, so
// the test itself is not disturbed.
void save_as_seed(const std::string &name, const bytes &content) {
    const char *seeds = std::getenv("PCMLIST_SAVE_INPUTS");
    const size_t largest_seed = 64 * 1024;
    if (!seeds || !*seeds || content.size() > largest_seed) return;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) return;
    uint64_t hash = 14695981039346656037u; // FNV-1a: the same file is kept once
    for (char c : content)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    // The name takes 22 bytes: a slash, 16 hex digits, ".wav" and the terminating null.
    char file[32];
    std::snprintf(file, sizeof file, "/%016llx.wav", static_cast<unsigned long long>(hash));
    std::ofstream(std::string(seeds) + file, std::ios::binary) << content;
}

} // namespace

void scratch_dir::write(const std::string &name, const bytes &content) const {
    std::ofstream file(path(name), std::ios::binary);
    file << content;
    // This also catches a failed open, since the stream stays in its failed state through the
    // output above.
    if (!file) throw std::runtime_error("cannot write " + path(name));
    save_as_seed(name, content);
}

bytes read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators hand over raw bytes, white space included; the `{}` is the
    // end-of-file iterator. An empty file gives empty bytes, not an error.
    return bytes(std::istreambuf_iterator<char>(file), {});
}

bytes scratch_dir::read(const std::string &name) const {
    return read_file(path(name));
}

bool scratch_dir::exists(const std::string &name) const {
    struct stat info;
    // lstat looks at a symbolic link itself, so a link whose target is missing still counts as
    // existing.
    return lstat(path(name).c_str(), &info) == 0;
}

namespace {

// The words as exec wants them: pointers into the strings, then a null pointer. Made before a
// fork, since the child of a process with threads must not allocate.
std::vector<char *> exec_list(std::vector<std::string> &words) {
    // The caller must keep `words` alive and unchanged until the exec: growing the vector or one
    // of its strings could move the characters these pointers refer to.
    std::vector<char *> list;
    for (std::string &word : words)
        list.push_back(&word[0]);
    list.push_back(nullptr);
    return list;
}

// The runner is split at white space, so none of its words can contain a blank, while the tool's
// path is added whole as the last word. A runner of "qemu-arm -L /lib" gives four words in all.
std::vector<std::string> command_prefix() {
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

} // namespace

bool native_run() {
    const char *runner = std::getenv("PCMLIST_RUNNER");
    // An empty PCMLIST_RUNNER counts as none, in step with command_prefix, which gets no words
    // from it.
    return !runner || !*runner;
}

bool emulated_run() {
    const std::vector<std::string> words = command_prefix();
    // The size check keeps the tool's own name from being taken for a runner when none is set. The
    // runner has to be given by its bare name: one written with a folder in front does not match
    // "qemu-".
    return words.size() > 1 && words[0].compare(0, 5, "qemu-") == 0;
}

bool linux_run() {
    return native_run() || emulated_run();
}

// The file names match what run_pcmlist takes for a usual run, so on Linux each conversion is also
// compared with one through a pipe. The folder goes away on return, hence the output is copied
// into the result, and `made` tells an empty output from an absent one.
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

bool make_sparse(const std::string &path, uint64_t size,
                 const std::vector<std::pair<uint64_t, bytes>> &pieces) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Setting the length first writes no data: whatever the pieces leave uncovered reads as zeros
    // and need take no disk space. A piece reaching past `size` makes the file longer.
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    // After the first failure `ok &&` skips the remaining writes; a short write counts as a
    // failure too.
    for (const auto &piece : pieces)
        ok = ok &&
             pwrite(fd, piece.second.data(), piece.second.size(),
                    static_cast<off_t>(piece.first)) == static_cast<ssize_t>(piece.second.size());
    // close stands first so that it runs even when `ok` is already false.
    return close(fd) == 0 && ok;
}

uint64_t allocated_bytes(const std::string &path) {
    struct stat info;
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
    // 4096 bytes. A failed stat gives 0 as well.
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_blocks) * 512 : 0;
}

std::string fault_library() {
    const char *cross = std::getenv("PCMLIST_IO_FAULT_LIBRARY");
    if (cross && *cross) return cross;
    // A preloaded library must be built for the same architecture as the program, so the built-in
    // one is offered to a native run alone.
    return native_run() ? PCMLIST_IO_FAULT : "";
}

run_options with_faults(const std::vector<std::string> &settings) {
    run_options options;
    options.environment = settings;
    options.environment.push_back("LD_PRELOAD=" + fault_library());
    // A sanitizer runtime would otherwise insist on being loaded first.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The inherited options are copied in front because run_once drops an inherited variable when
    // the run sets one of the same name.
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                  ":verify_asan_link_order=0");
    return options;
}

// `why` is written just when the answer is false. The later checks start strace, so the
// environment is looked at first.
bool strace_usable(std::string &why) {
    // A library preloaded into every process (libfaketime, as reprotest's time variation
    // sets) is loaded into strace as well, which then need not keep to the delays it injects:
    // under libfaketime a delayed open never ends.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && *preload) {
        why = std::string("LD_PRELOAD is set (") + preload +
              "): strace's delays are not to be trusted";
        return false;
    }
    if (!native_run()) {
        why = "strace runs this machine's own build alone";
        return false;
    }
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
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
    // run_once puts these words in front of the tool's command, after changing to the scratch
    // folder, so a relative `log` is created there.
    options.wrapper = {"strace", "-qq", "-o", log};
    options.wrapper.insert(options.wrapper.end(), arguments.begin(), arguments.end());
    // LeakSanitizer cannot work under a tracer.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    return options;
}

// Returns early without a report when the reader is gone. The descriptor stays open: the caller
// closes it, which is what gives the reader its end of file. SIGPIPE stays ignored in the whole
// test process afterwards, which is why run_once sets it back to the default in the child.
void write_all(int fd, const bytes &content) {
    // A reader that stops early must end the writing, not the test process.
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < content.size();) {
        ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote <= 0) return;
        // A pipe may take part of the data: if 65536 of 100000 bytes go through, the next round
        // offers the remaining 34464.
        done += size_t(wrote);
    }
}

namespace {

run_result run_once(const scratch_dir &dir, const std::vector<std::string> &args,
                    const run_options &options);

// The pipe twin of a usual run; see run_pcmlist.
void compare_with_pipe(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_result &from_file) {
    // 16 MiB, since the whole input is held in memory for the pipe.
    const size_t largest = 16 << 20;
    struct stat info;
    if (stat(dir.path(args[0]).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        size_t(info.st_size) > largest)
        return;
    const bytes input = dir.read(args[0]);
    const bool made_output = dir.exists(args[1]);
    // A folder of its own, so that the first run's output is not there when the second run starts.
    scratch_dir twin;
    run_options piped;
    // Capturing by reference is sound because run_once joins the feeding thread before it returns.
    piped.feed_stdin = [&input](int fd) { write_all(fd, input); };
    std::vector<std::string> twin_args = args;
    twin_args[0] = "/dev/stdin";
    run_result from_pipe = run_once(twin, twin_args, piped);
    SCOPED_TRACE("the same input through a pipe");
    EXPECT_EQ(from_pipe.status, from_file.status);
    EXPECT_EQ(from_pipe.console, from_file.console);
    EXPECT_EQ(from_pipe.errors, from_file.errors);
    // ASSERT leaves the function here, so the read below is not tried on a file the pipe run did
    // not make.
    ASSERT_EQ(twin.exists(args[1]), made_output);
    if (made_output) {
        EXPECT_TRUE(twin.read(args[1]) == dir.read(args[1])) << "outputs differ";
    }
}

} // namespace

run_result run_pcmlist(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_options &options) {
    // Usual means the standard two names and no option that changes the run. This must be worked
    // out before the run, because the run itself creates out.txt; an output already there rules
    // the comparison out, as the twin folder starts without one.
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
    const std::vector<std::string> tool = command_prefix();
    words.insert(words.end(), tool.begin(), tool.end());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = exec_list(words);

    // The captures live beside the scratch folder, so the tool never sees them.
    std::string console_file = dir.root + ".stdout";
    std::string errors_file = dir.root + ".stderr";
    const std::string &stdout_to = options.stdout_to;
    // The child opens this before it changes folder, so a relative `stdout_to` is taken from the
    // test's working directory, not from the scratch folder.
    std::string out_target = stdout_to.empty() ? console_file : stdout_to;

    int feed[2] = {-1, -1};
    // Close-on-exec keeps the pipe's ends out of programs that other threads may start meanwhile;
    // a stray copy of the write end would keep the tool from seeing the end of its input.
    if (options.feed_stdin && pipe2(feed, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    // Decided before the fork: the child of a process with threads must not allocate.
    const bool has_sigxfsz = linux_run();
    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The name keeps its '=', so setting "LC_ALL=C" replaces an inherited "LC_ALL=" entry but
        // leaves "LC_ALL_X=" alone.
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
        // The copy made by dup2 lacks the close-on-exec flag, so it survives as standard input.
        // Failures in the child leave through _exit, which does not flush the buffers copied from
        // the test process; the test sees them as status 127.
        if (feed[0] >= 0 && dup2(feed[0], 0) < 0) _exit(127);
        // The new group's number is the child's own process id, so a signal can be sent to the
        // whole group by that number.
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
            // With the read end closed, a write to standard output raises SIGPIPE, or fails with
            // EPIPE where that is ignored. This replaces the capture file put on descriptor 1
            // above, so it has to come after it.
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
        // The working directory is the scratch folder by now, so a path with a slash in
        // PCMLIST_EXE or the runner must be absolute to be found.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    run_result result;
    std::thread feeder;
    if (feed[0] >= 0) {
        // The child must hold the one read end: with a copy open here, a feeder blocked on a full
        // pipe would not be released when the tool exits.
        close(feed[0]);
        // A thread does the feeding because a write blocks once the pipe is full, while this
        // thread has to go on watching the deadline.
        feeder = std::thread([&options, fd = feed[1]] {
            options.feed_stdin(fd);
            close(fd);
        });
    }
    if (child < 0) {
        // Destroying a thread that is still joinable would end the whole process, hence the join
        // on this path too.
        if (feeder.joinable()) feeder.join();
        return result;
    }

    // Runs on this thread before the clock is started, so the time it takes does not count towards
    // the timeout.
    if (options.while_running) options.while_running(child);
    auto limit = std::chrono::seconds(options.timeout_seconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs. Asking before looking at the clock means a child
        // that has just ended is accepted even past the deadline.
        pid_t done = waitpid(child, &wait_status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends and collects the child.
            waitpid(child, &wait_status, 0);
            ADD_FAILURE() << "pcmlist did not end within " << limit.count() << " s";
            wait_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (feeder.joinable()) feeder.join();
    // A child ended by a signal or by the timeout leaves `status` at its initial value.
    if (wait_status != -1 && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    // When the output went to `stdout_to`, `console` stays empty and the caller reads that target
    // itself.
    if (stdout_to.empty()) result.console = read_file(console_file);
    result.errors = read_file(errors_file);
    std::remove(console_file.c_str());
    std::remove(errors_file.c_str());
    return result;
}

} // namespace

// Hex escapes make the expected bytes independent of the encoding this source is saved in. These
// objects are built during program start, so globals in other source files must not use them in
// their own initializers.
const bytes sjis_file = "\x83\x74\x83\x40\x83\x43\x83\x8b";
const bytes sjis_cannot_open = "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_cannot_write =
    "\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_cannot_read = "\x82\xaa\x93\xc7\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_not_wave = "\x57\x41\x56\x45\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67"
                            "\x82\xb6\x82\xe1\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_channels = "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x90\x94";
const bytes sjis_sample_rate =
    "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f\x8e\xfc\x94\x67\x90\x94";
const bytes sjis_bits = "\x83\x72\x83\x62\x83\x67\x90\x94";
const bytes sjis_frequency = "\x8e\xfc\x94\x67\x90\x94";
const bytes sjis_wide_space = "\x81\x40";

bytes input_open_failed(const std::string &path) {
    return "/* " + sjis_file + "[" + path + "]" + sjis_cannot_open + " */\r\n";
}
bytes output_open_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_open + "\r\n";
}
bytes write_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_write + "\r\n";
}
bytes read_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_read + "\r\n";
}

// The numbers follow their labels without a blank. Mind the order of the arguments: channels,
// rate, bits here, but rate, bits, channels in header_line, and the compiler accepts a mix-up.
bytes report(int channels, long rate, int bits) {
    return sjis_channels + std::to_string(channels) + "\r\n" + sjis_sample_rate +
           std::to_string(rate) + "\r\n" + sjis_bits + std::to_string(bits) + "\r\n";
}

bytes header_line(long rate, int bits, int channels) {
    return "/*" + sjis_frequency + std::to_string(rate) + sjis_wide_space + std::to_string(bits) +
           "bit " + std::to_string(channels) + "ch*/\r\n";
}

// `group` is the number of bytes in one value and must be at least 1, or `at` would not advance.
// Bytes left over at the end are dropped: 5 bytes in groups of 2 give two values.
bytes values(const bytes &samples, size_t group) {
    static const char digits[] = "0123456789abcdef";
    bytes text;
    size_t on_line = 0;
    for (size_t at = 0; at + group <= samples.size(); at += group) {
        for (size_t i = 0; i < group; ++i) {
            // Without the cast, a byte from 0x80 up could be negative and index outside `digits`.
            unsigned char byte = static_cast<unsigned char>(samples[at + i]);
            // The byte 0xa2 gives 10 and 2, so "a2".
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        // The line end takes the place of the comma after the 17th value. Thus 18 values end with
        // a comma, while 34 end with a line end.
        if (++on_line == 17) {
            text += "\r\n";
            on_line = 0;
        } else {
            text += ",";
        }
    }
    return text;
}

bytes le16(uint16_t value) {
    // The braces make a string of two characters; parentheses would mean a count and a fill
    // character. 0x1234 becomes 0x34, 0x12.
    return bytes{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

bytes le32(uint32_t value) {
    // Low half first: 8000, or 0x1f40, becomes 40 1f 00 00.
    return le16(value & 0xffff) + le16(value >> 16);
}

// The size field is written as given, without a check against the body and without padding, so the
// two may disagree.
bytes chunk_sized(const std::string &id, uint32_t size_field, const bytes &body) {
    return id + le32(size_field) + body;
}

bytes chunk(const std::string &id, const bytes &body) {
    bytes padded = body;
    // Chunks start at even offsets, and the pad byte is not counted in the size field: a body of 3
    // bytes takes 4 but is recorded as 3.
    if (body.size() % 2) padded += '\0';
    return chunk_sized(id, static_cast<uint32_t>(body.size()), padded);
}

bytes format_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t body_size) {
    // The low bytes alone of both fields enter the product, and bits are divided rounding down.
    // Two channels of 16 bits give 4, so a rate of 8000 gives 32000 bytes per second; 12 bits
    // count as 1 byte.
    uint16_t align = static_cast<uint16_t>((channels & 0xff) * ((bits & 0xff) / 8));
    bytes body =
        le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    // The fields take 16 bytes. A `body_size` of 18 adds two zeros, while 14 cuts off the bits
    // field.
    body.resize(body_size, '\0');
    return chunk_sized("fmt ", body_size, body);
}

bytes riff(const bytes &chunks, const std::string &form) {
    // The size leaves out "RIFF" and itself but counts the four-byte form: 36 bytes of chunks give
    // a field of 40 in a file of 48 bytes.
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
}

bytes simple_wave(uint16_t channels, uint32_t rate, uint16_t bits, const bytes &samples) {
    return riff(format_chunk(channels, rate, bits) + chunk("data", samples));
}

bytes ramp(size_t count, unsigned first) {
    bytes out(count, '\0');
    // Values wrap after 0xff: ramp(4, 0xfe) is fe ff 00 01.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<char>((first + i) & 0xff);
    return out;
}

namespace {

// Debian's own python3 first: python3-pyte installs for it, whatever else is on the path.
std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs the words and waits; the exit status, or -1.
int run_and_wait(std::vector<std::string> words) {
    // `words` is taken by value so that there are writable strings here for the pointers to refer
    // to.
    std::vector<char *> argv = exec_list(words);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    // A failed fork, a failed wait and an end by signal all give -1; a program that cannot be
    // started gives 127.
    if (child < 0 || waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) return -1;
    return WEXITSTATUS(wait_status);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream split(text);
    // A line end at the very end adds no empty line, but blank lines in the middle are kept, and
    // so is a '\r' before the line end.
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string terminal_missing() {
    // Debian's cross C libraries, which qemu runs the other architectures' builds on, come
    // without the iconv modules the conversion for a terminal needs.
    if (emulated_run()) return "under qemu the cross C library has no iconv modules";
    // A missing python3 and a missing pyte module both give a nonzero status, so they share one
    // answer.
    if (run_and_wait({python(), "-c", "import pyte"}) != 0)
        return "no python3 with pyte (Debian package python3-pyte) to drive a terminal";
    return "";
}

bool locale_installed(const std::string &name) {
    // Asks for the character type category alone and leaves the process's own locale as it is.
    locale_t found = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t(0));
    if (found) freelocale(found);
    return found != locale_t(0);
}

terminal_result run_on_terminal(const scratch_dir &dir, const std::vector<std::string> &args,
                                const terminal_options &options) {
    // The records live beside the scratch folder, so the tool never sees them.
    const std::string record = dir.root + ".terminal";
    // The script's own options come first; its exit status and the record files carry everything
    // back, and the tool's command follows after "--".
    std::vector<std::string> words = {python(),       PCMLIST_SOURCE "/tests/on_terminal.py",
                                      "--cwd",        dir.root,
                                      "--env",        "LC_ALL=" + options.locale,
                                      "--transcript", record + ".bytes",
                                      "--screen",     record + ".screen",
                                      "--seen",       record + ".seen",
                                      "--errors",     record + ".errors"};
    if (!options.feed.empty()) {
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
    // The .fed record is asked for just when a signal is sent, and the same condition guards its
    // reading below.
    if (!options.signal.empty()) words.insert(words.end(), {"--fed", record + ".fed"});
    if (options.background) words.push_back("--background");
    for (const std::string &variable : options.environment)
        words.insert(words.end(), {"--env", variable});
    words.push_back("--");
    words.insert(words.end(), options.wrapper.begin(), options.wrapper.end());
    for (const std::string &word : command_prefix())
        words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());

    terminal_result result;
    result.status = run_and_wait(words);
    if (result.status == 125) ADD_FAILURE() << "pcmlist did not end in time on the terminal";
    // 130, for example, becomes ended_by 2 with a status of -1.
    if (result.status > 128) {
        result.ended_by = result.status - 128;
        result.status = -1;
    }
    // A missing record or a malformed number throws; catching it here turns it into a test
    // failure, keeps what was read so far and lets the removal below run.
    try {
        result.transcript = read_file(record + ".bytes");
        result.screen = lines_of(read_file(record + ".screen"));
        result.seen = lines_of(read_file(record + ".seen"));
        result.errors = read_file(record + ".errors");
        for (const std::string &read : lines_of(read_file(record + ".reads"))) {
            const size_t blank = read.find(' ');
            bytes block;
            // A line holds a number, a blank and pairs of hex digits: "0.25 4142" gives 0.25 and
            // the two bytes "AB". The bound stops before a single leftover digit.
            for (size_t at = blank + 1; at + 1 < read.size(); at += 2)
                block += static_cast<char>(std::stoi(read.substr(at, 2), nullptr, 16));
            result.reads.emplace_back(std::stod(read.substr(0, blank)), block);
        }
        if (!options.signal.empty()) result.fed_at_signal = std::stoul(read_file(record + ".fed"));
    } catch (const std::exception &failure) {
        ADD_FAILURE() << failure.what();
    }
    // Some of these exist just for certain options; removing an absent file fails harmlessly and
    // the result is ignored.
    for (const char *end : {".bytes", ".screen", ".seen", ".errors", ".feed", ".reads", ".fed"})
        std::remove((record + end).c_str());
    return result;
}
