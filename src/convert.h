#ifndef QUORV_CONVERT_H_
#define QUORV_CONVERT_H_

// --to-shift-jis: menus an editor saved as UTF-8, written back whole in
// Shift JIS in their own places.

#include <string>
#include <vector>

#include "report.h"

namespace quorv {

struct ConvertRun {
  bool dry = false;      // Say what would be done, and do nothing.
  bool verbose = false;  // Say which JIS characters took their code page
                         // 932 forms.
};

// Converts each of `paths` (on a host whose shell expands no pattern, a
// name with * or ? stands for the files it matches), a line for each on
// `out`. The exit status: 0 when every file is Shift JIS afterwards (with
// `dry`: would be), else 1.
int convert_menus(const std::vector<std::string>& paths, const ConvertRun& run,
                  Report& out);

}  // namespace quorv

#endif  // QUORV_CONVERT_H_
