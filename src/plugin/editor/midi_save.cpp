#include "plugin/editor/midi_save.h"

#if JUCE_LINUX || JUCE_BSD
 #include <unistd.h>
#endif

namespace
{

// An executable of this name in one of the folders of PATH, as JUCE's Linux
// file chooser finds zenity and kdialog.
#if JUCE_LINUX || JUCE_BSD
bool isOnPath (const juce::String& name)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

    for (const auto& folder : folders)
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return true;
    }

    return false;
}
#endif

} // namespace

juce::String midiSaveDialogTitle()
{
    return "Save MIDI";
}

juce::File midiSaveInitialFile()
{
    return midiSaveInitialFile (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

juce::File midiSaveInitialFile (const juce::File& documents, const juce::File& home)
{
    return (documents.isDirectory() ? documents : home).getChildFile ("Tamberlyn.mid");
}

juce::String midiSavePattern()
{
    return "*.mid";
}

int midiSaveDialogFlags()
{
    return juce::FileBrowserComponent::saveMode
         | juce::FileBrowserComponent::canSelectFiles
         | juce::FileBrowserComponent::warnAboutOverwriting;
}

bool saveDialogAsksBeforeReplacing()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE's own dialog, when no platform dialog is found, asks. Of the two
    // platform dialogs, JUCE runs kdialog in a KDE session or when zenity is
    // missing, and only zenity is told to confirm an overwrite.
    if (! juce::FileChooser::isPlatformDialogAvailable())
        return true;

    const bool kde = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");
    const bool usesKDialog = isOnPath ("kdialog") && (kde || ! isOnPath ("zenity"));
    return ! usesKDialog;
   #else
    return true;
   #endif
}

juce::File midiSaveTarget (const juce::File& chosen)
{
    if (chosen.getFileExtension().equalsIgnoreCase (".mid"))
        return chosen;
    return chosen.withFileExtension (".mid");
}

bool needsReplaceQuestion (const juce::File& chosen, const juce::File& target, bool dialogAsked)
{
    // A folder in the way is not replaced: the save reports it.
    if (! target.existsAsFile())
        return false;
    return ! (dialogAsked && target == chosen);
}

juce::Result saveMidiCopy (const juce::File& source, const juce::File& target)
{
    const auto failed = [&target] (const juce::String& why)
    { return juce::Result::fail ("Could not save the MIDI file " + target.getFullPathName() + ": " + why); };

    if (! source.existsAsFile() || source.getSize() <= 0)
        return failed ("the generated MIDI file is no longer there. Press SAVE MIDI... again.");

    if (target.isDirectory())
        return failed ("a folder of that name is in the way.");

    if (! target.getParentDirectory().isDirectory())
        return failed ("its folder does not exist.");

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (! source.copyFileTo (temporary.getFile()) || temporary.getFile().getSize() != source.getSize())
        return failed ("the folder cannot be written to, or the disk is full.");

    if (! temporary.overwriteTargetFileWithTemporary())
        return failed ("the existing file cannot be replaced.");

    return juce::Result::ok();
}
