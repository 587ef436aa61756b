// Test helper: collects what the system writes to its console while the object lives.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Splits text into its lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Makes `out` the system's console on construction and gives back the console it found
// (standard output, or an outer capture) when it goes out of scope.
class ConsoleSwap {
public:
    explicit ConsoleSwap(std::ostream& out);
    ~ConsoleSwap();
    ConsoleSwap(const ConsoleSwap&) = delete;
    ConsoleSwap& operator=(const ConsoleSwap&) = delete;

private:
    std::ostream* previous_;
};

// Collects the console in a string while the object lives.
class ConsoleCapture {
public:
    // Everything written so far, line ends included.
    std::string str() const { return out_.str(); }
    std::vector<std::string> lines() const { return lines_of(out_.str()); }
    // Forgets what was written so far.
    void clear() { out_.str(""); }

private:
    std::ostringstream out_;
    ConsoleSwap swap_{out_};
};

}  // namespace testsupport
