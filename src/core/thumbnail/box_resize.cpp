#include "thumbnail/box_resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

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

template <class T, int C>
void resize_impl(const DecodedImage& src, DecodedImage& dst) {
    using Acc = typename Traits<T>::Acc;
    const uint32_t w = src.width, h = src.height;
    const uint32_t nw = dst.width, nh = dst.height;
    const std::vector<Span> cols = make_spans(w, nw);
    const std::vector<Span> rows = make_spans(h, nh);
    const T* in = reinterpret_cast<const T*>(src.data.data());
    T* out = reinterpret_cast<T*>(dst.data.data());
    const size_t in_stride = size_t(w) * C;

    // Column sums of the rows a non-empty row span covers.
    std::vector<Acc> acc(in_stride);

    for (uint32_t y = 0; y < nh; ++y) {
        const Span& rs = rows[y];
        T* out_row = out + size_t(y) * nw * C;
        if (!rs.empty()) {
            std::fill(acc.begin(), acc.end(), Acc(0));
            for (uint32_t r = rs.start; r < rs.end; ++r) {
                const T* row = in + size_t(r) * in_stride;
                Acc* a = acc.data();
                for (size_t j = 0; j < in_stride; ++j) a[j] += Acc(row[j]);
            }
            const uint32_t nrows = rs.end - rs.start;
            for (uint32_t x = 0; x < nw; ++x) {
                const Span& cs = cols[x];
                T* px = out_row + size_t(x) * C;
                if (!cs.empty()) {
                    const uint64_t n = uint64_t(cs.end - cs.start) * nrows;
                    for (int c = 0; c < C; ++c) {
                        Acc sum = 0;
                        for (uint32_t i = cs.start; i < cs.end; ++i) sum += acc[size_t(i) * C + c];
                        px[c] = mean_of<T>(sum, n);
                    }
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
        } else {
            const T* top = in + size_t(rs.end - 1) * in_stride;
            const T* bottom = in + size_t(rs.end) * in_stride;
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

template <class T>
void resize_typed(const DecodedImage& src, DecodedImage& dst) {
    switch (src.channels) {
    case 1: resize_impl<T, 1>(src, dst); break;
    case 2: resize_impl<T, 2>(src, dst); break;
    case 3: resize_impl<T, 3>(src, dst); break;
    default: resize_impl<T, 4>(src, dst); break;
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

}  // namespace tamsorel
