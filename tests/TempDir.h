#pragma once
// A fresh directory under /tmp for tests whose point is the disk; removed with
// everything in it when the object goes out of scope.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = "/tmp/tabula-test-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken the write bits away; put them back so the
        // tree can be removed by a non-root user as well.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The directory, without a trailing separator.
    const std::string &Path() const { return path_; }
    // A path inside the directory.
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
