#include "liball/freeformat.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liball/bigalloc.hpp"
#include "liball/errors.hpp"
#include "liball/freeformat_chars.hpp"

namespace liball::ff {

using chars::is_blank;
using chars::is_digit;
using chars::is_separator;

namespace {

// The characters of an offending item that a message quotes.
constexpr std::size_t quoted_length = 40;

[[noreturn]] void cannot_open(const std::string& path, std::string_view cause) {
    throw InputError("cannot open input file \"" + path + "\": " + std::string(cause));
}

// Opens an input file, which must be a regular file: a directory, a pipe or a device in its
// place is bad input, as a missing file is.  st receives its status.
std::FILE* open_input(const std::string& path, struct stat& st) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait for one; a regular
    // file's reads do not heed it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannot_open(path, error_text(errno));
    std::string refusal;
    if (::fstat(fd, &st) != 0)
        refusal = error_text(errno);
    else if (S_ISDIR(st.st_mode))
        refusal = error_text(EISDIR);
    else if (!S_ISREG(st.st_mode))
        refusal = "not a regular file";
    std::FILE* file = refusal.empty() ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (refusal.empty()) refusal = error_text(errno);
        ::close(fd);
        cannot_open(path, refusal);
    }
    return file;
}

// True when the last read of a stream stopped at a read error, not at the end of its input.
// std::cin reads through the C library's stdin, which keeps the error to itself (standard
// input a directory, an I/O error); another stream reports one by its badbit.
bool stopped_by_error(const std::istream& in) {
    return in.bad() || (&in == &std::cin && std::ferror(stdin));
}

}  // namespace

Reader::Reader(const std::string& path, std::size_t block_size) : name_(path) {
    struct stat st;
    file_.reset(open_input(path, st));
    // A small file needs no larger block than itself (one byte more, to see its end).
    block_size = std::min(block_size, static_cast<std::size_t>(st.st_size) + 1);
    const std::size_t bytes = std::max<std::size_t>(block_size, 1);
    bigalloc::allocating("reading " + path, bytes, [&] { grow_buffer(bytes); });
}

Reader::Reader(std::istream& in, std::string name)
    : name_(std::move(name)), stream_(&in), buf_(256) {}

void Reader::grow_buffer(std::size_t bytes) {
    bigalloc::Buffer<char> bigger(bytes);
    if (end_ > 0) std::memcpy(bigger.data(), buf_.data(), end_);
    buf_ = std::move(bigger);
}

bool Reader::refill() {
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (stream_) {
        std::string text;
        errno = 0;
        if (!std::getline(*stream_, text)) {
            const int cause = errno;
            if (stopped_by_error(*stream_))
                throw InputError(with_cause("cannot read " + name_, cause));
            eof_ = true;
            return false;
        }
        if (!stream_->eof()) text += '\n';
        if (end_ + text.size() > buf_.size()) grow_buffer(end_ + text.size());
        std::memcpy(buf_.data() + end_, text.data(), text.size());
        end_ += text.size();
        return true;
    }
    if (end_ == buf_.size()) grow_buffer(buf_.size() * 2);  // a token longer than a block
    std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_.get());
    if (got == 0) {
        if (std::ferror(file_.get()))
            throw SystemFailure(with_cause("cannot read input file \"" + name_ + "\"", errno));
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool Reader::ensure(std::size_t n) {
    while (end_ - pos_ < n)
        if (!refill()) return false;
    return true;
}

void Reader::end_record() {
    for (;;) {
        const char* start = buf_.data() + pos_;
        const void* nl = std::memchr(start, '\n', end_ - pos_);
        if (nl) {
            pos_ += static_cast<const char*>(nl) - start + 1;
            ++line_;
            at_line_start_ = true;
            return;
        }
        pos_ = end_;
        if (!refill()) {
            at_line_start_ = true;
            return;
        }
    }
}

void Reader::begin_record() {
    if (!at_line_start_) end_record();
}

bool Reader::skip_record() {
    begin_record();
    if (!ensure(1)) return false;
    at_line_start_ = false;
    end_record();
    return true;
}

std::int64_t Reader::count_records() {
    std::int64_t n = 0;
    while (skip_record()) ++n;
    return n;
}

void Reader::rewind() { seek(0, 1); }

int Reader::descriptor() const { return file_ ? ::fileno(file_.get()) : -1; }

std::int64_t Reader::offset() const {
    if (!file_) throw ContractViolation("no offset in \"" + name_ + "\": not a file");
    const off_t read = ::ftello(file_.get());
    if (read < 0)
        throw SystemFailure(with_cause("cannot read input file \"" + name_ + "\"", errno));
    return static_cast<std::int64_t>(read) - static_cast<std::int64_t>(end_ - pos_);
}

void Reader::seek(std::int64_t offset, std::int64_t line) {
    if (!file_) throw ContractViolation("cannot rewind \"" + name_ + "\": not a file");
    if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        throw SystemFailure(with_cause("cannot read input file \"" + name_ + "\"", errno));
    pos_ = end_ = 0;
    eof_ = false;
    at_line_start_ = true;
    line_ = line;
}

bool Reader::next_token(std::string_view& tok) {
    for (;;) {
        if (pos_ == end_ && !refill()) return false;
        char c = buf_[pos_];
        if (c == '\n') {
            ++pos_;
            ++line_;
            at_line_start_ = true;
        } else if (is_blank(c)) {
            ++pos_;
            at_line_start_ = false;
        } else {
            break;
        }
    }
    // The token's length so far, not an index: a refill moves the unread bytes to the front
    // of the buffer, also when it finds the end of the input.
    std::size_t scanned = 0;
    for (;;) {
        std::size_t k = pos_ + scanned;
        while (k < end_ && !is_separator(buf_[k])) ++k;
        scanned = k - pos_;
        if (k < end_ || !refill()) break;  // a separator, or the end of the input
    }
    const std::size_t k = pos_ + scanned;
    tok = std::string_view(buf_.data() + pos_, k - pos_);
    pos_ = k;
    at_line_start_ = false;
    return true;
}

template <class T>
bool Reader::parse_number(T& v) {
    std::string_view tok;
    if (!next_token(tok)) {
        failure_ = Failure::end_of_input;
        return false;
    }
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    if (first != last && *first == '+' && first + 1 != last && *(first + 1) != '-') ++first;
    auto res = std::from_chars(first, last, v);
    if (res.ec == std::errc() && res.ptr == last) [[likely]]
        return true;
    failure_ = (res.ec == std::errc::result_out_of_range && res.ptr == last)
                   ? Failure::out_of_range
                   : Failure::not_a_number;
    failed_item_.assign(tok.substr(0, quoted_length + 1));
    failed_item_length_ = tok.size();
    return false;
}

bool Reader::get(std::int32_t& v) { return parse_number(v); }
bool Reader::get(double& v) { return parse_number(v); }
bool Reader::get(float& v) { return parse_number(v); }

bool Reader::get(std::span<std::int32_t> v) {
    std::size_t i = 0;
    const std::size_t n = v.size();
    while (i < n) {
        // Fast path over the buffered block: short decimal integers between separators.
        const char* base = buf_.data();
        const char* p = base + pos_;
        const char* e = base + end_;
        enum { nothing, newline, other } last = nothing;
        while (i < n && p < e) {
            // Genotype lines are mostly one digit and one blank after another: take four
            // such items from one 8-byte word.
            while (n - i >= 4 && e - p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if (!chars::four_digits_and_blanks(w)) break;
                const std::uint64_t d = chars::four_digit_values(w);
                v[i] = static_cast<std::int32_t>(d & 0xFF);
                v[i + 1] = static_cast<std::int32_t>((d >> 16) & 0xFF);
                v[i + 2] = static_cast<std::int32_t>((d >> 32) & 0xFF);
                v[i + 3] = static_cast<std::int32_t>((d >> 48) & 0xFF);
                i += 4;
                p += 8;
                last = other;
            }
            if (i == n || p == e) break;
            char c = *p;
            if (is_blank(c)) {
                ++p;
                last = other;
                continue;
            }
            if (c == '\n') {
                ++p;
                ++line_;
                last = newline;
                continue;
            }
            const char* q = p;
            bool negative = (*q == '-');
            if (negative) ++q;
            std::uint32_t value = 0;
            int digits = 0;
            while (q < e && is_digit(*q) && digits < 9) {
                value = value * 10 + static_cast<std::uint32_t>(*q - '0');
                ++q;
                ++digits;
            }
            if (digits == 0 || q == e || !is_separator(*q)) break;  // leave it to the slow path
            v[i++] =
                negative ? -static_cast<std::int32_t>(value) : static_cast<std::int32_t>(value);
            p = q;
            last = other;
        }
        if (last != nothing) at_line_start_ = (last == newline);
        pos_ = static_cast<std::size_t>(p - base);
        if (i == n) break;
        if (!get(v[i])) return false;  // refills, long numbers, malformed items
        ++i;
    }
    return true;
}

namespace {

// The characters of an item as a message shows them: a NUL byte as \0, because whoever
// prints a message takes it as a C string, which would end there; every other byte as it is.
std::string shown(std::string_view chars) {
    std::string s;
    for (const char c : chars) {
        if (c == '\0')
            s += "\\0";
        else
            s += c;
    }
    return s;
}

// The item in double quotes; a long one by its first characters and its length.
std::string quoted(std::string_view item, std::size_t length) {
    if (length <= quoted_length) return "\"" + shown(item) + "\"";
    return "\"" + shown(item.substr(0, quoted_length)) + "...\" (" + text(length) + " characters)";
}

}  // namespace

std::string Reader::place(std::int64_t line) const { return joined(name_ + ", line", line) + ":"; }

void Reader::fail(std::string_view expected) const {
    const std::string where = place(line_);
    const std::string expected_one = "expected " + std::string(expected) + ",";
    switch (failure_) {
        case Failure::end_of_input:
            throw InputError(joined(where, expected_one, "found the end of the input"));
        case Failure::not_a_number:
            throw InputError(
                joined(where, expected_one, "found", quoted(failed_item_, failed_item_length_)));
        case Failure::out_of_range: break;
    }
    throw InputError(
        joined(where, quoted(failed_item_, failed_item_length_), "is out of range for", expected));
}

std::int64_t Reader::count_line_items() {
    begin_record();
    std::int64_t items = 0;
    bool in_item = false;
    while (pos_ < end_ || refill()) {
        const char c = buf_[pos_];
        if (c == '\n') break;
        const bool blank = is_blank(c);
        if (!blank && !in_item) ++items;
        in_item = !blank;
        ++pos_;
    }
    at_line_start_ = false;
    end_record();
    return items;
}

}  // namespace liball::ff
