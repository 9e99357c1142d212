#pragma once

// Micro-timing: the requested shift of every note, the repetition anchors and
// the ladder of timing attempts that finds a design the performance rules
// accept.

#include "live/expression/expression.h"
#include "live/performance/performance.h"
#include "live/plan/groove.h"
#include "live/request/request.h"
#include "live/transitions/transition_plan.h"
#include "live/core/time.h"

namespace kelvane::live
{

// Requested timing of one basis event in the note pass: sets commonUs,
// instrumentUs and requestedOffset of its diagnostic. `foundationKeys` are
// musicalKeysFor of the foundation's request (motif identity key, variation
// key), computed once by the caller. The caller runs it only with
// ExpressionOptions::timing. Throws std::logic_error "Timing design exceeded
// bound" and std::invalid_argument "Unsupported generation sampler
// configuration" or the messages of groupChoiceId.
void requestedTiming (const TransitionPlan& plan,
                      const RequestKeys& foundationKeys,
                      const Event& event,
                      const NoteReference& reference,
                      ExpressionDiagnostic& diagnostic);

// Sets repetitionAnchor on every pair of same-instrument basis neighbours
// closer than the repetition margin at the transition plan request's tempo.
void markRepetitionAnchors (const TransitionPlan& plan, ExpressedPerformance& expressed);

// Runs the attempts of the global divisors in order and keeps the first design
// that validates: sets the expressed onsets, the timing fields of every
// diagnostic, attempts and globalDivisor. Throws std::invalid_argument
// "Invalid nominal timing span/request", "Time outside MIDI range", or the
// first validation message when even the divisor-0 attempt fails.
void runTimingAttempts (ExpressedPerformance& expressed);

// Whether a note at nominal onset `nominal` with gate `duration`, shifted by
// `shift`, still lies inside its span [spanStart, spanEnd), in time and on the
// tick grid. Throws std::invalid_argument "Time outside MIDI range" for a
// shifted time above the MIDI range that passes the span tests.
[[nodiscard]] bool offsetFits (MicroQn nominal, MicroQn duration, MicroQn spanStart, MicroQn spanEnd, MicroQn shift);

} // namespace kelvane::live
