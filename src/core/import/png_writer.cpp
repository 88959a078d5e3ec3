/*
 * Encodes an RGBA image as an 8-bit PNG into a newly created file. libpng's output goes through
 * on_write into the Sink's buffer, which is written out whenever it fills. libpng errors go
 * through on_error, which keeps the first message and longjmps back into encode. write_png_file
 * returns an empty string on success; on failure it unlinks the file and returns error text.
 */
#include "import/png_writer.h"

#include "error/app_error.h"
#include "util/file_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace tamsorel::import {
namespace {

// The output side of libpng: an 8 KiB buffer over a file descriptor.
struct Sink {
    int fd = -1;
    unsigned char buf[8192];
    size_t used = 0;
    int error = 0;        // errno of the first failed write
    char message[256] = {};  // libpng's own error text
};

// Retries after EINTR and continues after short writes; on failure used is not reset and the errno
// is kept.
bool flush_sink(Sink& s) {
    size_t off = 0;
    while (off < s.used) {
        ssize_t n = ::write(s.fd, s.buf + off, s.used - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            s.error = errno;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    s.used = 0;
    return true;
}

void on_write(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    while (length > 0) {
        size_t room = sizeof s->buf - s->used;
        size_t take = length < room ? length : room;
        std::memcpy(s->buf + s->used, data, take);
        s->used += take;
        data += take;
        length -= take;
        // A failed flush aborts encoding through png_error, which reaches on_error and longjmps
        // out of this callback.
        if (s->used == sizeof s->buf && !flush_sink(*s)) png_error(png, "write failed");
    }
}

// Nothing to do here: the buffer is written when it is full and once more after png_write_end.
void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Sink*>(png_get_error_ptr(png));
    // Only the first message is kept, so a later error cannot hide the cause.
    if (s->message[0] == '\0') std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Encodes into the sink; false on failure (the sink says why). Only plain data lives across
// setjmp here, so libpng's longjmp skips no destructor.
bool encode(Sink& sink, uint32_t width, uint32_t height, const uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) {
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    // png_longjmp from on_error lands here; the structs are freed, and the sink already holds the
    // cause.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Each row is width × 4 bytes; for example, 100 pixels give 400 bytes, and rgba must hold
    // height such rows.
    const size_t stride = static_cast<size_t>(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgba + stride * y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Writes the last partly filled buffer, up to 8191 bytes, which on_write never writes by
    // itself.
    if (!flush_sink(sink)) return false;
    return true;
}

int create_exclusive(const std::filesystem::path& path) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0600);
    // A file already at the path is unlinked once and creation is retried, still exclusive and
    // without following links.
    if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), flags, 0600);
    return fd;
}

}  // namespace

std::string write_png_file(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           const uint8_t* rgba) {
    if (path_has_nul(path)) return os_error_text(EINVAL);
    if (width == 0 || height == 0) return "Invalid image dimensions";
    auto sink = std::make_unique<Sink>();
    sink->fd = create_exclusive(path);
    if (sink->fd < 0) return os_error_text(errno);
    bool ok = encode(*sink, width, height, rgba);
    int close_rc = ::close(sink->fd);
    // A failing close also fails the result, with close's errno.
    if (ok && close_rc != 0) {
        ok = false;
        sink->error = errno;
    }
    if (ok) return {};
    ::unlink(path.c_str());
    // An errno takes precedence over libpng's text: on a full disk, for example, the write error
    // is reported instead of "write failed".
    if (sink->error != 0) return os_error_text(sink->error);
    return sink->message[0] ? std::string(sink->message) : std::string("PNG encoding failed");
}

}  // namespace tamsorel::import
