// What the end-to-end tests share: a scratch folder, a run of the built pcmlist with its
// console captured, a small WAVE builder and the expected text of a conversion.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Byte strings are std::string throughout: files, console text and expected output alike.
using bytes = std::string;

// A whole file's bytes; throws if it cannot be opened.
bytes read_file(const std::string &path);

// A fresh folder for one test, removed with everything in it afterwards.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    std::string path(const std::string &name) const { return root + "/" + name; }
    // With PCMLIST_SAVE_INPUTS set to a folder, each small .wav written is also kept there:
    // that is how the fuzzer's seeds cover every layout the tests know.
    void write(const std::string &name, const bytes &content) const;
    bytes read(const std::string &name) const;
    bool exists(const std::string &name) const;

    std::string root;
};

struct run_result {
    int status = -1; // the exit status; -1 if the run was killed or did not end in time
    bytes console;   // standard output
    bytes errors;    // standard error
};

struct run_options {
    std::string stdout_to;    // a file to take standard output instead of capturing it
    int timeout_seconds = 30; // a run still going then is killed and fails the test
    long file_size_limit = 0; // if set, writes past this many bytes of a file fail
    // If set, standard input is a pipe and this writes into it (it may stop early: the tool
    // need not read to the end); the pipe is closed when it returns.
    std::function<void(int fd)> feed_stdin;
    // Standard output is a pipe whose reader has gone before the tool starts.
    bool console_reader_gone = false;
    // Variables ("NAME=value") set for the tool alone.
    std::vector<std::string> environment;
    // A command the tool runs under, such as strace with faults to inject (native runs).
    std::vector<std::string> wrapper;
    // The tool leads a process group of its own, as a shell's job does, so that a signal can
    // be sent to the group.
    bool own_process_group = false;
    // If set, called with the tool's process id while it runs (to stop or kill it); the run
    // is waited for when it returns.
    std::function<void(pid_t child)> while_running;
};

// Runs pcmlist with args, in dir as the working folder. PCMLIST_EXE and PCMLIST_RUNNER (a
// command put in front, such as wine) pick what runs.
// A native run of the usual form, {"in.wav", "out.txt"} with no output there yet and default
// options, is made twice: the second time, in a folder of its own, the same bytes come through
// a pipe as /dev/stdin, and a failure is added unless console, status and output are the same.
run_result run_pcmlist(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_options &options = {});

// `file` converted as in.wav into out.txt, in a folder of its own: the run, and the output
// (`made` false where there is none). Fails the test if anything was written to standard
// error or the input changed.
struct conversion {
    run_result run;
    bool made = false;
    bytes output;
};
conversion convert(const bytes &file);

// A sparse file of `size` bytes: the given pieces at their offsets, zeros (holes) everywhere
// else, so that gigabytes of input take no room on disk. False if it cannot be made.
bool make_sparse(const std::string &path, uint64_t size,
                 const std::vector<std::pair<uint64_t, bytes>> &pieces);

// The room a file takes on disk (its allocated blocks), which reserved room counts in and its
// size does not; 0 if there is no such file.
uint64_t allocated_bytes(const std::string &path);

// Room on disk a file may take beyond its size with nothing reserved: its last block, and
// what a file system keeps for a file being written.
constexpr uint64_t allowed_slack = 64 * 1024;

// The fault library built for the machine the tool is built for (PCMLIST_IO_FAULT_LIBRARY
// names it for a cross build; a build for this machine has its own); empty where there is
// none that loads into the tool, as under wine.
std::string fault_library();
// Options under which the fault library makes the tool's reads and writes fail as the
// settings ("NAME=value", see io_fault.cpp) say.
run_options with_faults(const std::vector<std::string> &settings);

// Whether strace can delay, fail or log the tool's own calls here; if not, `why`, for the skip.
bool strace_usable(std::string &why);
// Options that run the tool under strace with these arguments (a sanitizer build then leaves
// leaks unchecked); the calls traced go to `log`.
run_options under_strace(const std::vector<std::string> &arguments,
                         const std::string &log = "/dev/null");

// Writes all of content to fd, or as much as a reader takes before it closes its end.
void write_all(int fd, const bytes &content);

// True when the tool is this machine's own build, run directly, so that a library preloaded
// into it loads.
bool native_run();
// True when the tool runs as a Linux program: natively, or a build for another architecture
// under qemu (PCMLIST_RUNNER=qemu-...). Linux's devices, pipes and signals then mean
// something, as they do not for the Windows build under wine.
bool linux_run();
// True under qemu, where the tool runs several times slower.
bool emulated_run();

// Shift_JIS texts of the console and the output file, as bytes.
extern const bytes sjis_file;         // ファイル
extern const bytes sjis_cannot_open;  // が開けないですぅ
extern const bytes sjis_cannot_write; // に書き込めないですぅ
extern const bytes sjis_cannot_read;  // が読めないですぅ
extern const bytes sjis_not_wave;     // WAVEフォーマットじゃないですぅ
extern const bytes sjis_channels;     // チャンネル数
extern const bytes sjis_sample_rate;  // サンプリング周波数
extern const bytes sjis_bits;         // ビット数
extern const bytes sjis_frequency;    // 周波数
extern const bytes sjis_wide_space;   // the full-width space

// The messages that name a file, for the path as shown.
bytes input_open_failed(const std::string &path);
bytes output_open_failed(const std::string &path);
bytes write_failed(const std::string &path);
bytes read_failed(const std::string &path);

// The three report lines.
bytes report(int channels, long rate, int bits);
// The header line of the output file.
bytes header_line(long rate, int bits, int channels);
// Values of `group` bytes each (1 for 8-bit samples, 2 for 16-bit), 17 to a line.
bytes values(const bytes &samples, size_t group);

// WAVE builder.
bytes le16(uint16_t value);
bytes le32(uint32_t value);
// A chunk whose size field is the body's length; an odd body gets its pad byte.
bytes chunk(const std::string &id, const bytes &body);
// A chunk with any size field in front of the body given, and no padding.
bytes chunk_sized(const std::string &id, uint32_t size_field, const bytes &body);
// A "fmt " chunk: a PCM body of 16 bytes, lengthened with zeros to body_size.
bytes format_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t body_size = 16);
// "RIFF", its size, the form type, then the chunks.
bytes riff(const bytes &chunks, const std::string &form = "WAVE");
// The common case: a canonical header and a data chunk.
bytes simple_wave(uint16_t channels, uint32_t rate, uint16_t bits, const bytes &samples);

// Bytes 0, 1, 2 ... count - 1, each taken mod 256, offset by first.
bytes ramp(size_t count, unsigned first = 0);

// A gtest parameter name made from a case's `name`: letters and digits, the rest as '_'.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// A run with standard output on a pseudo-terminal, as from an interactive shell (through
// tests/on_terminal.py, which renders the screen with pyte): the bytes the terminal got, the
// screen they leave and every screen line seen while the tool ran (UTF-8, trailing blanks and
// empty lines at the end dropped).
struct terminal_result {
    int status = -1;  // the exit status; -1 where a signal ended the run
    int ended_by = 0; // the signal that ended it, if one did
    bytes transcript;
    std::vector<std::string> screen;
    std::vector<std::string> seen;
    bytes errors;
    // Each block of bytes the terminal read, and when (seconds from the start).
    std::vector<std::pair<double, bytes>> reads;
    // Where a signal was sent: the bytes standard input had taken by then.
    size_t fed_at_signal = 0;
};

struct terminal_options {
    std::string locale = "C.UTF-8"; // LC_ALL for the tool
    // If not empty, standard input is a pipe these bytes come through, spread over the seconds.
    bytes feed;
    double feed_seconds = 3;
    long file_size_limit = 0; // if set, writes past this many bytes of a file fail
    int columns = 100;        // the window's width
    // Once a progress line shows: the width the window takes (if set), and the signal sent to
    // the tool ("INT", "TERM", "HUP"), or "CTRL-C" typed on the terminal (if set).
    int resize_to = 0;
    std::string signal;
    // The tool's process group is not the terminal's foreground one, as a job started with &.
    bool background = false;
    // A command the tool runs under, such as strace (native runs), and variables
    // ("NAME=value") set for it.
    std::vector<std::string> wrapper;
    std::vector<std::string> environment;
};

// Why runs on a terminal cannot be made here (no python3 with pyte, or qemu), or "" if they can.
std::string terminal_missing();
// True when the C library has the locale.
bool locale_installed(const std::string &name);
terminal_result run_on_terminal(const scratch_dir &dir, const std::vector<std::string> &args,
                                const terminal_options &options = {});
