// The input side that korvat and pellum share: the number of SNPs, the three input files
// (phases file, "freq_tevo", "perf_tevo"), the genotype sums, the allele frequencies, the
// genotype centring, the performance records and the two variance constants.
//
// A program's input stage, in order (every function writes its own console lines):
//
//   ff::Reader in(std::cin, "standard input");
//   std::int32_t nsnp = genoinput::ask_nsnp(in);                 // prompt, read, echo
//   genoinput::InputFiles files = genoinput::open_inputs("phases_tevo");
//   std::int32_t nanim = genoinput::count_animals(*files.phases, odd_lines_message);
//   std::int32_t nrec = genoinput::count_records(*files.perf);
//   genoinput::GenotypeData g = genoinput::read_genotypes(files, nanim, nsnp);
//   ... products with the centred genotypes from g.geno and g.FREQ (genogram, markerop)
//   genoinput::IdIndex index(g.geno.ID);
//   genoinput::Record rec = genoinput::read_record(*files.perf);   // nrec times
//   std::int32_t k = genoinput::animal_of(index, rec);
//   double R = genoinput::residual_variance_of(rec.weight);
//
// Bad input (unreadable numbers, short files, a phases file whose animals do not match its
// line count, negative or non-finite weights) throws InputError naming the file and line.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "genoinput/phases_parallel.hpp"
#include "liball/bigalloc.hpp"
#include "liball/freeformat.hpp"
#include "liball/matrix.hpp"

namespace genoinput {

// Residual variance of a record of weight 1; a record of weight w has 1341666 / w.
inline constexpr double residual_variance = 1341666.0;
// Additive genetic variance (exact as a 4-byte real).
inline constexpr float genetic_variance = 575000.0f;

// R = 1341666 / w, one division (a weight of 0 gives an infinite R, that is 1/R = 0).
inline double residual_variance_of(double weight) { return residual_variance / weight; }

// The centred genotype for a sum s of allele codes and the frequency p of allele code 2:
// -2p, 1 - 2p, 2 - 2p for s = 2, 3, 4; 0 for any other sum.
inline double centred(std::int32_t s, double p) {
    const double base = -2.0 * p;
    switch (s) {
        case 2: return base;
        case 3: return base + 1.0;
        case 4: return base + 2.0;
        default: return 0.0;
    }
}

// The same rule without a branch, for vector loops.  A sum s is valid when its allele
// count a = s - 2 is 0, 1 or 2; the centred genotype is then a - 2p (twop = 2p), and 0
// otherwise (the range test is a factor 1 or 0, not a branch).  Written on the one-byte sum
// and in this form because GCC vectorises the loops that call it so.
inline std::int32_t allele_count(std::int8_t s) { return s - 2; }
inline bool is_allele_count(std::int32_t a) { return static_cast<std::uint32_t>(a) <= 2u; }
inline double centred_branch_free(std::int8_t s, double twop) {
    const std::int32_t a = s - 2;
    const double in_range = static_cast<std::uint32_t>(a) <= 2u;
    return (a - twop) * in_range;
}

// Writes "how many SNPs?" (no line end), reads the number of SNPs from its own record of
// `in`, writes it back on a line.  Throws InputError if it cannot be read, or if it is below
// 1 (before the echo).
std::int32_t ask_nsnp(liball::ff::Reader& in);

// Reads one integer record of `in`, naming `what` in the InputError when it fails.
std::int32_t read_int_answer(liball::ff::Reader& in, std::string_view what);

struct InputFiles {
    std::unique_ptr<liball::ff::Reader> phases;
    std::unique_ptr<liball::ff::Reader> freq;
    std::unique_ptr<liball::ff::Reader> perf;
};

// Opens the phases file of the given name, then "freq_tevo", then "perf_tevo" (throws
// InputError for the first one that cannot be opened).
InputFiles open_inputs(const std::string& phases_name);

// Counts the lines of the phases file from its start and rewinds it; a large file is
// counted on the threads that `how` gives (phases_parallel).  An odd count writes
// `odd_lines_message` and ends the run; an empty file is InputError; otherwise writes
// "number of animals in genotypes" and returns half the count.
std::int32_t count_animals(liball::ff::Reader& phases, std::string_view odd_lines_message,
                           const phases_parallel::Reading& how = {});

// Counts the lines of "perf_tevo" (every line a record), rewinds it, writes
// "number of records" and returns the count.
std::int32_t count_records(liball::ff::Reader& perf);

// The genotypes of the phases file, stored animal by animal: the nsnp sums of the allele
// codes of animal i (0-based, phases-file order) lie together at sums_of(i), so that the
// lines of one animal add to one contiguous block.  A sum is held in one byte: codes are
// small (1 or 2, 0 or another small value for a missing call), and a quarter of the
// memory keeps the largest input array of the run small; reading refuses a sum that
// leaves -128..127 rather than change it.
class Genotypes {
public:
    using Sum = std::int8_t;
    std::vector<std::int32_t> ID;   // nanim identifiers, phases-file order
    std::int32_t animals_read = 0;  // the animal counter

    Genotypes() = default;
    // Room for nanim animals (negative sizes taken as 0); the sums are not yet set.
    Genotypes(std::int32_t nanim, std::int32_t nsnp);

    std::int32_t nanim() const { return static_cast<std::int32_t>(ID.size()); }
    std::int32_t nsnp() const { return nsnp_; }
    std::int32_t sum(liball::Index animal, liball::Index snp) const { return sums_of(animal)[snp]; }
    const Sum* sums_of(liball::Index animal) const { return GENO.get() + animal * nsnp_; }
    Sum* sums_of(liball::Index animal) { return GENO.get() + animal * nsnp_; }
    // Frees the sums (ID stays).
    void release() { GENO.reset(); }

private:
    std::int32_t nsnp_ = 0;
    // Left uninitialised: the first line of each animal sets its block.
    liball::bigalloc::Ptr<Sum> GENO;
};

// Reads the phases file: a line with haplotype number 1 starts the next animal; every
// line sets its animal's identifier and adds its nsnp codes to its sums.  Reading ends
// at the end of the file (or at a line without an identifier once nanim animals are
// read).  Before any array is allocated, the first line must hold at least 2 + nsnp items
// (so that a wrong number of SNPs is refused at once).  Throws InputError naming the file
// and line when the first line is too short or does not start an animal, when more than
// nanim animals start, when a record cannot be read in full, when fewer than nanim
// animals were read, or when a sum of codes leaves -128..127; SystemFailure naming the
// array when memory runs out.  Writes
// "animals in genotype read" and the animal counter.  A large file is read on the threads
// that `how` gives, with the same values and messages (phases_parallel).
Genotypes read_phases(liball::ff::Reader& phases, std::int32_t nanim, std::int32_t nsnp,
                      const phases_parallel::Reading& how = {});

// The genotypes and the frequencies: read_phases, then read_freq; both files are closed.
struct GenotypeData {
    Genotypes geno;
    std::vector<double> FREQ;
};
GenotypeData read_genotypes(InputFiles& files, std::int32_t nanim, std::int32_t nsnp);

// Reads the first max(nsnp, 0) records of "freq_tevo" (one frequency each, finite) and
// writes "freq read".
std::vector<double> read_freq(liball::ff::Reader& freq, std::int32_t nsnp);

// X(i, first_col + j) = centred genotype of animal i at SNP j, for i < nanim, j < nsnp.
// X needs at least nanim rows and first_col + nsnp columns; other elements are untouched.
void centre_by_animal_rows(const Genotypes& geno, std::span<const double> freq, liball::Mat8& X,
                           liball::Index first_col = 0);

// One record of "perf_tevo".
struct Record {
    std::int32_t id = 0;      // animal identifier
    std::int32_t second = 0;  // the second integer: the coefficient of the overall mean
    double weight = 0;        // finite, 0 or more
    double y = 0;             // phenotype, finite
    std::int64_t line = 0;    // line of the file where the record starts
};

// Reads the next record; throws InputError naming the file and line when it cannot be
// read in full, when the weight is negative or not finite, or the phenotype not finite.  A
// record that finds the end of a file with an empty line (every line counts as a record)
// names the first empty line.
Record read_record(liball::ff::Reader& perf);

// Identifier look-up: the 1-based position of the first animal with an identifier, 0 when
// there is none (of two animals with one identifier, the first wins).
class IdIndex {
public:
    explicit IdIndex(std::span<const std::int32_t> ID);
    std::int32_t find(std::int32_t id) const;

private:
    std::unordered_map<std::int32_t, std::int32_t> first_;
};

// The 1-based position of the record's animal; an identifier that is not among the
// animals writes it with "not found" and ends the run.
std::int32_t animal_of(const IdIndex& index, const Record& rec);

}  // namespace genoinput
