/*
 * Paints the spectrogram with a scan overlay and an arrangement summary on top. The setters store
 * a copy of the display state and ask for a repaint; paint then draws from that stored state
 * alone, apart from the clock that scrolls long summary values. The animation has no timer of its
 * own, so the capture marker and dots move only as setCaptureState brings new values. The layers
 * are drawn back to front: cells, overlay, summary.
 */
#include "plugin/editor/spectrogram_view.h"

#include "plugin/editor/marquee_text.h"
#include "plugin/editor/palette.h"
#include "plugin/editor/ui_fonts.h"

#include <cmath>

namespace
{

const juce::Colour kViewBackground { 0xff0e13e3 };
const juce::Colour kRampLow { 0xff3f73ef };
const juce::Colour kRampMiddle { 0xff76bfff };
const juce::Colour kRampHigh { 0xffdaf7ff };
const juce::Colour kSummaryBox { 0xb808122b };
const juce::Colour kSummaryTitle { 0xff96e5ff };
const juce::Colour kSummaryLabel { 0xffbddcf2 };

constexpr juce::uint8 kCellAlpha = 0xe6;
constexpr float kSilentLevel = 0.005f;
constexpr float kRampKnee = 0.35f;

juce::Colour tealWithAlpha (juce::uint8 alpha)
{
    return kKelvaneTeal.withAlpha (alpha);
}

// Rounds to the nearest byte and clamps, so 0.34 becomes 87 and anything above 1.0 becomes 255.
juce::uint8 alphaByte (double alpha)
{
    return static_cast<juce::uint8> (juce::jlimit (0, 255, static_cast<int> (std::lround (alpha * 255.0))));
}

// Any phase other than 1 or 2 gets the analysis caption; paint asks only for phases 1 to 5.
juce::String captionFor (int phase)
{
    if (phase == 1)
        return "ARMED - START PLAYBACK IN DAW";
    if (phase == 2)
        return "CAPTURING AUDIO";
    return "ANALYZING AUDIO AND BUILDING MIDI";
}

} // namespace

SpectrogramView::SpectrogramView()
{
    setInterceptsMouseClicks (false, false);
}

SpectrogramView::~SpectrogramView() = default;

// The counts are not checked against the vector's size here; paintCells stops when the data runs
// out.
void SpectrogramView::setSpectrogram (std::vector<float> newColumns, int newColumnCount, int newBandCount)
{
    columns = std::move (newColumns);
    columnCount = newColumnCount;
    bandCount = newBandCount;
    repaint();
}

void SpectrogramView::setCaptureState (int newPhase, int newTickCount, double newCapturedSeconds)
{
    phase = newPhase;
    tickCount = newTickCount;
    capturedSeconds = newCapturedSeconds;
    repaint();
}

void SpectrogramView::setArrangement (const kelvane::drums::ArrangementIntelligence& newArrangement,
                                      bool newShowSummary)
{
    arrangement = newArrangement;
    showSummary = newShowSummary;
    repaint();
}

void SpectrogramView::setLastGenerated (const juce::String& newStyleName, const juce::String& newSettingsLine,
                                        bool newShowLastGenerated)
{
    styleName = newStyleName;
    settingsLine = newSettingsLine;
    showLastGenerated = newShowLastGenerated;
    repaint();
}

// Reduces free text to three words. "Medium-High" and " HIGH " both give "medium/high", while
// anything unrecognised, including empty text and "very high", gives "low".
juce::String SpectrogramView::confidenceWord (const juce::String& confidence)
{
    const auto word = confidence.trim().toLowerCase();

    if ((word.contains ("medium") && word.contains ("high")) || word == "high")
        return "medium/high";
    if (word == "medium")
        return "medium";
    return "low";
}

// Two straight blends that meet at 0.35, so quiet levels get a larger share of the colour range.
// 0.175 is halfway from low to middle, and 0.675 is halfway from middle to high.
juce::Colour SpectrogramView::levelColour (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);

    if (v < kRampKnee)
        return kRampLow.interpolatedWith (kRampMiddle, v / kRampKnee);
    return kRampMiddle.interpolatedWith (kRampHigh, (v - kRampKnee) / (1.0f - kRampKnee));
}

void SpectrogramView::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());

    g.fillAll (kViewBackground);
    paintCells (g, width, height);

    if (phase >= 1 && phase <= 5)
        paintScanOverlay (g, width, height);

    // The time is read once and passed down, so all rows of one paint scroll by the same clock.
    if (showSummary)
        paintSummary (g, width, juce::Time::currentTimeMillis());
}

void SpectrogramView::paintCells (juce::Graphics& g, float width, float height) const
{
    if (columnCount <= 0 || bandCount <= 0 || columns.empty())
        return;

    const auto columnWidth = width / static_cast<float> (juce::jmax (columnCount, 1));
    const auto bandHeight = height / static_cast<float> (bandCount);
    // The extra quarter pixel overlaps neighbouring cells and hides seams. The minimum of 1 keeps
    // dense data visible: 892 columns over 446 pixels are 0.5 apart but drawn 1 wide.
    const auto cellWidth = juce::jmax (columnWidth + 0.25f, 1.0f);
    const auto cellHeight = juce::jmax (bandHeight + 0.25f, 1.0f);
    const auto available = columns.size();

    for (int c = 0; c < columnCount; ++c)
    {
        for (int b = 0; b < bandCount; ++b)
        {
            // Values are stored column by column: with 64 bands, column 2 and band 3 are at 2 * 64
            // + 3 = 131.
            const auto index = static_cast<size_t> (bandCount) * static_cast<size_t> (c) + static_cast<size_t> (b);
            // The index only grows through both loops, so once it passes the end no later cell can
            // have data.
            if (index >= available)
                return;

            const auto v = columns[index];
            // Written as a negated comparison so that NaN is skipped along with near-silent
            // levels.
            if (! (v > kSilentLevel))
                continue;

            g.setColour (levelColour (v).withAlpha (kCellAlpha));
            // Band 0 lies at the bottom, so the top edge is counted up from the view's height.
            g.fillRect (juce::Rectangle<float> (static_cast<float> (c) * columnWidth,
                                                height - static_cast<float> (b + 1) * bandHeight,
                                                cellWidth, cellHeight));
        }
    }
}

void SpectrogramView::paintScanOverlay (juce::Graphics& g, float width, float height) const
{
    // The marker and the dots wait for the first 0.02 seconds of captured audio; until then phase
    // 2 shows only the caption.
    const bool capturing = phase == 2 && capturedSeconds > 0.02;
    const double t = capturing ? capturedSeconds : static_cast<double> (tickCount) / 24.0;
    // A sweep across the view takes 1 / 0.18, about 5.6 seconds. At 3 captured seconds the
    // fraction is 0.54, which is pixel column 241 of 446.
    const double sweep = std::fmod (t * 0.18, 1.0);
    const double pulse = std::sin (static_cast<double> (tickCount) * 0.42);
    // The bright dot moves on every half second and wraps after four: at 3 seconds, 6 % 4 selects
    // index 2, the third dot.
    const auto activeDot = static_cast<int> (static_cast<juce::int64> (std::floor (2.0 * t)) % 4);

    auto area = getLocalBounds().reduced (8, 7);
    // Both strips are limited to the height that is left, so a very small view gets thinner
    // strips, not rectangles outside its area.
    const auto bottomStrip = area.removeFromBottom (juce::jmin (18, area.getHeight()));
    const auto captionRow = area.removeFromTop (juce::jmin (16, area.getHeight()));

    g.fillAll (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x29)));

    if (capturing)
    {
        const auto column = static_cast<int> (std::lround (sweep * static_cast<double> (width)));
        const auto x = static_cast<float> (column) + 0.5f;
        g.setColour (tealWithAlpha (0x3d));
        g.fillRect (column, 0, 1, getHeight());
        g.setColour (tealWithAlpha (0xd9));
        g.drawLine (x, 0.0f, x, height, 1.2f);
    }

    g.setFont (uiMedium (12.6f));
    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x9e)));
    g.fillRoundedRectangle (3.0f, 1.0f, juce::jmax (width - 6.0f, 0.0f),
                            static_cast<float> (captionRow.getHeight() + 8), 3.0f);
    g.setColour (tealWithAlpha (0xf0));
    g.drawText (captionFor (phase), captionRow, juce::Justification::centredLeft, true);

    if (! capturing)
        return;

    const auto spacing = juce::jmax ((width - 16.0f) / 18.0f, 18.0f);
    const auto centreY = static_cast<float> (bottomStrip.getCentreY());
    // Starts two spacings left of the centre, so the four dots, each half a spacing into its slot,
    // lie evenly around the middle.
    const auto x0 = static_cast<float> (8 + (getWidth() - 16) / 2) - 2.0f * spacing;

    for (int i = 0; i < 4; ++i)
    {
        const auto centreX = static_cast<float> (std::lround (x0 + (static_cast<float> (i) + 0.5f) * spacing)) + 0.5f;
        const bool active = i == activeDot;
        const auto radius = active ? 3.5f : 2.0f;
        // pulse runs from -1 to 1, so the active dot's opacity swings between 0.45 and 0.80.
        const auto alpha = active ? 0.45 + 0.35 * (0.5 + 0.5 * pulse) : 0.34;
        g.setColour (tealWithAlpha (alphaByte (alpha)));
        g.fillEllipse (centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius);
    }
}

// Not const like the other paint helpers, because it remembers the text last shown and when its
// scrolling began.
void SpectrogramView::paintSummary (juce::Graphics& g, float width, juce::int64 nowMs)
{
    auto area = getLocalBounds().reduced (12, 9);
    const auto& summary = arrangement;

    // 55 holds the title and the first two rows (16 + 17 + 14) with 4 pixels above and below. The
    // optional 14 and 54 equal the confidence row and the three rows 12 + 14 + 28, so a changed
    // row height must be changed here too.
    const auto boxHeight = 55.0f + (summary.confidence.isNotEmpty() ? 14.0f : 0.0f)
                         + (showLastGenerated ? 54.0f : 0.0f);
    g.setColour (kSummaryBox);
    g.fillRoundedRectangle (5.0f, 5.0f, juce::jmax (width - 10.0f, 0.0f), boxHeight, 3.0f);

    g.setColour (kSummaryTitle);
    g.setFont (uiMedium (12.6f));
    g.drawText ("ARRANGEMENT INTELLIGENCE", area.removeFromTop (16), juce::Justification::centredLeft, true);

    const auto key = summary.structureFlow + "|" + summary.plannedFills + "|" + summary.repeatPattern + "|"
                   + styleName + "|" + settingsLine + "|" + confidenceWord (summary.confidence);
    // Scrolling restarts only when some text changes; restarting on each repaint would hold long
    // values at their beginning.
    if (key != marqueeKey)
    {
        marqueeKey = key;
        marqueeStartMs = nowMs;
    }

    const auto rowFont = uiMedium (10.2f);
    g.setFont (rowFont);

    const auto drawRow = [&] (const juce::String& label, const juce::String& value, int rowHeight)
    {
        // An empty value takes no height, so the rows after it move up.
        if (value.isEmpty())
            return;

        auto row = area.removeFromTop (juce::jmin (rowHeight, area.getHeight()));
        const auto labelArea = row.removeFromLeft (juce::jmin (row.getWidth(), 132));
        g.setColour (kSummaryLabel);
        g.drawText (label, labelArea, juce::Justification::centredLeft, true);

        const auto shown = value.toUpperCase();
        g.setColour (kText);
        // Text with a line break is wrapped over two lines at full width scale; other text stays
        // on one line and goes to the marquee.
        if (shown.containsChar ('\n'))
            g.drawFittedText (shown, row, juce::Justification::centredLeft, 2, 1.0f);
        else
            drawMarqueeText (g, shown, row, marqueeStartMs, nowMs);
    };

    const bool lowConfidence = summary.confidence.trim().equalsIgnoreCase ("low");
    drawRow (lowConfidence ? "POSSIBLE STRUCTURE:" : "STRUCTURE:", summary.structureFlow, 17);
    drawRow ("PLANNED FILLS:", summary.plannedFills, 14);
    if (showLastGenerated)
    {
        // The single space stops drawRow from skipping the row, so the label appears as a heading
        // with no value.
        drawRow ("LAST GENERATED WITH:", " ", 12);
        drawRow ("DRUM FEEL:", styleName, 14);
        drawRow ("CONTROLS:", settingsLine, 28);
    }
    drawRow ("CONFIDENCE:", summary.confidence, 14);
}
