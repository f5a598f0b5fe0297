#ifndef QUORV_SUMMARY_H_
#define QUORV_SUMMARY_H_

// What a run tells a person on standard error, beside the report: its
// notices, the tally of -v, and the closing summary of a run that failed.
// Pure: each is made from what the run recorded, and shown by a Report.

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "files.h"
#include "host.h"
#include "report.h"
#include "run_record.h"

namespace quorv {

// A usage error, with a hint of --help: exit status 2.
std::vector<Message> usage_messages(const Message& reason);

// The usage error for argument `index`, `word`, which holds a character
// the code page cannot spell.
Message unspellable_argument(int index, const std::string& word);

// The words for an --encoding that cannot be shown, naming the variable
// it came from, if it did.
Message unknown_encoding(const std::string& encoding,
                         const std::string& variable = "");

// Whether a run may go on with `config` (`named`: given with -c): not when
// it is there but unusable, nor when one named with -c is missing, for
// then labels would go to the wrong place.
bool config_allows_run(const ConfigResult& config, bool named);

// With -v, which configuration was read, how it was found, and where a
// relative ld is taken from; `variable` names the variable that named it.
Message config_origin_message(const ConfigResult& config,
                              const std::string& variable);

// On a POSIX host, of an "ld" value written for DOS (`value`, set in
// `config_path`): how it is taken (as `label_dir`, under the current
// directory) and what to write instead.
Message dos_drive_message(const std::string& value,
                          const std::string& config_path,
                          const std::string& label_dir);

// For a run that read the configuration beside the program, the tree's own
// that it passed over, if any.
std::optional<Message> passed_over_message(const ConfigResult& config);

// For a run that found no configuration anywhere, where it looked above
// the current directory `cwd` and why it looked no further.
std::optional<Message> search_places_message(const ConfigResult& config,
                                             const std::string& cwd);

// What is said of a configuration that was not read, or nullopt; one
// named by an environment `variable` says so.
std::optional<Message> config_message(const ConfigResult& config, bool named,
                                      const std::string& variable = "");

// The line said while another run holds the label directory `dir`.
Message waiting_message(const std::string& dir);

// That the label directory `dir` could not be locked against another run,
// and why.
Message not_locked_message(const std::string& dir, const std::string& why);
// A label folder held with the folder's own lock only: `why` the lock file
// every run locks could not serve.
Message machine_only_message(const std::string& dir, const std::string& why);
// A stale label set aside for its removal, kept under its `hidden` name,
// for its `name` could not be had back.
Message unrestored_message(const std::string& hidden, const std::string& name,
                           const std::string& why);
// A run without the lock that had to make a new label by its name in `dir`.
Message made_by_name_message(const std::string& dir);

// What a search that read no menu says, or nullopt: where a person looks,
// while the report itself stays as it always was.
std::optional<Message> search_message(const SearchNote& search,
                                      const std::string& cwd);

// That the menu file `path` holds its header line in UTF-8, so that none of
// its entries is read, and how to make it Shift JIS again on the host
// (`style`); with `prune`, that no label of `base` is pruned.
Message utf8_menu_message(const std::string& path, const std::string& base,
                          bool prune, PathStyle style = kHostPathStyle);

// With -v, what became of the labels (with `dry`: what would).
Message tally_message(const RunRecord& record, bool dry);

// What a run that was asked to stop had done: the labels written (new
// and changed) apart from those unchanged, and how far pruning got.
Message interrupted_message(const RunRecord& record, bool dry);

// What the host found of the label directory of a run whose labels failed.
struct LabelDirSeen {
  // The host's words for what is wrong with it; empty: it exists, and then
  // `owner` says whose it is, where the host knows.
  std::string problem;
  bool missing = false;  // Nothing is there by its name.
  std::optional<DirectoryOwner> owner;
  // A relative one taken from the current directory that is not there may
  // be there beside the configuration, as the keeper meant: that folder,
  // as the run spells it, or empty.
  std::string beside_config;
};

// What became of a run that failed, in up to five lines: why --prune
// removed nothing, the counts of what failed and the first failure (not when
// the failed search, which search_message tells, is the only one), and, when
// labels failed, the label directory `label_dir` (set in `config_path`, or
// none; a relative one also from the root, by the current directory `cwd`) with
// what `seen` tells of it, and the command that would make a missing one
// or the ld that names the one beside the configuration.
std::vector<Message> failure_summary(const RunRecord& record,
                                     const std::string& label_dir,
                                     const std::string& config_path,
                                     const LabelDirSeen& seen = {},
                                     const std::string& cwd = "");

// The exit status of a run that got to its end (`ok`: without a failure).
// 0, or 1 for a failure; with `check`, 2 for a failure or an operand that
// found no menu file, else 1 when any label would be made, changed or
// removed, else 0.
int exit_status(const RunRecord& record, bool ok, bool check);

// That standard output could not be written, and why.
Message output_failure_message(const std::string& reason);

}  // namespace quorv

#endif  // QUORV_SUMMARY_H_
