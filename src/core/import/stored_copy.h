#pragma once
// Writes the library's copy of a source file already read (source_file.h): the bytes held, in one
// write, or a streamed file's bytes that were hashed from its open descriptor, in the kernel. A
// streamed file whose status moved since its hash was read is refused (kChangedWhileRead): its
// copy might not hold the bytes hashed. The copy gets the source's permission bits and the item's
// modification time; the batch closes it (close_copy) before it commits the rows naming it.

#include "error/result.h"
#include "import/import_workers.h"
#include "import/source_file.h"
#include "util/unique_fd.h"

#include <cstdint>
#include <string>

namespace tamsorel::import {

// Creates the new file `name` inside the open folder `folder_fd` exclusively (never truncating
// anything, a link planted there not followed) and writes the copy; the copy is returned open.
// On failure the partial copy is removed. Errors: Io with the system's text.
Result<UniqueFd> write_stored_copy(const SourceFile& source, int folder_fd, const std::string& name,
                                   int64_t modified_at);

// write_stored_copy as a task for the batch's workers; the source's bytes are let go once written.
class CopyTask final : public ImportTask {
public:
    // `folder`: the item's new folder, open (O_PATH will do).
    CopyTask(SourceFile source, UniqueFd folder, std::string name, int64_t modified_at)
        : source_(std::move(source)), folder_(std::move(folder)), name_(std::move(name)), modified_at_(modified_at) {}
    void run() noexcept override;
    // The outcome, once the task has been finished (finish_task).
    const Status& result() const { return result_; }
    // Closes the copy, reporting a write error the close shows. Only after a successful run.
    Status close_copy();

private:
    SourceFile source_;
    UniqueFd folder_;
    std::string name_;
    int64_t modified_at_;
    UniqueFd copy_;
    Status result_;
};

}  // namespace tamsorel::import
