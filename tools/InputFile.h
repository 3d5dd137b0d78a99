#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace morvane::render
{
// Opens the renderer's INPUT: a mono or stereo WAV, AIFF, FLAC or MP3 file with audio in it.
// Throws UsageError with a one-line message naming the file and the problem otherwise.
std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::String& path);
} // namespace morvane::render
