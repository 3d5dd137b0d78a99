/*
 * Each parameter's fixed string ID; the layout declares every parameter with one of these and
 * parameterIdsInOrder lists them all, and it is the strings themselves, not the C++ names, that
 * saved state carries.
 */
#pragma once

// The parameter IDs: part of saved projects and route files, never to be renamed.
namespace morvane::ids
{
inline constexpr const char* threshold = "threshold";
// A switch, on by default, beside the dB threshold above.
inline constexpr const char* autoThresh = "autoThresh";
inline constexpr const char* hold = "hold";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
// Picks a note value or "Free"; delayMs holds the free time of 20 to 2000 ms.
inline constexpr const char* delaySync = "delaySync";
inline constexpr const char* delayMs = "delayMs";
inline constexpr const char* feedback = "feedback";
inline constexpr const char* verbType = "verbType";
inline constexpr const char* reverbSize = "reverbSize";
inline constexpr const char* tail = "tail";
inline constexpr const char* duck = "duck";
inline constexpr const char* throwLevel = "throwLevel";
inline constexpr const char* mix = "mix";
inline constexpr const char* escape = "escape";
// The five char IDs are the Character group: amount, Age, Wow, Saturate and Tone, all 0 to 100 %.
inline constexpr const char* charAmount = "charAmount";
inline constexpr const char* charAge = "charAge";
inline constexpr const char* charWow = "charWow";
inline constexpr const char* charSat = "charSat";
inline constexpr const char* charTone = "charTone";
inline constexpr const char* delayType = "delayType";
// Chooses among Delay, Reverb and "Delay > Verb".
inline constexpr const char* routing = "routing";
inline constexpr const char* delayMix = "delayMix";
inline constexpr const char* verbMix = "verbMix";
inline constexpr const char* lowCut = "lowCut";
inline constexpr const char* delayWidth = "delayWidth";
inline constexpr const char* delayLowCut = "delayLowCut";
inline constexpr const char* delayHighCut = "delayHighCut";
inline constexpr const char* verbPre = "verbPre";
inline constexpr const char* verbDamp = "verbDamp";
inline constexpr const char* verbLowCut = "verbLowCut";
inline constexpr const char* verbHighCut = "verbHighCut";
// Labelled "Verb Hold" to the user; the ID keeps this spelling.
inline constexpr const char* verbConfirm = "verbConfirm";
// The six shim IDs are not grouped: shimAmount sits before output and the other five come after
// delayMotion.
inline constexpr const char* shimAmount = "shimAmount";
inline constexpr const char* output = "output";
inline constexpr const char* verbFx = "verbFx";
inline constexpr const char* delayMotion = "delayMotion";
inline constexpr const char* shimTone = "shimTone";
inline constexpr const char* shimSmooth = "shimSmooth";
inline constexpr const char* shimBloom = "shimBloom";
inline constexpr const char* shimVoicing = "shimVoicing";
inline constexpr const char* shimIntoVerb = "shimIntoVerb";
inline constexpr const char* gloss = "gloss";
inline constexpr const char* glossLpf = "glossLpf";
} // namespace morvane::ids
