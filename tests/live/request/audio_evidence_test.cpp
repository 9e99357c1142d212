/*
 * Checks the bytes that encodeAudioEvidence produces against a second writer kept in this test.
 * The rhythm and end policies select the blocks: nothing when both are None, otherwise a terminal
 * block, followed by a return block and a continuity block for the later rhythm policies. The
 * helpers expectTerminal, expectReturn and expectContinuity append to one Expected buffer and must
 * be called in that order. A fully filled record is the base for most tests, so that a list
 * written under the wrong policy shows up as extra bytes.
 */
#include "live/request/audio_evidence.h"
#include "support/expected_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace expected_bytes = kelvane::test::expected_bytes;

namespace
{

using kelvane::live::AudioActivityWindow;
using kelvane::live::AudioEvidence;
using kelvane::live::ContinuityProbe;
using kelvane::live::EndDetectionPolicy;
using kelvane::live::encodeAudioEvidence;
using kelvane::live::RhythmEvidencePolicy;
using kelvane::live::RhythmReturnDecision;
using kelvane::live::RhythmReturnProbe;

using ByteVector = std::vector<std::uint8_t>;

// An independent little-endian writer for the expected bytes.
struct Expected
{
    ByteVector bytes;

    void u64 (std::uint64_t v) { expected_bytes::appendLe (bytes, v, 8); }
    // The cast keeps the two's complement pattern, so the -5 in the fixture's first gap becomes
    // 0xfffffffffffffffb.
    void i64 (std::int64_t v) { u64 (static_cast<std::uint64_t> (v)); }
    void text (const std::string& t) { expected_bytes::appendText (bytes, t); }
    // Writes seven values, 56 bytes for each window. The reason text is left out on purpose here,
    // matching the test that window reasons do not reach the bytes.
    void window (const AudioActivityWindow& w)
    {
        i64 (w.window.start);
        i64 (w.window.end);
        u64 (w.ordinaryBackbeat ? 1 : 0);
        u64 (w.lowRatioPermille);
        u64 (w.lowRmsMillionths);
        u64 (w.lowAttacks);
        u64 (w.highAttacks);
    }
    void windows (const std::vector<AudioActivityWindow>& list)
    {
        // The count comes first, so an empty list still takes 8 bytes and two lists in a row
        // cannot be read in more than one way.
        u64 (list.size());
        for (const auto& w : list)
            window (w);
    }
};

// Spreads a base over the four measured fields, so base 10 gives 11, 12, 13 and 14. The fixture's
// bases lie ten apart, which keeps the values of different windows distinct and exposes swapped
// fields or lists.
AudioActivityWindow slot (std::int64_t start, bool backbeat, std::uint32_t base, const std::string& reason)
{
    AudioActivityWindow w;
    w.window = { start, start + 2'000'000 };
    w.ordinaryBackbeat = backbeat;
    w.lowRatioPermille = base + 1;
    w.lowRmsMillionths = base + 2;
    w.lowAttacks = base + 3;
    w.highAttacks = base + 4;
    w.reason = reason;
    return w;
}

// A record with every list filled, so that each block shows what it takes.
AudioEvidence fullRecord (RhythmEvidencePolicy rhythm, EndDetectionPolicy end)
{
    AudioEvidence e;
    e.rhythmPolicy = rhythm;
    e.endPolicy = end;
    e.audioFingerprint = 0x0123456789abcdefULL;
    // The active part ends before the 480000 captured frames do. 470000 frames at 48000 per second
    // last 9.791666 seconds, and at two million units per second that is the 19'583'333 below.
    e.lastActiveFrameExclusive = 470000;
    e.captureFrames = 480000;
    e.sampleRate = 48000;
    e.lastActiveMicroQn = 19'583'333;
    // Lies after the last active position and is a whole multiple of 3125: 6300 * 3125 =
    // 19'687'500.
    e.detectedEndMicroQn = 19'687'500;
    e.terminalSilence = true;
    e.windows = { slot (0, false, 10, "foundation pending: requires two consecutive qualified two-beat slots"),
                  slot (2'000'000, true, 20, "repeated LF attacks + band energy; not bass detection") };
    // The first gap starts below zero to exercise signed values, and the second ends at the
    // detected end.
    e.silentGaps = { { -5, 7 }, { 12'000'000, 19'687'500 } };
    e.measuredWindows = { slot (0, true, 30, "measured") };

    RhythmReturnProbe probe;
    probe.window = { 250'000, 2'250'000 };
    probe.lowRatioPermille = 171;
    probe.lowRmsMillionths = 3001;
    probe.lowAttacks = 2;
    probe.highAttacks = 5;
    // The flags alternate between true and false, so exchanging two neighbours in the encoding
    // changes the bytes. The decision and the continuity probe below follow the same pattern.
    probe.nearLowAttack = true;
    probe.nearHighAttack = false;
    probe.recentLowAttack = true;
    probe.recentHighAttack = false;
    probe.percussive = true;
    e.returnProbes = { probe };

    RhythmReturnDecision decision;
    decision.at = 250'000;
    decision.section = 3;
    decision.phrase = 9;
    decision.previouslyEstablished = true;
    decision.evidence = false;
    decision.allowed = true;
    decision.reason = "abc";
    e.returnDecisions = { decision };

    ContinuityProbe c;
    c.window = { 250'000, 1'250'000 };
    c.fullRms = 11;
    c.bandRms = 12;
    c.bandRatio = 13;
    c.modulation = 14;
    c.referenceFull = 15;
    c.referenceBand = 16;
    c.positive = true;
    c.reduced = false;
    c.established = true;
    c.allowed = false;
    c.reason = "continuity-v3: short measured reduction, one-beat hold";
    e.continuity = { c };

    e.preContinuityWindows = { slot (0, false, 40, "pre"), slot (2'000'000, true, 50, "pre") };
    return e;
}

// Writes the block that is present whenever at least one policy is set. Both policy values are
// part of it, so the same evidence under another policy gives different bytes.
void expectTerminal (Expected& x, const AudioEvidence& e)
{
    x.text ("live-audio-foundation-terminal-v1");
    x.u64 (1);
    x.u64 (static_cast<std::uint8_t> (e.rhythmPolicy));
    x.u64 (static_cast<std::uint8_t> (e.endPolicy));
    x.u64 (e.audioFingerprint);
    x.u64 (e.captureFrames);
    x.u64 (e.sampleRate);
    x.u64 (e.lastActiveFrameExclusive);
    x.i64 (e.lastActiveMicroQn);
    x.i64 (e.detectedEndMicroQn);
    x.u64 (e.terminalSilence ? 1 : 0);
    // These twelve numbers do not come from the record. They are repeated here as literals, so
    // changing a constant in the encoder fails the comparison instead of passing silently.
    for (std::uint64_t c : { 20, 40, 180, 800, 210, 3000, 2, 4, 300, 500, 40, 3125 })
        x.u64 (c);
    x.windows (e.windows);
    x.u64 (e.silentGaps.size());
    // Each gap is a start and an end in that order, 16 bytes together.
    for (const auto& [start, end] : e.silentGaps)
    {
        x.i64 (start);
        x.i64 (end);
    }
}

// Takes its windows from measuredWindows, not from the list that the terminal block already wrote.
// Seven fixed numbers come between the tag and that list.
void expectReturn (Expected& x, const AudioEvidence& e)
{
    x.text ("live-foundation-return-v2");
    for (std::uint64_t c : { 2, 170, 3000, 2, 40000, 80000, 2 })
        x.u64 (c);
    x.windows (e.measuredWindows);
    x.u64 (e.returnProbes.size());
    for (const auto& p : e.returnProbes)
    {
        x.i64 (p.window.start);
        x.i64 (p.window.end);
        x.u64 (p.lowRatioPermille);
        x.u64 (p.lowRmsMillionths);
        x.u64 (p.lowAttacks);
        x.u64 (p.highAttacks);
        // The five flags take a full 8 bytes each, so a probe has 11 values and 88 bytes.
        for (bool b : { p.nearLowAttack, p.nearHighAttack, p.recentLowAttack, p.recentHighAttack, p.percussive })
            x.u64 (b ? 1 : 0);
    }
    x.u64 (e.returnDecisions.size());
    for (const auto& d : e.returnDecisions)
    {
        x.i64 (d.at);
        x.u64 (d.section);
        x.u64 (d.phrase);
        for (bool b : { d.previouslyEstablished, d.evidence, d.allowed })
            x.u64 (b ? 1 : 0);
        // Unlike a window's reason, a decision's reason is encoded, and rewording it therefore
        // changes the result.
        x.text (d.reason);
    }
}

// Written last, and just for the third rhythm policy. Its windows are the ones kept from before
// the continuity step, so all three window lists of the record are bound, each in its own block.
void expectContinuity (Expected& x, const AudioEvidence& e)
{
    x.text ("live-foundation-continuity-v3");
    x.u64 (3);
    for (std::uint64_t c : { 20, 40, 500, 3, 4, 3000, 80, 50, 65, 8, 30, 2, 750 })
        x.u64 (c);
    x.windows (e.preContinuityWindows);
    x.u64 (e.continuity.size());
    for (const auto& p : e.continuity)
    {
        x.i64 (p.window.start);
        x.i64 (p.window.end);
        // The six measurements have the values 11 to 16 in this order in the fixture, so a wrong
        // order is visible at once.
        for (std::uint32_t v : { p.fullRms, p.bandRms, p.bandRatio, p.modulation, p.referenceFull, p.referenceBand })
            x.u64 (v);
        for (bool b : { p.positive, p.reduced, p.established, p.allowed })
            x.u64 (b ? 1 : 0);
        x.text (p.reason);
    }
}

TEST (AudioEvidenceEncoding, BothPoliciesNoneEncodeNothingWhateverTheListsHold)
{
    EXPECT_TRUE (encodeAudioEvidence (AudioEvidence {}).empty());
    // Every list is filled here, yet the result is empty: the policies decide, not the contents.
    EXPECT_TRUE (encodeAudioEvidence (fullRecord (RhythmEvidencePolicy::None, EndDetectionPolicy::None)).empty());
}

TEST (AudioEvidenceEncoding, EndPolicyAloneWritesOnlyTheTerminalBlockOf233Bytes)
{
    AudioEvidence e;
    e.endPolicy = EndDetectionPolicy::TerminalSilenceV1;
    e.sampleRate = 48000;
    e.terminalSilence = true;
    const auto bytes = encodeAudioEvidence (e);
    // Guards the fixed offsets below. The size is 41 for the tag, ten values, twelve fixed numbers
    // and two zero counts: 41 + 80 + 96 + 16 = 233.
    ASSERT_EQ (bytes.size(), 233u);

    Expected x;
    expectTerminal (x, e);
    EXPECT_EQ (bytes, x.bytes);

    // Tag 8 + 33, then rhythm, end, fingerprint, frames, rate.
    const ByteVector rate48k { 0x80, 0xbb, 0, 0, 0, 0, 0, 0 };
    // The rate is the sixth value after the tag, hence offset 40, and 48000 is 0xbb80 in
    // little-endian order. The silence flag is the tenth and starts at 72.
    EXPECT_EQ (ByteVector (bytes.begin() + 41 + 40, bytes.begin() + 41 + 48), rate48k);
    const ByteVector silenceTrue { 1, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (ByteVector (bytes.begin() + 41 + 72, bytes.begin() + 41 + 80), silenceTrue);
    // The window and gap counts close the block.
    EXPECT_EQ (ByteVector (bytes.end() - 16, bytes.end()), ByteVector (16, 0));
}

TEST (AudioEvidenceEncoding, EachPolicyWritesExactlyItsBlocks)
{
    // The two booleans state which blocks follow the terminal one. The terminal block has no flag
    // because each row sets at least one policy.
    struct Case
    {
        RhythmEvidencePolicy rhythm;
        EndDetectionPolicy end;
        bool returnBlock;
        bool continuityBlock;
    };
    const Case cases[] = {
        { RhythmEvidencePolicy::None, EndDetectionPolicy::TerminalSilenceV1, false, false },
        // Policy 1 ignores measured windows and probes even when they are filled.
        { RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::None, false, false },
        { RhythmEvidencePolicy::FoundationV1, EndDetectionPolicy::TerminalSilenceV1, false, false },
        { RhythmEvidencePolicy::FoundationReturnV2, EndDetectionPolicy::None, true, false },
        { RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1, true, true },
    };
    for (const auto& c : cases)
    {
        // The same filled record is used for each row, so the policy pair is all that differs
        // between them.
        const AudioEvidence e = fullRecord (c.rhythm, c.end);
        Expected x;
        expectTerminal (x, e);
        if (c.returnBlock)
            expectReturn (x, e);
        if (c.continuityBlock)
            expectContinuity (x, e);
        EXPECT_EQ (encodeAudioEvidence (e), x.bytes)
            << "rhythm " << int (c.rhythm) << " end " << int (c.end);
    }
}

TEST (AudioEvidenceEncoding, ReturnBlockWritesEmptyDecisionListsAndReasonTexts)
{
    AudioEvidence e = fullRecord (RhythmEvidencePolicy::FoundationReturnV2, EndDetectionPolicy::None);
    const auto withDecision = encodeAudioEvidence (e);
    // The decision list closes the return block, which is the last block under this policy, so the
    // reason of the last decision ends the whole output. Under the third policy the continuity
    // block would come after it.
    const ByteVector abc { 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c' };
    EXPECT_EQ (ByteVector (withDecision.end() - 11, withDecision.end()), abc);

    e.returnDecisions.clear();
    const auto without = encodeAudioEvidence (e);
    EXPECT_EQ (ByteVector (without.end() - 8, without.end()), ByteVector (8, 0));
    // One decision is 6 values, the reason's length and its 3 bytes.
    EXPECT_EQ (withDecision.size() - without.size(), 6u * 8 + 8 + 3);
}

TEST (AudioEvidenceEncoding, WindowReasonsAreNotEncodedButDecisionAndContinuityReasonsAre)
{
    const AudioEvidence base = fullRecord (RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1);
    const auto reference = encodeAudioEvidence (base);

    // Changes a reason in each of the three window lists, including one to an empty text. If any
    // were encoded, its length or characters would alter the bytes.
    AudioEvidence windowReason = base;
    windowReason.windows[0].reason = "hysteresis: retain foundation across one weak two-beat slot";
    windowReason.measuredWindows[0].reason = "other";
    windowReason.preContinuityWindows[1].reason = "";
    EXPECT_EQ (encodeAudioEvidence (windowReason), reference);

    AudioEvidence decisionReason = base;
    // Has the same length as the original "abc", so the difference must come from the characters
    // and not from the length value.
    decisionReason.returnDecisions[0].reason = "abd";
    EXPECT_NE (encodeAudioEvidence (decisionReason), reference);

    AudioEvidence continuityReason = base;
    continuityReason.continuity[0].reason = "continuity-v3: confirmed/planned silence";
    EXPECT_NE (encodeAudioEvidence (continuityReason), reference);
}

TEST (AudioEvidenceEncoding, EveryEncodedValueReachesTheBytes)
{
    const AudioEvidence base = fullRecord (RhythmEvidencePolicy::FoundationContinuityV3, EndDetectionPolicy::TerminalSilenceV1);
    const auto reference = encodeAudioEvidence (base);
    // Touches header values, list entries and one list length across the three blocks. The policy
    // edit at the end changes the policy value and also drops the continuity block. A new encoded
    // field needs its own entry here to be covered.
    const std::vector<void (*) (AudioEvidence&)> edits = {
        [] (AudioEvidence& e) { e.audioFingerprint ^= 1; },
        [] (AudioEvidence& e) { e.lastActiveFrameExclusive += 1; },
        [] (AudioEvidence& e) { e.captureFrames += 1; },
        [] (AudioEvidence& e) { e.sampleRate = 44100; },
        [] (AudioEvidence& e) { e.lastActiveMicroQn = -1; },
        [] (AudioEvidence& e) { e.detectedEndMicroQn += 3125; },
        [] (AudioEvidence& e) { e.terminalSilence = false; },
        [] (AudioEvidence& e) { e.windows[1].ordinaryBackbeat = false; },
        [] (AudioEvidence& e) { e.windows[1].window.end -= 1; },
        [] (AudioEvidence& e) { e.silentGaps.pop_back(); },
        [] (AudioEvidence& e) { e.measuredWindows[0].highAttacks += 1; },
        [] (AudioEvidence& e) { e.returnProbes[0].percussive = false; },
        [] (AudioEvidence& e) { e.returnDecisions[0].phrase += 1; },
        [] (AudioEvidence& e) { e.continuity[0].referenceBand += 1; },
        [] (AudioEvidence& e) { e.preContinuityWindows[0].lowRmsMillionths += 1; },
        [] (AudioEvidence& e) { e.rhythmPolicy = RhythmEvidencePolicy::FoundationReturnV2; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i)
    {
        // Starts again from the base for each edit, so edits cannot add up or hide one another.
        // The index in the message identifies the edit that had no effect.
        AudioEvidence changed = base;
        edits[i] (changed);
        EXPECT_NE (encodeAudioEvidence (changed), reference) << "edit " << i;
    }
}

} // namespace
