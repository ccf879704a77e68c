/*
 * Keeps three lists of non-owned value links, one each for peak, held peak and RMS levels, which
 * publishLevels writes to. Adding checks and deduplicates a link, and removing erases it.
 */
#include "LevelDistributorProcessor.h"

#include "PlexonAssert.h"

#include <algorithm>

namespace plexon
{

namespace
{
void removeFrom(std::vector<ValueLink<double>*>& links, ValueLink<double>* link)
{
    // Erase-remove drops every entry equal to link. A link that is absent leaves the list
    // unchanged.
    links.erase(std::remove(links.begin(), links.end(), link), links.end());
}
} // namespace

LevelDistributorProcessor::LevelDistributorProcessor(int numChannels, int numParameters)
    : Processor(numChannels, numParameters)
{
}

void LevelDistributorProcessor::addLink(std::vector<Link*>& links, Link* link)
{
    PLEXON_ASSERT(link != nullptr, "A level link must not be null");
    // A stereo processor needs links with at least two values, because publishLevels writes one
    // value per channel index.
    PLEXON_ASSERT(link->getNumValues() >= getNumOfChannels(),
              "A level link needs one value per channel: " << link->getNumValues() << " < " << getNumOfChannels());
    // A link is added only once, so it never receives the same level twice per block.
    if (std::find(links.begin(), links.end(), link) == links.end())
        links.push_back(link);
}

void LevelDistributorProcessor::addPeakLink(Link* link)
{
    addLink(peakLinks, link);
}

void LevelDistributorProcessor::addRmsLink(Link* link)
{
    addLink(rmsLinks, link);
}

void LevelDistributorProcessor::addHoldLink(Link* link)
{
    addLink(holdLinks, link);
}

void LevelDistributorProcessor::removePeakLink(Link* link)
{
    removeFrom(peakLinks, link);
}

void LevelDistributorProcessor::removeRmsLink(Link* link)
{
    removeFrom(rmsLinks, link);
}

void LevelDistributorProcessor::removeHoldLink(Link* link)
{
    removeFrom(holdLinks, link);
}

} // namespace plexon
