/*
 * Creates a uniquely named directory under the system temporary folder, removes it with everything
 * in it on destruction, and reads whole files as bytes.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "moravel-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
