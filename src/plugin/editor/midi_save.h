#pragma once

// The file side of "SAVE MIDI...": the dialog's settings, the name a chosen
// file is saved under, whether the dialog has already asked before replacing
// it, and the copy itself. The editor owns the dialog and the questions; this
// file only decides and copies. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

// The save dialog: title "Save MIDI", the file "Tamberlyn.mid" in the user's
// documents folder, pattern "*.mid", the operating system's dialog where there
// is one (on Linux zenity or kdialog when installed, else JUCE's own).
juce::String midiSaveDialogTitle();
juce::File midiSaveInitialFile();

// "Tamberlyn.mid" in documents when that folder exists, else in home: a
// dialog pointed at a missing folder opens wherever it likes, and many Linux
// accounts have no documents folder.
juce::File midiSaveInitialFile (const juce::File& documents, const juce::File& home);
juce::String midiSavePattern();

// Save mode, files selectable, a warning before overwriting.
int midiSaveDialogFlags();

// Whether the dialog that a juce::FileChooser opens here asks before the
// chosen file is replaced: JUCE's own dialog and zenity do; kdialog is given
// no such option, so it counts as not asking.
bool saveDialogAsksBeforeReplacing();

// The file a chosen file is saved as: the chosen one when its extension is
// ".mid" in any case, else the same name with ".mid" in place of any other
// extension ("drums" and "drums.txt" give "drums.mid", "Song.MID" stays).
juce::File midiSaveTarget (const juce::File& chosen);

// Whether saving onto target needs the user's leave first: target exists as
// a file and the dialog did not ask about it (it asked only about the chosen file, and
// only when dialogAsked).
bool needsReplaceQuestion (const juce::File& chosen, const juce::File& target, bool dialogAsked);

// Copies source onto target through a temporary file beside it, so that a
// failure leaves an existing target as it was. A failed result says why in
// a sentence for the user.
juce::Result saveMidiCopy (const juce::File& source, const juce::File& target);
