#pragma once

#include "BiquadCascade.h"

#include <string>

namespace plexon
{

// An IIR filter design with its realisation: a parameter array that describes the filter, a
// redesign step that turns the whole array into a cascade of second-order sections, and the
// cascade's per-channel processing. Writing a parameter only stores it; apply redesigns.
// Threads: everything from one thread at a time; nothing here allocates.
class IIRFilterDesign
{
public:
    enum class Kind
    {
        lowPass
    };

    struct ParamInfo
    {
        const char* name;
        const char* shortName;
        double defaultValue;
    };

    virtual ~IIRFilterDesign() = default;

    virtual std::string getName() const = 0;
    virtual Kind getKind() const = 0;

    virtual int getNumParams() const = 0;
    virtual ParamInfo getParamInfo(int index) const = 0;
    virtual double getParam(int index) const = 0;
    virtual void setParam(int index, double value) = 0;

    // Redesigns the cascade from the parameter array; the filter state is kept.
    virtual void apply() = 0;

    virtual const BiquadCascade& getCascade() const = 0;
    virtual void reset() = 0;
    virtual void process(int numFrames, double* const* channels) = 0;
};

} // namespace plexon
