#pragma once
// Undoing an HTTP body's content encoding (gzip or deflate) as its bytes arrive, with zlib.
// libcurl's own decoder keeps no account of where the compressed stream ended, so a body cut
// short (or with a Content-Length below its length) came out as a shorter file; this one knows
// whether the stream ended, and ended exactly where the body did.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::import {

enum class ContentEncoding { Gzip, Deflate };

// The encoding a Content-Encoding value names: nullopt for none ("", "identity"); an error text
// for any other value (an encoding we do not offer, or several stacked).
struct EncodingChoice {
    std::optional<ContentEncoding> encoding;
    std::string unsupported;  // the value as sent, when it names an encoding we cannot undo
};
EncodingChoice parse_content_encoding(std::string_view header_value);

class ContentDecoder {
public:
    enum class Outcome {
        Ok,
        TooLarge,      // the decoded body would pass the limit
        Corrupt,       // not a stream of this encoding
        TrailingData,  // bytes after the end of the compressed stream
        CutShort,      // the body ended before the stream did
    };

    explicit ContentDecoder(ContentEncoding encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes the next bytes of the body onto `out`, which never grows past `limit` bytes.
    // After anything but Ok the decoder refuses all further input with the same outcome.
    Outcome feed(std::string_view in, std::string& out, uint64_t limit);
    // The body has ended: Ok only when the stream ended with it (or the body was empty).
    Outcome finish();

    // zlib's description of a Corrupt stream, when it gave one.
    const std::string& detail() const { return detail_; }

private:
    bool start_stream(bool raw_deflate);
    Outcome inflate_some(std::string_view& in, std::string& out, uint64_t limit);

    ContentEncoding encoding_;
    z_stream stream_{};
    bool initialised_ = false;
    bool ended_ = false;       // the current stream reached its end
    bool any_input_ = false;
    bool later_member_ = false;  // gzip: a member after the first one is being read
    std::string head_;         // deflate: the first bytes, until they tell zlib from raw deflate
    Outcome failed_ = Outcome::Ok;
    std::string detail_;
};

}  // namespace tamsorel::import
