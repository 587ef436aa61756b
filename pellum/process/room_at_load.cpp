// pellum's check, before its libraries start, that a limit on the address space leaves
// them the room to: they would otherwise end the run in ways of their own (libgomp with
// status 1 and its own message).  pellum fits its threads later, in main.
#include "liball/start_up.hpp"

namespace pellum {

namespace {

using liball::start_up::PreInitialiser;

void check_room_at_load(int, char**, char**) { liball::start_up::free_room_or_end("pellum"); }

[[gnu::used, gnu::section(".preinit_array")]] const PreInitialiser check_room_early =
    check_room_at_load;

}  // namespace

}  // namespace pellum
