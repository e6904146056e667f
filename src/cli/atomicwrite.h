// Writing results so that a destination never holds a partial file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/beside.h"
#include "base/fd.h"
#include "base/gather.h"
#include "cli/dirs.h"

namespace nimbrel::cli {

struct writeOptions {
  bool keepOwner = false;  // a replaced file's owner and group go to its new content
  // For tests: write through named temporary files only, as on a file system
  // that refuses O_TMPFILE.
  bool namedOnly = false;
  // For tests: link unnamed files through /proc/self/fd, as a process without
  // CAP_DAC_READ_SEARCH must.
  bool linkThroughProc = false;
};

// One worker's writer of results, reused from file to file. A result is begun
// for a destination, appended in pieces, then committed, when the destination
// holds all of it at once, or aborted, when the destination stays as it was
// and nothing is left behind.
//
// A new file is written unnamed (O_TMPFILE) and linked under its name when
// complete, so no temporary name is ever visible. A file that is replaced is
// written to a hidden temporary name beside it (".<name>.nimbrel-tmp-XXXXXX",
// its blocks reserved first) and renamed over it; that is also the way where
// the file system refuses unnamed files. Neither is flushed to disk
// (durability::cached): a batch can be run again, and flushing every file
// would cost more than the run. A kill leaves at most such a
// temporary file, holding only result bytes; committing a result for a name
// removes the leftovers of earlier runs for that name. Error texts name the
// destination ("write <path>: ...") or its directory ("create temporary file
// in <dir>: ...", "mkdir <dir>: ...").
class resultWriter {
 public:
  resultWriter(dirTable& dirs, const writeOptions& o);
  ~resultWriter();  // aborts a result not committed
  resultWriter(const resultWriter&) = delete;
  resultWriter& operator=(const resultWriter&) = delete;

  // Each begins a result of about `sizeHint` bytes, dropping one begun and not
  // committed; on failure nothing is begun.

  // A new file at `path`, creating its directory and the missing parents (0755
  // under the umask); nothing stood at `path` when the run looked. New files
  // get 0644 under the umask.
  std::string beginNew(const std::string& path, std::size_t sizeHint);
  // Whatever stands at `path`: nothing, a file that keeps its permission bits,
  // a symbolic link whose target is written, a special file written through,
  // or a directory, which fails. The directory of `path` must exist.
  std::string beginAt(const std::string& path, std::size_t sizeHint);
  // `target`, reached with links resolved, whose status `st` was just read.
  std::string beginOver(const std::string& target, const struct stat& st, std::size_t sizeHint);
  // `path` in an output tree, with no link followed below the table's root:
  // nothing or a file there is replaced, a symbolic link there too (the link
  // goes, its target is untouched), a special file is written through, a
  // directory fails. The directory of `path` is created as for beginNew.
  std::string beginReplacing(const std::string& path, std::size_t sizeHint);

  // Adds bytes to the result begun; they may be held back until commit.
  std::string append(std::string_view chunk);
  // Writes what is held and `tail`, then puts the result in place. Whatever
  // the outcome, the writer is free for the next result.
  std::string commit(std::string_view tail = {});
  // Drops the result begun, if any.
  void abort();

  // beginAt and commit in one: makes `path` hold `bytes`.
  std::string writeAt(const std::string& path, std::string_view bytes);

 private:
  enum class how { none, unnamed, named, through };

  openDir* dir(const std::string& path, bool create, std::string& err);
  std::string beginThrough(int at, const std::string& name, const std::string& path, const struct stat& st,
                           int flags);
  std::string beginIn(openDir& d, std::string_view name, const std::string& path, const struct stat* old,
                      std::size_t sizeHint);
  int fd() const { return how_ == how::named ? named_.fd() : fd_.get(); }
  bool openNamed(mode_t mode);
  std::string fail(std::string_view what);
  std::string linkInPlace();
  bool linkUnnamed(const std::string& name);
  std::string renameInPlace();
  std::string nextTemporary();
  void removeLeftovers() const;

  dirTable& dirs_;
  const writeOptions o_;
  const uid_t uid_;
  const gid_t gid_;
  int linkMode_;            // how unnamed files are linked in this process
  openDir* last_ = nullptr;  // the directory of the previous result, most often this one's too
  uniqueFd lastFd_;          // and its descriptor
  gatherWriter out_;         // the result's bytes on their way to fd()
  std::uint64_t draws_;      // the state behind temporary names

  how how_ = how::none;
  uniqueFd fd_;                                // how::unnamed and how::through
  besideFile named_{durability::cached};       // how::named
  openDir* dir_ = nullptr;
  int dirFd_ = -1;  // dir_'s descriptor, held by last_ while the result is open
  std::string name_;  // the destination's entry in dir_
  std::string path_;  // the destination, for error texts
  std::string temp_;  // an unnamed file's temporary name in dir_, when linked under one
  std::size_t reserved_ = 0;
};

}  // namespace nimbrel::cli
