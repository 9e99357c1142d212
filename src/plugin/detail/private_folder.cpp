/*
 * Creates the folder with one mkdir call and then inspects whatever is at the path, so a folder
 * that was already there has to pass the same tests as a new one.
 */
#include "plugin/detail/private_folder.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace kelvane::plugin::detail
{

bool makePrivateFolder (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const auto path = folder.getFullPathName().toRawUTF8();
    if (::mkdir (path, S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat reports a link itself, not its target, so a link to a folder fails S_ISDIR here.
    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod (path, S_IRWXU) != 0)
        return false;
    return true;
#else
    return folder.createDirectory().wasOk();
#endif
}

} // namespace kelvane::plugin::detail
