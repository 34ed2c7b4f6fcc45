/*
 * Places chart.min.js in the folder of the running executable.
 */
#include <windows.h>

#include <filesystem>

#include "platform/Utf8Path.h"
#include "web/ChartScriptPath.h"

namespace trv4::web {

std::string DefaultChartScriptPath() {
    std::wstring program(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    // A length that fills the buffer means a cut-off path; the bare name is then relative to the
    // working folder.
    if (length == 0 || length >= program.size()) return "chart.min.js";
    program.resize(length);
    return Utf8FromPath(std::filesystem::path(program).parent_path() / L"chart.min.js");
}

}  // namespace trv4::web
