// Test helpers: a fresh temporary directory, small files, running a built program.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed when it goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Removes everything in the directory, so that nothing of an earlier use is seen.
    void clear() const;

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status of the program
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs program in dir with the given standard input; args follow the program on the shell's
// command line as written.
RunResult run_in(const TempDir& dir, const std::string& program, const std::string& input,
                 const std::string& args = "");

// run_in with more control over the shell that starts the program: `setup` runs first in
// that shell (limits such as "ulimit -f 8", traps), and standard output goes where
// `stdout_redirection` sends it ("> /dev/full", ">&-" to close it); out is then empty.
RunResult run_in_shell(const TempDir& dir, const std::string& program, const std::string& input,
                       const std::string& setup, const std::string& stdout_redirection);

// Makes dir the working directory of the process while the object lives (for code that
// reads and writes files by their bare names).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const TempDir& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace testsupport
