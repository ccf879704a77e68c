#pragma once

#include <functional>
#include <string>
#include <vector>

#define PLEXON_CONTROLLABLE_ALLOWED_PARAMETER_NAME_CHARS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"

namespace plexon
{

// An object with a fixed number of numeric parameters addressed by index, each described by a
// validated ParameterProperties record. Values live in the subclass (getParameter/setParameter).
class Controllable
{
public:
    class ParameterProperties
    {
    public:
        using ValueToText = std::function<std::string(const ParameterProperties&, double)>;
        using TextToValue = std::function<double(const ParameterProperties&, std::string)>;
        using Predicate = std::function<bool(const ParameterProperties&, Controllable*)>;

        // An empty name is derived from displayName; the record is validated here and throws
        // AssertionFailureException when malformed.
        ParameterProperties(std::string name, std::string displayName, std::string unit, Predicate isActive,
                            Predicate isEnabled, double minValue, double maxValue, double granularity, double skew,
                            ValueToText valueToText = {}, TextToValue textToValue = {}, std::string description = {});

        std::string name;
        std::string displayName;
        std::string unit;
        double minValue;
        double maxValue;
        double granularity; // 0 means continuous
        double skew;        // display skew of a value control, 1.0 linear
        std::string description;
        ValueToText valueToText;
        TextToValue textToValue;
        Predicate isActive;
        Predicate isEnabled;
    };

    class ParameterChangeListener
    {
    public:
        virtual ~ParameterChangeListener() = default;
        virtual void parameterChanged(Controllable* source, int index, double value) = 0;
    };

    explicit Controllable(int numParameters);
    virtual ~Controllable() = default;

    Controllable(const Controllable&) = delete;
    Controllable& operator=(const Controllable&) = delete;

    virtual double getParameter(int index);
    virtual std::string getParameterString(int index);
    virtual void setParameter(int index, double value);
    virtual void setParameterString(int index, const std::string& value);

    // Validates the list (one record per parameter, unique names; unnamed records become "P<i>")
    // and replaces the current one.
    void setParameterProperties(std::vector<ParameterProperties> props);

    // Clamps to the record's range (raise to min first, then lower to max), sets the value and
    // notifies the parameter change listeners. index must be valid.
    void setParameterClamped(int index, double value);

    int getNumParameters() const noexcept { return numParameters; }
    const ParameterProperties& getParameterProperties(int index) const;

    const std::string& getName() const noexcept { return name; }

    // Listeners are not owned and must outlive this object or be removed first.
    void addParameterChangeListener(ParameterChangeListener* listener);
    void removeParameterChangeListener(ParameterChangeListener* listener);

protected:
    const std::vector<ParameterChangeListener*>& getParameterChangeListeners() const noexcept
    {
        return parameterChangeListeners;
    }

    std::string name;

private:
    int numParameters;
    std::vector<ParameterProperties> parameterProperties;
    std::vector<ParameterChangeListener*> parameterChangeListeners;
};

} // namespace plexon
