// Output files written whole: the writer itself, with its renames and links made to fail and
// the names it tries made known; then the built programs where their output and input names
// are taken by something other than a file of their own: links, pipes, files left by a killed
// run, directories.
#include "liball/output_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liball/errors.hpp"
#include "support/program_files.hpp"
#include "support/tempdir.hpp"

namespace whole_files {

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

TEST(WholeFiles, WholeFileReplacesTheEarlierOneAndLeavesNothingElse) {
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
TEST(WholeFiles, WhatIsAtTheNameIsReplacedNeverWrittenThrough) {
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

TEST(WholeFiles, NewFileHasTheModeOfAPlainOutput) {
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
TEST(WholeFiles, PairStaysAPairWhenARenameFails) {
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

TEST(WholeFiles, PairIsReplacedWholeWhateverKeepsTheEarlierFiles) {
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
TEST(WholeFiles, EarlierFileThatCannotBePutBackIsNamed) {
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
TEST(WholeFiles, AnOutputMadeEmptyStaysEmptyWhenItsTextCannotBePutInPlace) {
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
TEST(WholeFiles, ATakenNameIsPassedOverForTheNext) {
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
TEST(WholeFiles, EveryNameTakenEndsWithAMessage) {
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

}  // namespace whole_files

#if defined(KORVAT_BIN) && defined(PELLUM_BIN) && defined(GEN_POPULATION_BIN)

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr int nanim = 30, nsnp = 200;
const std::vector<std::string> input_files = {"phases_tevo_korvat", "phases_tevo", "freq_tevo",
                                              "perf_tevo"};

// A program, its answers on standard input, and its output files.
struct Program {
    const char* name;
    const char* binary;
    std::string input;
    std::vector<std::string> outputs;
    std::string phases;  // the phases file it reads
};

const Program programs[] = {
    {"korvat",
     KORVAT_BIN,
     std::to_string(nsnp) + "\n0\n",
     {"inbreeding", "solutions.inv"},
     "phases_tevo_korvat"},
    {"pellum",
     PELLUM_BIN,
     std::to_string(nsnp) + "\n",
     {"solutions.snp", "solutions.anim"},
     "phases_tevo"},
};

// One record per animal (as pellum needs), generated once and copied into each run's directory.
class OutputFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        population_ = new TempDir;
        const RunResult gen = testsupport::generate_population(
            *population_, GEN_POPULATION_BIN,
            std::to_string(nanim) + " " + std::to_string(nsnp) + " 1 4242");
        ASSERT_EQ(gen.status, 0) << gen.err;
    }
    static void TearDownTestSuite() {
        delete population_;
        population_ = nullptr;
    }
    static void copy_population(const TempDir& dir) {
        for (const std::string& f : input_files)
            fs::copy_file(population_->path() / f, dir.path() / f);
    }

private:
    static TempDir* population_;
};
TempDir* OutputFiles::population_ = nullptr;

bool is_regular_file_itself(const fs::path& p) {
    return fs::is_regular_file(fs::symlink_status(p));
}

// What may be at an output's name when a run starts; the links point into another
// directory, at a file of that name or (dangling) at a name not in use there.
enum class AtTheName { link_outside, dangling_link, hard_link_outside, pipe, read_only_file };

// The name of a temporary or of a kept earlier file that a killed run left: it is no output
// and later runs leave it alone.
std::string killed_run_leftover(const std::string& out, const char* kind) {
    return out + ".k1lled00" + kind;
}

TEST_F(OutputFiles, WhatIsAtTheOutputNamesIsReplacedNeverWrittenThroughNorWaitedFor) {
    const std::string outside_text = "someone else's file\n";
    const std::string killed_text = "left by a killed run\n";
    const struct {
        const char* what;
        AtTheName at;
    } cases[] = {
        {"links to files outside", AtTheName::link_outside},
        {"dangling links", AtTheName::dangling_link},
        {"hard links to files outside", AtTheName::hard_link_outside},
        {"pipes", AtTheName::pipe},
        {"read-only files", AtTheName::read_only_file},
    };
    for (const Program& program : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.what);
            TempDir dir, outside;
            copy_population(dir);
            for (const std::string& out : program.outputs) {
                const fs::path at = dir.path() / out;
                outside.write(out, outside_text);
                switch (c.at) {
                    case AtTheName::link_outside:
                        fs::create_symlink(outside.path() / out, at);
                        break;
                    case AtTheName::dangling_link:
                        fs::create_symlink(outside.path() / (out + ".none"), at);
                        break;
                    case AtTheName::hard_link_outside:
                        fs::create_hard_link(outside.path() / out, at);
                        break;
                    case AtTheName::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
                    case AtTheName::read_only_file:
                        dir.write(out, outside_text);
                        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
                        break;
                }
                for (const char* kind : {".partial", ".earlier"})
                    dir.write(killed_run_leftover(out, kind), killed_text);
            }
            // A run that waits on a pipe is ended after the time-out (status 124).
            const RunResult r = testsupport::run_in(dir, "timeout", program.input,
                                                    "30 '" + std::string(program.binary) + "'");
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            for (const std::string& out : program.outputs) {
                EXPECT_EQ(outside.read(out), outside_text) << out;
                EXPECT_FALSE(outside.exists(out + ".none")) << out;
                for (const char* kind : {".partial", ".earlier"})
                    EXPECT_EQ(dir.read(killed_run_leftover(out, kind)), killed_text) << out << kind;
                const bool regular = is_regular_file_itself(dir.path() / out);
                EXPECT_TRUE(regular) << out;
                if (!regular) continue;  // reading a pipe left in place would wait
                EXPECT_EQ(fs::hard_link_count(dir.path() / out), 1u) << out;
                EXPECT_NE(dir.read(out), "") << out;
            }
            // The mean and the animals' solutions (korvat's one file, pellum's second).
            EXPECT_EQ(testsupport::read_solutions(dir.file(program.outputs.back())).ids.size(),
                      std::size_t{nanim + 1});
            // Nothing but the inputs, the outputs and what killed runs left.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
            EXPECT_EQ(entries, input_files.size() + 3 * program.outputs.size());
        }
    }
}

// A directory in place of an input file is bad input, like a missing file; no output file
// is touched.
TEST_F(OutputFiles, InputThatIsNotARegularFileIsBadInput) {
    for (const Program& program : programs) {
        for (const std::string& input :
             {program.phases, std::string("freq_tevo"), std::string("perf_tevo")}) {
            SCOPED_TRACE(std::string(program.name) + ": " + input);
            TempDir dir;
            copy_population(dir);
            fs::remove(dir.path() / input);
            fs::create_directory(dir.path() / input);
            for (const std::string& out : program.outputs) dir.write(out, "an earlier run's\n");
            const RunResult r = testsupport::run_in(dir, program.binary, program.input);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.err, std::string(program.name) + ": cannot open input file \"" + input +
                                 "\": Is a directory\n");
            for (const std::string& out : program.outputs)
                EXPECT_EQ(dir.read(out), "an earlier run's\n");
        }
    }
}

}  // namespace

#endif
