#include "later_entries.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "path.h"
#include "process.h"

namespace quorv {

namespace {

// Where an entry stands: its number, and its line in the menu `menu` of
// those its base name is read from.
struct Named {
  int number;
  std::size_t menu;
  long line;
};

// Notes where each entry of `reader` stands, read without a word.
void count_entries(Run& run, TextReader& reader, std::size_t menu,
                   std::vector<Named>& seen) {
  scan_text(
      reader, run.none,
      [&](const Entry& entry) {
        seen.push_back({entry.number, menu, entry.line});
        return true;
      },
      [] { return interruption() != 0; }, {}, false);
}

// Notes, of the entries `seen` in the menus `menus`, those whose label a
// later entry names again.
void note_named_again(Run& run, std::vector<Named>& seen,
                      const std::vector<std::string>& menus) {
  std::stable_sort(
      seen.begin(), seen.end(),
      [](const Named& a, const Named& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < seen.size();) {
    std::size_t end = i + 1;
    while (end < seen.size() && seen[end].number == seen[i].number) ++end;
    if (end - i > 1) {
      const Named& last = seen[end - 1];
      run.named_again[last.number] = {static_cast<int>(end - i - 1),
                                      menus[last.menu], last.line};
    }
    i = end;
  }
}

}  // namespace

void count_ahead(Run& run, const std::string& path, std::FILE* file,
                 TextReader& ahead, std::unique_ptr<TextReader>& again) {
  std::vector<Named> seen;
  if (const std::optional<std::string_view> text = ahead.whole()) {
    TextReader copy(*text);
    count_entries(run, copy, 0, seen);
  } else {
    count_entries(run, ahead, 0, seen);
    std::rewind(file);
    again = std::make_unique<TextReader>(file);
  }
  note_named_again(run, seen, {path});
}

SharedBases::SharedBases(Run& run, const std::vector<std::string>& menus)
    : run_(run) {
  for (const std::string& path : menus) {
    bases_[std::string(base_name(split_path(path).name))].menus.push_back(path);
  }
  for (auto group = bases_.begin(); group != bases_.end();) {
    if (group->second.menus.size() < 2) {
      group = bases_.erase(group);
    } else {
      run.shared_bases.insert(group->first);
      ++group;
    }
  }
}

void SharedBases::before(const std::string& path) {
  Group* group = group_of(path);
  if (group == nullptr || group->read++ > 0) return;
  std::vector<Named> seen;
  std::set<FileId> counted;
  for (std::size_t i = 0; i < group->menus.size(); ++i) {
    const InputFile in = run_.disk->open_menu(group->menus[i]);
    // One file under two spellings is read once.
    if (!in.file || !counted.insert(in.id).second) continue;
    TextReader reader(in.file.get());
    count_entries(run_, reader, i, seen);
  }
  note_named_again(run_, seen, group->menus);
}

bool SharedBases::after(const std::string& path) {
  const Group* group = group_of(path);
  return group != nullptr && group->read == group->menus.size();
}

SharedBases::Group* SharedBases::group_of(const std::string& path) {
  const auto group = bases_.find(std::string(base_name(split_path(path).name)));
  return group == bases_.end() ? nullptr : &group->second;
}

}  // namespace quorv
