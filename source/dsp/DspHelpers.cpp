/*
 * Defines the three constant tables that the lane functions in DspHelpers.h read, each entry one
 * float repeated across eight 16-byte-aligned lanes. Being defined here, out of line, each entry
 * is loaded as one packed operand instead of rebuilt from a float at every call. The lane
 * functions bind the entries by position through structured bindings, so each list must keep its
 * struct's member order.
 */
#include "dsp/DspHelpers.h"

namespace morvane
{
// The same constants as fastTanhRational and sinQuarterCycle, in their order.
const TanhLaneTable tanhLaneTable {
    LaneTableEntry { 7.90531110763549805f },  LaneTableEntry { -7.90531110763549805f },
    LaneTableEntry { -2.76076847742355e-16f }, LaneTableEntry { 2.00018790482477e-13f },
    LaneTableEntry { -8.60467152213735e-11f }, LaneTableEntry { 5.12229709037114e-08f },
    LaneTableEntry { 1.48572235717979e-05f },  LaneTableEntry { 6.37261928875436e-04f },
    LaneTableEntry { 4.89352455891786e-03f },  LaneTableEntry { 1.19825839466702e-06f },
    LaneTableEntry { 1.18534705686654e-04f },  LaneTableEntry { 2.26843463243900e-03f },
    LaneTableEntry { 4.89352518554385e-03f },
};

// Binds to half, one, zero, quarter, then s0 to s6, which are sinQuarterCycle's coefficients with
// its subtractions folded into negative constants. sinCyclesLanes selects between one and zero for
// the floor correction, while sinPhaseLanes reads only half and the series.
const SinLaneTable sinLaneTable {
    LaneTableEntry { 0.5f },
    LaneTableEntry { 1.0f },
    LaneTableEntry { 0.0f },
    LaneTableEntry { 0.25f },
    LaneTableEntry { 3.8199525848482803f },
    LaneTableEntry { -15.094642576822984f },
    LaneTableEntry { 42.058693944897634f },
    LaneTableEntry { -76.70585975306136f },
    LaneTableEntry { 81.60524927607504f },
    LaneTableEntry { -41.341702240399755f },
    LaneTableEntry { 6.283185307179586f },
};

// The same constants as hannCycles, in their order; the signs of its subtractions are folded in.
const HannLaneTable hannLaneTable {
    LaneTableEntry { 0.5f },
    LaneTableEntry { 0.001929574309403922f },
    LaneTableEntry { -0.02580689139001405f },
    LaneTableEntry { 0.23533063035889312f },
    LaneTableEntry { -1.3352627688545893f },
    LaneTableEntry { 4.058712126416768f },
    LaneTableEntry { -4.934802200544679f },
    LaneTableEntry { 1.0f },
};
} // namespace morvane
