/*
 * Records the text written to a stream and its length at each sync, which a flush triggers;
 * unflushed_lines then reports each newline-ended line whose end was not a flush point.
 */
#include "flush_capture.hpp"

#include <algorithm>

namespace testsupport {

FlushRecordingBuf::int_type FlushRecordingBuf::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize FlushRecordingBuf::xsputn(const char* s, std::streamsize n) {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
}

int FlushRecordingBuf::sync() {
    flushed_at_.push_back(text_.size());
    return 0;
}

std::vector<std::string> FlushCapture::lines() const { return lines_of(buf_.text()); }

std::vector<std::string> FlushCapture::unflushed_lines() const {
    const std::string& text = buf_.text();
    const std::vector<std::size_t>& flushes = buf_.flushed_at();
    std::vector<std::string> unflushed;
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         begin = end + 1, end = text.find('\n', begin)) {
        // A line counts as flushed only with a flush exactly past its newline: for "a\nb\n"
        // flushed at 2, only b is reported, and a last line without a newline is never checked.
        if (std::find(flushes.begin(), flushes.end(), end + 1) == flushes.end())
            unflushed.push_back(text.substr(begin, end - begin));
    }
    return unflushed;
}

}  // namespace testsupport
