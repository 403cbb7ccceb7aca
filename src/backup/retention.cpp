/*
 * Recognises in a backup task's log the platform's refusal to exceed a backup limit, and words the
 * question that offers to prune instead. The sentence is matched by its two fixed halves with the
 * number between them. That number is what the confirmation counts with.
 */
#include "backup/retention.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "text/textfmt.h"

namespace tarnfold {

namespace {

constexpr std::string_view limitStart = "There is a max backup limit of ";
constexpr std::string_view limitEnd = " enforced by the target storage or the vzdump parameters.";

}  // namespace

std::optional<retentionRefusal> findRetentionRefusal(const std::vector<std::string>& log) {
  for (const std::string& line : log) {
    // The job's log says "ERROR: Backup of VM N failed - " before it; only
    // the platform's own sentence is taken.
    size_t at = line.find(limitStart);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(at + limitStart.size());
    // A number too big for long is a parse error, so its line is passed over. So is a limit below
    // 1, which keeps the count of older backups from going negative in the confirmation.
    long limit = 0;
    auto [next, parseError] = std::from_chars(rest.data(), rest.data() + rest.size(), limit);
    if (parseError != std::errc() || limit < 1) continue;
    if (std::string_view(next, rest.data() + rest.size() - next).substr(0, limitEnd.size()) !=
        limitEnd)
      continue;
    // From "ERROR: Backup of VM 101 failed - There is a max backup limit of 3 enforced by ..." the
    // reason starts at "There is" and the limit is 3.
    return retentionRefusal{line.substr(at), limit};
  }
  return std::nullopt;
}

std::string pruneConfirmation(const std::string& what, const std::string& storage,
                              const retentionRefusal& refusal) {
  // The new backup takes one place of the limit: with 3, the 2 newest older ones stay.
  const long older = refusal.Limit - 1;
  std::string kept;
  if (older == 0)
    kept = "1 backup of this guest, the new one: every older backup";
  else if (older == 1)
    kept =
        "2 backups of this guest, the new one and the newest older one: every other older "
        "backup";
  else
    kept = sprintfText(
        "%ld backups of this guest, the new one and the %ld newest older ones: every other older "
        "backup",
        refusal.Limit, older);
  return sprintfText(
      "Back up %s and prune older backups?\n\nThe retention of storage '%s' keeps at most %s of "
      "the guest there is DELETED. Protected backups are kept.",
      what, storage, kept);
}

}  // namespace tarnfold
