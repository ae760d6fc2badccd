// What the end-to-end tests share, each job in a file of its own: scratch files, runs of the
// tool, the expected texts, the WAVE builder and runs on a terminal.
#pragma once

#include "expected_text.h"
#include "missing_tools.h"
#include "scratch.h"
#include "terminal_run.h"
#include "tool_run.h"
#include "wave_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A gtest parameter name made from a case's `name`: letters and digits, the rest as '_'.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
