#pragma once

// Checks of the std::invalid_argument a contract violation throws, by its exact
// message. Any other exception escapes the helpers and fails the test.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace test_support
{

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

} // namespace test_support
