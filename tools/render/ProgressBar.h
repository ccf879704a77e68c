#pragma once

#include <string>

// One line of progress for a terminal, redrawn in place with a carriage return:
// "[#########...........]  45%  2/8 files  0:12 left". Shown only for renders that outlast
// showAfterSeconds, so short renders print nothing.
class ProgressBar
{
public:
    static constexpr double showAfterSeconds = 1.0;

    // fraction in 0..1; filesTotal 1 leaves the file count out; the time left is estimated from
    // the elapsed time once a little progress is made.
    // A note, when given, follows the bar (the loudness search's latest pass).
    static std::string format(double fraction, double elapsedSeconds, int filesDone, int filesTotal,
                              const std::string& note = {});

    // For inputs of unknown length (a pipe): the audio mastered so far, without a bar or an
    // estimate: "0:42 of audio mastered  2/8 files  (0:05)".
    static std::string formatUnknownLength(double audioSecondsDone, double elapsedSeconds, int filesDone,
                                           int filesTotal);

    // Clears the line the bar was drawn on.
    static std::string clearLine() { return "\r\033[K"; }
};
