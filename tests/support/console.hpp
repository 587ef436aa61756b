// Test helper: collects what the system writes to its console while the object lives.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Splits text into its lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Swaps the console for a string stream on construction and gives back the console it
// found (standard output, or an outer capture) when it goes out of scope.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything written so far, line ends included.
    std::string str() const { return out_.str(); }
    std::vector<std::string> lines() const { return lines_of(out_.str()); }
    // Forgets what was written so far.
    void clear() { out_.str(""); }

private:
    std::ostream* previous_;
    std::ostringstream out_;
};

}  // namespace testsupport
