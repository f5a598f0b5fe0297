#ifndef QUORV_LABEL_WRITER_H_
#define QUORV_LABEL_WRITER_H_

// The label writer's host side: the label folder held for a run, labels
// made whole or written over in place as judge_label says, listed and
// removed (label_writer-posix.cc, label_writer-win32.cc).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  // Why a run that has only the folder's own lock keeps out no run of
  // another machine, where the folder's lock file could not serve.
  std::string machine_only;
  // Temporaries that killed runs of other users left in it: another
  // user's is not this run's to remove.
  struct Temporary {
    std::string name;
    unsigned long owner;  // Its uid.
  };
  std::vector<Temporary> others_temporaries;
  // Stale labels a killed run set aside that could not get their names
  // back (the name was taken meanwhile): each stays under its hidden name.
  struct Unrestored {
    std::string hidden;  // As it stays, in the label folder.
    std::string name;
    std::string reason;  // In the host's words.
  };
  std::vector<Unrestored> unrestored;
  // Of LabelWriter::hold: the folder has no lock file yet.
  bool lock_file_missing = false;
  // Of LabelWriter::hold: its labels are reached from the folder itself,
  // with no link on the way left to judge (POSIX: the folder was opened;
  // Windows, which follows no link: always).
  bool way_judged = false;
  // Of LabelWriter::hold: it is on a network or FUSE file system, where
  // every call waits for a server.
  bool shared_file_system = false;
  // Of LabelWriter::lock: it may take names in other case for one file,
  // as a share of a Windows server does.
  bool folds_names = true;
  // Of LabelWriter::hold: how the places of its names begin (see
  // Inspection::place).
  std::string place;
  // Of LabelWriter::lock for a dry run: the stale labels a killed run set
  // aside whose names are free, which a real run gives their names back:
  // the place of the name (as Inspection::place) and where each lies.
  struct SetAside {
    std::string place;
    std::string name;  // Its label's, in the folder: "M.2_".
    std::string path;  // As the run spells it: "lbl/.quorv-removing.M.2_".
  };
  std::vector<SetAside> set_aside;
  // Of LabelWriter::lock: the names in it that are no ordinary file or
  // folder (links, devices, FIFOs, and whatever the file system did not
  // say), as one look at the whole folder saw them; none where no whole
  // look was had. Windows, which follows no link, has none to name.
  std::optional<std::set<std::string, std::less<>>> special;
};

// How LabelWriter::inspect looks at a label's name: what the run decided
// it needs, from what it knows of the folder.
struct LookFor {
  // For a real run's act: the file opened for writing where it may be.
  // Else for a dry run: every fact worked out, nothing opened for writing,
  // no /proc needed.
  bool act = true;
  // The name was seen as an ordinary file or none: opened by its name
  // alone, with no walk, unless that finds a link after all (POSIX).
  bool by_name = false;
  // The file's identity is wanted even of a file that holds the label's
  // bytes already, which a look tells without asking more.
  bool identify = false;
};

// What an inspection found and kept for the act on it, the host's own: the
// open file, where a missing name would be made, the first bytes read. It
// lives where the caller keeps it, allocates nothing, and closes what it
// holds.
class LabelFile {
 public:
  LabelFile();
  ~LabelFile();
  LabelFile(LabelFile&& other) noexcept;
  LabelFile& operator=(LabelFile&& other) noexcept;
  LabelFile(const LabelFile&) = delete;
  LabelFile& operator=(const LabelFile&) = delete;

  struct Held;  // Each host's own.
  Held& held() { return *reinterpret_cast<Held*>(bytes_); }
  const Held& held() const { return *reinterpret_cast<const Held*>(bytes_); }
  // The first bytes the look read of the file, if it read any.
  std::string_view head() const;

 private:
  alignas(std::max_align_t) unsigned char bytes_[320];
};

// A label's facts for the judge, and the file they are of.
struct Inspection {
  LabelFacts facts;
  std::int64_t size = 0;  // Of an existing file, as it was looked at.
  // For a dry run, where a look has them: the file found, and the place the
  // name leads to, a folder's identity and a name in it (where a new file
  // would be made, and what a later look by another way meets again).
  FileId id;
  std::string place;
  // The bytes the run's own act left in the file, where the run wrote it
  // (a dry run's record); they stand for the file's own.
  std::optional<std::string> recorded;
  LabelFile file;
};

// Writes the labels of one run into the folder it holds. It remembers what
// it learned of that folder and its file system, so that no label pays
// again for a call that cannot work there: whether the last label was new
// (a run's labels are mostly all new or all there already), whether
// unnamed files and links by descriptor work, and what the survey saw.
// What becomes of a label is not its to decide: it inspects, the run asks
// judge_label (label_rules.h), and it carries out the verdict.
class LabelWriter {
 public:
  LabelWriter();
  ~LabelWriter();
  LabelWriter(const LabelWriter&) = delete;
  LabelWriter& operator=(const LabelWriter&) = delete;

  // Opens the label folder `dir` (empty: the current one) once for the
  // run: every later label of it is reached from that folder, so renaming
  // it or switching a link to it mid-run sends no write elsewhere. Tells
  // whether the folder has its lock file yet, and takes no lock: lock()
  // does.
  FolderHold hold(const std::string& dir);
  // Takes the run's lock on the held folder, calling `on_wait` once while
  // another run holds it: a real run makes the lock file where it is not
  // there yet; a dry run (`shared`) takes the lock shared, where the file
  // is there, and makes nothing, so that a check waits for a real run. Then
  // removes what a killed run left there (Windows: hidden temporaries). The
  // lock is the same for every user and machine: POSIX locks a byte range of
  // the hidden file .quorv-lock in the folder, which network file systems carry
  // to their server, and the folder itself too where it can be read, as older
  // builds did; Windows holds .quorv-lock open unshared. Then looks once at
  // what it holds, so that only names that are no ordinary file (links,
  // devices, FIFOs) cost a label a closer look; where that look fails, every
  // name gets it. Without a hold, labels are reached by their names as spelled.
  // With `workers`, the names of the folder that are hard links of one
  // another (one file under names that look nothing alike, which workers
  // put one at a time) count among the hold's `special` (POSIX: from the
  // inodes the survey lists; Windows tells a file by every look).
  FolderHold lock(bool shared, const std::function<void()>& on_wait,
                  bool workers = false);
  // The facts of the file the label `path` leads to, for `contents`, and
  // that file kept open for the act, looked at as `look` says. POSIX walks
  // the name one component at a time from descriptors: every symbolic link
  // on the way must be the running user's or root's, or else the last
  // link, leading to a file of its own owner's that is no kernel file; the
  // file at the end is judged before it is opened, and then that very file
  // is opened. Windows opens the name itself, never through a reparse
  // point, and refuses reserved device names such as PRN. Nothing is
  // changed.
  Inspection inspect(const std::string& path, std::string_view contents,
                     const WriteRules& rules, LookFor look);

  // Up to `size` bytes of the inspected file from `offset`: how many, 0 at
  // its end, or -1 with the host's reason.
  long long read(LabelFile& file, std::int64_t offset, char* buffer,
                 std::size_t size, std::string* reason);

  // The acts. Each closes the file, and a failure gives the host's reason.
  //
  // A new file `path` (or the target a followed link leads to) with
  // `contents`, all its bytes at once or not at all: written unnamed and
  // then linked into place (POSIX; where the file system has no unnamed
  // files, written under a hidden temporary name and given the label's
  // name by a link or a rename that replaces nothing), or written under a
  // hidden temporary name and moved into place (Windows). nullopt when the
  // name is taken. The status says whether it had to be made by its name
  // and written after, so that a kill at that moment may leave it short:
  // on a file system with neither unnamed files, nor hard links, nor a
  // rename that replaces nothing, in a run without the lock.
  std::optional<WriteStatus> create(LabelFile& file, const std::string& path,
                                    std::string_view contents);
  // Writes a new label's file ahead, unnamed or as a temporary, for
  // create() to name: workers write new files side by side, and name them
  // in entry order. Where it cannot, create() does it all.
  void prepare(LabelFile& file, const std::string& path,
               std::string_view contents);
  // New times for a file that holds its bytes already: to any other program
  // it looks rewritten, as it always did. nullopt when the file refuses
  // them; then `facts` say so, for the judge.
  std::optional<WriteStatus> set_times(LabelFile& file, LabelFacts& facts);
  // `contents` written over the old bytes from the start, and the file cut
  // to their length: it keeps its identity (inode, permissions, owner,
  // links), is never emptied first, so an interrupted write leaves the old
  // or the new first line, and Ctrl-C and termination requests wait until
  // the bytes are whole. A harmless device (/dev/null, say) just takes the
  // bytes.
  WriteStatus write_over(LabelFile& file, std::string_view contents);
  // Another user's label `path` replaced by a new file of the running
  // user's with `contents` and the old file's permission bits, made whole
  // as create makes it and then renamed over the old, if that is still
  // the file inspected.
  WriteStatus replace(LabelFile& file, const std::string& path,
                      std::string_view contents);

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

  // The facts of the stale label `path`, looked at as `id`, for
  // judge_removal, learned without removing it: the folder's permissions
  // and the file's (POSIX: the sticky bit, immutable and append-only
  // files, a read-only mount; Windows: the read-only attribute).
  RemovalFacts inspect_removal(const std::string& path, const FileId& id);

  struct State;  // Each host's own.

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorv

#endif  // QUORV_LABEL_WRITER_H_
