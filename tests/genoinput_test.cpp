// The shared input side: number of SNPs, line counts, phases file, frequencies, centring,
// performance records and the identifier look-up.
#include "genoinput/genoinput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace liball;
using testsupport::TempDir;

// Collects the console lines of one test; files go to dir_.
class GenoinputTest : public testsupport::ConsoleTest {
protected:
    // A fresh temporary directory per test; dir_.file(name) gives the path that error messages
    // quote.
    TempDir dir_;
};

// The message of the InputError that f throws ("" when it throws none).
template <class F>
std::string input_error_of(F f) {
    // Only InputError is caught; any other exception propagates and fails the test, and an
    // InputError with an empty message cannot be told from none.
    try {
        f();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

TEST(Centring, SumsTwoThreeFourAndEverythingElse) {
    const double p = 0.3;
    // The sums 2, 3 and 4 give the count of code 2 minus 2p: with p = 0.3 they are -0.6, 0.4 and
    // 1.4.
    EXPECT_EQ(genoinput::centred(2, p), -2.0 * p);
    EXPECT_EQ(genoinput::centred(3, p), -2.0 * p + 1.0);
    EXPECT_EQ(genoinput::centred(4, p), -2.0 * p + 2.0);
    // Missing-call sums 0 and 1, three-line sums 5 and 6 and any other value centre to 0.
    for (int s : {0, 1, 5, 6, -1, 2000000000}) EXPECT_EQ(genoinput::centred(s, p), 0.0) << s;
    EXPECT_EQ(genoinput::centred(2, 0.5), -1.0);
    EXPECT_EQ(genoinput::centred(3, 0.5), 0.0);
    EXPECT_EQ(genoinput::centred(4, 0.5), 1.0);
}

TEST(Variances, Constants) {
    // The residual variance is the constant divided by the weight, so a weight of 0 gives
    // infinity.
    EXPECT_EQ(genoinput::residual_variance_of(1.0), 1341666.0);
    EXPECT_EQ(genoinput::residual_variance_of(4.0), 1341666.0 / 4.0);
    EXPECT_EQ(genoinput::residual_variance_of(0.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(static_cast<double>(genoinput::genetic_variance), 575000.0);
}

TEST_F(GenoinputTest, AskNsnpPromptsReadsAndEchoes) {
    // Only the first integer of the first line is taken; 7 and junk are dropped, so the next
    // answer comes from the second line.
    std::istringstream in("45 7 junk\n3\n");
    ff::Reader reader(in, "standard input");
    EXPECT_EQ(genoinput::ask_nsnp(reader), 45);
    // The prompt has no newline of its own; the echoed answer follows it.
    EXPECT_EQ(console.str(), "how many SNPs?45\n");
    EXPECT_EQ(genoinput::read_int_answer(reader, "the method number"), 3);  // next line
}

TEST_F(GenoinputTest, AskNsnpUnreadable) {
    // An unreadable word, an empty input and the non-integer 2.5 are each rejected with the source
    // and "number of SNPs" in the message.
    for (const char* text : {"abc\n", "", "2.5\n"}) {
        std::istringstream in(text);
        ff::Reader reader(in, "standard input");
        const std::string msg = input_error_of([&] { genoinput::ask_nsnp(reader); });
        EXPECT_NE(msg.find("standard input"), std::string::npos) << text;
        EXPECT_NE(msg.find("number of SNPs"), std::string::npos) << msg;
    }
}

TEST_F(GenoinputTest, CountsLinesEmptyOnesIncludedAndRewinds) {
    // Four lines, two of them empty: count_records counts lines, not non-empty records.
    dir_.write("perf", "1 1 1 5\n\n2 1 1 6\n\n");
    ff::Reader perf(dir_.file("perf"));
    EXPECT_EQ(genoinput::count_records(perf), 4);
    EXPECT_EQ(genoinput::read_record(perf).y, 5.0);  // rewound to the first line

    // Six lines, the empty ones included, make 3 animals at two lines each.
    dir_.write("phases", "1 1 2\n1 2 2\n\n3 1 1\n4 2 2\n\n");
    ff::Reader phases(dir_.file("phases"));
    EXPECT_EQ(genoinput::count_animals(phases, "odd"), 3);
    EXPECT_EQ(console.str(), "number of records 4\nnumber of animals in genotypes 3\n");
}

TEST_F(GenoinputTest, AnEmptyPhasesFileIsBadInput) {
    dir_.write("phases", "");
    ff::Reader phases(dir_.file("phases"));
    // An empty phases file is an InputError, not a count of zero animals.
    EXPECT_EQ(input_error_of([&] { genoinput::count_animals(phases, "odd"); }),
              dir_.file("phases") + " is empty: there are no genotyped animals");
}

TEST(Genotypes, ArraysTooLargeForMemoryAreNamedWithTheirSize) {
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    try {
        // One byte per sum: (2^31 - 1)^2 = 2^62 - 2^32 + 1 = 4611686014132420609 bytes, which is
        // just under 2^62, shown as 4.0 EiB.
        genoinput::Genotypes g(most, most);
        FAIL() << "allocated";
    } catch (const SystemFailure& e) {
        EXPECT_EQ(std::string(e.what()),
                  "out of memory: cannot allocate an array (4611686014132420609 bytes, 4.0 EiB) "
                  "for the genotype sums");
    }
}

TEST_F(GenoinputTest, OddPhasesLineCountEndsTheRun) {
    // Three lines, so count_animals prints the given message and throws RunEnded.
    dir_.write("phases", "1 1 2\n1 2 2\n\n");  // the empty line makes the count odd
    ff::Reader phases(dir_.file("phases"));
    EXPECT_THROW(genoinput::count_animals(phases, "odd number of lines in phases_hmm"), RunEnded);
    EXPECT_EQ(console.str(), "odd number of lines in phases_hmm\n");
}

struct PhasesCase {
    const char* name;
    const char* text;
    std::int32_t nsnp;
    std::vector<std::int32_t> ID;
    // Expected sum per SNP for each animal, in file order.
    std::vector<std::vector<std::int32_t>> sums;  // per animal
};

TEST_F(GenoinputTest, ReadsPhasesIntoIdentifiersAndSums) {
    // First case: 7 1 1 2 2 and 8 2 2 2 1 give 3 4 3, ignoring the trailing 9s; for animal 20 the
    // three lines give 1+0+1, 2+0+1 and 1+2+1, i.e. 2 3 4; animals 30 and 40 keep their single
    // line's codes as sums.
    const PhasesCase cases[] = {
        {"extra codes ignored, records over two lines, three-line animal, one-line animals",
         "7 1 1 2 2\n"
         "8 2 2 2 1 9 9\n"  // the animal keeps the identifier of its last line
         "20 1 1\n"
         "2 1\n"  // the rest of the record above
         "20 2 0 0 2\n"
         "20 2 1 1 1\n"  // a third line adds a third code
         "30 1 2 2 2\n"
         "40 1 2 1 2\n",
         3,
         {8, 20, 30, 40},
         {{3, 4, 3}, {2, 3, 4}, {2, 2, 2}, {2, 1, 2}}},
        {"empty line inside a record, commas and tabs",
         "5 1 0 2\n"
         "5 2 0\n"
         "\n"
         "1\n"
         "6 1 1,2\n"
         "7\t1\t2\t2\n",
         2,
         {5, 6, 7},
         {{0, 3}, {1, 2}, {2, 2}}},
        {"no SNPs", "11 1\n11 2\n12 1\n12 2\n", 0, {11, 12}, {{}, {}}},
        {"missing-call and negative codes add up exactly to the ends of the range",
         "3 1 9 -1 100 -100\n3 2 9 -1 27 -28\n",
         4,
         {3},
         {{18, -2, 127, -128}}},
    };
    // The console is cleared for each case because each checks its own "animals in genotype read"
    // line.
    for (const PhasesCase& c : cases) {
        console.clear();
        dir_.write("phases", c.text);
        ff::Reader phases(dir_.file("phases"));
        const std::int32_t nanim = genoinput::count_animals(phases, "odd");
        // The count from count_animals is passed on: lines divided by two, e.g. 8 lines give the 4
        // animals of the first case.
        const genoinput::Genotypes g = genoinput::read_phases(phases, nanim, c.nsnp);
        EXPECT_EQ(g.ID, c.ID) << c.name;
        ASSERT_EQ(g.nanim(), static_cast<std::int32_t>(c.sums.size())) << c.name;
        EXPECT_EQ(g.nsnp(), c.nsnp) << c.name;
        for (std::size_t i = 0; i < c.sums.size(); ++i)
            for (std::size_t j = 0; j < c.sums[i].size(); ++j)
                EXPECT_EQ(g.sum(static_cast<Index>(i), static_cast<Index>(j)), c.sums[i][j])
                    << c.name << " animal " << i << " SNP " << j;
        EXPECT_EQ(g.animals_read, nanim) << c.name;
        EXPECT_NE(console.str().find("\nanimals in genotype read " + std::to_string(nanim) + "\n"),
                  std::string::npos)
            << c.name;
    }
}

struct PhasesErrorCase {
    const char* name;
    const char* text;
    std::int32_t nsnp;
    std::vector<const char*> message_parts;
};

TEST_F(GenoinputTest, PhasesThatWouldMisplaceAnimalsAreRejected) {
    // In the trailing-empty-lines case 4 lines count 2 animals while only 1 is read; in the
    // huge-code case the codes are rejected one by one before any sum is formed.
    const PhasesErrorCase cases[] = {
        {"first line does not start an animal",
         "1 2 1\n1 1 1\n",
         1,
         {"phases, line 1", "haplotype number 1", "found 2"}},
        {"more animals start than the line count allows",
         "1 1 1\n2 1 1\n",
         1,
         {"phases, line 2", "animal 2 starts", "makes 1 animals"}},
        {"trailing empty lines: fewer animals than counted",
         "1 1 1\n1 2 1\n\n\n",
         1,
         {"phases, line", "end of the input", "1 animals read", "makes 2"}},
        {"unreadable code", "1 1 1 1\n1 2 1 x\n", 2, {"phases, line 2", "\"x\""}},
        {"unreadable identifier",
         "1 1 1\n1 2 1\nA 1 1\n2 2 1\n",
         1,
         {"phases, line 3", "\"A\"", "1 animals read"}},
        {"record cut short by the end of the file",
         "1 1 1 2\n1 2 1\n",
         2,
         {"phases", "2 allele codes", "end of the input"}},
        {"a sum of codes above the range of a sum",
         "1 1 1 2\n1 2 1 2\n5 1 1 100\n5 2 1 28\n",
         2,
         {"phases, line 4", "animal 5", "outside -128..127"}},
        {"a single code below the range, on the first line of an animal",
         "1 1 1 -129\n1 2 1 2\n",
         2,
         {"phases, line 1", "animal 1", "outside -128..127"}},
        {"a first line too short for the number of SNPs",
         "1 1 1 2\n1 2 1 2 2\n",
         3,
         {"phases, line 1: found 4 items, expected 5", "each of the 3 SNPs"}},
        {"an empty first line", "\n1 1 1\n", 1, {"phases, line 1: found 0 items, expected 3"}},
        {"a huge code whose wrapped sum would look like a genotype",
         "1 1 1 -2147483647\n1 2 1 2147483647\n",
         2,
         {"phases, line 1", "outside -128..127"}},
    };
    // Each case only needs every listed fragment somewhere in the message, so wording around them
    // may vary.
    for (const PhasesErrorCase& c : cases) {
        dir_.write("phases", c.text);
        ff::Reader phases(dir_.file("phases"));
        const std::int32_t nanim = genoinput::count_animals(phases, "odd");
        const std::string msg =
            input_error_of([&] { genoinput::read_phases(phases, nanim, c.nsnp); });
        ASSERT_FALSE(msg.empty()) << c.name;
        for (const char* part : c.message_parts)
            EXPECT_NE(msg.find(part), std::string::npos) << c.name << ": " << msg;
    }
}

TEST_F(GenoinputTest, LinesLongerThanTheRecordLengthAreRead) {
    // A haplotype-1 line has code 2 where j % 7 == 0 and 1 elsewhere, and a haplotype-2 line is
    // all 2, so sums are 4 or 3.
    const int nsnp = 70000;  // lines of about 140,000 characters
    std::string text;
    for (int h = 1; h <= 2; ++h) {
        text += "9 " + std::to_string(h);
        for (int j = 0; j < nsnp; ++j) text += (j % 7 == 0 || h == 2) ? " 2" : " 1";
        text += "\n";
    }
    dir_.write("phases", text);
    ff::Reader phases(dir_.file("phases"));
    const genoinput::Genotypes g =
        genoinput::read_phases(phases, genoinput::count_animals(phases, "odd"), nsnp);
    ASSERT_EQ(g.nanim(), 1);
    for (Index j = 0; j < nsnp; ++j) ASSERT_EQ(g.sum(0, j), j % 7 == 0 ? 4 : 3) << j;
}

TEST_F(GenoinputTest, ReadsTheFirstNsnpFrequencies) {
    // Only the first item of each record is taken: junk is dropped, the empty line skipped, 1e-1
    // read as 0.1 and 0.9 left unread with nsnp 3.
    dir_.write("freq", "0.25 junk\n0.5\n\n1e-1\n0.9\n");
    ff::Reader freq(dir_.file("freq"));
    // A record meeting an empty line goes on to the next one.
    EXPECT_EQ(genoinput::read_freq(freq, 3), (std::vector<double>{0.25, 0.5, 0.1}));
    EXPECT_EQ(console.str(), "freq read\n");

    dir_.write("empty", "");
    ff::Reader empty(dir_.file("empty"));
    // With nsnp 0 an empty file gives an empty vector without error.
    EXPECT_TRUE(genoinput::read_freq(empty, 0).empty());
}

TEST_F(GenoinputTest, FrequencyErrors) {
    const struct {
        const char* text;
        std::int32_t nsnp;
        const char* part1;
        const char* part2;
    } cases[] = {
        {"0.1\n0.2\n", 3, "freq, line 3", "frequency of SNP 3"},
        {"0.1\nabc\n", 2, "freq, line 2", "\"abc\""},
        {"0.1\nnan\n", 2, "freq, line 2", "finite"},
        {"inf\n", 1, "freq, line 1", "finite"},
    };
    for (const auto& c : cases) {
        dir_.write("freq", c.text);
        ff::Reader freq(dir_.file("freq"));
        const std::string msg = input_error_of([&] { genoinput::read_freq(freq, c.nsnp); });
        EXPECT_NE(msg.find(c.part1), std::string::npos) << c.text << ": " << msg;
        EXPECT_NE(msg.find(c.part2), std::string::npos) << c.text << ": " << msg;
    }
}

TEST_F(GenoinputTest, ReadsRecords) {
    // Items beyond the fourth are dropped; 13 2 continues onto the next line as weight 0 and y 7,
    // and line stays that of the record's first line.
    dir_.write("perf", "12 1 2.5 -30.5 extra items\n13 2\n0 7\n14 1 1 1e3\n");
    ff::Reader perf(dir_.file("perf"));
    const genoinput::Record a = genoinput::read_record(perf);
    EXPECT_EQ(a.id, 12);
    EXPECT_EQ(a.second, 1);
    EXPECT_EQ(a.weight, 2.5);
    EXPECT_EQ(a.y, -30.5);
    EXPECT_EQ(a.line, 1);
    const genoinput::Record b = genoinput::read_record(perf);  // over two lines, weight 0 kept
    EXPECT_EQ(b.id, 13);
    EXPECT_EQ(b.second, 2);
    EXPECT_EQ(b.weight, 0.0);
    EXPECT_EQ(b.y, 7.0);
    EXPECT_EQ(b.line, 2);
    EXPECT_EQ(genoinput::read_record(perf).y, 1000.0);
}

TEST_F(GenoinputTest, RecordErrorsNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* part1;
        const char* part2;
    } cases[] = {
        {"1 1 1 5\n2 1 1\n", "perf, line", "phenotype"},    // short at the end
        {"1 1 1 5\n\n", "perf, line", "end of the input"},  // counted empty last line
        {"1 1 x 5\n", "perf, line 1", "\"x\""},
        {"1 1.5 1 5\n", "perf, line 1", "second integer"},
        {"1 1 1 5\n2 1 -0.5 5\n", "perf, line 2", "weight"},
        {"1 1 inf 5\n", "perf, line 1", "weight"},
        {"1 1 nan 5\n", "perf, line 1", "weight"},
        {"1 1 1 nan\n", "perf, line 1", "phenotype"},
        {"1 1 1\n-inf\n", "perf, line 2", "phenotype"},
    };
    // As many records are read as there are lines, so an empty last line becomes a record that
    // meets the end of input.
    for (const auto& c : cases) {
        dir_.write("perf", c.text);
        ff::Reader perf(dir_.file("perf"));
        const std::int64_t n = perf.count_records();
        perf.rewind();
        const std::string msg = input_error_of([&] {
            for (std::int64_t r = 0; r < n; ++r) genoinput::read_record(perf);
        });
        EXPECT_NE(msg.find(c.part1), std::string::npos) << c.text << ": " << msg;
        EXPECT_NE(msg.find(c.part2), std::string::npos) << c.text << ": " << msg;
    }
}

// Every line is a record, an empty one too: the records after it take their items from the
// lines below, and the last finds the end of the file, far from the fault.
TEST_F(GenoinputTest, RecordsThatRunOutAfterAnEmptyLineNameIt) {
    const std::string perf = dir_.file("perf");
    const std::string but =
        ", but every line counts as a record: the records from there on take their items from "
        "the lines after them, and the reading runs into the end of the input where it expects ";
    const std::string id = "an animal identifier (an integer)";
    std::string fifty_one;
    for (int line = 1; line <= 51; ++line)
        fifty_one +=
            line == 10 ? "\n" : std::to_string(line) + " 1 1 " + std::to_string(line) + "\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {fifty_one, perf + ", line 10: the line is empty" + but + id},
        {"1 1 1 5\n\n", perf + ", line 2: the line is empty" + but + id},
        {"1 1 1 5\n \t,\n2 1 1 6\n\n3 1 1 7\n",
         perf + ", line 2: the line is empty (the first of 2 empty lines)" + but + id},
        {"\n1 1 1 5\n2 1 1\n",
         perf + ", line 1: the line is empty" + but + "a phenotype (a real number)"},
        // Without an empty line, or for an item that is not a number, the place of the read.
        {"1 1 1 5\n2 1 1\n",
         perf + ", line 3: expected a phenotype (a real number), found the end of the input"},
        {"1 1 1 5\n\n2 1 x 6\n", perf + ", line 3: expected a weight (a real number), found \"x\""},
    };
    for (const auto& c : cases) {
        dir_.write("perf", c.text);
        ff::Reader reader(perf);
        const std::int64_t n = reader.count_records();
        reader.rewind();
        EXPECT_EQ(input_error_of([&] {
                      for (std::int64_t r = 0; r < n; ++r) genoinput::read_record(reader);
                  }),
                  c.message)
            << c.text;
    }
    // A stream cannot be read again to find the empty line.
    std::istringstream in("1 1 1 5\n\n");
    // A stream reader cannot rewind to look for the empty line, so the message names only where
    // the end was met.
    ff::Reader stream(in, "perf");
    genoinput::read_record(stream);
    EXPECT_EQ(input_error_of([&] { genoinput::read_record(stream); }),
              "perf, line 3: expected " + id + ", found the end of the input");
}

TEST(IdIndex, FirstOfEqualIdentifiersAndZeroWhenAbsent) {
    const std::vector<std::int32_t> ID{4, 9, 7, 2, 7, -3};
    const genoinput::IdIndex index(ID);
    // find returns the 1-based position of the first equal identifier: 7 at positions 3 and 5
    // gives 3, and an absent one gives 0.
    EXPECT_EQ(index.find(4), 1);
    EXPECT_EQ(index.find(7), 3);
    EXPECT_EQ(index.find(-3), 6);
    EXPECT_EQ(index.find(5), 0);
    EXPECT_EQ(genoinput::IdIndex(std::vector<std::int32_t>{}).find(0), 0);
}

TEST_F(GenoinputTest, CentresIntoAnimalRowsAfterALeadingColumn) {
    dir_.write("phases",
               "1 1 1 1 2 0\n1 2 1 2 2 0\n"
               "2 1 2 2 1 2\n2 2 2 1 1 2\n"
               "3 1 1 1 1 3\n3 2 2 2 1 1\n");
    ff::Reader phases(dir_.file("phases"));
    // Sums: animal 1 gives 1+1, 1+2, 2+2 and 0+0, i.e. 2 3 4 0; a 0 code is a missing call.
    const genoinput::Genotypes g = genoinput::read_phases(phases, 3, 4);
    const std::vector<double> freq{0.1, 0.5, 0.75, 0.3};
    // Sums: animal 1: 2 3 4 0, animal 2: 4 3 2 4, animal 3: 3 3 2 4.
    const double expected[3][4] = {
        {-0.2, 0.0, 0.5, 0.0},
        {-0.2 + 2.0, 0.0, -1.5, -0.6 + 2.0},
        {-0.2 + 1.0, 0.0, -1.5, -0.6 + 2.0},
    };

    // Animal rows after a leading column, with a spare row: both stay untouched.
    Mat8 X(4, 5, 9.0);
    // Column offset 1: animal i's SNP j lands at X(i, j + 1); e.g. sum 4 at p = 0.75 gives -1.5 +
    // 2 = 0.5.
    genoinput::centre_by_animal_rows(g, freq, X, 1);
    for (Index i = 0; i < 3; ++i) {
        EXPECT_EQ(X(i, 0), 9.0);
        for (Index j = 0; j < 4; ++j) {
            EXPECT_EQ(X(i, j + 1), expected[i][j]) << i << "," << j;
        }
    }
    for (Index j = 0; j < 5; ++j) EXPECT_EQ(X(3, j), 9.0);

    Mat8 too_small(2, 5);
    // X needs at least nanim rows: 2 rows for 3 animals violates the contract.
    EXPECT_THROW(genoinput::centre_by_animal_rows(g, freq, too_small, 1), ContractViolation);
    Mat8 X_short_freq(3, 4);
    // A frequency span shorter than the SNP count also violates the contract.
    EXPECT_THROW(genoinput::centre_by_animal_rows(g, std::span(freq).first(3), X_short_freq),
                 ContractViolation);
}

TEST_F(GenoinputTest, CentresManyAnimalsAcrossBlocks) {
    // More animals than one block of the animal-row layout, every sum class present.
    const int nanim = 150, nsnp = 3;
    std::string text;
    for (int i = 0; i < nanim; ++i)
        for (int h = 1; h <= 2; ++h) {
            text += std::to_string(i) + " " + std::to_string(h);
            // (i*7 + j*3 + h) % 3 picks code 2 for about one haplotype in three, so sums 2, 3 and
            // 4 all occur across the animals.
            for (int j = 0; j < nsnp; ++j) text += (i * 7 + j * 3 + h) % 3 ? " 1" : " 2";
            text += "\n";
        }
    dir_.write("phases", text);
    ff::Reader phases(dir_.file("phases"));
    const genoinput::Genotypes g = genoinput::read_phases(phases, nanim, nsnp);
    const std::vector<double> freq{0.2, 0.4, 0.6};
    Mat8 X(nanim, nsnp);
    genoinput::centre_by_animal_rows(g, freq, X);
    for (Index i = 0; i < nanim; ++i)
        for (Index j = 0; j < nsnp; ++j)
            ASSERT_EQ(X(i, j), genoinput::centred(g.sum(i, j), freq[static_cast<std::size_t>(j)]))
                << i << "," << j;
}

}  // namespace
