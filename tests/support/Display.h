#pragma once

#include <QTest>

// For tests that start an office with windows. scripts/test.sh gives the
// tests listed in tests/CMakeLists.txt (label "display") a virtual display
// and sets MW_DISPLAY_REQUIRED; there a test without a display fails (it is
// missing from that list), elsewhere it is skipped.
#define MW_NEED_DISPLAY()                                                                           \
    do {                                                                                            \
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                               \
            if (!qEnvironmentVariableIsEmpty("MW_DISPLAY_REQUIRED"))                                \
                QFAIL("no display: add the test to MW_DISPLAY_TESTS in tests/CMakeLists.txt");      \
            QSKIP("no display (scripts/test.sh runs this test with one)");                          \
        }                                                                                           \
    } while (false)
