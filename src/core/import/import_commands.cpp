/*
 * The three import commands answer through not_implemented. check_import_options accepts only a
 * JSON object or array, returning empty text when the type is right and the type-error message
 * otherwise.
 */
#include "import/import_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> items_import(App&, const Args&) { return not_implemented("items_import"); }
Result<Json> items_import_url(App&, const Args&) { return not_implemented("items_import_url"); }
Result<Json> items_import_clipboard(App&, const Args&) { return not_implemented("items_import_clipboard"); }

std::string check_import_options(const Json& value) {
    return value.is_object() || value.is_array() ? std::string() : "型が違います: ImportOptions が必要です";
}

}  // namespace tamsorel::commands
