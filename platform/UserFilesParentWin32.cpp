/*
 * Asks the shell for the Documents folder, creating it when missing; a failure gives an empty
 * path.
 */
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/UserFilesParent.h"

namespace trv4 {

std::filesystem::path UserFilesParent() {
    PWSTR documents = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents)))
        folder = documents;
    // The buffer is the caller's to free, even after a failure; null is accepted.
    CoTaskMemFree(documents);
    return folder;
}

}  // namespace trv4
