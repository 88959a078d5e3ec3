#pragma once
// Everything the core's work needs around it, on temporary folders: a recording host, the state
// the runtime and the thumbnail workers, handed out together as the App that commands and background tasks receive.

#include "app/app_state.h"
#include "app/runtime.h"
#include "thumbnail/jobs/ordered_render.h"

#include "recording_host.h"
#include "temp_dir.h"

#include <filesystem>
#include <string_view>

namespace tamsorel::testing {

class AppHarness {
public:
    AppHarness();
    // Waits for background work, then closes the open library.
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // Waits until background tasks (thumbnails, refresh) have finished.
    void wait_idle() { runtime.wait_idle(); }
    // The open library (fails the test when none is open).
    Library& library();
    // Closes the open library as a program without one would be.
    void close_library();

    TempDir dir;  // holds "config", "logs" and room for libraries
    RecordingHost host;
    AppState state;
    Runtime runtime;
    ThumbnailWorkers thumbnails;
    App app;
};

// A new library named `name` in the harness's folder, installed as its open library; its root.
std::filesystem::path install_test_library(AppHarness& harness, std::string_view name = "lib.tamsorel");

}  // namespace tamsorel::testing
