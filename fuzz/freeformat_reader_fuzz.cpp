// Fuzz target: the free-format reader.  Input: a script of reads, "@@", then the text read.
// The script runs three times: over the text as a file, as a stream, and as a stream with
// each bulk integer read done item by item.  The three traces of outcomes, values and line
// numbers must agree, and a fresh reader must count as many records as the text has lines.
// A disagreement aborts.
//
// Script letters (others are ignored):
//   i d f   read() one integer / 8-byte real / 4-byte real (InputError is an outcome)
//   I D F   try_read() of the same
//   p       read() of a performance-shaped record: integer, integer, real, real
//   1..9    a genotype-shaped record: two integers, then that many by the bulk read
//   s c     skip_record(), count_records()
//   r       rewind() (a fresh reader for the stream, which cannot rewind)
//   b e     begin_record(), end_record()
//   g h k   one item-level get() of an integer / 8-byte real / 4-byte real
//   S       an item-level bulk read of 5 integers
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "liball/freeformat.hpp"
#include "liball/run.hpp"

namespace {

using liball::ff::Reader;

constexpr std::size_t max_script = 256;

// Where the reads come from; `fresh` gives a reader at the start of the text.
struct Source {
    std::string path;  // the text as a file
    const std::string* text;
    bool as_file;
    bool bulk;  // bulk integer reads as one get(span), or item by item
    std::unique_ptr<std::istringstream> stream;

    std::unique_ptr<Reader> fresh() {
        if (as_file) return std::make_unique<Reader>(path);
        stream = std::make_unique<std::istringstream>(*text);
        return std::make_unique<Reader>(*stream, path);  // the same name as the file
    }
};

template <class T>
std::string shown(T v) {
    return liball::ff::text(v);
}

// The integers of a bulk read, or "fail".
std::string bulk_get(Reader& r, std::size_t n, bool bulk) {
    std::vector<std::int32_t> v(n);
    bool ok = true;
    if (bulk) {
        ok = r.get(std::span<std::int32_t>(v));
    } else {
        for (auto& x : v)
            if (!(ok = r.get(x))) break;
    }
    if (!ok) return "fail";
    std::string s;
    for (auto x : v) s += shown(x) + ' ';
    return s;
}

template <class T>
std::string read_one(Reader& r) {
    T v{};
    r.read(v);
    return shown(v);
}

template <class T>
std::string try_read_one(Reader& r) {
    T v{};
    return r.try_read(v) ? shown(v) : "fail";
}

template <class T>
std::string get_one(Reader& r) {
    T v{};
    return r.get(v) ? shown(v) : "fail";
}

std::string genotype_record(Reader& r, std::size_t ncodes, bool bulk) {
    r.begin_record();
    std::int32_t id = 0, hap = 0;
    if (!r.get(id) || !r.get(hap)) return "fail";
    std::string codes = bulk_get(r, ncodes, bulk);
    if (codes == "fail") return codes;
    r.end_record();
    return shown(id) + ' ' + shown(hap) + ' ' + codes;
}

std::string perf_record(Reader& r) {
    std::int32_t id = 0, second = 0;
    double w = 0, y = 0;
    r.read(id, second, w, y);
    return shown(id) + ' ' + shown(second) + ' ' + shown(w) + ' ' + shown(y);
}

std::string step(char op, std::unique_ptr<Reader>& r, Source& src) {
    switch (op) {
        case 'i': return read_one<std::int32_t>(*r);
        case 'd': return read_one<double>(*r);
        case 'f': return read_one<float>(*r);
        case 'I': return try_read_one<std::int32_t>(*r);
        case 'D': return try_read_one<double>(*r);
        case 'F': return try_read_one<float>(*r);
        case 'p': return perf_record(*r);
        case 's': return r->skip_record() ? "skipped" : "end";
        case 'c': return shown(r->count_records());
        case 'r':
            if (src.as_file)
                r->rewind();
            else
                r = src.fresh();
            return "rewound";
        case 'b': r->begin_record(); return "begun";
        case 'e': r->end_record(); return "ended";
        case 'g': return get_one<std::int32_t>(*r);
        case 'h': return get_one<double>(*r);
        case 'k': return get_one<float>(*r);
        case 'S': return bulk_get(*r, 5, src.bulk);
        default:
            if (op >= '1' && op <= '9')
                return genotype_record(*r, static_cast<std::size_t>(op - '0'), src.bulk);
            return "";
    }
}

// One line per step: the outcome (or the InputError's message) and the line number after it.
std::vector<std::string> trace(const std::string& script, Source& src) {
    std::vector<std::string> lines;
    std::unique_ptr<Reader> r = src.fresh();
    for (char op : script) {
        std::string outcome;
        try {
            outcome = step(op, r, src);
        } catch (const liball::InputError& e) {
            outcome = std::string("InputError: ") + e.what();
        }
        lines.push_back(std::string(1, op) + " -> " + outcome + " @" + shown(r->line_number()));
    }
    return lines;
}

[[noreturn]] void disagree(const char* what, const std::vector<std::string>& a,
                           const std::vector<std::string>& b) {
    std::fprintf(stderr, "reader traces disagree: %s\n", what);
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i)
        std::fprintf(stderr, "  %-50s | %s\n", i < a.size() ? a[i].c_str() : "",
                     i < b.size() ? b[i].c_str() : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testsupport::TempDir dir;
    static const std::string path = dir.file("input");
    const auto parts = fuzzsupport::split_parts(data, size, 2);
    const std::string& script = *parts[0];
    const std::string text = parts[1].value_or("");
    if (script.size() > max_script) return -1;
    dir.write("input", text);

    Source file{path, &text, true, true, nullptr};
    Source stream{path, &text, false, true, nullptr};
    Source stream_by_item{path, &text, false, false, nullptr};
    const auto from_file = trace(script, file);
    const auto from_stream = trace(script, stream);
    if (from_file != from_stream) disagree("file | stream", from_file, from_stream);
    const auto by_item = trace(script, stream_by_item);
    if (from_stream != by_item) disagree("bulk reads | item by item", from_stream, by_item);

    // The file reader counts alike whenever the script counts (the traces agree); a fresh
    // stream reader is the cheap one to check on every input.
    const auto lines = static_cast<std::int64_t>(fuzzsupport::line_count(text));
    const std::int64_t counted = stream.fresh()->count_records();
    if (counted != lines) {
        std::fprintf(stderr, "count_records() gives %lld for a text of %lld lines\n",
                     static_cast<long long>(counted), static_cast<long long>(lines));
        std::abort();
    }
    return 0;
}
