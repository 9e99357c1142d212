#pragma once

#include <juce_core/juce_core.h>

namespace kelvane::plugin::detail
{

// Makes `folder` a folder only this user can enter. A missing folder is
// created owner-only; an existing one must be a real folder (not a link) owned
// by this user, and loses any group or other permissions. Returns false when
// the folder cannot be made private, for example in a shared temporary folder
// where another user created it first.
bool makePrivateFolder (const juce::File& folder);

} // namespace kelvane::plugin::detail
