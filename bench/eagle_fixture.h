// A generated Eagle library for the migration benchmarks: small items (60 % JPEGs with an Eagle
// thumbnail beside them, 30 % PNGs, 10 % text files), up to three tags each from a pool of 200,
// 2 % in the Eagle trash. Made once in a folder and reused: a file "complete" names the count.
#pragma once

#include "bench_clock.h"
#include "import/png_writer.h"

#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamsorel::bench {

namespace eagle_detail {

// A 400 × 300 RGB picture, seeded by `index` so each index gives a different image, with up to 31
// of noise mixed into each channel.
inline std::string jpeg_bytes(int index, tjhandle tj) {
    const int w = 400, h = 300;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    uint64_t s = 0x9E3779B97F4A7C15ull ^ uint64_t(index + 1) * 0x100000001B3ull;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
            const uint64_t r = xorshift(s);
            p[0] = uint8_t((x + index) ^ (r & 0x1F));
            p[1] = uint8_t((y * 2) ^ ((r >> 8) & 0x1F));
            p[2] = uint8_t(((x * y) >> 6) + ((r >> 16) & 0x1F));
        }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows packed at w * 3 bytes, encoded with 4:2:0 subsampling at quality 85.
    // Any failure ends the program.
    if (tjCompress2(tj, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) != 0) std::exit(1);
    // turbojpeg allocated `out`, so the bytes are copied out before tjFree releases it.
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

// A 240 × 180 opaque RGBA picture, encoded by writing it to `scratch` and reading the file back.
inline std::string png_bytes(int index, const std::filesystem::path& scratch) {
    const uint32_t w = 240, h = 180;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    uint64_t s = 0xD1B54A32D192ED03ull ^ uint64_t(index + 1) * 0x9E3779B97F4A7C15ull;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
            const uint64_t r = xorshift(s);
            p[0] = uint8_t(x + index + (r & 0x0F));
            p[1] = uint8_t(y * 3 + index);
            p[2] = uint8_t((x ^ y) + index * 7);
            p[3] = 255;
        }
    }
    std::filesystem::remove(scratch);
    // A non-empty return is treated as an error and ends the program.
    if (!import::write_png_file(scratch, w, h, pixels.data()).empty()) std::exit(1);
    std::ifstream in(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace eagle_detail

// The Eagle library of `items` items at `eagle`, made unless a complete one is there already.
// Distinct pictures are costly to encode: 40 of each kind, each copy made unique by bytes after
// its end (which the decoders pass over).
inline void ensure_eagle_library(const std::filesystem::path& eagle, int items) {
    namespace fs = std::filesystem;
    using namespace eagle_detail;
    // Returns untouched only when "complete" holds exactly `items`. Anything else, including a run
    // that stopped before writing "complete", is removed and rebuilt.
    if (std::ifstream done(eagle / "complete"); done) {
        int made = 0;
        if (done >> made && made == items) return;
    }
    fs::remove_all(eagle);
    std::printf("generating %d Eagle items in %s ...\n", items, eagle.c_str());
    std::fflush(stdout);
    const auto started = Clock::now();
    const fs::path images = eagle / "images";
    fs::create_directories(images);
    tjhandle tj = tjInitCompress();
    std::vector<std::string> jpegs, pngs;
    // Only 40 JPEGs and 40 PNGs are encoded; item i reuses copy i % 40.
    for (int i = 0; i < 40; ++i) {
        jpegs.push_back(jpeg_bytes(i, tj));
        pngs.push_back(png_bytes(i, eagle / "scratch.png"));
    }
    tjDestroy(tj);
    fs::remove(eagle / "scratch.png");
    uint64_t s = 42;
    for (int i = 0; i < items; ++i) {
        char id[32];
        // For example, item 7 gets the id "K000000000007EAGLE".
        std::snprintf(id, sizeof id, "K%012dEAGLE", i);
        const fs::path folder = images / (std::string(id) + ".info");
        fs::create_directories(folder);
        const std::string unique = "\n#item " + std::to_string(i) + "\n";
        std::string name = "item " + std::to_string(i), ext;
        // Digits 0 to 5 of i % 10 give JPEGs (60 %), 6 to 8 give PNGs (30 %), and 9 gives text (10
        // %). Text files carry no suffix but differ anyway, because their lines hold i.
        if (i % 10 < 6) {
            ext = "jpg";
            write_file(folder / (name + "." + ext), jpegs[size_t(i) % jpegs.size()] + unique);
            // Every JPEG shares the same thumbnail, the first PNG.
            write_file(folder / (name + "_thumbnail.png"), pngs[0]);
        } else if (i % 10 < 9) {
            ext = "png";
            write_file(folder / (name + "." + ext), pngs[size_t(i) % pngs.size()] + unique);
        } else {
            ext = "txt";
            std::string text;
            for (int l = 0; l < 40; ++l) text += "メモ " + std::to_string(i) + " の行 " + std::to_string(l) + "\n";
            write_file(folder / (name + "." + ext), text);
        }
        nlohmann::json meta = {
            {"id", id}, {"name", name}, {"ext", ext}, {"annotation", ""}, {"folders", nlohmann::json::array()}};
        nlohmann::json tags = nlohmann::json::array();
        // From zero to three tags per item, out of 200 names; repeats within one item are
        // possible.
        for (uint64_t n = xorshift(s) % 4; n > 0; --n) tags.push_back("タグ" + std::to_string(xorshift(s) % 200));
        meta["tags"] = tags;
        // Items 7, 57, 107 and so on are trashed, which is one in 50.
        meta["isDeleted"] = i % 50 == 7;
        write_file(folder / "metadata.json", meta.dump());
    }
    // Written last, so only a fully written library is reused.
    std::ofstream(eagle / "complete") << items << "\n";
    std::printf("generated in %.1f s\n", seconds_since(started));
}

}  // namespace tamsorel::bench
