#pragma once
// The reply of every import: {"imported":[items],"skipped":[{"path","reason"}]}.

#include "app/args.h"
#include "import/import_pipeline.h"

namespace tamsorel {

Json import_report_to_json(ImportReport report);

}  // namespace tamsorel
