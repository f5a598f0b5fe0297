#include "run.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "label_pool.h"
#include "language.h"
#include "later_entries.h"
#include "process.h"
#include "shadow_disk.h"
#include "summary.h"

namespace quorv {

namespace {

constexpr const char* kUtf8Header =
    tr_noop("its header line is in UTF-8, not Shift JIS");

// Counts a failure, and keeps the first one's reason for the summary.
void note_failure(RunRecord& record, int RunRecord::*count,
                  const std::string& name, const std::string& reason) {
  ++(record.*count);
  if (record.first_failure.empty()) {
    record.first_failure = name;
    record.first_reason = reason;
  }
}

// Counts a failure of the menus' reading as note_failure does, once the
// labels before it are told of.
void note_failure_in_turn(Run& run, int RunRecord::*count,
                          const std::string& name, const std::string& reason);

// What became of a label, or with `dry`, what would.
std::string_view outcome_word(WriteResult result, bool dry) {
  switch (result) {
    case WriteResult::kCreated:
      return dry ? "would create" : "new";
    case WriteResult::kChanged:
      return dry ? "would change" : "changed";
    case WriteResult::kUnchanged:
      return "unchanged";
    case WriteResult::kCantCreate:
      return dry ? "would fail: can't create" : "can't create";
    case WriteResult::kCantWrite:
      return dry ? "would fail: can't write" : "can't write";
  }
  return "";
}

// A directory as "Can't read directory" names it: "." for the current one.
std::string listed_dir(const std::string& dir) {
  return dir.empty() ? "." : dir;
}

// Counts one label's outcome for the closing tally.
void count_outcome(RunRecord& record, WriteResult result) {
  switch (result) {
    case WriteResult::kCreated:
      ++record.labels_created;
      break;
    case WriteResult::kChanged:
      ++record.labels_changed;
      break;
    case WriteResult::kUnchanged:
      ++record.labels_unchanged;
      break;
    case WriteResult::kCantCreate:
    case WriteResult::kCantWrite:
      break;  // labels_failed, with its reason.
  }
}

// A -v line of the report about the file `path`.
void say_of(Report& out, const std::string& path, const std::string& words) {
  out.put("  => ");
  out.name(path);
  out.put(": ");
  out.put(words);
  out.put("\n");
}

// Where the report's own lines go: `out`, unless no report was asked for.
Report& report_of(Run& run, Report& out) {
  return run.output == Output::kReport ? out : run.none;
}

// Looks once more at the menus of `base`, just before its stale labels go:
// a menu saved in two steps may have had only its header when it was read.
void recheck_menus(Run& run, std::string_view base, Report& out) {
  MenuBase& menus = run.record.bases.find(base)->second;
  if (!menus.prunable) return;
  for (const MenuRead& menu : menus.menus) {
    const InputFile now = run.disk->open_menu(menu.path);
    if (now.file && now.id == menu.id && now.stamp == menu.stamp) continue;
    menus.prunable = false;
    if (run.verbose) {
      say_of(report_of(run, out), menu.path,
             "changed since it was read; no label of " + std::string(base) +
                 " is pruned");
    }
    return;
  }
}

constexpr const char* kCantTell =
    "it cannot be read to tell whether it is a menu file";

// Why the open file `in` is no label to prune, or nullptr: it holds a menu
// header line (so it is a menu, whatever its name), or cannot be read to
// tell. A request to stop, heeded after each block of a large file, gives
// nullptr too: the caller stops then.
const char* header_veto(const InputFile& in, MenuFileGuard& guard) {
  if (!in.file) return kCantTell;
  std::FILE* const file = in.file.get();
  switch (look_for_header(
      guard, {}, true,
      [&](char* buffer, std::size_t wanted) -> long long {
        const std::size_t got = std::fread(buffer, 1, wanted, file);
        return got == 0 && std::ferror(file) ? -1 : static_cast<long long>(got);
      },
      [] { return interruption() != 0; })) {
    case HeaderSeen::kHeader:
      return guard.what();
    case HeaderSeen::kCantRead:
      return kCantTell;
    case HeaderSeen::kNone:
    case HeaderSeen::kStopped:
      break;
  }
  return nullptr;
}

// Keeps from pruning each base name that another file of the menus'
// folders holds a menu header line under, unread by this run: a menu the
// operands did not take (A._ beside A.B._), one in a label's place, or a
// backup (A.BAK). Those folders' other files of a prunable base name are
// looked at; the labels this run wrote are not.
void keep_bases_of_unread_menus(Run& run, Report& out) {
  RunRecord& record = run.record;
  std::set<std::string> dirs;
  for (const SearchNote& search : record.searches) {
    dirs.insert(split_path(search.pattern).dir);
  }
  // Read under whichever spelling: ./A._ and A._ are one file.
  std::set<std::string> read;
  for (const auto& [base, menus] : record.bases) {
    for (const MenuRead& menu : menus.menus) {
      read.insert(same_file_key(menu.path));
    }
  }
  for (const std::string& dir : dirs) {
    // The labels are named as the configuration spells the label folder,
    // which an operand may spell otherwise (on Windows, with '/').
    const std::string& named_in =
        same_file_key(dir) == same_file_key(run.settings.label_dir)
            ? run.settings.label_dir
            : dir;
    const Listing found = run.disk->list_menus(dir, [&](std::string_view name) {
      const auto base = record.bases.find(base_name(name));
      if (base == record.bases.end() || !base->second.prunable) return false;
      const std::string label = named_in + std::string(name);
      return read.count(same_file_key(dir + std::string(name))) == 0 &&
             (record.labels.count(label) == 0 ||
              record.unwritten.count(label) != 0);
    });
    for (const FoundFile& file : found.files) {
      MenuBase& menus = record.bases.find(base_name(file.name))->second;
      if (!menus.prunable) continue;
      const std::string path = dir + file.name;
      const char* why = header_veto(run.disk->open_menu(path), run.guard);
      if (interruption() != 0) return;
      if (why == nullptr) continue;
      menus.prunable = false;
      if (!run.verbose) continue;
      Report& report = report_of(run, out);
      report.put("  => ");
      report.name(base_name(file.name));
      report.put(": not pruned: ");
      report.name(path);
      report.put(why == kCantTell ? " cannot be read to tell whether it is a "
                                    "menu file\n"
                                  : " holds a header line and was not read\n");
    }
  }
}

// What became of one stale label.
enum class Removal { kRemoved, kKept, kFailed, kInterrupted };

// Removes the stale label `path`, the file `id` that was looked at: it is
// set aside first, so that what is looked at once more (the same file,
// and still no menu) is what goes, and it is put back when it is not.
Removal remove_set_aside(Run& run, const std::string& path, const FileId& id,
                         std::string* reason, const char** kept) {
  InputFile aside = run.disk->set_aside(path);
  if (!aside.file) {
    *reason = aside.reason;
    return Removal::kFailed;
  }
  *kept = aside.id == id ? header_veto(aside, run.guard) : kReplaced;
  if (*kept == nullptr && interruption() == 0) {
    return run.disk->finish_removal(path, aside, true, reason)
               ? Removal::kRemoved
               : Removal::kFailed;
  }
  if (!run.disk->finish_removal(path, aside, false, reason)) {
    return Removal::kFailed;
  }
  if (*kept == kReplaced) {
    *reason = kReplaced;
    return Removal::kFailed;
  }
  return *kept == nullptr ? Removal::kInterrupted : Removal::kKept;
}

// Looks at the stale label `path` and removes it, or with a dry run tells
// whether it would go, reporting on `out` as the run's output asks.
Removal prune_one(Run& run, const std::string& path, Report& out) {
  FileId looked_at;
  const char* kept;
  {
    // Links are not followed: a link in its place is no label of ours.
    // Closed before the removal, which Windows refuses an open file.
    const InputFile in = run.disk->open_label(path);
    looked_at = in.id;
    kept = header_veto(in, run.guard);
  }
  // A request that came while it was looked at: this one stays too.
  if (interruption() != 0) return Removal::kInterrupted;
  std::string reason;
  Removal removal = Removal::kKept;
  if (kept == nullptr) {
    if (run.dry_run) {
      const std::optional<std::string> refused =
          judge_removal(run.disk->inspect_removal(path, looked_at));
      removal = refused ? Removal::kFailed : Removal::kRemoved;
      if (refused) reason = *refused;
    } else {
      removal = remove_set_aside(run, path, looked_at, &reason, &kept);
    }
  }
  switch (removal) {
    case Removal::kKept:
      if (run.verbose) {
        say_of(report_of(run, out), path,
               std::string("not removed (") + kept + ")");
      }
      break;
    case Removal::kFailed:
      out.message("Can't remove ", path);
      note_failure(run.record, &RunRecord::removals_failed, path, reason);
      break;
    case Removal::kRemoved:
      ++run.record.removed;
      if (run.output == Output::kCheck) {
        out.message("remove ", path);
      } else {
        report_of(run, out).message(run.dry_run ? "Would remove " : "Removed ",
                                    path);
      }
      break;
    case Removal::kInterrupted:
      break;
  }
  return removal;
}

// Notes what the read of the menu `path` (of base name `base`, open as
// `in`) found at its end, for --prune and the closing words: false when it
// is a menu that was not read after all, being saved as UTF-8.
bool note_menu_read(Run& run, const std::string& path, const std::string& base,
                    const InputFile& in, Header header, Report& report) {
  MenuBase& noted = run.record.bases[base];
  if (header == Header::kUtf8) {
    // A menu an editor saved as UTF-8: its entries are there, but not for
    // us, and a hook that lets it pass would let the broken menu in.
    if (run.err != nullptr) {
      run.err->line(utf8_menu_message(path, base, run.prune));
    }
    note_failure_in_turn(run, &RunRecord::menus_failed, path, kUtf8Header);
    noted.prunable = false;
    return false;
  }
  if (header != Header::kShiftJis) {
    // No menu: what it had are not its labels' fate.
    noted.prunable = false;
    if (run.verbose) {
      say_of(report, path,
             run.prune ? "no header line; no label of " + base + " is pruned"
                       : "no header line");
    }
  } else if (run.prune && noted.prunable) {
    if (run.disk->stamp(in.file.get()) != std::optional<FileStamp>(in.stamp)) {
      // Another program wrote to it meanwhile: what was read may be cut
      // short, and its labels stay until a run reads it whole.
      noted.prunable = false;
      if (run.verbose) {
        say_of(report, path,
               "changed while it was read; no label of " + base + " is pruned");
      }
    } else {
      noted.menus.push_back({path, in.id, in.stamp});
    }
  }
  return true;
}

// What the hold of the label folder found, as take_pending_lock says it.
void tell_hold(Run& run, const FolderHold& hold, Report& out) {
  const std::string& dir = run.settings.label_dir;
  if (run.err != nullptr) {
    if (!hold.not_locked.empty()) {
      run.err->line(not_locked_message(dir, hold.not_locked));
    } else if (!hold.machine_only.empty()) {
      run.err->line(machine_only_message(dir, hold.machine_only));
    }
    for (const FolderHold::Unrestored& aside : hold.unrestored) {
      run.err->line(unrestored_message(dir + aside.hidden, dir + aside.name,
                                       aside.reason));
    }
  }
  if (!run.verbose) return;
  for (const FolderHold::Temporary& temporary : hold.others_temporaries) {
    say_of(report_of(run, out), run.settings.label_dir + temporary.name,
           "a temporary of another user's run (uid " +
               std::to_string(temporary.owner) + "), left as it is");
  }
}

}  // namespace

void make_dry_run(Run& run) {
  run.dry_run = true;
  run.disk = std::make_unique<ShadowDisk>(std::move(run.disk));
  run.folder.presume = false;
}

void hold_label_folder(Run& run) {
  const FolderHold hold = run.disk->hold(run.settings.label_dir);
  run.folder.dir = run.settings.label_dir;
  run.folder.way_judged = hold.way_judged;
  run.folder.shared_file_system = hold.shared_file_system;
  run.folder.place = hold.place;
  run.lock_pending = true;
  run.lock_file_there = !hold.lock_file_missing;
}

void lock_label_folder(Run& run, Report& out) {
  if (run.lock_file_there) take_pending_lock(run, out);
}

void take_pending_lock(Run& run, Report& out) {
  if (!run.lock_pending) return;
  run.lock_pending = false;
  FolderHold hold = run.disk->lock(run.dry_run, run.jobs > 1, run.on_lock_wait);
  run.folder.special = std::move(hold.special);
  run.folder.folds_names = hold.folds_names;
  tell_hold(run, hold, out);
}

namespace {

// Says what became of the label `name` that `status` tells of, and counts
// it; true when it was (or would be) written.
bool tell_label(Run& run, const std::string& name, const WriteStatus& status,
                Report& out) {
  if (status.by_name && !run.told_by_name && run.err != nullptr) {
    run.told_by_name = true;
    run.err->line(made_by_name_message(run.settings.label_dir));
  }
  const bool written = status.result == WriteResult::kCreated ||
                       status.result == WriteResult::kChanged ||
                       status.result == WriteResult::kUnchanged;
  if (status.result == WriteResult::kCantCreate) {
    out.message("Can't create ", name);
  } else if (status.result == WriteResult::kCantWrite) {
    out.message("Can't write ", name);
  }
  if (!written) {
    note_failure(run.record, &RunRecord::labels_failed, name, status.reason);
    run.record.causes |= status.cause;
    if (run.prune) run.record.unwritten.insert(name);
  }
  count_outcome(run.record, status.result);
  if (run.output == Output::kCheck &&
      (status.result == WriteResult::kCreated ||
       status.result == WriteResult::kChanged)) {
    out.message(status.result == WriteResult::kCreated ? "create " : "change ",
                name);
  }
  if (run.verbose) {
    Report& report = report_of(run, out);
    report.put("  => ");
    report.name(name);
    report.put(": ");
    report.put(outcome_word(status.result, run.dry_run));
    if (!status.reason.empty()) {
      // The host's words: Shift JIS on Windows, plain ASCII elsewhere.
      report.put(" (");
      report.text(status.reason);
      report.put(")");
    }
    report.put("\n");
    if (!status.one_file_with.empty()) {
      // Never both current: a check after the run finds the first stale.
      report.put("  => ");
      report.name(status.one_file_with);
      report.put(" and ");
      report.name(name);
      report.put(" are one file; it ends with ");
      report.name(name);
      report.put("'s text\n");
    }
  }
  return written;
}

void note_failure_in_turn(Run& run, int RunRecord::*count,
                          const std::string& name, const std::string& reason) {
  if (run.pipeline == nullptr) {
    note_failure(run.record, count, name, reason);
    return;
  }
  run.pipeline->in_turn([&record = run.record, count, name, reason] {
    note_failure(record, count, name, reason);
  });
}

// Says, under -v, that the label `name` is left to a later entry, `again`.
void tell_named_again(Run& run, const std::string& name,
                      const Run::NamedAgain& again, Report& out) {
  if (!run.verbose) return;
  const auto say = [&report = report_of(run, out), name, menu = again.menu,
                    line = again.line] {
    report.put("  => ");
    report.name(name);
    report.put(": a later entry names it again (");
    report.name(menu);
    report.put(", line " + std::to_string(line) + ")\n");
  };
  if (run.pipeline != nullptr) {
    run.pipeline->in_turn(say);
  } else {
    say();
  }
}

// Whether the entry's label is left to a later entry that names it again.
bool left_to_a_later_entry(Run& run, std::string_view menu_path,
                           const Entry& entry, const FileId& menu,
                           const std::string& name, Report& out) {
  if (run.named_again.empty()) return false;
  const auto again = run.named_again.find(entry.number);
  if (again == run.named_again.end()) return false;
  if (again->second.more == 0) {
    run.passed_over.erase(entry.number);
    return false;
  }
  --again->second.more;
  run.passed_over[entry.number] = {std::string(menu_path), entry, menu};
  tell_named_again(run, name, again->second, out);
  return true;
}

}  // namespace

bool make_label(Run& run, std::string_view menu_path, const Entry& entry,
                const FileId& menu, Report& out) {
  std::string name = label_name(run.settings, menu_path, entry.number);
  if (run.prune) run.record.labels.insert(name);
  if (left_to_a_later_entry(run, menu_path, entry, menu, name, out)) {
    return true;
  }
  take_pending_lock(run, out);
  std::string contents = entry.text;
  contents.append("\r\n");
  if (run.pipeline != nullptr) {
    run.pipeline->put(std::move(name), std::move(contents), menu);
    return true;  // Its outcome is told later.
  }
  WriteRules rules;
  rules.keep = &menu;
  rules.guard = &run.guard;
  const WriteStatus status =
      put_label(*run.disk, run.folder, name, contents, rules);
  return tell_label(run, name, status, out);
}

namespace {

// Once the menus of a base name are read: the entries passed over for a
// later one that never came are put after all, and what was counted of the
// base goes.
bool finish_base(Run& run, Report& out) {
  run.named_again.clear();
  bool ok = true;
  std::map<int, Run::PassedOver> left;
  left.swap(run.passed_over);
  for (const auto& [number, passed] : left) {
    if (interruption() != 0) break;
    ok = make_label(run, passed.menu, passed.entry, passed.id, out) && ok;
  }
  return ok;
}

}  // namespace

TextScan scan_text(
    TextReader& reader, Report& out,
    const std::function<bool(const Entry&)>& write_label,
    const std::function<bool()>& should_stop,
    const std::function<void(long line, std::string_view head)>& on_unmatched,
    bool texts) {
  LineScanner line;
  TextScan result;
  bool after_header = false;
  long number = 0;
  std::string_view bytes;
  bool ends_line = false;
  while (reader.next(&bytes, &ends_line)) {
    line.feed(bytes);
    if (!ends_line) {
      // A file without line feeds may be gigabytes of one line.
      if (should_stop && should_stop()) break;
      continue;
    }
    ++number;
    if (!after_header) {
      after_header = line.is_header();
      if (after_header) {
        result.header = Header::kShiftJis;
      } else if (result.header == Header::kNone && line.is_utf8_header()) {
        result.header = Header::kUtf8;
      }
    } else if (EntryScan scan = line.finish(texts); !scan.ok()) {
      out.put("unmatched\n");
      if (on_unmatched) on_unmatched(number, line.head());
    } else if (scan.entry.count != 0) {
      scan.entry.line = number;
      if (!out.discards()) {
        const std::string report = report_line(scan.entry);
        out.put(std::string_view(report).substr(
            0, report.size() - scan.entry.text.size() - 1));
        out.text(scan.entry.text);
        out.put("\n");
      }
      result.ok = write_label(scan.entry) && result.ok;
    }
    line.reset();
    if (should_stop && should_stop()) break;
  }
  return result;
}

namespace {

// Whether the menu `in` may be the file of a label the workers still have:
// one with other names, or named as a label is, which a file system that
// folds names may take for a label's name.
bool may_be_a_label(const Run& run, const std::string& path,
                    const InputFile& in) {
  if (in.other_names) return true;
  const std::string spelled = split_path(path).name;
  std::string_view name = spelled;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.remove_suffix(1);
  }
  return label_entry(run.settings.label_mode, name).has_value();
}

}  // namespace

bool scan_menu(const std::string& path, Run& run, Report& out) {
  InputFile in = run.disk->open_menu(path);
  // Read as the labels before it leave it; a label may have replaced it.
  if (run.pipeline != nullptr && in.file && may_be_a_label(run, path, in)) {
    run.pipeline->drain();
    in = run.disk->open_menu(path);
  }
  const std::string base(base_name(split_path(path).name));
  // Read already under another name, for the same labels: nothing to say
  // of it again.
  if (in.file && !(in.id == FileId{}) &&
      !run.menus_read.emplace(in.id, base).second) {
    return true;
  }
  Report& report = report_of(run, out);
  report.name(path);
  report.put(" :\n");
  // A base name stays prunable only while all its menu files read whole.
  MenuBase& noted = run.record.bases[base];
  if (!in.file) {
    out.message("Can't open ", path);
    note_failure_in_turn(run, &RunRecord::menus_failed, path, in.reason);
    noted.prunable = false;
    return false;
  }
  if (run.prune) run.record.menus.push_back(in.id);
  TextReader ahead(in.file.get());
  std::unique_ptr<TextReader> again;
  const bool own_base = run.shared_bases.count(base) == 0;
  if (own_base) count_ahead(run, path, in.file.get(), ahead, again);
  TextReader& reader = again ? *again : ahead;
  const TextScan scan = scan_text(
      reader, report,
      [&](const Entry& entry) {
        // The menu program shows no more either; its keeper may want to.
        if (run.verbose && entry.text_length > entry.text.size()) {
          report.put("  => line " + std::to_string(entry.line) +
                     ": text cut to " + std::to_string(entry.text.size()) +
                     " of its " + std::to_string(entry.text_length) +
                     " bytes\n");
        }
        return make_label(run, path, entry, in.id, out);
      },
      [] { return interruption() != 0; },
      [&](long number, std::string_view head) {
        // Which line it was, for a person who must find it.
        if (!run.verbose) return;
        report.put("  => line " + std::to_string(number) + ": ");
        report.text(head);
        report.put("\n");
      });
  const bool finished = !own_base || finish_base(run, out);
  if (interruption() != 0) return scan.ok;
  if (reader.failed()) {
    out.message("Can't read ", path);
    note_failure_in_turn(run, &RunRecord::menus_failed, path, reader.reason());
    noted.prunable = false;
    return false;
  }
  return note_menu_read(run, path, base, in, scan.header, report) && scan.ok &&
         finished;
}

namespace {

// Starts the workers that put the labels while the menus are read on;
// where none starts, the run puts each label itself.
void start_workers(Run& run, Report& out,
                   std::optional<LabelPipeline>& pipeline) {
  LabelPipeline::Work work;
  work.begin = [&disk = *run.disk, &folder = run.folder](LabelJob& job,
                                                         MenuFileGuard& guard) {
    WriteRules rules;
    rules.keep = &job.menu;
    rules.guard = &guard;
    begin_label(disk, folder, job.path, job.contents, rules, job.pending, true);
  };
  work.end = [&disk = *run.disk, &folder = run.folder](
                 LabelJob& job, MenuFileGuard& guard, LabelTurn& turn) {
    WriteRules rules;
    rules.keep = &job.menu;
    rules.guard = &guard;
    job.status = end_label(disk, folder, job.path, job.contents, rules,
                           job.pending, &turn);
  };
  work.ordered_naming = &run.folder.folds_names;
  work.alone = [&folder = run.folder](const std::string& path) {
    return may_lead_elsewhere(folder, path);
  };
  work.tell = [&run, &out](const LabelJob& job) {
    return tell_label(run, job.path, job.status, out);
  };
  pipeline.emplace(std::move(work), run.jobs, out, run.err);
  if (!pipeline->working()) return;
  run.pipeline = &*pipeline;
}

}  // namespace

bool scan_menus(const std::vector<std::string>& operands, Run& run,
                Report& out) {
  const std::vector<Search> searches = find_menus(*run.disk, operands);
  bool ok = true;
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const Search& search = searches[i];
    SearchNote note;
    note.pattern = operands[i];
    note.found = static_cast<int>(search.paths.size());
    note.listed = search.listed;
    if (!search.ok || search.missing) {
      const std::string dir = listed_dir(search.dir);
      // A missing directory is no report line: the report stays as it was.
      if (!search.ok) out.message("Can't read directory ", dir);
      note_failure(run.record, &RunRecord::directories_failed, dir,
                   search.reason);
      note.failure = search.reason;
      if (run.prune) {
        run.record.prune_skipped = format(
            search.missing
                ? tr("there is no %1$s to search")
                : tr("the search for menu files did not get through %1$s"),
            {as_name(dir)});
      }
      ok = false;
    }
    run.record.searches.push_back(std::move(note));
  }
  // Each file once, however the operands spelled or found it.
  std::set<std::string> read;
  std::vector<std::string> menus;
  for (const Search& search : searches) {
    for (const std::string& path : search.paths) {
      if (read.insert(same_file_key(path)).second) menus.push_back(path);
    }
  }
  SharedBases shared(run, menus);
  std::optional<LabelPipeline> pipeline;
  struct Forget {
    Run& run;
    ~Forget() { run.pipeline = nullptr; }
  } forget{run};
  if (run.jobs > 1 && !menus.empty()) start_workers(run, out, pipeline);
  for (const std::string& path : menus) {
    if (interruption() != 0) break;
    shared.before(path);
    ok = scan_menu(path, run, out) && ok;
    if (shared.after(path)) ok = finish_base(run, out) && ok;
  }
  if (!pipeline) return ok;
  pipeline->finish();
  return pipeline->ok() && ok;
}

namespace {

// Whether the stale label `file` may be looked at for its removal: it is
// no menu file read, the menus of its base name are still as they were
// read (looked at once more, the first time one of its labels goes), and
// no label of this run was put into it through a link.
bool may_prune(Run& run, const FoundFile& file,
               std::set<std::string, std::less<>>& rechecked, Report& out) {
  const RunRecord& record = run.record;
  if (std::find(record.menus.begin(), record.menus.end(), file.id) !=
      record.menus.end()) {
    return false;
  }
  const std::string_view base = base_name(file.name);
  const MenuBase& menus = record.bases.find(base)->second;
  if (rechecked.emplace(base).second) recheck_menus(run, base, out);
  if (!menus.prunable) return false;
  if (reached_through_a_link(run.folder, file.name, file.id)) {
    if (run.verbose) {
      say_of(report_of(run, out), run.settings.label_dir + file.name,
             "not removed (a label of this run leads to it)");
    }
    return false;
  }
  return true;
}

}  // namespace

bool prune_labels(Run& run, Report& out) {
  RunRecord& record = run.record;
  if (!record.prune_skipped.empty()) return false;
  const std::string& dir = run.settings.label_dir;
  const auto stale = [&](std::string_view name) {
    const auto base = record.bases.find(base_name(name));
    return base != record.bases.end() && base->second.prunable &&
           label_entry(run.settings.label_mode, name) &&
           record.labels.count(dir + std::string(name)) == 0;
  };
  keep_bases_of_unread_menus(run, out);
  if (interruption() != 0) {
    record.prune_interrupted = true;
    return true;
  }
  Listing found = run.disk->list_labels(stale);
  if (found.ok && !found.files.empty() && run.lock_pending) {
    // A removal may come: what is stale is listed again under the lock.
    take_pending_lock(run, out);
    found = run.disk->list_labels(stale);
  }
  if (!found.ok) {
    const std::string shown = listed_dir(dir);
    out.message("Can't read directory ", shown);
    note_failure(record, &RunRecord::directories_failed, shown, found.reason);
    return false;
  }
  std::sort(
      found.files.begin(), found.files.end(),
      [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  std::set<std::string, std::less<>> rechecked;
  bool ok = true;
  for (const FoundFile& file : found.files) {
    if (interruption() != 0) {
      record.prune_interrupted = true;
      break;
    }
    if (!may_prune(run, file, rechecked, out)) continue;
    const Removal removal = prune_one(run, dir + file.name, out);
    if (removal == Removal::kInterrupted) {
      record.prune_interrupted = true;
      break;
    }
    ok = removal != Removal::kFailed && ok;
  }
  return ok;
}

}  // namespace quorv
