// Checking what a server engine leaves on disk for a PKCS#12 client identity.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vennart::test {

// The folders under the system's temporary folder whose names begin with `prefix`.
inline std::vector<std::filesystem::path> identity_folders(std::string_view prefix) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().string().starts_with(prefix) && entry.is_directory())
            out.push_back(entry.path());
    }
    return out;
}

// While a connection lives, exactly one new identity folder is there: private, with the key not in the clear.
inline void expect_one_private_identity(std::string_view prefix,
                                        const std::vector<std::filesystem::path>& before) {
    namespace fs = std::filesystem;
    const auto during = identity_folders(prefix);
    ASSERT_EQ(during.size(), before.size() + 1);
    for (const auto& folder : during) {
        if (std::ranges::find(before, folder) != before.end()) continue;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ifstream key(folder / "client.key");
        const std::string text((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    }
}

}  // namespace vennart::test
