#pragma once

namespace qw::test
{
// Counts the allocations this thread makes while an instance lives (the whole program's
// operator new is replaced in AllocationCounter.cpp).
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    int count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace qw::test
