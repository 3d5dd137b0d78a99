#include "dsp/DspHelpers.h"
