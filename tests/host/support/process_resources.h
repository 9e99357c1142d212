#pragma once

// What the test's own process holds: its open file descriptors and its
// resident memory, read from /proc.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kelvane::test
{

// Every open descriptor of the process with what it refers to, without the
// one that reading the list opens itself.
inline std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> open;
    std::error_code error;
    for (std::filesystem::directory_iterator it ("/proc/self/fd", error), end; ! error && it != end; it.increment (error))
    {
        const auto name = it->path().filename().string();
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink (it->path(), linkError);
        if (linkError)
            continue; // the listing's own descriptor, already closed
        open.emplace (std::stoi (name), target.string());
    }
    // The listing's descriptor still reads as the folder being listed.
    for (auto it = open.begin(); it != open.end();)
        it = it->second.rfind ("/proc/", 0) == 0 && it->second.find ("/fd") != std::string::npos ? open.erase (it) : std::next (it);
    return open;
}

// The descriptors of `now` that `before` did not have, one per line.
inline std::string newDescriptors (const std::map<int, std::string>& before, const std::map<int, std::string>& now)
{
    std::string text;
    for (const auto& [fd, target] : now)
        if (const auto it = before.find (fd); it == before.end() || it->second != target)
            text += std::to_string (fd) + " -> " + target + "\n";
    return text;
}

// Resident set size in bytes (the second field of /proc/self/statm, in pages).
inline std::int64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::int64_t> (::sysconf (_SC_PAGESIZE));
}

} // namespace kelvane::test
