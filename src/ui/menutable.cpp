/*
 * Drives a menu from a table of rows: the rows are flattened into the tag and label list that the
 * dialog takes, and the answered tag is looked up in the same rows to find the handler. Handlers
 * run inside the loop, so the menu comes back only after one returns.
 */
#include "ui/menutable.h"

#include <algorithm>

#include "os/readonly.h"
#include "ui/dialogs.h"

namespace tarnfold {

std::vector<menuRow> withoutChanges(std::vector<menuRow> rows,
                                    const std::vector<std::string>& changeTags) {
  if (!readOnlyMode()) return rows;
  std::erase_if(rows, [&](const menuRow& row) {
    return std::find(changeTags.begin(), changeTags.end(), row.Tag) != changeTags.end();
  });
  return rows;
}

void runMenu(const std::string& title, const std::string& prompt, const std::vector<menuRow>& rows,
             const menuExit& exit) {
  // Capturing by reference is enough, as the loop ends before this call returns.
  runMenu(
      title, [&prompt] { return prompt; }, rows, exit);
}

void runMenu(const std::string& title, const std::function<std::string()>& prompt,
             const std::vector<menuRow>& rows, const menuExit& exit) {
  std::vector<std::string> items;
  items.reserve(2 * rows.size() + 2);
  for (const menuRow& row : rows) items.insert(items.end(), {row.Tag, row.Label});
  items.insert(items.end(), {exit.Tag, exit.Label});
  // The entry chosen last: an admin who runs one action again presses Enter
  // where the cursor was left, not on the menu's first entry.
  std::string last;
  for (;;) {
    const std::string choice = menu(title, prompt(), items, last);
    // Tested before the rows, so a row that shares the exit's tag never runs.
    if (choice.empty() || choice == exit.Tag) return;
    last = choice;
    for (const menuRow& row : rows) {
      if (row.Tag == choice) {
        // A row without a handler just shows the menu again; calling an empty std::function would
        // throw.
        if (row.Run) row.Run();
        break;
      }
    }
  }
}

}  // namespace tarnfold
