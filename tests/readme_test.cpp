// The documents must stay true to the program: the two READMEs show the same commands and CI
// runs command 2 as it stands; both man pages list every message, and carry the version that
// CMake gives, which debian/changelog's upstream part is too.
#include "helper_programs.h"
#include "missing_tools.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <sstream>

namespace {

// The lines of every ```sh block, in order.
std::vector<std::string> command_lines(const std::string &path) {
    std::istringstream text(read_file(path));
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("```", 0) == 0)
            inside = !inside && line == "```sh";
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

TEST(Readme, BothLanguagesShowTheSameCommands) {
    const auto english = command_lines(PCMLIST_SOURCE "/README.md");
    const auto japanese = command_lines(PCMLIST_SOURCE "/README.ja.md");
    ASSERT_GE(english.size(), 2u);
    EXPECT_EQ(english, japanese);
}

TEST(Readme, CiRunsCommandTwo) {
    const std::string ci_path = PCMLIST_SOURCE "/.ci/run";
    if (!std::ifstream(ci_path))
        GTEST_SKIP() << ci_path << " is not in this tree (a source package comes without CI)";
    const auto commands = command_lines(PCMLIST_SOURCE "/README.md");
    ASSERT_GE(commands.size(), 2u);
    const bytes ci = read_file(ci_path);
    EXPECT_NE(ci.find("\n" + commands[1] + "\n"), bytes::npos) << commands[1];
}

const char *const man_pages[] = {PCMLIST_SOURCE "/pcmlist.1", PCMLIST_SOURCE "/pcmlist.ja.1"};

// The lines of a man page's section, from its .SH line to the next.
std::vector<std::string> section(const std::string &page, const std::string &name) {
    std::istringstream text(read_file(page));
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(".SH", 0) == 0)
            inside = line == ".SH " + name || line == ".SH \"" + name + "\"";
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// Shift_JIS (as the program writes it) to UTF-8 (as the man pages hold it).
std::string utf8_from_sjis(const bytes &sjis) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv has no CP932";
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string in = sjis, out(sjis.size() * 3, '\0');
    char *from = in.data(), *to = out.data();
    size_t left = in.size(), room = out.size();
    const size_t done = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    EXPECT_NE(done, static_cast<size_t>(-1)) << "not Shift_JIS: " << sjis;
    out.resize(out.size() - room);
    return out;
}

// Each message of the program in UTF-8, with "\x01" where it shows a file's name, and its
// line end dropped: the man page shows the name in italics, so only the text around it is
// looked for, on one line.
std::vector<std::string> messages() {
    const std::string name = "\x01";
    std::vector<std::string> texts;
    for (const bytes &sjis : {input_open_failed(name), output_open_failed(name), write_failed(name),
                              read_failed(name), sjis_not_wave}) {
        std::string text = utf8_from_sjis(sjis);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        texts.push_back(text);
    }
    // The banner, its version in place of the name, and the usage.
    texts.push_back("pcmlist \x01 - WAVEファイルのサンプルを16進テキストにします");
    texts.push_back("pcmlist <wavefile> <outfile>");
    // The progress line's two forms, a number where the name would be.
    texts.push_back("変換中 \x01%  書き込み");
    texts.push_back("変換中 書き込み \x01 MB  ");
    return texts;
}

bool shows(const std::vector<std::string> &lines, const std::string &message) {
    const size_t name = message.find('\x01');
    const std::string before = message.substr(0, name);
    const std::string after = name == std::string::npos ? "" : message.substr(name + 1);
    for (const std::string &line : lines) {
        const size_t at = line.find(before);
        if (at != std::string::npos && line.find(after, at + before.size()) != std::string::npos)
            return true;
    }
    return false;
}

TEST(ManPages, DiagnosticsListEveryMessage) {
    const std::string titles[] = {"DIAGNOSTICS", "診断メッセージ"};
    for (int page = 0; page < 2; ++page) {
        const auto lines = section(man_pages[page], titles[page]);
        ASSERT_FALSE(lines.empty()) << man_pages[page] << " has no " << titles[page];
        for (const std::string &message : messages())
            EXPECT_TRUE(shows(lines, message)) << man_pages[page] << " lacks " << message;
    }
}

TEST(ManPages, TitleLinesCarryTheProjectVersion) {
    for (const char *page : man_pages) {
        std::istringstream text(read_file(page));
        std::string line;
        while (std::getline(text, line) && line.rfind(".TH ", 0) != 0) {
        }
        EXPECT_NE(line.find("\"pcmlist " PCMLIST_VERSION "\""), std::string::npos)
            << page << ": " << line;
    }
}

// mandoc reads both pages without a warning (a date it cannot parse is one); its notes on
// style, such as source lines longer than 80 bytes, are not warnings. It runs on the real
// clock: under faketime's clock set back, the page's date is one in the future.
TEST(ManPages, MandocFindsNothingToWarnOf) {
    if (!program_on_path("mandoc")) SKIP_MISSING("mandoc is missing (Debian package mandoc)");
    for (const char *page : man_pages) {
        const std::string command =
            without_preload("mandoc -Tlint '" + std::string(page) + "' 2>&1");
        FILE *lint = popen(command.c_str(), "r");
        ASSERT_NE(lint, nullptr);
        std::string said;
        char piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, lint)) > 0;)
            said.append(piece, got);
        pclose(lint);
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.find(": STYLE: "), std::string::npos) << page << ": " << line;
    }
}

// The upstream version of the newest entry of a Debian changelog that is not binary-only: its
// leading dotted numbers, so that no epoch, Debian revision or suffix a rebuild, a stable
// update or a downstream adds (1.0.0-1, 1.0.0+b1, 1.0.0+deb13u1, 1.0.0ubuntu1) counts.
std::string changelog_upstream_version(const std::string &changelog) {
    std::istringstream text(changelog);
    for (std::string line; std::getline(text, line);) {
        const size_t open = line.find(" (");
        const size_t close = line.find(')', open);
        if (line.empty() || line[0] == ' ' || open == std::string::npos ||
            close == std::string::npos)
            continue;
        if (line.find("binary-only=yes", close) != std::string::npos) continue;
        std::string version = line.substr(open + 2, close - open - 2);
        const size_t epoch = version.find(':');
        if (epoch != std::string::npos) version.erase(0, epoch + 1);
        size_t end = 0;
        while (end < version.size() &&
               (std::isdigit(static_cast<unsigned char>(version[end])) ||
                (version[end] == '.' && end + 1 < version.size() &&
                 std::isdigit(static_cast<unsigned char>(version[end + 1])))))
            ++end;
        return version.substr(0, end);
    }
    return "";
}

struct changelog_case {
    std::string name;
    std::string entries;
    bool accepted;
};

const changelog_case changelog_cases[] = {
    {"release", "pcmlist (" PCMLIST_VERSION ") unstable; urgency=medium\n", true},
    {"binnmu",
     "pcmlist (" PCMLIST_VERSION "+b1) unstable; urgency=medium, binary-only=yes\n\n"
     "pcmlist (" PCMLIST_VERSION ") unstable; urgency=medium\n",
     true},
    // A binary-only entry alone says nothing of the source's version.
    {"binnmu_of_an_older_release",
     "pcmlist (0.9.0+b1) unstable; urgency=medium, binary-only=yes\n\n"
     "pcmlist (" PCMLIST_VERSION ") unstable; urgency=medium\n",
     true},
    {"stable_update", "pcmlist (" PCMLIST_VERSION "+deb13u1) trixie; urgency=medium\n", true},
    {"debian_revision", "pcmlist (" PCMLIST_VERSION "-1) unstable; urgency=medium\n", true},
    {"ubuntu", "pcmlist (" PCMLIST_VERSION "ubuntu1) plucky; urgency=medium\n", true},
    {"epoch", "pcmlist (1:" PCMLIST_VERSION "-2) unstable; urgency=medium\n", true},
    {"another_version", "pcmlist (1.0.1) unstable; urgency=medium\n", false},
    {"a_longer_version", "pcmlist (" PCMLIST_VERSION ".1) unstable; urgency=medium\n", false},
    {"binnmu_on_top_of_another_version",
     "pcmlist (" PCMLIST_VERSION "+b1) unstable; urgency=medium, binary-only=yes\n\n"
     "pcmlist (0.9.0) unstable; urgency=medium\n",
     false},
};

void PrintTo(const changelog_case &c, std::ostream *os) {
    *os << c.name;
}

class ChangelogVersion : public testing::TestWithParam<changelog_case> {};

TEST_P(ChangelogVersion, UpstreamPartAloneIsCompared) {
    const changelog_case &c = GetParam();
    EXPECT_EQ(changelog_upstream_version(c.entries) == PCMLIST_VERSION, c.accepted)
        << c.entries << "gives " << changelog_upstream_version(c.entries);
}

INSTANTIATE_TEST_SUITE_P(Versions, ChangelogVersion, testing::ValuesIn(changelog_cases),
                         case_name<changelog_case>);

TEST(DebianChangelog, NewestSourceEntryIsTheProjectVersion) {
    EXPECT_EQ(changelog_upstream_version(read_file(PCMLIST_SOURCE "/debian/changelog")),
              PCMLIST_VERSION);
}

} // namespace
