// libFuzzer target: any bytes as korvel-render's arguments (split at zero bytes), through the
// same check and option parser as korvel-render's main.
//   an argument is taken exactly when it is well-formed UTF-8 (by glibc's decoder, apart from
//   the code under test); a refusal names it in printable ASCII;
//   the parser ends in options or in one refusal with its exit code and its reason.
#include "CommandLine.h"
#include "FuzzChecks.h"
#include "ParameterWords.h"
#include "RenderOptions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using korvel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    std::vector<std::string> words { "korvel-render" };
    for (const auto *p = reinterpret_cast<const char*> (data), *end = p + size; p < end && words.size() < 32;)
    {
        const auto* zero = static_cast<const char*> (std::memchr (p, 0, (size_t) (end - p)));
        words.emplace_back (p, zero != nullptr ? zero : end);
        p = zero != nullptr ? zero + 1 : end;
    }
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    bool allUtf8 = true;
    for (size_t i = 1; i < words.size(); ++i)
        allUtf8 = allUtf8 && korvel::fuzz::glibcDecodesUtf8 (words[i].data(), words[i].size());

    std::string problem;
    const auto args = korvel::commandLineArguments ((int) words.size(), argv.data(), problem);
    check (args.has_value() == allUtf8, "an argument is taken or refused against its bytes");
    if (! args.has_value())
    {
        for (const auto c : problem)
            check (c >= 0x20 && c < 0x7f, "a refusal prints bytes that are not printable ASCII");
        return 0;
    }
    check (args->size() == (int) words.size() - 1, "an argument was lost");

    try
    {
        const auto options = korvel::render::parse (*args);
        check (options.input != juce::File() && options.output != juce::File(), "options without both files");
        check (options.block >= 1 && options.block <= 65536, "a block size out of range");
        for (const auto& [id, value] : options.parameters)
            check (korvel::render::parameterFor (id) != nullptr, "an option for no parameter");
    }
    catch (const korvel::render::Failure& f)
    {
        check (f.code == 0 ? f.message.isEmpty() : f.code == 2 && f.message.isNotEmpty(), "a refusal without its code or reason");
    }
    return 0;
}
