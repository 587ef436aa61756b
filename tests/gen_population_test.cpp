// The population data generator: file formats, determinism, records per animal,
// relatedness of the animals and the variances of the phenotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/program_files.hpp"
#include "support/tempdir.hpp"

namespace {

using testsupport::TempDir;

// The exit status of the generator run on dir with the arguments after the directory.
int generate(const TempDir& dir, const std::string& args) {
    // Only the exit status is kept and the run's other results are dropped, so checks on the error
    // text go through run_in or run_generator instead.
    return testsupport::generate_population(dir, GEN_POPULATION_BIN, args).status;
}

// The parsed contents of the generated files: ids, haps[0] and haps[1] run in parallel in the
// order of the phases file, haps[0] holding the haplotype-1 lines and haps[1] the haplotype-2
// lines, each as one character per SNP so that runs can be compared with std::string::compare.
struct Population {
    std::vector<long> ids;             // per animal
    std::vector<std::string> haps[2];  // per animal, the codes as characters
    // Every number in freq_tevo in file order, up to the first item that is not a number.
    std::vector<double> freq;
    // One line of perf_tevo, its four items read in this order.
    struct Record {
        long id;
        int second;
        double weight, y;
    };
    std::vector<Record> records;
};

// Parses the generated files, checking their layout on the way.
Population parse(const TempDir& dir, int nanim, int nsnp) {
    Population pop;
    // The phases file must hold exactly two lines per animal, haplotype 1 then haplotype 2, both
    // with the same identifier.
    std::istringstream phases(dir.read("phases_tevo_korvat"));
    std::string line;
    for (int i = 0; i < nanim; ++i)
        for (int h = 0; h < 2; ++h) {
            EXPECT_TRUE(std::getline(phases, line)) << "animal " << i;
            std::istringstream items(line);
            long id = 0;
            int hap = 0;
            // On a short or unreadable line hap stays 0, so the check below fails and reports the
            // line.
            items >> id >> hap;
            EXPECT_EQ(hap, h + 1) << line;
            // The identifier comes from the haplotype-1 line; the haplotype-2 line must repeat it.
            if (h == 0)
                pop.ids.push_back(id);
            else
                EXPECT_EQ(id, pop.ids.back());
            std::string codes;
            // Codes are read until extraction fails, so a stray word ends the list early and the
            // count check below then reports the wrong length.
            for (int code; items >> code;) {
                EXPECT_TRUE(code == 1 || code == 2) << code;
                // '0' + code turns code 2 into '2', so a count of code 2 at SNP j is a test of
                // haps[h][i][j] == '2'.
                codes += static_cast<char>('0' + code);
            }
            EXPECT_EQ(static_cast<int>(codes.size()), nsnp);
            pop.haps[h].push_back(codes);
        }
    // After nanim pairs the file must end; a further line, even an empty one, fails here.
    EXPECT_FALSE(std::getline(phases, line)) << "more than 2 lines per animal";

    std::istringstream freq(dir.read("freq_tevo"));
    for (double p; freq >> p;) pop.freq.push_back(p);

    std::istringstream perf(dir.read("perf_tevo"));
    // Each line of perf_tevo is one record; an empty or short line fails the extraction and is
    // reported with its text.
    while (std::getline(perf, line)) {
        std::istringstream items(line);
        // Value-initialised, so a line that fails to parse is still pushed, with zeros in the
        // fields it did not reach.
        Population::Record r{};
        EXPECT_TRUE(items >> r.id >> r.second >> r.weight >> r.y) << line;
        pop.records.push_back(r);
    }
    return pop;
}

// Every animal starts at 0, so animals without records appear with a count of 0; a record whose
// identifier is not in ids is reported and still counted under a new key.
std::map<long, int> records_per_animal(const Population& pop) {
    std::map<long, int> n;
    for (long id : pop.ids) n[id] = 0;
    for (const auto& r : pop.records) {
        EXPECT_TRUE(n.count(r.id)) << "record of an unknown animal " << r.id;
        ++n[r.id];
    }
    return n;
}

// Pearson correlation from one pass of sums: sab - sa*sb/n is the sum of cross-deviations and the
// root is that of the two sums of squared deviations. Example a = {1,2,3}, b = {2,4,6}: (28 - 24)
// / sqrt(2 * 8) = 1. b must be at least as long as a; a constant vector makes the denominator 0
// and the result NaN, which fails any comparison.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sa += a[i];
        sb += b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
        sab += a[i] * b[i];
    }
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

TEST(GenPopulation, FilesHaveTheInputFormats) {
    TempDir dir;
    const int nanim = 40, nsnp = 120;
    // The arguments are NANIM NSNP RECORDS SEED, as in the usage line checked below; RECORDS may
    // be a range such as 0-3.
    ASSERT_EQ(generate(dir, "40 120 0-3 5"), 0);
    const Population pop = parse(dir, nanim, nsnp);
    EXPECT_EQ(dir.read("phases_tevo"), dir.read("phases_tevo_korvat"));
    // Identifiers are distinct when the set of them is as large as the list.
    EXPECT_EQ(std::set<long>(pop.ids.begin(), pop.ids.end()).size(), pop.ids.size());

    // The frequencies are the founders': in (0.05, 0.95), and those of the animals follow
    // them up to drift.
    ASSERT_EQ(static_cast<int>(pop.freq.size()), nsnp);
    std::vector<double> observed(nsnp);
    for (int j = 0; j < nsnp; ++j) {
        EXPECT_GE(pop.freq[j], 0.05);
        EXPECT_LE(pop.freq[j], 0.95);
        int twos = 0;
        for (int i = 0; i < nanim; ++i)
            twos += (pop.haps[0][i][j] == '2') + (pop.haps[1][i][j] == '2');
        // The share of code 2 among the 2*nanim haplotypes, e.g. 30 twos in 80 haplotypes gives
        // 0.375; this is compared with freq_tevo, so freq_tevo gives the frequency of code 2.
        observed[j] = twos / (2.0 * nanim);
    }
    EXPECT_GT(correlation(pop.freq, observed), 0.6);

    std::set<double> weights;
    for (const auto& r : pop.records) {
        EXPECT_EQ(r.second, 1);
        EXPECT_GT(r.weight, 0);
        EXPECT_TRUE(std::isfinite(r.y));
        weights.insert(r.weight);
    }
    // At least three distinct weights among the records, with weight 1 always among them.
    EXPECT_GE(weights.size(), 3u);  // a mix of weights
    EXPECT_TRUE(weights.count(1.0));
}

TEST(GenPopulation, RecordsPerAnimal) {
    {
        TempDir dir;
        // With RECORDS 0-3 each animal has between 0 and 3 records, and among 60 animals both none
        // and several must occur.
        ASSERT_EQ(generate(dir, "60 10 0-3 2"), 0);
        const auto n = records_per_animal(parse(dir, 60, 10));
        int none = 0, several = 0;
        for (const auto& [id, count] : n) {
            EXPECT_LE(count, 3);
            none += count == 0;
            several += count >= 2;
        }
        EXPECT_GT(none, 0);
        EXPECT_GT(several, 0);
    }
    {
        TempDir dir;
        // With RECORDS 1 every animal has exactly one record, so the record identifiers are a
        // permutation of ids.
        ASSERT_EQ(generate(dir, "60 10 1 2"), 0);
        const Population pop = parse(dir, 60, 10);
        EXPECT_EQ(pop.records.size(), 60u);
        for (const auto& [id, count] : records_per_animal(pop)) EXPECT_EQ(count, 1) << id;
        // Records come in another order than the animals.
        std::vector<long> order;
        for (const auto& r : pop.records) order.push_back(r.id);
        // The identical list would mean the records were written in animal order.
        EXPECT_NE(order, pop.ids);
    }
}

TEST(GenPopulation, SameSeedSameFilesOtherSeedOtherFiles) {
    TempDir a, b, c;
    // The run with seed 100 must differ in every file, while the two runs with seed 99 must match
    // byte for byte.
    ASSERT_EQ(generate(a, "30 50 0-2 99"), 0);
    ASSERT_EQ(generate(b, "30 50 0-2 99"), 0);
    ASSERT_EQ(generate(c, "30 50 0-2 100"), 0);
    for (const char* name : {"phases_tevo_korvat", "freq_tevo", "perf_tevo"}) {
        EXPECT_EQ(a.read(name), b.read(name)) << name;
        EXPECT_NE(a.read(name), c.read(name)) << name;
    }
}

TEST(GenPopulation, AnimalsAreRelated) {
    // Haplotypes descended from few founders share long identical runs; independent draws
    // from the frequencies share a run of 100 SNPs with probability far below 1e-20.
    TempDir dir;
    const int nanim = 100, nsnp = 1000, window = 100;
    ASSERT_EQ(generate(dir, "100 1000 1 3"), 0);
    const Population pop = parse(dir, nanim, nsnp);
    int with_relative = 0;
    for (int i = 0; i < nanim; ++i) {
        bool found = false;
        // Each flag guard stops all four loops at the first shared window, so the cost falls once
        // a relative is found.
        for (int k = 0; k < nanim && !found; ++k) {
            if (k == i) continue;
            for (int hi = 0; hi < 2 && !found; ++hi)
                for (int hk = 0; hk < 2 && !found; ++hk)
                    for (int s = 0; s + window <= nsnp && !found; s += window)
                        found = pop.haps[hi][i].compare(s, window, pop.haps[hk][k], s, window) == 0;
        }
        with_relative += found;
    }
    // 100 * 3 / 4 is 75, so at least 76 animals must share a window with another animal.
    EXPECT_GT(with_relative, nanim * 3 / 4);
}

TEST(GenPopulation, PhenotypesCarryGeneticAndResidualVariance) {
    // Two records per animal: their covariance is the genetic variance 575000, the variance
    // of their difference the two residual variances 1341666 / w.
    TempDir dir;
    const int nanim = 1500;
    ASSERT_EQ(generate(dir, "1500 300 2 8"), 0);
    const Population pop = parse(dir, nanim, 300);
    std::map<long, std::vector<const Population::Record*>> by_animal;
    // The pointers stay valid because pop is const and records is not resized after parsing.
    for (const auto& r : pop.records) by_animal[r.id].push_back(&r);
    double s1 = 0, s2 = 0, s12 = 0, sd = 0, residual = 0;
    for (const auto& [id, recs] : by_animal) {
        ASSERT_EQ(recs.size(), 2u);
        const double y1 = recs[0]->y, y2 = recs[1]->y;
        s1 += y1;
        s2 += y2;
        s12 += y1 * y2;
        sd += (y1 - y2) * (y1 - y2);
        // The genetic value common to the two records cancels in y1 - y2, so the expected square
        // of the difference is the sum of the two residual variances, the constant divided by each
        // record's weight.
        residual += 1341666.0 / recs[0]->weight + 1341666.0 / recs[1]->weight;
    }
    const double n = nanim;
    // Sample covariance of the first against the second record across animals with the n - 1
    // divisor; it relies on every animal having records, as RECORDS 2 gives.
    const double cov = (s12 - s1 * s2 / n) / (n - 1);
    EXPECT_GT(cov, 0.7 * 575000);
    EXPECT_LT(cov, 1.3 * 575000);
    // Summed observed squares over summed expectations must lie within 15% of 1.
    const double ratio = sd / residual;  // the expected square of y1 - y2 over its expectation
    EXPECT_GT(ratio, 0.85);
    EXPECT_LT(ratio, 1.15);
    EXPECT_NEAR(s1 / n, 1000.0, 150.0);  // the mean
}

TEST(GenPopulation, SmallAndEdgeSizes) {
    // One animal, no SNPs, no animals and three records on a single SNP; each case must still exit
    // 0.
    for (const char* args : {"1 5 1 1", "2 0 0-1 1", "0 4 1 1", "3 1 3 1"}) {
        TempDir dir;
        ASSERT_EQ(generate(dir, args), 0) << args;
        int nanim = 0, nsnp = 0;
        // NANIM and NSNP are the first two arguments, so they are read back from the argument
        // string itself.
        std::istringstream(args) >> nanim >> nsnp;
        const Population pop = parse(dir, nanim, nsnp);
        // Even with no animals freq_tevo holds NSNP values, and with no SNPs it holds none.
        EXPECT_EQ(static_cast<int>(pop.freq.size()), nsnp) << args;
    }
}

TEST(GenPopulation, UsageAndBadArguments) {
    TempDir dir;
    // With no arguments the run exits with status 2 and prints the usage line on standard error.
    const auto r = testsupport::run_in(dir, GEN_POPULATION_BIN, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: gen_population DIR NANIM NSNP RECORDS SEED"), std::string::npos);
    const std::string help_cmd = std::string(GEN_POPULATION_BIN) + " --help >/dev/null";
    EXPECT_EQ(std::system(help_cmd.c_str()), 0);
    // A non-numeric NANIM, a reversed range, a negative NSNP and a missing SEED each give status
    // 2.
    for (const char* args : {"x 5 1 1", "5 5 3-1 1", "5 -5 1 1", "5 5 1"})
        EXPECT_EQ(generate(dir, args), 2) << args;
}

// The generator run by the shell after `setup`, writing into target (a path relative to dir,
// the working directory), with its standard output sent where stdout_to says.
testsupport::RunResult run_generator(const TempDir& dir, const std::string& setup,
                                     const std::string& target, const std::string& args,
                                     const std::string& stdout_to = "> .stdout") {
    // The command runs from dir in a subshell, so setup such as ulimit or trap affects only this
    // run; setup ends with a newline so it may hold several commands; the binary and target are
    // single-quoted and standard error lands in .stderr inside dir.
    const std::string cmd = "cd '" + dir.path().string() + "' && ( " + setup + "\n'" +
                            GEN_POPULATION_BIN + "' '" + target + "' " + args + " " + stdout_to +
                            " 2> .stderr )";
    const int raw = std::system(cmd.c_str());
    testsupport::RunResult r;
    // A run ended by a signal, such as XFSZ without the trap, gives -1 rather than an exit code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = dir.read(".stderr");
    return r;
}

// The four files a run writes; the first two are checked elsewhere to be identical.
const char* const generated_names[] = {"phases_tevo_korvat", "phases_tevo", "freq_tevo",
                                       "perf_tevo"};

// A failed run leaves each file either absent or complete: the same as in a run that succeeded.
void expect_no_partial_file(const TempDir& failed, const std::string& target,
                            const std::string& args, const std::string& context) {
    namespace fs = std::filesystem;
    TempDir reference;
    // Same arguments and seed give identical files, so any file the failed run left must equal the
    // reference byte for byte.
    ASSERT_EQ(generate(reference, args), 0);
    for (const char* name : generated_names) {
        const fs::path path = failed.path() / target / name;
        // symlink_status skips names that are absent, directories and leftover symlinks; only
        // regular files are compared.
        if (!fs::is_regular_file(fs::symlink_status(path))) continue;
        EXPECT_TRUE(failed.read(target + "/" + name) == reference.read(name))
            << context << ": a partial " << name;
    }
}

TEST(GenPopulation, FullDeviceEndsTheRunAndLeavesNoPartialFile) {
    namespace fs = std::filesystem;
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string args = "10 10 1 1";
    for (const char* name : {"perf_tevo", "freq_tevo"}) {
        TempDir dir;
        fs::create_directory(dir.path() / "out");
        // Every write through this link fails with ENOSPC, so the run fails while writing the
        // named file.
        fs::create_symlink("/dev/full", dir.path() / "out" / name);
        const auto r = run_generator(dir, ":", "out", args);
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        EXPECT_EQ(r.err, "gen_population: cannot write out/" + std::string(name) +
                             ": No space left on device\n");
        // The name must be gone afterwards, not even the link left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out" / name))) << name;
        expect_no_partial_file(dir, "out", args, name);
    }
    TempDir dir;
    // The output files succeed here; only standard output goes to /dev/full, and the failure to
    // write it must end the run with status 1.
    const auto r = run_generator(dir, ":", "out", args, "> /dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "gen_population: cannot write standard output: No space left on device\n");
}

TEST(GenPopulation, FailuresNameTheFileAndTheSystemsReason) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* setup;   // shell commands before the run
        const char* target;  // the generator's DIR
        const char* message;
        const char* gone;  // a name in DIR that must not remain ("" for none)
        const char* kept;  // a directory in DIR that must remain ("" for none)
    } cases[] = {
        {"a file size limit", "ulimit -f 4; trap '' XFSZ", "out",
         "cannot write out/phases_tevo_korvat: File too large", "phases_tevo_korvat", ""},
        {"a directory in the way", "mkdir -p out/perf_tevo", "out",
         "cannot create out/perf_tevo: Is a directory", "", "perf_tevo"},
        {"DIR below a file", "echo x > plain", "plain/out",
         "cannot create directory plain/out: Not a directory", "", ""},
        {"an old second name that cannot go", "mkdir -p out/phases_tevo/inside", "out",
         "cannot remove out/phases_tevo: Directory not empty", "", "phases_tevo"},
    };
    const std::string args = "40 120 1 1";
    for (const Case& c : cases) {
        TempDir dir;
        const auto r = run_generator(dir, c.setup, c.target, args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "gen_population: " + std::string(c.message) + "\n") << c.what;
        const fs::path out = dir.path() / c.target;
        // The fields are empty strings when there is nothing to check, so the first character
        // decides.
        if (*c.gone) {
            EXPECT_FALSE(fs::exists(out / c.gone)) << c.what;
        }
        if (*c.kept) {
            EXPECT_TRUE(fs::is_directory(out / c.kept)) << c.what;
        }
        // Only when DIR was created can any output file remain to be compared.
        if (fs::is_directory(out)) expect_no_partial_file(dir, c.target, args, c.what);
    }
}
}  // namespace
