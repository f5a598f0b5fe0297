#include "summary.h"

#include <utility>

#include "path.h"

namespace quorv {

namespace {

Piece words(std::string bytes) { return {Piece::kWords, std::move(bytes)}; }
Piece name(std::string bytes) { return {Piece::kName, std::move(bytes)}; }
Piece text(std::string bytes) { return {Piece::kText, std::move(bytes)}; }

std::string count(int n, const char* what) {
  return std::to_string(n) + " " + what;
}

std::string plural(int n, const char* one, const char* many) {
  return count(n, n == 1 ? one : many);
}

// A directory as a person is told of it: empty is the current one.
Piece directory(const std::string& dir) {
  return dir.empty() ? words("the current directory") : name(dir);
}

}  // namespace

std::vector<Message> usage_messages(const std::string& reason) {
  return {{words("quorv: "), name(reason)},
          {words("Try 'quorv --help' for more information.")}};
}

std::string unknown_encoding(const std::string& encoding,
                             const std::string& variable) {
  return "the encoding '" + encoding + "'" +
         (variable.empty() ? "" : " (from " + variable + ")") +
         " is unknown, shifts state (ISO-2022, UTF-7), or does not keep "
         "ASCII as ASCII; " +
         (kNamesAreShiftJis
              ? "allowed: auto, cp932, utf-8"
              : "allowed: auto, cp932, utf-8, or a character set iconv "
                "knows that keeps ASCII as ASCII (EUC-JP, ISO-8859-1)");
}

Message ignored_operands_message(int ignored, PathStyle style) {
  // A Linux shell expands an unquoted pattern; cmd hands it over as it is,
  // but keeps single quotes.
  return {words("quorv: only the first pattern is used; " +
                std::to_string(ignored) +
                (ignored == 1 ? " more argument is" : " more arguments are") +
                " ignored (" +
                (style == PathStyle::kDos
                     ? "quorv.exe reads one pattern, written without quotes: "
                       "quorv.exe *._)"
                     : "quote a pattern so the shell leaves it whole: quorv "
                       "'*._')"))};
}

bool config_allows_run(const ConfigResult& config, bool named) {
  return !config.unusable() &&
         !(named && config.state == ConfigResult::kMissing);
}

std::optional<Message> config_message(const ConfigResult& config, bool named,
                                      const std::string& variable) {
  const Piece from = words(variable.empty() ? "" : " (from " + variable + ")");
  if (config.unusable()) {
    return Message{words("quorv: can't read the configuration "),
                   name(config.path),
                   from,
                   words(": "),
                   text(config.reason),
                   words("; nothing done")};
  }
  if (config.state != ConfigResult::kMissing) return std::nullopt;
  if (named) {
    return Message{words("quorv: "), name(config.path), from,
                   words(": no such configuration; nothing done")};
  }
  return Message{words("quorv: no configuration at "), name(config.path),
                 words(": the defaults hold, and labels go into the current "
                       "directory (-c FILE names one)")};
}

Message dos_drive_message(const std::string& value,
                          const std::string& config_path,
                          const std::string& label_dir) {
  return {words("quorv: ld "),
          name(value),
          words(" in "),
          name(config_path),
          words(" is a DOS drive path; here it is the folder "),
          name(label_dir),
          words(" under the current directory: write this machine's path of "
                "the label folder instead (ld /srv/ulvex/lbl, say)")};
}

Message waiting_message(const std::string& dir) {
  return {words("quorv: another run is writing labels in "), directory(dir),
          words("; waiting for it to finish")};
}

Message not_locked_message(const std::string& dir, const std::string& why) {
  return {words("quorv: label directory "), directory(dir),
          words(" is not locked against another run: "), text(why)};
}

std::optional<Message> search_message(const RunRecord& record,
                                      const std::string& pattern) {
  const std::string dir = split_path(pattern).dir;
  if (!record.search_failure.empty()) {
    return Message{words("quorv: can't search "),
                   directory(dir),
                   words(" for "),
                   name(pattern),
                   words(": "),
                   text(record.search_failure)};
  }
  if (record.menus_found == 0 && record.directories_failed == 0) {
    return Message{words("quorv: no menu file matches "), name(pattern),
                   words(" in "), directory(dir)};
  }
  return std::nullopt;
}

Message utf8_menu_message(const std::string& path, const std::string& base,
                          bool prune) {
  Message said = {words("quorv: "), name(path),
                  words(" holds its header line in UTF-8, and menus are read "
                        "as Shift JIS (saved as UTF-8?)")};
  if (prune) {
    said.insert(said.end(),
                {words("; no label of "), name(base), words(" is pruned")});
  }
  return said;
}

Message tally_message(const RunRecord& record, bool dry) {
  return {words("quorv: labels " +
                count(record.labels_created, dry ? "to create" : "new") + ", " +
                count(record.labels_changed, dry ? "to change" : "changed") +
                ", " + count(record.labels_unchanged, "unchanged") + ", " +
                count(record.removed, dry ? "to remove" : "removed") + ", " +
                count(record.labels_failed, dry ? "to fail" : "failed"))};
}

Message interrupted_message(const RunRecord& record, bool dry) {
  const int written = record.labels_created + record.labels_changed;
  const std::string pruned = !record.prune_interrupted
                                 ? "nothing pruned"
                                 : "pruning stopped after " +
                                       std::to_string(record.removed) +
                                       (dry ? " to remove" : " removed");
  return {words("quorv: interrupted; " + plural(written, "label", "labels") +
                (dry ? " to write" : " written") + " before it (" +
                std::to_string(record.labels_created) + " new, " +
                std::to_string(record.labels_changed) + " changed), " +
                std::to_string(record.labels_unchanged) + " unchanged, " +
                std::to_string(record.labels_failed) + " failed, " + pruned)};
}

std::vector<Message> failure_summary(const RunRecord& record,
                                     const std::string& label_dir,
                                     const std::string& config_path,
                                     const std::string& dir_problem,
                                     const std::string& cwd) {
  std::vector<Message> lines;
  if (!record.prune_skipped.empty()) {
    lines.push_back({words("quorv: --prune removed nothing: "),
                     name(record.prune_skipped)});
  }
  // A failed search has said so in a line of its own.
  const int searches_said = record.search_failure.empty() ? 0 : 1;
  if (record.labels_failed + record.menus_failed + record.removals_failed +
          record.directories_failed - searches_said ==
      0) {
    return lines;
  }
  std::string counts =
      "quorv: " + plural(record.labels_failed, "label", "labels") +
      " not written, " +
      plural(record.menus_failed, "menu file", "menu files") + " not read";
  if (record.removals_failed > 0) {
    counts +=
        ", " + plural(record.removals_failed, "file", "files") + " not removed";
  }
  if (record.directories_failed > 0) {
    counts += ", " +
              plural(record.directories_failed, "directory", "directories") +
              " not read";
  }
  // "NAME: reason": a name, and the host's words.
  lines.push_back({words(counts + "; first: "), name(record.first_failure)});
  if (record.labels_failed > 0) {
    Message where = {words("quorv: label directory "), directory(label_dir)};
    // Where a relative one is: it depends on where the run was started.
    const bool relative = label_dir.empty() || is_relative(label_dir);
    if (label_dir.empty()) {
      where.push_back(words(" ("));
      if (!cwd.empty()) where.insert(where.end(), {name(cwd), words("; ")});
      where.push_back(words("no ld): "));
    } else {
      where.insert(where.end(), {words(" (ld in "), name(config_path)});
      if (relative && !cwd.empty()) {
        where.insert(where.end(), {words(", from "), name(cwd)});
      }
      where.push_back(words("): "));
    }
    where.push_back(dir_problem.empty() ? words("exists") : text(dir_problem));
    lines.push_back(std::move(where));
  }
  return lines;
}

int exit_status(const RunRecord& record, bool ok, bool check) {
  if (!check) return ok ? 0 : 1;
  if (!ok) return 2;
  return record.labels_created + record.labels_changed + record.removed > 0 ? 1
                                                                            : 0;
}

Message output_failure_message(const std::string& reason) {
  return {words("quorv: can't write standard output: "), text(reason)};
}

}  // namespace quorv
