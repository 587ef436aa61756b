// Inverse of the numerator relationship matrix of a pedigree (Henderson's rules with
// the inbreeding of the parents), stored in 1-based compressed rows.
//
// The pedigree, its settings and the results are module variables: the caller sets
// n_ind and ip (and may change unknown, male, female), calls invert_nrm(), reads
// ia_nrm, ja_nrm and a_nrm, and resets them before the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "liball/matrix.hpp"

namespace liball::mpe_nrm {

// ---- Inputs and settings
inline std::int32_t n_ind = 0;    // animals 1..n_ind, numbered by their row of ip
inline MatI ip;                   // row i: animal i; sire and dam in columns male, female
inline std::int32_t unknown = 0;  // the code of a missing parent
inline std::int32_t male = 2;     // 1-based column of ip holding the sire
inline std::int32_t female = 3;   // 1-based column of ip holding the dam

// ---- Results (absent until invert_nrm() has run; the caller resets them)
// Row i holds positions ia_nrm[i-1] .. ia_nrm[i]-1 (1-based) of ja_nrm and a_nrm, with
// ascending column numbers; both triangles and the diagonal are stored.
inline std::optional<std::vector<std::int32_t>> ia_nrm;  // n_ind + 1 row pointers
inline std::optional<std::vector<std::int32_t>> ja_nrm;  // column of each stored element
inline std::optional<std::vector<double>> a_nrm;         // value of each stored element

// Forms the inverse of the relationship matrix of the pedigree in ip and stores it in
// ia_nrm, ja_nrm, a_nrm.  A position is stored when Henderson's rules touch it (the
// diagonal, animal and parent, the parents of one animal), even where the contributions
// cancel.  Leaves everything unchanged and throws ContractViolation when a result is
// still held ("IA_NRM", "JA_NRM", "A_NRM") or n_ind, the parent columns and ip do not fit
// each other, InputError when a parent is neither unknown nor an earlier animal of the
// pedigree or both parents are fully inbred (no Mendelian sampling variance left).
void invert_nrm();

}  // namespace liball::mpe_nrm
