/*
 * Builds diagonals, diagonal matrices and Kronecker products for 8- and 4-byte matrices through
 * shared templates, and prints matrices row by row. Printing checks a caller's format once,
 * through row_conversion, before anything is written. It then formats each element with
 * put_number, which falls back to a heap buffer when 128 bytes are too few. The exported printers
 * pass their own names, so the message for a rejected format names the caller.
 */
#include "liball/denseop_blocks.hpp"

#include <cstdio>
#include <string>

#include "liball/freeformat.hpp"
#include "liball/run.hpp"

namespace liball::denseop {

namespace {

template <class T>
std::vector<T> diagonal(const Mat<T>& a) {
    // A matrix with fewer columns than rows has no full diagonal: reading it would run
    // past the storage.
    require_contract(a.cols() >= a.rows(), "diagonal of a", a.rows(), "x", a.cols(),
                     "matrix: it needs at least as many columns as rows");
    std::vector<T> d(static_cast<std::size_t>(a.rows()));
    for (Index i = 0; i < a.rows(); ++i) d[static_cast<std::size_t>(i)] = a(i, i);
    return d;
}

template <class T>
Mat<T> diagonal_matrix(const std::vector<T>& v) {
    const auto n = static_cast<Index>(v.size());
    Mat<T> d(n, n);
    for (Index i = 0; i < n; ++i) d(i, i) = v[static_cast<std::size_t>(i)];
    return d;
}

template <class T>
Mat<T> kronecker(const Mat<T>& a, const Mat<T>& b) {
    const Index p = a.rows(), q = a.cols(), r = b.rows(), s = b.cols();
    // Element c(i*p + k, j*q + l) = b(i,j) * a(k,l). For a 2 x 2 and b 3 x 1, c is 6 x 2, with its
    // rows 2..3 holding b(1,0) times a.
    Mat<T> c(p * r, q * s);
    // Returning here keeps the loops from taking addresses inside a matrix with no elements.
    if (c.empty()) return c;
    for (Index j = 0; j < s; ++j)
        for (Index l = 0; l < q; ++l)
            for (Index i = 0; i < r; ++i) {
                const T bij = b(i, j);
                // Column l of a and the run of p elements from row i*p of column j*q + l in c are
                // both contiguous, so each block column is filled by one plain loop.
                T* out = &c(i * p, j * q + l);
                const T* in = a.col(l).data();
                for (Index k = 0; k < p; ++k) out[k] = bij * in[k];
            }
    return c;
}

// ---- printing

constexpr std::size_t layout_length = 40;
constexpr std::size_t max_digits = 3;  // of a width or a precision

std::size_t skip_digits(std::string_view s, std::size_t i) {
    std::size_t start = i;
    while (i < s.size() && i - start < max_digits + 1 && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
}

// True when s is exactly %[flags][width][.precision]conv with conv one of eEfFgG.
bool is_one_real_conversion(std::string_view s) {
    std::size_t i = 0;
    if (i >= s.size() || s[i++] != '%') return false;
    while (i < s.size() && std::string_view("-+ #0").find(s[i]) != std::string_view::npos) ++i;
    std::size_t after = skip_digits(s, i);
    if (after - i > max_digits) return false;
    i = after;
    if (i < s.size() && s[i] == '.') {
        after = skip_digits(s, ++i);
        if (after - i > max_digits) return false;
        i = after;
    }
    if (i >= s.size() || std::string_view("eEfFgG").find(s[i]) == std::string_view::npos)
        return false;
    // Anything after the conversion letter, as in "%f%f" or "%gx", rejects the format.
    return i + 1 == s.size();
}

// The row layout: the caller's format cut to 40 characters, its blank fill dropped.
std::string row_conversion(const char* member, std::string_view given) {
    // Only the first 40 characters count and trailing blanks are dropped, so "%10.3f   " is
    // accepted as "%10.3f".
    std::string_view layout = given.substr(0, std::min(given.size(), layout_length));
    while (!layout.empty() && layout.back() == ' ') layout.remove_suffix(1);
    if (!is_one_real_conversion(layout))
        end_run(std::string(member) + ": row format \"" + std::string(layout) +
                "\" is not one conversion %[flags][width][.precision] with e, f or g");
    return std::string(layout);
}

void put_number(std::string& line, const char* conversion, double x) {
    char buf[128];
    // snprintf returns the full length the number needs, even when it did not fit. A negative
    // return appends nothing, and a length of 128 or more formats the number again into a string
    // of exactly that size.
    int n = std::snprintf(buf, sizeof buf, conversion, x);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        line.append(buf, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion, x);
    line.append(big.data(), static_cast<std::size_t>(n));
}

constexpr const char* default_conversion = "%12.4g";
constexpr Index default_per_line = 10;

template <class T>
void print_rows(const char* member, const Mat<T>& a, std::optional<std::string_view> title,
                std::optional<std::string_view> format, std::ostream* unit) {
    // The format is checked before the title is written, so a rejected format ends the run with
    // nothing printed.
    const std::string conversion = format ? row_conversion(member, *format) : default_conversion;
    std::ostream& out = unit ? *unit : console();
    if (title) {
        if (unit)
            out << *title << '\n';
        else
            ff::line(out, *title);
    }
    std::string line;
    for (Index i = 0; i < a.rows(); ++i) {
        line.clear();
        for (Index j = 0; j < a.cols(); ++j) {
            put_number(line, conversion.c_str(), static_cast<double>(a(i, j)));
            // The default layout ends each complete group of ten with an empty line.
            if (!format && (j + 1) % default_per_line == 0) line += "\n\n";
        }
        // With the default layout and 25 columns, "\n\n" follows columns 10 and 20 and this '\n'
        // closes the row. With 20 columns the row already ends in "\n\n", so nothing is added.
        // With 0 columns the row is a lone '\n'.
        if (format || a.cols() % default_per_line != 0 || a.cols() == 0) line += '\n';
        out << line;
    }
    out.flush();
}

}  // namespace

std::vector<double> diag_mat_vec8(const Mat8& a) { return diagonal(a); }
std::vector<float> diag_mat_vec4(const Mat4& a) { return diagonal(a); }

Mat8 diag_vec_mat8(const std::vector<double>& v) { return diagonal_matrix(v); }
Mat4 diag_vec_mat4(const std::vector<float>& v) { return diagonal_matrix(v); }

Mat8 kron8(const Mat8& a, const Mat8& b) { return kronecker(a, b); }
Mat4 kron4(const Mat4& a, const Mat4& b) { return kronecker(a, b); }

void printm8(const Mat8& a, std::optional<std::string_view> title,
             std::optional<std::string_view> format, std::ostream* unit) {
    // The member name is used only in the message when the format is rejected.
    print_rows("printm8", a, title, format, unit);
}

void printm4(const Mat4& a, std::optional<std::string_view> title,
             std::optional<std::string_view> format, std::ostream* unit) {
    print_rows("printm4", a, title, format, unit);
}

}  // namespace liball::denseop
