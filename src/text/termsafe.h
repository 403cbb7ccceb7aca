// Makes text that came from the cluster safe to write onto the terminal, or
// into the action log, directly: nothing in it can move the cursor, clear the screen, retitle the
// window or make the terminal answer. Only for the program's own terminal
// output; text shown inside whiptail dialogs and the text viewer is passed on
// as it is.
#pragma once

#include <string>
#include <string_view>

namespace tarnfold {

// Clears the terminal and moves the cursor home: the control sequence the
// program writes of its own before a screen it prints itself.
inline constexpr std::string_view clearScreen = "\033[2J\033[H";

// Returns `text` with every control character except tab written visibly:
//   - a C0 control (0x00-0x1f, line feed and carriage return included) or DEL
//     becomes \xHH, for example ESC as \x1b and CR as \x0d;
//   - a C1 control (U+0080-U+009F, encoded as valid UTF-8) becomes \u00HH,
//     for example CSI as \u009b;
//   - every byte that is not part of a valid UTF-8 sequence (stray
//     continuation bytes, truncated or overlong sequences, surrogates, code
//     points above U+10FFFF) becomes \xHH, one escape per byte.
// Hex digits are lower case. All other valid UTF-8 passes unchanged. A
// backslash in the text is left as it is: the escaped form is for reading,
// not for decoding, and a literal "\x1b" in a log line is harmless.
std::string terminalSafe(std::string_view text);

// Returns an action-log message as one line that reads back exactly:
//   - a line feed becomes the two characters \n and a backslash becomes \\;
//   - every other C0 control (tab included), DEL and every C1 control
//     (U+0080-U+009F, encoded as valid UTF-8) becomes \xHH, HH the code
//     point in lower-case hex;
//   - every byte that is not part of a valid UTF-8 sequence becomes \xHH,
//     HH the byte.
// All other valid UTF-8 passes unchanged, so the line holds no control
// character a terminal would act on when an admin reads the log.
std::string logSafe(std::string_view text);

}  // namespace tarnfold
