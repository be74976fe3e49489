// The GIF files beside the one shown, for PgDn and PgUp: by name, in the order
// people number files (frame2 before frame10), case aside.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// Whether name a comes before name b: runs of digits compare as numbers, the rest
// without regard to case; names equal that way fall back to their bytes.
bool NaturallyBefore(const std::string& a, const std::string& b);

// The paths of the .gif files (any case) of folder, naturally ordered by name.
std::vector<std::string> GifsInFolder(const std::string& folder);

// The path after file (direction > 0) or before it among files, which are
// naturally ordered; past either end it goes round. file itself need not be
// among them (a file deleted meanwhile still has its place). Empty when files is
// empty or holds only file.
std::string NeighbourOf(const std::vector<std::string>& files, const std::string& file, int direction);

}  // namespace zelk
