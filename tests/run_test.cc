// The run's rules against a disk made in memory: what a label's outcome
// says, which menus keep their labels, and what pruning removes.

#include "run.h"

#include <gtest/gtest.h>

#include "shadow_disk.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorv {
namespace {

// "番号　発言", the header of every menu file.
const std::string kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";

std::string entry(const std::string& fields, const std::string& text) {
  std::string line = fields;
  line.resize(28, ' ');
  return line + text + "\r\n";
}

// A stream over a temporary file, the same on every host (MinGW has no
// fmemopen nor open_memstream). Windows' tmpfile makes its names in the
// root folder from a short list, and test processes run side by side take
// the same one: there the file has a name of this process's own, and "D"
// has it deleted when it is closed.
std::FILE* temporary_stream() {
#ifdef _WIN32
  static int made = 0;
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("quorv-run-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
        std::to_string(++made)))
          .string();
  std::FILE* file = std::fopen(path.c_str(), "w+bD");
#else
  std::FILE* file = std::tmpfile();
#endif
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    std::abort();
  }
  return file;
}

// The bytes of the stream `file`, which it then goes on writing after.
std::string bytes_of(std::FILE* file) {
  std::fflush(file);
  const long end = std::ftell(file);
  std::string bytes(static_cast<std::size_t>(end), '\0');
  std::rewind(file);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fseek(file, 0, SEEK_END);
  return bytes;
}

// What a run wrote into a stream, as text.
class Capture {
 public:
  Capture() : file_(temporary_stream()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() { return bytes_of(file_); }

 private:
  std::FILE* file_;
};

// Files in memory: each with its bytes, identity and stamp. A label is
// inspected as the files hold it (absent, or an ordinary file with its
// bytes) unless a test set its facts; its acts are recorded, and succeed
// unless a test said otherwise. Creating finds a name taken where a file or
// set facts of a file are there, and refused where the facts say the
// folder takes no new file, as a host's exclusive create does.
class FakeDisk : public Disk {
 public:
  struct File {
    std::string bytes;
    FileStamp stamp;
    FileId id;
  };
  std::map<std::string, File> files;
  std::map<std::string, LabelFacts> facts;  // By label name.
  // A name that creating finds taken, by the file that is then there.
  std::map<std::string, std::string> taken;
  // Acts that fail, by their record ("create lbl/A.1_"); a set_times that
  // fails with a reason that refuses writing proves the times unsettable.
  std::map<std::string, WriteStatus> act_failures;
  std::vector<std::string> acts;  // "create lbl/A.1_", "times …", "write …".
  std::vector<LookFor> looks;     // Of each inspection.
  std::vector<std::string> log;   // Looks and acts, in their order.
  bool by_name = false;           // Creates by name, as some file systems.
  std::vector<std::string> removed;
  std::map<std::string, std::string> removal_failures;  // Name: reason.
  // Stamps that a file shows once it is open: another program wrote to it.
  std::map<std::string, FileStamp> stamp_after_open;
  // Called before a file is opened, with its name: another program may
  // write it meanwhile.
  std::function<void(const std::string& path)> before_open;

  void add(const std::string& name, const std::string& bytes) {
    File& file = files[name];
    file.bytes = bytes;
    file.id = {1, ++last_index_};
    file.stamp.size = static_cast<std::int64_t>(bytes.size());
  }

  Listing list_menus(
      const std::string& dir,
      const std::function<bool(std::string_view name)>& wanted) override {
    return list(dir, wanted);
  }
  InputFile open_menu(const std::string& path) override { return open(path); }
  std::optional<FileStamp> stamp(std::FILE* file) override {
    const std::string& path = open_paths_.at(file);
    const auto later = stamp_after_open.find(path);
    if (later != stamp_after_open.end()) return later->second;
    return files.at(path).stamp;
  }
  FolderHold held;  // What hold and lock give.
  FolderHold hold(const std::string&) override { return held; }
  FolderHold lock(bool, bool, const std::function<void()>&) override {
    return held;
  }
  Inspection inspect_label(const std::string& path, std::string_view contents,
                           const WriteRules& rules, LookFor look) override {
    inspected_ = path;
    looks.push_back(look);
    log.push_back("look " + path);
    Inspection seen;
    const auto set = facts.find(path);
    const auto file = files.find(path);
    if (set != facts.end()) {
      seen.facts = set->second;
    } else if (file != files.end()) {
      seen.facts.kind = LabelFacts::Kind::kOrdinary;
      seen.facts.contents = file->second.bytes == contents
                                ? LabelFacts::Contents::kSame
                                : LabelFacts::Contents::kDiffers;
      seen.facts.menu_being_read =
          rules.keep != nullptr && *rules.keep == file->second.id;
    }
    if (file != files.end()) {
      seen.size = static_cast<std::int64_t>(file->second.bytes.size());
    }
    return seen;
  }
  long long read(Inspection&, std::int64_t offset, char* buffer,
                 std::size_t size, std::string*) override {
    const std::string& bytes = files[inspected_].bytes;
    const std::string part = bytes.substr(
        std::min(bytes.size(), static_cast<std::size_t>(offset)), size);
    std::copy(part.begin(), part.end(), buffer);
    return static_cast<long long>(part.size());
  }
  std::optional<WriteStatus> create_label(Inspection&, const std::string& path,
                                          std::string_view contents) override {
    inspected_ = path;
    if (const std::optional<WriteStatus> failed = act("create ")) {
      return failed;
    }
    const auto there = taken.find(path);
    if (there != taken.end()) {
      add(path, there->second);
      taken.erase(there);
      return std::nullopt;
    }
    const auto set = facts.find(path);
    if (set != facts.end() && set->second.kind == LabelFacts::Kind::kAbsent &&
        !set->second.may_create) {
      return WriteStatus{WriteResult::kCantCreate, set->second.no_create};
    }
    if (files.count(path) != 0 || set != facts.end()) return std::nullopt;
    add(path, std::string(contents));
    WriteStatus made{WriteResult::kCreated, ""};
    made.by_name = by_name;
    return made;
  }
  std::optional<WriteStatus> set_times(Inspection& seen) override {
    LabelFacts& found = seen.facts;
    const std::optional<WriteStatus> failed = act("times ");
    if (!failed) return WriteStatus{WriteResult::kUnchanged, ""};
    if (failed->result != WriteResult::kCantCreate) return failed;
    found.times_settable = false;
    found.times_error = failed->reason;
    return std::nullopt;
  }
  WriteStatus write_over(Inspection&, std::string_view contents) override {
    if (const std::optional<WriteStatus> failed = act("write ")) {
      return *failed;
    }
    const auto set = facts.find(inspected_);
    if (set == facts.end() ||
        set->second.kind != LabelFacts::Kind::kHarmlessDevice) {
      files[inspected_].bytes = contents;
    }
    return {WriteResult::kChanged, ""};
  }
  WriteStatus replace_label(Inspection&, const std::string& path,
                            std::string_view contents) override {
    if (const std::optional<WriteStatus> failed = act("replace ")) {
      return *failed;
    }
    add(path, std::string(contents));
    return {WriteResult::kChanged, ""};
  }
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) override {
    return list(label_dir, wanted);
  }
  InputFile open_label(const std::string& path) override { return open(path); }
  InputFile set_aside(const std::string& path) override {
    const auto failing = removal_failures.find(path);
    if (failing == removal_failures.end()) return open(path);
    InputFile refused;
    refused.reason = failing->second;
    return refused;
  }
  bool finish_removal(const std::string& path, InputFile& aside, bool remove,
                      std::string*) override {
    aside.file.reset();
    if (remove) {
      files.erase(path);
      removed.push_back(path);
    }
    return true;
  }
  RemovalFacts inspect_removal(const std::string& path,
                               const FileId&) override {
    RemovalFacts found;
    const auto failing = removal_failures.find(path);
    if (failing != removal_failures.end()) found.folder = failing->second;
    return found;
  }

  std::string label_dir;

 private:
  // Records the act `what` on the label inspected last, and gives its
  // failure where a test set one.
  std::optional<WriteStatus> act(const std::string& what) {
    acts.push_back(what + inspected_);
    log.push_back(acts.back());
    const auto failing = act_failures.find(acts.back());
    if (failing == act_failures.end()) return std::nullopt;
    return failing->second;
  }

  Listing list(const std::string& dir,
               const std::function<bool(std::string_view name)>& wanted) {
    Listing listing;
    for (const auto& [path, file] : files) {
      if (path.compare(0, dir.size(), dir) != 0) continue;
      const std::string name = path.substr(dir.size());
      if (name.find('/') == std::string::npos && wanted(name)) {
        listing.files.push_back({name, file.id});
      }
    }
    return listing;
  }

  InputFile open(const std::string& path) {
    if (before_open) before_open(path);
    InputFile in;
    const auto file = files.find(path);
    if (file == files.end()) {
      in.missing = true;
      in.reason = "No such file or directory";
      return in;
    }
    // The stream reads a copy of the bytes as they are now.
    in.file.reset(temporary_stream());
    const std::string& bytes = file->second.bytes;
    std::fwrite(bytes.data(), 1, bytes.size(), in.file.get());
    std::rewind(in.file.get());
    in.id = file->second.id;
    in.stamp = file->second.stamp;
    open_paths_[in.file.get()] = path;
    return in;
  }

  std::uint64_t last_index_ = 0;
  std::map<std::FILE*, std::string> open_paths_;
  std::string inspected_;
};

// A run over the fake disk, with its report captured.
struct FakeRun {
  explicit FakeRun(const std::string& label_dir = "lbl/") {
    auto fake = std::make_unique<FakeDisk>();
    disk = fake.get();
    disk->label_dir = label_dir;
    run.disk = std::move(fake);
    run.settings.label_dir = label_dir;
  }
  bool scan(const std::vector<std::string>& operands = {"*._"}) {
    Report out(report.get());
    Report err(notices.get());
    run.err = &err;
    const bool ok = scan_menus(operands, run, out);
    run.err = nullptr;
    return ok;
  }
  bool prune() {
    Report out(report.get());
    return prune_labels(run, out);
  }
  Run run;
  FakeDisk* disk;
  Capture report;
  Capture notices;
};

TEST(MakeLabel, SaysWhatBecameOfEachLabelAndCountsIt) {
  const std::string label = "lbl/A.1_";
  struct Case {
    std::function<void(FakeDisk&)> set_up;
    bool dry;
    std::string said;  // After the report line.
    int created, changed, unchanged, failed;
  };
  const auto holding = [&](const std::string& bytes) {
    return [=](FakeDisk& disk) { disk.add(label, bytes); };
  };
  const Case cases[] = {
      {[](FakeDisk&) {}, false, "  => lbl/A.1_: new\n", 1, 0, 0, 0},
      {[](FakeDisk&) {}, true, "  => lbl/A.1_: would create\n", 1, 0, 0, 0},
      {holding("old\r\n"), false, "  => lbl/A.1_: changed\n", 0, 1, 0, 0},
      {holding("one\r\n"), true, "  => lbl/A.1_: unchanged\n", 0, 0, 1, 0},
      // Times that cannot be set leave it unchanged: no failure.
      {[&](FakeDisk& disk) {
         disk.add(label, "one\r\n");
         disk.act_failures["times " + label] = {WriteResult::kCantCreate,
                                                "Permission denied"};
       },
       false, "  => lbl/A.1_: unchanged (times not set: Permission denied)\n",
       0, 0, 1, 0},
      {holding(kHeader + "\r\n"), false,
       "Can't create lbl/A.1_\n  => lbl/A.1_: can't create (a menu file)\n", 0,
       0, 0, 1},
      {[&](FakeDisk& disk) {
         disk.add(label, "old\r\n");
         disk.act_failures["write " + label] = {WriteResult::kCantWrite,
                                                "No space left on device"};
       },
       false,
       "Can't write lbl/A.1_\n  => lbl/A.1_: can't write (No space left on "
       "device)\n",
       0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    FakeRun fake;
    fake.run.verbose = true;
    if (c.dry) make_dry_run(fake.run);
    fake.disk->add("A._", kHeader + "\r\n" + entry(" 1 1", "one"));
    c.set_up(*fake.disk);
    EXPECT_EQ(fake.scan(), c.failed == 0);
    EXPECT_EQ(fake.report.text(), "A._ :\n 1 (    1) : one\n" + c.said);
    const RunRecord& record = fake.run.record;
    EXPECT_EQ(record.labels_created, c.created);
    EXPECT_EQ(record.labels_changed, c.changed);
    EXPECT_EQ(record.labels_unchanged, c.unchanged);
    EXPECT_EQ(record.labels_failed, c.failed);
  }
}

// A label the host could make only by its name, which a kill may leave
// short, is said once on standard error, however many there are.
TEST(MakeLabel, LabelsMadeByTheirNamesAreSaidOnce) {
  FakeRun fake;
  fake.disk->by_name = true;
  fake.disk->add(
      "A._", kHeader + "\r\n" + entry(" 1 1", "one") + entry(" 2 1", "two"));
  EXPECT_TRUE(fake.scan());
  EXPECT_EQ(fake.notices.text(),
            "quorv: label directory lbl/ is not locked, and its file system "
            "can give a new label its name only by making it so: a kill "
            "while one is written may leave it short\n");
  EXPECT_EQ(fake.run.record.labels_created, 2);
}

// What the judge makes of each set of facts, and the acts that follow:
// the acts record what the real run asked of the disk, and the dry run,
// which asks for none, says what the real run says wherever the facts
// tell it. A real run after a label that was there looks first; after a
// new label it presumes the name free and tries to make it before it
// looks, and comes to the same end.
TEST(PutLabel, ActsOnlyAsTheJudgeSaysAndJudgesAgainWhereAnActTells) {
  const std::string label = "lbl/A.1_";
  const std::string text = "one\r\n";
  struct Said {
    WriteResult result;
    const char* reason;
  };
  using Kind = LabelFacts::Kind;
  using Contents = LabelFacts::Contents;
  const auto facts = [](Kind kind, Contents contents) {
    LabelFacts made;
    made.kind = kind;
    made.contents = contents;
    return made;
  };
  struct Case {
    const char* what;
    std::function<void(FakeDisk&)> set_up;
    // Of the real run that looks first, on the label.
    std::vector<std::string> acts;
    Said real;
    Said dry;
  };
  const Said created{WriteResult::kCreated, ""};
  const Said unchanged{WriteResult::kUnchanged, ""};
  const Said changed{WriteResult::kChanged, ""};
  const Case cases[] = {
      {"absent", [](FakeDisk&) {}, {"create"}, created, created},
      {"a name taken after all, holding the text",
       [&](FakeDisk& disk) { disk.taken[label] = text; },
       {"create", "times"},
       unchanged,
       created},
      {"no new file can be made, and a label is there",
       [&](FakeDisk& disk) {
         disk.add(label, text);
         disk.act_failures["create " + label] = {WriteResult::kCantCreate,
                                                 "Permission denied"};
       },
       {"times"},
       unchanged,
       unchanged},
      // A full disk only the act tells.
      {"no new file can be made, and nothing is there",
       [&](FakeDisk& disk) {
         disk.act_failures["create " + label] = {WriteResult::kCantWrite,
                                                 "No space left on device"};
       },
       {"create"},
       {WriteResult::kCantWrite, "No space left on device"},
       created},
      {"a folder that takes no new file",
       [&](FakeDisk& disk) {
         LabelFacts& absent = disk.facts[label];
         absent.may_create = false;
         absent.no_create = "Permission denied";
       },
       {},
       {WriteResult::kCantCreate, "Permission denied"},
       {WriteResult::kCantCreate, "Permission denied"}},
      {"the same bytes",
       [&](FakeDisk& disk) { disk.add(label, text); },
       {"times"},
       unchanged,
       unchanged},
      {"the same bytes, times the act finds refused",
       [&](FakeDisk& disk) {
         disk.add(label, text);
         disk.act_failures["times " + label] = {WriteResult::kCantCreate,
                                                "Operation not permitted"};
       },
       {"times"},
       {WriteResult::kUnchanged, "times not set: Operation not permitted"},
       unchanged},
      {"the same bytes, times known to be refused",
       [&](FakeDisk& disk) {
         LabelFacts& same = disk.facts[label] =
             facts(Kind::kOrdinary, Contents::kSame);
         same.times_settable = false;
         same.times_error = "Read-only file system";
       },
       {},
       {WriteResult::kUnchanged, "times not set: Read-only file system"},
       {WriteResult::kUnchanged, "times not set: Read-only file system"}},
      {"the same bytes in a file the user may not write",
       [&](FakeDisk& disk) {
         LabelFacts& same = disk.facts[label] =
             facts(Kind::kOrdinary, Contents::kSame);
         same.read_only = true;
         same.writable = false;
         same.no_write = "Permission denied";
       },
       {"times"},
       unchanged,
       unchanged},
      {"other bytes",
       [&](FakeDisk& disk) { disk.add(label, "old\r\n"); },
       {"write"},
       changed,
       changed},
      {"other bytes, and the write fails",
       [&](FakeDisk& disk) {
         disk.add(label, "old\r\n");
         disk.act_failures["write " + label] = {WriteResult::kCantWrite,
                                                "Input/output error"};
       },
       {"write"},
       {WriteResult::kCantWrite, "Input/output error"},
       changed},
      {"a menu file",
       [&](FakeDisk& disk) { disk.add(label, kHeader + "\r\n"); },
       {},
       {WriteResult::kCantCreate, "a menu file"},
       {WriteResult::kCantCreate, "a menu file"}},
      {"the menu being read",
       [&](FakeDisk& disk) {
         disk.facts[label] = facts(Kind::kOrdinary, Contents::kDiffers);
         disk.facts[label].menu_being_read = true;
       },
       {},
       {WriteResult::kCantCreate, "it is the menu file being read"},
       {WriteResult::kCantCreate, "it is the menu file being read"}},
      {"another user's label in a folder that lets it be replaced",
       [&](FakeDisk& disk) {
         LabelFacts& theirs = disk.facts[label] =
             facts(Kind::kOrdinary, Contents::kDiffers);
         theirs.writable = false;
         theirs.foreign = LabelFacts::Foreign{2001,       2002,  0644, "alice",
                                              "uid 2002", false, ""};
         theirs.replaceable = true;
         theirs.holds_header = false;
       },
       {"replace"},
       changed,
       changed},
      {"a harmless device",
       [&](FakeDisk& disk) {
         disk.facts[label] = facts(Kind::kHarmlessDevice, Contents::kUnread);
       },
       {"write"},
       changed,
       changed},
      {"a FIFO",
       [&](FakeDisk& disk) {
         disk.facts[label] = facts(Kind::kRefused, Contents::kUnread);
         disk.facts[label].refusal = "a FIFO or socket is in its place";
       },
       {},
       {WriteResult::kCantCreate, "a FIFO or socket is in its place"},
       {WriteResult::kCantCreate, "a FIFO or socket is in its place"}},
  };
  enum Mode { kDry, kLooking, kPresuming };
  for (const Case& c : cases) {
    for (const Mode mode : {kDry, kLooking, kPresuming}) {
      const bool dry = mode == kDry;
      SCOPED_TRACE(std::string(c.what) + (dry                ? ", dry"
                                          : mode == kLooking ? ", looking"
                                                             : ", presuming"));
      FakeDisk disk;
      c.set_up(disk);
      LabelFolder folder;
      folder.dir = "lbl/";
      folder.way_judged = true;
      folder.special.emplace();
      folder.last_existed = mode == kLooking;
      MenuFileGuard guard;
      WriteRules rules;
      rules.guard = &guard;
      folder.presume = !dry;
      ShadowDisk shadow(disk);
      const WriteStatus status = put_label(
          dry ? static_cast<Disk&>(shadow) : disk, folder, label, text, rules);
      const Said& expected = dry ? c.dry : c.real;
      EXPECT_EQ(status.result, expected.result);
      EXPECT_EQ(status.reason, expected.reason);
      std::vector<std::string> acts;
      if (!dry) {
        if (mode == kPresuming && (c.acts.empty() || c.acts[0] != "create")) {
          acts.push_back("create " + label);
        }
        for (const std::string& act : c.acts) acts.push_back(act + " " + label);
      }
      EXPECT_EQ(disk.acts, acts);
      ASSERT_FALSE(disk.log.empty());
      EXPECT_EQ(disk.log.front(),
                (mode == kPresuming ? "create " : "look ") + label);
      if (!disk.looks.empty()) {
        EXPECT_EQ(disk.looks.front().act, !dry);
        EXPECT_TRUE(disk.looks.front().by_name);
      }
    }
  }
}

// How closely a label is looked at follows what the run knows of its
// folder: a name the look at the folder saw as an ordinary file or none is
// opened by its name alone, any other (or every name, where the folder was
// not seen) is walked to; a new name is presumed free only after a new
// label, and only where the folder's way was judged or the label is in
// the current folder. Each look tells the next label what to presume.
TEST(PutLabel, LooksAsCloselyAsItsFolderIsKnown) {
  struct Case {
    const char* what;
    std::string path;
    bool seen;     // The folder's names were seen.
    bool special;  // The label's name was seen as no ordinary file.
    bool way_judged;
    bool last_existed;
    bool there;          // The label is there, holding its text.
    std::string first;   // What the run asks of the disk first.
    bool by_name;        // Its look opens it by its name alone.
    bool existed_after;  // What the next label presumes.
  };
  const Case cases[] = {
      {"new after new", "lbl/A.1_", true, false, true, false, false,
       "create lbl/A.1_", true, false},
      {"there after new", "lbl/A.1_", true, false, true, false, true,
       "create lbl/A.1_", true, true},
      {"there after there", "lbl/A.1_", true, false, true, true, true,
       "look lbl/A.1_", true, true},
      {"new after there", "lbl/A.1_", true, false, true, true, false,
       "look lbl/A.1_", true, false},
      {"a link the folder's look saw", "lbl/A.1_", true, true, true, true, true,
       "look lbl/A.1_", false, true},
      {"a folder not seen", "lbl/A.1_", false, false, true, true, true,
       "look lbl/A.1_", false, true},
      {"a way not judged", "lbl/A.1_", true, false, false, false, false,
       "look lbl/A.1_", true, false},
      {"a way not judged, in the current folder", "A.1_", true, false, false,
       false, false, "create A.1_", true, false},
      {"outside the folder", "other/A.1_", true, false, true, true, true,
       "look other/A.1_", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisk disk;
    if (c.there) disk.add(c.path, "one\r\n");
    LabelFolder folder;
    folder.dir = c.path.rfind("A.1_", 0) == 0 ? "" : "lbl/";
    folder.way_judged = c.way_judged;
    if (c.seen) {
      folder.special.emplace();
      if (c.special) folder.special->insert("A.1_");
    }
    folder.last_existed = c.last_existed;
    MenuFileGuard guard;
    WriteRules rules;
    rules.guard = &guard;
    put_label(disk, folder, c.path, "one\r\n", rules);
    ASSERT_FALSE(disk.log.empty());
    EXPECT_EQ(disk.log.front(), c.first);
    if (!disk.looks.empty()) {
      EXPECT_EQ(disk.looks.front().by_name, c.by_name);
    }
    EXPECT_EQ(folder.last_existed, c.existed_after);
    EXPECT_EQ(may_lead_elsewhere(folder, c.path), !c.by_name);
  }
}

// What the hold and the lock of the label folder tell reaches every label
// of the run: a way judged lets a name be presumed free after a new label,
// a name the folder's look saw as no ordinary file is walked to, and the
// next name after one that was there is looked at first.
TEST(HoldLabelFolder, WhatTheFolderTellsGuidesTheLooks) {
  FakeRun fake;
  fake.disk->held.way_judged = true;
  fake.disk->held.shared_file_system = true;
  fake.disk->held.special.emplace();
  fake.disk->held.special->insert("A.2_");
  fake.disk->add("A._", kHeader + "\r\n" + entry(" 1 1", "one") +
                            entry(" 2 1", "two") + entry(" 3 1", "three"));
  fake.disk->add("lbl/A.2_", "two\r\n");
  Report out(fake.report.get());
  hold_label_folder(fake.run);
  lock_label_folder(fake.run, out);
  EXPECT_TRUE(fake.run.folder.shared_file_system);
  EXPECT_TRUE(fake.scan());
  const std::vector<std::string> log = {"create lbl/A.1_", "create lbl/A.2_",
                                        "look lbl/A.2_",   "times lbl/A.2_",
                                        "look lbl/A.3_",   "create lbl/A.3_"};
  EXPECT_EQ(fake.disk->log, log);
  ASSERT_EQ(fake.disk->looks.size(), 2u);
  EXPECT_FALSE(fake.disk->looks[0].by_name);
  EXPECT_TRUE(fake.disk->looks[1].by_name);
}

// An entry left to a later one of its base name that never comes (the
// later menu lost it between the count and its reading) is put once the
// base name is read, with its own text.
TEST(ScanMenus, EntryLeftToALaterOneThatNeverComesIsPutAfterAll) {
  FakeRun fake;
  fake.run.verbose = true;
  fake.disk->add("A._", kHeader + "\r\n" + entry(" 1 1", "one"));
  fake.disk->add("sub/A._", kHeader + "\r\n" + entry(" 1 1", "uno"));
  int opened = 0;
  fake.disk->before_open = [&](const std::string& path) {
    if (path == "sub/A._" && ++opened == 2) {
      fake.disk->files[path].bytes = kHeader + "\r\n";
    }
  };
  EXPECT_TRUE(fake.scan({"A._", "sub/A._"}));
  EXPECT_EQ(fake.report.text(),
            "A._ :\n 1 (    1) : one\n  => lbl/A.1_: a later entry names it "
            "again (sub/A._, line 2)\nsub/A._ :\n  => lbl/A.1_: new\n");
  EXPECT_EQ(fake.disk->files["lbl/A.1_"].bytes, "one\r\n");
  EXPECT_EQ(fake.run.record.labels_created, 1);
}

// With -v an unmatched line says which line of the file it was, counted
// from the file's first line, with its first bytes.
TEST(ScanMenu, VerboseTellsTheLineOfAnUnmatchedLine) {
  FakeRun fake;
  fake.disk->add("A._", "a title\r\n" + kHeader + "\r\n" +
                            entry(" 1 1", "one") +
                            "3,120 (97/06/10) Games\r\n");
  fake.scan();
  EXPECT_EQ(fake.report.text(), "A._ :\n 1 (    1) : one\nunmatched\n");
  FakeRun verbose;
  verbose.run.verbose = true;
  verbose.disk->add("A._", fake.disk->files["A._"].bytes);
  verbose.scan();
  EXPECT_EQ(verbose.report.text(),
            "A._ :\n 1 (    1) : one\n  => lbl/A.1_: new\nunmatched\n"
            "  => line 4: 3,120 (97/06/10) Games\n");
}

// Which menus leave their labels to --prune: only those read whole, with
// the Shift JIS header, and unchanged from their read to the prune.
TEST(PruneLabels, PrunesOnlyMenusReadWholeAndUnchanged) {
  // 番号　発言 in UTF-8, as an editor that converted the menu saves it.
  const std::string utf8_header =
      "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
  struct Case {
    const char* what;
    std::string menu;
    bool changed_while_read;
    bool changed_before_prune;
    bool pruned;
    std::string said;  // On standard error.
  };
  const std::string menu = kHeader + "\r\n" + entry(" 1 1", "one");
  const Case cases[] = {
      {"read whole", menu, false, false, true, ""},
      {"no header", "just words\r\n", false, false, false, ""},
      {"saved as UTF-8", utf8_header + "\r\n" + entry(" 1 1", "one"), false,
       false, false,
       "quorv: M._ holds its header line in UTF-8, and menus are read as "
       "Shift JIS, so it was not read and no label of M is pruned; " +
           std::string(kHostPathStyle == PathStyle::kDos
                           ? "convert it back with quorv.exe --to-shift-jis M._"
                           : "convert it back with quorv --to-shift-jis M._") +
           "\n"},
      {"written while read", menu, true, false, false, ""},
      {"written before the prune", menu, false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun fake;
    fake.run.prune = true;
    fake.disk->add("M._", c.menu);
    fake.disk->add("lbl/M.2_", "two\r\n");
    if (c.changed_while_read) {
      FileStamp later;
      later.size = 1;
      fake.disk->stamp_after_open["M._"] = later;
    }
    fake.scan();
    if (c.changed_before_prune) fake.disk->files["M._"].stamp.modified = 7;
    EXPECT_TRUE(fake.prune());
    EXPECT_EQ(fake.disk->files.count("lbl/M.2_") == 0, c.pruned);
    EXPECT_EQ(fake.notices.text(), c.said);
  }
}

TEST(PruneLabels, RemovesStaleLabelsInOrderAndKeepsWhatMustStay) {
  FakeRun fake;
  fake.run.prune = true;
  fake.run.verbose = true;
  fake.run.settings.label_mode = 1;
  fake.disk->add("A._", kHeader + "\r\n" + entry(" 2 1", "two"));
  const std::string stale = "old\r\n";
  // Stale, removed in byte order.
  fake.disk->add("lbl/A._03", stale);
  fake.disk->add("lbl/A._-1", stale);
  // A menu file under a label's name stays.
  fake.disk->add("lbl/A._01", kHeader + "\r\n" + entry(" 1 1", "a menu"));
  // Not of the label form, or of no menu read.
  fake.disk->add("lbl/A._3", stale);
  fake.disk->add("lbl/A._x", stale);
  fake.disk->add("lbl/B._03", stale);
  // Its removal fails: said, and the run fails.
  fake.disk->add("lbl/A._04", stale);
  fake.disk->removal_failures["lbl/A._04"] = "Permission denied";
  fake.scan({"A._"});
  EXPECT_FALSE(fake.prune());
  EXPECT_EQ(fake.disk->removed,
            (std::vector<std::string>{"lbl/A._-1", "lbl/A._03"}));
  EXPECT_EQ(fake.report.text(),
            "A._ :\n 2 (    1) : two\n  => lbl/A._02: new\n"
            "Removed lbl/A._-1\n"
            "  => lbl/A._01: not removed (a menu file)\n"
            "Removed lbl/A._03\n"
            "Can't remove lbl/A._04\n");
  EXPECT_EQ(fake.run.record.removals_failed, 1);
  EXPECT_EQ(fake.run.record.first_failure, "lbl/A._04");
  EXPECT_EQ(fake.run.record.first_reason, "Permission denied");
  for (const char* kept :
       {"lbl/A._01", "lbl/A._3", "lbl/A._x", "lbl/B._03", "lbl/A._04"}) {
    EXPECT_EQ(fake.disk->files.count(kept), 1u) << kept;
  }
}

// A base name is pruned only when every file beside its menus that holds a
// header line was read: whatever the operands took, a menu in a label's
// place, a backup.
TEST(PruneLabels, UnreadMenusOfABaseNameKeepItsLabels) {
  const std::string menu = kHeader + "\r\n" + entry(" 2 1", "two");
  struct Case {
    const char* what;
    std::string other;    // Beside A._ (and A.B._).
    std::string bytes;    // What it holds.
    std::string operand;  // What the run reads.
    int mode;
    bool pruned;
    std::string said;  // After the report.
  };
  const Case cases[] = {
      {"the unread A._ beside A.B._", "A._", menu, "A.B._", 0, false,
       "  => A: not pruned: A._ holds a header line and was not read\n"},
      {"a menu in mode 1's label place", "A._01", menu, "*._", 1, false,
       "  => A: not pruned: A._01 holds a header line and was not read\n"},
      {"a backup that holds a header line", "A.BAK", menu, "*._", 0, false,
       "  => A: not pruned: A.BAK holds a header line and was not read\n"},
      {"a backup saved as UTF-8", "A.BAK",
       "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80\r\n",
       "*._", 0, false,
       "  => A: not pruned: A.BAK holds a header line and was not read\n"},
      {"notes without one", "A.TXT", "notes\r\n", "*._", 0, true,
       "Removed lbl/A.9_\n"},
      {"another base name's menu", "B.BAK", menu, "*._", 0, true,
       "Removed lbl/A.9_\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun fake;
    fake.run.prune = true;
    fake.run.verbose = true;
    fake.run.settings.label_mode = c.mode;
    const std::string reader = c.operand == "A.B._" ? "A.B._" : "A._";
    fake.disk->add(reader, menu);
    fake.disk->add(c.other, c.bytes);
    const std::string stale = c.mode == 0 ? "lbl/A.9_" : "lbl/A._09";
    fake.disk->add(stale, "old\r\n");
    fake.scan({c.operand});
    EXPECT_TRUE(fake.prune());
    EXPECT_EQ(fake.disk->files.count(stale) == 0, c.pruned);
    EXPECT_EQ(fake.report.text(), reader + " :\n 2 (    1) : two\n  => " +
                                      (c.mode == 0 ? "lbl/A.2_" : "lbl/A._02") +
                                      ": new\n" + c.said);
  }
}

}  // namespace
}  // namespace quorv
