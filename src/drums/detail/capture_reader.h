#pragma once

// Opening a caller's audio file for the capture analysis. The framework's
// readers and the codec libraries behind them trust what a file says; this
// decides which files they may be given, and what the file can really hold.
// Internal to the engine.

#include "drums/detail/analysis_stages.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kelvane::drums::detail
{

// A reader and the limits of the file behind it. The limits watch the reader's
// own stream: they are valid as long as the reader lives.
struct OpenedCapture
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    CaptureLimits limits;
};

// The first reader made by one of the manager's formats, in their order, that
// accepts the file's extension, whose stream opens, whose file passes the
// checks below and whose description the framework can read; no reader when
// none does, and none for a path that is not a regular file (a FIFO would
// block the open for ever). The WAV and AIFF readers are given the file's
// format and sample chunks only (essential_chunks.h), never its metadata.
//
// Refused before the framework parses them:
// - WAV: a format chunk with a width above 64 bits and a rate below 0 (the
//   reader would divide INT_MIN by -1), frames above 5,760 bytes (its
//   conversion buffer; the read would never end), more than 128 channels in
//   an extensible format chunk (it enumerates them as channel types), an Ogg
//   Vorbis format tag (it would hand the whole RIFF file to the Ogg decoder);
//   a data chunk that claims more bytes than the file holds; a bext, smpl,
//   inst or cue chunk that does (the reader allocates the claimed size); an
//   "adtl" list that does (the reader walks it for ever). Checked up to the
//   first empty chunk the reader does not know, where it stops too.
// - AIFF: an INST chunk that claims more bytes than the file holds.
// - Ogg: anything but complete, checksummed pages from the first byte (a last
//   page cut short by the end of the file aside), each of a stream that is
//   started and not ended, in sequence, with one stream started at a time:
//   libogg and libvorbisfile mishandle damage between pages.
// Refused after: a channel count above 65,535 (a sign-extended 16-bit field)
// and PCM frames above 5,760 bytes.
//
// The limits: a PCM file (WAV, AIFF) holds at most its size over its frame
// size in samples, and its reader reads exactly the bytes asked for; a
// compressed file at most 8,192 samples per byte, and its decoder may meet
// the end of the data up to 65,536 samples before the end it claims.
OpenedCapture openCapture (juce::AudioFormatManager& formats, const juce::File& file);

} // namespace kelvane::drums::detail
