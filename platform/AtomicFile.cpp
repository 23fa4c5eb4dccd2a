#include "AtomicFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}
