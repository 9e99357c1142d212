#pragma once

// The summary range of a list of scores, shared by the track-model builder
// (bar features) and the decision summary. Internal to the engine.

#include "drums/core/track_model.h"
#include "drums/detail/feature_math.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kelvane::drums::core::detail
{

// min, max and mean of clamp01(value(item)) over the items, the sum taken in
// double and the mean rounded to float and clamped; all three 0 for no items.
// value is a member pointer or any callable taking an item.
template <typename Item, typename Value>
FeatureRange unitRange (const std::vector<Item>& items, Value value)
{
    FeatureRange range;
    if (items.empty())
        return range;

    double sum = 0.0;
    range.min = 1.0f;
    range.max = 0.0f;
    for (const auto& item : items)
    {
        const float v = drums::detail::clamp01 (std::invoke (value, item));
        range.min = std::min (range.min, v);
        range.max = std::max (range.max, v);
        sum += static_cast<double> (v);
    }
    range.mean = drums::detail::clamp01 (static_cast<float> (sum / static_cast<double> (items.size())));
    return range;
}

} // namespace kelvane::drums::core::detail
