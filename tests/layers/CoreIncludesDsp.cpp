// Must not compile: a framework file reaching up into the DSP layer.
#include "Processor.h"
#include "BiquadDesign.h"
