#pragma once

// Rules that both the song plan builder and the song plan validator apply. The
// builder derives a plan with them and the validator re-derives the same values
// from the plan's own request and sources, so each rule exists exactly once.

#include "live/performance/performance.h"
#include "live/request/request.h"
#include "live/plan/song_plan.h"
#include "live/core/time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::live::detail
{

inline constexpr MicroQn kHostBar = kMicroQnPerBar;
inline constexpr MicroQn kEightHostBars = 8 * kHostBar;

inline constexpr const char* kMasterBackboneDomain = "live-master-backbone-v1";
inline constexpr const char* kGroupBackboneDomain = "live-group-backbone-v1";

// The coordination policy with which a request header is checked.
[[nodiscard]] CoordinationPolicy planningCoordination() noexcept;

// The performance rules' messages for an event-less performance with this
// header and end; empty when the header is valid.
[[nodiscard]] std::vector<std::string> requestHeaderMessages (const Request& request, MicroQn end);

// The sampler policy of the request's seeded choices. Throws
// std::invalid_argument "Unsupported generation sampler configuration" unless the
// configuration version is 1 or 2.
[[nodiscard]] std::uint32_t generationSampler (const Request& request);

// The motif key: the identity key of musicalKeysFor.
[[nodiscard]] std::uint64_t motifKey (const Request& request);

// Groove vocabulary row of the song's main backbone.
[[nodiscard]] std::uint32_t mainBackbone (const Request& request, std::uint64_t motif);

// Groove vocabulary row of a group's own backbone, salted by its choice id.
[[nodiscard]] std::uint32_t groupBackbone (const Request& request, std::uint64_t motif, std::uint64_t groupChoice);

// A source section type, trimmed of surrounding white space and lower-cased
// (ASCII only, independent of the locale).
[[nodiscard]] std::string normalizedSectionType (std::string_view type);

// The window of a source section on the capture axis:
// [min(end, startBar * bar), min(analysisDuration, end, endBar * bar)).
[[nodiscard]] TimeWindow sourceSectionWindow (std::int32_t startBar,
                                              std::int32_t endBar,
                                              MicroQn musicalEnd,
                                              MicroQn analysisDuration) noexcept;

// A heuristic score that is finite and inside [0, 1].
[[nodiscard]] bool validUnitScore (float score) noexcept;

// Confident and energetic enough for eight-bar phrases and eighth-note hats.
[[nodiscard]] bool denseHatFor (bool structureFallback, float intensity, float confidence) noexcept;

// Equal clusters may join sections: legacy analysis, or a source that declares
// its clusters reusable similarity hints.
[[nodiscard]] bool clusterReusePermitted (const Request& request, const AnalysisMetadata& metadata) noexcept;

enum class SectionRelationKind : std::uint8_t
{
    SameType,
    Cluster,
};

struct SectionRelation
{
    std::size_t index = 0; // position of the earlier section in the list
    SectionRelationKind kind = SectionRelationKind::SameType;
};

// The first of the first `earlierCount` sections that `section` may share a
// motif group with: the same non-empty type, or (when cluster reuse is
// permitted) an equal cluster with both confidences at least 0.5 and an
// intensity distance of at most 0.25. A type match wins over a cluster match on
// the same earlier section.
[[nodiscard]] std::optional<SectionRelation> findSectionRelation (const std::vector<PlannedSection>& sections,
                                                                  std::size_t earlierCount,
                                                                  const PlannedSection& section,
                                                                  bool clusterReuse);

// A group is uncertain on the fallback structure or when one of its sections
// (those whose group is groupId) has a confidence below 0.5.
[[nodiscard]] bool groupUncertain (bool structureFallback,
                                   const std::vector<PlannedSection>& sections,
                                   std::uint64_t groupId) noexcept;

// Where a group's backbone comes from: group 1 and uncertain groups keep the
// main backbone, every other group draws its own.
enum class BackboneSource : std::uint8_t
{
    Main,
    Uncertain,
    OwnChoice,
};

[[nodiscard]] BackboneSource backboneSourceFor (std::uint64_t groupId, bool uncertain) noexcept;

// Some single silence window contains [from, to).
[[nodiscard]] bool silenceCovers (const std::vector<TimeWindow>& silence, MicroQn from, MicroQn to) noexcept;

// Start of the host bar that contains t (t + gridPhase non-negative).
[[nodiscard]] MicroQn hostBarStart (MicroQn t, MicroQn gridPhase) noexcept;

[[nodiscard]] bool onHostDownbeat (MicroQn t, MicroQn gridPhase) noexcept;

// The phrase slot that starts at `cursor` inside a section ending at `sectionEnd`.
struct PhraseSlot
{
    MicroQn hostBarStart = 0;
    std::uint8_t targetBars = 4;
    MicroQn end = 0;
    bool partialStart = false;
    bool partialEnd = false;
};

[[nodiscard]] PhraseSlot phraseSlot (MicroQn cursor, MicroQn sectionEnd, bool denseHat, MicroQn gridPhase) noexcept;

// Coverage of the host bar with this origin: [max(origin, 0), min(origin + bar, end)).
[[nodiscard]] TimeWindow barCoverage (MicroQn origin, MicroQn musicalEnd) noexcept;

// The coverage is shorter than the whole bar.
[[nodiscard]] bool barPartial (MicroQn origin, MicroQn musicalEnd) noexcept;

struct BarDetail
{
    std::uint64_t detailPhrase = 0;
    bool allowOptionalHat = false;
};

// The phrase that owns a bar's detail (the first whose window overlaps the
// coverage) and whether the bar may carry optional support hats.
[[nodiscard]] BarDetail barDetail (const SongPerformancePlan& plan,
                                   MicroQn origin,
                                   const TimeWindow& coverage,
                                   bool partial);

} // namespace kelvane::live::detail
