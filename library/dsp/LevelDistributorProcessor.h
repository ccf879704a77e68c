#pragma once

#include "Processor.h"
#include "ValueLink.h"

#include <vector>

namespace plexon
{

// A processor that publishes measured levels in dB to value links: after every block each link of
// a list gets setValue(channel, level) once per channel. Links are added once while the engine is
// built (never on the audio thread) and are not owned: the owner keeps them alive while they are
// registered. A link must hold at least one value per channel.
class LevelDistributorProcessor : public Processor
{
public:
    using Link = ValueLink<double>;

    void addPeakLink(Link* link);
    void addRmsLink(Link* link);
    void addHoldLink(Link* link);
    void removePeakLink(Link* link);
    void removeRmsLink(Link* link);
    void removeHoldLink(Link* link);

protected:
    LevelDistributorProcessor(int numChannels, int numParameters);

    // One channel's levels of the finished block, in dB, in the order peak, held peak, RMS.
    void publishLevels(int channel, double peakDb, double heldPeakDb, double rmsDb)
    {
        for (auto* link : peakLinks)
            link->setValue(channel, peakDb);
        for (auto* link : holdLinks)
            link->setValue(channel, heldPeakDb);
        for (auto* link : rmsLinks)
            link->setValue(channel, rmsDb);
    }

private:
    void addLink(std::vector<Link*>& links, Link* link);

    std::vector<Link*> peakLinks;
    std::vector<Link*> rmsLinks;
    std::vector<Link*> holdLinks;
};

} // namespace plexon
