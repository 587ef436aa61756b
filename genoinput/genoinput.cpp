#include "genoinput/genoinput.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "liball/run.hpp"

namespace genoinput {

using namespace liball;

namespace {

template <class T>
void get_item(ff::Reader& in, T& v, std::string_view what) {
    if (!in.get(v)) in.fail(what);
}

}  // namespace

std::int32_t read_int_answer(ff::Reader& in, std::string_view what) {
    std::int32_t v = 0;
    in.begin_record();
    get_item(in, v, what);
    in.end_record();
    return v;
}

std::int32_t ask_nsnp(ff::Reader& in) {
    ask("how many SNPs?");
    in.begin_record();
    std::int32_t nsnp = 0;
    get_item(in, nsnp, "the number of SNPs (an integer)");
    const std::int64_t line = in.line_number();
    in.end_record();
    // Without a SNP there is no genotype to relate animals by.
    if (nsnp < 1)
        throw InputError(joined(in.place(line),
                                "expected the number of SNPs (an integer of at least 1), found",
                                "\"" + std::to_string(nsnp) + "\""));
    say(nsnp);
    return nsnp;
}

InputFiles open_inputs(const std::string& phases_name) {
    InputFiles files;
    files.phases = std::make_unique<ff::Reader>(phases_name);
    files.freq = std::make_unique<ff::Reader>("freq_tevo");
    files.perf = std::make_unique<ff::Reader>("perf_tevo");
    return files;
}

namespace {

std::int64_t count_phases_lines(ff::Reader& phases, const phases_parallel::Reading& how) {
    if (!phases.can_rewind()) return phases.count_records();
    phases.rewind();
    const int threads = phases_parallel::threads_for(how, phases_parallel::file_size(phases));
    if (threads <= 1) return phases.count_records();
    return phases_parallel::count_lines(phases, threads, how.block_bytes);
}

}  // namespace

std::int32_t count_animals(ff::Reader& phases, std::string_view odd_lines_message,
                           const phases_parallel::Reading& how) {
    const std::int64_t lines = count_phases_lines(phases, how);
    phases.rewind();
    if (lines % 2 != 0) end_run(odd_lines_message);
    require(lines > 0, phases.name() + " is empty: there are no genotyped animals");
    require(lines / 2 <= std::numeric_limits<std::int32_t>::max(),
            phases.name() + ": too many lines:", lines);
    const auto nanim = static_cast<std::int32_t>(lines / 2);
    say("number of animals in genotypes", nanim);
    return nanim;
}

std::int32_t count_records(ff::Reader& perf) {
    const std::int64_t lines = perf.count_records();
    perf.rewind();
    require(lines <= std::numeric_limits<std::int32_t>::max(),
            perf.name() + ": too many lines:", lines);
    const auto nrec = static_cast<std::int32_t>(lines);
    say("number of records", nrec);
    return nrec;
}

namespace {

// An array extent from a count (a negative count taken as 0).
std::size_t extent(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

}  // namespace

Genotypes::Genotypes(std::int32_t nanim, std::int32_t nsnp) : nsnp_(std::max(nsnp, 0)) {
    // GENO first: it is the larger, and it is not written until the reading.
    const std::size_t animals = extent(nanim);
    const std::size_t sums = animals * extent(nsnp);
    GENO = bigalloc::allocating("the genotype sums", sums * sizeof(Sum),
                                [&] { return bigalloc::unset<Sum>(sums); });
    ID = bigalloc::allocating("the animal identifiers", animals * sizeof(std::int32_t),
                              [&] { return std::vector<std::int32_t>(animals, 0); });
}

namespace {

// Reads the identifier and the haplotype number that open a line of the phases file.  False
// at the end of the file once every counted animal has been read; any other failing read
// throws.
bool read_line_start(ff::Reader& phases, std::int32_t counter, std::int32_t nanim, std::int32_t& id,
                     std::int32_t& hap, std::int64_t& line) {
    phases.begin_record();
    if (!phases.get(id)) {
        if (counter == nanim) return false;
        try {
            phases.fail("an animal identifier (an integer)");
        } catch (const InputError& e) {
            throw InputError(joined(std::string(e.what()) + ";", counter,
                                    "animals read, but the line count makes", nanim,
                                    "(2 lines per animal)"));
        }
    }
    line = phases.line_number();
    get_item(phases, hap, "a haplotype number (an integer)");
    return true;
}

// The animal counter after a line: a haplotype number 1 starts the next animal, which must
// be one of the nanim counted; the first line must start one.
std::int32_t count_line(const ff::Reader& phases, std::int32_t hap, std::int64_t line,
                        std::int32_t counter, std::int32_t nanim) {
    const std::int32_t after = phases_parallel::counter_after(hap, counter, nanim);
    if (after >= 0) return after;
    if (hap == 1)
        throw InputError(joined(phases.place(line), "animal", counter + 1,
                                "starts (haplotype number 1), but the line count makes", nanim,
                                "animals (2 lines per animal)"));
    throw InputError(joined(phases.place(line),
                            "the first line must start an animal (haplotype number 1), found",
                            hap));
}

void read_codes(ff::Reader& phases, std::span<std::int32_t> codes) {
    if (!codes.empty() && !phases.get(codes))
        phases.fail(joined(codes.size(), "allele codes (integers)"));
    phases.end_record();
}

}  // namespace

namespace {

// Sets (first line of an animal) or adds to its sums; false when a sum leaves the range
// of Genotypes::Sum.
bool add_codes(std::span<const std::int32_t> codes, Genotypes::Sum* sums, bool first_line) {
    // Branch-free loops without aliasing, so that the compiler vectorises them.  A value v
    // fits a Sum when v + 128 (unsigned, wrapping) has no bits above the lowest eight; a
    // code that does not fit is flagged, whatever its wrapped sum.
    const std::int32_t* in = codes.data();
    Genotypes::Sum* out = sums;
    const std::size_t n = codes.size();
    std::uint32_t outside = 0;
    if (first_line) {
        for (std::size_t j = 0; j < n; ++j) {
            outside |= (static_cast<std::uint32_t>(in[j]) + 128) >> 8;
            out[j] = static_cast<Genotypes::Sum>(in[j]);
        }
    } else {
        for (std::size_t j = 0; j < n; ++j) {
            const auto code = static_cast<std::uint32_t>(in[j]);
            const std::uint32_t s = static_cast<std::uint32_t>(std::int32_t{out[j]}) + code;
            outside |= ((code + 128) >> 8) | ((s + 128) >> 8);
            out[j] = static_cast<Genotypes::Sum>(s);
        }
    }
    return outside == 0;
}

[[noreturn]] void sum_out_of_range(const ff::Reader& phases, std::int64_t line, std::int32_t id) {
    throw InputError(joined(phases.place(line), "the allele codes of animal", id,
                            "sum to a value outside -128..127 (codes are expected to be 1 or 2)"));
}

}  // namespace

namespace {

// Refuses a number of SNPs that the first line of the phases file cannot hold, before
// arrays are sized by it.  The file is rewound.
void require_first_line_fits(ff::Reader& phases, std::int32_t nsnp) {
    const std::int64_t items = phases.count_line_items();
    phases.rewind();
    const std::size_t codes = extent(nsnp);
    const std::int64_t expected = 2 + static_cast<std::int64_t>(codes);
    require(items >= expected, phases.place(1), "found", items, "items, expected", expected,
            "(an animal identifier, a haplotype number and one allele code for each of the", codes,
            "SNPs)");
}

}  // namespace

namespace {

// Reads the next record of the phases file into g, with ONE_CHR for its codes; false when
// the reading ends there.
bool read_phases_record(ff::Reader& phases, Genotypes& g, std::int32_t nanim,
                        std::span<std::int32_t> ONE_CHR) {
    std::int32_t id = 0, hap = 0;
    std::int64_t line = 0;
    if (!read_line_start(phases, g.animals_read, nanim, id, hap, line)) return false;
    const std::int32_t before = g.animals_read;
    g.animals_read = count_line(phases, hap, line, before, nanim);
    const Index k = g.animals_read - 1;
    g.ID[static_cast<std::size_t>(k)] = id;
    read_codes(phases, ONE_CHR);
    if (!add_codes(ONE_CHR, g.sums_of(k), g.animals_read != before))
        sum_out_of_range(phases, line, id);
    return true;
}

}  // namespace

Genotypes read_phases(ff::Reader& phases, std::int32_t nanim, std::int32_t nsnp,
                      const phases_parallel::Reading& how) {
    require_first_line_fits(phases, nsnp);
    Genotypes g(nanim, nsnp);
    const auto n = static_cast<std::size_t>(g.nsnp());
    std::vector<std::int32_t> ONE_CHR =
        bigalloc::allocating("the allele codes of one line", n * sizeof(std::int32_t),
                             [&] { return std::vector<std::int32_t>(n); });
    phases_parallel::read(phases, g, nanim, how,
                          [&] { return read_phases_record(phases, g, nanim, ONE_CHR); });
    say("animals in genotype read", g.animals_read);
    return g;
}

GenotypeData read_genotypes(InputFiles& files, std::int32_t nanim, std::int32_t nsnp) {
    GenotypeData data;
    data.geno = read_phases(*files.phases, nanim, nsnp);
    files.phases.reset();
    data.FREQ = read_freq(*files.freq, nsnp);
    files.freq.reset();
    return data;
}

std::vector<double> read_freq(ff::Reader& freq, std::int32_t nsnp) {
    const std::size_t n = extent(nsnp);
    std::vector<double> FREQ = bigalloc::allocating("the allele frequencies", n * sizeof(double),
                                                    [&] { return std::vector<double>(n); });
    for (std::size_t i = 0; i < FREQ.size(); ++i) {
        freq.begin_record();
        get_item(freq, FREQ[i], joined("the frequency of SNP", i + 1, "(a real number)"));
        if (!std::isfinite(FREQ[i]))
            throw InputError(joined(freq.place(freq.line_number()), "the frequency of SNP", i + 1,
                                    "must be a finite number, found", FREQ[i]));
        freq.end_record();
    }
    say("freq read");
    return FREQ;
}

namespace {

// The centred genotype of every sum 0..4 at every SNP, table[5 j + s], so that centring
// is a look-up rather than a branch on each (unpredictable) sum.
constexpr std::uint32_t sums_in_table = 5;

std::vector<double> centring_table(std::span<const double> freq, Index nsnp) {
    std::vector<double> table(static_cast<std::size_t>(nsnp) * sums_in_table);
    for (std::size_t j = 0; j < static_cast<std::size_t>(nsnp); ++j)
        for (std::uint32_t s = 0; s < sums_in_table; ++s)
            table[j * sums_in_table + s] = centred(static_cast<std::int32_t>(s), freq[j]);
    return table;
}

// row: the table entries of one SNP; sums outside 0..4 centre to 0.
inline double look_up(const double* row, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    return u < sums_in_table ? row[u] : 0.0;
}

void require_freq(std::span<const double> freq, Index nsnp) {
    require_contract(static_cast<Index>(freq.size()) >= nsnp,
                     "centring: fewer frequencies than SNPs in the genotypes");
}

}  // namespace

void centre_by_animal_rows(const Genotypes& geno, std::span<const double> freq, Mat8& X,
                           Index first_col) {
    const Index nanim = geno.nanim(), nsnp = geno.nsnp();
    require_freq(freq, nsnp);
    require_contract(X.rows() >= nanim && first_col >= 0 && X.cols() >= first_col + nsnp,
                     "centring: the marker matrix does not fit the genotypes");
    const std::vector<double> table = centring_table(freq, nsnp);
    // Blocks of animals keep both the sums (read along each animal) and X (written along
    // each SNP column) in cache.
    constexpr Index block = 64;
    for (Index i0 = 0; i0 < nanim; i0 += block) {
        const Index i1 = std::min(nanim, i0 + block);
        for (Index j = 0; j < nsnp; ++j) {
            const double* row = table.data() + j * sums_in_table;
            double* out = X.col(first_col + j).data();
            for (Index i = i0; i < i1; ++i) out[i] = look_up(row, geno.sum(i, j));
        }
    }
}

namespace {

// The lines of a file that hold no items: the first of them (0 for none) and their number.
struct EmptyLines {
    std::int64_t first = 0;
    std::int64_t count = 0;
};

EmptyLines empty_lines(ff::Reader& file) {
    file.rewind();
    const std::int64_t lines = file.count_records();
    file.rewind();
    EmptyLines empty;
    for (std::int64_t line = 1; line <= lines; ++line) {
        if (file.count_line_items() != 0) continue;
        if (empty.count == 0) empty.first = line;
        ++empty.count;
    }
    return empty;
}

// Throws the InputError of a record item that cannot be read.  Every line of "perf_tevo" is
// a record, an empty one included, and such a record takes its items from the lines after it:
// the records then run out at the end of the file, far from the empty line, which the message
// names instead.
[[noreturn]] void record_item_fails(ff::Reader& perf, std::string_view what) {
    try {
        perf.fail(what);
    } catch (const InputError&) {
        if (!perf.failed_at_end() || !perf.can_rewind()) throw;
        const EmptyLines empty = empty_lines(perf);
        if (empty.count == 0) throw;
        const std::string others =
            empty.count == 1 ? "" : joined(" (the first of", empty.count, "empty lines)");
        throw InputError(joined(perf.place(empty.first), "the line is empty" + others + ",",
                                "but every line counts as a record: the records from there on "
                                "take their items from the lines after them, and the reading "
                                "runs into the end of the input where it expects",
                                what));
    }
}

template <class T>
void get_record_item(ff::Reader& perf, T& v, std::string_view what) {
    if (!perf.get(v)) record_item_fails(perf, what);
}

}  // namespace

Record read_record(ff::Reader& perf) {
    Record r;
    perf.begin_record();
    r.line = perf.line_number();
    get_record_item(perf, r.id, "an animal identifier (an integer)");
    get_record_item(perf, r.second, "the second integer of the record");
    get_record_item(perf, r.weight, "a weight (a real number)");
    const std::int64_t weight_line = perf.line_number();
    get_record_item(perf, r.y, "a phenotype (a real number)");
    const std::int64_t y_line = perf.line_number();
    perf.end_record();
    if (!std::isfinite(r.weight) || r.weight < 0)
        throw InputError(joined(perf.place(weight_line), "the weight of the record of animal", r.id,
                                "must be finite and not negative, found", r.weight));
    if (!std::isfinite(r.y))
        throw InputError(joined(perf.place(y_line), "the phenotype of the record of animal", r.id,
                                "must be finite, found", r.y));
    return r;
}

IdIndex::IdIndex(std::span<const std::int32_t> ID) {
    first_.reserve(ID.size());
    for (std::size_t i = 0; i < ID.size(); ++i)
        first_.emplace(ID[i], static_cast<std::int32_t>(i + 1));  // keeps the first
}

std::int32_t IdIndex::find(std::int32_t id) const {
    auto it = first_.find(id);
    return it == first_.end() ? 0 : it->second;
}

std::int32_t animal_of(const IdIndex& index, const Record& rec) {
    const std::int32_t k = index.find(rec.id);
    if (k == 0) end_run(rec.id, "not found");
    return k;
}

}  // namespace genoinput
