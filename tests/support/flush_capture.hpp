// Test helper: a console that remembers where it was flushed, to show whether every line
// reached the terminal (or the pipe) as soon as it was written.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "console.hpp"

namespace testsupport {

// Collects the text written and the length of the text at every flush.
class FlushRecordingBuf : public std::streambuf {
public:
    const std::string& text() const { return text_; }
    const std::vector<std::size_t>& flushed_at() const { return flushed_at_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::string text_;
    std::vector<std::size_t> flushed_at_;
};

// Swaps the console for a flush-recording stream while the object lives.
class FlushCapture {
public:
    std::vector<std::string> lines() const;
    // The lines that were not flushed before the next one began (or before the end).
    std::vector<std::string> unflushed_lines() const;

private:
    FlushRecordingBuf buf_;
    std::ostream out_{&buf_};
    ConsoleSwap swap_{out_};
};

}  // namespace testsupport
