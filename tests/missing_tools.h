// A test whose tool or setup is missing here: a skip on a machine that may lack it, a failure
// in a stage that installed every tool its tests need (PCMLIST_REQUIRE_TOOLS=1), where a skip
// would hide that the tool or its setup is broken.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool tools_required() {
    const char *set = std::getenv("PCMLIST_REQUIRE_TOOLS");
    return set && *set && std::strcmp(set, "0") != 0;
}

// SKIP_MISSING("bindfs cannot mount here: " << run.errors); ends the test (or the helper
// function it stands in) as GTEST_SKIP and GTEST_FAIL do.
#define SKIP_MISSING(why)                                                                          \
    do {                                                                                           \
        if (tools_required())                                                                      \
            GTEST_FAIL() << why << " (PCMLIST_REQUIRE_TOOLS: this stage has every tool)";          \
        else                                                                                       \
            GTEST_SKIP() << why;                                                                   \
    } while (0)
