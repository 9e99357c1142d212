/*
 * Checks the processor's log file and its drag copies of a MIDI file against real files on disk.
 * The fixture redirects HOME and TMPDIR before a test body runs, and both suites are aliases of
 * it, so paths resolve under one throwaway root. The log tests call the static appendLog without a
 * processor. The drag tests set midiFile or dragCopy directly under stateLock, release the lock,
 * call prepareMidiFileForDrag, and then compare the returned flag, the destination, the folder
 * contents and the last log line. Environment variables belong to the whole process, so these
 * tests must not run on parallel threads of one process.
 */
#include "plugin/plugin_processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Points HOME and TMPDIR at a fresh folder for the test's lifetime, so the log
// and the drag copies land there.
class IsolatedUserFolders : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are copied into strings at once, because the pointers from getenv may
        // become stale when setenv runs. The root is also chosen before TMPDIR changes, so it lies
        // in the real temporary folder.
        const char* home = std::getenv ("HOME");
        const char* tmp = std::getenv ("TMPDIR");
        savedHome = home != nullptr ? std::optional<std::string> (home) : std::nullopt;
        savedTmp = tmp != nullptr ? std::optional<std::string> (tmp) : std::nullopt;
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("tamberlyn_user_folders_" + juce::Uuid().toString(), "", false);
        // A failure here skips the test body, but TearDown still runs and puts the environment
        // back.
        ASSERT_TRUE (root.getChildFile ("home").createDirectory());
        ASSERT_TRUE (root.getChildFile ("tmp").createDirectory());
        setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        restore ("HOME", savedHome);
        restore ("TMPDIR", savedTmp);
        root.deleteRecursively();
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        // An unset variable is kept apart from one set to an empty string: nullopt removes the
        // name again, and an empty string is written back as such.
        if (value.has_value())
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    juce::File logFile() const
    {
        return root.getChildFile ("home/.config/Kelvane/Tamberlyn/kelvane-tamberlyn-vst.log");
    }

    juce::File dragFolder() const { return root.getChildFile ("tmp/KelvaneTamberlyn"); }

    juce::File midi (const juce::String& name, int bytes) const
    {
        auto f = root.getChildFile (name);
        juce::MemoryBlock data (static_cast<size_t> (bytes), true);
        // The bytes are letters that repeat every 26 (byte 0 and byte 26 are both 'a'), not real
        // MIDI data. The tests compare only size and content, and printable text lets them use
        // loadFileAsString.
        for (int i = 0; i < bytes; ++i)
            static_cast<char*> (data.getData())[i] = static_cast<char> ('a' + i % 26);
        f.replaceWithData (data.getData(), data.getSize());
        return f;
    }

    juce::StringArray logLines() const
    {
        juce::StringArray lines;
        lines.addLines (logFile().loadFileAsString());
        // Blank lines are dropped, so the size of the result counts lines with text and not line
        // breaks.
        lines.removeEmptyStrings();
        return lines;
    }

    // "YYYY-MM-DD HH:MM:SS | v2.0.0 | " followed by the message.
    static bool isLogLine (const juce::String& line, const juce::String& message)
    {
        // A 'd' stands for any digit and other characters must match exactly. Only the shape is
        // checked, so month 99 would pass. A line that is too short fails at its terminator,
        // before an index past the end is used.
        const juce::String pattern ("dddd-dd-dd dd:dd:dd");
        for (int i = 0; i < pattern.length(); ++i)
        {
            const auto c = line[i];
            if (pattern[i] == 'd' ? ! juce::CharacterFunctions::isDigit (c) : c != pattern[i])
                return false;
        }
        return line.substring (pattern.length()) == " | v2.0.0 | " + message;
    }

    static juce::String messageOf (const juce::String& line)
    {
        // Gives an empty string when the line has no such prefix, as with the second line of a
        // message that contains a line break.
        return line.fromFirstOccurrenceOf (" | v2.0.0 | ", false, false);
    }

    juce::File root;
    std::optional<std::string> savedHome, savedTmp;
};

using AppendLog = IsolatedUserFolders;
using DragCopy = IsolatedUserFolders;

} // namespace

TEST_F (AppendLog, WritesOneTimeStampedLine)
{
    KelvaneTamberlynAudioProcessor::appendLog ("hello world");
    const auto text = logFile().loadFileAsString();
    EXPECT_TRUE (text.endsWithChar ('\n')) << text;
    EXPECT_TRUE (isLogLine (text.dropLastCharacters (1), "hello world")) << text;

    // A line break inside a message is written as it is, so this call adds two lines and only the
    // first has a time stamp. That is why the last line is compared whole and not through
    // messageOf.
    KelvaneTamberlynAudioProcessor::appendLog ("two\nlines");
    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (messageOf (lines[1]), "two");
    EXPECT_EQ (lines[2], "lines");
}

TEST_F (AppendLog, AFileLargerThanOneMebibyteIsEmptiedFirst)
{
    struct Case
    {
        int size;
        bool emptied;
    };
    // The limit is exclusive: 1,048,576 bytes is exactly one mebibyte and is kept, while one byte
    // more empties the file.
    for (const auto& c : { Case { 1'048'577, true }, Case { 1'048'576, false } })
    {
        SCOPED_TRACE (c.size);
        logFile().getParentDirectory().createDirectory();
        juce::MemoryBlock data (static_cast<size_t> (c.size), true);
        ASSERT_TRUE (logFile().replaceWithData (data.getData(), data.getSize()));
        const auto inode = [this]
        {
            struct stat info {};
            ::stat (logFile().getFullPathName().toRawUTF8(), &info);
            return info.st_ino;
        };
        // Read after the file has been filled, since replaceWithData may itself put a new file in
        // place. Only a change made by appendLog can then alter the number.
        const auto before = inode();
        KelvaneTamberlynAudioProcessor::appendLog ("after");
        const auto size = logFile().getSize();
        // The date is arbitrary, because the stamp has a fixed width. The line is 19 + 12 + 5 + 1
        // = 37 bytes, so the expected sizes are 37 when emptied and 1,048,613 when kept.
        const auto lineLength = static_cast<juce::int64> (std::string ("2026-03-01 14:05:09 | v2.0.0 | after\n").size());
        EXPECT_EQ (size, c.emptied ? lineLength : c.size + lineLength);
        EXPECT_EQ (inode(), before); // emptied in place, not replaced
    }
}

TEST_F (DragCopy, WithoutAMidiFileNothingIsCopied)
{
    KelvaneTamberlynAudioProcessor processor;
    // A previous drag copy stays where it is.
    const auto previous = dragFolder().getChildFile ("kelvane_drag_1.mid");
    dragFolder().createDirectory();
    previous.replaceWithText ("previous");
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.dragCopy = previous;
    }
    // A recognisable path shows that a refused call leaves the caller's destination alone. An
    // empty File could not be told from one that had been reset.
    const juce::File untouched ("/untouched");
    for (const auto& source : { juce::File(), root.getChildFile ("missing.mid"), midi ("empty.mid", 0) })
    {
        auto destination = untouched;
        {
            const juce::ScopedLock lock (processor.stateLock);
            processor.midiFile = source;
        }
        EXPECT_FALSE (processor.prepareMidiFileForDrag (destination));
        EXPECT_EQ (destination, untouched);
        EXPECT_TRUE (previous.existsAsFile());
        EXPECT_EQ (messageOf (logLines().strings.getLast()), "MIDI drag blocked: source MIDI file is missing or empty.");
    }
    // One line for each of the three refusals, and nothing else logged.
    EXPECT_EQ (logLines().size(), 3);
}

// Copies are named by the millisecond: the second of two copies made within
// one millisecond must still get a name of its own. Pairs are made until one
// pair is seen to fall in one millisecond, so that the collision is met.
TEST_F (DragCopy, TwoCopiesInOneMillisecondGetTwoNames)
{
    KelvaneTamberlynAudioProcessor processor;
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.midiFile = midi ("song.mid", 64);
    }
    bool met = false;
    for (int attempt = 0; attempt < 2000 && ! met; ++attempt)
    {
        juce::File first, second;
        const auto before = juce::Time::currentTimeMillis();
        ASSERT_TRUE (processor.prepareMidiFileForDrag (first));
        ASSERT_TRUE (processor.prepareMidiFileForDrag (second));
        // Equal readings before and after the pair mean that both copies were made within that
        // millisecond. The assertions below hold for every pair, whether or not it met the
        // condition.
        met = juce::Time::currentTimeMillis() == before;
        ASSERT_NE (first.getFileName(), second.getFileName());
        ASSERT_TRUE (second.existsAsFile());
        ASSERT_FALSE (first.exists());
    }
    // On a slow machine the collision may never occur, and the test then reports a skip instead of
    // a pass that proved nothing.
    if (! met)
        GTEST_SKIP() << "no two copies fell in one millisecond here";
}

TEST_F (DragCopy, EachCopyReplacesThePreviousOneUnderANewName)
{
    KelvaneTamberlynAudioProcessor processor;
    const auto source = midi ("song.mid", 123);
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.midiFile = source;
    }
    juce::File first, second;
    ASSERT_TRUE (processor.prepareMidiFileForDrag (first));
    ASSERT_TRUE (processor.prepareMidiFileForDrag (second));
    EXPECT_NE (first.getFileName(), second.getFileName());
    EXPECT_FALSE (first.exists());
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_EQ (second.getParentDirectory(), dragFolder());
    EXPECT_TRUE (second.getFileName().startsWith ("kelvane_drag_"));
    EXPECT_TRUE (second.getFileName().endsWith (".mid"));
    EXPECT_TRUE (second.getFileName().fromFirstOccurrenceOf ("kelvane_drag_", false, false).upToFirstOccurrenceOf (".mid", false, false).containsOnly ("0123456789"));
    EXPECT_EQ (second.loadFileAsString(), source.loadFileAsString());
    // Exactly one entry: the earlier copy is gone and no temporary file is left beside the new
    // one.
    EXPECT_EQ (dragFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    {
        const juce::ScopedLock lock (processor.stateLock);
        EXPECT_EQ (processor.dragCopy, second);
    }
    EXPECT_EQ (messageOf (logLines().strings.getLast()), "MIDI drag prepared: file=" + second.getFileName() + ", bytes=123");

    // The folder is private to the user.
    struct stat info {};
    // lstat examines the entry itself and would not follow a link. The mask below strips the file
    // type bits and leaves the permissions.
    ASSERT_EQ (::lstat (dragFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // The reset deletes the drag copy.
    processor.resetLiveTransient();
    EXPECT_FALSE (second.exists());
}

TEST_F (DragCopy, AnOpenFolderIsMadePrivate)
{
    // The folder exists beforehand with access for everyone. chmod sets the mode explicitly
    // because the umask limits what a newly created folder gets.
    ASSERT_TRUE (dragFolder().createDirectory());
    ::chmod (dragFolder().getFullPathName().toRawUTF8(), 0777);
    KelvaneTamberlynAudioProcessor processor;
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.midiFile = midi ("song.mid", 10);
    }
    juce::File destination;
    ASSERT_TRUE (processor.prepareMidiFileForDrag (destination));
    struct stat info {};
    ASSERT_EQ (::lstat (dragFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (DragCopy, AFolderThatIsALinkIsRefused)
{
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The link takes the drag folder's place and points to a real, writable folder, so a copy that
    // followed it would succeed and show up in elsewhere.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), dragFolder().getFullPathName().toRawUTF8()), 0);
    KelvaneTamberlynAudioProcessor processor;
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.midiFile = midi ("song.mid", 10);
    }
    juce::File destination;
    EXPECT_FALSE (processor.prepareMidiFileForDrag (destination));
    EXPECT_EQ (destination, juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (messageOf (logLines().strings.getLast()), "MIDI drag blocked: could not create drag copy.");
    // Held to the end of the test. It is declared after the processor, so it is released before
    // the processor and its lock are destroyed.
    const juce::ScopedLock lock (processor.stateLock);
    EXPECT_EQ (processor.dragCopy, juce::File());
}
