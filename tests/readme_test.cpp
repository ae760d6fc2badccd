// The documents must stay true to the program: the two READMEs show the same commands and CI
// runs command 2 as it stands; both man pages list every message, and carry the version that
// CMake and debian/changelog give.
#include "support.h"

#include <gtest/gtest.h>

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

TEST(DebianChangelog, TopEntryIsTheProjectVersion) {
    std::istringstream text(read_file(PCMLIST_SOURCE "/debian/changelog"));
    std::string top;
    std::getline(text, top);
    EXPECT_EQ(top.substr(0, top.find(')') + 1), "pcmlist (" PCMLIST_VERSION ")");
}

} // namespace
