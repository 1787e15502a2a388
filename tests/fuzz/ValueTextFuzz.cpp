/*
 * Picks one number setting, converts arbitrary well-formed text to a value for it, and requires a
 * finite result within that setting's range, however senseless the text.
 */
#include "FuzzSupport.h"

#include <QwShell/ParameterText.h>
#include <deess/Settings.h>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{
// The de-esser's number rows cover every scale; the extra rows add a negative range and a point range.
const qw::Settings& rows()
{
    static const qw::Settings list = []
    {
        qw::Settings all;
        for (const auto& row : deess::settings())
            if (row.kind == qw::Setting::Number)
                all.push_back (row);
        all.push_back (qw::Setting::number ("neg", "Negative", -120.0f, -6.0f, -30.0f, "dB"));
        // Both ends are 5, so whatever the text says, the answer must be exactly 5.
        all.push_back (qw::Setting::number ("fixed", "Fixed", 5.0f, 5.0f, 5.0f, "ms"));
        all.push_back (qw::Setting::number ("time", "Time", 0.5f, 2000.0f, 40.0f, "ms", qw::Setting::Time));
        return all;
    }();
    return list;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto& list = rows();
    const auto& row = list[input.ConsumeIntegralInRange<size_t> (0, list.size() - 1)];
    // The provider takes integers from the end of the data, so the text is the beginning of the
    // input.
    const auto bytes = input.ConsumeRemainingBytes<char>();
    const auto text = qw::fuzz::textFrom (bytes.data(), bytes.size());
    if (text.has_value())
        qw::fuzz::require (qw::fuzz::withinRow (row, qw::textToValue (row, *text)));
    return 0;
}
