/*
 * Checks the life of the worker's temporary files: a private folder is created or narrowed to its
 * owner, fresh names are handed out inside it, and the TempFile owners delete their files when the
 * last one goes. Each test starts with IsolatedFolders, so that the folders under test lie below
 * its own temporary directory. The refusals matter as much as the successes: a link, a plain file
 * or another user's folder must not be used.
 */
#include "beta/temp_file.h"

#include "beta/beta_test_support.h"
#include "beta/live_beta_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using kelvane::beta::LiveBetaWorker;
using kelvane::beta::makeTemporaryFile;
using kelvane::beta::privateTemporaryFolder;
using kelvane::beta::TempFile;
using kelvane::test::beta::IsolatedFolders;

// lstat describes a link itself instead of its target. The mask also keeps the setuid, setgid and
// sticky bits, so a comparison with 0700 requires them to be clear too.
mode_t permissionsOf (const juce::File& f)
{
    struct stat info {};
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        throw std::runtime_error ("no such path");
    return info.st_mode & 07777;
}

void touch (const juce::File& f)
{
    if (! f.replaceWithText ("x"))
        throw std::runtime_error ("cannot write test file");
}

// Deleting a .mid file also deletes the reports that share its stem and carry one of five fixed
// endings.
TEST (TempFile, MidiFileTakesItsFiveSidecarReportsWithIt)
{
    IsolatedFolders folders;
    const juce::File dir = folders.temp();
    const char* names[] { "x.mid", "x.plan.json", "x.performance.csv", "x.diagnostics.csv", "x.expected.csv",
                          "x.analysis.json" };
    for (const char* n : names)
        touch (dir.getChildFile (n));
    // These three must survive: another extension, an unlisted ending, and a name that merely
    // begins with the same letter.
    touch (dir.getChildFile ("x.wav"));
    touch (dir.getChildFile ("x.other.json"));
    touch (dir.getChildFile ("xy.plan.json"));

    {
        auto owner = std::make_shared<TempFile> (dir.getChildFile ("x.mid"));
        auto second = owner;
        // Only one of two shared owners is gone, so nothing may be deleted yet.
        owner.reset();
        EXPECT_TRUE (dir.getChildFile ("x.mid").existsAsFile()); // still held
    }
    for (const char* n : names)
        EXPECT_FALSE (dir.getChildFile (n).exists()) << n;
    EXPECT_TRUE (dir.getChildFile ("x.wav").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("x.other.json").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("xy.plan.json").existsAsFile());
}

// The reports belong to .mid files alone. An owner whose file was never written, or one without
// any file, must be destroyed quietly.
TEST (TempFile, WavFileDeletesOnlyItselfAndMissingFilesAreNoFailure)
{
    IsolatedFolders folders;
    const juce::File dir = folders.temp();
    touch (dir.getChildFile ("y.wav"));
    touch (dir.getChildFile ("y.plan.json"));
    touch (dir.getChildFile ("y.analysis.json"));
    {
        TempFile wav (dir.getChildFile ("y.wav"));
        TempFile missingMidi (dir.getChildFile ("gone.mid"));
        TempFile none;
    }
    EXPECT_FALSE (dir.getChildFile ("y.wav").exists());
    EXPECT_TRUE (dir.getChildFile ("y.plan.json").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("y.analysis.json").existsAsFile());
}

TEST (TempFile, TemporaryNamesAreFreshUuidsInThePrivateFolder)
{
    IsolatedFolders folders;
    const auto a = LiveBetaWorker::temporary (".wav");
    const auto b = LiveBetaWorker::temporary (".wav");
    const auto m = LiveBetaWorker::temporary (".mid");

    for (const auto& t : { a, b, m })
    {
        EXPECT_EQ (t->file.getParentDirectory(), folders.workerFolder());
        // Only the name is reserved; creating the file is left to whoever writes it. The folder,
        // however, already exists by then.
        EXPECT_FALSE (t->file.exists());
        const juce::String stem = t->file.getFileNameWithoutExtension();
        EXPECT_EQ (stem.length(), 32);
        EXPECT_TRUE (stem.containsOnly ("0123456789abcdef")) << stem;
        // Without its dashes a UUID is grouped 8-4-4-4-12, so index 12 starts the third group,
        // which holds the version, and index 16 starts the fourth, which holds the variant.
        EXPECT_EQ (stem[12], '4'); // version 4
        EXPECT_TRUE (juce::String ("89ab").containsChar (stem[16])) << stem; // RFC 4122 variant
    }
    EXPECT_EQ (a->file.getFileExtension(), ".wav");
    EXPECT_EQ (m->file.getFileExtension(), ".mid");
    EXPECT_NE (a->file, b->file);
    EXPECT_EQ (permissionsOf (folders.workerFolder()), static_cast<mode_t> (0700));
}

TEST (PrivateFolder, AnExistingOwnFolderIsNarrowedToTheOwner)
{
    IsolatedFolders folders;
    const juce::File dir = folders.temp().getChildFile ("KelvaneTamberlyn");
    ASSERT_TRUE (dir.createDirectory());
    // An explicit chmod is not reduced by the umask, so the folder really starts out open to
    // everyone.
    ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), 0777), 0);

    const auto folder = privateTemporaryFolder ("KelvaneTamberlyn");
    ASSERT_TRUE (folder.has_value());
    EXPECT_EQ (*folder, dir);
    EXPECT_EQ (permissionsOf (dir), static_cast<mode_t> (0700));
}

TEST (PrivateFolder, LinksAndFilesAreRefused)
{
    IsolatedFolders folders;
    const juce::File elsewhere = folders.temp().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The link leads to a real directory, so a check that followed it would find nothing wrong.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(),
                          folders.workerFolder().getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (privateTemporaryFolder (kelvane::beta::kWorkerFolderName).has_value());
    // The empty optional from the folder check has to reach callers of makeTemporaryFile as an
    // exception.
    try
    {
        makeTemporaryFile (".wav");
        FAIL() << "expected a refusal";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Could not create private temporary folder");
    }

    touch (folders.temp().getChildFile ("plainfile"));
    EXPECT_FALSE (privateTemporaryFolder ("plainfile").has_value());
}

// Mode 0777 leaves the folder usable by everyone, so the refusal has to come from its owner and
// not from a failed access.
TEST (PrivateFolder, AFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    IsolatedFolders folders;
    const juce::File dir = folders.workerFolder();
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chown (dir.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    EXPECT_FALSE (privateTemporaryFolder (kelvane::beta::kWorkerFolderName).has_value());
    EXPECT_THROW (makeTemporaryFile (".mid"), std::runtime_error);
    // Ownership has to be checked before the mode is narrowed; root could change it here, and the
    // mode would then read 0700.
    EXPECT_EQ (permissionsOf (dir), static_cast<mode_t> (0777)); // left as it is
}

} // namespace
