#ifndef QUORV_LABEL_WRITER_H_
#define QUORV_LABEL_WRITER_H_

// The label writer's host side: the label folder held for a run, labels
// made whole or written over in place as judge_label says, listed and
// removed (label_writer-posix.cc, label_writer-win32.cc).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files.h"
#include "label_rules.h"
#include "menu.h"

namespace quorv {

// What a label write must leave alone.
struct WriteRules {
  const FileId* keep = nullptr;    // The menu file being read.
  MenuFileGuard* guard = nullptr;  // Files whose bytes forbid a write.
};

// How a run holds its label folder.
struct FolderHold {
  // Why a run that asked for the lock goes on without one. Empty when it
  // has it, when none was asked, and when the folder is not there (then
  // every label fails and says why).
  std::string not_locked;
};

// Writes the labels of one run into the folder it holds. It remembers what
// it learned of that folder and its file system, so that no label pays
// again for a call that cannot work there: how the last label had to be
// opened (a run's labels are mostly all new or all there already), whether
// unnamed files and links by descriptor work, and what the survey saw.
class LabelWriter {
 public:
  LabelWriter();
  ~LabelWriter();
  LabelWriter(const LabelWriter&) = delete;
  LabelWriter& operator=(const LabelWriter&) = delete;

  // Opens the label folder `dir` (empty: the current one) once for the
  // run: every later label of it is reached from that folder, so renaming
  // it or switching a link to it mid-run sends no write elsewhere. With
  // `lock`, first takes the run's lock on it (on the folder itself, or on a
  // hidden lock file in one that cannot be read; Windows: a hidden lock
  // file), calling `on_wait` once while another run holds it, and removes
  // what a killed run left there (Windows: hidden temporaries). Then looks
  // once at what it holds, so that only names that are no ordinary file
  // (links, devices, FIFOs) cost replace_file a closer look; where that
  // look fails, every name gets it. Without a hold, labels are reached by
  // their names as spelled.
  FolderHold hold(const std::string& dir, bool lock,
                  const std::function<void()>& on_wait);

  // Makes the file `path` hold exactly `contents`. A new file appears with
  // all its bytes at once, or not at all: it is written unnamed and then
  // linked into place (POSIX; created exclusively where the file system has
  // no unnamed files, and removed again when its write fails), or written
  // under a hidden temporary name and moved into place (Windows). An existing
  // file keeps its identity (inode, permissions, owner, links): its bytes are
  // compared, and only different bytes are written over the old from the
  // start, the file then cut to their length; it is never emptied first, so
  // an interrupted write leaves the old or the new first line. Ctrl-C and
  // termination requests wait until the bytes are whole. What becomes of
  // the file is judge_label's verdict (label_rules.h) over what the host
  // finds. POSIX walks the name one component at a time from descriptors:
  // every symbolic link on the way must be the running user's or root's,
  // or else the last link, leading to a file of its own owner's; the file
  // at the end is judged before it is opened, and then that very file is
  // opened. Windows opens the name itself, never through a reparse point,
  // and refuses reserved device names such as PRN. A new name that cannot
  // be made is then tried as an existing label; where its times cannot be
  // set, a label that holds `contents` stays unchanged all the same.
  WriteStatus replace_file(const std::string& path, std::string_view contents,
                           const WriteRules& rules);

  // What replace_file would do, as far as it can be told without changing
  // anything (for a dry run): the same judge, asked about the same facts,
  // which are learned without opening anything for writing and without
  // /proc. A name the survey saw as an ordinary file costs the calls a
  // real re-run makes (open, statx, read, close).
  WriteStatus probe_file(const std::string& path, std::string_view contents,
                         const WriteRules& rules);

  // The ordinary files of the held folder that `wanted` accepts, with their
  // identities. Symbolic links are never followed and never listed: these
  // are files that may be removed. Hidden files are left out.
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) const;

  // Opens the label `path` for reading, never through a link.
  InputFile open_label(const std::string& path) const;

  // Sets the stale label `path` of the held folder aside for its removal,
  // and opens the file set aside for reading, never through a link: what
  // is then checked is what finish_removal removes, whatever takes its
  // name meanwhile. POSIX moves it to a hidden name in the same folder
  // (.quorv-removing.NAME); Windows opens it for deletion, sharing no
  // writing. A file someone holds open already may still be written to.
  InputFile set_aside(const std::string& path);

  // Removes the file that set_aside set aside for `path` (`remove`), or
  // puts it back under its name as it was. False on failure, with the
  // host's reason; a file that cannot be put back (its name was taken)
  // stays under its hidden name, which the next run that holds the folder
  // restores where the name is free. Closes `aside`.
  bool finish_removal(const std::string& path, InputFile& aside, bool remove,
                      std::string* reason);

  // Whether the removal would succeed, told without removing it: by the
  // folder's permissions and the file's (POSIX: the sticky bit, immutable
  // and append-only files, a read-only mount; Windows: the read-only
  // attribute). False, with the reason the removal would give.
  bool may_remove_label(const std::string& path, const FileId& id,
                        std::string* reason);

  struct State;  // Each host's own.

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorv

#endif  // QUORV_LABEL_WRITER_H_
