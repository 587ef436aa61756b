/*
 * Supplies the start-up helpers a pre-initialiser may call. write_error sends bytes to file
 * descriptor 2 with raw write calls. free_room_or_end compares the address space left under the
 * limit with libraries_start_room, and when too little remains builds its message in a fixed
 * buffer and leaves through _exit.
 */
#include "liball/start_up.hpp"

#include <unistd.h>

#include "liball/errors.hpp"
#include "liball/threads.hpp"

namespace liball::start_up {

void write_error(std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(2, text.data() + done, text.size() - done);
        // A failed or zero-length write ends the loop, so the rest of the text is dropped rather
        // than retried.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::uint64_t> free_room_or_end(std::string_view program) {
    const std::uint64_t limit = threads::address_space_limit();
    if (limit == 0) return std::nullopt;
    const std::uint64_t free_space = threads::free_address_space(limit);
    if (free_space >= libraries_start_room) return free_space;
    FixedText<256> line;
    line << program << ": out of memory: cannot allocate memory for the libraries to start (";
    line.kib_of(libraries_start_room) << " needed, ";
    line.kib_of(free_space) << " left by the address-space limit of " << limit << " bytes, ";
    line.mib_of(limit) << ")\n";
    write_error(line.view());
    _exit(exit_status::system_failure);
}

}  // namespace liball::start_up
