#include "core/export/bundle_names.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace vennart {

std::string safe_file_stem(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        out.push_back(keep ? static_cast<char>(c) : '_');
        // One "_" per character: the continuation bytes of a UTF-8 sequence belong to it.
        ++i;
        if (c >= 0xC0) {
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::vector<std::string> bundle_file_names(const std::vector<TableRef>& tables, std::string_view extension) {
    std::vector<std::string> stems;
    std::map<std::string, int> uses;
    for (const auto& ref : tables) {
        stems.push_back(safe_file_stem(ref.table));
        ++uses[ascii_lowercase(stems.back())];
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& schema = tables[i].schema;
        if (uses[ascii_lowercase(stems[i])] > 1 && schema && !schema->empty())
            stems[i] = fmt::format("{}.{}", safe_file_stem(*schema), stems[i]);
    }
    // A table whose name is already a safe file name keeps it; a name that had to be changed gives way,
    // so that a file named like a table holds that table.
    std::set<std::string> taken;
    std::vector<std::string> names(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::string name = fmt::format("{}.{}", stems[i], extension);
        if (safe_file_stem(tables[i].table) == tables[i].table && !taken.contains(ascii_lowercase(name))) {
            taken.insert(ascii_lowercase(name));
            names[i] = std::move(name);
        }
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!names[i].empty()) continue;
        std::string name = fmt::format("{}.{}", stems[i], extension);
        for (int n = 2; taken.contains(ascii_lowercase(name)); ++n)
            name = fmt::format("{}_{}.{}", stems[i], n, extension);
        taken.insert(ascii_lowercase(name));
        names[i] = std::move(name);
    }
    return names;
}

}  // namespace vennart
