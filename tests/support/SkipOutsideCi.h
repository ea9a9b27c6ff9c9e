#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// For a test that cannot run on this machine (a package, a privilege or a
// build product missing): on a developer's machine it skips with the reason;
// where CI is set, as CI services set it, it fails, so a suite that passes
// there has run every test. Returns from the test, like FAIL() and
// GTEST_SKIP(); `why` may be a chain of `<<` operands.
#define SKIP_OUTSIDE_CI(why)                                                                       \
    do {                                                                                           \
        if (std::getenv("CI"))                                                                     \
            FAIL() << why << " (CI must run this test)";                                           \
        GTEST_SKIP() << why;                                                                       \
    } while (false)
