#include "thumbnail/box_resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsorel {

ThumbSize fit_thumbnail_size(uint32_t width, uint32_t height, uint32_t box) {
    const double ratio = std::min(double(box) / double(width), double(box) / double(height));
    auto side = [&](uint32_t v) {
        const double scaled = std::round(double(v) * ratio);
        return scaled < 1.0 ? 1u : uint32_t(scaled);
    };
    return {side(width), side(height)};
}

namespace {

// The source range of one output column (or row). An empty range [start, start) blends the
// samples at start − 1 and start, weighting the later one by `frac`.
struct Span {
    uint32_t start = 0;
    uint32_t end = 0;
    float frac = 0;
    bool empty() const { return start == end; }
};

std::vector<Span> make_spans(uint32_t src_len, uint32_t dst_len) {
    const float ratio = float(src_len) / float(dst_len);
    std::vector<Span> spans(dst_len);
    for (uint32_t i = 0; i < dst_len; ++i) {
        const float a = float(i) * ratio;
        const float b = a + ratio;
        Span s;
        s.start = std::min(uint32_t(std::ceil(a)), src_len - 1);
        s.end = std::clamp(uint32_t(std::ceil(b)), s.start, src_len);
        s.frac = ((a - std::floor(a)) + (b - std::floor(b))) / 2.0f;
        // An empty span always has start ≥ 1 (the first span is never empty) and cannot occur
        // for a source one sample long; this only guards the arithmetic.
        if (s.empty()) {
            if (src_len == 1) {
                s.start = 0;
                s.end = 1;
            } else {
                s.start = s.end = std::clamp<uint32_t>(s.end, 1, src_len - 1);
            }
        }
        spans[i] = s;
    }
    return spans;
}

template <class T>
struct Traits;
template <>
struct Traits<uint8_t> {
    using Acc = uint32_t;
    static constexpr bool is_int = true;
};
template <>
struct Traits<uint16_t> {
    using Acc = uint64_t;
    static constexpr bool is_int = true;
};
template <>
struct Traits<float> {
    using Acc = double;
    static constexpr bool is_int = false;
};

template <class T>
T mean_of(typename Traits<T>::Acc sum, uint64_t n) {
    if constexpr (Traits<T>::is_int) {
        using Acc = typename Traits<T>::Acc;
        const Acc v = (sum + Acc(n / 2)) / Acc(n);
        return T(std::min<Acc>(v, Acc(std::numeric_limits<T>::max())));
    } else {
        return T(sum / double(n));
    }
}

// A blended value (already in 32-bit float) as a sample: truncated toward zero for integers.
template <class T>
T from_blend(float v) {
    if constexpr (Traits<T>::is_int) {
        if (!(v > 0.0f)) return 0;
        if (v >= float(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return T(v);
    } else {
        return v;
    }
}

// acc[j] += row[j] for 8-bit samples into 16-bit sums (exact while at most 257 rows are added).
void add_row_u8(uint16_t* acc, const uint8_t* row, size_t n) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        __m128i* a = reinterpret_cast<__m128i*>(acc + j);
        _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), _mm_unpackhi_epi8(v, zero)));
    }
#endif
    for (; j < n; ++j) acc[j] = uint16_t(acc[j] + row[j]);
}

// One output row from the column sums `acc` of `nrows` source rows (Sum is the sums' type).
template <class T, int C, class Sum>
void emit_row(const Sum* acc, uint32_t nrows, const std::vector<Span>& cols, T* out_row) {
    using Acc = typename Traits<T>::Acc;
    for (size_t x = 0; x < cols.size(); ++x) {
        const Span& cs = cols[x];
        T* px = out_row + x * C;
        if (!cs.empty()) {
            const uint64_t n = uint64_t(cs.end - cs.start) * nrows;
            Acc sum[C] = {};
            for (uint32_t i = cs.start; i < cs.end; ++i) {
                for (int c = 0; c < C; ++c) sum[c] += Acc(acc[size_t(i) * C + c]);
            }
            for (int c = 0; c < C; ++c) px[c] = mean_of<T>(sum[c], n);
        } else {
            // Between two columns: each column averaged over the rows, then blended.
            const float right = cs.frac / float(nrows);
            const float left = (1.0f - cs.frac) / float(nrows);
            for (int c = 0; c < C; ++c) {
                const float l = float(acc[size_t(cs.end - 1) * C + c]);
                const float r = float(acc[size_t(cs.end) * C + c]);
                px[c] = from_blend<T>(left * l + right * r);
            }
        }
    }
}

// Sums the source rows [start, end) column by column and emits the output row from them. The
// rows are asked for in the order they arrive (the last one first when `descending`), each
// added as soon as it is given, so a reader need keep only the row it gave last.
template <class T, int C, class Rows>
void sum_and_emit(uint32_t start, uint32_t end, bool descending, Rows& rows, const std::vector<Span>& cols,
                  std::vector<typename Traits<T>::Acc>& acc, std::vector<uint16_t>& narrow, T* out_row) {
    using Acc = typename Traits<T>::Acc;
    const size_t n = acc.size();
    const auto row_at = [&](uint32_t k) { return rows(descending ? end - 1 - k : start + k); };
    const uint32_t count = end - start;
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (count <= 257) {
            narrow.assign(n, 0);
            for (uint32_t k = 0; k < count; ++k) add_row_u8(narrow.data(), row_at(k), n);
            emit_row<T, C>(narrow.data(), count, cols, out_row);
            return;
        }
    }
    std::fill(acc.begin(), acc.end(), Acc(0));
    for (uint32_t k = 0; k < count; ++k) {
        const T* row = row_at(k);
        Acc* a = acc.data();
        for (size_t j = 0; j < n; ++j) a[j] += Acc(row[j]);
    }
    emit_row<T, C>(acc.data(), end - start, cols, out_row);
}

// The rows that output row y reads: its span, or the two rows around an empty span's end.
uint32_t lowest_row(const Span& s) { return s.empty() ? s.end - 1 : s.start; }
uint32_t highest_row(const Span& s) { return s.empty() ? s.end : s.end - 1; }

// `rows(r)` gives a pointer to source row r; rows are asked for in the order the spans need them,
// output rows made from the last one up when `bottom_up` (the rows then come bottom row first).
template <class T, int C, class Rows>
void resize_impl(uint32_t w, const std::vector<Span>& cols, const std::vector<Span>& rows_spans, Rows&& rows,
                 DecodedImage& dst, bool bottom_up = false) {
    using Acc = typename Traits<T>::Acc;
    const uint32_t nw = dst.width, nh = dst.height;
    T* out = reinterpret_cast<T*>(dst.data.data());
    const size_t in_stride = size_t(w) * C;

    // Column sums of the rows a non-empty row span covers.
    std::vector<Acc> acc(in_stride);
    std::vector<uint16_t> narrow;

    for (uint32_t i = 0; i < nh; ++i) {
        const uint32_t y = bottom_up ? nh - 1 - i : i;
        const Span& rs = rows_spans[y];
        T* out_row = out + size_t(y) * nw * C;
        if (!rs.empty()) {
            sum_and_emit<T, C>(rs.start, rs.end, bottom_up, rows, cols, acc, narrow, out_row);
        } else {
            const T* top = rows(rs.end - 1);
            const T* bottom = rows(rs.end);
            const float fy = rs.frac;
            for (uint32_t x = 0; x < nw; ++x) {
                const Span& cs = cols[x];
                T* px = out_row + size_t(x) * C;
                if (!cs.empty()) {
                    // Between two rows: each row averaged over the columns, then blended.
                    const uint32_t ncols = cs.end - cs.start;
                    const float lower = fy / float(ncols);
                    const float upper = (1.0f - fy) / float(ncols);
                    for (int c = 0; c < C; ++c) {
                        Acc st = 0, sb = 0;
                        for (uint32_t i = cs.start; i < cs.end; ++i) {
                            st += Acc(top[size_t(i) * C + c]);
                            sb += Acc(bottom[size_t(i) * C + c]);
                        }
                        px[c] = from_blend<T>(upper * float(st) + lower * float(sb));
                    }
                } else {
                    // Between four pixels: bilinear.
                    const float fx = cs.frac;
                    const size_t i0 = size_t(cs.end - 1) * C, i1 = size_t(cs.end) * C;
                    for (int c = 0; c < C; ++c) {
                        const float t = float(top[i0 + c]) * (1.0f - fx) + float(top[i1 + c]) * fx;
                        const float b = float(bottom[i0 + c]) * (1.0f - fx) + float(bottom[i1 + c]) * fx;
                        px[c] = from_blend<T>(t * (1.0f - fy) + b * fy);
                    }
                }
            }
        }
    }
}

// How many source rows a ring must hold so that every output row finds the rows it needs, when
// the rows arrive top row first, or bottom row first (the output then made from the bottom up).
size_t ring_rows(const std::vector<Span>& spans, uint32_t src_height, bool bottom_up) {
    // Positions in the order the rows arrive. Output row i (in the order made) needs the
    // positions lo..hi; positions below the lowest of every later output row are never needed
    // again. A span that covers rows adds each as it comes, so it needs held only its newest row
    // and those later output rows need; a blend between two rows needs both at once.
    const size_t n = spans.size();
    auto lo = [&](size_t i) {
        const Span& s = spans[bottom_up ? n - 1 - i : i];
        return bottom_up ? src_height - 1 - highest_row(s) : lowest_row(s);
    };
    auto hi = [&](size_t i) {
        const Span& s = spans[bottom_up ? n - 1 - i : i];
        return bottom_up ? src_height - 1 - lowest_row(s) : highest_row(s);
    };
    std::vector<uint32_t> keep_from(n);
    uint32_t low = std::numeric_limits<uint32_t>::max();
    for (size_t i = n; i-- > 0;) {
        low = std::min(low, lo(i));
        keep_from[i] = low;
    }
    size_t cap = 1;
    for (size_t i = 0; i < n; ++i) {
        const Span& s = spans[bottom_up ? n - 1 - i : i];
        if (s.empty()) {
            cap = std::max<size_t>(cap, hi(i) - keep_from[i] + 1);
        } else if (i + 1 < n && keep_from[i + 1] <= hi(i)) {
            cap = std::max<size_t>(cap, hi(i) - keep_from[i + 1] + 1);
        }
    }
    return cap;
}

// Source rows read one after another into a ring just large enough for every output row's
// needs, so a large picture never exists whole in memory.
template <class T>
class RowRing {
public:
    RowRing(const std::vector<Span>& spans, uint32_t height, bool bottom_up, size_t row_samples, RowReader& reader)
        : row_(row_samples), reader_(reader), height_(height), bottom_up_(bottom_up),
          slots_(ring_rows(spans, height, bottom_up)) {
        buf_.resize(slots_ * row_);
    }
    const T* operator()(uint32_t r) {
        const uint32_t at = bottom_up_ ? height_ - 1 - r : r;
        while (next_ <= at) {
            T* slot = buf_.data() + (next_ % slots_) * row_;
            if (ok_ && !reader_(reinterpret_cast<uint8_t*>(slot))) ok_ = false;
            if (!ok_) std::fill(slot, slot + row_, T(0));
            ++next_;
        }
        return buf_.data() + (at % slots_) * row_;
    }
    bool ok() const { return ok_; }

private:
    size_t row_;
    RowReader& reader_;
    uint32_t height_;
    bool bottom_up_;
    size_t slots_;
    std::vector<T> buf_;
    uint32_t next_ = 0;
    bool ok_ = true;
};

template <class T, int C>
void resize_memory(const DecodedImage& src, DecodedImage& dst) {
    const T* in = reinterpret_cast<const T*>(src.data.data());
    const size_t stride = size_t(src.width) * C;
    resize_impl<T, C>(src.width, make_spans(src.width, dst.width), make_spans(src.height, dst.height),
                      [&](uint32_t r) { return in + size_t(r) * stride; }, dst);
}

template <class T, int C>
bool resize_stream(uint32_t w, uint32_t h, bool bottom_up, RowReader& reader, DecodedImage& dst) {
    const std::vector<Span> rows = make_spans(h, dst.height);
    RowRing<T> ring(rows, h, bottom_up, size_t(w) * C, reader);
    resize_impl<T, C>(w, make_spans(w, dst.width), rows, ring, dst, bottom_up);
    return ring.ok();
}

template <class T>
void resize_typed(const DecodedImage& src, DecodedImage& dst) {
    switch (src.channels) {
    case 1: resize_memory<T, 1>(src, dst); break;
    case 2: resize_memory<T, 2>(src, dst); break;
    case 3: resize_memory<T, 3>(src, dst); break;
    default: resize_memory<T, 4>(src, dst); break;
    }
}

template <class T>
bool resize_stream_typed(uint32_t w, uint32_t h, uint8_t channels, bool bottom_up, RowReader& reader,
                         DecodedImage& dst) {
    switch (channels) {
    case 1: return resize_stream<T, 1>(w, h, bottom_up, reader, dst);
    case 2: return resize_stream<T, 2>(w, h, bottom_up, reader, dst);
    case 3: return resize_stream<T, 3>(w, h, bottom_up, reader, dst);
    default: return resize_stream<T, 4>(w, h, bottom_up, reader, dst);
    }
}

}  // namespace

Result<DecodedImage> resize_box(const DecodedImage& src, uint32_t new_width, uint32_t new_height) {
    if (src.width == 0 || src.height == 0 || new_width == 0 || new_height == 0 || src.channels < 1 ||
        src.channels > 4) {
        return thumbnail_failure("縮小できない画像です");
    }
    TAM_ASSIGN(DecodedImage dst, allocate_image(new_width, new_height, src.channels, src.type));
    switch (src.type) {
    case SampleType::U8: resize_typed<uint8_t>(src, dst); break;
    case SampleType::U16: resize_typed<uint16_t>(src, dst); break;
    case SampleType::F32: resize_typed<float>(src, dst); break;
    }
    return dst;
}

Result<DecodedImage> resize_box_streamed(const StreamedShape& shape, uint32_t new_width, uint32_t new_height,
                                         RowReader read_row) {
    const uint32_t width = shape.width, height = shape.height;
    const uint8_t channels = shape.channels;
    if (width == 0 || height == 0 || new_width == 0 || new_height == 0 || channels < 1 || channels > 4) {
        return thumbnail_failure("縮小できない画像です");
    }
    TAM_ASSIGN(DecodedImage dst, allocate_image(new_width, new_height, channels, shape.type));
    const bool up = shape.bottom_up;
    bool ok = false;
    switch (shape.type) {
    case SampleType::U8: ok = resize_stream_typed<uint8_t>(width, height, channels, up, read_row, dst); break;
    case SampleType::U16: ok = resize_stream_typed<uint16_t>(width, height, channels, up, read_row, dst); break;
    case SampleType::F32: ok = resize_stream_typed<float>(width, height, channels, up, read_row, dst); break;
    }
    if (!ok) return thumbnail_failure("画像の行を読めません");
    return dst;
}

uint64_t resize_box_streamed_bytes(const StreamedShape& shape, uint32_t new_width, uint32_t new_height) {
    if (shape.width == 0 || shape.height == 0 || new_width == 0 || new_height == 0) return 0;
    const uint64_t sample = sample_bytes(shape.type);
    const uint64_t row_samples = uint64_t(shape.width) * shape.channels;
    const uint64_t ring = ring_rows(make_spans(shape.height, new_height), shape.height, shape.bottom_up);
    // The ring, the column sums (and the narrow ones of 8-bit samples), the spans and the result.
    const uint64_t sums = row_samples * (shape.type == SampleType::U8 ? 4 + 2 : 8);
    const uint64_t spans = (uint64_t(new_width) + new_height) * sizeof(Span);
    return ring * row_samples * sample + sums + spans + uint64_t(new_width) * new_height * shape.channels * sample;
}

}  // namespace tamsorel
