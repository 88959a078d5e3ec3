/*
 * Turns an import report into JSON, each imported item written by write_item and each skipped path
 * as an object holding its path and reason.
 */
#include "import/import_report_json.h"

namespace tamsorel {

Json import_report_to_json(ImportReport report) {
    Json imported = Json::array();
    for (const auto& item : report.imported) imported.push_back(write_item(item));
    Json skipped = Json::array();
    // The report is taken by value, so its strings are moved rather than copied.
    for (auto& s : report.skipped) {
        Json entry = Json::object();
        entry["path"] = std::move(s.path);
        entry["reason"] = std::move(s.reason);
        skipped.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["imported"] = std::move(imported);
    out["skipped"] = std::move(skipped);
    return out;
}

}  // namespace tamsorel
