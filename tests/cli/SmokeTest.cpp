/*
 * Runs the tool with no arguments and requires an exit status other than 127.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

TEST(Smoke, ToolRuns) {
    auto r = kavru_test::RunTool({});
    EXPECT_NE(r.status, 127);
}
