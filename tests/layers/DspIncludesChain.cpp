// Must not compile: a DSP file reaching up into the mastering chain.
#include "BiquadDesign.h"
#include "SoftKneeCurve.h"
