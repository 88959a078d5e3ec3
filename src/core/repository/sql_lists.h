#pragma once
// Lists of values handed to a statement: "?" marks for a short IN list, or one JSON array read
// with json_each for a long one.

#include <cstddef>
#include <string>
#include <vector>

namespace tamsorel {

// "?" n times joined by "," (no blanks); empty for 0. For IN lists.
std::string placeholders(std::size_t n);
// The texts as one JSON array, for a parameter read with json_each (bytes that are not UTF-8
// become U+FFFD, so such a text matches no stored id).
std::string json_list(const std::vector<std::string>& values);

}  // namespace tamsorel
