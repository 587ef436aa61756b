/*
 * Checks the free-format text layer: ff::line, which writes items separated by one blank, and
 * Reader, which reads blank- or comma-separated items record by record from a file read in blocks
 * or from a stream. A read fills its targets across as many lines as needed and drops the rest of
 * its last line. begin_record, get and end_record give the same items one at a time or in bulk
 * into a span. Failures become InputError messages naming the source, the line and the quoted
 * item. Several tests compare the block path with the stream path or with single reads, for block
 * sizes down to one byte.
 */
#include "liball/freeformat.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "liball/run.hpp"
#include "support/tempdir.hpp"
#include "support/thrown.hpp"

using liball::InputError;
using liball::ff::Reader;

TEST(FreeFormatLine, SeparatesItemsByOneBlank) {
    std::ostringstream out;
    // Text, double, int, float and string come out as written, each followed by one blank except
    // the last; the call with no items gives an empty line.
    liball::ff::line(out, "tr(G)=", 12.5, 3, -0.1f, "x");
    liball::ff::line(out);
    liball::ff::line(out, 1e-300, 0.1, 1341666.0);
    EXPECT_EQ(out.str(), "tr(G)= 12.5 3 -0.1 x\n\n1e-300 0.1 1341666\n");
}

TEST(FreeFormatLine, CharIsACharacterAndTheByteTypesAreNumbers) {
    std::ostringstream out;
    // bool prints as T and a char stays a character, while the one-byte integer types print as
    // numbers.
    liball::ff::line(out, 'V', std::uint8_t{86}, std::int8_t{-3}, true, '0');
    EXPECT_EQ(out.str(), "V 86 -3 T 0\n");
}

TEST(FreeFormatLine, RealsRoundTrip) {
    for (double v : {1.0 / 3.0, 2.0 / 7.0e10, -123456.789e-20}) {
        std::ostringstream out;
        // The written text must read back as the same double, so enough digits have to be printed.
        liball::ff::line(out, v);
        EXPECT_EQ(std::stod(out.str()), v);
    }
}

TEST(FreeFormatReader, RecordsContinueAcrossLinesAndDropTheRest) {
    std::istringstream in("1 2,3 extra words\n\n4\n5\t6 7\n8\n");
    Reader r(in, "stdin");
    std::int32_t a, b, c, d, e;
    r.read(a, b, c);
    EXPECT_EQ(a + b + c, 6);
    r.read(d, e);  // the empty line is skipped inside a record
    EXPECT_EQ(d, 4);
    EXPECT_EQ(e, 5);
    double x;
    r.read(x);  // starts at the next line: "8"
    EXPECT_EQ(x, 8.0);
    // Nothing is left after 8, so try_read reports false instead of throwing.
    EXPECT_FALSE(r.try_read(x));
}

TEST(FreeFormatReader, CountsEveryLineIncludingEmptyOnes) {
    testsupport::TempDir dir;
    struct Case {
        const char* text;
        std::int64_t lines;
    } cases[] = {{"", 0}, {"\n", 1}, {"a\nb\n", 2}, {"a\nb", 2}, {"a\n\n\nb\n\n", 5}};
    for (const auto& c : cases) {
        dir.write("f", c.text);
        Reader r(dir.file("f"));
        EXPECT_EQ(r.count_records(), c.lines) << '"' << c.text << '"';
        // After rewind the count is the same, so counting starts again from the beginning.
        r.rewind();
        EXPECT_EQ(r.count_records(), c.lines);
    }
}

TEST(FreeFormatReader, ErrorsNameFileLineAndItem) {
    testsupport::TempDir dir;
    dir.write("perf", "1 1 1.0 2.5\n2 1 abc 3\n");
    Reader r(dir.file("perf"));
    std::int32_t id, c;
    double w, y;
    r.read(id, c, w, y);
    try {
        // The second record has abc where a real number is expected.
        r.read(id, c, w, y);
        FAIL() << "no error";
    } catch (const InputError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("perf, line 2"), std::string::npos) << msg;
        EXPECT_NE(msg.find("\"abc\""), std::string::npos) << msg;
    }
    // The file runs out after two records.
    EXPECT_THROW(r.read(id), InputError);  // end of file
    EXPECT_THROW(Reader(dir.file("missing")), InputError);
}

// Only a regular file is an input file: anything else in its place is bad input, as a
// missing file is (and a pipe without a writer is refused at once, not waited for).
TEST(FreeFormatReader, OnlyARegularFileIsAnInputFile) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.path() / "directory");
    // A named pipe with no writer must be refused rather than left to block the open.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // The link to a directory is followed and reported as a directory.
    std::filesystem::create_symlink(dir.path() / "directory", dir.path() / "link");
    const struct {
        std::string path, cause;
    } cases[] = {
        {dir.file("directory"), "Is a directory"},          {dir.file("link"), "Is a directory"},
        {dir.file("pipe"), "not a regular file"},           {"/dev/null", "not a regular file"},
        {dir.file("missing"), "No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            testsupport::thrown_by([&] { Reader r(c.path); }),
            testsupport::input_error("cannot open input file \"" + c.path + "\": " + c.cause));
}

// A stream buffer whose reads fail as a device's do: the system's cause in errno, then an
// exception, which the stream turns into its badbit.
struct FailingBuffer : std::streambuf {
    // Setting errno before throwing lets the reader report the system's cause; std::istream
    // catches the exception thrown by underflow and sets badbit.
    int_type underflow() override {
        errno = EIO;
        throw std::runtime_error("read error");
    }
};

TEST(FreeFormatReader, AStreamThatCannotBeReadIsNotAtItsEnd) {
    FailingBuffer buffer;
    std::istream in(&buffer);
    Reader r(in, "standard input");
    std::int32_t v = 0;
    EXPECT_EQ(testsupport::thrown_by([&] { r.read(v); }),
              testsupport::input_error("cannot read standard input: Input/output error"));
    std::istringstream empty("");
    Reader at_end(empty, "standard input");
    EXPECT_EQ(testsupport::thrown_by([&] { at_end.read(v); }),
              testsupport::input_error("standard input, line 1: expected an integer, found the "
                                       "end of the input"));
}

TEST(FreeFormatReader, IntegersRejectRealsAndOverflow) {
    std::istringstream in("1.5\n99999999999\n+7\n-2147483648\n");
    Reader r(in, "stdin");
    std::int32_t v;
    // Neither 1.5 nor a value beyond 32 bits is an integer. After these two failed reads, the next
    // try_read still gets +7 from the third line, and the most negative 32-bit value is accepted.
    EXPECT_FALSE(r.try_read(v));
    EXPECT_FALSE(r.try_read(v));
    ASSERT_TRUE(r.try_read(v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(r.try_read(v));
    EXPECT_EQ(v, INT32_MIN);
}

TEST(FreeFormatReader, BulkIntegersMatchItemByItemAcrossBlocks) {
    // Lines longer than the read block, odd separators and long numbers on block edges.
    testsupport::TempDir dir;
    std::string text;
    // With the two leading items, each line holds 700003 items, far longer than one read block,
    // and the commas and long negative numbers fall at many offsets.
    const int per_line = 700001;
    for (int line = 0; line < 3; ++line) {
        text += std::to_string(line) + " 1";
        for (int j = 0; j < per_line; ++j) {
            text += (j % 97 == 0) ? ",  " : " ";
            text += (j % 1013 == 0) ? std::to_string(-1234567890 + j) : std::to_string(j % 3);
        }
        text += "\n";
    }
    dir.write("ph", text);
    Reader r(dir.file("ph"));
    std::vector<std::int32_t> codes(per_line);
    for (int line = 0; line < 3; ++line) {
        std::int32_t id, hap;
        r.begin_record();
        ASSERT_TRUE(r.get(id) && r.get(hap));
        // The span is filled from the rest of the record in one call.
        ASSERT_TRUE(r.get(std::span(codes)));
        r.end_record();
        EXPECT_EQ(id, line);
        for (int j = 0; j < per_line; ++j) {
            int expect = (j % 1013 == 0) ? -1234567890 + j : j % 3;
            ASSERT_EQ(codes[j], expect) << "line " << line << " item " << j;
        }
    }
    // All three records have been consumed, so there is none left to skip.
    EXPECT_FALSE(r.skip_record());
}

TEST(FreeFormatReader, BulkStopsAtBadItem) {
    std::istringstream in("1 2 x 4\n");
    Reader r(in, "stdin");
    std::vector<std::int32_t> v(4);
    r.begin_record();
    // The third item x is not an integer, so the bulk read fails.
    EXPECT_FALSE(r.get(std::span(v)));
}

TEST(FreeFormatReader, BulkAgreesWithItemByItemOnMixedText) {
    // Random mixes of one-digit codes, longer and signed numbers, odd separators, line
    // ends and bytes outside ASCII: the bulk path must read exactly what single reads do.
    std::mt19937 gen(7);
    const char* tokens[] = {"0", "1", "2", "9", "12", "-3", "007", "\xb1", "5\xb2"};
    const char* seps[] = {" ", " ", " ", ",", "  ", "\t", "\n", " \n "};
    for (int trial = 0; trial < 200; ++trial) {
        std::string text;
        int items = 1 + static_cast<int>(gen() % 60);
        for (int k = 0; k < items; ++k) {
            const auto pick = static_cast<std::uint32_t>(gen() % 100);
            // Nine picks in ten are one-digit codes; the rest are longer, signed, zero-padded or
            // non-ASCII items.
            text += pick < 90 ? tokens[pick % 4] : tokens[4 + pick % 5];
            text += seps[gen() % 8];
        }
        std::istringstream in1(text), in2(text);
        Reader bulk(in1, "a"), single(in2, "b");
        std::vector<std::int32_t> got(static_cast<std::size_t>(items));
        bulk.begin_record();
        bool bulk_ok = bulk.get(std::span(got));
        single.begin_record();
        bool single_ok = true;
        std::vector<std::int32_t> want;
        for (int k = 0; k < items && single_ok; ++k) {
            std::int32_t v;
            single_ok = single.get(v);
            if (single_ok) want.push_back(v);
        }
        // Both paths must fail or succeed together, and on success the values and the line reached
        // must match.
        ASSERT_EQ(bulk_ok, single_ok) << text;
        if (bulk_ok) {
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(bulk.line_number(), single.line_number()) << text;
        }
    }
}

TEST(RunChecks, NonFiniteSolutionEndsTheRunNamingTheEquation) {
    std::ostringstream out;
    // Output goes to the string stream until set_console(nullptr) at the end.
    liball::set_console(&out);
    const std::vector<double> good{1.0, -2.0, 0.0};
    EXPECT_NO_THROW(liball::require_finite_solution(good));
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        out.str("");
        const std::vector<double> sol{1.0, 2.0, bad};
        EXPECT_THROW(liball::require_finite_solution(sol), liball::RunEnded);
        // Equations are numbered from 1, so the third element is equation 3.
        EXPECT_EQ(out.str(), "solution of equation 3 is not finite: no solutions file written\n");
    }
    liball::set_console(nullptr);
}

// Reads the three records of "0.5\n77 <item><ending>" the ways the programs do: a real, then
// an integer and the item as a real, then (again from the start) the second line in bulk.
void expect_last_item_read(const std::function<std::unique_ptr<Reader>()>& open,
                           const std::string& item, const std::string& context) {
    // The expected value is parsed from the item text itself, so every length of the digit string
    // is checked against its own value.
    const double want = std::stod(item);
    {
        auto r = open();
        double x = 0, last = 0;
        std::int32_t id = 0;
        ASSERT_TRUE(r->try_read(x)) << context;
        ASSERT_TRUE(r->try_read(id, last)) << context;
        EXPECT_EQ(x, 0.5) << context;
        EXPECT_EQ(id, 77) << context;
        EXPECT_EQ(last, want) << context;
        // After the second record the input is at its end, with no record to skip and no real
        // number to read.
        EXPECT_FALSE(r->skip_record()) << context;
        EXPECT_FALSE(r->try_read(x)) << context;
    }
    {
        auto r = open();
        ASSERT_TRUE(r->skip_record()) << context;
        std::vector<std::int32_t> codes(2);
        r->begin_record();
        ASSERT_TRUE(r->get(std::span(codes))) << context;
        r->end_record();
        EXPECT_EQ(codes[0], 77) << context;
        // Items cut from 1234567890 have at most ten digits and fit in 32 bits, so the cast keeps
        // their value.
        EXPECT_EQ(codes[1], static_cast<std::int32_t>(want)) << context;
        EXPECT_FALSE(r->skip_record()) << context;
    }
}

TEST(FreeFormatReader, LastItemIsReadAsItStandsWithOrWithoutALineEnd) {
    // Blocks of every size up to the whole text put the end of the last item at every
    // offset from a block boundary; the stream reader reads the same text line by line.
    testsupport::TempDir dir;
    const std::string digits = "1234567890";
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        const std::string item = digits.substr(digits.size() - length);
        for (const std::string ending : {"", "\n"}) {
            const std::string text = "0.5\n77 " + item + ending;
            dir.write("f", text);
            // Block sizes from 1 to one past the text length put the item's last digit at every
            // offset within a block, including a block larger than the whole file.
            for (std::size_t block = 1; block <= text.size() + 1; ++block)
                expect_last_item_read(
                    [&] { return std::make_unique<Reader>(dir.file("f"), block); }, item,
                    "file block " + std::to_string(block) + ": \"" + text + "\"");
            std::istringstream in;
            expect_last_item_read(
                [&] {
                    // Each open resets the stream's text and clears its end-of-file state, so both
                    // passes start at the beginning.
                    in.str(text);
                    in.clear();
                    return std::make_unique<Reader>(in, "stdin");
                },
                item, "stream: \"" + text + "\"");
        }
    }
}

TEST(FreeFormatReader, BadLastItemIsQuotedExactly) {
    testsupport::TempDir dir;
    using namespace std::string_literals;
    const struct {
        std::string item, shown;  // a NUL byte would end the message: it is shown as \0
    } cases[] = {{"x", "x"},       {"1.5e", "1.5e"},    {"12345678x", "12345678x"},
                 {"1\0"s, "1\\0"}, {"\0\0"s, "\\0\\0"}, {"1\x01", "1\x01"}};
    for (const auto& [item, shown] : cases) {
        const std::string text = "1 1 1 " + item;
        dir.write("perf", text);
        for (std::size_t block :
             {std::size_t{1}, std::size_t{4}, text.size(), Reader::default_block_size}) {
            Reader r(dir.file("perf"), block);
            std::int32_t id, c;
            double w, y;
            try {
                r.read(id, c, w, y);
                FAIL() << text;
            } catch (const InputError& e) {
                EXPECT_EQ(std::string(e.what()), dir.file("perf") +
                                                     ", line 1: expected a real number, found \"" +
                                                     shown + "\"");
            }
        }
    }
}

TEST(FreeFormatReader, FailuresSayWhyAndQuoteAtMostTheStartOfAnItem) {
    // This item is longer than the 40 characters an error quotes, so the message cuts it with an
    // ellipsis and gives its full length.
    const std::string long_item(100000, '9');
    const struct {
        std::string text;
        bool integer;
        std::string message;
    } cases[] = {
        {"1e400\n", false, "in, line 1: \"1e400\" is out of range for a real number"},
        {"-1e400\n", false, "in, line 1: \"-1e400\" is out of range for a real number"},
        {"1e-400\n", false, "in, line 1: \"1e-400\" is out of range for a real number"},
        {"99999999999\n", true, "in, line 1: \"99999999999\" is out of range for an integer"},
        {"1e400x\n", false, "in, line 1: expected a real number, found \"1e400x\""},
        {"\n\n", false, "in, line 3: expected a real number, found the end of the input"},
        {long_item + "\n", false,
         "in, line 1: \"" + long_item.substr(0, 40) +
             "...\" (100000 characters) is out of range "
             "for a real number"},
        {long_item + "x", true,
         "in, line 1: expected an integer, found \"" + long_item.substr(0, 40) +
             "...\" (100001 characters)"},
        {std::string("1\0x\n", 4), false, "in, line 1: expected a real number, found \"1\\0x\""},
        {std::string(1, '\0') + long_item, true,
         "in, line 1: expected an integer, found \"\\0" + long_item.substr(0, 39) +
             "...\" (100001 characters)"},
    };
    // In the last case the NUL is shown as \0 but counts as one of the 40 quoted characters, so 39
    // nines follow it.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        Reader r(in, "in");
        double x;
        std::int32_t i;
        try {
            if (c.integer)
                r.read(i);
            else
                r.read(x);
            FAIL() << c.text.substr(0, 50);
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Zero is zero however small its exponent.
    std::istringstream in("0e-400\n");
    Reader r(in, "in");
    double x = 1;
    EXPECT_TRUE(r.try_read(x));
    EXPECT_EQ(x, 0.0);
}

TEST(FreeFormatReader, CountsTheItemsOfALine) {
    testsupport::TempDir dir;
    // The lines hold 4, 0, 1 and 2 items; the x counts although it is not a number, and a fifth
    // call past the end gives 0.
    dir.write("f", "1 2,3\t4  \n\n  x\n5 6");
    // Blocks of 1 and 3 bytes split items and line ends across reads, and the counts must not
    // change.
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, Reader::default_block_size}) {
        Reader r(dir.file("f"), block);
        std::vector<std::int64_t> counts;
        for (int line = 0; line < 5; ++line) counts.push_back(r.count_line_items());
        EXPECT_EQ(counts, (std::vector<std::int64_t>{4, 0, 1, 2, 0})) << block;
    }
}
