// pellum: the marker-effect model (an overall mean and one effect per SNP) fitted to one
// record per genotyped animal, solved without forming the marker cross-product.
#pragma once

namespace pellum {

// The whole program; returns the exit status.
int main_program();

}  // namespace pellum
