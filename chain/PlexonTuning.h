#pragma once

#include <array>

namespace plexon
{

// The product's voicing: one value for each stage parameter the engine tunes after assembly,
// written in this order with setParameterClamped.
class PlexonTuning
{
public:
    enum class Stage
    {
        shapingEq,
        deExpander,
        bassSplit,
        transientDesigner,
        compressor,
        sidechainShelf,
        harmonics1Dynamics,
        harmonics1,
        harmonics1Shaper,
        harmonics2Dynamics,
        harmonics2,
        harmonics2Shaper,
        clipper
    };

    struct Value
    {
        Stage stage;
        int parameter; // an index of the stage's Parameter enumeration
        double value;
        const char* reason;
    };

    static constexpr int numValues = 61;
    static const std::array<Value, numValues>& getValues();
};

} // namespace plexon
