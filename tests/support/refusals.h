#pragma once

// Checks of the exceptions a refusal throws, by their exact message. Any other
// exception escapes the helpers and fails the test.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace kelvane::test::refusals
{

// What refusalOf gives when the call returns normally.
inline constexpr const char* kNoRefusal = "<no refusal>";

// The message of the std::invalid_argument that f throws, or whenAccepted when
// f returns normally.
template <typename F>
std::string invalidArgumentMessage (F&& f, std::string whenAccepted)
{
    try
    {
        std::forward<F> (f)();
    }
    catch (const std::invalid_argument& e)
    {
        return e.what();
    }
    return whenAccepted;
}

// The message of the std::invalid_argument that f throws; kNoRefusal when f
// returns.
template <typename F>
std::string refusalOf (F&& f)
{
    return invalidArgumentMessage (std::forward<F> (f), kNoRefusal);
}

// The message of the std::invalid_argument that f throws; empty when f returns.
template <typename F>
std::string messageOf (F&& f)
{
    return invalidArgumentMessage (std::forward<F> (f), {});
}

// Expects f to throw std::invalid_argument with exactly this message.
template <typename F>
void expectInvalid (F&& f, const char* message)
{
    try
    {
        std::forward<F> (f)();
        FAIL() << "expected " << message;
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), message);
    }
}

} // namespace kelvane::test::refusals
