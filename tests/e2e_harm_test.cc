// End to end, what a run may not harm: menus, links, devices, read-only labels,
// and failures told where they happen.

#include "e2e.h"

namespace quorv_e2e {
namespace {

TEST_F(QuorvTest, UnwritableLabelsAreReportedAndTheRunGoesOn) {
  write_file(work("A._"), menu_of({{" 1 1", "one"},
                                   {" 2 1", "two"},
                                   {" 3 1", "three"},
                                   {" 4 1", "four"}}));
  write_file(work("B._"), menu_of({{" 1 1", "bee"}}));
  fs::create_directory(work("A.1_"));
  fs::create_symlink("/dev/full", work("A.2_"));
  // Nobody ever reads this FIFO: opening it must not wait for a reader.
  ASSERT_EQ(::mkfifo(work("A.3_").c_str(), 0644), 0);
  config("");
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + "A._ :\n" +
                            " 1 (    1) : one\nCan't create A.1_\n"
                            " 2 (    1) : two\nCan't write A.2_\n"
                            " 3 (    1) : three\nCan't create A.3_\n"
                            " 4 (    1) : four\n"
                            "B._ :\n 1 (    1) : bee\n");
  EXPECT_LT(result.seconds, 10.0);
  EXPECT_EQ(read_file(work("A.4_")), "four\r\n");
  EXPECT_EQ(read_file(work("B.1_")), "bee\r\n");

  config("ld missing\r\n");
  result = run({"B._"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "B._ :\n 1 (    1) : bee\n"
                            "Can't create " +
                            native("missing/B.1_") + "\n");
  EXPECT_FALSE(fs::exists(work("missing")));
}

TEST_F(QuorvTest, LabelDirWithNulByteNamesNoFile) {
  write_file(work("B._"), menu_of({{" 1 1", "bee"}}));
  write_file(work("lbl"), "not a directory, and not a label either");
  config(std::string("ld lbl\0x\r\n", 10));
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + "B._ :\n 1 (    1) : bee\n" +
                            "Can't create " +
                            native(std::string("lbl\0x/B.1_", 10)) + "\n");
  EXPECT_EQ(read_file(work("lbl")), "not a directory, and not a label either");
}

TEST_F(QuorvTest, UnreadableMenuIsReportedAndTheRunGoesOn) {
  // Even root may not read this file, whatever its permission bits say.
  fs::create_symlink("/proc/sys/vm/drop_caches", work("A._"));
  write_file(work("B._"), menu_of({{" 1 1", "bee"}}));
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            kBanner + "A._ :\nCan't open A._\n" + "B._ :\n 1 (    1) : bee\n");
  EXPECT_EQ(read_file(work("B.1_")), "bee\r\n");
}

TEST_F(QuorvTest, LabelNeverOverwritesItsOwnMenu) {
  const std::string menu = menu_of({{" 3 1", "three"}, {" 4 1", "four"}});
  write_file(work("X.3_"), menu);
  struct Case {
    std::string config;
    std::string refused;
  };
  const Case cases[] = {
      {"", "X.3_"},
      {"ld .\r\n", native("./X.3_")},
      {"ld ..\\work\r\n", native("../work/X.3_")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    config(c.config);
    const RunResult result = run({"X.3_"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner +
                              "X.3_ :\n 3 (    1) : three\nCan't create " +
                              c.refused + "\n 4 (    1) : four\n");
    EXPECT_EQ(read_file(work("X.3_")), menu);
    EXPECT_EQ(read_file(work("X.4_")), "four\r\n");
  }
}

TEST_F(QuorvTest, UnwritableStandardOutputFailsTheRun) {
  write_file(work("A._"), menu_of({{" 1 1", "one"}}));
  config("");
  stdout_path_ = "/dev/full";
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "quorv: can't write standard output: No space left on device\n");
  EXPECT_EQ(read_file(work("A.1_")), "one\r\n");
}

// A report grown past the file-size limit is a failed write, not a death
// by SIGXFSZ that leaves most labels unwritten and says nothing.
TEST_F(QuorvTest, FileSizeLimitIsAFailedWriteAndTheRunGoesOn) {
  if (kWindows) GTEST_SKIP() << "Windows has no file-size limit";
  write_file(work("A._"), numbered_menu(3000));
  config("ld lbl\r\n");
  fs::create_directory(work("lbl"));
  Launch launch;
  launch.wrapper = {"sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\""};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "quorv: can't write standard output: File too large\n");
  EXPECT_EQ(read_tree(work("lbl")).size(), 3000u);
  EXPECT_EQ(read_file(work("lbl/A.3000_")), "text 3000\r\n");
}

// Permission bits refuse root nothing, so root runs quorv as nobody here.
TEST_F(QuorvTest, WriteOnlyLabelIsWrittenBlindAndReadOnlyOneRefused) {
  if (kWindows) {
    GTEST_SKIP() << "Wine runs no prefix of another user, and Windows has "
                    "no write-only files";
  }
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  write_file(
      work("A._"),
      menu_of({{" 1 1", "blind"}, {" 2 1", "refused"}, {" 3 1", "fresh"}}));
  write_file(work("A.1_"), "an old text, longer\r\n");
  write_file(work("A.2_"), "kept\r\n");
  config("");
  if (root) {
    for (const char* name : {"work", "work/A.1_", "work/A.2_"}) {
      ASSERT_EQ(::chown((tmp_ / name).c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(work("A.1_").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(work("A.2_").c_str(), 0444), 0);

  Launch launch;
  launch.uid = root ? nobody : 0;
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "A._ :\n 1 (    1) : blind\n"
                            " 2 (    1) : refused\nCan't create A.2_\n"
                            " 3 (    1) : fresh\n");
  EXPECT_EQ(read_file(work("A.1_")), "blind\r\n");
  EXPECT_EQ(stat_of(work("A.1_")).st_mode & 07777, 0200u);
  EXPECT_EQ(read_file(work("A.2_")), "kept\r\n");
  EXPECT_EQ(read_file(work("A.3_")), "fresh\r\n");
}

TEST_F(QuorvTest, ReaderThatGoesAwayEndsNoRun) {
  // Far more report than a pipe holds, so the reader's leaving is met.
  constexpr int kEntries = 3000;
  write_file(work("MAIN._"), numbered_menu(kEntries));
  write_file(work("MAIN.9999_"), "stale\r\n");
  config("");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Launch launch;
  launch.args = {"--prune"};
  // The child opens its own copy of the write end, which outlives exec.
  launch.out = "/proc/self/fd/" + std::to_string(fds[1]);
  const pid_t pid = start(launch);
  ::close(fds[1]);
  // As `head -n 1` does: one line, then the reader is gone.
  std::string first;
  char byte;
  while (::read(fds[0], &byte, 1) == 1 && byte != '\n') first += byte;
  ::close(fds[0]);
  stdout_path_ = "/dev/null";
  const RunResult result = finish(pid, "/dev/null");
  EXPECT_EQ(from_text_mode(first + "\n"), kBanner);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  const std::string said = "quorv: can't write standard output: ";
  EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
  if (!kWindows) {
    EXPECT_EQ(result.err, said + "Broken pipe\n");
  }
  EXPECT_EQ(read_tree(work("")).size(), kEntries + 1u);  // And MAIN._.
  EXPECT_EQ(read_file(work("MAIN.3000_")), "text 3000\r\n");
  EXPECT_FALSE(fs::exists(work("MAIN.9999_")));
}

TEST_F(QuorvTest, LabelNeverOverwritesAMenuFileByAnyName) {
  const std::string top = menu_of({{" 5 1", "top"}});
  // A menu larger than any label, whose header stands after other lines
  // and has a CR among its bytes, as the menu reader would still take it.
  const std::string sub = std::string(300, 'x') + "\r\n" +
                          kHeader.substr(0, 4) + "\r" + kHeader.substr(4) +
                          "\n" + row(" 6 1", "sub") + "\n";
  struct Case {
    std::string name;
    std::string config;
    std::string pattern;
    std::function<void()> make;
    std::vector<std::string> refused;  // Labels that are menu files.
  };
  const std::vector<Case> cases = {
      {"*.* in mode 1: a label named like a later menu",
       "md 1\r\n",
       "*.*",
       [&] {
         write_file(work("A._"), menu_of({{" 1 1", "one"}}));
         write_file(work("A._01"), top);
       },
       {"A._01"}},
      {"*.* in mode 0: a label named like an earlier menu",
       "",
       "*.*",
       [&] {
         write_file(work("A._"), menu_of({{" 1 1", "one"}}));
         write_file(work("A.1_"), sub);
       },
       {"A.1_"}},
      {"a hard link and a symbolic link in the label directory", "ld lbl\r\n",
       "MAIN._",
       [&] {
         write_file(
             work("MAIN._"),
             menu_of({{" 1 1", "one"}, {" 2 1", "two"}, {" 3 1", "three"}}));
         write_file(work("SUB._"), sub);
         write_file(work("TOP._"), top);
         fs::create_directory(work("lbl"));
         fs::create_hard_link(work("SUB._"), work("lbl/MAIN.1_"));
         if (!kWindows) fs::create_symlink("../TOP._", work("lbl/MAIN.2_"));
       },
       kWindows ? std::vector<std::string>{native("lbl/MAIN.1_")}
                : std::vector<std::string>{native("lbl/MAIN.1_"),
                                           native("lbl/MAIN.2_")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work(""));
    fs::create_directory(work(""));
    c.make();
    config(c.config);
    Tree menus;
    for (const auto& [name, bytes] : tree()) {
      if (bytes.find(kHeader.substr(4)) != std::string::npos) {
        menus[name] = bytes;
      }
    }
    for (const char* mode : {"-v", "-nv"}) {
      SCOPED_TRACE(mode);
      const RunResult result = run({mode, c.pattern});
      EXPECT_EQ(result.status, 1);
      const std::string would =
          mode == std::string("-nv") ? "would fail: " : "";
      for (const std::string& label : c.refused) {
        EXPECT_NE(
            result.out.find("Can't create " + label + "\n  => " + label + ": " +
                            would + "can't create (a menu file)\n"),
            std::string::npos)
            << result.out;
      }
      Tree after = tree();
      for (const auto& [name, bytes] : menus) {
        EXPECT_EQ(after[name], bytes) << name;
      }
    }
  }
}

// Where no new file can be made, the labels that are there are still
// labels: compared, written over, or given their times, and the dry run
// says the same as the real one.
TEST_F(QuorvTest, ExistingLabelsAreWrittenWhereNoNewFileCanBeMade) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  const uid_t nobody = 65534;
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  write_file(work("A._"), menu_of({{" 1 1", "one"},
                                   {" 2 1", "two"},
                                   {" 3 1", "three"},
                                   {" 4 1", "four"}}));
  config("ld lbl\r\n");
  const auto make_labels = [&] {
    write_file(work("lbl/A.1_"), "one\r\n");
    write_file(work("lbl/A.2_"), "old\r\n");
    write_file(work("lbl/A.4_"), "four\r\n");
    ASSERT_EQ(::chmod(work("lbl/A.1_").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(work("lbl/A.2_").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(work("lbl/A.4_").c_str(), 0644), 0);
  };
  make_labels();
  const std::string report =
      kBanner + "A._ :\n 1 (    1) : one\n  => lbl/A.1_: unchanged\n";
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    Launch launch;
    launch.uid = nobody;
    launch.args = {"-v"};
    if (dry) launch.args.push_back("-n");
    const RunResult result = finish(start(launch));
    EXPECT_EQ(result.status, 1);
    const std::string fail = dry ? "would fail: " : "";
    EXPECT_EQ(result.out,
              report + " 2 (    1) : two\n  => lbl/A.2_: " +
                  (dry ? "would change" : "changed") +
                  "\n 3 (    1) : three\nCan't create lbl/A.3_\n"
                  "  => lbl/A.3_: " +
                  fail +
                  "can't create (Permission denied)\n"
                  " 4 (    1) : four\n"
                  "  => lbl/A.4_: unchanged (current; its times stay its "
                  "owner's, root)\n");
    EXPECT_EQ(read_file(work("lbl/A.2_")), dry ? "old\r\n" : "two\r\n");
    EXPECT_FALSE(fs::exists(work("lbl/A.3_")));
  }

  // A full disk: what needs no new block is done all the same.
  Mount small(work("lbl"));
  small.mounted =
      ::mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!small.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  make_labels();
  {
    std::ofstream filler(work("lbl/filler"), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const RunResult full = run({"-v"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.out.find("  => lbl/A.1_: unchanged\n"), std::string::npos)
      << full.out;
  EXPECT_NE(full.out.find("  => lbl/A.2_: changed\n"), std::string::npos)
      << full.out;
  EXPECT_NE(full.out.find("  => lbl/A.3_: can't write (No space left on "
                          "device)\n"),
            std::string::npos)
      << full.out;
  EXPECT_EQ(read_file(work("lbl/A.2_")), "two\r\n");
  EXPECT_FALSE(fs::exists(work("lbl/A.3_")));
}

TEST_F(QuorvTest, NewLabelsAppearWholeOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directory(work("lbl"));
  Mount small(work("lbl"));
  small.mounted =
      ::mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!small.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  // Each label takes a page of the 64 KiB: most cannot be written.
  const Tree labels = write_menus(work(""), 2, 20, "a text");
  config("ld lbl\r\n");
  const RunResult full = run({});
  EXPECT_EQ(full.status, 1);
  int made = 0;
  for (const auto& [name, bytes] : labels) {
    if (!fs::exists(work(name))) continue;
    EXPECT_EQ(read_file(work(name)), bytes) << name;
    ++made;
  }
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 40);
  const std::string failed = std::to_string(40 - made) + " labels not written";
  EXPECT_NE(full.err.find(failed), std::string::npos) << full.err;
  EXPECT_NE(full.err.find(kWindows ? "Disk full" : "No space left on device"),
            std::string::npos)
      << full.err;

  // Killed at any moment of a first run: every label there is whole.
  ASSERT_EQ(::umount2(small.path.c_str(), MNT_DETACH), 0);
  small.mounted = false;
  const Tree many = write_menus(work(""), 20, 50, "a text");
  const RunResult whole = run({});
  ASSERT_EQ(whole.status, 0);
  std::mt19937 random(19970621);
  std::uniform_int_distribution<long> delay_us(
      0, static_cast<long>(whole.seconds * 1.2e6));
  int partial = 0;
  for (int round = 0; round < 30; ++round) {
    // Wine may still be removing the killed run's lock file meanwhile.
    std::error_code busy;
    for (int tries = 0; fs::remove_all(work("lbl"), busy), busy && tries < 100;
         ++tries) {
      ::usleep(10000);
    }
    fs::create_directory(work("lbl"));
    const pid_t pid = start(Launch());
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    finish(pid);
    int present = 0;
    for (const auto& entry : fs::directory_iterator(work("lbl"))) {
      const std::string name = "lbl/" + entry.path().filename().string();
      // The lock file stays; a killed quorv.exe leaves the hidden file it
      // was writing, and its lock file until Wine has seen to its handles.
      if (name == "lbl/.quorv-lock" ||
          (kWindows && name.rfind("lbl/.quorv-", 0) == 0)) {
        continue;
      }
      ASSERT_TRUE(many.count(name)) << name;
      EXPECT_EQ(read_file(entry.path().string()), many.at(name)) << name;
      ++present;
    }
    if (present > 0 && present < static_cast<int>(many.size())) ++partial;
  }
  EXPECT_GT(partial, 0) << "no kill came while labels were written";
  // The next run into the folder makes the rest and leaves no temporary.
  EXPECT_EQ(run({}).status, 0);
  Tree want = many;
  want["lbl"] = "<dir>";
  Tree after = tree();
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.rfind("lbl/", 0) == 0 || it->first == "lbl"
             ? std::next(it)
             : after.erase(it);
  }
  EXPECT_EQ(after, want);
}

TEST_F(QuorvTest, ReadOnlyLabelIsReadOnlyForRootToo) {
  write_file(work("A._"), menu_of({{" 1 1", "new"}, {" 2 1", "same"}}));
  write_file(work("A.1_"), "old\r\n");
  write_file(work("A.2_"), "same\r\n");
  fs::permissions(work("A.1_"), fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(work("A.2_"), fs::perms::owner_read | fs::perms::group_read);
  config("");
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    age(work("A.2_"));
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    const std::string would = mode == std::string("-nv") ? "would fail: " : "";
    EXPECT_EQ(result.out, kBanner +
                              "A._ :\n 1 (    1) : new\nCan't create A.1_\n"
                              "  => A.1_: " +
                              would +
                              "can't create (read-only)\n"
                              " 2 (    1) : same\n  => A.2_: unchanged\n");
    EXPECT_EQ(read_file(work("A.1_")), "old\r\n");
    EXPECT_EQ(read_file(work("A.2_")), "same\r\n");
  }
  // An unchanged read-only label gets its times like any other.
  EXPECT_GT(stat_of(work("A.2_")).st_mtime, 1000);
}

TEST_F(QuorvTest, LinksInTheLabelFolderAreFollowedOnlyForTheirOwners) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "the links are owned by another user";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), nobody, nobody), 0);
  std::string menu = kHeader + "\n";
  for (int e = 1; e <= 8; ++e) {
    menu +=
        row(" " + std::to_string(e) + " 1", "text " + std::to_string(e)) + "\n";
  }
  write_file(work("M._"), menu);
  config("ld lbl\r\n");
  const auto owned_link = [](const std::string& target, const std::string& link,
                             uid_t owner) {
    fs::create_symlink(target, link);
    EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
  };
  // Root's file elsewhere, reached by a link another user planted.
  write_file(tmp_ / "secret", "root's own\n");
  ASSERT_EQ(::chmod((tmp_ / "secret").c_str(), 0600), 0);
  owned_link(tmp_ / "secret", work("lbl/M.1_"), nobody);
  // That user's own file: followed.
  write_file(work("lbl/theirs"), "old\r\n");
  ASSERT_EQ(::chown(work("lbl/theirs").c_str(), nobody, nobody), 0);
  owned_link("theirs", work("lbl/M.2_"), nobody);
  // A chain through a link of root's.
  write_file(tmp_ / "chained", "root's too\n");
  owned_link(tmp_ / "chained", tmp_ / "root-link", 0);
  owned_link(tmp_ / "root-link", work("lbl/M.3_"), nobody);
  // Root's own dangling link: its target is made, as always.
  owned_link(tmp_ / "made", work("lbl/M.4_"), 0);
  // Root's file with a second name in that user's folder.
  write_file(tmp_ / "hard", "root's hard\n");
  fs::create_hard_link(tmp_ / "hard", work("lbl/M.5_"));
  // Devices: a terminal and a block device never; /dev/full as before.
  owned_link("/dev/tty", work("lbl/M.6_"), 0);
  const bool loop = fs::exists("/dev/loop0");
  if (loop) owned_link("/dev/loop0", work("lbl/M.7_"), 0);
  owned_link("/dev/full", work("lbl/M.8_"), 0);

  const Tree before = read_tree(tmp_.path());
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    const bool dry = mode == std::string("-nv");
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    const auto said = [&](int entry, const std::string& what) {
      const std::string label = "lbl/M." + std::to_string(entry) + "_";
      EXPECT_NE(result.out.find("  => " + label + ": " + what + "\n"),
                std::string::npos)
          << label << "\n"
          << result.out;
    };
    const std::string fail =
        dry ? "would fail: can't create (" : "can't create (";
    said(1, fail + "a link owned by another user)");
    said(2, dry ? "would change" : "changed");
    said(3, fail + "a link owned by another user)");
    said(4, dry ? "would create" : "new");
    said(5, fail + "it has other names and is not the label folder owner's)");
    said(6, fail + "a device)");
    if (loop) said(7, fail + "a device)");
    said(8, dry ? "would change" : "can't write (No space left on device)");
  }
  EXPECT_EQ(read_file(tmp_ / "secret"), "root's own\n");
  EXPECT_EQ(read_file(tmp_ / "chained"), "root's too\n");
  EXPECT_EQ(read_file(tmp_ / "hard"), "root's hard\n");
  EXPECT_EQ(read_file(work("lbl/theirs")), "text 2\r\n");
  EXPECT_EQ(read_file(tmp_ / "made"), "text 4\r\n");
  if (!loop) std::cout << "[ skipped ] no /dev/loop0 to link to\n";
}

// Every link on the way meets the rule, also one in the middle of another
// link's target: root's own link through another user's link to a folder
// of root's reaches no file of root's.
TEST_F(QuorvTest, LinkInTheMiddleOfATargetPathMeetsTheRule) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "the link is another user's";
  const uid_t nobody = 65534;
  fs::create_directory(work("lbl"));
  fs::create_directory(tmp_ / "root");
  write_file(tmp_ / "root/secret", "root's own\n");
  fs::create_directory(tmp_ / "pub");
  fs::create_symlink(tmp_ / "root", tmp_ / "pub/evil");
  ASSERT_EQ(::lchown((tmp_ / "pub/evil").c_str(), nobody, nobody), 0);
  fs::create_symlink(tmp_ / "pub/evil/secret", work("lbl/M.1_"));
  write_file(work("M._"), menu_of({{" 1 1", "text 1"}}));
  config("ld lbl\r\n");
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.out.find("  => lbl/M.1_: " +
                        std::string(mode[1] == 'n' ? "would fail: " : "") +
                        "can't create (a link owned by another user)\n"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(read_file(tmp_ / "root/secret"), "root's own\n");
  }
}

// The file a link leads to is judged, and then that very file is opened:
// a link swapped in between cannot send the write elsewhere.
TEST_F(QuorvTest, LinkSwappedBetweenJudgingAndOpeningChangesNothing) {
  if (!have_strace()) GTEST_SKIP() << "strace holds the look back";
  if (::geteuid() != 0) GTEST_SKIP() << "the swapped link is another user's";
  const uid_t nobody = 65534;
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), nobody, nobody), 0);
  const std::string theirs = tmp_ / "theirs";
  write_file(theirs, "old\r\n");
  ASSERT_EQ(::chown(theirs.c_str(), nobody, nobody), 0);
  write_file(tmp_ / "secret", "root's own\n");
  // Root's own link, which the run rightly follows.
  fs::create_symlink(theirs, work("lbl/M.1_"));
  write_file(work("M._"), menu_of({{" 1 1", "text 1"}}));
  config("ld lbl\r\n");
  Launch launch;
  // Every look at the link's target waits, the first while being judged.
  launch.wrapper = {
      "strace", "-f",
      "-o",     "/dev/null",
      "-P",     theirs,
      "-e",     "trace=fstat,newfstatat,lstat,stat",
      "-e",     "inject=fstat,newfstatat,lstat,stat:delay_exit=600000"};
  const pid_t pid = start(launch);
  ::usleep(300000);
  // Meanwhile the folder's owner swaps the link for one to root's file.
  fs::remove(work("lbl/M.1_"));
  fs::create_symlink(tmp_ / "secret", work("lbl/M.1_"));
  ASSERT_EQ(::lchown(work("lbl/M.1_").c_str(), nobody, nobody), 0);
  const RunResult result = finish(pid);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(tmp_ / "secret"), "root's own\n");
  EXPECT_EQ(read_file(theirs), "text 1\r\n");
}

// A stale label that becomes a menu between its check and its removal
// stays: a header line written into it, or a menu moved over its name,
// while the removal's first step is held back.
TEST_F(QuorvTest, StaleLabelThatChangesBeforeItsRemovalStays) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "strace holds it back";
  const std::string menu = menu_of({{" 9 1", "a menu"}});
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::string said;
    std::string first;  // The first line the file then holds.
  };
  const Case cases[] = {
      {"a header line written into it",
       [&] {
         std::FILE* file = std::fopen(work("lbl/MAIN.2_").c_str(), "ab");
         std::fputs(menu.c_str(), file);
         std::fclose(file);
       },
       "  => lbl/MAIN.2_: not removed (a menu file)\n", "old\r\n"},
      {"a menu moved over it",
       [&] {
         write_file(work("OTHER.TXT"), menu);
         fs::rename(work("OTHER.TXT"), work("lbl/MAIN.2_"));
       },
       "Can't remove lbl/MAIN.2_\n", first_line(menu)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
    write_file(work("lbl/MAIN.2_"), "old\r\n");
    config("ld lbl\r\n");
    Launch launch;
    launch.args = {"--prune", "-v"};
    launch.wrapper = {"strace", "-f",
                      "-o",     "/dev/null",
                      "-e",     "trace=renameat2",
                      "-e",     "inject=renameat2:delay_enter=1000000:when=1"};
    const pid_t pid = start(launch);
    for (int tries = 0; !fs::exists(work("lbl/MAIN.1_")) && tries < 1000;
         ++tries) {
      ::usleep(5000);
    }
    ::usleep(300000);
    c.meanwhile();
    const RunResult result = finish(pid);
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Removed"), std::string::npos) << result.out;
    EXPECT_EQ(first_line(read_file(work("lbl/MAIN.2_"))), c.first);
    EXPECT_NE(read_file(work("lbl/MAIN.2_")).find("a menu"), std::string::npos);
    EXPECT_FALSE(fs::exists(work("lbl/.quorv-removing.MAIN.2_")));
  }
}

// Another user's link to a kernel interface that user owns (the comm file
// of their own process, which names it) is never followed: writing there
// is not writing a file of theirs. The dry run says so too.
TEST_F(QuorvTest, AnotherUsersLinkToAKernelFileIsRefused) {
  if (kWindows || ::geteuid() != 0) {
    GTEST_SKIP() << "root, and a process of another user's";
  }
  const uid_t nobody = 65534;
  const pid_t theirs = ::fork();
  if (theirs == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(theirs, 0);
  const std::string comm = "/proc/" + std::to_string(theirs) + "/comm";
  for (int tries = 0; tries < 200 && read_file(comm) != "sleep\n"; ++tries) {
    ::usleep(10000);
  }
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), nobody, nobody), 0);
  fs::create_symlink(comm, work("lbl/M.1_"));
  ASSERT_EQ(::lchown(work("lbl/M.1_").c_str(), nobody, nobody), 0);
  write_file(work("M._"), menu_of({{" 1 1", "renamed"}}));
  config("ld lbl\r\n");
  const RunResult dry = run({"-nv"});
  const RunResult result = run({"-v"});
  const std::string name = read_file(comm);
  ::kill(theirs, SIGKILL);
  ::waitpid(theirs, nullptr, 0);
  EXPECT_EQ(name, "sleep\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("  => lbl/M.1_: can't create (a kernel file)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(dry.out.find("  => lbl/M.1_: would fail: can't create (a kernel "
                         "file)\n"),
            std::string::npos)
      << dry.out;
}

// The label folder is reached by the walk of its labels: ld through
// another user's link to a folder of root's writes nothing there, as the
// same link one level down would not; the dry run says the same.
TEST_F(QuorvTest, LabelFolderThroughAnotherUsersLinkMeetsTheLinkRule) {
  if (kWindows || ::geteuid() != 0)
    GTEST_SKIP() << "the link is another user's";
  const uid_t nobody = 65534;
  const std::string roots = tmp_ / "roots";
  fs::create_directory(roots);
  fs::permissions(roots, fs::perms(0700));
  write_file(roots + "/M.1_", "root's own\r\n");
  fs::create_symlink(roots, work("cur"));
  ASSERT_EQ(::lchown(work("cur").c_str(), nobody, nobody), 0);
  write_file(work("M._"), menu_of({{" 1 1", "their choice"}, {" 2 1", "new"}}));
  config("ld cur\r\n");
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.out.find(
            "cur/M.1_: " + std::string(mode[1] == 'n' ? "would fail: " : "") +
            "can't create (a link owned by another user)"),
        std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(
            "cur/M.2_: " + std::string(mode[1] == 'n' ? "would fail: " : "") +
            "can't create (a link owned by another user)"),
        std::string::npos)
        << result.out;
  }
  EXPECT_EQ(read_file(roots + "/M.1_"), "root's own\r\n");
  EXPECT_FALSE(fs::exists(roots + "/M.2_"));
  // A link of the folder's own owner is followed, and its labels written.
  ASSERT_EQ(::chown(roots.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown((roots + "/M.1_").c_str(), nobody, nobody), 0);
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(read_file(roots + "/M.1_"), "their choice\r\n");
}

// A label that holds its text already is unchanged wherever writing is
// refused: a read-only mount, an immutable or append-only file. One that
// must change fails with the reason the open for writing met.
TEST_F(QuorvTest, LabelThatHoldsItsTextIsUnchangedWhereWritingIsRefused) {
  if (kWindows || ::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  fs::create_directory(work("lbl"));
  fs::create_directory(work("ro"));
  write_file(work("lbl/M.1_"), "one\r\n");
  write_file(work("lbl/M.2_"), "old\r\n");
  const std::string ro = work("ro");
  if (std::system(("mount --bind '" + work("lbl") + "' '" + ro +
                   "' 2>/dev/null && mount -o remount,ro,bind '" + ro +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    (void)!std::system(("umount '" + ro + "' 2>/dev/null").c_str());
    GTEST_SKIP() << "no read-only bind mount here";
  }
  write_file(work("M._"), menu_of({{" 1 1", "one"}, {" 2 1", "new"}}));
  config("ld ro\r\n");
  const RunResult check = run({"--check"});
  const RunResult real = run({"-v"});
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  const RunResult current = run({"--check"});
  const RunResult unchanged = run({"-v"});
  (void)!std::system(("umount '" + ro + "'").c_str());
  EXPECT_EQ(check.status, 2) << check.out;
  EXPECT_EQ(real.status, 1);
  EXPECT_NE(real.out.find("  => ro/M.1_: unchanged"), std::string::npos)
      << real.out;
  EXPECT_NE(real.out.find("  => ro/M.2_: can't create (Read-only file system)"),
            std::string::npos)
      << real.out;
  EXPECT_EQ(current.status, 0) << current.out;
  EXPECT_EQ(current.out, "");
  EXPECT_EQ(unchanged.status, 0) << unchanged.out << unchanged.err;
  EXPECT_EQ(read_file(work("lbl/M.2_")), "old\r\n");
  // Marked immutable, where the file system has the mark.
  if (std::system(
          ("chattr +i '" + work("lbl/M.1_") + "' 2>/dev/null").c_str()) != 0) {
    return;
  }
  config("ld lbl\r\n");
  const RunResult immutable = run({"-v"});
  const RunResult immutable_check = run({"--check"});
  (void)!std::system(("chattr -i '" + work("lbl/M.1_") + "'").c_str());
  EXPECT_EQ(immutable.status, 0) << immutable.out;
  EXPECT_NE(immutable.out.find("  => lbl/M.1_: unchanged"), std::string::npos)
      << immutable.out;
  EXPECT_EQ(immutable_check.status, 0) << immutable_check.out;
}

// A new label through a dangling link of the user's own is made whole in
// its target's folder, or not at all: a full disk leaves no empty file.
TEST_F(QuorvTest, TargetOfADanglingLinkIsMadeWholeOrNotAtAll) {
  if (kWindows || ::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string full = tmp_ / "full";
  fs::create_directory(full);
  if (std::system(
          ("mount -t tmpfs -o size=64k quorv-full '" + full + "' 2>/dev/null")
              .c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  // Fill it to the last block.
  {
    std::ofstream filler(full + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  fs::create_directory(work("lbl"));
  fs::create_symlink(full + "/target", work("lbl/M.1_"));
  write_file(work("M._"), menu_of({{" 1 1", std::string(40, 't')}}));
  config("ld lbl\r\n");
  const RunResult result = run({"-v"});
  const bool made = fs::exists(full + "/target");
  (void)!std::system(("umount '" + full + "'").c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Can't write lbl/M.1_"), std::string::npos)
      << result.out;
  EXPECT_FALSE(made);
  // With room, the target is made, and the label is new.
  const RunResult roomy = run({"-v"});
  EXPECT_EQ(roomy.status, 0) << roomy.out;
  EXPECT_NE(roomy.out.find("  => lbl/M.1_: new"), std::string::npos)
      << roomy.out;
  EXPECT_EQ(read_file(full + "/target"), std::string(40, 't') + "\r\n");
}

// The folder is held from the start: a link to it switched mid-run sends
// no label into the other folder.
TEST_F(QuorvTest, LabelFolderSwitchedMidRunKeepsItsLabels) {
  if (!have_strace()) GTEST_SKIP() << "strace holds the writes back";
  fs::create_directory(work("lbl1"));
  fs::create_directory(work("lbl2"));
  fs::create_directory_symlink("lbl1", work("cur"));
  write_file(work("M._"), numbered_menu(5));
  config("ld cur\r\n");
  Launch launch;
  launch.wrapper = {
      "strace", "-f",           "-o", "/dev/null",
      "-e",     "trace=linkat", "-e", "inject=linkat:delay_exit=200000"};
  const pid_t pid = start(launch);
  for (int tries = 0; !fs::exists(work("lbl1/M.1_")) && tries < 1000; ++tries)
    ::usleep(5000);
  fs::remove(work("cur"));
  fs::create_directory_symlink("lbl2", work("cur"));
  const RunResult result = finish(pid);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_empty(work("lbl2")));
  for (int entry = 1; entry <= 5; ++entry) {
    const std::string name = "lbl1/M." + std::to_string(entry) + "_";
    EXPECT_EQ(read_file(work(name)), "text " + std::to_string(entry) + "\r\n")
        << name;
  }
}

// A folder that may be written and searched but not read is locked by a
// hidden file in it; one where not even that can be made says so.
TEST_F(QuorvTest, UnreadableLabelFolderIsLockedOrSaysWhyNot) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "root reads every folder";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), nobody, nobody), 0);
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  config("ld lbl\r\n");
  Launch launch;
  launch.uid = nobody;
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0333), 0);
  RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::exists(work("lbl/.quorv-lock")));
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one\r\n");

  // Neither readable nor writable: the existing label is still written.
  fs::remove(work("lbl/.quorv-lock"));
  write_file(work("lbl/M.1_"), "old\r\n");
  ASSERT_EQ(::chown(work("lbl/M.1_").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0111), 0);
  result = finish(start(launch));
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0755), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "quorv: label directory lbl/ is not locked against another run: "
            "it cannot be read, and no lock file can be made in it: "
            "Permission denied\n");
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one\r\n");

  // Readable, but no lock file can be made: the folder's own lock keeps
  // out the runs of this machine only, which the dry run foretells.
  write_file(work("lbl/M.1_"), "old\r\n");
  ASSERT_EQ(::chown(work("lbl/M.1_").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0555), 0);
  const std::string machine_only =
      "quorv: label directory lbl/ is locked only against runs on this "
      "machine, not against another machine's: no lock file can be made in "
      "it: Permission denied\n";
  for (const char* dry : {"-n", ""}) {
    SCOPED_TRACE(dry);
    launch.args = {dry};
    if (*dry == '\0') launch.args.clear();
    result = finish(start(launch));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, machine_only);
  }
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0755), 0);
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one\r\n");
}

// On a file system without unnamed files (a network share), a new label
// is written under a hidden name and named once whole: killed at any moment
// of a first run, the label folder holds whole labels only, and the next
// run leaves no temporary. So also where hard links, and then a rename
// that replaces nothing, are refused.
TEST_F(QuorvTest, NewLabelsAreWholeWhereNoUnnamedFileCanBeMade) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 100);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  const Tree many = write_menus(work(""), 2, 50, "a text");
  config("ld " + lbl + "\r\n");
  const auto labels_there = [&](bool every) {
    int present = 0;
    for (const auto& entry : fs::directory_iterator(lbl)) {
      const std::string name = "lbl/" + entry.path().filename().string();
      if (name == "lbl/.quorv-lock") continue;
      // What a kill leaves is hidden; the next run removes it.
      if (!every && name.rfind("lbl/.quorv-new-", 0) == 0) continue;
      EXPECT_TRUE(many.count(name)) << name;
      if (many.count(name) != 0) {
        EXPECT_EQ(read_file(entry.path().string()), many.at(name)) << name;
      }
      ++present;
    }
    return present;
  };
  fs::create_directory(lbl);
  const RunResult whole = run({});
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(labels_there(true), 100);
  std::mt19937 random(19970621);
  std::uniform_int_distribution<long> delay_us(
      0, static_cast<long>(whole.seconds * 1.2e6));
  int partial = 0;
  for (int round = 0; round < 30; ++round) {
    fs::remove_all(lbl);
    fs::create_directory(lbl);
    const pid_t pid = start(Launch());
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    finish(pid);
    const int present = labels_there(false);
    if (present > 0 && present < 100) ++partial;
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(labels_there(true), 100);
  }
  EXPECT_GT(partial, 0) << "no kill came while labels were written";

  if (!have_strace()) return;
  // The last: no lock either (a folder in the lock file's place, and no
  // flock), so the labels are made by their names, and the run says once
  // what a kill may do then.
  const std::string unlocked =
      "quorv: label directory " + lbl +
      "/ is not locked against another run: no lock file can be made in it: "
      "Is a directory\n"
      "quorv: label directory " +
      lbl +
      "/ is not locked, and its file system can give a new label its name "
      "only by making it so: a kill while one is written may leave it short\n";
  struct Refused {
    const char* injections;
    std::string said;
    const char* jobs = "";  // Empty: as many as the file system suggests.
  };
  const Refused cases[] = {
      // No folder of the run's own, and a file system that links only
      // within a folder (strace counts a link per thread: one worker):
      // temporaries beside the labels.
      {"inject=mkdirat:error=EACCES", ""},
      {"inject=linkat:error=EXDEV:when=1", "", "1"},
      {"inject=linkat:error=EPERM", ""},
      {"inject=linkat:error=EPERM;inject=renameat2:error=EINVAL", ""},
      {"inject=linkat:error=EPERM;inject=renameat2:error=EINVAL;"
       "inject=flock:error=ENOLCK",
       unlocked}};
  for (const auto& [refused, said, jobs] : cases) {
    SCOPED_TRACE(refused);
    fs::remove_all(lbl);
    fs::create_directory(lbl);
    if (!said.empty()) fs::create_directory(lbl + "/.quorv-lock");
    Launch launch;
    if (*jobs != '\0') launch.args = {"-j", jobs};
    launch.wrapper = {"strace", "-f", "-o", "/dev/null"};
    std::istringstream injections(refused);
    for (std::string one; std::getline(injections, one, ';');) {
      launch.wrapper.push_back("-e");
      launch.wrapper.push_back(one);
    }
    const RunResult result = finish(start(launch));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, said);
    EXPECT_EQ(labels_there(true), 100);
  }
}

// The temporaries killed runs left: the next run that holds the lock
// removes its own user's, and with -v names another user's, which stay; a
// dry run names them too and removes nothing.
TEST_F(QuorvTest, TemporariesOfKilledRunsGoOnlyForTheirOwnUser) {
  if (kWindows) GTEST_SKIP() << "Windows removes every temporary it finds";
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's";
  fs::create_directory(work("lbl"));
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  config("ld lbl\r\n");
  const std::string mine = "lbl/.quorv-new-here-10-00ff00ff00ff00ff-1";
  const std::string theirs = "lbl/.quorv-new-there-20-ff00ff00ff00ff00-3";
  write_file(work(mine), "a half");
  write_file(work(theirs), "another half");
  ASSERT_EQ(::chown(work(theirs).c_str(), 65534, 65534), 0);
  const std::string said = "  => " + theirs +
                           ": a temporary of another user's run (uid 65534), "
                           "left as it is\n";
  RunResult result = run({"-v", "-n"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
  EXPECT_TRUE(fs::exists(work(mine)));
  result = run({"-v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(work(mine)));
  EXPECT_EQ(read_file(work(theirs)), "another half");
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one\r\n");
}

// A group folder: the labels one member made (umask 022, so 0644) are
// replaced by a new file of the other member's where they must change,
// with their permission bits; the unchanged ones stay the first member's,
// untouched. A 0444 label and one in a sticky folder are refused with
// their owner named. The dry run says so beforehand.
TEST_F(QuorvTest, GroupFolderLabelsAnotherMemberMadeAreReplaced) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "runs of two users of one group";
  const uid_t first = 65534, second = 65533;
  const gid_t group = 2000;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 02775), 0);
  config("ld lbl\r\n");
  const auto menu = [&](const std::string& one, const std::string& two,
                        const std::string& three,
                        const std::string& four = "four") {
    write_file(
        work("M._"),
        menu_of(
            {{" 1 1", one}, {" 2 1", two}, {" 3 1", three}, {" 4 1", four}}));
  };
  menu("one", "two", "three");
  const mode_t umask_was = ::umask(022);
  Launch as_first;
  as_first.uid = first;
  as_first.gid = group;
  ASSERT_EQ(finish(start(as_first)).status, 0);
  struct stat before;
  ASSERT_EQ(::stat(work("lbl/M.4_").c_str(), &before), 0);

  menu("one, changed", "two", "three");
  Launch as_second;
  as_second.uid = second;
  as_second.gid = group;
  const auto report = [](const std::string& changed) {
    // Current, and its times its owner's: no failure in a group folder.
    const std::string kept =
        ": unchanged (current; its times stay its owner's, nobody)\n";
    return "  => lbl/M.1_: " + changed + "\n  => lbl/M.2_" + kept +
           "  => lbl/M.3_" + kept + "  => lbl/M.4_" + kept;
  };
  // What -v says of each label.
  const auto verdicts = [](const std::string& out) {
    std::istringstream lines(out);
    std::string said;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  => ", 0) == 0) said += line + "\n";
    }
    return said;
  };
  as_second.args = {"-v", "-n"};
  RunResult result = finish(start(as_second));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(verdicts(result.out), report("would change"));
  as_second.args = {"-v"};
  result = finish(start(as_second));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(verdicts(result.out), report("changed"));
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one, changed\r\n");
  struct stat replaced, untouched;
  ASSERT_EQ(::stat(work("lbl/M.1_").c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_uid, second);
  EXPECT_EQ(replaced.st_gid, group);
  EXPECT_EQ(replaced.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(work("lbl/M.4_").c_str(), &untouched), 0);
  EXPECT_EQ(untouched.st_uid, first);
  EXPECT_EQ(untouched.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(untouched.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // The first member's own read-only mark, and a sticky folder that is not
  // the second member's.
  // And one it may not even read: it may be a menu.
  ASSERT_EQ(::chmod(work("lbl/M.2_").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(work("lbl/M.4_").c_str(), 0600), 0);
  menu("one, changed", "two, changed", "three", "four, changed");
  for (const std::string failed : {"would fail: ", ""}) {
    SCOPED_TRACE(failed);
    as_second.args = {"-v"};
    if (!failed.empty()) as_second.args.push_back("-n");
    result = finish(start(as_second));
    EXPECT_EQ(result.status, 1);
    // Without write bits it is read-only, whoever's it is; another's is
    // named by its owner's name, or by its id where there is none.
    EXPECT_NE(result.out.find("  => lbl/M.2_: " + failed +
                              "can't create (read-only)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  => lbl/M.4_: " + failed +
                              "can't create (not writable by uid 65533: "
                              "owned by nobody, mode 0600)\n"),
              std::string::npos)
        << result.out;
    // One hint for each cause met: 0600 is no umask 022's doing.
    const std::string hints =
        "quorv: a read-only label is left as it is until its owner gives it "
        "write permission (chmod u+w) or removes it\n";
    EXPECT_EQ(result.err.substr(result.err.size() -
                                std::min(result.err.size(), hints.size())),
              hints)
        << result.err;
  }
  as_second.args = {"-v"};
  ASSERT_EQ(::chmod(work("lbl").c_str(), 03775), 0);
  menu("one, changed", "two, changed", "three, changed", "four, changed");
  result = finish(start(as_second));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("  => lbl/M.3_: can't create (owned by nobody in "
                            "a sticky folder: only the label's owner or the "
                            "folder's, root, may replace it)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("first: lbl/M.2_: read-only"), std::string::npos)
      << result.err;
  // The folder by names; the hints of read-only and of the sticky bit, and
  // no umask hint, which would not mend these.
  EXPECT_NE(result.err.find("exists, owner root, group gid 2000, mode 3775\n"
                            "quorv: a read-only label is left as it is until "
                            "its owner gives it write permission (chmod u+w) "
                            "or removes it\n"
                            "quorv: in a sticky folder another member's label "
                            "is replaced only by its owner or the folder's: "
                            "let one of them run, or clear the folder's "
                            "sticky bit (chmod -t)\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("umask"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(work("lbl/M.3_")), "three\r\n");
  ::umask(umask_was);
}

// A group folder without the setgid bit, under umask 027: a label another
// member replaces keeps its group (and so the rest of the group keeps
// reading it), and its mode, which the umask would not have given it. A user
// outside the label's group, whose new file would take another group, is
// refused with both groups named, by the dry run as by the run.
TEST_F(QuorvTest, ReplacedLabelKeepsItsGroupOrIsRefused) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "runs of three users";
  const gid_t group = 2000;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0777), 0);
  config("ld lbl\r\n");
  write_file(work("M._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  const mode_t umask_was = ::umask(027);
  Launch first;
  first.uid = 65534;
  first.gid = group;
  ASSERT_EQ(finish(start(first)).status, 0);

  // A mode the umask would not give a new file.
  ASSERT_EQ(::chmod(work("lbl/M.1_").c_str(), 0644), 0);
  write_file(work("M._"), menu_of({{" 1 1", "one, changed"}, {" 2 1", "two"}}));
  Launch member;
  member.uid = 65533;
  member.groups = {group};
  member.args = {"-v"};
  RunResult result = finish(start(member));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("  => lbl/M.1_: changed\n"), std::string::npos)
      << result.out;
  struct stat replaced;
  ASSERT_EQ(::stat(work("lbl/M.1_").c_str(), &replaced), 0);
  EXPECT_EQ(read_file(work("lbl/M.1_")), "one, changed\r\n");
  EXPECT_EQ(replaced.st_uid, 65533u);
  EXPECT_EQ(replaced.st_gid, group);
  EXPECT_EQ(replaced.st_mode & 07777, 0644u);

  // One the outsider may read but not write; a new file of its would
  // have its own group.
  ASSERT_EQ(::chmod(work("lbl/M.2_").c_str(), 0644), 0);
  write_file(work("M._"),
             menu_of({{" 1 1", "one, changed"}, {" 2 1", "two, changed"}}));
  Launch outsider;
  outsider.uid = 65532;
  for (const std::string would : {"would fail: ", ""}) {
    SCOPED_TRACE(would);
    outsider.args = {"-v"};
    if (!would.empty()) outsider.args.push_back("-n");
    result = finish(start(outsider));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("  => lbl/M.2_: " + would +
                              "can't create (its group gid 2000 is not one "
                              "of uid 65532's, and a new file in its place "
                              "would have the group gid 65532)\n"),
              std::string::npos)
        << result.out;
    struct stat kept;
    ASSERT_EQ(::stat(work("lbl/M.2_").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_uid, 65534u);
    EXPECT_EQ(kept.st_gid, group);
    EXPECT_EQ(read_file(work("lbl/M.2_")), "two\r\n");
  }
  ::umask(umask_was);
}

// A stale label set aside for its removal that turns out to hold a menu
// header line goes back to its name; where another file took the name
// meanwhile, it stays under its hidden name, and the run says which. The
// removal's rename is slowed by strace, for the test to change both.
TEST_F(QuorvTest, SetAsideLabelThatCannotHaveItsNameBackIsSaid) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "a rename slowed by strace";
  fs::create_directory(work("lbl"));
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  write_file(work("lbl/M.2_"), "stale\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune", "-q"};
  launch.wrapper = {"strace",
                    "-o",
                    "/dev/null",
                    "-e",
                    "trace=renameat2",
                    "-e",
                    "inject=renameat2:delay_exit=300000:when=1"};
  const pid_t pid = start(launch);
  const std::string hidden = work("lbl/.quorv-removing.M.2_");
  for (int tries = 0; !fs::exists(hidden) && tries < 1000; ++tries) {
    ::usleep(2000);
  }
  ASSERT_TRUE(fs::exists(hidden));
  write_file(hidden, menu_of({{" 1 1", "a menu after all"}}));
  write_file(work("lbl/M.2_"), "another file\r\n");
  const RunResult result = finish(pid);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Can't remove lbl/M.2_\n");
  EXPECT_NE(result.err.find("it stays under the hidden name "
                            "lbl/.quorv-removing.M.2_: File exists"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("lbl/M.2_")), "another file\r\n");
  EXPECT_EQ(read_file(hidden), menu_of({{" 1 1", "a menu after all"}}));
}

// Windows: a label another program holds open, sharing only its reading,
// is compared through an open for reading, as on a read-only mount: one
// that holds its text already is unchanged, one that does not is refused
// for the sharing.
TEST_F(QuorvTest, LabelHeldOpenForReadingIsComparedAsItIs) {
  const fs::path holder = fs::path(QUORV_EXE).parent_path() / "hold_open.exe";
  if (!kWindows || !fs::exists(holder)) {
    GTEST_SKIP() << "a Windows program that holds a file open";
  }
  fs::create_directory(work("lbl"));
  write_file(work("M._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  config("ld lbl\r\n");
  for (const std::string held : {"lbl\\M.1_", "lbl\\M.2_"}) {
    SCOPED_TRACE(held);
    write_file(work("lbl/M.1_"), "one\r\n");
    write_file(work("lbl/M.2_"), "old\r\n");
    const pid_t pid = start_holding(holder, {held, "20"});
    ASSERT_GT(pid, 0);
    const RunResult result = run({"-v"});
    ::kill(pid, SIGKILL);
    finish(pid, tmp_ / "held", tmp_ / "held.err");
    if (held == "lbl\\M.1_") {
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_NE(result.out.find("  => lbl\\M.1_: unchanged\n"),
                std::string::npos)
          << result.out;
    } else {
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_NE(result.out.find("Can't create lbl\\M.2_\n"), std::string::npos)
          << result.out;
      EXPECT_EQ(read_file(work("lbl/M.2_")), "old\r\n");
    }
  }
}

// Windows: a check waits while a run holds the label folder's lock file
// (here another program holds it, sharing nothing, as a run does), says so
// as a run does, and then checks.
TEST_F(QuorvTest, CheckWaitsWhileTheLockFileIsHeld) {
  const fs::path holder = fs::path(QUORV_EXE).parent_path() / "hold_open.exe";
  if (!kWindows || !fs::exists(holder)) {
    GTEST_SKIP() << "a Windows program that holds a file open";
  }
  fs::create_directory(work("lbl"));
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  write_file(work("lbl/.quorv-lock"), "");
  config("ld lbl\r\n");
  const pid_t pid = start_holding(holder, {"lbl\\.quorv-lock", "3", "alone"});
  ASSERT_GT(pid, 0);
  const RunResult check = run({"--check"});
  finish(pid, tmp_ / "held", tmp_ / "held.err");
  EXPECT_NE(check.err.find("; waiting for it to finish\n"), std::string::npos)
      << check.err;
  EXPECT_EQ(check.out, "create lbl\\M.1_\n");
  EXPECT_EQ(check.status, 1);
}

// Another user's link is followed only when it is the last link, to that
// user's own file: one that leads on to another link (here the running
// user's, which leads back to that user's file) is refused, by the dry run
// as by the run.
TEST_F(QuorvTest, AnotherUsersLinkToALinkIsRefused) {
  if (kWindows || ::geteuid() != 0) GTEST_SKIP() << "links of two owners";
  fs::create_directory(work("lbl"));
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  write_file(work("theirs"), "their own\r\n");
  ASSERT_EQ(::chown(work("theirs").c_str(), 65533, 65533), 0);
  fs::create_symlink(work("theirs"), work("lbl/mine.link"));
  fs::create_symlink("mine.link", work("lbl/M.1_"));
  ASSERT_EQ(::lchown(work("lbl/M.1_").c_str(), 65533, 65533), 0);
  config("ld lbl\r\n");
  for (const std::string would : {"would fail: ", ""}) {
    std::vector<std::string> args = {"-v"};
    if (!would.empty()) args.push_back("-n");
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("  => lbl/M.1_: " + would +
                              "can't create (a link owned by another user)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(read_file(work("theirs")), "their own\r\n");
  }
}

// A survey of the folder that fails part way is not trusted: every name
// then gets the look, and a device in a label's place is never opened.
TEST_F(QuorvTest, FailedSurveyGivesEveryLabelTheLook) {
  if (!have_strace()) GTEST_SKIP() << "strace makes the survey fail";
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  fs::create_directory(work("lbl"));
  // /dev/tty's numbers.
  ASSERT_EQ(::mknod(work("lbl/M.1_").c_str(), S_IFCHR | 0666, makedev(5, 0)),
            0);
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"-v"};
  const std::string log = tmp_ / "strace.log";
  // With a lock file there, as an earlier run left it, the survey is the
  // first listing of the run.
  write_file(work("lbl/.quorv-lock"), "");
  launch.wrapper = {"strace",
                    "-o",
                    log,
                    "-e",
                    "trace=openat,getdents64",
                    "-e",
                    "inject=getdents64:error=EIO:when=1"};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("  => lbl/M.1_: can't create (a device)\n"),
            std::string::npos)
      << result.out;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"M.1_\"") == std::string::npos) continue;
    EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
  }
}

// No file the user names becomes the run's controlling terminal, whatever
// it is (-c /dev/pts/N from a process without one): the configuration, the
// menus and the configuration found are each opened with O_NOCTTY.
TEST_F(QuorvTest, NamedFilesAreNeverMadeTheControllingTerminal) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "strace shows the opens";
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  write_file(work("named.cfg"), "ld .\r\n");
  const std::string log = tmp_ / "strace.log";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "-c", "named.cfg"},
        std::vector<std::string>{"-n"}}) {
    if (args.size() == 1) write_file(work("ulvex.cfg"), "ld .\r\n");
    Launch launch;
    launch.args = args;
    launch.wrapper = {"strace", "-o", log, "-e", "trace=openat,open"};
    EXPECT_EQ(finish(start(launch)).status, 0);
    std::istringstream lines(read_file(log));
    int opened = 0;
    for (std::string line; std::getline(lines, line);) {
      // A walked file is opened again through its descriptor's name.
      if (line.find("\"named.cfg\"") == std::string::npos &&
          line.find("\"M._\"") == std::string::npos &&
          line.find("ulvex.cfg\"") == std::string::npos &&
          line.find("\"/proc/self/fd/") == std::string::npos) {
        continue;
      }
      if (line.find("O_PATH") != std::string::npos ||
          line.find("= -1") != std::string::npos) {
        continue;
      }
      ++opened;
      EXPECT_NE(line.find("O_NOCTTY"), std::string::npos) << line;
    }
    EXPECT_GE(opened, 2) << read_file(log);
  }
}

// On Windows a long name has an 8.3 short name too: a label whose name is
// another label's short name is that label's file, and is refused.
TEST_F(QuorvTest, AnotherLabelsShortNameIsRefusedOnWindows) {
  if (!kWindows) GTEST_SKIP() << "short names are Windows'";
  // Wine's short name for LONGMENUNAME.1_, as `dir /x` shows it.
  write_file(work("LONGMENUNAME._"), menu_of({{" 1 1", "long"}}));
  write_file(work("LONG~C3I._"), menu_of({{" 1 1", "short"}}));
  config("");
  for (const char* mode : {"-v", "-nv"}) {
    SCOPED_TRACE(mode);
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.out.find("Can't create LONG~C3I.1_\n  => LONG~C3I.1_: " +
                        std::string(mode[1] == 'n' ? "would fail: " : "") +
                        "can't create (the short name of LONGMENUNAME.1_)\n"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(read_file(work("LONGMENUNAME.1_")), "long\r\n");
  }
}

TEST_F(QuorvTest, ReservedDeviceNamesAreNoMenusOrLabelsOnWindows) {
  write_file(work("PRN._"), menu_of({{" 1 1", "to paper"}}));
  write_file(work("com3._"), menu_of({{" 1 1", "to a port"}}));
  config("");
  const RunResult result = run({"-v", "*.*"});
  if (kWindows) {
    // To Windows PRN._ is the printer, whatever its extension: the menu is
    // no file to read, and its label would be no file either.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner +
                              "PRN._ :\nCan't open PRN._\n"
                              "com3._ :\nCan't open com3._\n");
    EXPECT_EQ(tree().size(), 2u);
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(work("PRN.1_")), "to paper\r\n");
  }
}

}  // namespace
}  // namespace quorv_e2e
