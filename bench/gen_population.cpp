// Population data generator: writes the three input files of korvat and pellum for a
// simulated population of related animals.  Deterministic for a given seed.
//
// Founders are drawn from per-SNP allele frequencies, which "freq_tevo" receives (base
// population frequencies: with the frequencies observed in the animals themselves every
// column of X would sum to 0 and G would be singular); three generations of random mating
// follow, each gamete a mosaic of its parent's two haplotypes over 20 chromosomes of one
// Morgan with Poisson(1) crossovers each.  The animals written are the three generations, so
// parents, offspring, half-sibs and cousins are all among them.  Every SNP carries an
// effect; the genetic values are scaled to the genetic variance 575000, and a record's
// residual has the variance 1341666 / w for its weight w.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "genoinput/genoinput.hpp"
#include "liball/errors.hpp"

namespace {

const char* const usage_text =
    "usage: gen_population DIR NANIM NSNP RECORDS SEED\n"
    "\n"
    "Writes into DIR (created if needed) a simulated population of NANIM related animals\n"
    "genotyped at NSNP SNPs:\n"
    "  phases_tevo_korvat, phases_tevo  the phased genotypes, two lines per animal\n"
    "                                   (\"id 1 codes...\" and \"id 2 codes...\", codes 1 or 2);\n"
    "                                   the same file under both names (a hard link where\n"
    "                                   the file system allows it, else a copy)\n"
    "  freq_tevo                        one frequency of allele code 2 per SNP and line,\n"
    "                                   the founders' frequencies (0.05 to 0.95)\n"
    "  perf_tevo                        records \"id 1 weight phenotype\" in random order\n"
    "\n"
    "RECORDS is the number of records of each animal: K (exactly K, e.g. 1 for pellum)\n"
    "or A-B (each animal draws a number from A to B, e.g. 0-3 gives animals without\n"
    "records and animals with several).  SEED is any unsigned integer; the same arguments\n"
    "give the same files.\n";

struct Options {
    std::string dir;
    std::int64_t nanim = 0, nsnp = 0;
    std::int64_t min_records = 1, max_records = 1;
    std::uint64_t seed = 0;
};

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "gen_population: %s\n\n%s", what.c_str(), usage_text);
    std::exit(2);
}

template <class T>
T parse_number(std::string_view text, const char* what) {
    T v{};
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size())
        usage_error(std::string("cannot read ") + what + " \"" + std::string(text) + "\"");
    return v;
}

Options parse_options(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(usage_text, stdout);
        std::exit(0);
    }
    if (argc != 6) usage_error("expected 5 arguments");
    Options o;
    o.dir = argv[1];
    o.nanim = parse_number<std::int64_t>(argv[2], "NANIM");
    o.nsnp = parse_number<std::int64_t>(argv[3], "NSNP");
    std::string_view rec = argv[4];
    if (auto dash = rec.find('-'); dash != std::string_view::npos) {
        o.min_records = parse_number<std::int64_t>(rec.substr(0, dash), "RECORDS");
        o.max_records = parse_number<std::int64_t>(rec.substr(dash + 1), "RECORDS");
    } else {
        o.min_records = o.max_records = parse_number<std::int64_t>(rec, "RECORDS");
    }
    o.seed = parse_number<std::uint64_t>(argv[5], "SEED");
    if (o.nanim < 0 || o.nsnp < 0 || o.min_records < 0 || o.max_records < o.min_records)
        usage_error("NANIM, NSNP and RECORDS must not be negative, and A <= B in A-B");
    if (o.nanim > 100000000 || o.nsnp > 100000000 || o.max_records > 1000)
        usage_error("sizes out of range");
    return o;
}

// Deterministic draws from the fully specified mt19937_64 sequence (no library
// distributions, whose algorithms differ between standard libraries).
class Draws {
public:
    explicit Draws(std::uint64_t seed) : gen_(seed) {}
    double uniform() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }  // [0, 1)
    std::int64_t below(std::int64_t n) {                                        // 0..n-1
        return std::min<std::int64_t>(
            n - 1, static_cast<std::int64_t>(uniform() * static_cast<double>(n)));
    }
    double normal() {  // Box-Muller
        const double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    int poisson(double mean) {  // Knuth's product of uniforms; small means only
        const double limit = std::exp(-mean);
        int k = 0;
        for (double prod = uniform(); prod > limit; prod *= uniform()) ++k;
        return k;
    }

private:
    std::mt19937_64 gen_;
};

// Haplotypes as allele-code characters '1' and '2', two per animal.
struct Animals {
    std::int64_t nsnp = 0;
    std::vector<char> codes;  // animal a, haplotype h at codes[(2a + h) * nsnp]
    explicit Animals(std::int64_t n, std::int64_t nsnp_)
        : nsnp(nsnp_), codes(static_cast<std::size_t>(2 * n * nsnp_)) {}
    char* hap(std::int64_t a, int h) { return codes.data() + (2 * a + h) * nsnp; }
    const char* hap(std::int64_t a, int h) const { return codes.data() + (2 * a + h) * nsnp; }
};

constexpr std::int64_t chromosomes = 20;

// One gamete of a parent: on each chromosome (an equal share of the SNPs, one Morgan long)
// one of the parent's two haplotypes, switching at Poisson(1) crossover points.
void gamete(const Animals& from, std::int64_t parent, char* out, Draws& d) {
    const std::int64_t n = from.nsnp;
    std::vector<std::int64_t> cuts;
    for (std::int64_t c = 0; c < chromosomes; ++c) {
        const std::int64_t first = n * c / chromosomes, last = n * (c + 1) / chromosomes;
        cuts.assign(static_cast<std::size_t>(d.poisson(1.0)), 0);
        for (auto& cut : cuts) cut = first + d.below(last - first + 1);
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(last);
        int h = d.uniform() < 0.5 ? 0 : 1;  // independent assortment of chromosomes
        std::int64_t start = first;
        for (std::int64_t cut : cuts) {
            // std::copy, not memcpy: with no SNPs the haplotypes have no storage at all.
            const char* source = from.hap(parent, h);
            std::copy(source + start, source + cut, out + start);
            start = cut;
            h = 1 - h;
        }
    }
}

// The written animals: generations 1 to 3 after the founders, each from the previous one.
Animals simulate(const Options& o, Draws& d, std::vector<double>& founder_freq) {
    const std::int64_t nsnp = o.nsnp;
    founder_freq.resize(static_cast<std::size_t>(nsnp));
    for (auto& p : founder_freq) p = std::round(500.0 + 9000.0 * d.uniform()) / 10000.0;

    const std::int64_t nfounders = std::max<std::int64_t>(2, o.nanim / 10);
    Animals founders(nfounders, nsnp);
    for (std::int64_t a = 0; a < nfounders; ++a)
        for (int h = 0; h < 2; ++h) {
            char* out = founders.hap(a, h);
            for (std::int64_t j = 0; j < nsnp; ++j)
                out[j] = d.uniform() < founder_freq[static_cast<std::size_t>(j)] ? '2' : '1';
        }

    Animals animals(o.nanim, nsnp);
    constexpr int generations = 3;
    // The parents' pool: the founders, then the last generation that has animals.
    const Animals* pool = &founders;
    std::int64_t first = 0, size = nfounders, next = 0;
    for (int g = 0; g < generations; ++g) {
        const std::int64_t count = (o.nanim - next) / (generations - g);
        for (std::int64_t a = next; a < next + count; ++a) {
            const std::int64_t sire = first + d.below(size);
            std::int64_t dam = first + d.below(size);
            if (size > 1)
                while (dam == sire) dam = first + d.below(size);
            gamete(*pool, sire, animals.hap(a, 0), d);
            gamete(*pool, dam, animals.hap(a, 1), d);
        }
        if (count > 0) {
            pool = &animals;
            first = next;
            size = count;
        }
        next += count;
    }
    return animals;
}

// A failure of the system: the message names what failed and gives the system's reason.
std::runtime_error system_failure(const std::string& what, int error) {
    return std::runtime_error(liball::with_cause(what, error));
}

// Buffered output of text built with to_chars.  A file that is not closed complete is
// removed, so that a failed run leaves no truncated file behind.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : path_(path.string()), buf_(1 << 22) {
        f_ = std::fopen(path_.c_str(), "wb");
        if (!f_) throw system_failure("cannot create " + path_, errno);
        std::setvbuf(f_, nullptr, _IONBF, 0);  // buf_ buffers; each write reports its error
    }
    ~Writer() {
        if (complete_) return;
        if (f_) std::fclose(f_);
        std::remove(path_.c_str());
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put(char c) {
        if (n_ == buf_.size()) flush();
        buf_[n_++] = c;
    }
    void put(std::string_view s) {
        if (n_ + s.size() > buf_.size()) flush();
        if (s.size() > buf_.size()) {
            write(s.data(), s.size());
            return;
        }
        std::copy(s.begin(), s.end(), buf_.data() + n_);  // s may be empty, with no data
        n_ += s.size();
    }
    template <class T>
    void number(T v, int precision = -1) {
        char tmp[64];
        std::to_chars_result res;
        if constexpr (std::is_floating_point_v<T>) {
            res = precision < 0 ? std::to_chars(tmp, tmp + sizeof tmp, v)
                                : std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed,
                                                precision);
        } else {
            res = std::to_chars(tmp, tmp + sizeof tmp, v);
        }
        put(std::string_view(tmp, static_cast<std::size_t>(res.ptr - tmp)));
    }
    void close() {
        flush();
        std::FILE* f = std::exchange(f_, nullptr);  // closed once, whatever fclose reports
        if (std::fclose(f) != 0) throw system_failure("cannot write " + path_, errno);
        complete_ = true;
    }

private:
    void flush() {
        write(buf_.data(), n_);
        n_ = 0;
    }
    void write(const char* p, std::size_t n) {
        if (n && std::fwrite(p, 1, n, f_) != n)
            throw system_failure("cannot write " + path_, errno);
    }
    std::string path_;
    std::FILE* f_ = nullptr;
    bool complete_ = false;
    std::vector<char> buf_;
    std::size_t n_ = 0;
};

std::int64_t identifier(std::int64_t animal) { return 100000 + 7 * animal; }

void write_phases(const std::filesystem::path& path, const Animals& animals, std::int64_t nanim) {
    Writer w(path);
    std::vector<char> line;
    for (std::int64_t a = 0; a < nanim; ++a)
        for (int h = 0; h < 2; ++h) {
            w.number(identifier(a));
            w.put(h == 0 ? " 1" : " 2");
            const char* codes = animals.hap(a, h);
            line.resize(static_cast<std::size_t>(2 * animals.nsnp));
            for (std::int64_t j = 0; j < animals.nsnp; ++j) {
                line[static_cast<std::size_t>(2 * j)] = ' ';
                line[static_cast<std::size_t>(2 * j + 1)] = codes[j];
            }
            w.put(std::string_view(line.data(), line.size()));
            w.put('\n');
        }
    w.close();
}

// Genetic values: the centred genotypes times SNP effects scaled to the variance 575000.
std::vector<double> genetic_values(const Animals& animals, std::int64_t nanim,
                                   const std::vector<double>& freq, Draws& d) {
    std::vector<double> effect(freq.size());
    for (auto& e : effect) e = d.normal();
    std::vector<double> g(static_cast<std::size_t>(nanim), 0.0);
    for (std::int64_t a = 0; a < nanim; ++a) {
        const char* h0 = animals.hap(a, 0);
        const char* h1 = animals.hap(a, 1);
        double sum = 0.0;
        for (std::size_t j = 0; j < freq.size(); ++j) {
            const int copies = (h0[j] == '2') + (h1[j] == '2');
            sum += (copies - 2.0 * freq[j]) * effect[j];
        }
        g[static_cast<std::size_t>(a)] = sum;
    }
    if (nanim > 1) {
        double mean = 0.0, ss = 0.0;
        for (double v : g) mean += v;
        mean /= static_cast<double>(nanim);
        for (double v : g) ss += (v - mean) * (v - mean);
        const double var = ss / static_cast<double>(nanim - 1);
        if (var > 0)
            for (double& v : g)
                v *= std::sqrt(static_cast<double>(genoinput::genetic_variance) / var);
    }
    return g;
}

struct PerfRecord {
    std::int64_t animal;
    double weight;
};

void write_records(const std::filesystem::path& path, const Options& o,
                   const std::vector<double>& g, Draws& d) {
    std::vector<PerfRecord> records;
    const std::int64_t span = o.max_records - o.min_records + 1;
    for (std::int64_t a = 0; a < o.nanim; ++a) {
        const std::int64_t n = o.min_records + d.below(span);
        for (std::int64_t r = 0; r < n; ++r) {
            // Mostly weight 1; the others spread over 0.2 .. 5 in steps of 0.01.
            const double w =
                d.uniform() < 0.6 ? 1.0 : std::round(20.0 + 480.0 * d.uniform()) / 100.0;
            records.push_back({a, w});
        }
    }
    for (std::size_t i = records.size(); i > 1; --i)  // Fisher-Yates: records in random order
        std::swap(records[i - 1],
                  records[static_cast<std::size_t>(d.below(static_cast<std::int64_t>(i)))]);

    constexpr double mean = 1000.0;
    Writer w(path);
    for (const PerfRecord& r : records) {
        const double y = mean + g[static_cast<std::size_t>(r.animal)] +
                         std::sqrt(genoinput::residual_variance_of(r.weight)) * d.normal();
        w.number(identifier(r.animal));
        w.put(" 1 ");
        w.number(r.weight);
        w.put(' ');
        w.number(y, 3);
        w.put('\n');
    }
    w.close();
}

void write_freq(const std::filesystem::path& path, const std::vector<double>& freq) {
    Writer w(path);
    for (double p : freq) {
        w.number(p);
        w.put('\n');
    }
    w.close();
}

// Removes the name if it exists (a file, or a link itself, never what it points to).
void remove_name(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) throw system_failure("cannot remove " + path.string(), ec.value());
}

// The second name of the phases file: a hard link where possible, else a copy.
void second_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    remove_name(to);
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec) return;
    fs::copy_file(from, to, ec);
    if (!ec) return;
    std::error_code ignored;
    fs::remove(to, ignored);  // no partial copy
    throw system_failure("cannot copy " + from.string() + " to " + to.string(), ec.value());
}

void make_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw system_failure("cannot create directory " + dir.string(), ec.value());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    try {
        const std::filesystem::path dir(o.dir);
        make_directory(dir);
        Draws d(o.seed);
        std::vector<double> founder_freq;
        const Animals animals = simulate(o, d, founder_freq);
        const std::vector<double>& freq = founder_freq;
        const std::vector<double> g = genetic_values(animals, o.nanim, freq, d);

        // Never write through an old hard link, nor leave the old second name beside a
        // failed first.
        remove_name(dir / "phases_tevo_korvat");
        remove_name(dir / "phases_tevo");
        write_phases(dir / "phases_tevo_korvat", animals, o.nanim);
        second_name(dir / "phases_tevo_korvat", dir / "phases_tevo");
        write_freq(dir / "freq_tevo", freq);
        write_records(dir / "perf_tevo", o, g, d);
        std::printf("wrote %s: %lld animals, %lld SNPs\n", o.dir.c_str(),
                    static_cast<long long>(o.nanim), static_cast<long long>(o.nsnp));
        if (std::fflush(stdout) != 0) throw system_failure("cannot write standard output", errno);
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gen_population: cannot hold the population: %s\n",
                     std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_population: %s\n", e.what());
    }
    return 1;
}
