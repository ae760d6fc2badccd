// Outputs that only Windows has, under wine: a named pipe served by another program, the NUL
// device, and the input reached again through another drive letter.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const bytes samples = ramp(200000, 7); // more than the pipe's buffer holds
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes text = header_line(8000, 8, 1) + values(samples, 1);

// The file appears and holds `line` within 20 s.
bool says(const std::string &file, const std::string &line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(file.c_str(), R_OK) == 0 && read_file(file).find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(WindowsOutputs, NamedPipeGetsTheWholeText) {
    if (linux_run()) GTEST_SKIP() << "a Windows case: run under wine";
    const char *exe = std::getenv("PCMLIST_EXE");
    ASSERT_TRUE(exe && *exe);
    const std::string server =
        std::string(exe).substr(0, std::string(exe).rfind('/') + 1) + "pipe_server.exe";
    scratch_dir dir;
    dir.write("in.wav", sound);
    const std::string name = "pcmlist-test-" + std::to_string(getpid());
    const std::string command = "cd '" + dir.root + "' && " + std::getenv("PCMLIST_RUNNER") + " '" +
                                server + "' " + name + " got.txt >said.txt 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(says(dir.path("said.txt"), "ready")) << "the pipe server did not start";
    run_result run = run_pcmlist(dir, {"in.wav", "\\\\.\\pipe\\" + name});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    ASSERT_TRUE(says(dir.path("said.txt"), "done")) << "the pipe server did not finish";
    EXPECT_TRUE(dir.read("got.txt") == text) << "the pipe's reader got other text";
}

TEST(WindowsOutputs, NulTakesTheText) {
    if (linux_run()) GTEST_SKIP() << "a Windows case: run under wine";
    scratch_dir dir;
    dir.write("in.wav", sound);
    run_result run = run_pcmlist(dir, {"in.wav", "NUL"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    EXPECT_EQ(run.errors, "");
}

// CON is the console itself: the text shows there, after the report (a run without a console
// cannot open it, as before).
TEST(WindowsOutputs, ConShowsTheText) {
    if (linux_run()) GTEST_SKIP() << "a Windows case: run under wine";
    const std::string missing = terminal_missing();
    if (!missing.empty()) SKIP_MISSING(missing);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, ramp(20, 0x30)));
    terminal_options options;
    options.locale = "ja_JP.UTF-8";
    terminal_result run = run_on_terminal(dir, {"in.wav", "CON"}, options);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> shown = {"チャンネル数1",
                                            "サンプリング周波数8000",
                                            "ビット数8",
                                            "/*周波数8000　8bit 1ch*/",
                                            "30,31,32,33,34,35,36,37,38,39,3a,3b,3c,3d,3e,3f,40",
                                            "41,42,43,"};
    EXPECT_EQ(run.screen, shown);
}

// A file of wine's drive C: reached again through drive Z: (where the unix root is), by a
// hard link: two volume serial numbers, one file. It is refused; another file is not. Both
// names are made in the prefix's own folder, which need not share a file system with the
// test's scratch folder (a /tmp on tmpfs), so no rename or link crosses the two.
TEST(WindowsOutputs, InputThroughAnotherDriveLetter) {
    if (linux_run()) GTEST_SKIP() << "a Windows case: run under wine";
    const char *prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) SKIP_MISSING("WINEPREFIX names no wine prefix");
    scratch_dir dir;
    const std::string folder = "pcmlist-test-" + std::to_string(getpid());
    const std::string on_c = std::string(prefix) + "/drive_c/" + folder;
    ASSERT_EQ(std::system(("mkdir -p '" + on_c + "'").c_str()), 0);
    std::ofstream made(on_c + "/in.wav", std::ios::binary);
    made << sound;
    made.close();
    ASSERT_TRUE(made) << "cannot write " << on_c << "/in.wav";
    ASSERT_EQ(link((on_c + "/in.wav").c_str(), (on_c + "/link.wav").c_str()), 0);
    const std::string input = "C:\\" + folder + "\\in.wav";
    std::string on_z = "Z:" + on_c + "/link.wav";
    for (char &c : on_z)
        if (c == '/') c = '\\';

    run_result refused = run_pcmlist(dir, {input, on_z});
    run_result other = run_pcmlist(dir, {input, "out.txt"});
    const bytes input_after = read_file(on_c + "/in.wav");
    EXPECT_EQ(std::system(("rm -rf '" + on_c + "'").c_str()), 0) << "cannot remove " << on_c;

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.console, report(1, 8000, 8) + output_open_failed(on_z));
    EXPECT_TRUE(input_after == sound) << "the input was overwritten";
    EXPECT_EQ(other.status, 0);
    EXPECT_TRUE(dir.read("out.txt") == text);
}

} // namespace
