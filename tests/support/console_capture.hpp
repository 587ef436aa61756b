// Test helper: a GoogleTest fixture that captures the console for each test.
#pragma once

#include <gtest/gtest.h>

#include "console.hpp"

namespace testsupport {

// A fixture for suites that check console lines: `console` captures for each test.
class ConsoleTest : public ::testing::Test {
protected:
    ConsoleCapture console;
};

}  // namespace testsupport
