#include "summary.h"

#include <cstdio>
#include <utility>

#include "label_rules.h"
#include "language.h"
#include "path.h"

namespace quorv {

namespace {

// A directory as a person is told of it: empty is the current one.
Message directory(const std::string& dir) {
  return dir.empty() ? as_words(tr_host("the current directory"))
                     : as_name(dir);
}

// Parts of a list, one after another, as the language joins them.
Message joined(const std::vector<Message>& parts) {
  Message said;
  for (const Message& part : parts) {
    // The list so far becomes the first value of the next join, so three parts a, b, c give "a, b"
    // and then "a, b, c". The first part is taken as it is, or the list would open with a comma.
    // The comma is part of the translated template, so a language may join in its own way.
    said = said.empty() ? part : format(tr("%1$s, %2$s"), {said, part});
  }
  return said;
}

// `word` as the host's shell takes it whole: quoted where it must be.
std::string shell_word(std::string word, PathStyle style) {
  if (!word.empty() && word[0] == '-') word = "./" + word;
  if (style == PathStyle::kDos) {
    return word.find_first_of(" \t&()[]{}^=;!'+,`~%") == std::string::npos
               ? word
               : "\"" + word + "\"";
  }
  if (!word.empty() && word.find_first_of(" \t\n'\"\\$`!*?[]{}()<>|&;#~=") ==
                           std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char byte : word) {
    if (byte == '\'') {
      quoted += "'\\''";
    } else {
      quoted += byte;
    }
  }
  return quoted + "'";
}

}  // namespace

std::vector<Message> usage_messages(const Message& reason) {
  // cmd's users ask a program for its help with /?.
  return {format(tr("quorv: %1$s"), {reason}),
          as_words(kHostPathStyle == PathStyle::kDos
                       ? tr("Try 'quorv.exe /?' for more information.")
                       : tr("Try 'quorv --help' for more information."))};
}

Message unspellable_argument(int index, const std::string& word) {
  return format(tr("argument %1$d (%2$s) holds a character that Shift JIS "
                   "(code page 932) cannot spell"),
                {as_number(index), as_name(word)});
}

Message unknown_encoding(const std::string& encoding,
                         const std::string& variable) {
  // Chosen once, because both messages below end with it: as %2$s without a variable, as %3$s with
  // one.
  const char* allowed =
      kNamesAreShiftJis
          ? tr("allowed: auto, cp932, utf-8")
          : tr("allowed: auto, cp932, utf-8, or a character set iconv knows "
               "that keeps ASCII as ASCII (EUC-JP, ISO-8859-1)");
  if (variable.empty()) {
    return format(tr("the encoding '%1$s' is unknown, shifts state (ISO-2022, "
                     "UTF-7), or does not keep ASCII as ASCII; %2$s"),
                  {as_name(encoding), as_words(allowed)});
  }
  return format(tr("the encoding '%1$s' (from %2$s) is unknown, shifts state "
                   "(ISO-2022, UTF-7), or does not keep ASCII as ASCII; %3$s"),
                {as_name(encoding), as_words(variable), as_words(allowed)});
}

bool config_allows_run(const ConfigResult& config, bool named) {
  // A missing configuration that was not named passes, and config_message then says that the
  // defaults hold. The same state with `named` set is refused, which agrees with the "nothing
  // done" of its message there. The two functions have to be changed together.
  return !config.unusable() &&
         !(named && config.state == ConfigResult::kMissing);
}

std::optional<Message> config_message(const ConfigResult& config, bool named,
                                      const std::string& variable) {
  if (config.state == ConfigResult::kDistrusted) {
    return format(tr("quorv: %1$s is not used: %2$s, so anyone could have "
                     "chosen where its labels go; nothing done (-c FILE "
                     "names a configuration to use)"),
                  {as_name(config.path), reason_message(config.reason)});
  }
  if (config.has_no_ld() && config.origin != ConfigResult::kBesideProgram) {
    return format(tr_host("quorv: %1$s has no ld line, so labels go into the "
                          "current directory"),
                  {as_name(config.path)});
  }
  if (config.unusable()) {
    const Message why = reason_message(config.reason);
    if (!variable.empty()) {
      return format(tr("quorv: can't read the configuration %1$s (from %2$s): "
                       "%3$s; nothing done"),
                    {as_name(config.path), as_words(variable), why});
    }
    return format(
        tr("quorv: can't read the configuration %1$s: %2$s; nothing done"),
        {as_name(config.path), why});
  }
  if (config.state != ConfigResult::kMissing) return std::nullopt;
  if (named && !variable.empty()) {
    return format(
        tr("quorv: %1$s (from %2$s): no such configuration; nothing done"),
        {as_name(config.path), as_words(variable)});
  }
  if (named) {
    return format(tr("quorv: %1$s: no such configuration; nothing done"),
                  {as_name(config.path)});
  }
  // Said as the place it is, not as the place to put one: a program's
  // folder is no place for a tree's configuration.
  return format(
      tr_host("quorv: no configuration beside the program (%1$s) nor in the "
              "current directory or above it: the defaults hold, and labels "
              "go into the current directory (-c FILE names one)"),
      {as_name(config.path)});
}

std::optional<Message> passed_over_message(const ConfigResult& config) {
  if (config.passed_over.empty()) return std::nullopt;
  return format(tr("quorv: %1$s is passed over: the configuration beside the "
                   "program, %2$s, comes first (-c FILE names the one to "
                   "read)"),
                {as_name(config.passed_over), as_name(config.path)});
}

std::optional<Message> search_places_message(const ConfigResult& config,
                                             const std::string& cwd) {
  if (config.state != ConfigResult::kMissing || !config.searched) {
    return std::nullopt;
  }
  const SearchEnd& end = *config.searched;
  Message why;
  switch (end.why) {
    case SearchEnd::kRoot:
      why = as_words(tr("that is the root"));
      break;
    case SearchEnd::kOtherFileSystem:
      why = as_words(tr_host("the folder above it is on another file system"));
      break;
    case SearchEnd::kCeiling:
      why = as_words(
          tr_host("QUORV_CEILING_DIRECTORIES names the folder above it"));
      break;
    case SearchEnd::kUnreadable:
      why = format(tr_host("the folder above it cannot be opened: %1$s"),
                   {reason_message(end.reason)});
      break;
  }
  const Message first = directory(cwd);
  if (end.last.empty()) {
    return format(tr("quorv: ulvex.cfg was looked for in %1$s alone: %2$s"),
                  {first, why});
  }
  return format(
      tr_host("quorv: ulvex.cfg was looked for in %1$s and each folder "
              "above it up to %2$s: %3$s"),
      {first, directory(absolute_path(cwd, end.last)), why});
}

Message config_origin_message(const ConfigResult& config,
                              const std::string& variable) {
  const Message path = as_name(config.path);
  // Tested before the origin, because a missing configuration has one too: without this, one named
  // with -c would be reported as if it had been read.
  if (config.state == ConfigResult::kMissing) {
    return format(tr("quorv: configuration: none (%1$s is missing)"), {path});
  }
  if (config.origin == ConfigResult::kNamed) {
    return variable.empty()
               ? format(tr("quorv: configuration: %1$s, from -c"), {path})
               : format(tr("quorv: configuration: %1$s, from %2$s"),
                        {path, as_words(variable)});
  }
  if (config.origin == ConfigResult::kBesideProgram) {
    return format(tr("quorv: configuration: %1$s, beside the program"), {path});
  }
  // Reached for the remaining origins, neither named nor beside the program. An empty ld_base is
  // told as the current directory.
  return format(tr_host("quorv: configuration: %1$s, found from the current "
                        "directory up; a relative ld is taken from %2$s"),
                {path, directory(config.ld_base)});
}

Message dos_drive_message(const std::string& value,
                          const std::string& config_path,
                          const std::string& label_dir) {
  return format(
      tr("quorv: ld %1$s in %2$s is a DOS drive path; here it is the folder "
         "%3$s under the current directory: write this machine's path of the "
         "label folder instead (ld /srv/ulvex/lbl, say)"),
      {as_name(value), as_name(config_path), as_name(label_dir)});
}

Message waiting_message(const std::string& dir) {
  return format(
      tr("quorv: another run is writing labels in %1$s; waiting for it to "
         "finish"),
      {directory(dir)});
}

Message not_locked_message(const std::string& dir, const std::string& why) {
  return format(tr_host("quorv: label directory %1$s is not locked against "
                        "another run: %2$s"),
                {directory(dir), reason_message(why)});
}

Message machine_only_message(const std::string& dir, const std::string& why) {
  return format(tr("quorv: label directory %1$s is locked only against runs "
                   "on this machine, not against another machine's: %2$s"),
                {directory(dir), reason_message(why)});
}

Message unrestored_message(const std::string& hidden, const std::string& name,
                           const std::string& why) {
  return format(tr("quorv: %1$s stays as it is: a label set aside for its "
                   "removal, which could not have its name %2$s back: %3$s"),
                {as_name(hidden), as_name(name), reason_message(why)});
}

Message made_by_name_message(const std::string& dir) {
  return format(tr("quorv: label directory %1$s is not locked, and its file "
                   "system can give a new label its name only by making it "
                   "so: a kill while one is written may leave it short"),
                {directory(dir)});
}

std::optional<Message> search_message(const SearchNote& search,
                                      const std::string& cwd) {
  const std::string dir = split_path(search.pattern).dir;
  if (!search.failure.empty()) {
    return format(tr("quorv: can't search %1$s for %2$s: %3$s"),
                  {directory(dir), as_name(search.pattern),
                   reason_message(search.failure)});
  }
  if (search.found == 0 && search.listed) {
    // Where it looked, from wherever the reader is: a hook or a cron job
    // runs where its author did not think.
    const std::string searched = absolute_path(cwd, dir);
    return format(tr("quorv: no menu file matches %1$s in %2$s"),
                  {as_name(search.pattern), directory(searched)});
  }
  return std::nullopt;
}

Message utf8_menu_message(const std::string& path, const std::string& base,
                          bool prune, PathStyle style) {
  // A command for this very file, byte order mark or not.
  const Message how =
      format(tr("convert it back with %1$s"),
             {as_name((style == PathStyle::kDos ? "quorv.exe --to-shift-jis "
                                                : "quorv --to-shift-jis ") +
                      shell_word(path, style))});
  if (prune) {
    return format(
        tr("quorv: %1$s holds its header line in UTF-8, and menus are read as "
           "Shift JIS, so it was not read and no label of %2$s is pruned; "
           "%3$s"),
        {as_name(path), as_name(base), how});
  }
  return format(tr("quorv: %1$s holds its header line in UTF-8, and menus are "
                   "read as Shift JIS, so it was not read; %2$s"),
                {as_name(path), how});
}

Message tally_message(const RunRecord& record, bool dry) {
  return format(
      dry ? tr("quorv: labels %1$d to create, %2$d to change, %3$d "
               "unchanged, %4$d to remove, %5$d to fail")
          : tr("quorv: labels %1$d new, %2$d changed, %3$d "
               "unchanged, %4$d removed, %5$d failed"),
      {as_number(record.labels_created), as_number(record.labels_changed),
       as_number(record.labels_unchanged), as_number(record.removed),
       as_number(record.labels_failed)});
}

Message interrupted_message(const RunRecord& record, bool dry) {
  // Unchanged labels are left out: 2 created, 1 changed and 5 unchanged give 3 written and 5
  // unchanged.
  const int written = record.labels_created + record.labels_changed;
  // "Nothing pruned" stands for any run whose pruning was not itself interrupted. The number
  // removed is told only when prune_interrupted is set.
  const Message pruned =
      !record.prune_interrupted
          ? as_words(tr("nothing pruned"))
          : format(dry ? tr("pruning stopped after %1$d to remove")
                       : tr("pruning stopped after %1$d removed"),
                   {as_number(record.removed)});
  // `written` is passed twice, here to choose between singular and plural and below as the value
  // of %1$d. Both must be the same number, or the noun would not agree with the figure.
  const char* form =
      dry ? trn("quorv: interrupted; %1$d label to write before it (%2$d new, "
                "%3$d changed), %4$d unchanged, %5$d failed, %6$s",
                "quorv: interrupted; %1$d labels to write before it (%2$d new, "
                "%3$d changed), %4$d unchanged, %5$d failed, %6$s",
                written)
          : trn("quorv: interrupted; %1$d label written before it (%2$d new, "
                "%3$d changed), %4$d unchanged, %5$d failed, %6$s",
                "quorv: interrupted; %1$d labels written before it (%2$d new, "
                "%3$d changed), %4$d unchanged, %5$d failed, %6$s",
                written);
  return format(form, {as_number(written), as_number(record.labels_created),
                       as_number(record.labels_changed),
                       as_number(record.labels_unchanged),
                       as_number(record.labels_failed), pruned});
}

namespace {

// `form` (a count's trn) with `n` in it, added to `counts` where `n` is
// not 0.
void add_count(std::vector<Message>& counts, const char* form, long n) {
  if (n > 0) counts.push_back(format(form, {as_number(n)}));
}

// One line for each cause of the refusals met, on what mends it.
std::vector<Message> cause_hints(unsigned causes) {
  std::vector<Message> hints;
  if ((causes & kMadeWithUmask) != 0) {
    hints.push_back(as_words(
        tr("quorv: another member's label made with umask 022 is only its "
           "owner's to write: in a folder the group shares, make labels "
           "with umask 002")));
  }
  if ((causes & kReadOnlyLabel) != 0) {
    hints.push_back(
        as_words(tr("quorv: a read-only label is left as it is until its owner "
                    "gives it write permission (chmod u+w) or removes it")));
  }
  if ((causes & kStickyFolder) != 0) {
    hints.push_back(as_words(
        tr("quorv: in a sticky folder another member's label is replaced "
           "only by its owner or the folder's: let one of them run, or "
           "clear the folder's sticky bit (chmod -t)")));
  }
  return hints;
}

// The closing line that says where the labels that failed were to go,
// and whether that folder is there.
Message label_dir_line(const std::string& label_dir,
                       const std::string& config_path,
                       const std::string& absolute, const LabelDirSeen& seen) {
  const Message dir = directory(label_dir);
  // Where it is, and what names it. A relative one is said with its
  // absolute path: it depends on where the run was started, and a mail
  // from cron is read far from there.
  Message where;
  if (label_dir.empty()) {
    where = absolute.empty() ? as_words(tr("no ld"))
                             : format(tr("%1$s; no ld"), {as_name(absolute)});
  } else if (is_relative(label_dir) && absolute != label_dir) {
    where = format(tr("%1$s; ld in %2$s"),
                   {as_name(absolute), as_name(config_path)});
  } else {
    where = format(tr("ld in %1$s"), {as_name(config_path)});
  }
  if (seen.missing) {
    return format(tr_host("quorv: label directory %1$s (%2$s) is missing"),
                  {dir, where});
  }
  if (!seen.problem.empty()) {
    return format(tr_host("quorv: label directory %1$s (%2$s): %3$s"),
                  {dir, where, reason_message(seen.problem)});
  }
  if (!seen.owner) {
    return format(tr_host("quorv: label directory %1$s (%2$s): exists"),
                  {dir, where});
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", seen.owner->mode);
  return format(tr_host("quorv: label directory %1$s (%2$s): exists, owner "
                        "%3$s, group %4$s, mode %5$s"),
                {dir, where, as_name(seen.owner->user),
                 as_name(seen.owner->group), as_words(mode)});
}

// The command that makes the folder `path`, for the host's shell.
std::string make_directory_command(const std::string& path) {
  if (kHostPathStyle == PathStyle::kDos) return "mkdir \"" + path + "\"";
  return "mkdir -p " + shell_word(path, PathStyle::kPosix);
}

// What mends a label directory that is not there: the ld that names the
// one beside the configuration, or the command that makes it.
std::optional<Message> label_dir_mend(const std::string& absolute,
                                      const std::string& config_path,
                                      const LabelDirSeen& seen,
                                      const std::string& cwd) {
  if (!seen.beside_config.empty()) {
    const std::string there = absolute_path(cwd, seen.beside_config);
    // An ld value ends at its first blank.
    if (there.find_first_of(" \t") == std::string::npos) {
      return format(
          tr_host(
              "quorv: a relative ld is taken from the current directory when "
              "the configuration is beside the program or named, and %1$s is "
              "there beside %2$s: write ld %3$s in it, or run quorv from its "
              "folder"),
          {as_name(there), as_name(config_path), as_name(there)});
    }
    return format(
        tr_host(
            "quorv: a relative ld is taken from the current directory when "
            "the configuration is beside the program or named, and %1$s is "
            "there beside %2$s: run quorv from its folder (an ld value ends "
            "at its first blank, so it cannot name this one)"),
        {as_name(there), as_name(config_path)});
  }
  if (!seen.missing) return std::nullopt;
  return format(tr("quorv: to make it: %1$s"),
                {as_name(make_directory_command(absolute))});
}

}  // namespace

std::vector<Message> failure_summary(const RunRecord& record,
                                     const std::string& label_dir,
                                     const std::string& config_path,
                                     const LabelDirSeen& seen,
                                     const std::string& cwd) {
  std::vector<Message> lines;
  if (!record.prune_skipped.empty()) {
    lines.push_back(format(tr("quorv: --prune removed nothing: %1$s"),
                           {record.prune_skipped}));
  }
  // A failed search has said so in a line of its own.
  int searches_said = 0;
  for (const SearchNote& search : record.searches) {
    if (!search.failure.empty()) ++searches_said;
  }
  if (record.labels_failed + record.menus_failed + record.removals_failed +
          record.directories_failed - searches_said ==
      0) {
    return lines;
  }
  // The kinds that failed, each once. A dry run says the same: its words
  // are the real run's.
  std::vector<Message> counts;
  add_count(counts,
            trn("%1$d label not written", "%1$d labels not written",
                record.labels_failed),
            record.labels_failed);
  add_count(counts,
            trn("%1$d menu file not read", "%1$d menu files not read",
                record.menus_failed),
            record.menus_failed);
  add_count(counts,
            trn("%1$d file not removed", "%1$d files not removed",
                record.removals_failed),
            record.removals_failed);
  add_count(counts,
            trn_host("%1$d directory not read", "%1$d directories not read",
                     record.directories_failed),
            record.directories_failed);
  if (record.first_reason.empty()) {
    lines.push_back(format(tr("quorv: %1$s; first: %2$s"),
                           {joined(counts), as_name(record.first_failure)}));
  } else {
    lines.push_back(format(tr("quorv: %1$s; first: %2$s: %3$s"),
                           {joined(counts), as_name(record.first_failure),
                            reason_message(record.first_reason)}));
  }
  if (record.labels_failed > 0) {
    const std::string absolute = absolute_path(cwd, label_dir);
    lines.push_back(label_dir_line(label_dir, config_path, absolute, seen));
    if (const auto mend = label_dir_mend(absolute, config_path, seen, cwd)) {
      lines.push_back(*mend);
    }
    for (const Message& hint : cause_hints(record.causes)) {
      lines.push_back(hint);
    }
  }
  return lines;
}

int exit_status(const RunRecord& record, bool ok, bool check) {
  if (!check) return ok ? 0 : 1;
  if (!ok) return 2;
  // A check of no menu at all checked nothing: a hook run from the wrong
  // folder must not pass.
  for (const SearchNote& search : record.searches) {
    if (search.found == 0 && search.listed && search.failure.empty()) return 2;
  }
  return record.labels_created + record.labels_changed + record.removed > 0 ? 1
                                                                            : 0;
}

Message output_failure_message(const std::string& reason) {
  return format(tr("quorv: can't write standard output: %1$s"),
                {reason_message(reason)});
}

}  // namespace quorv
