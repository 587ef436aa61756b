/*
 * Creates a uniquely named scratch directory under the system temporary directory, reads and
 * writes small files in it, and runs programs there through the shell. A run's standard input,
 * output and error pass through the hidden files .stdin, .stdout and .stderr in that directory,
 * which are removed after each run. WorkingDirectory switches the process to a TempDir and
 * restores the earlier working directory when it is destroyed.
 */
#include "tempdir.hpp"

#include <sys/wait.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // create_directory returns false when the name already exists, so the loop tries new names;
    // the process id, a counter shared by all TempDirs and a random part keep names apart.
    for (;;) {
        auto name = "gp-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                    "-" + std::to_string(rd() % 100000);
        path_ = fs::temp_directory_path() / name;
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(path_ / name); }

void TempDir::clear() const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
}

namespace {

RunResult run_command(const TempDir& dir, const std::string& command, const std::string& input) {
    dir.write(".stdin", input);
    const std::string cmd = "cd '" + dir.path().string() + "' && " + command;
    int raw = std::system(cmd.c_str());
    RunResult r;
    // A program ended by a signal has no exit status, so status is -1 then.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // run_in_shell may send standard output elsewhere, and then no .stdout file exists and out
    // stays empty.
    if (fs::exists(dir.path() / ".stdout")) r.out = dir.read(".stdout");
    r.err = dir.read(".stderr");
    fs::remove(dir.path() / ".stdin");
    fs::remove(dir.path() / ".stdout");
    fs::remove(dir.path() / ".stderr");
    return r;
}

}  // namespace

RunResult run_in(const TempDir& dir, const std::string& program, const std::string& input,
                 const std::string& args) {
    return run_command(dir, "'" + program + "' " + args + " < .stdin > .stdout 2> .stderr", input);
}

RunResult run_in_shell(const TempDir& dir, const std::string& program, const std::string& input,
                       const std::string& setup, const std::string& stdout_redirection) {
    return run_command(
        dir, "( " + setup + "\n'" + program + "' < .stdin " + stdout_redirection + " 2> .stderr )",
        input);
}

WorkingDirectory::WorkingDirectory(const TempDir& dir) : previous_(fs::current_path()) {
    fs::current_path(dir.path());
}

WorkingDirectory::~WorkingDirectory() { fs::current_path(previous_); }

}  // namespace testsupport
