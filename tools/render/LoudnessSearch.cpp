#include "LoudnessSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
std::string decibels(double value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%+.1f %s", value + 0.0, unit);
    return text;
}

std::string lufs(double value)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%.1f LUFS", value + 0.0);
    return text;
}

// Below this bracket width (dB of input gain) on the limiting side the boundary is found closely
// enough: another pass would move the loudness by a few tenths of an LU at most.
constexpr double limitingBracketDb = 0.5;
} // namespace

LoudnessSearchResult LoudnessSearch::run(double targetLufs, double startGainDb,
                                         const std::function<double(double)>& measure,
                                         const std::function<void(const LoudnessPass&, int)>& onPass)
{
    LoudnessSearchResult result;
    result.targetLufs = targetLufs;

    std::optional<LoudnessPass> below; // the loudest admissible pass under the target
    std::optional<LoudnessPass> above; // the quietest pass over the target
    double limitedFromDb = maxGainDb;  // gains from here up take off more than maxLimitingDb
    // Where the target is out of reach: the pass closest to it among those within the limiting allowed.
    const auto closestAdmissible = [&]() -> const LoudnessPass& {
        const LoudnessPass* closest = &result.passes.front();
        const LoudnessPass& first = result.passes.front();
        for (const LoudnessPass& pass : result.passes)
        {
            const double limitingDb =
                (pass.inputGainDb - first.inputGainDb) - (pass.integratedLufs - first.integratedLufs);
            if (limitingDb <= maxLimitingDb
                && std::abs(pass.integratedLufs - targetLufs) < std::abs(closest->integratedLufs - targetLufs))
                closest = &pass;
        }
        return *closest;
    };
    const auto finish = [&](const LoudnessPass& pass, std::string reason) {
        result.inputGainDb = pass.inputGainDb;
        result.integratedLufs = pass.integratedLufs;
        result.reached = reason.empty();
        result.unreachableReason = std::move(reason);
        return result;
    };

    double gainDb = std::clamp(startGainDb, minGainDb, maxGainDb);
    for (int number = 1; number <= maxPasses; ++number)
    {
        std::string noProgramme;
        LoudnessPass pass{gainDb, -HUGE_VAL};
        try
        {
            pass.integratedLufs = measure(gainDb);
        }
        catch (const NoProgramme& reason)
        {
            noProgramme = reason.what();
        }
        result.passes.push_back(pass);
        if (onPass)
            onPass(pass, number);
        if (!noProgramme.empty())
            return finish(pass, noProgramme);
        if (!std::isfinite(pass.integratedLufs))
            return finish(pass, "the programme is silent (no loudness to raise)");
        if (std::abs(pass.integratedLufs - targetLufs) <= toleranceLu)
            return finish(pass, {});

        const LoudnessPass& first = result.passes.front();
        const double limitingDb = (pass.inputGainDb - first.inputGainDb) - (pass.integratedLufs - first.integratedLufs);
        if (pass.integratedLufs > targetLufs)
        {
            if (!above || pass.inputGainDb < above->inputGainDb)
                above = pass;
        }
        else if (limitingDb > maxLimitingDb)
            limitedFromDb = std::min(limitedFromDb, pass.inputGainDb);
        else if (!below || pass.inputGainDb > below->inputGainDb)
            below = pass;

        if (above && above->inputGainDb <= minGainDb)
            return finish(*above, "even at the lowest input gain (" + decibels(minGainDb, "dB") + ") the master is "
                                      + lufs(above->integratedLufs) + ", louder than the target");
        if (below && below->inputGainDb >= maxGainDb)
            return finish(*below, "even at the highest input gain (" + decibels(maxGainDb, "dB")
                                      + ") the master reaches only " + lufs(below->integratedLufs));
        const double low = below ? below->inputGainDb : minGainDb;
        const double high = std::min(above ? above->inputGainDb : maxGainDb, limitedFromDb);
        if (below && limitedFromDb < maxGainDb && !above && high - low < limitingBracketDb)
            return finish(closestAdmissible(), "louder than " + lufs(closestAdmissible().integratedLufs)
                                      + " the engine's compression and true-peak ceiling would take off more than "
                                      + decibels(maxLimitingDb, "dB").substr(1) + " of the added gain");

        // The secant through the bracket, else through the last two passes, else one dB per dB;
        // a slope too flat or falling (measurement noise near the ceiling) is held at a floor.
        double slope = 1.0;
        if (below && above)
            slope = (above->integratedLufs - below->integratedLufs) / (above->inputGainDb - below->inputGainDb);
        else if (result.passes.size() >= 2)
        {
            const LoudnessPass& previous = result.passes[result.passes.size() - 2];
            if (pass.inputGainDb != previous.inputGainDb)
                slope = (pass.integratedLufs - previous.integratedLufs) / (pass.inputGainDb - previous.inputGainDb);
        }
        slope = std::clamp(slope, 0.05, 2.0);
        double next = pass.inputGainDb + (targetLufs - pass.integratedLufs) / slope;
        // Bisect where the step would leave the bracket at a measured end; an end not measured is
        // the gain range's, which the step may reach.
        const bool highMeasured = above || limitedFromDb < maxGainDb;
        if ((next >= high && highMeasured) || (next <= low && below))
            next = 0.5 * (low + high);
        next = std::clamp(next, minGainDb, maxGainDb);
        gainDb = next;
    }

    return finish(closestAdmissible(), "no input gain gave " + lufs(targetLufs) + " within "
                                           + std::to_string(maxPasses) + " passes");
}
