/*
 * Checks reading and writing WAV data through plain file descriptors. For reading, wav builds a
 * header and audio byte by byte, openBytes puts them in a scratch file and drains a StreamSource
 * over it, and the samples are compared with values worked out again from the same bytes. For
 * writing, a StreamSink fills a file that is then read back by the source and, where the header
 * holds true sizes, by the framework's reader too. The last test gives the sink a pipe with no
 * reader and follows the failure through its calls.
 */
#include "Files.h"

#include <deess-render/WavStream.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace deess::render
{
namespace
{
using Bytes = std::vector<unsigned char>;

// Copies exactly four characters without a terminator, so shorter chunk names need their trailing
// space, as in "fmt ".
void put (Bytes& b, const char* id)
{
    b.insert (b.end(), id, id + 4);
}

// Least significant byte first, as WAV stores numbers: 0xfffe at width 2 becomes fe ff. Bits above
// the width are dropped, and the width can be at most 4.
void put (Bytes& b, juce::uint32 v, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back ((unsigned char) (v >> (8 * i)));
}

// A WAV header as writers of every kind make them, then the audio bytes, then what follows them.
struct Header
{
    int tag = 1; // 1 integer, 3 float, 2 ADPCM (refused)
    bool extensible = false;
    bool rf64 = false; // the sizes in a ds64 chunk, the 32-bit ones at their largest
    int channels = 2;
    int width = 2; // bytes per sample
    juce::uint32 rate = 48000;
    // Zero is a size some cases want written, so the marker for "true size" has to be negative; 64
    // bits leave room for that beside 0xffffffff.
    juce::int64 riffSize = -1, dataSize = -1; // -1: the true sizes
    Bytes before, after;                      // chunks around the audio
};

Bytes wav (const Header& h, const Bytes& audio)
{
    // Built apart from the rest because its size goes into both the file size and its own chunk
    // header before its bytes are written.
    Bytes fmt;
    // An extensible header puts 0xfffe here and moves the real tag into the extension below.
    put (fmt, h.extensible ? 0xfffe : (juce::uint32) h.tag, 2);
    put (fmt, (juce::uint32) h.channels, 2);
    put (fmt, h.rate, 4);
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 2 bytes gives 192000 and 4.
    put (fmt, h.rate * (juce::uint32) (h.channels * h.width), 4);
    put (fmt, (juce::uint32) (h.channels * h.width), 2);
    put (fmt, (juce::uint32) (8 * h.width), 2);
    if (h.extensible)
    {
        // The size of the extension that follows: 2 bytes of valid bits, 4 of speaker mask and 16
        // of format identifier make 22.
        put (fmt, 22, 2);
        put (fmt, (juce::uint32) (8 * h.width), 2);
        put (fmt, 3, 4);
        put (fmt, (juce::uint32) h.tag, 2);
        // The tag written just above supplies the first two bytes of the 16-byte identifier, and
        // these fourteen complete it.
        const unsigned char rest[] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.insert (fmt.end(), std::begin (rest), std::end (rest));
    }

    Bytes b;
    put (b, h.rf64 ? "RF64" : "RIFF");
    // Counts what follows the size field itself: 4 for "WAVE", 36 for a ds64 chunk (8 of header,
    // 28 of body), and an 8-byte header for each of the two main chunks. For 2500 frames of 16-bit
    // stereo that is 4 + 8 + 16 + 8 + 10000 = 10036.
    const auto trueRiff = 4 + (h.rf64 ? 36 : 0) + 8 + fmt.size() + h.before.size() + 8 + audio.size() + h.after.size();
    put (b, h.rf64 ? 0xffffffff : (juce::uint32) (h.riffSize >= 0 ? h.riffSize : (juce::int64) trueRiff), 4);
    put (b, "WAVE");
    if (h.rf64)
    {
        put (b, "ds64");
        put (b, 28, 4);
        // The ds64 sizes are 64 bits wide and go out as a low half and a zero high half, which is
        // enough while the test audio stays below 4 GiB. File size, data size and frame count take
        // 24 bytes, and an empty table's count the last 4.
        put (b, (juce::uint32) trueRiff, 4);
        put (b, 0, 4);
        put (b, (juce::uint32) audio.size(), 4);
        put (b, 0, 4);
        put (b, (juce::uint32) (audio.size() / (size_t) (h.channels * h.width)), 4);
        put (b, 0, 4);
        put (b, 0, 4);
    }
    put (b, "fmt ");
    put (b, (juce::uint32) fmt.size(), 4);
    b.insert (b.end(), fmt.begin(), fmt.end());
    b.insert (b.end(), h.before.begin(), h.before.end());
    put (b, "data");
    // A size given by the case replaces only this number; the audio bytes below are written in
    // full, which is how a header comes to disagree with its stream.
    put (b, h.rf64 ? 0xffffffff : (juce::uint32) (h.dataSize >= 0 ? h.dataSize : (juce::int64) audio.size()), 4);
    b.insert (b.end(), audio.begin(), audio.end());
    b.insert (b.end(), h.after.begin(), h.after.end());
    return b;
}

// Twelve bytes in total, which would read as three more frames of 16-bit stereo if taken for
// audio.
Bytes listChunk()
{
    Bytes b;
    put (b, "LIST");
    put (b, 4, 4);
    put (b, "INFO");
    return b;
}

// Opens bytes written to a file as a stream source; what the source reads, or nothing.
struct Opened
{
    // Null when the stream was refused; the error then says why and the audio stays empty.
    std::unique_ptr<StreamSource> source;
    juce::String error;
    juce::AudioBuffer<float> audio;
};

// The descriptor is closed before returning, so callers may ask the returned source about its
// header but must take the samples from the audio buffer.
Opened openBytes (const test::Scratch& scratch, const Bytes& bytes, int readSize = 1000)
{
    const auto file = scratch.file ("stream.wav");
    file.replaceWithData (bytes.data(), bytes.size());
    Opened o;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    o.source = StreamSource::open (fd, "the stream", o.error);
    if (o.source != nullptr)
    {
        // The channel count is known only once the header has been read, so the buffers are sized
        // after opening.
        juce::AudioBuffer<float> chunk (o.source->channels(), readSize);
        o.audio.setSize (o.source->channels(), 0);
        for (int n; (n = o.source->read (chunk, readSize)) > 0;)
        {
            const int at = o.audio.getNumSamples();
            // The last argument keeps the samples gathered so far while the buffer grows by the
            // frames just read.
            o.audio.setSize (o.source->channels(), at + n, true);
            for (int c = 0; c < o.source->channels(); ++c)
                o.audio.copyFrom (c, at, chunk, c, 0, n);
        }
    }
    ::close (fd);
    return o;
}

// Frames of integer samples: channel c of frame i is (i * 37 + c * 11) % 251 - 125 steps of
// the format's full scale, at the width given.
Bytes integerFrames (int frames, int channels, int width)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            // Steps run from -125 to 125; frame 0 gives -125 in the first channel and -114 in the
            // second, so swapped channels would show.
            const int step = (i * 37 + c * 11) % 251 - 125;
            // Eight-bit WAV is unsigned around 128, so its steps become 3 to 253. Wider samples
            // put the step in the top byte: at 16 bits, 125 becomes 125 * 256 + 77 = 32077, still
            // below 32767. The added 77 fills the low bits, so a reader that dropped them would be
            // caught.
            const auto v = width == 1 ? (juce::uint32) (step + 128)
                                      : (juce::uint32) (step * (1 << (8 * width - 8)) + (step < 0 ? 0 : 77));
            put (b, v, width);
        }
    }
    return b;
}

// A case is a header and a number of frames; the test makes the audio itself, floats for tag 3 and
// integerFrames otherwise.
struct HeaderCase
{
    const char* name;
    Header header;
    int frames;         // in the audio bytes
    int expectedFrames; // read back
    bool comparable;    // a proper file the framework's reader reads too
};

std::ostream& operator<< (std::ostream& out, const HeaderCase& c)
{
    return out << c.name;
}

class StreamHeader : public testing::TestWithParam<HeaderCase>
{
};

TEST_P (StreamHeader, ReadsTheSamplesTheHeaderLeadsTo)
{
    const auto& c = GetParam();
    test::Scratch scratch;
    const auto& h = c.header;
    Bytes audio;
    if (h.tag == 3)
    {
        for (int i = 0; i < c.frames * h.channels; ++i)
        {
            // The factor takes the signal above full scale from about i = 99, so in the longer
            // cases a reader that clipped floats would fail.
            const double x = std::sin (i * 0.01) * 1.2;
            if (h.width == 4)
            {
                const float f = (float) x;
                juce::uint32 v;
                // Copies the bit pattern; a cast would convert the number to an integer instead.
                std::memcpy (&v, &f, 4);
                put (audio, v, 4);
            }
            else
            {
                juce::uint64 v;
                std::memcpy (&v, &x, 8);
                // put takes at most 32 bits, so a double goes out as its low half and then its
                // high half, which keeps the whole little-endian.
                put (audio, (juce::uint32) v, 4);
                put (audio, (juce::uint32) (v >> 32), 4);
            }
        }
    }
    else
    {
        audio = integerFrames (c.frames, h.channels, h.width);
    }
    auto bytes = wav (h, audio);

    const auto o = openBytes (scratch, bytes);
    ASSERT_NE (o.source, nullptr) << o.error;
    EXPECT_EQ (o.source->channels(), h.channels);
    EXPECT_EQ (o.source->sampleRate(), (double) h.rate);
    // The source is expected to report no length even where the header's sizes are true, so a
    // caller has to read until nothing more comes.
    EXPECT_EQ (o.source->length(), -1);
    // Stops the test on a mismatch, since the loops below index the buffer by the expected count.
    ASSERT_EQ (o.audio.getNumSamples(), c.expectedFrames);

    for (int i = 0; i < c.expectedFrames; ++i)
    {
        for (int ch = 0; ch < h.channels; ++ch)
        {
            // Channels are interleaved: frame 2, channel 1 of 16-bit stereo starts at byte (2 * 2
            // + 1) * 2 = 10.
            const auto at = (size_t) ((i * h.channels + ch) * h.width);
            double expected = 0.0;
            if (h.tag == 3 && h.width == 4)
            {
                float f;
                std::memcpy (&f, audio.data() + at, 4);
                expected = f;
            }
            else if (h.tag == 3)
            {
                double d;
                std::memcpy (&d, audio.data() + at, 8);
                // The source delivers floats, so a 64-bit sample can only be expected back after
                // narrowing.
                expected = (float) d;
            }
            else
            {
                juce::uint32 v = 0;
                for (int k = 0; k < h.width; ++k)
                    v |= (juce::uint32) audio[at + (size_t) k] << (8 * k);
                const int shift = 32 - 8 * h.width;
                // Moving the sample to the top of the word and back copies its sign bit downwards:
                // at 16 bits 0x8300 becomes -32000. Eight-bit samples have no sign bit and only
                // lose their offset of 128.
                const auto signedValue = h.width == 1 ? (int) v - 128 : (int) (v << shift) >> shift;
                // Divides by half the sample's range: -32000 / 32768 = -0.9765625 at 16 bits.
                // Scaling by a power of two is exact in a double, so the later cast to float is
                // the only rounding and exact comparison holds.
                expected = std::ldexp ((double) signedValue, 1 - 8 * h.width);
            }
            ASSERT_EQ (o.audio.getSample (ch, i), (float) expected) << "channel " << ch << " frame " << i;
        }
    }

    // Where the framework's own reader can read the file too, both read the same samples.
    if (c.comparable)
    {
        const auto file = scratch.file ("same.wav");
        file.replaceWithData (bytes.data(), bytes.size());
        const auto framework = test::readAudio (file);
        ASSERT_EQ (framework.samples.getNumSamples(), c.expectedFrames);
        for (int ch = 0; ch < h.channels; ++ch)
            for (int i = 0; i < c.expectedFrames; ++i)
                ASSERT_EQ (o.audio.getSample (ch, i), framework.samples.getSample (ch, i)) << ch << " " << i;
    }
}

// Starts from the default header, 16-bit stereo at 48000 Hz, so a case spells out only what it
// changes.
Header with (std::function<void (Header&)> change)
{
    Header h;
    change (h);
    return h;
}

// With "fileSizeShort" the file would end at byte 42 + 8 = 50, only 6 bytes into the audio.
// "lengthTooShort" claims 4000 bytes, or 1000 frames, yet all 1500 are expected. "lengthTooLong"
// has 6000 bytes of audio and 3 stray ones: 6003 / 4 gives 1500 whole frames, and the rest is
// dropped.
INSTANTIATE_TEST_SUITE_P (
    Headers, StreamHeader,
    testing::Values (
        HeaderCase { "int16Stereo", {}, 2500, 2500, true },
        HeaderCase { "int24Mono", with ([] (Header& h) { h.width = 3, h.channels = 1; }), 999, 999, true },
        HeaderCase { "int32", with ([] (Header& h) { h.width = 4; }), 700, 700, true },
        HeaderCase { "unsigned8", with ([] (Header& h) { h.width = 1; }), 300, 300, true },
        HeaderCase { "float32", with ([] (Header& h) { h.tag = 3, h.width = 4; }), 1003, 1003, true },
        HeaderCase { "float64Mono", with ([] (Header& h) { h.tag = 3, h.width = 8, h.channels = 1; }), 64, 64, false },
        HeaderCase { "extensibleFloat", with ([] (Header& h) { h.tag = 3, h.width = 4, h.extensible = true; }), 1500,
                     1500, true },
        // A chunk after the audio is not audio when the sizes are right.
        HeaderCase { "chunksAround", with ([] (Header& h) { h.before = listChunk(), h.after = listChunk(); }), 2001,
                     2001, true },
        HeaderCase { "rf64", with ([] (Header& h) { h.rf64 = true, h.after = listChunk(); }), 1999, 1999, true },
        // Streamed headers: the largest sizes, as a pipe writer gives them; a file size that ends
        // before the data; no length at all. Each is read to the end of the stream.
        HeaderCase {
            "largestSizes",
            with ([] (Header& h)
                  { h.riffSize = 0xffffffff, h.dataSize = 0xffffffff, h.extensible = true, h.tag = 3, h.width = 4; }),
            1777, 1777, false },
        HeaderCase { "fileSizeShort", with ([] (Header& h) { h.riffSize = 42, h.dataSize = 0xfffffff8; }), 1234, 1234,
                     false },
        HeaderCase { "noLength", with ([] (Header& h) { h.riffSize = 0, h.dataSize = 0; }), 1500, 1500, false },
        HeaderCase { "lengthTooShort", with ([] (Header& h) { h.riffSize = 36 + 400, h.dataSize = 4000; }), 1500, 1500,
                     false },
        // A length longer than the stream: what is there, a last broken frame left out.
        HeaderCase { "lengthTooLong",
                     with (
                         [] (Header& h)
                         {
                             h.riffSize = 1000000, h.dataSize = 900000;
                             h.after = { 1, 2, 3 };
                         }),
                     1500, 1500, false }));

// The message is a fragment looked for in the error, so the wording around it can change freely.
struct Refusal
{
    const char* name;
    Bytes bytes;
    const char* message;
};

std::ostream& operator<< (std::ostream& out, const Refusal& c)
{
    return out << c.name;
}

class StreamRefusal : public testing::TestWithParam<Refusal>
{
};

TEST_P (StreamRefusal, SaysWhy)
{
    test::Scratch scratch;
    const auto o = openBytes (scratch, GetParam().bytes);
    EXPECT_EQ (o.source, nullptr);
    EXPECT_TRUE (o.error.contains (GetParam().message)) << o.error;
}

// For shortening only: a size beyond the end would pad with zeros. Cutting at 30 stops inside the
// format chunk, whose body fills bytes 20 to 35.
Bytes cut (Bytes b, size_t size)
{
    b.resize (size);
    return b;
}

// A header with no channels can be built because wav divides by the frame size only for RF64;
// setting rf64 in that case would divide by zero.
INSTANTIATE_TEST_SUITE_P (
    Streams, StreamRefusal,
    testing::Values (
        Refusal { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!' }, "not a WAV" },
        Refusal { "empty", {}, "not a WAV" },
        Refusal { "threeChannels", wav (with ([] (Header& h) { h.channels = 3; }), integerFrames (10, 3, 2)),
                  "has 3 channels" },
        Refusal { "adpcm", wav (with ([] (Header& h) { h.tag = 2; }), integerFrames (10, 2, 2)),
                  "not integer or float PCM" },
        Refusal { "endsInTheHeader", cut (wav ({}, integerFrames (10, 2, 2)), 30), "ends before its audio" },
        Refusal { "noChannels", wav (with ([] (Header& h) { h.channels = 0; }), {}), "no usable audio" }));

//==============================================================================
juce::AudioBuffer<float> ramp (int channels, int n)
{
    // The second channel runs at twice the rate of the first, so mixed-up channels show, and the
    // peak of about 1.1 goes beyond full scale.
    juce::AudioBuffer<float> a (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            a.setSample (c, i, (float) (1.1 * std::sin (0.001 * i * (c + 1)) + 1.0e-7 * i));
    return a;
}

class StreamSinkDepth : public testing::TestWithParam<int>
{
};

TEST_P (StreamSinkDepth, WritesWhatBothReadersReadBack)
{
    const int bits = GetParam();
    test::Scratch scratch;
    const auto audio = ramp (2, 3001);
    // The same audio goes out once with its length announced and once with -1, as for a stream
    // whose end is not known.
    for (const bool known : { true, false })
    {
        const auto file = scratch.file (known ? "known.wav" : "unknown.wav");
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        StreamSink sink;
        juce::String error;
        ASSERT_TRUE (sink.open (fd, "the file", 44100.0, 2, bits, known ? 3001 : -1, error)) << error;
        ASSERT_TRUE (sink.write (audio, 0, 1000));
        // The second write carries on at frame 1000 for the remaining 2001, so a frame lost or
        // repeated at the join would shift what is read back.
        ASSERT_TRUE (sink.write (audio, 1000, 2001));
        ASSERT_TRUE (sink.commit (error)) << error;
        ::close (fd);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto* b = static_cast<const unsigned char*> (bytes.getData());
        // The file size sits in bytes 4 to 7, lowest first. The casts come before the shifts
        // because a byte above 127 moved up by 24 would overflow a signed int.
        const auto riff = (juce::uint32) b[4] | ((juce::uint32) b[5] << 8) | ((juce::uint32) b[6] << 16)
            | ((juce::uint32) b[7] << 24);
        // A length known ahead is in the header; else the largest, "to the end".
        EXPECT_EQ (riff, known ? (juce::uint32) bytes.getSize() - 8 : 0xffffffffu);

        // Reads of 512 frames do not divide 3001 evenly: five full ones leave a last one of 441,
        // which covers a partly filled buffer.
        const auto o = openBytes (scratch, Bytes (b, b + bytes.getSize()), 512);
        ASSERT_NE (o.source, nullptr) << o.error;
        ASSERT_EQ (o.audio.getNumSamples(), 3001);
        // The framework's reader believes a header's sizes, so it reads only the sized one.
        const auto framework = known ? test::readAudio (file) : test::Audio();
        if (known)
        {
            EXPECT_EQ (framework.bits, bits);
            ASSERT_EQ (framework.samples.getNumSamples(), 3001);
        }
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < 3001; ++i)
            {
                const float x = audio.getSample (c, i);
                // At 32 bits the float is stored as it is, even above 1. Otherwise quantise gives
                // a whole step, which is scaled back by 1 / 32768 at 16 bits and 1 / 8388608 at
                // 24.
                const auto expected = bits == 32 ? x : (float) std::ldexp (quantise (x, bits), 1 - bits);
                ASSERT_EQ (o.audio.getSample (c, i), expected) << "channel " << c << " sample " << i;
                if (known)
                {
                    ASSERT_EQ (framework.samples.getSample (c, i), expected) << "channel " << c << " sample " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Bits, StreamSinkDepth, testing::Values (16, 24, 32));

TEST (StreamSink, SaysSoWhenItsReaderHasGone)
{
    // As the program does: a closed pipe shows as a failed write, not as a signal.
    const auto previous = std::signal (SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    ::close (ends[0]);
    StreamSink sink;
    juce::String error;
    // Opening already fails, before any audio is offered, because the header cannot be written to
    // a pipe without a reader.
    const bool opened = sink.open (ends[1], "standard output", 48000.0, 2, 32, -1, error);
    EXPECT_FALSE (opened);
    EXPECT_TRUE (error.contains ("broken pipe")) << error;
    // The failure sticks: later writes are refused, and commit reports the broken pipe under the
    // name given to open.
    EXPECT_FALSE (sink.write (ramp (2, 10), 0, 10));
    EXPECT_FALSE (sink.commit (error));
    EXPECT_EQ (error, "cannot write standard output: its reader closed it before the end (broken pipe)");
    ::close (ends[1]);
    // Signal handling belongs to the whole process, so the earlier setting is put back for the
    // tests that follow.
    std::signal (SIGPIPE, previous);
}
} // namespace
} // namespace deess::render
