// Test helper: everything a reading of a phases file shows (identifiers, sums, the animal
// counter, console lines, the message), for comparing ways of reading; shared by the tests
// and the fuzz target of the parallel reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.hpp"
#include "genoinput/genoinput.hpp"
#include "liball/run.hpp"

namespace testsupport {

struct PhasesOutcome {
    std::vector<std::int32_t> ID;
    std::vector<std::int32_t> sums;  // animal by animal
    std::int32_t animals_read = 0;
    std::string console;
    std::string error;  // the message of the InputError, or "run ended"
    bool operator==(const PhasesOutcome&) const = default;

    std::string describe() const {
        return "animals read " + std::to_string(animals_read) + ", " + std::to_string(ID.size()) +
               " identifiers, " + std::to_string(sums.size()) + " sums, console \"" + console +
               "\", error \"" + error + "\"";
    }
};

// Counts and reads the phases file at `path` as the programs do, in the given way.
inline PhasesOutcome read_phases_file(const std::string& path, std::int32_t nsnp,
                                      const genoinput::phases_parallel::Reading& how) {
    ConsoleCapture console;
    PhasesOutcome o;
    genoinput::Genotypes g;
    try {
        liball::ff::Reader phases(path);
        const std::int32_t nanim = genoinput::count_animals(phases, "odd", how);
        g = genoinput::read_phases(phases, nanim, nsnp, how);
    } catch (const liball::InputError& e) {
        o.error = e.what();
    } catch (const liball::RunEnded&) {
        o.error = "run ended";
    }
    o.ID = g.ID;
    o.animals_read = g.animals_read;
    if (o.error.empty())
        for (liball::Index i = 0; i < g.nanim(); ++i)
            for (liball::Index j = 0; j < g.nsnp(); ++j) o.sums.push_back(g.sum(i, j));
    o.console = console.str();
    return o;
}

}  // namespace testsupport
