#pragma once

namespace qw::test
{
// What a stretch of code did that the audio thread must never do.
struct RealTimeCounts
{
    long allocations = 0; // operator new and the malloc family
    long releases = 0;    // operator delete and free
    long locks = 0;       // pthread mutexes and read-write locks (juce::CriticalSection, std::mutex)

    long total() const noexcept { return allocations + releases + locks; }
};

/*  Watches the work it is given, on the calling thread only, and keeps a tally over every call.
    The program's allocator and lock entry points are replaced in RealTimeProbe.cpp, so whatever
    library the work reaches into is seen as well. */
class RealTimeProbe
{
public:
    template <typename Work>
    void measure (Work&& work)
    {
        begin();
        work();
        end();
    }

    const RealTimeCounts& counts() const noexcept { return tally; }

private:
    void begin() noexcept;
    void end() noexcept;

    RealTimeCounts tally;
};
} // namespace qw::test
