#pragma once

namespace morvane::test
{
// Counts the heap allocations made between the two calls (this binary replaces the global allocator).
void startCountingAllocations() noexcept;
long stopCountingAllocations() noexcept;
} // namespace morvane::test
