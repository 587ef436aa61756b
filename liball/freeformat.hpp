// Free-format text: one writer for lines on the console and in files, one record reader.
// Whole output files are written by liball/output_files.hpp.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "liball/bigalloc.hpp"
#include "liball/items.hpp"

namespace liball::ff {

// A number as the line writer puts it (shortest round-trip form).
// The formatter would join the requires clause to the declaration.
// clang-format off
template <class T>
    requires std::is_arithmetic_v<T>
std::string text(T value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}
// clang-format on

// Writes the items as one line: separated by one blank, texts verbatim, integers in
// decimal, reals in their shortest round-trip form, a char as its character, then a
// line end.
template <class... Items>
void line(std::ostream& out, const Items&... items) {
    liball::items::put_joined(out, items...);
    out << '\n';
}

// Reads free-format records from a file (in large blocks) or from a stream (line by line).
// A record starts at the beginning of a line, takes items separated by blanks, tabs or
// commas, continues on the following lines while items are missing, and drops the rest
// of its last line.  The hard reads throw InputError naming the file, the line and the
// item; the try_ forms report failure by their return value.
class Reader {
public:
    // Bytes read from a file at a time (the buffer grows for an item longer than this).
    static constexpr std::size_t default_block_size = std::size_t{1} << 22;

    // Throws InputError if it cannot open the file or it is not a regular file.
    explicit Reader(const std::string& path, std::size_t block_size = default_block_size);
    // A stream, e.g. standard input, read line by line.  A read that fails by an error
    // rather than at the end (standard input a directory) throws InputError "cannot read
    // <name>: <the system's cause>".
    Reader(std::istream& in, std::string name);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const std::string& name() const { return name_; }
    // Line number (1-based) where the next item would be read.
    std::int64_t line_number() const { return line_; }
    // "name, line 3:", the place every message about the input starts with.
    std::string place(std::int64_t line) const;

    // A record of no items: consumes one line; false at the end of the input.
    bool skip_record();
    // Counts the remaining lines by reading empty records until the end.
    std::int64_t count_records();
    // Starts again from the first line (files only).
    void rewind();
    bool can_rewind() const { return file_ != nullptr; }
    // For a reader that hands parts of its file to others (files only): the file's
    // descriptor (-1 for a stream), the byte offset of the next unread byte, and a move to
    // the start of a line at a byte offset, taken as line number `line`.
    int descriptor() const;
    std::int64_t offset() const;
    void seek(std::int64_t offset, std::int64_t line);

    // One record of the given items; throws InputError on failure.
    template <class... T>
    void read(T&... items) {
        begin_record();
        (get_or_throw(items), ...);
        end_record();
    }
    // One record of the given items; false (items partly set) on failure.
    template <class... T>
    bool try_read(T&... items) {
        begin_record();
        bool ok = (... && get(items));
        if (ok) end_record();
        return ok;
    }

    // Item-level interface for records of variable shape.  begin_record() moves to the
    // start of the next line unless already there; end_record() drops the rest of the line.
    void begin_record();
    void end_record();
    bool get(std::int32_t& v);
    bool get(double& v);
    bool get(float& v);
    // Reads v.size() integers in a row (the bulk path for long genotype lines).
    bool get(std::span<std::int32_t> v);
    template <class T>
    void get_or_throw(T& v) {
        if (!get(v)) fail(expected_name(v));
    }
    // Throws InputError describing the last failed item: "expected <expected>, found" it
    // (or the end of the input), or that it is out of range for <expected>.  A long item is
    // quoted by its first characters; a NUL byte in it is shown as \0.
    [[noreturn]] void fail(std::string_view expected) const;
    // The last failed read found the end of the input (rather than an item it could not take).
    bool failed_at_end() const { return failure_ == Failure::end_of_input; }

    // The number of items on the next line (which it consumes); 0 at the end of the input.
    std::int64_t count_line_items();

private:
    static const char* expected_name(const std::int32_t&) { return "an integer"; }
    static const char* expected_name(const double&) { return "a real number"; }
    static const char* expected_name(const float&) { return "a real number"; }
    static const char* expected_name(const std::span<std::int32_t>&) { return "integers"; }

    void grow_buffer(std::size_t bytes);     // keeps the first end_ bytes
    bool refill();                           // appends more input; false at the end
    bool ensure(std::size_t n);              // at least n bytes available unless at the end
    bool next_token(std::string_view& tok);  // skips separators and line ends
    template <class T>
    bool parse_number(T& v);

    std::string name_;
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> file_;
    std::istream* stream_ = nullptr;
    // Unset until read into: a block of a large file gets huge pages, and no byte is
    // written twice.
    bigalloc::Buffer<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    bool at_line_start_ = true;
    std::int64_t line_ = 1;
    // The last failed read: why, and the start and the length of its item.
    enum class Failure { end_of_input, not_a_number, out_of_range };
    Failure failure_ = Failure::end_of_input;
    std::string failed_item_;
    std::size_t failed_item_length_ = 0;
};

}  // namespace liball::ff
