// Build-time generator of the editor's resource table.
//
//   make_binary_data OUTPUT_DIR NAMESPACE FILE_NAME=PATH...
//
// Writes OUTPUT_DIR/NAMESPACE.h and OUTPUT_DIR/NAMESPACE.cpp: for every input,
// in the order given, a byte array and its size named after FILE_NAME (the
// name the resource is known by, which may differ from the file it is read
// from), the lists of resource names and file names, and the two lookups by
// resource name. The lookup by name matches the 31 x h + byte hash (bytes as
// signed chars, unsigned 32-bit wrapping) against hashes computed here, so a
// name with the same hash finds the same resource.
//
// Plain C++ with no JUCE, so that it runs before anything else is built.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct Resource
{
    std::string fileName;
    std::string symbol;
    std::vector<unsigned char> bytes;
};

// The resource name of a file name: spaces and dots become underscores, every
// character other than a letter, digit or underscore is dropped, and a name
// that would start with a digit gets a leading underscore.
std::string symbolFor (const std::string& fileName)
{
    std::string symbol;

    for (const char c : fileName)
    {
        if (c == ' ' || c == '.')
            symbol += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            symbol += c;
    }

    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9'))
        symbol.insert (symbol.begin(), '_');

    return symbol;
}

std::uint32_t nameHash (const std::string& name)
{
    std::uint32_t h = 0;

    for (const char c : name)
        h = 31u * h + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (c)));

    return h;
}

std::vector<unsigned char> readAll (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        throw std::runtime_error ("cannot read " + path);

    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();

    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

std::string headerText (const std::string& ns, const std::vector<Resource>& resources)
{
    std::ostringstream h;
    h << "// Generated at build time from the editor's resource files. Do not edit.\n\n"
      << "#pragma once\n\n"
      << "namespace " << ns << "\n{\n";

    for (const auto& r : resources)
        h << "    extern const char* " << r.symbol << ";\n"
          << "    const int " << r.symbol << "Size = " << r.bytes.size() << ";\n\n";

    h << "    // Number of entries of namedResourceList and originalFilenames.\n"
      << "    const int namedResourceListSize = " << resources.size() << ";\n\n"
      << "    // The resource names, in table order.\n"
      << "    extern const char* namedResourceList[];\n\n"
      << "    // The file name of each resource, in the same order.\n"
      << "    extern const char* originalFilenames[];\n\n"
      << "    // The bytes of the resource whose name hashes like resourceNameUTF8, with\n"
      << "    // their count in dataSizeInBytes; null and 0 for a null, empty or unknown name.\n"
      << "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
      << "    // The file name of the resource named exactly resourceNameUTF8; null when\n"
      << "    // the name is null or not in namedResourceList.\n"
      << "    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
      << "}\n";
    return h.str();
}

std::string sourceText (const std::string& ns, const std::vector<Resource>& resources)
{
    std::ostringstream s;
    s << "// Generated at build time from the editor's resource files. Do not edit.\n\n"
      << "#include \"" << ns << ".h\"\n\n"
      << "#include <cstring>\n\n"
      << "namespace " << ns << "\n{\n\n"
      << "namespace\n{\n\n";

    for (std::size_t i = 0; i < resources.size(); ++i)
    {
        const auto& bytes = resources[i].bytes;
        s << "// " << resources[i].fileName << "\n"
          << "const unsigned char data" << i << "[] = {";

        for (std::size_t b = 0; b < bytes.size(); ++b)
        {
            if (b % 24 == 0)
                s << "\n   ";
            s << ' ' << static_cast<unsigned> (bytes[b]) << ',';
        }

        // A terminating zero that is not counted in the size, as for a string.
        s << "\n    0 };\n\n";
    }

    s << "} // namespace\n\n";

    for (std::size_t i = 0; i < resources.size(); ++i)
        s << "const char* " << resources[i].symbol << " = reinterpret_cast<const char*> (data" << i << ");\n";

    s << "\nconst char* namedResourceList[] = {\n";
    for (const auto& r : resources)
        s << "    \"" << r.symbol << "\",\n";
    s << "};\n\nconst char* originalFilenames[] = {\n";
    for (const auto& r : resources)
        s << "    \"" << r.fileName << "\",\n";
    s << "};\n\n";

    s << "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n"
      << "{\n"
      << "    unsigned int hash = 0;\n\n"
      << "    if (resourceNameUTF8 != nullptr)\n"
      << "        for (const char* c = resourceNameUTF8; *c != 0; ++c)\n"
      << "            hash = 31u * hash + static_cast<unsigned int> (static_cast<int> (static_cast<signed char> (*c)));\n\n"
      << "    switch (hash)\n"
      << "    {\n";

    for (const auto& r : resources)
    {
        char hex[16];
        std::snprintf (hex, sizeof (hex), "0x%08x", static_cast<unsigned> (nameHash (r.symbol)));
        s << "        case " << hex << "u: dataSizeInBytes = " << r.symbol << "Size; return " << r.symbol << ";\n";
    }

    s << "        default: break;\n"
      << "    }\n\n"
      << "    dataSizeInBytes = 0;\n"
      << "    return nullptr;\n"
      << "}\n\n"
      << "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)\n"
      << "{\n"
      << "    if (resourceNameUTF8 == nullptr)\n"
      << "        return nullptr;\n\n"
      << "    for (int i = 0; i < namedResourceListSize; ++i)\n"
      << "        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)\n"
      << "            return originalFilenames[i];\n\n"
      << "    return nullptr;\n"
      << "}\n\n"
      << "} // namespace " << ns << "\n";
    return s.str();
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: make_binary_data OUTPUT_DIR NAMESPACE FILE_NAME=PATH...\n";
        return 2;
    }

    try
    {
        const std::string outputDir = argv[1];
        const std::string ns = argv[2];
        std::vector<Resource> resources;
        std::set<std::string> symbols;
        std::set<std::uint32_t> hashes;

        for (int i = 3; i < argc; ++i)
        {
            const std::string arg = argv[i];
            const auto eq = arg.find ('=');

            if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
                throw std::runtime_error ("expected FILE_NAME=PATH, got " + arg);

            Resource r;
            r.fileName = arg.substr (0, eq);
            r.symbol = symbolFor (r.fileName);
            r.bytes = readAll (arg.substr (eq + 1));

            // The lookup by hash could not tell two such resources apart.
            if (! symbols.insert (r.symbol).second || ! hashes.insert (nameHash (r.symbol)).second)
                throw std::runtime_error ("resource name or its hash used twice: " + r.symbol);

            resources.push_back (std::move (r));
        }

        writeFile (outputDir + "/" + ns + ".h", headerText (ns, resources));
        writeFile (outputDir + "/" + ns + ".cpp", sourceText (ns, resources));
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_binary_data: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
