/*
 * Relies on POSIX stat, so a link answers for its target and failure means false.
 */
#include "drums/regular_file.h"

#include <sys/stat.h>

namespace kelvane::drums
{

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace kelvane::drums
