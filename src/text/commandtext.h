// A command as an admin would type it at a shell prompt, for the line every
// confirmation of a change ends with: what the console will run, to be seen
// and repeated by hand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnfold {

// The words joined with single spaces. A word with control characters has
// them escaped as on the terminal (terminalSafe); a word that is empty or
// holds anything a shell would act on is put in single quotes (a single
// quote inside written '\'' as a shell needs it).
std::string commandText(const std::vector<std::string>& words);

// An empty line and "Runs: COMMAND", with " and N more like it" when the
// same request goes out for `more` other guests too.
std::string runsNote(const std::string& command, std::size_t more = 0);

}  // namespace tarnfold
