#pragma once
// The compact text the window's bridge carries a reply in. Replies are mostly long arrays of
// objects with the same keys (tags, pages of items), and in plain JSON every row repeats every key,
// so the bridge's two JSON passes and the page's parse handle twice the text they need to. The page
// turns the packed text back into exactly the value plain JSON would give.
//
// Every array is written with a leading marker:
//   [1, e1, e2, ...]                     an array as it is (elements packed in turn);
//   [0, ["k1", ..., "kn"], v11, ..., v1n, v21, ...]
//                                        a table: two or more objects with the same keys in the
//                                        same order, their values row after row.
// Objects and scalars are written as in JSON, their values packed.

#include "app/args.h"

#include <string>

namespace tamsorel {

// `value` as packed text (invalid UTF-8 replaced, as the plain reply does).
std::string dump_packed(const Json& value);

}  // namespace tamsorel
