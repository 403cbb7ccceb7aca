// A menu given as rows of tag, label and what choosing the row does, shown
// again after every choice until the operator leaves it. The rows are the
// only list of the menu's entries, so a tag cannot be offered without a
// handler or handled without being offered.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarnfold {

struct menuRow {
  std::string Tag;
  std::string Label;
  std::function<void()> Run;
};

// The entry that leaves the menu; it is always the last one shown.
struct menuExit {
  std::string Tag = "back";
  std::string Label = "Back";
};

// `rows` as a read-only console offers them: without the rows whose tags are
// in `changeTags` (the entries that would change the cluster) in read-only
// mode, all of them otherwise.
std::vector<menuRow> withoutChanges(std::vector<menuRow> rows,
                                    const std::vector<std::string>& changeTags);

// Shows `rows` and then `exit` with `menu` and runs the chosen row. Returns
// on the exit entry or on the empty answer (cancel, Esc, a failed dialog). An
// answer that names no row is ignored and the menu is shown again, so the
// dialog program's answer can only ever run what was offered. Shown again,
// the menu opens on the entry chosen last.
void runMenu(const std::string& title, const std::string& prompt, const std::vector<menuRow>& rows,
             const menuExit& exit = {});

// The same with the prompt built anew before each showing, for a menu whose
// prompt reports a state that may change while it runs.
void runMenu(const std::string& title, const std::function<std::string()>& prompt,
             const std::vector<menuRow>& rows, const menuExit& exit = {});

}  // namespace tarnfold
