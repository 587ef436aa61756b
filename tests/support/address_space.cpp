/*
 * Runs a call in a forked child whose address space is capped with RLIMIT_AS, and returns the
 * message of a SystemFailure the call throws there. The child reports through a pipe and ends with
 * _exit, so it never returns into the test runner. The parent reads until the pipe closes or the
 * deadline passes, kills a child that overran, reaps it, and turns its exit status into the
 * message or a placeholder.
 */
#include "support/address_space.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/thrown.hpp"

namespace testsupport {

std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // The first field of statm is the program size in pages; an unreadable file leaves pages at 0.
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

namespace {

// The child's side: call() under the limit, its message sent up the channel.
[[noreturn]] void run_child(int channel, std::size_t room, const std::function<void()>& call) {
    std::string message;
    try {
        // Measured in the child after the fork, so room is counted from the child's own mapping.
        const rlim_t limit = address_space_in_use() + room;
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) == 0) {
            const Thrown thrown = thrown_by(call);
            if (thrown.kind == Kind::system_failure) message = thrown.message;
        }
    } catch (...) {  // the child must end here, not go on with the tests
    }
    const bool sent =
        write(channel, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    // Exit status is 0 only when a non-empty message was fully written; _exit skips the
    // destructors and exit handlers copied from the parent.
    _exit(sent && !message.empty() ? 0 : 1);
}

// What arrives on the channel until it closes; false when the deadline passes first.
bool read_until_closed(int channel, std::chrono::steady_clock::time_point deadline,
                       std::string& text) {
    pollfd readable{channel, POLLIN, 0};
    char part[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t got = read(channel, part, sizeof part);
        // End of file, or a read error, counts as closed.
        if (got <= 0) return true;
        text.append(part, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string failure_message_within(std::size_t room, const std::function<void()>& call,
                                   std::chrono::seconds deadline) {
    int channel[2];
    if (pipe(channel) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        run_child(channel[1], room, call);
    }
    // Without closing the parent's write end, the pipe would never report end of file.
    close(channel[1]);
    std::string message;
    const bool ended =
        read_until_closed(channel[0], std::chrono::steady_clock::now() + deadline, message);
    close(channel[0]);
    // Killed before waitpid, which would otherwise block on a hung child.
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ended) return "(hung)";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "(no answer)";
}

}  // namespace testsupport
