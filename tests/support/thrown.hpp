// Test helper: what a call throws, as a value that a table of cases can compare (the kind
// of error and its message).
#pragma once

#include <exception>
#include <ostream>
#include <string>

#include "liball/errors.hpp"

namespace testsupport {

// The order of these kinds must match the names table in PrintTo, which indexes it by the
// enumerator's value.
enum class Kind { nothing, input_error, contract_violation, system_failure, other };

struct Thrown {
    Kind kind = Kind::nothing;
    std::string message;
    bool operator==(const Thrown&) const = default;
};

inline Thrown input_error(std::string message) { return {Kind::input_error, std::move(message)}; }
inline Thrown contract_violation(std::string message) {
    return {Kind::contract_violation, std::move(message)};
}
inline Thrown system_failure(std::string message) {
    return {Kind::system_failure, std::move(message)};
}

// Runs call and maps what it throws to a Thrown; the library's error types are tried before any
// std::exception, an exception of another type is not caught, and a call that returns gives
// Kind::nothing with an empty message.
template <class Call>
Thrown thrown_by(Call&& call) {
    try {
        call();
    } catch (const liball::InputError& e) {
        return input_error(e.what());
    } catch (const liball::ContractViolation& e) {
        return contract_violation(e.what());
    } catch (const liball::SystemFailure& e) {
        return system_failure(e.what());
    } catch (const std::exception& e) {
        return {Kind::other, e.what()};
    }
    return {};
}

// gtest finds PrintTo by argument-dependent lookup and uses it to show a Thrown in failure
// messages.
inline void PrintTo(const Thrown& t, std::ostream* out) {
    const char* const kinds[] = {"nothing", "InputError", "ContractViolation", "SystemFailure",
                                 "other"};
    *out << kinds[static_cast<int>(t.kind)] << " \"" << t.message << "\"";
}

}  // namespace testsupport
