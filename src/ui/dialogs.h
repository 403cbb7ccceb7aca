// whiptail dialogs. Each dialog is a fresh child that owns the terminal until
// the operator answers; the answer travels back through a pipe handed to the
// child as its descriptor 3. No dialog has a time limit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/replaceable.h"

namespace tarnfold {

struct terminalSizeResult {
  int Rows = 24;
  int Cols = 80;
};

// The one way out to the dialog program. The real one runs whiptail on the
// terminal; a unit test installs a scripted one for its scope, so that a
// picker or a flow can be tested without a terminal or a child process.
class dialogProgram {
 public:
  virtual ~dialogProgram() = default;
  // Shows one dialog. `args` are whiptail's options as the dialogs build
  // them; `wantsAnswer` asks for what the dialog writes (a menu's tag, a
  // typed value). There is an answer only for OK or Yes (an empty text when
  // none was asked for); a dialog that could not be shown has already been
  // reported and reads as Cancel.
  virtual std::optional<std::string> show(const std::vector<std::string>& args,
                                          bool wantsAnswer) = 0;
  // The terminal's size; 24 by 80 when it cannot be told.
  virtual terminalSizeResult size() = 0;
};

// Installs a dialog program for the life of the guard and puts the previous
// one back after it; guards nest.
class scopedDialogProgram : scopedReplacement<dialogProgram> {
 public:
  explicit scopedDialogProgram(dialogProgram& program);
};

// What the dialog wrote, only for OK or Yes; whiptail gives it as the empty
// text for any other ending.
std::optional<std::string> whiptailOK(const std::vector<std::string>& args);
std::string whiptail(const std::vector<std::string>& args);

// items: tag, label, tag, label, ...; returns the chosen tag, empty for Cancel,
// Esc or a failed dialog.
std::string menu(const std::string& title, const std::string& prompt,
                 const std::vector<std::string>& items);
// The same menu opened with the cursor on the entry tagged `defaultItem`
// (empty, or a tag not offered: the first entry), so that a menu shown again
// after an action keeps its place.
std::string menu(const std::string& title, const std::string& prompt,
                 const std::vector<std::string>& items, const std::string& defaultItem);
void message(const std::string& title, const std::string& text);
// Yes/No; `destructive` pre-selects No. True only for Yes.
bool confirmAction(const std::string& text, bool destructive);
// The typed text, nothing for Cancel or Esc.
std::optional<std::string> inputValue(const std::string& title, const std::string& prompt);
// The same box with `initial` already typed in its field.
std::optional<std::string> inputValue(const std::string& title, const std::string& prompt,
                                      const std::string& initial);

terminalSizeResult terminalSize();
// Height for a box of `width` columns: per line bytes/(width-6)+1, plus 6.
int boxHeight(const std::string& text, int width);

// The size of a box of fixed width and of the height boxHeight gives for
// `text`, in a terminal of `term`. whiptail draws a box larger than the
// terminal off its edges, centred, so it would cut the start of every line
// (the verb of a confirmation) and the top and bottom. A box that fits keeps
// its size; a narrower box is as wide as the terminal and as high as its text
// then needs, and no box is higher than the terminal.
struct boxGeometry {
  int Height;
  int Width;
};
boxGeometry textBoxSize(const std::string& text, int width, terminalSizeResult term);

// The menu's list height and box size for a given terminal. A list that does
// not fit the terminal's rows gets fewer visible lines and scrolls.
struct menuGeometry {
  int Height;
  int Width;
  int ListHeight;
};
menuGeometry menuSize(const std::string& prompt, size_t itemTexts, terminalSizeResult term);

// Whether a menu of `items` with `prompt` can be shown by one whiptail call:
// its arguments and the environment, their strings and pointers, within the
// kernel's limit for one program start (sysconf(_SC_ARG_MAX)).
bool menuFitsOneCall(const std::string& prompt, const std::vector<std::string>& items);

}  // namespace tarnfold
