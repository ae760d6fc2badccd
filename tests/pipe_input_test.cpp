// Input that cannot seek: a named pipe, a process substitution, and chunks of tens of MiB that
// a pipe must read past. Each gives what the same bytes in a regular file give. (Every usual
// run of the other tests is also repeated through a pipe by run_pcmlist.)
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const bytes tone = ramp(100, 0x30);
const bytes fmt16 = format_chunk(1, 22050, 16);
const bytes expected = header_line(22050, 16, 1) + values(tone, 2);

struct conversion {
    run_result run;
    bool made_output = false;
    bytes output;
};

conversion finished(const scratch_dir &dir, const run_result &run) {
    conversion done;
    done.run = run;
    done.made_output = dir.exists("out.txt");
    if (done.made_output) done.output = dir.read("out.txt");
    return done;
}

conversion from_file(const bytes &input) {
    scratch_dir dir;
    dir.write("in.wav", input);
    return finished(dir, run_pcmlist(dir, {"in.wav", "out.txt"}));
}

conversion from_pipe(const bytes &input) {
    scratch_dir dir;
    run_options piped;
    piped.feed_stdin = [&input](int fd) { write_all(fd, input); };
    return finished(dir, run_pcmlist(dir, {"/dev/stdin", "out.txt"}, piped));
}

conversion from_named_pipe(const bytes &input) {
    scratch_dir dir;
    const std::string fifo = dir.path("in.fifo");
    if (mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        write_all(fd, input);
        close(fd);
    });
    run_result run = run_pcmlist(dir, {"in.fifo", "out.txt"});
    // Lets the writer go if the tool never opened the pipe.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0) close(fd);
    return finished(dir, run);
}

void expect_same(const conversion &a, const conversion &b) {
    EXPECT_EQ(a.run.status, b.run.status);
    EXPECT_EQ(a.run.console, b.run.console);
    EXPECT_EQ(a.run.errors, b.run.errors);
    EXPECT_EQ(a.made_output, b.made_output);
    EXPECT_TRUE(a.output == b.output) << "outputs differ";
}

// Each input's table is checked too, so that two runs failing alike cannot pass as alike.
TEST(Pipes, NamedPipeGivesWhatTheFileGives) {
    if (!linux_run()) GTEST_SKIP() << "named pipes are a Linux case";
    const bytes eight_bit = header_line(8000, 8, 1) + values(tone, 1);
    const struct {
        bytes input;
        bool converts;
        bytes table;
    } cases[] = {
        {simple_wave(1, 22050, 16, tone), true, expected},
        {riff(chunk("JUNK", bytes(28, '\0')) + fmt16 + chunk("LIST", "INFO") + chunk("data", tone)),
         true, expected},
        {riff(format_chunk(1, 8000, 8, 18) + chunk("fact", le32(9)) + chunk("data", tone)), true,
         eight_bit},
        // Samples before the format chunk are not the sound that format describes.
        {riff(chunk("data", tone) + fmt16), true, header_line(22050, 16, 1)},
        {riff(chunk("LIST", "no format chunk")), false, {}},
        {"RIFF", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
        const conversion piped = from_named_pipe(c.input);
        expect_same(piped, from_file(c.input));
        EXPECT_EQ(piped.run.status == 0, c.converts);
        EXPECT_EQ(piped.made_output, c.converts);
        if (c.converts) {
            EXPECT_TRUE(piped.output == c.table) << "not the expected table";
        }
    }
}

// The command under test as run_pcmlist makes it, each word quoted for the shell: the runner
// PCMLIST_RUNNER names (qemu), then the tool PCMLIST_EXE names, else the one built here.
std::string command_under_test() {
    std::string words;
    if (const char *runner = std::getenv("PCMLIST_RUNNER")) {
        std::istringstream split(runner);
        for (std::string word; split >> word;)
            words += " '" + word + "'";
    }
    const char *exe = std::getenv("PCMLIST_EXE");
    return words + " '" + (exe && *exe ? exe : PCMLIST_DEFAULT_EXE) + "'";
}

TEST(Pipes, ProcessSubstitution) {
    if (!linux_run()) GTEST_SKIP() << "bash's <(...) is a Linux case";
    scratch_dir dir;
    dir.write("in.wav", riff(chunk("bext", "odd") + fmt16 + chunk("data", tone)));
    const std::string command = "cd '" + dir.root +
                                "' && bash -c '\"$@\" <(cat in.wav) out.txt' bash" +
                                command_under_test() + " >console.txt 2>errors.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("console.txt"), report(1, 22050, 16));
    EXPECT_EQ(dir.read("errors.txt"), "");
    EXPECT_EQ(dir.read("out.txt"), expected);
}

// A pipe cannot seek past a chunk: it reads past it, and must land on the same byte.
TEST(Pipes, ChunksOfTensOfMebibytes) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    const bytes junk = chunk("JUNK", bytes(40 << 20, '\x5a'));
    const bytes odd = chunk("odd ", bytes((24 << 20) + 1, '\x01'));
    for (const bytes &input : {riff(fmt16 + junk + chunk("data", tone)),
                               riff(junk + odd + fmt16 + odd + chunk("data", tone))}) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        conversion file = from_file(input);
        EXPECT_EQ(file.run.console, report(1, 22050, 16));
        EXPECT_EQ(file.output, expected);
        expect_same(from_pipe(input), file);
    }
}

// A live source (a recorder at the head of a pipeline): the report is on the console as soon
// as the header has arrived, while the samples are still to come.
TEST(Pipes, ReportComesWithTheHeader) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    const bytes input = simple_wave(1, 22050, 16, tone);
    const size_t header_bytes = 44;
    scratch_dir dir, console;
    const std::string console_file = console.path("console.txt");
    bool reported_early = false;
    run_options live;
    live.stdout_to = console_file;
    live.feed_stdin = [&](int fd) {
        write_all(fd, input.substr(0, header_bytes));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reported_early && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            reported_early = read_file(console_file) == report(1, 22050, 16);
        }
        write_all(fd, input.substr(header_bytes));
    };
    run_result run = run_pcmlist(dir, {"/dev/stdin", "out.txt"}, live);
    EXPECT_TRUE(reported_early) << "the report waited for more than the header";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(console_file), report(1, 22050, 16));
    EXPECT_EQ(dir.read("out.txt"), expected);
}

} // namespace
