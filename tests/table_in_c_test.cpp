// The table in a C program: the README's recipes, taken from it as written, turn real tables
// into C constants that a real compiler takes without a warning and that give back the WAVE
// file's sample bytes; the example program does the same with the chime; the man pages show
// the same recipes.
#include "missing_tools.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace {

const char *const section_title = "## Using the table in a program";

struct code_block {
    std::string language;
    std::vector<std::string> lines;
};

// The fenced blocks of one section of a Markdown file, in order.
std::vector<code_block> section_blocks(const std::string &path, const std::string &title) {
    std::istringstream text(read_file(path));
    std::vector<code_block> blocks;
    bool in_section = false, in_block = false;
    for (std::string line; std::getline(text, line);) {
        if (!in_block && line.rfind("## ", 0) == 0) in_section = line == title;
        if (!in_section) continue;
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            if (in_block) blocks.push_back({line.substr(3), {}});
        } else if (in_block) {
            blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

// A recipe of the README, known by how its line starts. Those that make numbers of 16-bit
// values go into an array of uint16_t, the others into one of bytes.
struct recipe {
    std::string name;
    std::string start;
    bool values16;
    bool from_the_tool; // runs pcmlist itself, in place of reading out.txt
    std::vector<std::string> needs;
};

const recipe recipes[] = {
    {"awk", "LC_ALL=C awk ", false, false, {"awk"}},
    {"xxd", "tail -n +2 out.txt | xxd ", false, false, {"tail", "xxd"}},
    {"sed_uint16", "LC_ALL=C sed ", true, false, {"sed", "awk"}},
    {"pipe", "pcmlist in.wav /dev/stdout | ", false, true, {"tail", "xxd"}},
};

void PrintTo(const recipe &r, std::ostream *os) {
    *os << r.name;
}

// The section's first sh block: the recipes.
std::vector<std::string> recipe_lines() {
    for (const code_block &block : section_blocks(PCMLIST_SOURCE "/README.md", section_title))
        if (block.language == "sh") return block.lines;
    return {};
}

// Whether the shell finds `program`.
bool on_path(const std::string &program) {
    return program_on_path(program);
}

// `command` run by sh in `dir`, its output and errors into log.txt there: its exit status,
// or -1 where it did not end by itself.
int shell(const scratch_dir &dir, const std::string &command) {
    const std::string line =
        "cd '" + dir.root + "' && { " + command + "\n} >log.txt 2>&1 </dev/null";
    const int status = std::system(line.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes for sh around any word.
std::string sh_quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The tool as the shell runs it: what PCMLIST_RUNNER puts in front (qemu), then the binary.
std::string tool_command() {
    std::string words;
    if (const char *runner = std::getenv("PCMLIST_RUNNER")) {
        std::istringstream split(runner);
        for (std::string word; split >> word;)
            words += sh_quoted(word) + " ";
    }
    const char *exe = std::getenv("PCMLIST_EXE");
    return words + sh_quoted(exe && *exe ? exe : PCMLIST_DEFAULT_EXE);
}

// A program that writes a 16-bit table's values back out as the WAVE file holds them, each
// low byte first; the byte tables go through the example program itself.
const char *const values16_program = R"(#include <stdint.h>
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static const uint16_t sound[] = {
#include "sound.inc"
};

int main(void)
{
    size_t i;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (i = 0; i < sizeof sound / sizeof sound[0]; ++i) {
        putchar(sound[i] & 0xff);
        putchar(sound[i] >> 8);
    }
    return fflush(stdout) != 0;
}
)";

const char *const strict = "-Wall -Wextra -pedantic -Werror";

struct wave_case {
    std::string name;
    uint16_t channels;
    uint16_t bits;
    bytes samples;
};

// `count` values of digits alone (10,20,30,40,99,80), which compile when left bare, into other
// bytes: at 2 * 17 the table ends with its line end where the others end with a comma; at 18 its
// last line is a value alone, with no line end.
bytes digits_alone(size_t count) {
    const bytes six = "\x10\x20\x30\x40\x99\x80";
    bytes out;
    while (out.size() < count)
        out += six;
    return out.substr(0, count);
}

// Every byte value in the 8-bit table, so every trap of the bare table is in it (a2, 8e,
// 1e05); 16-bit values from 0x8000 up, as int16_t cannot hold them.
const wave_case waves[] = {
    {"mono8_every_byte", 1, 8, ramp(256)},
    {"mono8_digits_alone", 1, 8, digits_alone(2 * 17)},
    {"mono8_eighteen_digits", 1, 8, digits_alone(18)},
    {"mono16", 1, 16, ramp(256, 0x70)},
    {"mono16_two_samples", 1, 16, ramp(4, 0x70)},
    {"stereo16", 2, 16, ramp(17 * 8 * 2, 0xc5)},
};

// A Windows run (pcmlist.exe under wine): the MinGW compiler's program runs there too.
bool windows_run() {
    const char *runner = std::getenv("PCMLIST_RUNNER");
    return runner && std::string(runner).find("wine") != std::string::npos;
}

// The recipe on one table: sound.inc holds ASCII alone (the Shift_JIS header line left out,
// as the README says, since a compiler may take its bytes for invalid source text), the array
// compiles without a warning with each of `compilers`, and the program writes the very sample
// bytes of the WAVE file; compiled with MinGW too where `mingw` names it.
void try_recipe(const recipe &r, const std::string &line, const wave_case &wave,
                const std::vector<std::string> &compilers, const std::string &mingw) {
    scratch_dir dir;
    dir.write("in.wav", simple_wave(wave.channels, 8000, wave.bits, wave.samples));
    std::string script = line;
    if (r.from_the_tool) {
        script = "pcmlist() { " + tool_command() + " \"$@\"; }\n" + line;
    } else {
        const run_result run = run_pcmlist(dir, {"in.wav", "out.txt"});
        ASSERT_EQ(run.status, 0) << run.console;
    }
    ASSERT_EQ(shell(dir, script), 0) << dir.read("log.txt");
    const bytes include = dir.read("sound.inc");
    ASSERT_FALSE(include.empty());
    EXPECT_EQ(include.back(), '\n') << "sound.inc does not end with a line end";
    const auto other = std::find_if(include.begin(), include.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    ASSERT_TRUE(other == include.end()) << "not ASCII:\n" << include;

    dir.write("program.c",
              r.values16 ? bytes(values16_program) : read_file(PCMLIST_EXAMPLES "/chime.c"));
    for (const std::string &compiler : compilers) {
        SCOPED_TRACE(compiler);
        ASSERT_EQ(shell(dir, compiler + " " + strict + " -o program program.c"), 0)
            << dir.read("log.txt") << "\nsound.inc:\n"
            << include;
        ASSERT_EQ(shell(dir, "./program >written.raw"), 0) << dir.read("log.txt");
        EXPECT_TRUE(dir.read("written.raw") == wave.samples) << "sound.inc:\n" << include;
    }

    if (mingw.empty()) return;
    ASSERT_EQ(shell(dir, mingw + " " + strict + " -o program.exe program.c"), 0)
        << dir.read("log.txt");
    ASSERT_EQ(shell(dir, "wine program.exe >written.raw"), 0) << dir.read("log.txt");
    EXPECT_TRUE(dir.read("written.raw") == wave.samples) << "the MinGW build under wine";
}

class TableInC : public testing::TestWithParam<recipe> {};

// Each recipe of the README, as written there, on every table it is for.
TEST_P(TableInC, RecipeGivesTheSampleBytes) {
    const recipe &r = GetParam();
    std::string line;
    for (const std::string &candidate : recipe_lines())
        if (candidate.rfind(r.start, 0) == 0) {
            EXPECT_EQ(line, "") << "two recipes start with " << r.start;
            line = candidate;
        }
    ASSERT_NE(line, "") << "README.md's \"" << (section_title + 3) << "\" has no recipe " << r.start
                        << "...";
    for (const std::string &program : r.needs)
        if (!on_path(program)) SKIP_MISSING(program << " is not installed");
    // gcc, or the system's cc where there is no gcc, and clang: they differ in what they take
    // (clang refuses a file whose last line has no line end).
    std::vector<std::string> compilers;
    if (on_path("gcc"))
        compilers.push_back("gcc");
    else if (on_path("cc"))
        compilers.push_back("cc");
    else
        SKIP_MISSING("no C compiler (gcc or cc) is installed");
    const bool clang = on_path("clang");
    if (clang) compilers.push_back("clang");
    if (r.from_the_tool && !linux_run())
        GTEST_SKIP() << "/dev/stdout is no path to the Windows build";
    std::string mingw;
    if (windows_run()) {
        mingw = "x86_64-w64-mingw32-gcc";
        if (!on_path(mingw)) {
            std::printf("%s is not installed: the tables are compiled for this machine alone\n",
                        mingw.c_str());
            mingw.clear();
        }
    }
    for (const wave_case &wave : waves) {
        if (r.values16 && wave.bits != 16) continue;
        SCOPED_TRACE(wave.name + ": " + line);
        try_recipe(r, line, wave, compilers, mingw);
    }
    if (!clang) SKIP_MISSING("clang is not installed (Debian package clang): tried with gcc alone");
}

INSTANTIATE_TEST_SUITE_P(Readme, TableInC, testing::ValuesIn(recipes), case_name<recipe>);

// A recipe added to the README is one the test above knows how to try.
TEST(TableInCReadme, EveryRecipeIsTried) {
    const std::vector<std::string> lines = recipe_lines();
    ASSERT_FALSE(lines.empty()) << "README.md has no sh block under " << section_title;
    for (const std::string &line : lines) {
        bool known = false;
        for (const recipe &r : recipes)
            known = known || line.rfind(r.start, 0) == 0;
        EXPECT_TRUE(known) << "no test tries: " << line;
    }
}

// The example's one build command, from the README, makes a program that writes the chime's
// sample bytes: what chime.wav holds in its data chunk.
TEST(TableInCReadme, ExampleWritesTheChimeBack) {
    std::string command;
    for (const code_block &block : section_blocks(PCMLIST_SOURCE "/README.md", section_title))
        for (const std::string &line : block.lines)
            if (block.language == "sh" && line.find("examples/chime.c") != std::string::npos)
                command = line;
    ASSERT_NE(command, "") << "README.md has no command that builds examples/chime.c";
    if (!on_path("cc")) SKIP_MISSING("no C compiler (cc) is installed");
    if (!on_path("awk")) SKIP_MISSING("awk is not installed");

    // The project folder as the command finds it after command 1.
    scratch_dir dir;
    ASSERT_EQ(shell(dir, "mkdir examples build-release"), 0);
    for (const char *name : {"chime.c", "chime.txt", "chime.wav"})
        dir.write(std::string("examples/") + name,
                  read_file(std::string(PCMLIST_EXAMPLES "/") + name));
    ASSERT_EQ(shell(dir, command), 0) << dir.read("log.txt");
    ASSERT_EQ(shell(dir, "build-release/chime >chime.raw"), 0) << dir.read("log.txt");

    const bytes wave = read_file(PCMLIST_EXAMPLES "/chime.wav");
    const size_t data = wave.find("data");
    ASSERT_NE(data, bytes::npos);
    size_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(wave[data + 4 + i]);
    ASSERT_EQ(size, 40u);
    EXPECT_TRUE(dir.read("chime.raw") == wave.substr(data + 8, size));
}

// The man pages' recipes, with their continued lines joined and roff's escapes read, are the
// README's, to the byte.
TEST(TableInCReadme, ManPagesShowTheReadmeRecipes) {
    const std::vector<std::string> readme = recipe_lines();
    for (const char *page : {PCMLIST_SOURCE "/pcmlist.1", PCMLIST_SOURCE "/pcmlist.ja.1"}) {
        std::istringstream text(read_file(page));
        std::vector<std::string> shown;
        bool example = false, continued = false;
        for (std::string line; std::getline(text, line);) {
            if (line == ".EX" || line == ".EE") {
                example = line == ".EX";
                continue;
            }
            if (!example) continue;
            std::string plain;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line.compare(i, 4, "\\(aq") == 0) {
                    plain += '\'';
                    i += 3;
                } else if (line.compare(i, 2, "\\-") == 0 || line.compare(i, 2, "\\e") == 0) {
                    plain += line[i + 1] == '-' ? '-' : '\\';
                    ++i;
                } else {
                    plain += line[i];
                }
            }
            if (continued) plain.erase(0, plain.find_first_not_of(' '));
            if (continued)
                shown.back() += plain;
            else
                shown.push_back(plain);
            continued = shown.back().size() >= 2 &&
                        shown.back().compare(shown.back().size() - 2, 2, " \\") == 0;
            if (continued) shown.back().pop_back();
        }
        int found = 0;
        for (const std::string &line : shown) {
            if (line.find("> sound.inc") == std::string::npos) continue;
            ++found;
            bool same = false;
            for (const std::string &recipe : readme)
                same = same || recipe == line;
            EXPECT_TRUE(same) << page << " shows a recipe the README does not:\n" << line;
        }
        EXPECT_GE(found, 2) << page << " shows no recipes";
    }
}

} // namespace
