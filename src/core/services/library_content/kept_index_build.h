#pragma once
// The kept indexes that a library made before them lacks (repository/kept_indexes.h), made after
// its open while the library is in use: one index per step, each step under the library lock,
// so the commands of the interface are answered between them. The window is told how far it got.

#include "app/app_state.h"

namespace tamsorel {

// The event, its payload {"path", "done", "total", "finished"}: the library's path as it was
// opened, the indexes made so far and how many were missing. The first says done 0; one follows
// each index made; the last says finished true, also when the work ended early (the library was
// closed or replaced, or an index could not be made: the next open makes what is still missing).
// A library that lacks none gets no event.
inline constexpr const char* kLibraryPreparingEvent = "library:preparing";

// Makes the missing kept indexes of the library open now; returns when they are made, or when
// that library is gone.
void build_kept_indexes_in_steps(App& app);

}  // namespace tamsorel
