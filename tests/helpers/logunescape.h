// Reading an action-log message back into the text that was logged, so that
// tests can check what the log's escaping keeps. The program itself never
// reads a message back: the events it looks for again hold no escapes.
#pragma once

#include <string>
#include <string_view>

namespace tarnfold {

// The reverse of logSafe. \x80 to \x9f read back as the C1 control (two
// bytes of UTF-8); the only text that does not survive a round trip exactly
// is a stray byte 0x80-0x9f outside any UTF-8 sequence, which reads back as
// that C1 control. A backslash before anything else is kept as it is.
std::string logUnescape(std::string_view line);

}  // namespace tarnfold
