/*
 * Checks the two functions that make untrusted text fit to show: terminalSafe for output on a
 * terminal and logSafe for lines of the action log. Both replace control characters and invalid
 * UTF-8 with visible escapes and leave valid printable UTF-8 alone. They differ in what must
 * survive: terminalSafe keeps tabs and backslashes as they are, while logSafe escapes both so that
 * logUnescape can restore the input. The tables give the exact output, and the log test also runs
 * that round trip.
 */
#include "text/termsafe.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/logunescape.h"

namespace tarnfold {
namespace {

// Both texts are std::string because an input may contain NUL, which is then given with an
// explicit length.
struct escapeCase {
  const char* What;
  std::string In;
  std::string Out;
};

// Lines a guest's own root user could smuggle into a task log, and what the
// terminal gets instead.
TEST(terminalSafe, HostileTextIsShownEscaped) {
  const escapeCase cases[] = {
      {"bare ESC",
       "a\x1b"
       "b",
       "a\\x1bb"},
      {"CSI erase screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"OSC window title ended by BEL", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"OSC ended by ST", "\x1b]2;t\x1b\\", "\\x1b]2;t\\x1b\\"},
      {"device attribute query", "\x1b[c", "\\x1b[c"},
      {"BEL", "ding\a", "ding\\x07"},
      {"backspaces over text", "rm -rf /\b\b\b\bls", "rm -rf /\\x08\\x08\\x08\\x08ls"},
      {"carriage return overwriting the line", "ERROR\rOK   ", "ERROR\\x0dOK   "},
      {"line feed faking a line of ours", "x\nTask finished: OK", "x\\x0aTask finished: OK"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"C1 range ends", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"C1 OSC as UTF-8",
       "\xc2\x9d"
       "0;t\xc2\x9c",
       "\\u009d0;t\\u009c"},
      {"raw 8-bit CSI (invalid UTF-8)",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"invalid byte",
       "a\xff"
       "b",
       "a\\xffb"},
      {"stray continuation byte", "\x80", "\\x80"},
      {"truncated two-byte sequence at the end", "caf\xc3", "caf\\xc3"},
      {"truncated three-byte sequence before ASCII",
       "\xe6\x97"
       "x",
       "\\xe6\\x97x"},
      {"truncated four-byte sequence", "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"overlong three-byte NUL", "\xe0\x80\x80", "\\xe0\\x80\\x80"},
      {"overlong four-byte", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"UTF-16 surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"lead byte F5", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.In), c.Out) << c.What;
}

// Because backslashes are left alone, the four typed characters \x1b and a real ESC look the same
// in the output. The result is for reading only and cannot be turned back.
TEST(terminalSafe, OrdinaryTextPassesUnchanged) {
  const std::string cases[] = {
      "",
      "INFO: starting new backup job: vzdump 100 --mode snapshot",
      "tab\tseparated\tcolumns",
      "caf\xc3\xa9",                  // é
      "\xe6\x97\xa5\xe6\x9c\xac",     // 日本
      "\xf0\x9f\x98\x80 done",        // an emoji, four bytes
      "\xc2\xa0\xc2\xa9",             // U+00A0 and ©, just above the C1 range
      "\xef\xbf\xbd",                 // U+FFFD
      "\xf4\x8f\xbf\xbf",             // U+10FFFF, the last code point
      "C:\\Users\\x1b is only text",  // backslashes stay as they are
      "~!@#$%^&*()_+{}|:\"<>?`-=[];',./",
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c), c);
}

// The action log's form: one event stays one line, nothing in it drives the
// terminal of an admin who reads the log, and the text reads back exactly.
TEST(logSafe, EveryControlIsEscapedAndTheLineReadsBack) {
  const escapeCase cases[] = {
      {"plain text", "api: pvesh get /pools", "api: pvesh get /pools"},
      {"forged event after a line feed", "ops\n2025-01-31T09:15:02+01:00 toolkit exited",
       "ops\\n2025-01-31T09:15:02+01:00 toolkit exited"},
      {"backslash doubled", "C:\\dir\\n", "C:\\\\dir\\\\n"},
      {"OSC 52 clipboard write", "\x1b]52;c;cm0gLXJmIC8=\x07", "\\x1b]52;c;cm0gLXJmIC8=\\x07"},
      {"carriage return", "ERROR\rOK", "ERROR\\x0dOK"},
      {"tab", "a\tb", "a\\x09b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "31m",
       "a\\x9b31m"},
      {"C1 NEL", "\xc2\x85", "\\x85"},
      {"first character after C1", "\xc2\xa0", "\xc2\xa0"},
      {"stray continuation byte", "a\x80", "a\\x80"},
      {"Latin-1 byte", "caf\xe9", "caf\\xe9"},
      {"truncated sequence", "\xe2\xa2", "\\xe2\\xa2"},
      {"UTF-8 text",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const escapeCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string out = logSafe(c.In);
    EXPECT_EQ(out, c.Out);
    // unsigned char matters here: as a signed char, the bytes of é would be negative and fail the
    // comparison with 0x20.
    for (unsigned char b : out) {
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << int(b);
    }
    EXPECT_EQ(out.find("\xc2\x80"), std::string::npos);
    // Only a stray byte 0x80-0x9f reads back as something else.
    if (std::string(c.What) != "stray continuation byte") {
      // The excepted byte is ambiguous by design of the escape: \x80 also stands for the character
      // U+0080, so it reads back as the two bytes C2 80. Stray bytes from 0xA0 up, such as the
      // Latin-1 E9, have no such double and come back unchanged.
      EXPECT_EQ(logUnescape(out), c.In);
    }
  }
}

}  // namespace
}  // namespace tarnfold
