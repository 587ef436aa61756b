#include "liball/output_files.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liball/errors.hpp"

namespace liball::ff {

namespace {

// Bits nobody can guess, or (where the system has no random source) the clock's.
std::uint64_t fresh_bits() {
    try {
        std::random_device source;
        return (std::uint64_t{source()} << 32) ^ source();
    } catch (const std::exception&) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto pid = static_cast<std::uint64_t>(::getpid());
        return static_cast<std::uint64_t>(ticks) ^ (pid << 40);
    }
}

// Eight characters that make a name beside another one unlikely to be in use.
std::string random_part() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = fresh_bits();
    std::string part(8, ' ');
    for (char& c : part) {
        c = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
    return part;
}

}  // namespace

namespace detail {
int (*rename_file)(const char* from, const char* to) = ::rename;
int (*link_file)(const char* existing, const char* new_name) = ::link;
std::string (*name_part)() = random_part;
}  // namespace detail

namespace {

[[noreturn]] void cannot_write(const std::string& name, std::string_view cause) {
    throw SystemFailure("cannot write output file \"" + name + "\": " + std::string(cause));
}

int error_of(int result) { return result == 0 ? 0 : errno; }

struct NewEntry {
    std::string path;  // the entry made, or the last name tried
    int errnum = 0;
};

constexpr int names_to_try = 100;

// Makes a new directory entry beside `name` (in its directory, so that a rename moves it
// in place) under a name nobody uses: the name, a random part and the kind (".partial" for
// a new text, so that what a killed run leaves is plain to see).  make(path) creates
// the entry, exclusively, and returns 0 or the error number; EEXIST means try another name,
// and is the result only when every name tried was taken.
template <class Make>
NewEntry new_entry_beside(const std::string& name, std::string_view kind, Make make) {
    NewEntry entry{"", EEXIST};
    for (int i = 0; i < names_to_try && entry.errnum == EEXIST; ++i) {
        entry.path = name + "." + detail::name_part() + std::string(kind);
        entry.errnum = make(entry.path);
    }
    return entry;
}

// Why an entry could not be made: the system's reason, or that no name was free.
std::string cause_of(const NewEntry& failed) {
    if (failed.errnum != EEXIST) return error_text(failed.errnum);
    return "all " + std::to_string(names_to_try) +
           " names tried for a new file beside it are taken (the last \"" + failed.path + "\")";
}

// Writes the whole text to an open file and closes it; 0 or the error number.
int write_and_close(int fd, std::string_view text) {
    int errnum = 0;
    for (std::size_t done = 0; done < text.size() && errnum == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            errnum = errno;
    }
    if (::close(fd) != 0 && errnum == 0) errnum = errno;
    return errnum;
}

// The text as a new file beside `name`.  Created exclusively, it is never a file or a link
// that was there before; its mode is the one a plain output gets (0666 with the umask or
// the directory's default permissions applied by open itself).
NewEntry write_temporary(const std::string& name, std::string_view text) {
    int fd = -1;
    NewEntry made = new_entry_beside(name, ".partial", [&](const std::string& path) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd < 0 ? errno : 0;
    });
    if (made.errnum != 0) return made;
    if (const int errnum = write_and_close(fd, text); errnum != 0) {
        ::unlink(made.path.c_str());
        return {"", errnum};
    }
    return made;
}

// How the earlier file at an output's name is kept until the whole set is in place.
enum class Kept {
    nothing,  // there was none
    linked,   // a second link to it, so that the name stays in use until it is replaced
    moved,    // moved aside (a file system or a file that takes no second link)
};

// One file of a set on its way in.
struct Pending {
    std::string name;
    std::string temporary;  // the new text; empty once it is in place
    Kept kept = Kept::nothing;
    std::string kept_path;
};

// Moves the file at `name` aside to a new name beside it.
NewEntry move_aside(const std::string& name) {
    return new_entry_beside(name, ".earlier", [&](const std::string& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) return EEXIST;  // rename would replace it
        return error_of(detail::rename_file(name.c_str(), path.c_str()));
    });
}

// Keeps the file now at p.name under a new name beside it; errnum 0 or the failure.
NewEntry keep_earlier(Pending& p) {
    struct stat st;
    if (::lstat(p.name.c_str(), &st) != 0) return {"", errno == ENOENT ? 0 : errno};
    if (S_ISDIR(st.st_mode)) return {"", EISDIR};
    NewEntry kept = new_entry_beside(p.name, ".earlier", [&](const std::string& path) {
        return error_of(detail::link_file(p.name.c_str(), path.c_str()));
    });
    Kept how = Kept::linked;
    if (kept.errnum != 0) {
        kept = move_aside(p.name);
        how = Kept::moved;
    }
    if (kept.errnum == 0) {
        p.kept = how;
        p.kept_path = kept.path;
    }
    return kept;
}

// Brings p.name back to its earlier state: the earlier file in place if p's new file
// replaced it or it was moved aside, no file if there was none.  A note on what is left
// when that fails, else empty.
std::string restore_earlier(const Pending& p, bool replaced) {
    if (p.kept == Kept::moved || (replaced && p.kept == Kept::linked)) {
        if (detail::rename_file(p.kept_path.c_str(), p.name.c_str()) == 0) return "";
        const int errnum = errno;
        return "; the earlier \"" + p.name + "\" could not be put back (" + error_text(errnum) +
               ") and is kept as \"" + p.kept_path + "\"";
    }
    if (p.kept == Kept::linked) ::unlink(p.kept_path.c_str());  // its name still has it
    if (replaced && p.kept == Kept::nothing && ::unlink(p.name.c_str()) != 0) {
        const int errnum = errno;
        return "; the new \"" + p.name + "\" could not be removed (" + error_text(errnum) + ")";
    }
    return "";
}

// Undoes the set: the first `replaced` files go back to their earlier state, every other
// earlier file stays or goes back, every temporary is removed.  Then throws for `name`.
[[noreturn]] void undo_and_fail(std::vector<Pending>& set, std::size_t replaced,
                                const std::string& name, const std::string& cause) {
    std::string notes;
    for (std::size_t j = set.size(); j-- > 0;) {
        notes += restore_earlier(set[j], j < replaced);
        if (!set[j].temporary.empty()) ::unlink(set[j].temporary.c_str());
    }
    cannot_write(name, cause + notes);
}

}  // namespace

void write_whole_files(std::span<const FileText> files) {
    std::vector<Pending> set;
    set.reserve(files.size());
    for (const FileText& f : files) {
        set.push_back({f.name, "", Kept::nothing, ""});
        NewEntry temporary = write_temporary(f.name, f.text);
        if (temporary.errnum != 0) undo_and_fail(set, 0, f.name, cause_of(temporary));
        set.back().temporary = std::move(temporary.path);
    }
    // Every file but the last may have to go back when a later one cannot be put in place.
    for (std::size_t i = 0; i + 1 < set.size(); ++i)
        if (const NewEntry kept = keep_earlier(set[i]); kept.errnum != 0)
            undo_and_fail(set, 0, set[i].name, cause_of(kept));
    for (std::size_t i = 0; i < set.size(); ++i) {
        Pending& p = set[i];
        if (detail::rename_file(p.temporary.c_str(), p.name.c_str()) != 0)
            undo_and_fail(set, i, p.name, error_text(errno));
        p.temporary.clear();
    }
    for (const Pending& p : set)
        if (p.kept != Kept::nothing) ::unlink(p.kept_path.c_str());
}

void write_whole_file(const std::string& name, std::string_view text) {
    const FileText file{name, text};
    write_whole_files(std::span(&file, 1));
}

}  // namespace liball::ff
