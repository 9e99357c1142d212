// Saving the MIDI file: the dialog's settings, the name a chosen file is
// saved under, the question before replacing a file the dialog did not ask
// about, and a failed save told to the user with the old file kept.

#include "plugin/editor/midi_save.h"

#include "editor_window_rig.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{

// Gives each test its own rig, a "saves" folder and a generated source file holding "MThd
// generated", so a finished save shows in the target's content. The editor's two ways of speaking
// to the user are replaced by recorders, which let a test read what was asked or told and decide
// the answer itself.
struct SaveFixture : public ::testing::Test
{
    SaveFixture()
    {
        folder = rig.folders.temp().getChildFile ("saves");
        folder.createDirectory();
        source = rig.folders.temp().getChildFile ("drag-copy.mid");
        source.replaceWithText ("MThd generated");

        auto& editor = rig.open();
        // The replace action is stored instead of run: calling pendingReplace plays a user who
        // agrees, and dropping it plays one who declines.
        editor.askToReplace = [this] (const juce::File& target, std::function<void()> replace)
        {
            questions.add (target.getFullPathName());
            pendingReplace = std::move (replace);
        };
        editor.tellSaveFailed = [this] (const juce::String& message) { failures.add (message); };
    }

    Editor& editor() { return *rig.editor; }

    WindowRig rig;
    juce::File folder;
    juce::File source;
    juce::StringArray questions;
    juce::StringArray failures;
    std::function<void()> pendingReplace;
};

} // namespace

TEST (MidiSave, TheDialogsSettings)
{
    WindowRig rig;
    EXPECT_EQ (midiSaveDialogTitle(), "Save MIDI");
    EXPECT_EQ (midiSavePattern(), "*.mid");
    // The form without arguments has to agree with the two-folder form given the real system
    // folders, so the folder rule checked with scratch folders in the next test covers it too.
    EXPECT_EQ (midiSaveInitialFile(),
               midiSaveInitialFile (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                    juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
    EXPECT_EQ (midiSaveDialogFlags(), juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                          | juce::FileBrowserComponent::warnAboutOverwriting);
}

TEST (MidiSave, TheDialogOpensInTheDocumentsFolderWhenItExistsElseAtHome)
{
    const juce::TemporaryFile scratch;
    // TemporaryFile only picks an unused name, so the path is free to become a directory that
    // plays the home folder.
    const auto home = scratch.getFile();
    ASSERT_TRUE (home.createDirectory());
    const auto documents = home.getChildFile ("Documents");

    // Missing, then a plain file of that name, then the folder.
    EXPECT_EQ (midiSaveInitialFile (documents, home), home.getChildFile ("Tamberlyn.mid"));
    // create() makes a plain file, so a check for mere existence would accept it as the documents
    // folder and the fallback to home would fail here.
    ASSERT_TRUE (documents.create());
    EXPECT_EQ (midiSaveInitialFile (documents, home), home.getChildFile ("Tamberlyn.mid"));
    ASSERT_TRUE (documents.deleteFile() && documents.createDirectory());
    EXPECT_EQ (midiSaveInitialFile (documents, home), documents.getChildFile ("Tamberlyn.mid"));
    // TemporaryFile's own clean-up does not remove a directory with content, so the tree is
    // deleted by hand.
    EXPECT_TRUE (home.deleteRecursively());
}

TEST (MidiSave, AChosenNameIsSavedWithTheMidExtension)
{
    const auto base = juce::File ("/music/takes");
    struct Case
    {
        const char* chosen;
        const char* saved;
    };
    // Whatever follows the last dot counts as the extension: "v1.2" loses its ".2" and becomes
    // "v1.mid". An extension that is .mid in any letter case is kept as typed, while .midi is
    // replaced.
    for (const auto& c : { Case { "drums", "drums.mid" }, Case { "drums.mid", "drums.mid" }, Case { "Song.MID", "Song.MID" },
                           Case { "take.txt", "take.mid" }, Case { "v1.2", "v1.mid" }, Case { "beat.Mid", "beat.Mid" },
                           Case { "a.midi", "a.mid" } })
    {
        SCOPED_TRACE (c.chosen);
        EXPECT_EQ (midiSaveTarget (base.getChildFile (c.chosen)), base.getChildFile (c.saved));
    }
}

TEST (MidiSave, OnlyAFileTheDialogDidNotAskAboutNeedsTheQuestion)
{
    WindowRig rig;
    const auto folder = rig.folders.temp();
    const auto existing = folder.getChildFile ("drums.mid");
    existing.replaceWithText ("old");
    const auto absent = folder.getChildFile ("new.mid");

    EXPECT_FALSE (needsReplaceQuestion (existing, existing, true));
    EXPECT_TRUE (needsReplaceQuestion (existing, existing, false));
    // The dialog asked about "drums" at most, so its answer says nothing about drums.mid, the file
    // the save would really replace.
    EXPECT_TRUE (needsReplaceQuestion (folder.getChildFile ("drums"), existing, true));
    EXPECT_FALSE (needsReplaceQuestion (absent, absent, false));
    EXPECT_FALSE (needsReplaceQuestion (folder.getChildFile ("new"), absent, true));
}

TEST_F (SaveFixture, SavingUnderANewNameWritesTheMidiFile)
{
    editor().finishMidiSave (source, folder.getChildFile ("drums"), true);

    const auto saved = folder.getChildFile ("drums.mid");
    EXPECT_EQ (saved.loadFileAsString(), "MThd generated");
    EXPECT_FALSE (folder.getChildFile ("drums").exists());
    EXPECT_TRUE (questions.isEmpty());
    EXPECT_TRUE (failures.isEmpty());
    // Files, folders and hidden entries all count, so a leftover beside drums.mid would make this
    // 2.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "no temporary file is left";
}

TEST_F (SaveFixture, ReplacingAFileTheDialogAskedAboutNeedsNoSecondQuestion)
{
    // The .MID ending is accepted as it is, so the target equals the chosen file and the dialog's
    // own warning already covers it.
    const auto chosen = folder.getChildFile ("Song.MID");
    chosen.replaceWithText ("old");

    editor().finishMidiSave (source, chosen, true);
    EXPECT_TRUE (questions.isEmpty());
    EXPECT_EQ (chosen.loadFileAsString(), "MThd generated");
}

TEST_F (SaveFixture, AFileTheExtensionLandsOnIsReplacedOnlyAfterTheUserAgrees)
{
    const auto existing = folder.getChildFile ("drums.mid");
    existing.replaceWithText ("old");

    editor().finishMidiSave (source, folder.getChildFile ("drums"), true);
    ASSERT_EQ (questions, juce::StringArray (existing.getFullPathName()));
    EXPECT_EQ (existing.loadFileAsString(), "old") << "nothing is written before the answer";

    ASSERT_TRUE (pendingReplace != nullptr);
    pendingReplace();
    EXPECT_EQ (existing.loadFileAsString(), "MThd generated");
    EXPECT_TRUE (failures.isEmpty());
}

TEST_F (SaveFixture, ADialogThatNeverAsksIsFollowedByTheQuestion)
{
    const auto existing = folder.getChildFile ("drums.mid");
    existing.replaceWithText ("old");

    editor().finishMidiSave (source, existing, false);
    EXPECT_EQ (questions.size(), 1);
    EXPECT_EQ (existing.loadFileAsString(), "old");

    // Declining is not answering: the callback is dropped.
    pendingReplace = nullptr;
    EXPECT_EQ (existing.loadFileAsString(), "old");
    EXPECT_TRUE (failures.isEmpty());
}

TEST_F (SaveFixture, AFailedSaveIsToldAndLeavesTheOldFile)
{
    struct Case
    {
        const char* name;
        std::function<juce::File()> chosen;
        std::function<void()> prepare;
        const char* why;
    };
    // The last case deletes the source shared by the whole test, so a case added after it would
    // run without one.
    const std::vector<Case> cases {
        { "missing folder", [this] { return folder.getChildFile ("gone/drums.mid"); }, {}, "its folder does not exist." },
        { "a folder in the way",
          [this] { return folder.getChildFile ("box"); },
          [this] { folder.getChildFile ("box.mid").createDirectory(); },
          "a folder of that name is in the way." },
        { "the generated file is gone",
          [this] { return folder.getChildFile ("late.mid"); },
          [this] { source.deleteFile(); },
          "the generated MIDI file is no longer there. Press SAVE MIDI... again." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fixture serves all cases, so the previous case's message has to go before exactly
        // one is expected.
        failures.clear();
        if (c.prepare)
            c.prepare();
        const auto chosen = c.chosen();
        // The message names the target after the extension rule: choosing "box" reports box.mid.
        const auto target = midiSaveTarget (chosen);

        editor().finishMidiSave (source, chosen, true);
        ASSERT_EQ (failures.size(), 1);
        EXPECT_EQ (failures[0], "Could not save the MIDI file " + target.getFullPathName() + ": " + c.why);
        // existsAsFile rather than exists, since in the second case a directory of the target's
        // name is there and stays.
        EXPECT_FALSE (target.existsAsFile());
    }
}

TEST_F (SaveFixture, AnEmptyMidiCopyIsRefusedBeforeTheOldFileIsTouched)
{
    const auto existing = folder.getChildFile ("keep.mid");
    existing.replaceWithText ("old");

    source.replaceWithText ("");
    // The dialog's answer allows the replacement, so it is the empty source alone that stops the
    // save.
    editor().finishMidiSave (source, existing, true);
    ASSERT_EQ (failures.size(), 1);
    EXPECT_EQ (existing.loadFileAsString(), "old");
}
