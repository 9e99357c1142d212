/*
 * Builds the JSON object of a transition plan, with the song plan it rests on nested under
 * "foundation". transitionJson reads the options to decide which blocks appear, has the groove
 * materialised again for jsonPlan, then lists transitions and decisions from the plan, and
 * replacements and references from the performance. The cadence and fill-use options act twice:
 * they switch on their own blocks and also make each transition carry its kind. As elsewhere in
 * the report, the order of the set calls is the order of the keys.
 */
#include "live/reports/plan_report_transitions.h"

#include "live/plan/groove.h"
#include "live/reports/plan_report_song.h"
#include "live/reports/report_values.h"
#include "live/request/request.h"

namespace kelvane::live
{
namespace
{

// The foundation's grid source when the host alignment was unknown.
constexpr std::uint8_t kCaptureRelativeGridSource = 2;

// The FILLS planner's limits as its policy binds them: fills allowed per
// eight-bar window and bars of minimum spacing.
constexpr std::uint64_t kFillsPerEightBars = fillUsePolicyConstants[3];
constexpr std::uint64_t kFillSpacingBars = fillUsePolicyConstants[4];
// Stops the build if the spacing in bars, turned into time units, no longer equals
// kAddedFillSpacing. The report can therefore print the bar count as the spacing that constant
// holds.
static_assert (kFillSpacingBars * kMicroQnPerBar == kAddedFillSpacing);

// Report text of a fill kind; any value but the transition and return kinds
// reads as periodic.
const char* fillKindText (FillKind kind) noexcept
{
    // Shared by the fill-use decisions, the cadence decisions and the transitions, so a kind reads
    // the same in all three.
    switch (kind)
    {
        case FillKind::Transition: return "transition";
        case FillKind::Return: return "return";
        default: return "periodic";
    }
}

// Holds the text and version of a RISE policy together, so one switch supplies both. The text
// points to a string literal and needs no owner.
struct RiseLabel
{
    const char* policy;
    int version;
};

// Any non-zero policy outside the known ones reads as the first version.
RiseLabel riseLabel (RisePolicy policy) noexcept
{
    switch (policy)
    {
        case RisePolicy::MusicalCadenceV3: return { "musical-cadence-v3", 3 };
        case RisePolicy::CenteredPhraseV2: return { "centered-phrase-v2", 2 };
        default: return { "phrase-v1", 1 };
    }
}

// Encodes two lists, the fill-use decisions and the RISE-response decisions, so a key added or
// moved here changes both blocks.
juce::var fillUseDecisionObject (const FillUseDecision& decision)
{
    ReportObject object;
    object.set ("boundary", jsonNumber (decision.boundary))
        .set ("fillStart", jsonNumber (decision.fillStart))
        .set ("kind", fillKindText (decision.kind))
        .set ("baseline", decision.baseline)
        .set ("qualified", decision.qualified)
        .set ("selected", decision.selected)
        .set ("threshold", jsonNumber (decision.threshold))
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

// "off" is derived from the amount, not from the activation: with AmountV1 active and an amount of
// 0 the block still appears and says "off": true.
juce::var fillUseObject (const TransitionPlan& plan)
{
    const FillUseOptions& fills = plan.options.fillUse;
    ReportObject object;
    // The casts on the two limits are required, because jsonNumber refuses unsigned 64-bit types
    // at compile time. "policyHex" is encoded from the fill options alone, "planHex" from the
    // whole plan.
    object.set ("policy", "fill-use-v1")
        .set ("version", jsonNumber (1))
        .set ("amount", jsonNumber (fills.amount))
        .set ("off", fills.amount == 0)
        .set ("policyHex", hexText (encodeFillUsePolicy (fills)))
        .set ("planHex", hexText (encodeFillUsePlan (plan)))
        .set ("maximumPerEightBars", jsonNumber (static_cast<std::int64_t> (kFillsPerEightBars)))
        .set ("minimumSpacingBars", jsonNumber (static_cast<std::int64_t> (kFillSpacingBars)))
        .set ("decisions", jsonArray (plan.fillUseDecisions, fillUseDecisionObject));
    return object.value();
}

// Resembles a fill-use decision but has no baseline or threshold, so the two cannot share a
// builder.
juce::var cadenceDecisionObject (const CadenceDecision& decision)
{
    ReportObject object;
    object.set ("boundary", jsonNumber (decision.boundary))
        .set ("fillStart", jsonNumber (decision.fillStart))
        .set ("kind", fillKindText (decision.kind))
        .set ("qualified", decision.qualified)
        .set ("selected", decision.selected)
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

juce::var cadenceObject (const TransitionPlan& plan)
{
    // The text depends only on the foundation's grid source: 2 gives the capture-relative wording,
    // any other value the known-bar wording. The anchor number itself is printed in both cases.
    const char* anchorReason = plan.foundation.gridSource == kCaptureRelativeGridSource
                                   ? "unknown host alignment; capture-relative fallback, fills refused"
                                   : "known bar containing first stored sample; four-bar phase never reset by analysis sections";
    ReportObject object;
    object.set ("policy", "musical-cadence-v3")
        .set ("anchor", jsonNumber (plan.cadenceAnchor))
        .set ("anchorReason", anchorReason)
        .set ("decisions", jsonArray (plan.cadenceDecisions, cadenceDecisionObject));
    return object.value();
}

// The version comes from the options, so it is the same non-zero number that made transitionJson
// write this block.
juce::var riseResponseObject (const TransitionPlan& plan)
{
    ReportObject object;
    object.set ("version", jsonNumber (plan.options.riseResponseVersion))
        .set ("amount", jsonNumber (plan.options.riseResponseAmount))
        .set ("decisions", jsonArray (plan.riseResponseDecisions, fillUseDecisionObject));
    return object.value();
}

juce::var riseDecisionObject (const RiseDecision& decision)
{
    ReportObject object;
    object.set ("boundary", jsonNumber (decision.boundary))
        .set ("section", jsonId (decision.section))
        .set ("phrase", jsonId (decision.phrase))
        .set ("selected", decision.selected)
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

// The level is computed from the options by riseLevel, while the amount is printed as stored.
// transitionJson calls this only for a policy other than None, which riseLabel would otherwise
// name "phrase-v1".
juce::var riseObject (const TransitionPlan& plan)
{
    const RiseOptions& rise = plan.options.rise;
    const RiseLabel label = riseLabel (rise.policy);
    ReportObject object;
    object.set ("policy", label.policy)
        .set ("version", jsonNumber (label.version))
        .set ("amount", jsonNumber (rise.amount))
        .set ("level", jsonNumber (riseLevel (rise)))
        .set ("policyHex", hexText (encodeRisePolicy (rise)))
        .set ("planHex", hexText (encodeRisePlan (plan)))
        .set ("decisions", jsonArray (plan.riseDecisions, riseDecisionObject));
    return object.value();
}

// "kick" and "hat" go through decimalText and print as strings, while the phrase and section ids
// print as numbers. A reader must therefore not expect one form for all 64-bit values of a
// transition.
juce::var transitionObject (const PlannedTransition& transition, bool withKind)
{
    ReportObject object;
    object.set ("id", jsonId (transition.id))
        .set ("sourcePhrase", jsonId (transition.sourcePhrase))
        .set ("targetPhrase", jsonId (transition.targetPhrase))
        .set ("sourceSection", jsonId (transition.sourceSection))
        .set ("targetSection", jsonId (transition.targetSection))
        .set ("fill", window (transition.fill))
        .set ("family", jsonNumber (transition.family))
        .set ("ownedInstruments", jsonNumber (transition.ownedInstruments))
        .set ("maxHits", jsonNumber (transition.maxHits))
        .set ("maxHands", jsonNumber (transition.maxHands))
        .set ("retainKick", transition.retainKick)
        .set ("landingBar", window (transition.landingBar))
        .set ("kick", decimalText (transition.kick))
        .set ("hat", decimalText (transition.hat))
        .set ("crash", transition.crash)
        .set ("reason", jsonText (transition.reason));
    // Added last, so the other keys keep their places whether or not the kind is printed.
    if (withKind)
        object.set ("kind", fillKindText (transition.kind));
    return object.value();
}

juce::var decisionObject (const TransitionDecision& decision)
{
    ReportObject object;
    object.set ("phrase", jsonId (decision.phrase))
        .set ("boundary", jsonNumber (decision.boundary))
        .set ("selected", decision.selected)
        .set ("reason", jsonText (decision.reason));
    return object.value();
}

// The transition id is encoded just like "id" in the transitions list, so a reader can match the
// two as equal numbers; the event is a decimal string.
juce::var replacementObject (const ReplacementRecord& replacement)
{
    ReportObject object;
    object.set ("event", decimalText (replacement.event))
        .set ("transition", jsonId (replacement.transition))
        .set ("reason", jsonText (replacement.reason));
    return object.value();
}

// Uses the same encodings for event and transition as a replacement, so entries of the two lists
// can be compared directly.
juce::var referenceObject (const TransitionReference& reference)
{
    ReportObject object;
    object.set ("event", decimalText (reference.event))
        .set ("transition", jsonId (reference.transition))
        .set ("contribution", jsonNumber (reference.contribution));
    return object.value();
}

} // namespace

juce::var transitionJson (const std::string& label, const TransitionPlan& plan, const TransitionPerformance& performance)
{
    const Request& request = plan.request;
    const TransitionOptions& options = plan.options;
    // These keys belong to the transition plan's own request. jsonPlan derives another pair from
    // the foundation's request, so "identity" and "variation" occur at both levels.
    const RequestKeys keys = keysFor (request);

    // Both flags are kept because each is needed twice: for its own block here and for withKind
    // further down.
    const bool cadence = options.rise.policy == RisePolicy::MusicalCadenceV3;
    const bool fillUse = options.fillUse.activation == FillUseActivation::AmountV1;

    ReportObject level;
    // "case" comes first and the optional blocks follow it, ahead of "foundation". Moving them
    // below the chain that starts with "foundation" would change the key order of the document.
    level.set ("case", jsonText (label));
    if (fillUse)
        level.set ("fillUse", fillUseObject (plan));
    if (cadence)
        level.set ("cadence", cadenceObject (plan));
    if (options.riseResponseVersion != 0)
        level.set ("riseResponse", riseResponseObject (plan));

    // The groove is materialised again from the foundation, not taken from the
    // performance.
    const MaterializedSong groove = materializeGroove (plan.foundation);
    // The same label is passed on, so this level and its foundation carry the same "case".
    level.set ("foundation", jsonPlan (label, plan.foundation, groove))
        .set ("identity", decimalText (keys.identity))
        .set ("variation", decimalText (keys.variation))
        .set ("structuralFingerprint", decimalText (plan.structuralFingerprint))
        .set ("policy", decimalText (request.transitionPolicy))
        .set ("keyPolicy", jsonNumber (static_cast<std::uint32_t> (request.keyPolicy)))
        .set ("engineVersion", jsonNumber (request.engineVersion))
        .set ("enabled", options.enabled)
        .set ("crashPolicy", jsonNumber (options.crashPolicy));
    // MusicalCadenceV3 is not None, so a report with a "cadence" block has this one too. The other
    // RISE policies give only this block.
    if (options.rise.policy != RisePolicy::None)
        level.set ("rise", riseObject (plan));

    // jsonArray calls its encoder with the entry alone, so the lambda below captures this flag to
    // hand it to transitionObject.
    const bool withKind = cadence || fillUse;
    level.set ("transitions",
               jsonArray (plan.transitions, [withKind] (const PlannedTransition& t) { return transitionObject (t, withKind); }))
        .set ("decisions", jsonArray (plan.decisions, decisionObject))
        .set ("replacements", jsonArray (performance.replacements, replacementObject))
        .set ("references", jsonArray (performance.references, referenceObject));
    return level.value();
}

} // namespace kelvane::live
