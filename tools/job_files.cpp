/*
 * Puts the id of the making process into the names of scratch files and folders, and later reads
 * it back to decide what can be deleted. The makers and the cleanup share the name constants, so
 * changing one also changes which leftovers are recognised. The cleanup deletes an entry only when
 * its name, type and owner fit and no process has that id.
 */
#include "tools/job_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kelvane::tools
{
namespace
{

constexpr const char* kPartialPrefix = ".tamberlyn-";
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kFolderPrefix = "tamberlyn-run-";

std::atomic<std::uint64_t> partialCounter { 0 };

// The process id a job name begins with, after its prefix: digits up to the
// end or to a '-'. Nothing when the name is not of that form.
std::optional<pid_t> processOf (const juce::String& rest)
{
    const auto digits = rest.upToFirstOccurrenceOf ("-", false, false);
    // Nine digits at most, 999999999, fit an int, so the conversion below cannot overflow.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;
    const auto pid = static_cast<pid_t> (digits.getIntValue());
    // "000" passes the digit test but gives 0, which kill() would take as the caller's whole
    // process group.
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

bool isGone (pid_t pid)
{
    // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH
    // counts as gone.
    return pid != ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH;
}

} // namespace

juce::String partialCopyName()
{
    return kPartialPrefix + juce::String (static_cast<int> (::getpid())) + "-" + juce::String (++partialCounter)
           + kPartialSuffix;
}

std::optional<juce::File> makeJobTemporaryFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile (kFolderPrefix + juce::String (static_cast<int> (::getpid())));
    const auto path = folder.getFullPathName();
    if (::mkdir (path.toRawUTF8(), S_IRWXU) != 0)
    {
        // A folder of an earlier process with this id, now gone.
        struct stat info
        {};
        // errno is tested first because lstat() may overwrite it. lstat() does not follow a
        // symbolic link, so a link under this name is refused.
        if (errno != EEXIST || ::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode)
            || info.st_uid != ::geteuid() || ! folder.deleteRecursively() || ::mkdir (path.toRawUTF8(), S_IRWXU) != 0)
            return std::nullopt;
    }
    return folder;
}

void removeFilesOfGoneJobs (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();
        struct stat info
        {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        if (name.startsWith (kPartialPrefix) && name.endsWith (kPartialSuffix) && S_ISREG (info.st_mode))
        {
            const auto pid = processOf (name.substring (juce::String (kPartialPrefix).length()));
            if (pid && isGone (*pid))
                file.deleteFile();
        }
        else if (name.startsWith (kFolderPrefix) && S_ISDIR (info.st_mode))
        {
            const auto rest = name.substring (juce::String (kFolderPrefix).length());
            const auto pid = processOf (rest);
            // "123-x" and "0123" both yield 123 but differ from "123", so such folders stay.
            if (pid && rest == juce::String (static_cast<int> (*pid)) && isGone (*pid))
                file.deleteRecursively();
        }
    }
}

} // namespace kelvane::tools
