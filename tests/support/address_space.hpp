// Test helpers: running code short of address space, in a child process under RLIMIT_AS.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "support/sanitizers.hpp"

namespace testsupport {

// AddressSanitizer ends a process whose operator new cannot be served instead of throwing.
#ifdef UNDER_ADDRESS_SANITIZER
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// The bytes of address space this process has mapped.
std::size_t address_space_in_use();

// The message of the SystemFailure that call() throws in a child process whose address space
// may grow by `room` bytes at most; "(no answer)" when there is none (nothing thrown, or
// another exception), "(hung)" when the child has not ended by the deadline (it is then
// killed).
std::string failure_message_within(std::size_t room, const std::function<void()>& call,
                                   std::chrono::seconds deadline = std::chrono::seconds(60));

}  // namespace testsupport
