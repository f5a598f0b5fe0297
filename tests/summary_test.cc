#include "summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "label_rules.h"
#include "shown.h"

namespace quorv {
namespace {

using quorv_test::shown;

// `posix` as this host spells it: on Windows '\\' for each '/'.
std::string host(std::string posix) {
  if (kHostPathStyle == PathStyle::kDos) {
    std::replace(posix.begin(), posix.end(), '/', '\\');
  }
  return posix;
}

LabelDirSeen seen_of(const std::string& problem, bool missing = false,
                     const std::optional<DirectoryOwner>& owner = std::nullopt,
                     const std::string& beside = "") {
  LabelDirSeen seen;
  seen.problem = problem;
  seen.missing = missing;
  seen.owner = owner;
  seen.beside_config = beside;
  return seen;
}

TEST(FailureSummary, CountsTheFailuresAndNamesTheFirstAndTheLabelDirectory) {
  struct Case {
    const char* what;
    RunRecord record;
    std::string label_dir;
    std::string dir_problem;
    std::vector<std::string> lines;
  };
  RunRecord one_label;
  one_label.labels_failed = 1;
  one_label.first_failure = "lbl/A.1_";
  one_label.first_reason = "Permission denied";
  RunRecord many;
  many.labels_failed = 2;
  many.menus_failed = 1;
  many.removals_failed = 3;
  many.directories_failed = 2;
  many.first_failure = "B._";
  many.first_reason = "Permission denied";
  RunRecord menus_only;
  menus_only.menus_failed = 2;
  menus_only.first_failure = "B._";
  RunRecord skipped;
  skipped.prune_skipped = {{Piece::kWords, "there is no "},
                           {Piece::kName, "menus/"},
                           {Piece::kWords, " to search"}};
  RunRecord skipped_and_failed = skipped;
  skipped_and_failed.directories_failed = 2;
  skipped_and_failed.first_failure = "menus/";
  skipped_and_failed.first_reason = "No such file or directory";
  RunRecord search_only;
  search_only.directories_failed = 1;
  search_only.searches.push_back({"menus/*._", 0, "Permission denied", false});
  search_only.first_failure = "menus/";
  search_only.first_reason = "Permission denied";
  const Case cases[] = {
      {"one label",
       one_label,
       "lbl/",
       "",
       {"quorv: 1 label not written; first: "
        "[lbl/A.1_]: {Permission denied}",
        "quorv: label directory [lbl/] (ld in [/opt/ulvex.cfg]): exists"}},
      {"every kind",
       many,
       "",
       "",
       {"quorv: 2 labels not written, 1 menu file not read, 3 files not "
        "removed, 2 directories not read; first: [B._]: {Permission "
        "denied}",
        "quorv: label directory the current directory (no ld): exists"}},
      {"a label directory that is none",
       one_label,
       "lbl/",
       "Not a directory",
       {"quorv: 1 label not written; first: "
        "[lbl/A.1_]: {Permission denied}",
        "quorv: label directory [lbl/] (ld in [/opt/ulvex.cfg]): "
        "{Not a directory}"}},
      // No label failed: the label directory is not the question.
      {"menus only",
       menus_only,
       "lbl/",
       "",
       {"quorv: 2 menu files not read; first: [B._]"}},
      {"prune skipped",
       skipped,
       "lbl/",
       "",
       {"quorv: --prune removed nothing: there is no [menus/] to search"}},
      {"prune skipped and a failure",
       skipped_and_failed,
       "lbl/",
       "",
       {"quorv: --prune removed nothing: there is no [menus/] to search",
        "quorv: 2 directories "
        "not read; first: [menus/]: {No such file or directory}"}},
      // search_message has said it all.
      {"a failed search alone", search_only, "lbl/", "", {}},
      {"nothing", RunRecord(), "lbl/", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(failure_summary(c.record, c.label_dir, "/opt/ulvex.cfg",
                                    seen_of(c.dir_problem))),
              c.lines);
  }
}

// Where a relative label directory was taken from: the run's current
// directory, which the person reading may not know.
TEST(FailureSummary, SaysWhereARelativeLabelDirectoryWasTaken) {
  RunRecord record;
  record.labels_failed = 1;
  record.first_failure = "lbl/A.1_";
  struct Row {
    std::string label_dir;
    std::string said;
  };
  const Row rows[] = {
      {"lbl/",
       "quorv: label directory [lbl/] ([/srv/menus/lbl/]; ld in "
       "[/opt/ulvex.cfg]): exists"},
      {"../lbl/",
       "quorv: label directory [../lbl/] ([/srv/lbl/]; ld in "
       "[/opt/ulvex.cfg]): exists"},
      {"",
       "quorv: label directory the current directory ([/srv/menus]; no "
       "ld): exists"},
      {"/srv/lbl/",
       "quorv: label directory [/srv/lbl/] (ld in "
       "[/opt/ulvex.cfg]): exists"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label_dir);
    EXPECT_EQ(
        shown(failure_summary(record, host(row.label_dir),
                              host("/opt/ulvex.cfg"), {}, host("/srv/menus")))
            .back(),
        host(row.said));
  }
  // Whose it is, where the host knows, and what a folder the group shares
  // needs of the labels its members make.
  const DirectoryOwner own{1000, 1000, 0755, "alice", "alice"};
  EXPECT_EQ(shown(failure_summary(record, "lbl/", "/opt/ulvex.cfg",
                                  seen_of("", false, own)))
                .back(),
            "quorv: label directory [lbl/] (ld in [/opt/ulvex.cfg]): exists, "
            "owner [alice], group [alice], mode 0755");
  // A hint for each cause of the refusals met, and none for another.
  const DirectoryOwner shared{0, 2000, 02775, "root", "gid 2000"};
  RunRecord refused = record;
  refused.causes = kMadeWithUmask | kStickyFolder;
  EXPECT_EQ(shown(failure_summary(refused, "lbl/", "/opt/ulvex.cfg",
                                  seen_of("", false, shared))),
            (std::vector<std::string>{
                "quorv: 1 label not written; first: "
                "[lbl/A.1_]",
                "quorv: label directory [lbl/] (ld in [/opt/ulvex.cfg]): "
                "exists, owner [root], group [gid 2000], mode 2775",
                "quorv: another member's label made with umask 022 is only "
                "its owner's to write: in a folder the group shares, make "
                "labels with umask 002",
                "quorv: in a sticky folder another member's label is "
                "replaced only by its owner or the folder's: let one of them "
                "run, or clear the folder's sticky bit (chmod -t)"}));
  // What mends one that is not there: the folder beside the configuration
  // the keeper meant, or the command that makes it.
  struct Mend {
    std::string beside;
    std::string cwd;
    std::string said;
  };
  const bool dos = kHostPathStyle == PathStyle::kDos;
  const Mend mends[] = {
      {"", "/srv/my tree",
       dos ? "quorv: to make it: [mkdir \"\\srv\\my tree\\lbl\\\"]"
           : "quorv: to make it: [mkdir -p '/srv/my tree/lbl/']"},
      {"", "/srv/it's",
       dos ? "quorv: to make it: [mkdir \"\\srv\\it's\\lbl\\\"]"
           : "quorv: to make it: [mkdir -p '/srv/it'\\''s/lbl/']"},
      {"/opt/lbl/", "/srv/menus",
       "quorv: a relative ld is taken from the current directory when the "
       "configuration is beside the program or named, and [/opt/lbl/] is "
       "there beside [/opt/ulvex.cfg]: write ld [/opt/lbl/] in it, or run "
       "quorv from its folder"},
      {"../my tree/lbl/", "/srv/menus",
       "quorv: a relative ld is taken from the current directory when the "
       "configuration is beside the program or named, and [/srv/my "
       "tree/lbl/] is there beside [/opt/ulvex.cfg]: run quorv from its "
       "folder (an ld value ends at its first blank, so it cannot name "
       "this one)"},
  };
  for (const Mend& mend : mends) {
    SCOPED_TRACE(mend.beside);
    const std::vector<std::string> said =
        shown(failure_summary(record, host("lbl/"), host("/opt/ulvex.cfg"),
                              seen_of("No such file or directory", true,
                                      std::nullopt, host(mend.beside)),
                              host(mend.cwd)));
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[2], mend.said.find("mkdir") != std::string::npos
                           ? mend.said
                           : host(mend.said));
  }
  // Something else in its way is no folder to make.
  EXPECT_EQ(shown(failure_summary(record, "lbl/", "/opt/ulvex.cfg",
                                  seen_of("Not a directory"), "/srv"))
                .size(),
            2u);
  EXPECT_EQ(shown(dos_drive_message("C:\\ULVEX\\LBL", "/opt/ulvex.cfg",
                                    "C:/ULVEX/LBL/")),
            "quorv: ld [C:\\ULVEX\\LBL] in [/opt/ulvex.cfg] is a DOS drive "
            "path; here it is the folder [C:/ULVEX/LBL/] under the current "
            "directory: write this machine's path of the label folder instead "
            "(ld /srv/ulvex/lbl, say)");
}

TEST(TallyAndInterruption, CountWhatBecameOfTheLabels) {
  RunRecord record;
  record.labels_created = 1;
  record.labels_changed = 2;
  record.labels_unchanged = 3;
  record.removed = 4;
  record.labels_failed = 5;
  EXPECT_EQ(shown(tally_message(record, false)),
            "quorv: labels 1 new, 2 changed, 3 unchanged, 4 removed, 5 failed");
  EXPECT_EQ(shown(tally_message(record, true)),
            "quorv: labels 1 to create, 2 to change, 3 unchanged, 4 to "
            "remove, 5 to fail");
  EXPECT_EQ(shown(interrupted_message(record, false)),
            "quorv: interrupted; 3 labels written before it (1 new, 2 "
            "changed), 3 unchanged, 5 failed, nothing pruned");
  RunRecord one;
  one.labels_created = 1;
  one.labels_unchanged = 1;
  EXPECT_EQ(shown(interrupted_message(one, true)),
            "quorv: interrupted; 1 label to write before it (1 new, 0 "
            "changed), 1 unchanged, 0 failed, nothing pruned");
  record.prune_interrupted = true;
  EXPECT_EQ(shown(interrupted_message(record, false)),
            "quorv: interrupted; 3 labels written before it (1 new, 2 "
            "changed), 3 unchanged, 5 failed, pruning stopped after 4 "
            "removed");
  EXPECT_EQ(shown(utf8_menu_message("MAIN._", "MAIN", true, PathStyle::kPosix)),
            "quorv: [MAIN._] holds its header line in UTF-8, and menus are "
            "read as Shift JIS, so it was not read and no label of [MAIN] is "
            "pruned; convert it back with [quorv --to-shift-jis MAIN._]");
  // A command for that very file, quoted as each host's shell wants it.
  EXPECT_EQ(shown(utf8_menu_message("my menus/MAIN._", "MAIN", false,
                                    PathStyle::kDos)),
            "quorv: [my menus/MAIN._] holds its header line in UTF-8, and "
            "menus are read as Shift JIS, so it was not read; convert it back "
            "with [quorv.exe --to-shift-jis \"my menus/MAIN._\"]");
  EXPECT_EQ(
      shown(utf8_menu_message("it's._", "it's", false, PathStyle::kPosix)),
      "quorv: [it's._] holds its header line in UTF-8, and menus are "
      "read as Shift JIS, so it was not read; convert it back with "
      "[quorv --to-shift-jis 'it'\\''s._']");
}

TEST(SearchMessage, SaysWhyNoMenuWasRead) {
  // Where it looked is said from the root: a hook runs where its author
  // did not think.
  EXPECT_EQ(shown(*search_message({"*._", 0, "", true}, host("/srv/tree"))),
            host("quorv: no menu file matches [*._] in [/srv/tree]"));
  EXPECT_EQ(
      shown(
          *search_message({host("menus/*._"), 0, "", true}, host("/srv/tree"))),
      host("quorv: no menu file matches [menus/*._] in [/srv/tree/menus/]"));
  EXPECT_EQ(
      shown(*search_message({host("/m/*._"), 0, "", true}, host("/srv/tree"))),
      host("quorv: no menu file matches [/m/*._] in [/m/]"));
  EXPECT_EQ(shown(*search_message({"*._", 0, "", true}, "")),
            "quorv: no menu file matches [*._] in the current directory");
  EXPECT_EQ(shown(*search_message(
                {"menus/*._", 0, "No such file or directory", false}, "/srv")),
            "quorv: can't search [menus/] for [menus/*._]: {No such file or "
            "directory}");
  // The report says "Can't read directory"; only here is the reason.
  EXPECT_EQ(
      shown(*search_message({"*._", 0, "Permission denied", false}, "/srv")),
      "quorv: can't search the current directory for [*._]: "
      "{Permission denied}");
  EXPECT_FALSE(search_message({"*._", 2, "", true}, "/srv"));
  // Another operand of a folder that failed: that one said it all.
  EXPECT_FALSE(search_message({"A._", 0, "", false}, "/srv"));
}

TEST(SearchPlacesMessage, NamesEveryFolderLookedIn) {
  ConfigResult config;
  config.path = "/usr/bin/ulvex.cfg";
  EXPECT_FALSE(search_places_message(config, host("/srv/tree/menus")));
  struct Row {
    SearchEnd end;
    std::string said;
  };
  const Row rows[] = {
      {{SearchEnd::kRoot, host("../../../"), ""},
       host("quorv: ulvex.cfg was looked for in [/srv/tree/menus] and each "
            "folder above it up to [/]: that is the root")},
      {{SearchEnd::kCeiling, host("../"), ""},
       host("quorv: ulvex.cfg was looked for in [/srv/tree/menus] and each "
            "folder above it up to [/srv/tree]: QUORV_CEILING_DIRECTORIES "
            "names the folder above it")},
      {{SearchEnd::kUnreadable, "", "Permission denied"},
       host("quorv: ulvex.cfg was looked for in [/srv/tree/menus] alone: the "
            "folder above it cannot be opened: {Permission denied}")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    config.searched = row.end;
    EXPECT_EQ(shown(*search_places_message(config, host("/srv/tree/menus"))),
              row.said);
  }
  // One that is there, but unreadable, is said otherwise.
  config.state = ConfigResult::kCantOpen;
  EXPECT_FALSE(search_places_message(config, host("/srv/tree/menus")));
}

TEST(ConfigMessage, StopsTheRunOnlyWhereLabelsWouldGoAstray) {
  ConfigResult config;
  config.path = "/opt/ulvex.cfg";
  struct Case {
    ConfigResult::State state;
    bool named;
    bool allowed;
    std::string said;  // Empty: nothing.
  };
  const Case cases[] = {
      {ConfigResult::kRead, false, true, ""},
      {ConfigResult::kRead, true, true, ""},
      {ConfigResult::kMissing, false, true,
       "quorv: no configuration beside the program ([/opt/ulvex.cfg]) nor in "
       "the current directory or above it: the defaults hold, and labels go "
       "into the current directory (-c FILE names one)"},
      {ConfigResult::kMissing, true, false,
       "quorv: [/opt/ulvex.cfg]: no such configuration; nothing done"},
      {ConfigResult::kCantOpen, false, false,
       "quorv: can't read the configuration [/opt/ulvex.cfg]: {Permission "
       "denied}; nothing done"},
      {ConfigResult::kCantRead, true, false,
       "quorv: can't read the configuration [/opt/ulvex.cfg]: {Permission "
       "denied}; nothing done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << (c.named ? " named" : ""));
    config.state = c.state;
    config.reason = config.unusable() ? "Permission denied" : "";
    EXPECT_EQ(config_allows_run(config, c.named), c.allowed);
    const std::optional<Message> said = config_message(config, c.named);
    EXPECT_EQ(said ? shown(*said) : "", c.said);
  }
}

TEST(ExitStatus, FollowsCmpUnderCheck) {
  struct Case {
    bool ok;
    bool check;
    int created, changed, removed;
    int status;
    int found = 1;  // By the one operand's search.
  };
  const Case cases[] = {
      {true, false, 1, 1, 1, 0},  // A normal run: 1 only for a failure.
      {false, false, 0, 0, 0, 1},
      {true, true, 0, 0, 0, 0},  // --check: current,
      {true, true, 1, 0, 0, 1},  // stale,
      {true, true, 0, 1, 0, 1},
      {true, true, 0, 0, 1, 1},
      {false, true, 1, 0, 0, 2},  // trouble.
      // A check that found no menu checked nothing; a run did its work.
      {true, true, 0, 0, 0, 2, 0},
      {true, true, 1, 0, 0, 2, 0},
      {true, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RunRecord record;
    record.labels_created = c.created;
    record.labels_changed = c.changed;
    record.removed = c.removed;
    record.searches.push_back({"*._", c.found, "", true});
    EXPECT_EQ(exit_status(record, c.ok, c.check), c.status)
        << c.ok << c.check << c.created << c.changed << c.removed;
  }
}

TEST(Notices, NameTheVariableASettingCameFrom) {
  // Only the start of the message is held here, as the list of allowed encodings after it depends
  // on the host. The variable's name stands without [], so it must be plain words and not a name
  // piece.
  const std::string said =
      "the encoding '[bogus]' (from QUORV_ENCODING) is unknown, shifts state "
      "(ISO-2022, UTF-7), or does not keep ASCII as ASCII";
  EXPECT_EQ(
      shown(unknown_encoding("bogus", "QUORV_ENCODING")).substr(0, said.size()),
      said);
  // What is allowed, as the host allows it.
  EXPECT_NE(shown(unknown_encoding("bogus"))
                .find(kNamesAreShiftJis ? "; allowed: auto, cp932, "
                                          "utf-8"
                                        : "; allowed: auto, cp932, "
                                          "utf-8, or a character set"),
            std::string::npos);
  // state is left at its default, which must lead to the same words as a missing file that was
  // named.
  ConfigResult config;
  config.path = "/etc/ulvex.cfg";
  EXPECT_EQ(shown(*config_message(config, true, "QUORV_CONFIG")),
            "quorv: [/etc/ulvex.cfg] (from QUORV_CONFIG): no such "
            "configuration; nothing done");
}

TEST(Notices, TellUsageErrorsAndWaits) {
  EXPECT_EQ(
      shown(usage_messages({{Piece::kName, "unknown option -x"}})),
      (std::vector<std::string>{"quorv: [unknown option -x]",
                                kHostPathStyle == PathStyle::kDos
                                    ? "Try 'quorv.exe /?' for more information."
                                    : "Try 'quorv --help' for more "
                                      "information."}));
  EXPECT_EQ(shown(waiting_message("")),
            "quorv: another run is writing labels in the current directory; "
            "waiting for it to finish");
  EXPECT_EQ(shown(waiting_message("lbl/")),
            "quorv: another run is writing labels in [lbl/]; waiting for it "
            "to finish");
}

}  // namespace
}  // namespace quorv
