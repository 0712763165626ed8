#include "core/query/query_registry.hpp"

#include <algorithm>

#include "core/runtime/clock.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

RunningQuery::RunningQuery(std::string connection_id, std::vector<ColumnMeta> columns, std::string sql,
                           CancellationToken cancel, std::unique_ptr<ResultCursor> cursor,
                           std::uint32_t next_page_index, std::uint64_t started_at_ms)
    : connection_id(std::move(connection_id)),
      columns(std::move(columns)),
      sql(std::move(sql)),
      cancel(std::move(cancel)),
      started_at_ms(started_at_ms),
      cursor_(std::move(cursor)),
      next_page_index_(next_page_index) {}

std::unique_ptr<ResultCursor> RunningQuery::take_cursor() {
    std::lock_guard lock(cursor_mutex_);
    return std::move(cursor_);
}

void RunningQuery::put_cursor(std::unique_ptr<ResultCursor> cursor) {
    std::unique_ptr<ResultCursor> replaced;
    {
        std::lock_guard lock(cursor_mutex_);
        replaced = std::exchange(cursor_, std::move(cursor));
    }
    // Dropping a cursor may wait for its producer to stop; that happens outside the lock.
}

std::uint32_t RunningQuery::claim_page_index() {
    std::lock_guard lock(page_index_mutex_);
    return next_page_index_++;
}

// --- full values ------------------------------------------------------------------------------------------

void FullValueStore::store(std::string_view query_id, std::uint64_t row_offset,
                           std::vector<FullValue> values) {
    for (FullValue& fv : values) {
        const std::uint64_t size = cell_size(fv.value);
        if (size > byte_cap_) continue;
        const CellKey key{row_offset + fv.row, fv.col};
        std::lock_guard lock(mutex_);
        const std::uint64_t seq = ++next_seq_;
        auto query_it = by_query_.find(query_id);
        if (query_it == by_query_.end())
            query_it = by_query_.emplace(std::string(query_id), QueryValues{}).first;
        auto [it, inserted] = query_it->second.try_emplace(key);
        if (!inserted) {
            age_order_.erase(it->second.seq);
            total_bytes_ -= it->second.size;
        }
        it->second = Entry{std::move(fv.value), size, seq};
        age_order_.emplace(seq, std::tuple{std::string(query_id), key.first, key.second});
        total_bytes_ += size;
        evict_over_cap();
    }
}

void FullValueStore::evict_over_cap() {
    while (total_bytes_ > byte_cap_ && !age_order_.empty()) {
        auto oldest = age_order_.begin();
        const auto& [query_id, row, col] = oldest->second;
        auto query_it = by_query_.find(query_id);
        if (query_it != by_query_.end()) {
            auto it = query_it->second.find(CellKey{row, col});
            if (it != query_it->second.end()) {
                total_bytes_ -= it->second.size;
                query_it->second.erase(it);
            }
            if (query_it->second.empty()) by_query_.erase(query_it);
        }
        age_order_.erase(oldest);
    }
}

std::optional<CellValue> FullValueStore::get(std::string_view query_id, std::uint64_t row,
                                             std::uint16_t col) {
    std::lock_guard lock(mutex_);
    auto query_it = by_query_.find(query_id);
    if (query_it == by_query_.end()) return std::nullopt;
    auto it = query_it->second.find(CellKey{row, col});
    if (it == query_it->second.end()) return std::nullopt;
    // A value being read is in use: it moves to the young end of the eviction order.
    auto node = age_order_.extract(it->second.seq);
    it->second.seq = ++next_seq_;
    if (!node.empty()) {
        node.key() = it->second.seq;
        age_order_.insert(std::move(node));
    }
    return it->second.value;
}

void FullValueStore::discard(std::string_view query_id) {
    std::lock_guard lock(mutex_);
    auto query_it = by_query_.find(query_id);
    if (query_it == by_query_.end()) return;
    for (const auto& [key, entry] : query_it->second) {
        age_order_.erase(entry.seq);
        total_bytes_ -= entry.size;
    }
    by_query_.erase(query_it);
}

std::uint64_t FullValueStore::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_bytes_;
}

std::size_t FullValueStore::value_count() const {
    std::lock_guard lock(mutex_);
    return age_order_.size();
}

// --- the registry -----------------------------------------------------------------------------------------

std::optional<QueryEditability> QueryRegistry::get_editability(std::string_view query_id) const {
    std::optional<QueryEditability> out;
    results.read(query_id, [&](const QueryState& state) { out = state.editability; });
    return out;
}

void QueryRegistry::keep_full_values(std::string_view query_id, std::uint64_t row_offset,
                                     std::vector<FullValue> values) {
    if (values.empty()) return;
    if (!results.contains(query_id)) return;
    full_value_store.store(query_id, row_offset, std::move(values));
}

void QueryRegistry::discard_full_values(std::string_view query_id) {
    full_value_store.discard(query_id);
}

void QueryRegistry::cancel_query(std::string_view query_id) {
    if (auto query = running.get(query_id)) {
        (*query)->cancel.cancel();
        return;
    }
    if (results.contains(query_id)) return;
    const std::uint64_t now = now_epoch_ms();
    const auto age = [now](std::uint64_t at) { return now > at ? now - at : 0; };
    pending_cancels.remove_if(
        [&](const std::string&, std::uint64_t at) { return age(at) >= kPendingCancelTtlMs; });
    if (pending_cancels.size() >= kMaxPendingCancels) return;
    pending_cancels.insert(std::string(query_id), now);
}

bool QueryRegistry::take_pending_cancel(std::string_view query_id, std::uint64_t now_ms) {
    auto at = pending_cancels.remove(query_id);
    if (!at) return false;
    const std::uint64_t age = now_ms > *at ? now_ms - *at : 0;
    return age < kPendingCancelTtlMs;
}

void QueryRegistry::dispose_query(std::string_view query_id) {
    if (auto query = running.remove(query_id)) {
        (*query)->cancel.cancel();
        // Releases the engine's result and stops its producer; a fetch in progress holds the cursor and
        // sees the cancellation through it instead.
        (*query)->take_cursor().reset();
    }
    results.remove(query_id);
    discard_full_values(query_id);
}

void QueryRegistry::dispose_connection_queries(std::string_view connection_id) {
    std::vector<std::string> ids;
    running.for_each([&](const std::string& id, const std::shared_ptr<RunningQuery>& query) {
        if (query->connection_id == connection_id) ids.push_back(id);
    });
    for (const auto& id : ids) dispose_query(id);

    ids.clear();
    results.for_each([&](const std::string& id, const QueryState& state) {
        if (state.connection_id == connection_id) ids.push_back(id);
    });
    for (const auto& id : ids) {
        results.remove(id);
        discard_full_values(id);
    }
}

std::optional<std::size_t> PageRows::width(std::uint64_t offset) const {
    if (!contains(offset)) return std::nullopt;
    return widths_[offset];
}

std::optional<CellValue> PageRows::cell(std::uint64_t offset, std::size_t column) const {
    if (!contains(offset)) return std::nullopt;
    const auto key = std::find(key_columns_.begin(), key_columns_.end(), column);
    if (key == key_columns_.end()) return std::nullopt;
    const std::size_t at =
        offset * key_columns_.size() + static_cast<std::size_t>(key - key_columns_.begin());
    return cells_[at];
}

void keep_page_rows(const std::vector<std::string>& pk_columns, const std::vector<ColumnMeta>& columns,
                    const std::vector<Row>& rows, const std::vector<FullValue>& full_values,
                    std::uint64_t row_offset, PageRows& page_rows) {
    if (!page_rows.keys_set_) {
        for (const auto& name : pk_columns) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (equals_ignore_ascii_case(columns[i].name, name)) {
                    page_rows.key_columns_.push_back(i);
                    break;
                }
            }
        }
        page_rows.keys_set_ = true;
    }
    const auto& keys = page_rows.key_columns_;
    const std::size_t end = row_offset + rows.size();
    if (page_rows.widths_.size() < end) {
        page_rows.widths_.resize(end, PageRows::kAbsent);
        page_rows.cells_.resize(end * keys.size());
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t offset = row_offset + i;
        if (page_rows.widths_[offset] == PageRows::kAbsent) ++page_rows.count_;
        page_rows.widths_[offset] = static_cast<std::uint32_t>(rows[i].size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            page_rows.cells_[offset * keys.size() + k] =
                keys[k] < rows[i].size() ? rows[i][keys[k]] : CellValue::null();
        }
    }
    for (const FullValue& fv : full_values) {
        const auto key = std::find(keys.begin(), keys.end(), std::size_t{fv.col});
        if (key == keys.end() || fv.row >= rows.size() || fv.col >= rows[fv.row].size()) continue;
        page_rows.cells_[(row_offset + fv.row) * keys.size() + static_cast<std::size_t>(key - keys.begin())] =
            fv.value;
    }
}

}  // namespace vennart
