// Commands as text, in two forms with different readers.
//
// commandText: a command as an admin would type it at a shell prompt, for
// the line every confirmation of a change ends with: what the console will
// run, to be seen and repeated by hand.
//
// commandLineText: a command line as the action log records it: the
// arguments joined by single blanks, each one that could otherwise read as
// several (or several as one) in single quotes as a shell would take it. The
// log's own escaping then makes control characters visible inside the quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// `argument` unchanged when it is not empty and holds no blank, no control
// character (C0, DEL or C1) and no quote; otherwise in single quotes, a
// single quote in it written '"'"'.
std::string quotedArgument(std::string_view argument);

// The quoted arguments joined with single blanks.
std::string commandLineText(const std::vector<std::string>& args);

}  // namespace tarnfold
