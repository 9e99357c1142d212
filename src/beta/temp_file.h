#pragma once

// The generation worker's temporary files: each one belongs to whoever holds the
// last shared pointer to it and is deleted, with the reports written beside a
// MIDI file, when that owner lets go. They live in a folder of the system's
// temporary folder that only this user can enter.

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>

namespace kelvane::beta
{

// The sidecar reports of a generated MIDI file, named report stem + suffix, in
// the order in which they are deleted.
inline constexpr std::array<const char*, 5> kMidiSidecarSuffixes {
    ".plan.json", ".performance.csv", ".diagnostics.csv", ".expected.csv", ".analysis.json",
};

// The worker's folder inside the system's temporary folder.
inline constexpr const char* kWorkerFolderName = "TamberlynBeta";

// One temporary file. The destructor deletes it; for a file with the extension
// "mid" it first deletes the five sidecar reports of its stem (the path without
// its extension). Each deletion is tried once, a missing file is no failure, and
// the destructor never throws. Not copyable: one object, one deletion.
struct TempFile
{
    juce::File file;

    TempFile() = default;
    explicit TempFile (juce::File f) noexcept : file (std::move (f)) {}
    ~TempFile();

    TempFile (const TempFile&) = delete;
    TempFile& operator= (const TempFile&) = delete;
};

// The folder `name` inside the system's temporary folder (JUCE's tempDirectory,
// $TMPDIR on Linux), created owner-only when missing. A shared temporary folder
// is open to every user, so the folder is given only when it is private: a real
// folder (not a link), owned by this user, with its permissions narrowed to the
// owner. Nothing when it cannot be created or another user owns it.
std::optional<juce::File> privateTemporaryFolder (const juce::String& name);

// A new temporary file name in the worker's private folder: 32 lower-case
// hexadecimal digits of a random version-4 UUID followed by `suffix` (".wav",
// ".mid"), kept unique should such a file exist. The file itself is not created.
// Throws std::runtime_error "Could not create private temporary folder" when the
// folder is not private.
std::shared_ptr<TempFile> makeTemporaryFile (const char* suffix);

} // namespace kelvane::beta
