#include "beta/temp_file.h"

#include <stdexcept>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kelvane::beta
{

TempFile::~TempFile()
{
    // Neither the JUCE calls nor the string building may leave a destructor.
    try
    {
        if (file == juce::File())
            return;

        if (file.hasFileExtension ("mid"))
        {
            const juce::String stem = file.withFileExtension ("").getFullPathName();
            for (const char* suffix : kMidiSidecarSuffixes)
                juce::File (stem + suffix).deleteFile();
        }
        file.deleteFile();
    }
    catch (...)
    {
    }
}

std::optional<juce::File> privateTemporaryFolder (const juce::String& name)
{
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const juce::String fullPath = folder.getFullPathName();
    const char* path = fullPath.toRawUTF8();
    if (::mkdir (path, S_IRWXU) != 0 && errno != EEXIST)
        return std::nullopt;

    // Whoever made it, it must now be our own folder and nobody else's.
    struct stat info {};
    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    if ((info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != S_IRWXU && ::chmod (path, S_IRWXU) != 0)
        return std::nullopt;
    return folder;
#else
    if (! folder.isDirectory() && ! folder.createDirectory())
        return std::nullopt;
    return folder;
#endif
}

std::shared_ptr<TempFile> makeTemporaryFile (const char* suffix)
{
    const std::optional<juce::File> folder = privateTemporaryFolder (kWorkerFolderName);
    if (! folder)
        throw std::runtime_error ("Could not create private temporary folder");

    // juce::Uuid is 16 bytes of a randomly seeded juce::Random with the
    // version-4 and variant bits set; toString gives its 32 lower-case digits.
    return std::make_shared<TempFile> (folder->getNonexistentChildFile (juce::Uuid().toString(), suffix, false));
}

} // namespace kelvane::beta
