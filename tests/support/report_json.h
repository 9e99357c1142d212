#pragma once

// Reading report documents back in tests: JUCE's parser, the key order of an
// object, and typed access that fails the test on a missing key or a wrong
// kind of value.

#include "live/reports/report_values.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvane::test::report_json
{

// The document as the file holds it, parsed back.
inline juce::var parse (const std::string& text)
{
    juce::var result;
    const auto status = juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), result);
    EXPECT_TRUE (status.wasOk()) << status.getErrorMessage();
    return result;
}

// The value as one line of JSON text.
inline std::string compact (const juce::var& v)
{
    return juce::JSON::toString (v, true).toStdString();
}

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Bytes as the reports write them in hex.
inline std::string hexOf (const std::vector<std::uint8_t>& bytes)
{
    return kelvane::live::hexText (bytes).toString().toStdString();
}

// Two key lists one after the other.
inline std::vector<std::string> concat (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The keys of an object in their order; empty for anything but an object.
inline std::vector<std::string> keysOf (const juce::var& object)
{
    std::vector<std::string> keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.push_back (property.name.toString().toStdString());
    return keys;
}

inline bool has (const juce::var& object, const char* key)
{
    auto* o = object.getDynamicObject();
    return o != nullptr && o->hasProperty (key);
}

// The value of a key; a missing key fails the test and gives void.
inline juce::var at (const juce::var& object, const char* key)
{
    EXPECT_TRUE (has (object, key)) << "missing key " << key;
    return object.getProperty (key, juce::var());
}

inline std::string text (const juce::var& object, const char* key)
{
    const juce::var v = at (object, key);
    EXPECT_TRUE (v.isString()) << key << " is not a string";
    return v.toString().toStdString();
}

inline juce::int64 integer (const juce::var& object, const char* key)
{
    const juce::var v = at (object, key);
    EXPECT_TRUE (v.isInt() || v.isInt64()) << key << " is not an integer";
    return static_cast<juce::int64> (v);
}

inline double number (const juce::var& object, const char* key)
{
    const juce::var v = at (object, key);
    EXPECT_TRUE (v.isDouble() || v.isInt() || v.isInt64()) << key << " is not a number";
    return static_cast<double> (v);
}

// The number a written report holds for the value: its text (at most 15
// decimal places) read back by the same parser.
inline double asWritten (double value)
{
    return static_cast<double> (juce::JSON::fromString (juce::JSON::toString (juce::var (value))));
}

inline bool flag (const juce::var& object, const char* key)
{
    const juce::var v = at (object, key);
    EXPECT_TRUE (v.isBool()) << key << " is not true/false";
    return static_cast<bool> (v);
}

inline bool isNull (const juce::var& object, const char* key)
{
    return at (object, key).isVoid();
}

// The array of a key. It lives as long as `object` does: hold the object in a
// variable, not in a temporary.
inline const juce::Array<juce::var>& array (const juce::var& object, const char* key)
{
    static const juce::Array<juce::var> none;
    EXPECT_TRUE (has (object, key)) << "missing key " << key;
    if (auto* o = object.getDynamicObject())
        if (auto* a = o->getProperty (key).getArray())
            return *a;
    ADD_FAILURE() << key << " is not an array";
    return none;
}

// The integers of an array value.
inline std::vector<juce::int64> integers (const juce::var& value)
{
    std::vector<juce::int64> out;
    if (auto* a = value.getArray())
        for (const auto& v : *a)
        {
            EXPECT_TRUE (v.isInt() || v.isInt64());
            out.push_back (static_cast<juce::int64> (v));
        }
    return out;
}

// Runs f in a forked child process whose files may grow to at most `limit`
// bytes, with SIGXFSZ ignored so that a write beyond the limit fails with
// EFBIG instead of ending the process. Returns the child's exit code (f's
// result), or -1 when the child did not exit normally.
inline int exitCodeUnderFileLimit (std::uint64_t limit, const std::function<int()>& f)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit fileLimit { static_cast<rlim_t> (limit), static_cast<rlim_t> (limit) };
        if (::setrlimit (RLIMIT_FSIZE, &fileLimit) != 0)
            std::_Exit (100);
        int code = 101;
        try
        {
            code = f();
        }
        catch (...)
        {
        }
        std::_Exit (code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

} // namespace kelvane::test::report_json
