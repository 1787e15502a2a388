/*
 * Decodes WAV audio from a file descriptor into float channels, and encodes float channels as WAV
 * onto another. Both directions only move forwards, with no seeking, so either end can be a pipe.
 * StreamSource::open walks the chunks up to "data" and leaves the descriptor at the first audio
 * byte; read carries on from there. On the way out, StreamSink sends the header WavEncoder builds,
 * then the encoded blocks, and commit completes the data chunk. The first failed send is kept and
 * makes later writes and the commit fail, so the order is open, write, commit.
 */
#include "WavStream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "WAV samples are copied as they lie in memory: a little-endian machine is assumed"
#endif

namespace deess::render
{
namespace
{
// Stands for "length not known" in a 32-bit size field, both when reading and in the headers
// written here. In an RF64 file it sends the reader to the ds64 chunk instead.
constexpr juce::uint32 unknownSize = 0xffffffffu;
constexpr juce::uint32 maxChunk = 1u << 20; // larger chunks before the audio are skipped in pieces

juce::uint32 le16 (const unsigned char* b) noexcept
{
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8);
}

juce::uint32 le32 (const unsigned char* b) noexcept
{
    return le16 (b) | (le16 (b + 2) << 16);
}

juce::uint64 le64 (const unsigned char* b) noexcept
{
    return (juce::uint64) le32 (b) | ((juce::uint64) le32 (b + 4) << 32);
}

// Reads until size bytes have come or the stream has ended: the count read, or -1 on an error.
juce::int64 readFully (int fd, void* to, size_t size)
{
    // A pipe may hand over less than was asked, so the loop goes on until the buffer is full.
    // Callers can therefore take a short count to mean the end of the data, and an error discards
    // what had already come.
    size_t got = 0;
    while (got < size)
    {
        const auto n = ::read (fd, static_cast<char*> (to) + got, size - got);
        if (n == 0)
            break;
        if (n < 0)
        {
            // A signal interrupted the call before any data came; trying again loses nothing.
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += (size_t) n;
    }
    return (juce::int64) got;
}

bool skip (int fd, juce::uint64 size)
{
    // Reads and drops the bytes, since a pipe can't seek. The buffer is capped at maxChunk,
    // however large a size the header claims.
    std::vector<unsigned char> scratch ((size_t) std::min<juce::uint64> (size, maxChunk));
    while (size > 0)
    {
        const auto piece = (size_t) std::min<juce::uint64> (size, scratch.size());
        if (readFully (fd, scratch.data(), piece) != (juce::int64) piece)
            return false;
        size -= piece;
    }
    return true;
}

// Left-justified 32-bit integers scaled as the framework's readers scale them: exactly 2^-31.
constexpr float fromFixed = 1.0f / 2147483648.0f;

// The pointer is taken by reference and moved on, so successive calls lay the fields one after
// another. The caller must have made room for them.
void put16 (unsigned char*& at, juce::uint32 v) noexcept
{
    *at++ = (unsigned char) v;
    *at++ = (unsigned char) (v >> 8);
}

void put32 (unsigned char*& at, juce::uint32 v) noexcept
{
    put16 (at, v & 0xffffu);
    put16 (at, v >> 16);
}

void putId (unsigned char*& at, const char* id) noexcept
{
    std::memcpy (at, id, 4);
    at += 4;
}
} // namespace

void interleave (const float* const* channels, int channelCount, int count, float* to) noexcept
{
    // One channel needs no weaving. Any other count is treated as two channels.
    if (channelCount == 1)
    {
        std::memcpy (to, channels[0], (size_t) count * sizeof (float));
        return;
    }
    const float* left = channels[0];
    const float* right = channels[1];
    int i = 0;
#if defined(__SSE2__)
    // Four frames at a time: the low halves of l and r give L0 R0 L1 R1, the high halves L2 R2 L3
    // R3. With a count of 10 this loop writes 8 frames and the plain loop below the last 2. The
    // unaligned loads and stores let the pointers start at any sample.
    for (; i + 4 <= count; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        _mm_storeu_ps (to + 2 * i, _mm_unpacklo_ps (l, r));
        _mm_storeu_ps (to + 2 * i + 4, _mm_unpackhi_ps (l, r));
    }
#endif
    for (; i < count; ++i)
    {
        to[2 * i] = left[i];
        to[2 * i + 1] = right[i];
    }
}

std::unique_ptr<StreamSource> StreamSource::open (int fd, const juce::String& name, juce::String& error,
                                                  juce::int64 fileSize)
{
    std::unique_ptr<StreamSource> source (new StreamSource (fd, name));
    // A size of zero or more marks a file, whose descriptor this object now owns; a negative one
    // marks a stream. It is set before the first return, so that a refused file is closed when
    // source is destroyed.
    source->ownsFd = fileSize >= 0;
    const auto fail = [&] (const juce::String& why)
    {
        error = "cannot read " + name + ": " + why;
        return nullptr;
    };
    const juce::String endsEarly =
        source->ownsFd ? "the file ends before its audio" : "the stream ends before its audio";

    unsigned char head[12];
    if (readFully (fd, head, sizeof (head)) != (juce::int64) sizeof (head) || std::memcmp (head + 8, "WAVE", 4) != 0
        || (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0))
        return fail ("not a WAV stream");
    const bool rf64 = std::memcmp (head, "RF64", 4) == 0;

    const juce::uint32 riffSize = le32 (head + 4);
    // The RIFF size leaves out the first 8 bytes, hence the 8 added. position counts the bytes
    // consumed by hand, because a pipe can't report its offset.
    juce::uint64 riffEnd = 8 + (juce::uint64) riffSize, position = sizeof (head);
    bool riffKnown = riffSize != 0 && riffSize != unknownSize;
    juce::uint64 riff64 = 0, data64 = 0;
    bool haveFormat = false, haveSizes = false;
    juce::uint32 tag = 0, bits = 0;

    for (;;)
    {
        unsigned char chunk[8];
        if (readFully (fd, chunk, sizeof (chunk)) != (juce::int64) sizeof (chunk))
            return fail (endsEarly);
        position += sizeof (chunk);
        const juce::uint32 size = le32 (chunk + 4);
        // A chunk of odd size is followed by a padding byte its size doesn't count: 5 takes up 6.
        // The sum is 64-bit so that the largest size can't wrap to 0.
        const auto padded = (juce::uint64) size + (size & 1u);

        // The audio starts right after this chunk's header, so the walk must stop here without
        // reading more. That is also why the format has to come first.
        if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (! haveFormat)
                return fail ("its audio comes before its format");
            juce::uint64 dataSize = size;
            // RF64 keeps the real 64-bit sizes in ds64 and fills the 32-bit field with ones. All
            // ones in the 64-bit data size is taken as unknown too.
            if (rf64 && size == unknownSize && haveSizes)
            {
                dataSize = data64 == ~(juce::uint64) 0 ? unknownSize : data64;
                riffEnd = 8 + riff64;
                riffKnown = riff64 != 0 && riff64 != ~(juce::uint64) 0;
            }
            // A length is believed only where the whole file's size, when given, covers it:
            // streamed headers give 0, the largest size, or a file size short of the data.
            const bool believed =
                dataSize > 0 && dataSize != unknownSize && (! riffKnown || riffEnd >= position + dataSize);
            // For example, a RIFF size of 36 ends the file at byte 44; with the audio starting at
            // 44 and a data size of 1000, 44 < 1044 and the length is dropped. -1 makes read go on
            // to the end of the stream.
            source->remaining = believed ? (juce::int64) dataSize : -1;
            break;
        }

        const bool isFormat = std::memcmp (chunk, "fmt ", 4) == 0, isSizes = std::memcmp (chunk, "ds64", 4) == 0;
        // The lower limits guarantee the bytes decoded below are there; the upper one keeps a
        // damaged size from asking for a huge buffer.
        if ((isFormat && (size < 16 || size > 4096)) || (isSizes && (size < 24 || size > 4096)))
            return fail ("its header is damaged");
        if (! isFormat && ! isSizes)
        {
            if (! skip (fd, padded))
                return fail (endsEarly);
            position += padded;
            continue;
        }

        std::vector<unsigned char> body ((size_t) padded);
        if (readFully (fd, body.data(), body.size()) != (juce::int64) body.size())
            return fail (endsEarly);
        position += padded;
        if (isSizes)
        {
            riff64 = le64 (body.data());
            data64 = le64 (body.data() + 8);
            haveSizes = true;
            continue;
        }

        tag = le16 (body.data());
        source->channelCount = (int) le16 (body.data() + 2);
        source->rate = (double) le32 (body.data() + 4);
        source->frameBytes = (int) le16 (body.data() + 12);
        bits = le16 (body.data() + 14);
        // The real tag is the first two bytes of the sub-format identifier, at offset 24, so the
        // chunk must reach byte 26.
        if (tag == 0xfffe && size >= 26)
            tag = le16 (body.data() + 24); // the extensible format's sub-format
        haveFormat = true;
    }

    auto& s = *source;
    if (s.channelCount > 2)
    {
        error = tooManyChannels (name, s.channelCount);
        return nullptr;
    }
    // These checks guard the divisions below, by the channel count and by the frame size, and make
    // sure that a frame splits evenly into samples.
    if (s.channelCount == 0 || ! (s.rate > 0.0) || s.frameBytes <= 0 || s.frameBytes % s.channelCount != 0)
        return fail ("it holds no usable audio");

    // The width comes from the frame size, not from the bits field, which only serves the message.
    // 20-bit samples kept in 3 bytes are thus read as 24-bit ones.
    const int width = s.frameBytes / s.channelCount;
    if (tag == 1 && width == 1)
        s.encoding = Encoding::unsigned8;
    else if (tag == 1 && width == 2)
        s.encoding = Encoding::int16;
    else if (tag == 1 && width == 3)
        s.encoding = Encoding::int24;
    else if (tag == 1 && width == 4)
        s.encoding = Encoding::int32;
    else if (tag == 3 && width == 4)
        s.encoding = Encoding::float32;
    else if (tag == 3 && width == 8)
        s.encoding = Encoding::float64;
    else
        return fail ("its samples (format " + juce::String ((int) tag) + ", " + juce::String ((int) bits)
                     + " bits) are not integer or float PCM this program can decode");

    if (source->ownsFd)
    {
        // A file holds what lies between the header and its end, in whole samples; the header's
        // length, where it gives one, is checked against that.
        const auto available = std::max<juce::int64> (0, fileSize - (juce::int64) position) / s.frameBytes;
        // With 4-byte frames, a 1044-byte file whose audio starts at 44 has room for 250. If the
        // header says 1200 bytes, declared is 300 and frames 250; declared keeps the larger figure
        // for shortfall to report.
        s.declared = s.remaining >= 0 ? s.remaining / s.frameBytes : -1;
        s.frames = s.declared >= 0 ? std::min (s.declared, available) : available;
        s.remaining = s.frames * s.frameBytes;
    }
    return source;
}

StreamSource::~StreamSource()
{
    // A stream's descriptor stays open, as it belongs to the caller.
    if (ownsFd)
        ::close (fd);
}

SampleFormat StreamSource::storedAs() const
{
    const bool isFloat = encoding == Encoding::float32 || encoding == Encoding::float64;
    return { FileFormat::wav, frameBytes / channelCount * 8, isFloat };
}

juce::String StreamSource::shortfall() const
{
    // delivered grows with each read, so the answer is meaningful only once reading has ended.
    if (declared < 0 || delivered >= declared)
        return {};
    return describeShortfall (name, rate, delivered, declared, false);
}

int StreamSource::read (juce::AudioBuffer<float>& dest, int wanted)
{
    auto want = (juce::int64) wanted * frameBytes;
    // Stopping at the known length keeps chunks that follow the audio from being decoded as sound.
    // Once remaining is 0 nothing is read and the result is 0, the sign of the end; -1 means a
    // read error.
    if (remaining >= 0)
        want = std::min (want, remaining);
    bytes.resize ((size_t) want);
    const auto got = readFully (fd, bytes.data(), (size_t) want);
    if (got < 0)
        return -1;
    if (remaining >= 0)
        remaining -= got;
    // A last, incomplete frame is no sample.
    const int count = (int) (got / frameBytes);
    delivered += count;
    const unsigned char* b = bytes.data();
    const int stride = channelCount;

    // One pass over the interleaved bytes per channel: sample i of channel c lies at i * stride +
    // c, times the sample's width. dest must have channelCount channels with room for count
    // samples.
    for (int c = 0; c < channelCount; ++c)
    {
        float* to = dest.getWritePointer (c);
        switch (encoding)
        {
            case Encoding::float32:
            {
                int i = 0;
                const auto* from = reinterpret_cast<const float*> (b);
#if defined(__SSE2__)
                if (stride == 2)
                {
                    // a and z hold four frames, L0 R0 L1 R1 and L2 R2 L3 R3. The first shuffle
                    // picks the even places, giving the left channel, and the second the odd ones,
                    // giving the right.
                    for (; i + 4 <= count; i += 4)
                    {
                        const __m128 a = _mm_loadu_ps (from + 2 * i), z = _mm_loadu_ps (from + 2 * i + 4);
                        _mm_storeu_ps (to + i,
                                       c == 0 ? _mm_shuffle_ps (a, z, _MM_SHUFFLE (2, 0, 2, 0))
                                              : _mm_shuffle_ps (a, z, _MM_SHUFFLE (3, 1, 3, 1)));
                    }
                }
#endif
                // Takes the frames left over from the loop above, or all of them for mono or
                // without SSE2.
                for (; i < count; ++i)
                    std::memcpy (to + i, b + ((size_t) i * (size_t) stride + (size_t) c) * 4, 4);
                break;
            }
            case Encoding::float64:
                for (int i = 0; i < count; ++i)
                {
                    double x;
                    std::memcpy (&x, b + ((size_t) i * (size_t) stride + (size_t) c) * 8, 8);
                    to[i] = (float) x;
                }
                break;
            case Encoding::int32:
                for (int i = 0; i < count; ++i)
                    to[i] =
                        (float) (juce::int32) le32 (b + ((size_t) i * (size_t) stride + (size_t) c) * 4) * fromFixed;
                break;
            case Encoding::int24:
                for (int i = 0; i < count; ++i)
                {
                    const unsigned char* p = b + ((size_t) i * (size_t) stride + (size_t) c) * 3;
                    // The three bytes go to the top of the word, so the sample's sign bit becomes
                    // the word's and no sign extension is needed. 0x400000 turns into 0x40000000,
                    // which scales to 0.5.
                    const auto v =
                        ((juce::uint32) p[0] << 8) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 24);
                    to[i] = (float) (juce::int32) v * fromFixed;
                }
                break;
            case Encoding::int16:
                for (int i = 0; i < count; ++i)
                {
                    // Shifted to the top half for the same reason: 0x8000 becomes 0x80000000,
                    // which scales to -1.
                    const auto v = le16 (b + ((size_t) i * (size_t) stride + (size_t) c) * 2) << 16;
                    to[i] = (float) (juce::int32) v * fromFixed;
                }
                break;
            case Encoding::unsigned8:
                // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and
                // 255 gives 127/128.
                for (int i = 0; i < count; ++i)
                    to[i] = (float) (b[(size_t) i * (size_t) stride + (size_t) c] - 128) * (1.0f / 128.0f);
                break;
        }
    }
    return count;
}

namespace
{
// The extensible format's sub-format for integer samples.
constexpr unsigned char pcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
} // namespace

WavEncoder::WavEncoder (double sampleRate, int channels, int bits)
    : rate ((juce::uint32) std::lround (sampleRate))
    , channelCount (channels)
    , bitsPerSample (bits)
{
}

std::vector<unsigned char> WavEncoder::header (juce::int64 length) const
{
    // 32 bits means float samples here; any other depth is written as integers.
    const bool isFloat = bitsPerSample == 32;
    const auto frame = (juce::uint32) frameBytes();
    // Float: 12 bytes of RIFF head, 8 + 18 of format, 12 of fact and 8 of data head make 58.
    // Integer: 12, 8 + 40 and 8 make 68. The fields put below must add up to exactly this.
    const juce::uint32 headerSize = isFloat ? 58 : 68;
    const auto dataBytes = (juce::uint64) std::max<juce::int64> (length, 0) * frame;
    const auto padded = dataBytes + (dataBytes & 1u);
    // A negative length means it isn't known yet. Sizes too large for the 32-bit fields are also
    // written as unknown. 101 frames of 3 bytes make 303, padded to 304: the RIFF field gets 304 +
    // 68 - 8 = 364, while the data field keeps 303.
    const bool sized = length >= 0 && padded + headerSize - 8 < unknownSize;

    std::vector<unsigned char> header (headerSize);
    unsigned char* at = header.data();
    putId (at, "RIFF");
    put32 (at, sized ? (juce::uint32) (padded + headerSize - 8) : unknownSize);
    putId (at, "WAVE");
    putId (at, "fmt ");
    put32 (at, isFloat ? 18 : 40);
    put16 (at, isFloat ? 3 : 0xfffe);
    put16 (at, (juce::uint32) channelCount);
    put32 (at, rate);
    put32 (at, rate * frame);
    put16 (at, frame);
    put16 (at, (juce::uint32) bitsPerSample);
    if (isFloat)
    {
        // The format chunk's extension is empty. The fact chunk after it gives the length in
        // samples per channel.
        put16 (at, 0);
        putId (at, "fact");
        put32 (at, 4);
        put32 (at, sized ? (juce::uint32) length : unknownSize);
    }
    else
    {
        // The extension is 22 bytes: valid bits, speaker mask and the 16-byte sub-format.
        put16 (at, 22);
        put16 (at, (juce::uint32) bitsPerSample);
        put32 (at, channelCount == 1 ? 0x4u : 0x3u); // front centre; front left and right
        std::memcpy (at, pcmGuid, sizeof (pcmGuid));
        at += sizeof (pcmGuid);
    }
    putId (at, "data");
    put32 (at, sized ? (juce::uint32) dataBytes : unknownSize);
    return header;
}

const std::vector<unsigned char>& WavEncoder::encode (const juce::AudioBuffer<float>& audio, int start, int count)
{
    // For mono the second pointer repeats channel 0, so no channel beyond channelCount is asked
    // for.
    const float* channels[2] = { audio.getReadPointer (0, start),
                                 audio.getReadPointer (std::min (1, channelCount - 1), start) };
    const auto samples = (size_t) count * (size_t) channelCount;
    if (bitsPerSample == 32)
    {
        bytes.resize (samples * sizeof (float));
        interleave (channels, channelCount, count, reinterpret_cast<float*> (bytes.data()));
        // The result is the encoder's own buffer, reused by the next call, so it must be sent or
        // copied before then.
        return bytes;
    }

    const auto width = (size_t) bitsPerSample / 8;
    steps.resize (samples);
    // Each channel is quantised into its own run of count values, channel c starting at c * count;
    // the loop below weaves the runs into frames.
    for (int c = 0; c < channelCount; ++c)
        quantise (channels[c], steps.data() + (size_t) c * (size_t) count, count, bitsPerSample, 0);
    bytes.resize (samples * width);
    unsigned char* at = bytes.data();
    for (int i = 0; i < count; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            // Converting to unsigned keeps the two's complement bits, so the low bytes are the
            // sample as WAV stores it: -2 in 24 bits goes out as FE FF FF.
            const auto v = (juce::uint32) steps[(size_t) c * (size_t) count + (size_t) i];
            *at++ = (unsigned char) v;
            *at++ = (unsigned char) (v >> 8);
            if (width == 3)
                *at++ = (unsigned char) (v >> 16);
        }
    }
    return bytes;
}

bool StreamSink::open (int descriptor, const juce::String& name, double sampleRate, int channels, int bits,
                       juce::int64 length, juce::String& error)
{
    fd = descriptor;
    target = name;
    encoder = std::make_unique<WavEncoder> (sampleRate, channels, bits);
    const auto header = encoder->header (length);
    // The header goes straight through send, so dataBytes counts audio alone, as the padding in
    // commit requires.
    if (! send (header.data(), header.size()))
    {
        error = failure;
        return false;
    }
    return true;
}

bool StreamSink::send (const void* data, size_t size)
{
    const auto* from = static_cast<const char*> (data);
    while (size > 0)
    {
        // A pipe may accept only part of the data; the loop sends the rest from where it stopped.
        const auto n = ::write (fd, from, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // EPIPE gets here only if SIGPIPE is ignored or handled; by default the signal ends
            // the process first.
            failure = errno == EPIPE ? "cannot write " + target + ": its reader closed it before the end (broken pipe)"
                                     : "cannot write " + target + ": " + juce::String (std::strerror (errno));
            return false;
        }
        from += n;
        size -= (size_t) n;
    }
    return true;
}

bool StreamSink::write (const juce::AudioBuffer<float>& audio, int start, int count)
{
    // After a failure part of a block may be missing, so nothing more is sent.
    if (failure.isNotEmpty())
        return false;
    if (count <= 0)
        return true;
    const auto& data = encoder->encode (audio, start, count);
    dataBytes += data.size();
    return send (data.data(), data.size());
}

bool StreamSink::commit (juce::String& error)
{
    // A chunk of an odd size is followed by a padding byte.
    const unsigned char pad = 0;
    // 101 frames of 3 bytes make 303, so one byte is added. The result of send needs no check
    // here, since a failure shows in the test below.
    if (failure.isEmpty() && (dataBytes & 1u) != 0)
        send (&pad, 1);
    if (failure.isEmpty())
        return true;
    error = failure;
    return false;
}
} // namespace deess::render
