#pragma once

namespace morvane
{
// The longest block a stage is handed at once: the control grid's spacing. Stages size their
// block scratch by it, so a block never allocates.
inline constexpr int kShortBlock = 32;
} // namespace morvane
