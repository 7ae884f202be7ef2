#pragma once

// Files dropped on the main window from other programs, as the front end is
// told of them ("external-drag", "external-drag-over", "external-drop").

#include <string>
#include <vector>

namespace corvane::shell {

// The regular files among `paths`, in the order given; a folder stands for
// the regular files below it, in path order. Links are not followed and
// what cannot be read is left out.
std::vector<std::string> dropped_files(const std::vector<std::string>& paths);

// {"paths":[...],"x":X,"y":Y}; the point in physical screen pixels.
std::string external_drop_payload(const std::vector<std::string>& files, int x, int y);
// {"x":X,"y":Y}
std::string external_drag_over_payload(int x, int y);

}  // namespace corvane::shell
