/*
 * Builds single terminal status lines that begin with a carriage return and end with the
 * erase-to-end-of-line escape, so each line overwrites the previous one in place.
 * formatUnknownLength serves streams of unknown total length, showing audio time done instead of a
 * bar.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string ProgressBar::format(double fraction, double elapsedSeconds, int filesDone, int filesTotal,
                                const std::string& note)
{
    constexpr int width = 30;
    // A NaN or infinite fraction shows as 0%, and clamping keeps filled within 0 to 30.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * width);

    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#')
                       + std::string(static_cast<size_t>(width - filled), '.') + "]";
    char text[96];
    std::snprintf(text, sizeof(text), " %3d%%", static_cast<int>(fraction * 100.0));
    line += text;
    if (filesTotal > 1)
    {
        std::snprintf(text, sizeof(text), "  %d/%d files", filesDone, filesTotal);
        line += text;
    }
    // Extrapolates the elapsed rate: 25% done after 60 s gives 60 × 0.75 / 0.25 = 180 s, shown as
    // 3:00 left. Below 2% and at completion no estimate is printed, which also avoids dividing by
    // a fraction near zero.
    if (fraction >= 0.02 && fraction < 1.0)
    {
        const long secondsLeft = std::lround(elapsedSeconds * (1.0 - fraction) / fraction);
        std::snprintf(text, sizeof(text), "  %ld:%02ld left", secondsLeft / 60, secondsLeft % 60);
        line += text;
    }
    if (!note.empty())
        line += "  " + note;
    return line + "\033[K";
}

namespace
{
std::string minutesAndSeconds(double seconds)
{
    // Negative times show as 0:00; 125.4 s rounds to 125 and prints as 2:05.
    const long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
} // namespace

std::string ProgressBar::formatUnknownLength(double audioSecondsDone, double elapsedSeconds, int filesDone,
                                             int filesTotal)
{
    std::string line = "\r";
    line += minutesAndSeconds(audioSecondsDone);
    line += " of audio mastered";
    if (filesTotal > 1)
        line += "  " + std::to_string(filesDone) + "/" + std::to_string(filesTotal) + " files";
    return line + "  (" + minutesAndSeconds(elapsedSeconds) + ")\033[K";
}
