// The targets a benchmark holds its figures to: each figure over its target is marked where it
// is printed, and the run ends with the number of them (and exits with status 1 when there is
// any), so a figure gone bad cannot pass unseen among the others.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tamsorel::bench {

class Targets {
public:
    // The mark to print after a figure: "" within its target, "  OVER TARGET (...)" above it.
    std::string check(const std::string& what, double value, double target, const char* unit = "x") {
        if (value <= target) return "";
        char text[160];
        std::snprintf(text, sizeof text, "%.2f%s > %.2f%s", value, unit, target, unit);
        over_.push_back(what + ": " + text);
        return std::string("  OVER TARGET (") + text + ")";
    }

    // Within either target: a ratio, or an absolute margin (a page within 2x or 10 ms of another).
    std::string check_either(const std::string& what, double ratio, double ratio_target, double margin_ms,
                             double margin_target_ms) {
        if (ratio <= ratio_target || margin_ms <= margin_target_ms) return "";
        char text[200];
        std::snprintf(text, sizeof text, "%.2fx > %.2fx and +%.2f ms > %.2f ms", ratio, ratio_target, margin_ms,
                      margin_target_ms);
        over_.push_back(what + ": " + text);
        return std::string("  OVER TARGET (") + text + ")";
    }

    // Prints the summary; the program's exit status.
    int summary() const {
        if (over_.empty()) {
            std::printf("\nsummary: every figure within its target\n");
            return 0;
        }
        std::printf("\nsummary: %zu figure(s) OVER TARGET\n", over_.size());
        for (const auto& o : over_) std::printf("  %s\n", o.c_str());
        return 1;
    }

private:
    std::vector<std::string> over_;
};

}  // namespace tamsorel::bench
