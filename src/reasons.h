#ifndef QUORV_REASONS_H_
#define QUORV_REASONS_H_

// The program's own reasons for a failure, as the host files give them:
// English, marked for the catalogue, and turned into the reader's language
// only where they are said (reason_message in language.h). A leaf: the
// host code needs nothing else of the messages.

#include <string>
#include <string_view>
#include <vector>

namespace quorv {

// Marks `english` for xgettext where it is translated later (a table, a
// constant); returns it unchanged.
constexpr const char* tr_noop(const char* english) { return english; }

// The same for a message whose wording differs by host (see tr_host).
constexpr const char* tr_host_noop(const char* english) { return english; }

// A file that was not the one looked at by the time it was acted on.
inline constexpr const char* kReplaced =
    tr_noop("it was replaced while it was looked at");

// Reasons made of a form and values, for reason_message to find again.
inline constexpr const char* kNoLocks =
    tr_noop("its file system has no locks: %1$s");
inline constexpr const char* kNoLockFile =
    tr_noop("it cannot be read, and no lock file can be made in it: %1$s");
inline constexpr const char* kNoLockFileHere =
    tr_noop("no lock file can be made in it: %1$s");
inline constexpr const char* kLineTooLong =
    tr_noop("line %1$d is longer than %2$d bytes");
// Users and groups by name, or as "uid 1001" and "gid 100" where the host
// has none.
inline constexpr const char* kNotYours =
    tr_noop("not writable by %1$s: owned by %2$s, mode %3$s");
inline constexpr const char* kStickyNotYours = tr_noop(
    "owned by %1$s in a sticky folder: only the label's owner or "
    "the folder's, %2$s, may replace it");
inline constexpr const char* kTimesOwners =
    tr_noop("current; its times stay its owner's, %1$s");
inline constexpr const char* kGroupLost = tr_noop(
    "its group %1$s is not one of %2$s's, and a new file in its place would "
    "have the group %3$s");
// A stale label set aside for its removal that could not be put back.
inline constexpr const char* kLeftAside =
    tr_noop("it stays under the hidden name %1$s: %2$s");
// On Windows, a label's name that is another file's 8.3 short name.
inline constexpr const char* kShortNameOf = tr_noop("the short name of %1$s");
inline constexpr const char* kReasonForms[] = {
    kNoLocks,        kNoLockFile,  kNoLockFileHere, kLineTooLong, kNotYours,
    kStickyNotYours, kTimesOwners, kGroupLost,      kLeftAside,   kShortNameOf};

// `form` in English with `args` in place ("%1$s" or "%1$d" is args[0],
// "%%" a percent sign), for a reason that must also be found again by
// reason_message: what the report shows keeps its English.
std::string english_reason(std::string_view form,
                           const std::vector<std::string>& args);

}  // namespace quorv

#endif  // QUORV_REASONS_H_
