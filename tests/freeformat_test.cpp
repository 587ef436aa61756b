#include "liball/freeformat.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liball/run.hpp"
#include "support/tempdir.hpp"
#include "support/thrown.hpp"

using liball::InputError;
using liball::ff::Reader;

TEST(FreeFormatLine, SeparatesItemsByOneBlank) {
    std::ostringstream out;
    liball::ff::line(out, "tr(G)=", 12.5, 3, -0.1f, "x");
    liball::ff::line(out);
    liball::ff::line(out, 1e-300, 0.1, 1341666.0);
    EXPECT_EQ(out.str(), "tr(G)= 12.5 3 -0.1 x\n\n1e-300 0.1 1341666\n");
}

TEST(FreeFormatLine, CharIsACharacterAndTheByteTypesAreNumbers) {
    std::ostringstream out;
    liball::ff::line(out, 'V', std::uint8_t{86}, std::int8_t{-3}, true, '0');
    EXPECT_EQ(out.str(), "V 86 -3 T 0\n");
}

TEST(FreeFormatLine, RealsRoundTrip) {
    for (double v : {1.0 / 3.0, 2.0 / 7.0e10, -123456.789e-20}) {
        std::ostringstream out;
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
        r.read(id, c, w, y);
        FAIL() << "no error";
    } catch (const InputError& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("perf, line 2"), std::string::npos) << msg;
        EXPECT_NE(msg.find("\"abc\""), std::string::npos) << msg;
    }
    EXPECT_THROW(r.read(id), InputError);  // end of file
    EXPECT_THROW(Reader(dir.file("missing")), InputError);
}

// Only a regular file is an input file: anything else in its place is bad input, as a
// missing file is (and a pipe without a writer is refused at once, not waited for).
TEST(FreeFormatReader, OnlyARegularFileIsAnInputFile) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.path() / "directory");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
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
        ASSERT_TRUE(r.get(std::span(codes)));
        r.end_record();
        EXPECT_EQ(id, line);
        for (int j = 0; j < per_line; ++j) {
            int expect = (j % 1013 == 0) ? -1234567890 + j : j % 3;
            ASSERT_EQ(codes[j], expect) << "line " << line << " item " << j;
        }
    }
    EXPECT_FALSE(r.skip_record());
}

TEST(FreeFormatReader, BulkStopsAtBadItem) {
    std::istringstream in("1 2 x 4\n");
    Reader r(in, "stdin");
    std::vector<std::int32_t> v(4);
    r.begin_record();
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
        ASSERT_EQ(bulk_ok, single_ok) << text;
        if (bulk_ok) {
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(bulk.line_number(), single.line_number()) << text;
        }
    }
}

namespace output_files {

namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const liball::SystemFailure& e) {
        return e.what();
    }
    return "no SystemFailure";
}

TEST(FreeFormatOutput, WholeFileReplacesTheEarlierOneAndLeavesNothingElse) {
    testsupport::TempDir dir;
    const std::string name = dir.file("solutions");
    dir.write("solutions", "from an earlier run\n");
    liball::ff::write_whole_file(name, "0 1.5\n7 2\n");
    EXPECT_EQ(dir.read("solutions"), "0 1.5\n7 2\n");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"solutions"});
    // A directory in the file's place: the file cannot be written, and nothing is left.
    fs::create_directory(dir.path() / "inbreeding");
    for (const std::string_view text : {"", "1\n"}) {
        EXPECT_EQ(message_of([&] { liball::ff::write_whole_file(dir.file("inbreeding"), text); }),
                  "cannot write output file \"" + dir.file("inbreeding") + "\": Is a directory");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"inbreeding", "solutions"}));
    }
    const std::string nowhere = dir.file("no-such-directory/inbreeding");
    EXPECT_EQ(message_of([&] { liball::ff::write_whole_file(nowhere, ""); }),
              "cannot write output file \"" + nowhere + "\": No such file or directory");
}

// What may be at a name the writer uses: left by a killed run, by another user, or put there
// to make the writer write elsewhere.  The links point into another directory, at a file
// "outside" that holds outside_text or at "none", which does not exist.
enum class Thing {
    link_outside,
    dangling_link,
    hard_link_outside,
    pipe,
    read_only_file,
    directory,
};
const std::string outside_text = "not the writer's\n";

void put(Thing thing, const fs::path& at, const testsupport::TempDir& elsewhere) {
    switch (thing) {
        case Thing::link_outside: fs::create_symlink(elsewhere.path() / "outside", at); break;
        case Thing::dangling_link: fs::create_symlink(elsewhere.path() / "none", at); break;
        case Thing::hard_link_outside:
            fs::create_hard_link(elsewhere.path() / "outside", at);
            break;
        case Thing::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Thing::read_only_file: {
            std::ofstream(at) << outside_text;
            fs::permissions(at,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        }
        case Thing::directory: fs::create_directory(at); break;
    }
}

const char* name_of(Thing thing) {
    const char* const names[] = {
        "a link to a file outside", "a dangling link", "a hard link to a file outside", "a pipe",
        "a read-only file",         "a directory"};
    return names[static_cast<int>(thing)];
}

// What is at a path, as a text that shows any change: its kind, and its target or its
// permissions and text.
std::string what_is_at(const fs::path& p) {
    const fs::file_status st = fs::symlink_status(p);
    switch (st.type()) {
        case fs::file_type::not_found: return "nothing";
        case fs::file_type::symlink: return "link to " + fs::read_symlink(p).string();
        case fs::file_type::directory: return "directory";
        case fs::file_type::fifo: return "pipe";
        case fs::file_type::regular: {
            std::ifstream in(p);
            std::ostringstream text;
            text << std::oct << static_cast<int>(st.permissions()) << ": " << in.rdbuf();
            return "file " + text.str();
        }
        default: return "something else";
    }
}

// Runs call in a child process, where a call that blocks can be killed: the child's exit
// status (the call's result, 255 when it threw), or -1 when it had not ended after a
// generous time-out.  What the call did to the files is there for the caller to see.
int status_in_child(const std::function<int()>& call) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 255;
        try {
            status = call();
        } catch (...) {
        }
        ::_exit(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int raw = 0;
    while (::waitpid(child, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Whatever is at the output's name, it is replaced by a regular file of the writer's own:
// nothing outside is written or made, a file shared with another name keeps its text, and a
// pipe is never opened.  First an empty text, as for an output made at the start of a run,
// then the whole one.
TEST(FreeFormatOutput, WhatIsAtTheNameIsReplacedNeverWrittenThrough) {
    for (const Thing thing : {Thing::link_outside, Thing::dangling_link, Thing::hard_link_outside,
                              Thing::pipe, Thing::read_only_file}) {
        SCOPED_TRACE(name_of(thing));
        testsupport::TempDir dir, elsewhere;
        elsewhere.write("outside", outside_text);
        const std::string name = dir.file("inbreeding");
        put(thing, name, elsewhere);
        for (const std::string_view text : {"", "1.25\n0.75\n"}) {
            EXPECT_EQ(status_in_child([&] {
                          liball::ff::write_whole_file(name, text);
                          return 0;
                      }),
                      0)
                << "blocked or failed on \"" << text << "\"";
            const bool regular = fs::is_regular_file(fs::symlink_status(name));
            ASSERT_TRUE(regular);  // reading a pipe left in place would wait
            EXPECT_EQ(fs::hard_link_count(name), 1u);
            EXPECT_EQ(dir.read("inbreeding"), text);
            EXPECT_EQ(elsewhere.read("outside"), outside_text);
            EXPECT_EQ(entries(elsewhere.path()), std::set<std::string>{"outside"});
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{"inbreeding"});
        }
    }
}

TEST(FreeFormatOutput, NewFileHasTheModeOfAPlainOutput) {
    testsupport::TempDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t previous = ::umask(mask);
        liball::ff::write_whole_file(dir.file("solutions"), "1\n");
        ::umask(previous);
        struct stat st;
        ASSERT_EQ(::stat(dir.file("solutions").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
}

// Stand-ins for the renames and links of write_whole_files: a rename onto a listed name
// fails at the listed call onto that name; links fail when links_fail is set.
struct Faults {
    std::map<std::string, std::set<int>> failing_renames;  // final name: 1-based calls onto it
    std::map<std::string, int> renames_onto;
    bool links_fail = false;
    int errnum = EPERM;
};
Faults faults;

int faulty_rename(const char* from, const char* to) {
    const int call = ++faults.renames_onto[to];
    const auto f = faults.failing_renames.find(to);
    if (f != faults.failing_renames.end() && f->second.contains(call)) {
        errno = faults.errnum;
        return -1;
    }
    return ::rename(from, to);
}

int faulty_link(const char* existing, const char* new_name) {
    if (faults.links_fail) {
        errno = EPERM;
        return -1;
    }
    return ::link(existing, new_name);
}

struct InjectedFaults {
    explicit InjectedFaults(Faults f) {
        faults = std::move(f);
        liball::ff::detail::rename_file = faulty_rename;
        liball::ff::detail::link_file = faulty_link;
    }
    ~InjectedFaults() {
        liball::ff::detail::rename_file = ::rename;
        liball::ff::detail::link_file = ::link;
    }
};

// pellum's pair: when one file cannot be put in place, both stay as they were.
TEST(FreeFormatOutput, PairStaysAPairWhenARenameFails) {
    const struct {
        const char* what;
        bool earlier_files;
        const char* failing;  // the final name whose rename fails
        bool links_fail;
        int errnum;
    } cases[] = {
        {"first rename fails", true, "snp", false, EPERM},
        {"second rename fails", true, "anim", false, EPERM},
        {"second rename fails, no earlier files", false, "anim", false, EBUSY},
        {"first rename fails, no earlier files", false, "snp", false, EBUSY},
        {"second rename fails, earlier file moved aside", true, "anim", true, EPERM},
        {"first rename fails, earlier file moved aside", true, "snp", true, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string snp = dir.file("snp"), anim = dir.file("anim");
        if (c.earlier_files) {
            dir.write("snp", "earlier snp\n");
            dir.write("anim", "earlier anim\n");
        }
        const auto before = entries(dir.path());
        const std::string failing = dir.file(c.failing);
        const liball::ff::FileText files[] = {{snp, "new snp\n"}, {anim, "new anim\n"}};
        InjectedFaults inject({{{failing, {1}}}, {}, c.links_fail, c.errnum});
        EXPECT_EQ(message_of([&] { liball::ff::write_whole_files(files); }),
                  "cannot write output file \"" + failing + "\": " + std::strerror(c.errnum));
        EXPECT_EQ(entries(dir.path()), before);
        if (c.earlier_files) {
            EXPECT_EQ(dir.read("snp"), "earlier snp\n");
            EXPECT_EQ(dir.read("anim"), "earlier anim\n");
        }
    }
}

TEST(FreeFormatOutput, PairIsReplacedWholeWhateverKeepsTheEarlierFiles) {
    for (const bool links_fail : {false, true}) {
        SCOPED_TRACE(links_fail ? "earlier files moved aside" : "earlier files linked");
        testsupport::TempDir dir;
        dir.write("snp", "earlier snp\n");
        dir.write("anim", "earlier anim\n");
        const liball::ff::FileText files[] = {{dir.file("snp"), "new snp\n"},
                                              {dir.file("anim"), "new anim\n"}};
        InjectedFaults inject({{}, {}, links_fail, 0});
        liball::ff::write_whole_files(files);
        EXPECT_EQ(dir.read("snp"), "new snp\n");
        EXPECT_EQ(dir.read("anim"), "new anim\n");
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"anim", "snp"}));
    }
}

// When even the way back fails, the message says where the earlier file is.
TEST(FreeFormatOutput, EarlierFileThatCannotBePutBackIsNamed) {
    testsupport::TempDir dir;
    dir.write("snp", "earlier snp\n");
    const std::string snp = dir.file("snp"), anim = dir.file("anim");
    const liball::ff::FileText files[] = {{snp, "new snp\n"}, {anim, "new anim\n"}};
    // The rename into place onto snp succeeds, the one onto anim fails, the one back onto
    // snp fails.
    InjectedFaults inject({{{anim, {1}}, {snp, {2}}}, {}, false, EBUSY});
    const std::string message = message_of([&] { liball::ff::write_whole_files(files); });
    const std::string busy = "Device or resource busy";
    const std::string start = "cannot write output file \"" + anim + "\": " + busy +
                              "; the earlier \"" + snp + "\" could not be put back (" + busy +
                              ") and is kept as \"";
    ASSERT_TRUE(message.starts_with(start)) << message;
    const std::string kept = message.substr(start.size(), message.size() - start.size() - 1);
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier snp\n");
}

// An output made empty at the start of a run and given its text later: when the text
// cannot be put in place, the file stays empty and the message names the cause.
TEST(FreeFormatOutput, AnOutputMadeEmptyStaysEmptyWhenItsTextCannotBePutInPlace) {
    testsupport::TempDir dir;
    const std::string name = dir.file("inbreeding");
    dir.write("inbreeding", "from an earlier run\n");
    liball::ff::write_whole_file(name, "");
    InjectedFaults inject({{{name, {1}}}, {}, false, EXDEV});
    EXPECT_EQ(message_of([&] { liball::ff::write_whole_file(name, "1.25\n0.75\n"); }),
              "cannot write output file \"" + name + "\": " + std::strerror(EXDEV));
    EXPECT_EQ(dir.read("inbreeding"), "");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"inbreeding"});
}

// The stand-in for the random part of the names the writer tries: "cand0001", "cand0002",
// ... in turn, or the one name `fixed` every time.  `drawn` counts the names.
struct NameSource {
    int drawn = 0;
    std::string fixed;
};
NameSource name_source;

std::string next_known_name() {
    ++name_source.drawn;
    if (!name_source.fixed.empty()) return name_source.fixed;
    char part[16];
    std::snprintf(part, sizeof part, "cand%04d", name_source.drawn);
    return part;
}

struct KnownNames {
    explicit KnownNames(std::string fixed = "") {
        name_source = {0, std::move(fixed)};
        liball::ff::detail::name_part = next_known_name;
    }
    ~KnownNames() { liball::ff::detail::name_part = random_names; }
    std::string (*const random_names)() = liball::ff::detail::name_part;
};

// A name the writer would use, taken by something: the writer goes on to the next name and
// leaves what it met as it was.  pellum's pair with an earlier pair draws the names for
// the temporary of "snp" (1), of "anim" (2), then for the earlier "snp" kept as a second
// link (3) or, where links fail, moved aside (4, after the link's 3).
TEST(FreeFormatOutput, ATakenNameIsPassedOverForTheNext) {
    const struct {
        const char* what;
        const char* at;
        bool links_fail;
    } places[] = {
        {"the first name for the temporary", "snp.cand0001.partial", false},
        {"the first name for keeping the earlier file", "snp.cand0003.earlier", false},
        {"the first name for moving the earlier file aside", "snp.cand0004.earlier", true},
    };
    for (const auto& place : places) {
        for (const Thing thing : {Thing::read_only_file, Thing::directory, Thing::link_outside,
                                  Thing::dangling_link, Thing::pipe}) {
            SCOPED_TRACE(std::string(name_of(thing)) + " at " + place.what);
            const auto draws = [&](const testsupport::TempDir& dir) {
                dir.write("snp", "earlier snp\n");
                dir.write("anim", "earlier anim\n");
                const liball::ff::FileText files[] = {{dir.file("snp"), "new snp\n"},
                                                      {dir.file("anim"), "new anim\n"}};
                InjectedFaults inject({{}, {}, place.links_fail, 0});
                const KnownNames known;
                return status_in_child([&] {
                    liball::ff::write_whole_files(files);
                    return name_source.drawn;
                });
            };
            testsupport::TempDir clear, dir, elsewhere;
            elsewhere.write("outside", outside_text);
            const fs::path at = dir.path() / place.at;
            put(thing, at, elsewhere);
            const std::string there = what_is_at(at);
            EXPECT_EQ(draws(dir), draws(clear) + 1);
            EXPECT_EQ(what_is_at(at), there);
            EXPECT_EQ(dir.read("snp"), "new snp\n");
            EXPECT_EQ(dir.read("anim"), "new anim\n");
            EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"anim", "snp", place.at}));
            EXPECT_EQ(elsewhere.read("outside"), outside_text);
            EXPECT_EQ(entries(elsewhere.path()), std::set<std::string>{"outside"});
        }
    }
}

// When every name tried is taken, the set is left as it was and the message says so.
TEST(FreeFormatOutput, EveryNameTakenEndsWithAMessage) {
    for (const char* at : {"snp.taken000.partial", "snp.taken000.earlier"}) {
        SCOPED_TRACE(at);
        testsupport::TempDir dir;
        dir.write("snp", "earlier snp\n");
        dir.write("anim", "earlier anim\n");
        dir.write(at, "someone's\n");
        const auto before = entries(dir.path());
        const std::string snp = dir.file("snp");
        const liball::ff::FileText files[] = {{snp, "new snp\n"}, {dir.file("anim"), "new anim\n"}};
        const KnownNames known("taken000");
        EXPECT_EQ(message_of([&] { liball::ff::write_whole_files(files); }),
                  "cannot write output file \"" + snp +
                      "\": all 100 names tried for a new file beside it are taken (the last \"" +
                      dir.file(at) + "\")");
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(dir.read("snp"), "earlier snp\n");
        EXPECT_EQ(dir.read("anim"), "earlier anim\n");
        EXPECT_EQ(dir.read(at), "someone's\n");
    }
}

}  // namespace output_files

TEST(RunChecks, NonFiniteSolutionEndsTheRunNamingTheEquation) {
    std::ostringstream out;
    liball::set_console(&out);
    const std::vector<double> good{1.0, -2.0, 0.0};
    EXPECT_NO_THROW(liball::require_finite_solution(good));
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        out.str("");
        const std::vector<double> sol{1.0, 2.0, bad};
        EXPECT_THROW(liball::require_finite_solution(sol), liball::RunEnded);
        EXPECT_EQ(out.str(), "solution of equation 3 is not finite: no solutions file written\n");
    }
    liball::set_console(nullptr);
}

// Reads the three records of "0.5\n77 <item><ending>" the ways the programs do: a real, then
// an integer and the item as a real, then (again from the start) the second line in bulk.
void expect_last_item_read(const std::function<std::unique_ptr<Reader>()>& open,
                           const std::string& item, const std::string& context) {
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
            for (std::size_t block = 1; block <= text.size() + 1; ++block)
                expect_last_item_read(
                    [&] { return std::make_unique<Reader>(dir.file("f"), block); }, item,
                    "file block " + std::to_string(block) + ": \"" + text + "\"");
            std::istringstream in;
            expect_last_item_read(
                [&] {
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
    dir.write("f", "1 2,3\t4  \n\n  x\n5 6");
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, Reader::default_block_size}) {
        Reader r(dir.file("f"), block);
        std::vector<std::int64_t> counts;
        for (int line = 0; line < 5; ++line) counts.push_back(r.count_line_items());
        EXPECT_EQ(counts, (std::vector<std::int64_t>{4, 0, 1, 2, 0})) << block;
    }
}
