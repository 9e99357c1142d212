#pragma once

// The bytes of an outside audio file that the framework's WAV and AIFF
// readers are given. Those readers parse every metadata chunk they know,
// although the engine uses none of them, and crafted metadata breaks them: an
// iXML or axml chunk nested some ten thousand deep overflows the stack of the
// XML parser, a label list whose entries claim sizes below their own header
// makes each entry read the rest of the file into memory, and any bext, LIST
// or iXML chunk is read whole. So a reader sees a stream that holds the
// container header and the format and sample chunks only, at the positions
// the reader's own walk would reach them; the sample bytes are read from the
// file, never copied. Internal to the engine.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvane::drums::detail
{

// A stream made of pieces laid end to end: bytes held by the stream, and
// ranges of a source stream that it owns.
class SplicedStream final : public juce::InputStream
{
public:
    explicit SplicedStream (std::unique_ptr<juce::InputStream> source);

    void addBytes (std::vector<std::uint8_t> bytes);
    // `length` bytes of the source from `start`.
    void addRange (std::int64_t start, std::int64_t length);
    // The held bytes at `offset` of the stream, which a held piece covers.
    void patch (std::int64_t offset, const std::uint8_t* bytes, int count);

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    int read (void* dest, int bytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    struct Piece
    {
        std::int64_t at = 0; // offset in this stream
        std::int64_t length = 0;
        std::int64_t sourceStart = -1; // -1 for held bytes
        std::vector<std::uint8_t> bytes;
    };

    std::unique_ptr<juce::InputStream> source;
    std::vector<Piece> pieces;
    std::int64_t total = 0;
    std::int64_t position = 0;
};

// A RIFF or RF64 WAVE file as the WAV reader is given it: the container
// header with its size rewritten to the stream's, for RF64 the ds64 chunk's
// first 28 bytes with the same size, then every "fmt " and "data" chunk in
// file order, each with its header, body and pad byte as the file holds them,
// up to where the reader's walk would stop (the declared end, the end of the
// file, an empty chunk the reader does not know). Every other chunk is left
// out. Null when `file` is null, is no WAVE file, or an RF64 file has no usable ds64
// chunk (the reader makes nothing of either). Takes ownership of `file`.
std::unique_ptr<juce::InputStream> wavFormatAndData (std::unique_ptr<juce::InputStream> file);

// An AIFF or AIFC file as the AIFF reader is given it: the FORM header with
// its size rewritten to the stream's, then every "COMM" and "SSND" chunk in
// file order at the even offsets the reader steps to, up to where its walk
// would stop (the declared end, a version chunk of another version, an
// unknown chunk once it has the version, format and sound, the end of the
// file). Null when `file` is null or no AIFF or AIFC form. Takes ownership of `file`.
std::unique_ptr<juce::InputStream> aiffCommonAndSound (std::unique_ptr<juce::InputStream> file);

} // namespace kelvane::drums::detail
