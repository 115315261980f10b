// Checks on the files a program is handed, made before anything is opened
// for writing, and the removal of temporary files when a signal ends the
// process. One piece of code for the recogniser, the tagging tool and the
// learner, so that the three refuse the same things the same way.
#ifndef ORVEL_SUPPORT_FILE_CHECK_H_
#define ORVEL_SUPPORT_FILE_CHECK_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ORVEL {

// True when `a` and `b` both name an existing file and it is one and the
// same (device and inode, links followed): writing one destroys the other.
bool sameFile(const std::string& a, const std::string& b);

// The first of `inputs` that is the same file as `output`, or an empty
// name. Empty names and "-" (standard input) are passed over.
std::string sameFileAs(const std::string& output,
                       const std::vector<std::string>& inputs);

// A file a program reads or writes, for the check below: one named, or
// one of its standard streams, which the shell opened (`< f`, `>> f`).
struct FileUse {
  std::string name;  // as messages show it
  int fd;            // >= 0: the open descriptor is compared, not the name
};
inline FileUse namedFile(const std::string& name) { return FileUse{name, -1}; }
inline FileUse standardStream(int fd, const std::string& shown) {
  return FileUse{shown, fd};
}
// The standard streams a program writes (output and error), each as
// `shown_out` and `shown_err`.
std::vector<FileUse> standardWrites(const std::string& shown_out,
                                    const std::string& shown_err);

// Whether one of `reads` is the same file (device and inode, links
// followed) as one of `writes`: writing it would destroy what is read, or
// make the program read its own output. The first such pair, in the order
// of `reads`, is given by index. A standard stream counts only when it is
// a regular file (two terminals or pipes are no clash); empty names and
// files that do not exist are passed over.
bool findClobber(const std::vector<FileUse>& reads,
                 const std::vector<FileUse>& writes, size_t* read,
                 size_t* written);

// Opens `path` read-only without waiting for a writer (a FIFO would block
// the open) and keeps the descriptor only for a regular file. Returns the
// descriptor, in blocking mode again, or -1; `not_regular` tells then
// whether the file opened but was something else.
int openRegularFile(const char* path, bool* not_regular);

// While a name is watched, SIGINT and SIGTERM remove the file before the
// process ends by the signal as it would have. Handlers are installed on
// first use, only for signals whose disposition is still the default, so
// a host's own handlers stay. A few names at a time; false when no slot
// is free (the file is then not removed on a signal).
bool watchTempFile(const std::string& path);
void unwatchTempFile(const std::string& path);

// While a mapping is watched, a bus error inside it (the file was cut
// short under the mapping, say by a copy over it in place) ends the
// process with "file changed while mapped: " + the name on standard
// error and the status -1, instead of a bare SIGBUS. A bus error
// elsewhere keeps its default action. The handler is installed on first
// use and only when SIGBUS still has its default disposition.
bool watchMapping(const void* begin, size_t length, const std::string& path);
void unwatchMapping(const void* begin);

// Read-only views of whole files, shared within the process: a second
// view of the same file (device, inode and size) would show the same
// bytes, since views are shared with the file, and would cost its page
// tables and its first touches again (a tagger per thread maps the one
// model). mapSharedView gives the view of the open descriptor's file,
// made and watched as above when it is the first, or null when mmap fails;
// releaseSharedView unmaps it when its last holder lets it go.
void* mapSharedView(int fd, size_t length, const std::string& path);
void releaseSharedView(void* view);

// Whether `check` holds for bytes [offset, offset + length) of a view that
// mapSharedView gave: run by the first holder that asks, while the others
// that ask meanwhile wait for it; a true answer is kept for the view's
// life, a false one is not (the next asker checks anew). A view not made
// by mapSharedView is checked every time.
bool checkSharedView(const void* view, size_t offset, size_t length,
                     const std::function<bool()>& check);
// The same check cut into `parts` parts, check(p) for part p: the holders
// that ask while it runs take the parts not yet taken, and each waits for
// the last; sound when every part holds. Every asker of one range must
// cut it alike. A model's weights are tens of megabytes, which the
// taggers of a parallel run read together.
bool checkSharedViewInParts(const void* view, size_t offset, size_t length, size_t parts,
                            const std::function<bool(size_t)>& check);

// Reads the whole of `path` into `bytes` when it is a regular file (a
// FIFO would block, a device such as /dev/zero never end). False with
// "PATH: reason" in `why`: "not a regular file", "cannot open for
// reading" or "read error".
bool readRegularFile(const std::string& path, std::string* bytes,
                     std::string* why);

// The same refusals, with the bytes handed to `take` a piece of at most
// `piece` bytes at a time instead of kept.
bool readRegularFileInPieces(const std::string& path, size_t piece,
                             const std::function<void(const char*, size_t)>& take,
                             std::string* why);

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_FILE_CHECK_H_
