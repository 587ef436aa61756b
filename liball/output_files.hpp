// Output files written whole: each appears with its whole text or not at all, and a set of
// files that belong together replaces its earlier files together.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace liball::ff {

// An output file and its whole text.
struct FileText {
    std::string name;
    std::string_view text;
};
// Writes a set of files that belong together, so that either every file is new or, when
// one cannot be written, every file is left as it was.  Each text goes first to a new file
// beside its final name, created exclusively under a name of its own ("<name>.<random>.partial",
// so a link or a file already there is never written through nor in the way); the earlier
// files are kept under names of their own (a second link, or moved aside where that cannot
// be had) until all the new ones have been renamed into place, and are put back if a rename
// fails.  The final files are regular files, whatever was at their names: a link is
// replaced, not followed (a file it shares with another name keeps its text), and a pipe
// is never opened.  No temporary remains, unless the process is killed.  SystemFailure
// naming the file and the cause.
void write_whole_files(std::span<const FileText> files);
// write_whole_files for one file.  With an empty text it makes an output that is to exist,
// empty, from the start of a run and get its whole text later.
void write_whole_file(const std::string& name, std::string_view text);

namespace detail {
// The renames and links that write_whole_files makes (::rename and ::link), and the source
// of the random part of the names it tries; tests replace them to make one fail or to know
// the names.
extern int (*rename_file)(const char* from, const char* to);
extern int (*link_file)(const char* existing, const char* new_name);
extern std::string (*name_part)();
}  // namespace detail

}  // namespace liball::ff
