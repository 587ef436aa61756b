// The genomic relationship product G = X X' formed straight from the one-byte genotype
// sums, X being the centred genotypes (animals by SNPs, genoinput::centred) that are never
// held whole.  Two ways, with the same result up to rounding:
//
//   panels: a panel of SNPs at a time is centred into a reused buffer of doubles and its
//           product added into G with dsyrk.
//   exact:  X = A - B diag(2p), A in {0, 1, 2} the allele count (0 where the sum is not
//           2, 3 or 4), B the 0/1 indicator of such a valid sum.  A A' is summed in single
//           precision, exactly, because its entries are integers below 2^24; the terms
//           with the frequencies are rank-one updates in double, and the entries of
//           invalid sums are corrected one by one, also in double.  About half the work
//           of the panels, when invalid sums are few.
//
// Both return the full matrix, both triangles equal (exactly symmetric).  Fewer frequencies
// than SNPs throw ContractViolation.
#pragma once

#include <cstdint>
#include <span>

#include "genoinput/genoinput.hpp"
#include "liball/matrix.hpp"

namespace genoinput::genogram {

// Single-precision sums of products of allele counts (each at most 2 * 2) are exact while
// they stay at or below 2^24: at most this many SNPs are summed before the float sums are
// moved into double.
inline constexpr liball::Index max_exact_snps = liball::Index{1} << 22;

struct Options {
    // SNPs per panel; 0 takes as many as fill a buffer of about 32 MB.
    liball::Index panel_snps = 0;
    // SNPs summed in single precision before the sums move into double (exact path).
    liball::Index exact_snps = max_exact_snps;
};

enum class Path { panels, exact };

// G = X X' by panels of centred genotypes in double.
liball::Mat8 gram_by_panels(const genoinput::Genotypes& geno, std::span<const double> freq,
                            const Options& options = {});

// G = X X' from the exact single-precision A A' and corrections in double.
liball::Mat8 gram_exact(const genoinput::Genotypes& geno, std::span<const double> freq,
                        const Options& options = {});

// G = X X' by the exact path when the invalid sums are few enough for their corrections to
// cost little, by panels otherwise.  The path taken goes to *used.
liball::Mat8 gram(const genoinput::Genotypes& geno, std::span<const double> freq,
                  Path* used = nullptr);

// The most that gram holds beside the genotypes and the frequencies, in bytes, for nanim
// animals and nsnp SNPs: G, the single-precision sums and the panels (not the corrections
// of the invalid sums, which are few on the exact path).
std::uint64_t gram_bytes(liball::Index nanim, liball::Index nsnp);

// The path that gram takes for this many sums outside 2..4 among nanim * nsnp.
Path path_for(liball::Index invalid_sums, liball::Index nanim, liball::Index nsnp);

}  // namespace genoinput::genogram
