/*
 * Parses a Content-Encoding header into at most one supported encoding and decodes gzip or deflate
 * bodies chunk by chunk with zlib. A ContentDecoder takes the body through feed. The first call
 * sets up zlib; for deflate, setup waits for two bytes that decide between a zlib wrapper and raw
 * deflate. inflate_some then drains zlib in fixed-size output chunks under a limit. finish is
 * called after the last chunk to confirm the stream ended too. Every non-Ok outcome is stored in
 * failed_ and returned again by all later feed and finish calls.
 */
#include "import/content_decoding.h"

#include "util/ascii.h"

#include <array>

namespace tamsorel::import {
namespace {

// This is the output chunk size for one inflate call; the buffer lives on the stack in
// inflate_some.
constexpr std::size_t kOutChunk = 64 * 1024;

// Whether two bytes open a zlib stream (RFC 1950): deflate with a window of at most 32 KiB and a
// header check that holds. Servers answering "deflate" send either that or raw deflate.
bool opens_zlib_stream(unsigned char cmf, unsigned char flg) {
    // Worked example: 0x78 0x9C passes. The low nibble of 0x78 is 8, the high nibble is 7, and
    // 0x789C = 30876 = 31 × 996.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

EncodingChoice parse_content_encoding(std::string_view header_value) {
    EncodingChoice choice;
    // Counts non-identity tokens. "gzip, identity" gives 1 and Gzip, while "gzip, deflate" gives
    // 2, which marks the value unsupported.
    int named = 0;
    std::string_view rest = header_value;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Empty tokens, such as the one between the commas in "gzip,,", are skipped.
        const std::string_view token = trim_header_blanks(rest.substr(0, comma));
        if (!token.empty() && !ascii_iequals(token, "identity")) {
            ++named;
            if (ascii_iequals(token, "gzip") || ascii_iequals(token, "x-gzip")) choice.encoding = ContentEncoding::Gzip;
            else if (ascii_iequals(token, "deflate")) choice.encoding = ContentEncoding::Deflate;
            else choice.unsupported = std::string(trim_header_blanks(header_value));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (named > 1) choice.unsupported = std::string(trim_header_blanks(header_value));
    // Any unsupported value leaves encoding empty, so callers never get an encoding together with
    // an error text.
    if (!choice.unsupported.empty()) choice.encoding.reset();
    return choice;
}

ContentDecoder::ContentDecoder(ContentEncoding encoding) : encoding_(encoding) {}

ContentDecoder::~ContentDecoder() {
    // inflateEnd runs only after inflateInit2 succeeded. A decoder that never got input, or never
    // got two deflate bytes, has nothing to free.
    if (initialised_) inflateEnd(&stream_);
}

bool ContentDecoder::start_stream(bool raw_deflate) {
    // 16 + 15: a gzip wrapper; 15: a zlib wrapper; -15: raw deflate. All with the largest window.
    const int bits = encoding_ == ContentEncoding::Gzip ? 16 + MAX_WBITS : raw_deflate ? -MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&stream_, bits) != Z_OK) return false;
    initialised_ = true;
    return true;
}

ContentDecoder::Outcome ContentDecoder::inflate_some(std::string_view& in, std::string& out, uint64_t limit) {
    std::array<unsigned char, kOutChunk> buf;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        stream_.next_out = buf.data();
        stream_.avail_out = static_cast<uInt>(buf.size());
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t produced = buf.size() - stream_.avail_out;
        // The limit is checked before appending, so a chunk that would cross it adds none of its
        // bytes; for example, with limit 100 and 90 already out, 20 more produced bytes give
        // TooLarge.
        if (out.size() + produced > limit) return Outcome::TooLarge;
        out.append(reinterpret_cast<const char*>(buf.data()), produced);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        // With no input left, Z_BUF_ERROR only means zlib cannot progress until the next feed.
        if (rc == Z_BUF_ERROR && stream_.avail_in == 0) break;  // all taken, more to come
        if (rc != Z_OK) {
            // A later gzip member that never began is no member: bytes after the stream.
            if (later_member_ && stream_.total_out == 0) return Outcome::TrailingData;
            if (stream_.msg) detail_ = stream_.msg;
            return Outcome::Corrupt;
        }
        // The input is exhausted and the buffer was not filled, so zlib has nothing more to emit
        // for now.
        if (stream_.avail_in == 0 && stream_.avail_out != 0) break;
    }
    // Only consumed bytes are dropped. Bytes after Z_STREAM_END stay in `in`, so feed's loop sees
    // them with ended_ set.
    in.remove_prefix(in.size() - stream_.avail_in);
    return Outcome::Ok;
}

ContentDecoder::Outcome ContentDecoder::feed(std::string_view in, std::string& out, uint64_t limit) {
    // An empty chunk is a no-op: it returns Ok unless an earlier failure is stored.
    if (failed_ != Outcome::Ok || in.empty()) return failed_;
    any_input_ = true;
    std::string pending;
    if (!initialised_) {
        bool raw = false;
        if (encoding_ == ContentEncoding::Deflate) {
            head_.append(in);
            // A lone first byte waits in head_ and the next feed appends to it. If the body ends
            // there, finish reports CutShort because the stream never started.
            if (head_.size() < 2) return Outcome::Ok;
            raw = !opens_zlib_stream(static_cast<unsigned char>(head_[0]), static_cast<unsigned char>(head_[1]));
            // `pending` now owns those bytes, so the view `in` stays valid after head_ is moved
            // from.
            pending = std::move(head_);
            in = pending;
        }
        if (!start_stream(raw)) {
            detail_ = "inflateInit2 failed";
            return failed_ = Outcome::Corrupt;
        }
    }
    while (!in.empty()) {
        if (ended_) {
            // gzip allows several members one after another; any other bytes after the end are junk.
            if (encoding_ != ContentEncoding::Gzip) return failed_ = Outcome::TrailingData;
            // inflateReset keeps the gzip window setting and starts decoding the next member.
            inflateReset(&stream_);
            ended_ = false;
            later_member_ = true;
        }
        if (const Outcome o = inflate_some(in, out, limit); o != Outcome::Ok) return failed_ = o;
    }
    return Outcome::Ok;
}

ContentDecoder::Outcome ContentDecoder::finish() {
    // A body with no bytes at all counts as complete: failed_ is still Ok here.
    if (failed_ != Outcome::Ok || !any_input_) return failed_;
    // Input arrived but the stream never reached its end, so CutShort is stored and reported.
    if (!initialised_ || !ended_) return failed_ = Outcome::CutShort;
    return Outcome::Ok;
}

}  // namespace tamsorel::import
