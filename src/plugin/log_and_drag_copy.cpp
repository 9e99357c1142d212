/*
 * Writes the per-user log and makes the file that a drag hands to the DAW. A drag request removes
 * the copy of the call before, copies the current MIDI file into a private temporary folder and
 * gives the caller that copy, not the original. Both refusals and successes are logged through the
 * same static append, which uses no member of the processor. dragCopy carries the latest copy from
 * one call to the next.
 */
#include "plugin/plugin_processor.h"

#include "beta/temp_file.h"

namespace
{

constexpr juce::int64 kLogLimitBytes = 1024 * 1024;

juce::File logFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kelvane")
        .getChildFile ("Tamberlyn")
        .getChildFile ("kelvane-tamberlyn-vst.log");
}

juce::String dragCopyName (juce::int64 milliseconds)
{
    return "kelvane_drag_" + juce::String (milliseconds) + ".mid";
}

} // namespace

void KelvaneTamberlynAudioProcessor::appendLog (const juce::String& message)
{
    const auto file = logFile();
    file.getParentDirectory().createDirectory();

    // A file past the limit is emptied in place (not deleted) before the line.
    if (file.existsAsFile() && file.getSize() > kLogLimitBytes)
    {
        juce::FileOutputStream emptied (file);
        if (emptied.openedOk())
        {
            // A JUCE output stream opens an existing file at its end and truncate cuts at the
            // current position, so without this rewind nothing would be removed.
            emptied.setPosition (0);
            emptied.truncate();
        }
    }

    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + " | v" + kVersionText + " | "
                      + message + "\n";
    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.writeText (line, false, false, nullptr);
}

bool KelvaneTamberlynAudioProcessor::prepareMidiFileForDrag (juce::File& destination)
{
    const juce::ScopedLock lock (stateLock);

    const auto source = midiFile;
    if (! source.existsAsFile() || source.getSize() <= 0)
    {
        appendLog ("MIDI drag blocked: source MIDI file is missing or empty.");
        return false;
    }

    const auto previousName = dragCopy.getFileName();
    if (dragCopy.existsAsFile())
        dragCopy.deleteFile();

    // The folder lives in the shared temporary folder: one that another user
    // made, or a link, is not used.
    const auto privateFolder = kelvane::beta::privateTemporaryFolder ("KelvaneTamberlyn");
    // Without a private folder this path only serves to form a name: the copy is skipped below and
    // the call ends in the refusal.
    const auto folder = privateFolder.value_or (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                    .getChildFile ("KelvaneTamberlyn"));

    // Each copy gets a new name, also when two calls fall in one millisecond.
    auto stamp = juce::Time::currentTimeMillis();
    // If the last copy was kelvane_drag_1000.mid and the clock still reads 1000, this one becomes
    // kelvane_drag_1001.mid.
    if (dragCopyName (stamp) == previousName)
        ++stamp;
    dragCopy = folder.getChildFile (dragCopyName (stamp));

    if (privateFolder.has_value())
    {
        dragCopy.deleteFile();
        if (source.copyFileTo (dragCopy) && dragCopy.existsAsFile() && dragCopy.getSize() > 0)
        {
            destination = dragCopy;
            appendLog ("MIDI drag prepared: file=" + dragCopy.getFileName() + ", bytes=" + juce::String (dragCopy.getSize()));
            return true;
        }
    }

    appendLog ("MIDI drag blocked: could not create drag copy.");
    dragCopy = juce::File();
    return false;
}
