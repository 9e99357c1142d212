#pragma once

// The files a main job makes besides its result, named so that a later job can
// tell them from everything else: each name carries the process id of the job
// that made it and a marker of the command. A job that ends normally, or is
// interrupted, removes its own; one that was killed leaves them, and the next
// job removes those whose process is gone.

#include <juce_core/juce_core.h>

#include <optional>

namespace kelvane::tools
{

// A new name, unique to this process and call, for a partial copy in an
// output folder: ".tamberlyn-PID-N.partial". Short, so that it fits the
// folder whatever the length of the result's names.
juce::String partialCopyName();

// The job's own temporary folder, "tamberlyn-run-PID" in the system's
// temporary folder, made owner-only. The command points TMPDIR at it before
// anything runs, so that the worker's capture and MIDI files go there.
// Nothing when it cannot be made.
std::optional<juce::File> makeJobTemporaryFolder();

// Removes, in `folder`, the partial copies and job folders whose process is
// gone. Only names of the forms above are looked at, and a process that still
// runs (or one this user may not see) keeps its files.
void removeFilesOfGoneJobs (const juce::File& folder);

} // namespace kelvane::tools
