// The dry run and --check against the real run they foretell, over label
// folders holding every kind of file in a label's place, run as root and
// as another user, in folders of every mode, with and without --prune.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "e2e.h"

namespace quorv_e2e {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;  // Neither root nor the user who runs it.

// Sets a file's attribute flags (immutable, append-only) where the file
// system and the user allow it, and clears them again when it goes, so
// that the test folder can be removed.
class Flags {
 public:
  Flags() = default;
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;
  ~Flags() {
    for (const std::string& path : set_) change(path, 0);
  }
  bool set(const std::string& path, int flags) {
    if (!change(path, flags)) return false;
    set_.push_back(path);
    return true;
  }

 private:
  static bool change(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int now = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    ::close(fd);
    return done;
  }
  std::vector<std::string> set_;
};

// A folder mounted read-only over itself, for as long as this lives.
struct ReadOnlyMount {
  explicit ReadOnlyMount(const std::string& folder) : dir(folder) {
    mounted = !dir.empty() &&
              std::system(("mount --bind '" + dir + "' '" + dir +
                           "' 2>/dev/null && mount -o remount,ro,bind '" + dir +
                           "' 2>/dev/null")
                              .c_str()) == 0;
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  ~ReadOnlyMount() {
    if (!dir.empty())
      (void)!std::system(("umount -l '" + dir + "' 2>/dev/null").c_str());
  }
  std::string dir;
  bool mounted = false;
};

// What one can see of a name: its kind, mode, owner and links, its bytes
// and times, and for a link its target and what that holds.
std::string state_of(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return "absent";
  std::ostringstream state;
  state << std::oct << info.st_mode << std::dec << " " << info.st_uid << " "
        << info.st_nlink << " @" << info.st_mtim.tv_sec << "."
        << info.st_mtim.tv_nsec;
  if (S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0) {
    state << " " << read_file(path);
  }
  if (S_ISLNK(info.st_mode)) {
    const fs::path target = fs::read_symlink(path);
    state << " -> " << target.string() << " ["
          << state_of((fs::path(path).parent_path() / target).string()) << "]";
  }
  return state.str();
}

// The label's lines of a -v report: label name and the words said of it.
std::map<std::string, std::string> verdicts(const std::string& out) {
  std::map<std::string, std::string> said;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  => ", 0) != 0) continue;
    const std::size_t colon = line.find(": ", 5);
    said[line.substr(5, colon - 5)] = line.substr(colon + 2);
  }
  return said;
}

// The dry run's words as the real run says them.
std::string as_real(std::string out) {
  const std::pair<const char*, const char*> words[] = {
      {": would create\n", ": new\n"},
      {": would change\n", ": changed\n"},
      {": would fail: ", ": "},
      {"Would remove ", "Removed "},
  };
  for (const auto& [dry, real] : words) {
    for (std::size_t at; (at = out.find(dry)) != std::string::npos;) {
      out.replace(at, std::strlen(dry), real);
    }
  }
  return out;
}

// What --check prints before the run the real run's -v report shows.
std::string check_lines(const std::string& real_out) {
  std::string lines;
  std::istringstream report(real_out);
  for (std::string line; std::getline(report, line);) {
    const std::size_t colon = line.rfind(": ");
    if (line.rfind("Can't ", 0) == 0) {
      lines += line + "\n";
    } else if (line.rfind("Removed ", 0) == 0) {
      lines += "remove " + line.substr(8) + "\n";
    } else if (line.rfind("  => ", 0) == 0 && colon != std::string::npos) {
      const std::string name = line.substr(5, colon - 5);
      const std::string word = line.substr(colon + 2);
      if (word == "new") lines += "create " + name + "\n";
      if (word == "changed") lines += "change " + name + "\n";
    }
  }
  return lines;
}

// Standard error without the tally, whose words differ; and the tally's
// figures.
std::string without_tally(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("quorv: labels ", 0) != 0) kept += line + "\n";
  }
  return kept;
}
std::string tally_figures(const std::string& err) {
  const std::size_t at = err.find("quorv: labels ");
  if (at == std::string::npos) return "no tally";
  std::string figures;
  for (std::size_t i = at; i < err.size() && err[i] != '\n'; ++i) {
    const bool digit = err[i] >= '0' && err[i] <= '9';
    if (digit) {
      figures += err[i];
    } else if (!figures.empty() && figures.back() != ' ') {
      figures += ' ';
    }
  }
  return figures;
}

// The dry run's report, closing words and exit status are the real run's,
// and --check foretells the real run: its lines, and 0, 1 or 2.
void expect_as_real(const RunResult& dry, const RunResult& check,
                    const RunResult& real) {
  EXPECT_EQ(as_real(dry.out), real.out);
  EXPECT_EQ(without_tally(dry.err), without_tally(real.err));
  EXPECT_EQ(tally_figures(dry.err), tally_figures(real.err));
  EXPECT_EQ(dry.status, real.status);
  const std::string foretold = check_lines(real.out);
  EXPECT_EQ(check.out, foretold);
  EXPECT_EQ(check.status, real.status != 0 ? 2 : foretold.empty() ? 0 : 1);
}

// Whoever makes a kind of file in a label's place.
struct Setting {
  uid_t user;  // Who runs quorv.
  Flags* flags;
};
struct Kind {
  const char* what;
  bool posix_only;
  // Makes it at `label`, which should hold `text`; false when this host
  // or user cannot.
  std::function<bool(const std::string& label, const std::string& text,
                     const Setting& setting)>
      make;
};

bool chown_to(const std::string& path, uid_t owner) {
  return ::lchown(path.c_str(), owner, owner) == 0;
}

// A file holding `bytes`, owned by `owner`, with `mode`.
bool file(const std::string& path, const std::string& bytes, uid_t owner,
          mode_t mode = 0644) {
  write_file(path, bytes);
  age(path);
  return ::chmod(path.c_str(), mode) == 0 &&
         (kWindows || chown_to(path, owner));
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"absent", false, [](auto&, auto&, auto&) { return true; }},
      {"the same bytes", false,
       [](auto& label, auto& text, auto& s) {
         return file(label, text, s.user);
       }},
      {"other bytes", false,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user);
       }},
      {"the same bytes, read-only", false,
       [](auto& label, auto& text, auto& s) {
         return file(label, text, s.user, 0444);
       }},
      {"other bytes, read-only", false,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user, 0444);
       }},
      {"a directory", false,
       [](auto& label, auto&, auto& s) {
         return fs::create_directory(label) &&
                (kWindows || chown_to(label, s.user));
       }},
      {"a menu file", false,
       [](auto& label, auto&, auto& s) {
         return file(label, "x\r\n" + kHeader + "\r\n", s.user);
       }},
      {"a menu file saved as UTF-8", false,
       [](auto& label, auto&, auto& s) {
         return file(label,
                     "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA"
                     "\xE8\xA8\x80\r\n",
                     s.user);
       }},
      {"a FIFO", true,
       [](auto& label, auto&, auto& s) {
         return ::mkfifo(label.c_str(), 0644) == 0 && chown_to(label, s.user);
       }},
      {"a link to /dev/null", true,
       [](auto& label, auto&, auto& s) {
         fs::create_symlink("/dev/null", label);
         return chown_to(label, s.user);
       }},
      {"a link to a file of the user's", true,
       [](auto& label, auto&, auto& s) {
         fs::create_symlink(label + ".target", label);
         return chown_to(label, s.user) &&
                file(label + ".target", "old\r\n", s.user);
       }},
      {"a dangling link of the user's", true,
       [](auto& label, auto&, auto& s) {
         fs::create_symlink(label + ".made", label);
         return chown_to(label, s.user);
       }},
      {"a dangling link of another user's", true,
       [](auto& label, auto&, auto&) {
         fs::create_symlink(label + ".nowhere", label);
         return chown_to(label, kOther);
       }},
      {"another user's link to their file", true,
       [](auto& label, auto&, auto&) {
         fs::create_symlink(label + ".theirs", label);
         return chown_to(label, kOther) &&
                file(label + ".theirs", "old\r\n", kOther);
       }},
      {"another user's link to root's file", true,
       [](auto& label, auto&, auto&) {
         fs::create_symlink(label + ".roots", label);
         return chown_to(label, kOther) && file(label + ".roots", "old\r\n", 0);
       }},
      {"another user's file, 0644", true,
       [](auto& label, auto&, auto&) {
         return file(label, "old\r\n", kOther);
       }},
      {"another user's file, 0666", true,
       [](auto& label, auto&, auto&) {
         return file(label, "old\r\n", kOther, 0666);
       }},
      {"another user's file, 0666, the same bytes", true,
       [](auto& label, auto& text, auto&) {
         return file(label, text, kOther, 0666);
       }},
      {"another name of root's file", true,
       [](auto& label, auto&, auto&) {
         return file(label + ".twin", "old\r\n", 0, 0666) &&
                ::link((label + ".twin").c_str(), label.c_str()) == 0;
       }},
      {"write-only", true,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user, 0222);
       }},
      {"immutable, other bytes", true,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user) &&
                s.flags->set(label, FS_IMMUTABLE_FL);
       }},
      {"immutable, the same bytes", true,
       [](auto& label, auto& text, auto& s) {
         return file(label, text, s.user) &&
                s.flags->set(label, FS_IMMUTABLE_FL);
       }},
      {"append-only, other bytes", true,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user) &&
                s.flags->set(label, FS_APPEND_FL);
       }},
      {"append-only, the same bytes", true,
       [](auto& label, auto& text, auto& s) {
         return file(label, text, s.user) && s.flags->set(label, FS_APPEND_FL);
       }},
  };
  return all;
}

// Stale labels for --prune: an ordinary one, one holding a menu header
// line, and another user's.
const std::vector<Kind>& stale_kinds() {
  static const std::vector<Kind> all = {
      {"stale", false,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user);
       }},
      {"stale, a menu file", false,
       [](auto& label, auto&, auto& s) {
         return file(label, kHeader + "\r\n", s.user);
       }},
      {"stale, another user's", true,
       [](auto& label, auto&, auto&) {
         return file(label, "old\r\n", kOther);
       }},
      {"stale, immutable", true,
       [](auto& label, auto&, auto& s) {
         return file(label, "old\r\n", s.user) &&
                s.flags->set(label, FS_IMMUTABLE_FL);
       }},
  };
  return all;
}

TEST_F(QuorvTest, DryRunAndCheckSayWhatTheRealRunDoes) {
  const bool root = !kWindows && ::geteuid() == 0;
  // Who runs it, whether in a mount namespace without /proc, and whether
  // the label folder is mounted read-only.
  struct Runner {
    uid_t user;
    bool no_proc;
    bool read_only;
  };
  std::vector<Runner> runners = {{kWindows ? 0 : ::geteuid(), false, false}};
  if (root) {
    runners.push_back({kNobody, false, false});
    runners.push_back({0, false, true});
    // A sanitized build's leak check needs /proc.
    if (!QUORV_SANITIZED && std::system("unshare -m true 2>/dev/null") == 0) {
      runners.push_back({0, true, false});
    }
  }
  // The label folder's mode, and whether another user owns it.
  struct Folder {
    mode_t mode;
    bool theirs;
  };
  std::vector<Folder> folders = {{0755, false}};
  if (!kWindows) {
    folders.insert(folders.end(), {{0555, false},
                                   {0333, false},
                                   {0733, false},
                                   {01777, true},
                                   {01777, false},
                                   {0775, true}});
  }
  const std::size_t count = kinds().size();
  if (!kWindows) {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  }
  for (const auto& [user, no_proc, read_only] : runners) {
    for (const Folder& folder : folders) {
      for (const bool prune : {false, true}) {
        SCOPED_TRACE("user " + std::to_string(user) +
                     (no_proc ? " without /proc" : "") +
                     (read_only ? " on a read-only mount" : "") + ", folder " +
                     std::to_string(folder.mode) +
                     (folder.theirs ? " of another user's" : "") +
                     (prune ? ", --prune" : ""));
        Flags flags;
        const Setting setting{user, &flags};
        fs::remove_all(tmp_.path() / "work");
        fs::create_directories(tmp_.path() / "work/lbl");
        write_file(work("M._"), numbered_menu(static_cast<int>(count)));
        config("ld lbl\r\n");
        // Each label as quorv names it, with its own name and its kind.
        std::map<std::string, std::pair<std::string, std::string>> what;
        const auto place = [&](const Kind& kind, int number) {
          const std::string name = "lbl/M." + std::to_string(number) + "_";
          if (kind.posix_only && kWindows) return;
          if (!kind.make(work(name), "text " + std::to_string(number) + "\r\n",
                         setting)) {
            // Not on this file system, or not for this user: gone again.
            fs::remove_all(work(name));
            return;
          }
          what[native(name)] = {name, kind.what};
        };
        for (std::size_t i = 0; i < count; ++i) {
          place(kinds()[i], static_cast<int>(i) + 1);
        }
        if (prune) {
          for (std::size_t i = 0; i < stale_kinds().size(); ++i) {
            place(stale_kinds()[i], 90 + static_cast<int>(i));
          }
        }
        if (!kWindows) {
          // Other users' folders: the group's, with the user in it, or
          // a shared sticky one.
          const uid_t folder_owner = folder.theirs ? kOther : user;
          ASSERT_EQ(::chown(work("").c_str(), user, user), 0);
          ASSERT_EQ(::chown(work("M._").c_str(), user, user), 0);
          ASSERT_EQ(::chown(work("lbl").c_str(), folder_owner,
                            folder.mode == 0775 ? user : folder_owner),
                    0);
          ASSERT_EQ(::chmod(work("lbl").c_str(), folder.mode), 0);
        }
        const ReadOnlyMount mount(read_only ? work("lbl") : "");
        if (read_only && !mount.mounted) {
          GTEST_SKIP() << "no read-only bind mount here";
        }
        std::map<std::string, std::string> before;
        for (const auto& [name, label] : what) {
          before[name] = state_of(work(label.first));
        }
        const auto run_as = [&](std::vector<std::string> args) {
          if (prune) args.push_back("--prune");
          Launch launch;
          launch.args = args;
          launch.uid = user;
          if (no_proc) {
            launch.wrapper = {"unshare", "-m", "sh", "-c",
                              "umount -l /proc && exec \"$0\" \"$@\""};
          }
          return finish(start(launch));
        };
        const auto everything = snapshot(tmp_.path() / "work");
        const RunResult dry = run_as({"-nv"});
        const RunResult check = run_as({"--check"});
        EXPECT_EQ(snapshot(tmp_.path() / "work"), everything)
            << "a dry run changed a file";
        const RunResult real = run_as({"-v"});
        const RunResult after = run_as({"--check"});

        // The same words for every label, the same report, the same
        // closing lines and the same exit status.
        const auto said = verdicts(as_real(dry.out));
        const auto done = verdicts(real.out);
        for (const auto& [name, label] : what) {
          const std::string& kind = label.second;
          if (name.find("M.9") != std::string::npos) continue;
          EXPECT_EQ(said.count(name) ? said.at(name) : "(nothing)",
                    done.count(name) ? done.at(name) : "(nothing)")
              << name << ": " << kind;
        }
        expect_as_real(dry, check, real);

        // What the real run did is what the dry run said.
        for (const auto& [name, label] : what) {
          const auto& [path, kind] = label;
          const std::string word = done.count(name) ? done.at(name) : "";
          const std::string number =
              name.substr(name.find('.') + 1, name.size() - name.find('.') - 2);
          SCOPED_TRACE(name + ": " + kind + ": " + word);
          if (word == "new" || word == "changed" ||
              word.rfind("unchanged", 0) == 0) {
            if (kind == "a link to /dev/null") continue;
            EXPECT_EQ(read_file(work(path)), "text " + number + "\r\n");
          } else if (word.rfind("can't", 0) == 0 ||
                     name.find("M.9") != std::string::npos) {
            const bool removed =
                real.out.find("Removed " + name + "\n") != std::string::npos;
            EXPECT_EQ(state_of(work(path)),
                      removed ? "absent" : before.at(name));
          }
        }
        // Right after the real run, --check finds nothing more to write
        // (a device, and a file that cannot be read to compare, take the
        // text each time) and the same trouble.
        std::set<std::string> devices;
        for (const auto& [name, label] : what) {
          if (label.second == std::string("a link to /dev/null") ||
              label.second == std::string("write-only")) {
            devices.insert("change " + name);
          }
        }
        std::istringstream again(after.out);
        for (std::string line; std::getline(again, line);) {
          if (devices.count(line) != 0) continue;
          EXPECT_EQ(line.rfind("Can't ", 0), 0u) << line;
        }
        EXPECT_EQ(after.status, real.status == 0 ? 0 : 2);
      }
    }
  }
}

// Every file below work/ with its bytes, its permission bits and which
// names are one file, for comparing two runs' trees.
Tree shape_of(const fs::path& root) {
  Tree files = read_tree(root);
  std::map<std::pair<dev_t, ino_t>, std::string> first_name;
  for (auto& [name, bytes] : files) {
    struct stat info;
    if (kWindows || ::lstat((root / name).c_str(), &info) != 0) continue;
    bytes += " mode " + std::to_string(info.st_mode);
    const auto [at, fresh] =
        first_name.emplace(std::make_pair(info.st_dev, info.st_ino), name);
    if (!fresh) bytes += " = " + at->second;
  }
  return files;
}

// Many workers say, write and end with exactly what one does: over labels
// of every kind (kinds), one label named twice, two names of one file by a
// hard link and by a symbolic link, and a label that a later operand reads
// as a menu. The pairs come in runs longer than a batch, so that without
// the rule that keeps them in order two workers would race on them.
TEST_F(QuorvTest, EveryNumberOfWorkersSaysAndWritesWhatOneDoes) {
  const int pairs = 40;
  const auto make_tree = [&](bool prune) {
    fs::remove_all(tmp_.path() / "work");
    fs::create_directories(tmp_.path() / "work/lbl");
    config("ld lbl\r\n");
    Flags flags;
    const uid_t me = kWindows ? 0 : ::geteuid();
    const Setting setting{me, &flags};
    const int count = static_cast<int>(kinds().size());
    write_file(work("M._"), numbered_menu(count));
    for (int i = 0; i < count; ++i) {
      const std::string label = work("lbl/M." + std::to_string(i + 1) + "_");
      const Kind& kind = kinds()[static_cast<std::size_t>(i)];
      if ((kind.posix_only && kWindows) ||
          !kind.make(label, "text " + std::to_string(i + 1) + "\r\n",
                     setting)) {
        fs::remove_all(label);
      }
    }
    if (prune) {
      for (std::size_t i = 0; i < stale_kinds().size(); ++i) {
        const std::string label = work("lbl/M." + std::to_string(90 + i) + "_");
        if ((stale_kinds()[i].posix_only && kWindows) ||
            !stale_kinds()[i].make(label, "old\r\n", setting)) {
          fs::remove_all(label);
        }
      }
    }
    // N._: label i first and last, labels 100+i and 200+i one file by a
    // hard link, 300+i a symbolic link to 400+i, each pair's second half
    // `pairs` entries after its first; and last, label 5 with the header
    // line, which the operand lbl/N.5_ then reads as a menu.
    std::string menu = kHeader + "\r\n";
    const auto entry = [&](int number, const std::string& text) {
      menu += row(" " + std::to_string(number) + " 1", text) + "\r\n";
    };
    for (int i = 10; i < 10 + pairs; ++i)
      entry(i, "first " + std::to_string(i));
    for (int i = 10; i < 10 + pairs; ++i) entry(i, "last " + std::to_string(i));
    for (int i = 0; i < pairs; ++i) entry(100 + i, "hard " + std::to_string(i));
    for (int i = 0; i < pairs; ++i) entry(200 + i, "link " + std::to_string(i));
    for (int i = 0; i < pairs; ++i) entry(300 + i, "from " + std::to_string(i));
    for (int i = 0; i < pairs; ++i) entry(400 + i, "to " + std::to_string(i));
    menu += "no entry at all\r\n";
    entry(5, kHeader);
    write_file(work("N._"), menu);
    write_file(work("lbl/N.5_"), "old\r\n");
    for (int i = 0; i < pairs; ++i) {
      const std::string hard = work("lbl/N." + std::to_string(100 + i) + "_");
      write_file(hard, "old\r\n");
      fs::create_hard_link(hard,
                           work("lbl/N." + std::to_string(200 + i) + "_"));
      if (kWindows) continue;
      write_file(work("lbl/N." + std::to_string(400 + i) + "_"), "old\r\n");
      fs::create_symlink("N." + std::to_string(400 + i) + "_",
                         work("lbl/N." + std::to_string(300 + i) + "_"));
    }
  };
  const std::vector<std::vector<std::string>> option_sets = {
      {"-v"},
      {},
      {"-nv"},
      {"--check"},
      {"-q"},
      {"-v", "--prune"},
      {"--check", "--prune"}};
  for (const std::vector<std::string>& options : option_sets) {
    bool prune = false;
    bool dry = false;
    std::string said;
    for (const std::string& option : options) {
      prune = prune || option == "--prune";
      dry = dry || option == "-nv" || option == "--check";
      said += option + " ";
    }
    SCOPED_TRACE(said);
    const auto run_with = [&](const std::string& jobs) {
      make_tree(prune);
      Launch launch;
      launch.args = options;
      launch.args.insert(launch.args.end(),
                         {"-j", jobs, "*._", native("lbl/N.5_")});
      const RunResult result = finish(start(launch));
      return std::make_pair(result, shape_of(tmp_.path() / "work"));
    };
    const auto [one, one_tree] = run_with("1");
    for (const char* jobs : {"2", "8"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const auto [many, many_tree] = run_with(jobs);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many_tree, one_tree);
    }
    // The pairs left as one worker leaves them: the last text wins.
    if (!dry) {
      EXPECT_EQ(read_file(work("lbl/N.10_")), "last 10\r\n");
      EXPECT_EQ(read_file(work("lbl/N.100_")), "link 0\r\n");
      if (!kWindows) {
        EXPECT_EQ(read_file(work("lbl/N.400_")), "to 0\r\n");
      }
    }
  }
}

// The dry run meets what the run's own earlier acts left: a label that is
// a hard or symbolic link to an earlier label of the run, and a stale label
// a killed prune set aside, which the real run puts back first. Its lines,
// tally and exit status are the real run's, and a check after the real run
// finds every label current.
TEST_F(QuorvTest, DryRunMeetsTheRunsOwnActs) {
  struct Case {
    const char* what;
    bool posix_only;
    std::function<void()> lay_out;
  };
  const Case cases[] = {
      {"a hard link to an earlier label", false,
       [&] {
         write_file(work("lbl/M.1_"), "old\r\n");
         fs::create_hard_link(work("lbl/M.1_"), work("lbl/M.2_"));
       }},
      {"a link to an earlier label the run writes over", true,
       [&] {
         write_file(work("lbl/M.1_"), "old\r\n");
         fs::create_symlink("M.1_", work("lbl/M.2_"));
       }},
      {"a link to an earlier label the run makes", true,
       [&] { fs::create_symlink("M.1_", work("lbl/M.2_")); }},
      {"a label a killed prune set aside", true,
       [&] { write_file(work("lbl/.quorv-removing.M.1_"), "same\r\n"); }},
  };
  config("ld lbl\r\n");
  write_file(work("M._"), menu_of({{" 1 1", "same"}, {" 2 1", "same"}}));
  for (const Case& c : cases) {
    if (c.posix_only && kWindows) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    c.lay_out();
    const RunResult dry = run({"-nv"});
    const RunResult check = run({"--check"});
    const RunResult real = run({"-v"});
    EXPECT_EQ(real.status, 0) << real.err;
    expect_as_real(dry, check, real);
    EXPECT_EQ(read_file(work("lbl/M.1_")), "same\r\n");
    EXPECT_EQ(read_file(work("lbl/M.2_")), "same\r\n");
    EXPECT_EQ(run({"--check"}).status, 0);
  }
}

// Two labels of different texts that are one file (hard links, or links
// both) can never both be current: -v says so, and which text the file
// ends with; a check after the run always finds the first stale.
TEST_F(QuorvTest, LabelsOfTwoTextsThatAreOneFileAreSaid) {
  config("ld lbl\r\n");
  write_file(work("A._"), menu_of({{" 1 1", "a"}}));
  write_file(work("B._"), menu_of({{" 1 1", "b"}}));
  const std::string a = native("lbl/A.1_");
  const std::string b = native("lbl/B.1_");
  for (const bool symbolic : {false, true}) {
    if (symbolic && kWindows) continue;
    SCOPED_TRACE(symbolic ? "two links to one file" : "a hard link");
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    if (symbolic) {
      write_file(work("lbl/file"), "old\r\n");
      fs::create_symlink("file", work("lbl/A.1_"));
      fs::create_symlink("file", work("lbl/B.1_"));
    } else {
      write_file(work("lbl/A.1_"), "old\r\n");
      fs::create_hard_link(work("lbl/A.1_"), work("lbl/B.1_"));
    }
    const RunResult dry = run({"-nv"});
    const RunResult real = run({"-v"});
    EXPECT_EQ(as_real(dry.out), real.out);
    EXPECT_EQ(real.out, kBanner + "A._ :\n 1 (    1) : a\n  => " + a +
                            ": changed\nB._ :\n 1 (    1) : b\n  => " + b +
                            ": changed\n  => " + a + " and " + b +
                            " are one file; it ends with " + b + "'s text\n");
    EXPECT_EQ(read_file(work("lbl/A.1_")), "b\r\n");
    const RunResult check = run({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "change " + a + "\nchange " + b + "\n");
  }
}

// In a group folder, another member's label that the run replaces is the
// running user's by the time a later label's link leads to it: the dry run
// meets that too.
TEST_F(QuorvTest, DryRunMeetsALabelItReplacedInAGroupFolder) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "runs of two users";
  const gid_t group = 2000;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  config("ld lbl\r\n");
  write_file(work("M._"), menu_of({{" 1 1", "same"}, {" 2 1", "same"}}));
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 02775), 0);
  write_file(work("lbl/M.1_"), "old\r\n");
  ASSERT_EQ(::chown(work("lbl/M.1_").c_str(), kNobody, group), 0);
  ASSERT_EQ(::chmod(work("lbl/M.1_").c_str(), 0644), 0);
  fs::create_symlink("M.1_", work("lbl/M.2_"));
  ASSERT_EQ(::lchown(work("lbl/M.2_").c_str(), kOther, group), 0);
  const auto as_member = [&](const std::string& option) {
    Launch launch;
    launch.args = {option};
    launch.uid = kOther;
    launch.groups = {group};
    return finish(start(launch));
  };
  const RunResult dry = as_member("-nv");
  const RunResult real = as_member("-v");
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.out, kBanner +
                          "M._ :\n 1 (    1) : same\n  => lbl/M.1_: changed\n"
                          " 2 (    1) : same\n  => lbl/M.2_: unchanged\n");
  EXPECT_EQ(as_real(dry.out), real.out);
  EXPECT_EQ(dry.status, real.status);
}

// A menu that a label of the run writes over or makes is read, or looked
// at, in the dry run too, as the run leaves it: here the label's text is a
// header line, so the menu is one by then.
TEST_F(QuorvTest, DryRunReadsAMenuAsTheRunLeavesIt) {
  write_file(work("N._"), menu_of({{" 5 1", kHeader}}));
  config("ld lbl\r\n");
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "written over" : "made");
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    if (there) write_file(work("lbl/N.5_"), "no menu yet\r\n");
    write_file(work("lbl/N.7_"), "stale\r\n");
    const std::vector<std::string> args = {"--prune", "N._", "lbl/N.5_"};
    std::vector<std::string> dry_args = args;
    dry_args.insert(dry_args.begin(), "-nv");
    std::vector<std::string> real_args = args;
    real_args.insert(real_args.begin(), "-v");
    const RunResult dry = run(dry_args);
    const RunResult real = run(real_args);
    EXPECT_EQ(as_real(dry.out), real.out);
    EXPECT_EQ(without_tally(dry.err), without_tally(real.err));
    EXPECT_EQ(dry.status, real.status);
    // Read as a menu, or (made by the run after the search) a label of the
    // run, and no menu left unread: either way the stale label goes.
    EXPECT_NE(real.out.find("Removed " + native("lbl/N.7_")), std::string::npos)
        << real.out;
  }
}

// A stale label that a label of the run is a link to is no stale label:
// pruning it would leave the link dangling, and the label gone.
TEST_F(QuorvTest, StaleLabelThatALabelLeadsToIsNotPruned) {
  if (kWindows) GTEST_SKIP() << "symbolic links in the label folder";
  config("ld lbl\r\n");
  write_file(work("M._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  fs::create_directory(work("lbl"));
  write_file(work("lbl/M.7_"), "old\r\n");
  fs::create_symlink("M.7_", work("lbl/M.1_"));
  fs::create_symlink("M.8_", work("lbl/M.2_"));
  const std::string kept = " (a label of this run leads to it)\n";
  const RunResult dry = run({"-nv", "--prune"});
  const RunResult real = run({"-v", "--prune"});
  EXPECT_EQ(as_real(dry.out), real.out);
  EXPECT_EQ(real.out, kBanner +
                          "M._ :\n 1 (    1) : one\n  => lbl/M.1_: changed\n"
                          " 2 (    1) : two\n  => lbl/M.2_: new\n"
                          "  => lbl/M.7_: not removed" +
                          kept + "  => lbl/M.8_: not removed" + kept);
  EXPECT_EQ(read_file(work("lbl/M.7_")), "one\r\n");
  EXPECT_EQ(read_file(work("lbl/M.8_")), "two\r\n");
  EXPECT_EQ(run({"--check", "--prune"}).status, 0);
}

// A random tree for the dry run to agree with the real run over: 1 to 3
// menus (two of one base name), entry numbers that repeat, and in the
// label folder what a tree holds: labels with old or current texts, hard
// and (but on Windows) symbolic links among them, some dangling,
// read-only labels, a
// folder in a label's place, stale labels and a set-aside one. Tells
// whether two labels that will hold different texts are one file.
bool random_tree(std::mt19937& random,
                 const std::function<std::string(const std::string&)>& work) {
  const auto pick = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const std::string texts[] = {"x", "y", "z"};
  const std::vector<std::string> menus = {"A._", "A.B._", "C._"};
  // The text each label is left with: the last entry's, in reading order.
  std::map<std::string, std::string> final_text;
  std::vector<std::string> names;
  const int menu_count = 1 + pick(3);
  for (int m = 0; m < menu_count; ++m) {
    std::vector<Row> rows;
    for (int e = 0, n = 1 + pick(5); e < n; ++e) {
      rows.push_back(
          {" " + std::to_string(1 + pick(4)) + " 1", texts[pick(3)]});
    }
    write_file(work(menus[m]), menu_of(rows));
  }
  // A.B._ is read before A._, in byte order.
  for (const char* menu : {"A.B._", "A._", "C._"}) {
    const std::string bytes =
        fs::exists(work(menu)) ? read_file(work(menu)) : std::string();
    std::istringstream lines(bytes);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      const std::string base = std::string(menu).substr(0, 1);
      final_text["lbl/" + base + "." + line.substr(1, 1) + "_"] =
          line.substr(28);
    }
  }
  for (const char* base : {"A", "C"}) {
    for (int n = 1; n <= 5; ++n) {
      names.push_back("lbl/" + std::string(base) + "." + std::to_string(n) +
                      "_");
    }
  }
  // Which names lead to one file.
  std::map<std::string, std::string> file_of;
  for (const std::string& name : names) {
    switch (pick(9)) {
      case 0:
      case 1:
        break;  // None.
      case 2:
        write_file(work(name), texts[pick(3)] + "\r\n");
        break;
      case 3:
        write_file(work(name), "old\r\n");
        if (pick(2) == 0) fs::permissions(work(name), fs::perms::owner_read);
        break;
      case 4: {
        const std::string& to = names[pick(static_cast<int>(names.size()))];
        if (to != name && fs::is_regular_file(work(to))) {
          fs::create_hard_link(work(to), work(name));
          file_of[name] = file_of.count(to) ? file_of[to] : to;
        }
        break;
      }
      case 5: {
        const std::string& to = names[pick(static_cast<int>(names.size()))];
        if (to != name && !kWindows) {
          fs::create_symlink(to.substr(4), work(name));
          file_of[name] = file_of.count(to) ? file_of[to] : to;
        }
        break;
      }
      case 6:
        fs::create_directory(work(name));
        break;
      case 7:
        write_file(work("lbl/.quorv-removing." + name.substr(4)), "x\r\n");
        break;
      case 8:
        if (!kWindows) {
          fs::create_symlink("nowhere/" + name.substr(4), work(name));
        }
        break;
    }
  }
  // Two names of one file with different final texts: never current.
  std::map<std::string, std::set<std::string>> texts_of;
  for (const auto& [name, file] : file_of) {
    for (const std::string& one : {name, file}) {
      if (final_text.count(one)) texts_of[file].insert(final_text[one]);
    }
  }
  for (const auto& [file, held] : texts_of) {
    if (held.size() > 1) return true;
  }
  return false;
}

// Each name of the label folder `dir` and what it is: a link's target, a
// folder, or a file's links, owner and bytes.
Tree folder_state(const std::string& dir) {
  Tree state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path& path = entry.path();
    std::string& what = state[path.filename().string()];
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      what = "-> " + fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      what = "/";
    } else {
      what = std::to_string(info.st_nlink) + " uid " +
             std::to_string(info.st_uid) + ": " + read_file(path.string());
    }
  }
  return state;
}

// What the label folder `dir` holds, for the one who must find out why.
std::string what_is_held(const std::string& dir) {
  std::string held;
  for (const auto& [name, what] : folder_state(dir)) {
    held += name + " " + what + "; ";
  }
  return held;
}

// Makes the tree in `work` `member`'s, its label folder the group's
// (setgid), and some of its labels another member's that `member` may not
// write.
void share_with_group(const fs::path& work, std::mt19937& random, uid_t member,
                      gid_t group) {
  ASSERT_EQ(::chown(work.c_str(), member, group), 0);
  for (const auto& entry : fs::directory_iterator(work)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), member, group), 0);
  }
  const fs::path lbl = work / "lbl";
  ASSERT_EQ(::chown(lbl.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(lbl.c_str(), 02775), 0);
  for (const auto& entry : fs::directory_iterator(lbl)) {
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    const bool theirs = S_ISREG(info.st_mode) && random() % 2 == 0;
    ASSERT_EQ(::lchown(entry.path().c_str(), theirs ? kNobody : member, group),
              0);
    if (theirs) {
      ASSERT_EQ(::chmod(entry.path().c_str(), 0644), 0);
    }
  }
}

// Over random trees, -nv says line for line what -v then does, with its
// tally and exit status; --check foretells it; and --check right after the
// real run finds every label current where the run succeeded. A seed by
// hand: QUORV_TEST_SEED=N.
TEST_F(QuorvTest, DryRunAgreesWithTheRealRunOverRandomTrees) {
  std::vector<unsigned> seeds;
  if (const char* given = std::getenv("QUORV_TEST_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::stoul(given)));
  } else {
    for (unsigned seed = 1; seed <= 60; ++seed) seeds.push_back(seed);
  }
  // As root, and, where the tests run as root, as a member of a group
  // whose folder the labels are in, some of them another member's.
  const gid_t group = 2000;
  const uid_t member = kOther;
  std::vector<bool> as_member = {false};
  if (!kWindows && ::geteuid() == 0) {
    as_member.push_back(true);
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  }
  config("ld lbl\r\n");
  for (const unsigned seed : seeds) {
    for (const bool prune : {false, true}) {
      for (const bool in_group : as_member) {
        SCOPED_TRACE("QUORV_TEST_SEED=" + std::to_string(seed) +
                     (prune ? " with --prune" : "") +
                     (in_group ? " as a member of the folder's group" : ""));
        bool one_file_two_texts = false;
        const auto lay_out = [&] {
          fs::remove_all(tmp_.path() / "work");
          fs::create_directories(tmp_.path() / "work/lbl");
          std::mt19937 random(seed);
          one_file_two_texts = random_tree(
              random, [&](const std::string& name) { return work(name); });
          // Labels of a menu read first, so that the tree's labels fall
          // into batches of workers at every place.
          std::vector<Row> rows;
          for (unsigned entry = 1; entry <= seed % 16; ++entry) {
            rows.push_back({std::to_string(entry) + " 1", "first"});
          }
          write_file(work("0._"), menu_of(rows));
          if (in_group) {
            share_with_group(tmp_.path() / "work", random, member, group);
          }
        };
        lay_out();
        SCOPED_TRACE(what_is_held(work("lbl")));
        const auto with = [&](std::vector<std::string> args) {
          if (prune) args.push_back("--prune");
          Launch launch;
          launch.args = args;
          if (in_group) {
            launch.uid = member;
            launch.groups = {group};
          }
          return finish(start(launch));
        };
        const RunResult dry = with({"-nv"});
        const RunResult check = with({"--check"});
        const RunResult real = with({"-v", "-j", "1"});
        expect_as_real(dry, check, real);
        if (real.status == 0 && !one_file_two_texts) {
          const RunResult after = with({"--check"});
          EXPECT_EQ(after.status, 0) << after.out;
        }
        // Eight workers, on the tree made anew, say and leave the same.
        const Tree left = folder_state(work("lbl"));
        lay_out();
        const RunResult many = with({"-v", "-j", "8"});
        EXPECT_EQ(many.out, real.out);
        EXPECT_EQ(many.err, real.err);
        EXPECT_EQ(many.status, real.status);
        EXPECT_EQ(folder_state(work("lbl")), left);
      }
    }
  }
}

}  // namespace
}  // namespace quorv_e2e
