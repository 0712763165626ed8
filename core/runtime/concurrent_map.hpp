// A hash map shared by many tasks at once without one lock over the whole map.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vennart {

// Hashes std::string and std::string_view alike, so lookups by a view need no copy of the key.
struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Each shard's map is guarded by that shard's reader-writer lock, and only by it. The callbacks of
// `read`, `modify` and `for_each` run while that lock is held: they must be short, must not wait for
// anything asynchronous and must not use this map again. Values meant to be used for long (open
// connections, per-profile locks) are shared handles, copied out with `get` and used after the lock is
// released.
template <class V, std::size_t Shards = 16>
class ConcurrentMap {
  public:
    // Inserts or replaces; answers the value replaced.
    std::optional<V> insert(std::string key, V value) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(value));
        if (inserted) return std::nullopt;
        std::optional<V> old(std::move(it->second));
        it->second = std::move(value);
        return old;
    }

    std::optional<V> get(std::string_view key) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) return std::nullopt;
        return it->second;
    }

    bool contains(std::string_view key) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        return s.map.find(key) != s.map.end();
    }

    // The value under the key, made by `make()` and inserted when there is none.
    template <class F>
    V get_or_insert_with(std::string_view key, F make) {
        auto& s = shard(key);
        {
            std::shared_lock lock(s.mutex);
            if (auto it = s.map.find(key); it != s.map.end()) return it->second;
        }
        std::unique_lock lock(s.mutex);
        if (auto it = s.map.find(key); it != s.map.end()) return it->second;
        return s.map.emplace(std::string(key), make()).first->second;
    }

    std::optional<V> remove(std::string_view key) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) return std::nullopt;
        std::optional<V> out(std::move(it->second));
        s.map.erase(it);
        return out;
    }

    // Runs `f(const V&)` on the entry under its shard's read lock; false when there is no entry.
    template <class F>
    bool read(std::string_view key, F&& f) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) return false;
        f(it->second);
        return true;
    }

    // Runs `f(V&)` on the entry under its shard's write lock; false when there is no entry.
    template <class F>
    bool modify(std::string_view key, F&& f) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) return false;
        f(it->second);
        return true;
    }

    // `f(const std::string&, const V&)` for every entry, one shard at a time.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& s : shards_) {
            std::shared_lock lock(s.mutex);
            for (const auto& [k, v] : s.map) f(k, v);
        }
    }

    // Removes every entry for which `pred(key, value)` holds and answers them, one shard at a time.
    template <class P>
    std::vector<std::pair<std::string, V>> remove_if(P&& pred) {
        std::vector<std::pair<std::string, V>> removed;
        for (auto& s : shards_) {
            std::unique_lock lock(s.mutex);
            for (auto it = s.map.begin(); it != s.map.end();) {
                if (pred(it->first, it->second)) {
                    removed.emplace_back(it->first, std::move(it->second));
                    it = s.map.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return removed;
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& s : shards_) {
            std::shared_lock lock(s.mutex);
            n += s.map.size();
        }
        return n;
    }

  private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>> map;
    };

    Shard& shard(std::string_view key) { return shards_[TextKeyHash{}(key) % Shards]; }
    const Shard& shard(std::string_view key) const { return shards_[TextKeyHash{}(key) % Shards]; }

    std::array<Shard, Shards> shards_;
};

}  // namespace vennart
