#pragma once

// Pixel geometry of the editor's two window sizes: variant 0 is 700 x 648, variant 1 is 900 x 833.
// The look and feel places every control from this table and the artwork generator draws every
// image to it, so a control and its picture cannot drift apart. Plain C++: the generator uses it
// without JUCE. Any other variant has every size, position and font height 0.
struct PlexonLayoutRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int getCentreX() const noexcept { return x + width / 2; }
    int getCentreY() const noexcept { return y + height / 2; }
};

struct PlexonLayout
{
    static constexpr int numVariants = 2;
    static constexpr int knobFrames = 85;
    static constexpr int ledFrames = 24;
    static constexpr int buttonFrames = 2;
    static constexpr int introductionSteps = 4;

    int editorWidth = 0;
    int editorHeight = 0;

    // Clickable part of the window-sized on/off button.
    PlexonLayoutRect processingButtonArea;

    // One frame of each two-frame button, at its place in the window.
    PlexonLayoutRect zoomButton;
    PlexonLayoutRect highResolutionButton;
    PlexonLayoutRect infoButton;
    PlexonLayoutRect matchLoudnessButton;

    // The loudness difference beside the match button, right-aligned in this area.
    PlexonLayoutRect loudnessReadout;

    // One frame of each knob strip, at its place in the window.
    PlexonLayoutRect inputGainKnob;
    PlexonLayoutRect outputGainKnob;

    // One frame of the LED strip at the meter's place; the component itself is as tall as the
    // whole strip and only this frame-sized area is painted.
    PlexonLayoutRect ledFrame;

    int websiteLinkY = 0;
    int websiteLinkHeight = 0;

    int infoPopupMarginX = 0;
    int infoPopupMarginY = 0;

    // Font heights, pixels.
    float smallFontHeight = 0.0f;          // value popup, value entry, loudness read-out, info box lines
    float titleFontHeight = 0.0f;          // the product name in the info box
    float alertFontHeight = 0.0f;          // text buttons and alert windows
    float linkFontHeight = 0.0f;           // the web link
    float arrangedButtonTextHeight = 0.0f; // the info box's buttons are ceil() of this high

    // Corner radius of the value entry and the info box, pixels.
    float cornerSize = 0.0f;

    static const PlexonLayout& forVariant(int sizeVariant) noexcept
    {
        static constexpr PlexonLayout normal{
            700, 648,
            {309, 442, 82, 40},
            {546, 610, 51, 30},
            {599, 610, 52, 30},
            {653, 610, 37, 30},
            {492, 610, 52, 30},
            {416, 610, 70, 30},
            {266, 463, 45, 45},
            {387, 463, 45, 45},
            {277, 441, 32, 29},
            617, 16,
            40, 25,
            11.34f, 16.21f, 12.79f, 11.0f, 15.79f,
            4.0f};
        static constexpr PlexonLayout large{
            900, 833,
            {395, 568, 109, 51},
            {702, 785, 65, 38},
            {771, 785, 65, 38},
            {840, 785, 47, 38},
            {633, 785, 65, 38},
            {538, 785, 90, 38},
            {342, 596, 57, 57},
            {498, 596, 57, 57},
            {357, 567, 41, 37},
            794, 20,
            51, 32,
            14.58f, 20.83f, 16.67f, 14.0f, 19.67f,
            36.0f / 7.0f};
        static constexpr PlexonLayout none{};

        if (sizeVariant == 0)
            return normal;
        if (sizeVariant == 1)
            return large;
        return none;
    }
};
