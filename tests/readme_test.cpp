// The two READMEs tell people what to type: their command blocks must stay the same, and CI
// must run the README's command 2 as it stands.
#include "support.h"

#include <gtest/gtest.h>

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
    const auto commands = command_lines(PCMLIST_SOURCE "/README.md");
    ASSERT_GE(commands.size(), 2u);
    const bytes ci = read_file(PCMLIST_SOURCE "/.ci/run");
    EXPECT_NE(ci.find("\n" + commands[1] + "\n"), bytes::npos) << commands[1];
}

} // namespace
