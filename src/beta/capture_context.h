#pragma once

// The host context of a finished capture as the offline analysis takes it: the
// tempo, meter and bar alignment the host reported at the first stored sample,
// each with its provenance, and the canonical bytes of everything the capture
// recorded about its host.

#include "beta/beta_records.h"
#include "live/offline/offline_analysis.h"

#include <cstdint>
#include <vector>

namespace kelvane::beta
{

// The capture provenance block ("live-beta-first-stored-context-v1"): every
// number 8 bytes little-endian (flags 0 or 1, i32 sign-extended, doubles as
// their IEEE-754 bits), texts as u64 length and bytes. The session id is not
// part of it. Never throws for a valid capture.
std::vector<std::uint8_t> captureProvenance (const CapturedAudio& capture);

// The offline context of a new capture, its provenance included. Throws
// std::invalid_argument, in this order: "Unknown capture end policy",
// "Tempo or time signature changed. Scan a section with constant tempo and 4/4.",
// "Tamberlyn supports straight 4/4. Scan a 4/4 section.",
// "Host bar reference does not contain first stored sample".
live::OfflineContext captureContextFor (const CapturedAudio& capture);

} // namespace kelvane::beta
