// Writing a file beside its destination under a temporary name and renaming it
// into place once whole, so that the destination never holds part of it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/fd.h"

namespace nimbrel {

// What a committed file survives.
enum class durability {
  // Readers see the old file or the whole new one; a crash soon after may lose
  // the new content (the rename and the data wait in the page cache).
  cached,
  // The file is flushed to disk before its rename and the directory after it:
  // once committed, the file survives a crash, whole.
  synced,
};

class besideFile {
 public:
  // Where a commit failed.
  enum class step { none, write, rename, syncDir };

  explicit besideFile(durability d) : d_(d) {}
  ~besideFile() { discard(); }
  besideFile(const besideFile&) = delete;
  besideFile& operator=(const besideFile&) = delete;

  // Creates the new file `temp` in the directory `dir` (a descriptor that must
  // outlive the file), with `mode` under the umask, dropping one held and not
  // committed. False (errno set; EEXIST when the name is taken) when it cannot;
  // nothing is held then.
  bool create(int dir, std::string_view temp, mode_t mode);

  bool held() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Closes the file (flushed first when synced) and renames it to `name` in its
  // directory: over whatever stands there, or with `keepOld` only where nothing
  // does (failing with EEXIST otherwise). When synced, the directory is flushed
  // too. False (errno set, `failed()` telling the step) when a step fails; the
  // temporary file is gone unless only the directory flush failed, when the
  // file stands renamed. Nothing is held afterwards.
  bool commit(std::string_view name, bool keepOld);
  step failed() const { return failed_; }

  // Closes and removes the file held, if any.
  void discard();

 private:
  bool rename(const std::string& name, bool keepOld) const;
  bool fail(step s);

  durability d_;
  int dir_ = -1;
  uniqueFd fd_;
  std::string temp_;
  step failed_ = step::none;
};

}  // namespace nimbrel
