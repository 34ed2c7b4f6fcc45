/*
 * Reads the meter list's bytes and decides whether the file is private enough to hold access
 * codes. Reading rewords each FileReadError as a MeterListError that begins with the path; judging
 * works on the findings that came with the text, and is a separate step because codes are known
 * only after parsing.
 */
#include "poll/list/MeterListFile.h"

#include "poll/list/MeterList.h"

namespace trv4::poll {

FileWithPrivacy ReadMeterListFile(const std::string& path) {
    try {
        return ReadFileWithPrivacy(path, kMeterListSizeMax);
    } catch (const FileReadError& error) {
        switch (error.refusal()) {
            case FileRefusal::NotAFile:
                throw MeterListError(path + ": is " + error.what() +
                                     ", not a regular file: a meter list must be one");
            case FileRefusal::TooLarge:
                throw MeterListError(path + ": holds " + error.what() + ", more than the " +
                                     std::to_string(kMeterListSizeMax / (1024 * 1024)) +
                                     " MB a meter list may have");
            // Leaves the switch for the general message below; the other two cases have thrown.
            case FileRefusal::Unreadable:
                break;
        }
        throw MeterListError(path + ": cannot be read (" + error.what() + ")");
    }
}

void RefuseUnlessPrivate(const FileWithPrivacy& file, const std::string& path) {
    // Comes first: a check that failed leaves its finding unset, which the tests below would take
    // for a private file.
    if (file.checkFailed)
        throw MeterListError(path +
                             ": holds access codes but who else may read or change it cannot "
                             "be checked: " +
                             *file.checkFailed);
    if (file.readableByOthers)
        throw MeterListError(path + ": holds access codes but others may read it (" +
                             *file.readableByOthers + "); make it private, e.g. " +
                             MakePrivateAdvice(path));
    if (file.writableByOthers)
        throw MeterListError(path + ": holds access codes but others may change it (" +
                             *file.writableByOthers +
                             ") and send a meter's code where they like; make it private, e.g. " +
                             MakePrivateAdvice(path));
    // The file's own mode may be right while a folder above it still lets others swap the file.
    if (file.replaceableByOthers)
        throw MeterListError(path + ": holds access codes but others may put another list in " +
                             "its place (" + *file.replaceableByOthers +
                             ", no sticky bit); keep it in a folder only its owner may write to");
}

}  // namespace trv4::poll
